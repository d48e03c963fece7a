// The engine's public face: a table's stored file headers as named values,
// for the tools that show them (the layout itself stays in storage).
#pragma once

#include "engine/storage/file_header_fields.h"  // DescribeTableFileHeader, kTableFileHeaderBytes
