// The engine's custom-function table as the expression language meets it:
// one catalog for the parser and verifier, and one call into the engine's
// hook, shared by cursor filters and SQL statements so both see and call
// the same functions the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/foundation/expression_services.h"
#include "engine/foundation/record_source.h"

namespace brdb {

// The functions of the current engine's table (none without an engine);
// a function declares at most 64 parameters here.
const ICustomFunctionCatalog* EngineFunctionCatalog();

// Runs call through the current engine's custom-function hook; result is
// empty without an engine or when the hook gives no value.
void CallEngineFunction(const TExpressionFunctionCall& call, std::optional<std::vector<uint8_t>>& result);

}  // namespace brdb
