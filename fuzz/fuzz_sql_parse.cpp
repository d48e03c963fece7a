// Prepares arbitrary text as an SQL statement. Every bad text must end in
// an engine error; nothing may crash, recurse without bound or leak. A
// statement that parses gets a small parameter block bound to it, and the
// statement texts of all its queries must lie inside the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/expr_types.h"
#include "engine/sql/query_statement.h"
#include "fuzz/fuzz_reach.h"

namespace {

void CheckTexts(const brdb::TDataQuery& q, const std::string& text) {
  if (text.find(q.StatementText) == std::string::npos) __builtin_trap();
  for (const auto& sub : q.SubQueries) CheckTexts(*sub, text);
  for (const auto& member : q.SetMembers) CheckTexts(*member, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  std::string text(reinterpret_cast<const char*>(data), size);
  brdb::TQueryStatement statement(nullptr);
  try {
    statement.Prepare(text, 3, 7);
  } catch (const brdb::EBRDBEngineError&) {
    return 0;
  }
  fuzzreach::Reached();
  CheckTexts(statement.Query(), text.substr(0, text.find('\0')));
  if (statement.ParamCount != statement.Params.size()) __builtin_trap();
  brdb::TParamBlock block;
  brdb::AppendParamBlob(block, "m", brdb::exptype::Blob, brdb::expsubtype::Memo,
                        std::vector<uint8_t>(text.begin(), text.end()), false);
  uint8_t value[4] = {1, 2, 3, 4};
  brdb::AppendParamValue(block, "i", brdb::exptype::Integer, 0, 0, value, size % 2 == 0);
  statement.BindParameters(block);
  return 0;
}
