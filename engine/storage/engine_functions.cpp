/*
 * Lets expression code look up and call the custom functions of the current engine. Both paths ask
 * GetDataEngine afresh on each call and keep nothing between calls; without an engine a lookup
 * finds nothing and a call gives no value.
 */
#include "engine/storage/engine_functions.h"

#include <algorithm>

#include "engine/foundation/field_types.h"
#include "engine/storage/data_engine.h"

namespace brdb {

namespace {

class TEngineFunctionCatalog : public ICustomFunctionCatalog {
 public:
  bool FindCustomFunction(const std::string& name, TCustomFunctionInfo& info) const override {
    TDataEngine* engine = GetDataEngine();
    const TCustomFunctionDef* def = engine ? engine->FindFunction(name) : nullptr;
    if (def == nullptr) return false;
    // The cap bounds the copy loop below: a function defined with 70 parameters is presented with
    // its first 64.
    info.ParamCount = std::min<int32_t>(def->ParamCount, 64);
    for (int32_t i = 0; i < info.ParamCount; ++i) {
      info.ParamTypes[i] = def->ParamTypes[static_cast<size_t>(i)];
      info.ParamSubTypes[i] = def->ParamSubTypes[static_cast<size_t>(i)];
    }
    info.ResultType = def->ResultType;
    info.ResultSubType = def->ResultSubType;
    info.ResultSize = GetTypeValueSize(def->ResultType, def->ResultSubType);
    return true;
  }
};

}  // namespace

const ICustomFunctionCatalog* EngineFunctionCatalog() {
  // One stateless object, built on first use and owned here; callers must not delete it.
  static TEngineFunctionCatalog catalog;
  return &catalog;
}

void CallEngineFunction(const TExpressionFunctionCall& call, std::optional<std::vector<uint8_t>>& result) {
  // Cleared before the engine is looked up, so a value from an earlier call cannot pass for this
  // one's.
  result.reset();
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) return;
  TCustomFunctionCall c;
  c.Name = call.Name;
  c.ParameterCount = call.ParameterCount;
  c.Parameters = call.Parameters;
  c.ParameterBuffer = call.ParameterBuffer;
  c.ParameterBufferSize = call.ParameterBufferSize;
  c.ResultType = call.ResultType;
  engine->DoCustomFunction(c, result);
}

}  // namespace brdb
