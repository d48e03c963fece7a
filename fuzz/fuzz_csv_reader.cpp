// The CSV reader on any bytes: every row it gives holds UTF-8 values
// within the limits; anything else it refuses with its own error naming
// the file and the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/export/byte_sink.h"
#include "platform/export/csv_reader.h"
#include "platform/export/text_encoding.h"

using namespace brask::exchange;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the dialect, so both separators and both code
  // pages are explored.
  CsvOptions options;
  options.Separator = (data[0] & 1) ? '\t' : ',';
  options.CodePage = (data[0] & 2) ? "ibm-850" : "windows-1252";
  options.MaxFieldBytes = 64;
  options.MaxFields = 16;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto reader = CsvReader::OverText(std::move(text), "FUZZ.CSV", options);
  std::vector<std::string> row;
  uint64_t line = 0;
  try {
    while (reader->Next(row)) {
      if (row.empty() || row.size() > options.MaxFields) std::abort();
      if (reader->LineNumber() <= line) std::abort();  // rows move forward
      line = reader->LineNumber();
      for (const std::string& v : row) {
        // A value converted from the code page may grow, at most three
        // bytes for each byte read.
        if (!IsValidUtf8(v) || v.size() > 3 * options.MaxFieldBytes) std::abort();
      }
    }
    if (reader->BytesRead() != reader->TotalBytes()) std::abort();
  } catch (const ExchangeError& e) {
    if (std::string(e.what()).rfind("File FUZZ.CSV, line ", 0) != 0) std::abort();
  }
  return 0;
}
