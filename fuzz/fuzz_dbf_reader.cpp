// The dBASE reader on any bytes: either every record reads into one
// value per field, texts in UTF-8, or the file is refused with the
// reader's own error; never a read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/export/byte_sink.h"
#include "platform/export/dbf_reader.h"
#include "platform/export/text_encoding.h"

using namespace brask::exchange;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    DbfReader reader(std::string(reinterpret_cast<const char*>(data), size), "FUZZ.DBF");
    std::vector<Value> row;
    uint32_t records = 0;
    while (reader.Next(row)) {
      ++records;
      if (row.size() != reader.Fields().size()) std::abort();
      for (const Value& v : row) {
        if (v.Kind == ValueKind::Text && !IsValidUtf8(v.Text)) std::abort();
        if ((v.Kind == ValueKind::Date) && !v.Date.IsValid()) std::abort();
      }
    }
    if (records > reader.RecordCount() || reader.Position() != reader.RecordCount()) std::abort();
    for (const DbfFieldInfo& f : reader.Fields())
      if (f.Name.empty() || !IsValidUtf8(f.Name) || f.Length <= 0) std::abort();
  } catch (const ExchangeError& e) {
    if (std::string(e.what()).rfind("File FUZZ.DBF is ", 0) != 0) std::abort();
  }
  return 0;
}
