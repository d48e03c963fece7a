// The engine's public face: cursors over a table (TDataCursor's public
// interface), their filters, BLOB values and whole-table transfers.
#pragma once

#include "engine/cursor/blob_buffer.h"           // kBlobReadOnly, kBlobReadWrite
#include "engine/cursor/data_cursor.h"           // TDataCursor and its argument structures
#include "engine/cursor/edit_abort.h"            // EAbort, the silent abort of a record write
#include "engine/cursor/filter.h"                // TFilter, a filter handle
#include "engine/cursor/table_settings.h"        // TTableSettings, GetTableSettings
#include "engine/public/table_definition.h"      // TFieldDefinition, TIndexDescriptor
#include "engine/storage/text_import_export.h"   // TTextTransferOptions
