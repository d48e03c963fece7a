// The engine's public face: field types, native values and their
// conversion, table definitions and the custom-function declarations.
#pragma once

#include "engine/foundation/field_types.h"       // type codes and value sizes
#include "engine/foundation/record_source.h"     // TCustomFunctionDef, TCustomFunctionCall
#include "engine/foundation/value_conversion.h"  // ConvertFieldValue
#include "engine/public/table_definition.h"      // TFieldDefinition, TIndexDescriptor, limits
