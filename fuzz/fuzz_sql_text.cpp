// The provider's reading of an SQL text on any input: the table name is a
// piece of the text, and an order names at least one field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/dataset/sql_text.h"
#include "fuzz/fuzz_reach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  const std::string sql(reinterpret_cast<const char*>(data), size);
  const std::string table = brask::data::GetTableNameFromSQL(sql);
  if (table.size() > sql.size()) std::abort();
  if (!table.empty()) fuzzreach::Reached();
  if (auto order = brask::data::GetIndexForOrderBy(sql)) {
    if (order->Fields().empty() || order->Fields().size() > sql.size()) std::abort();
  }
  return 0;
}
