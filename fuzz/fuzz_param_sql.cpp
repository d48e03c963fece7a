// The script reader of query parameters on any text: every statement
// moves the position forward, nothing is read out of bounds, and the
// parameters found reach the engine's parameter block or are refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "components/brdb_params.h"
#include "platform/dataset/database_error.h"
#include "fuzz/fuzz_reach.h"

using namespace brask::components;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  const std::string sql(reinterpret_cast<const char*>(data), size);
  TBRDBParams params;
  int position = 1, line = 1, column = 1, startLine = 0, startColumn = 0;
  while (position <= static_cast<int>(sql.size())) {
    const int before = position;
    std::string statement;
    params.ParseSQL(sql, position, line, column, startLine, startColumn, true, statement);
    if (position <= before || statement.size() > sql.size()) std::abort();
    if (params.Count() > 0) fuzzreach::Reached();
    for (int i = 0; i < params.Count(); ++i) params.Items(i)->SetAsString(params.Items(i)->Name());
    brdb::TParamBlock block;
    try {
      if (params.GetEngineParams(block) != block.Count()) std::abort();
      TBRDBParams back;
      back.SetEngineParams(block);
    } catch (const brask::data::EDatabaseError&) {
    }
  }
  return 0;
}
