// Value texts come from import files and SQL texts: every parser must
// either convert or raise the conversion error, never crash or read past
// its input. The input is split at its first zero byte into a text and a
// format.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/bcd.h"
#include "engine/foundation/convert_error.h"
#include "engine/foundation/date_time_format.h"
#include "engine/foundation/import_export_text.h"
#include "engine/foundation/key_encoding.h"
#include "engine/foundation/sql_literals.h"
#include "engine/foundation/value_helpers.h"
#include "fuzz/fuzz_reach.h"

using namespace brdb;

// A conversion that takes the text counts as reaching the readers
// (reached false: a conversion of a number, which always takes it).
template <class F>
static void Try(F&& f, bool reached = true) {
  try {
    f();
    if (reached) fuzzreach::Reached();
  } catch (const EConvertError&) {
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t zero = input.find('\0');
  std::string text = input.substr(0, zero);
  std::string format = zero == std::string::npos ? std::string("dd/mm/yyyy") : input.substr(zero + 1);
  format.resize(std::min<size_t>(format.size(), 64));

  Try([&] { SQLStrToDate(text); });
  Try([&] { SQLStrToTime(text); });
  Try([&] { SQLStrToTimestamp(text); });
  Try([&] { SQLStrToBoolean(text); });
  Try([&] { SQLStrToFloat(text); });
  Try([&] { SQLStrToCurrency(text); });
  Try([&] { TextToDateWithFormat(text, format); });
  Try([&] { TextToTimeWithFormat(text, format); });
  Try([&] { TextToTimestampWithFormats(text, format, format); });
  Try([&] { StrToDateTime(text); });
  Try([&] { ScaledInt64ToCurrency(static_cast<int64_t>(std::hash<std::string>{}(text))); }, false);
  IsLocalDateTimeText(text, DefaultFormatSettings());
  IsSQLTimestampText(text);

  double value = 0;
  if (size >= sizeof value) std::memcpy(&value, data, sizeof value);
  (void)TryFormatDateTime(format, value);
  Try([&] { TimestampToSQLStr(false, value); }, false);

  std::vector<uint8_t> buffer(data, data + std::min<size_t>(size, 513));
  buffer.resize(513);
  for (uint8_t type : {2, 7, 8, 10, 11}) {
    std::vector<uint8_t> b = buffer;
    ImportTextToDateTimeField(b, type, format, format);
    b = buffer;
    DateTimeFieldToExportText(b, type, format, format);
    b = buffer;
    ImportTextToNumericField(b, type, static_cast<uint8_t>(size % 40), ",");
    b = buffer;
    NumericFieldToExportText(b, type, ".");
  }
  uint8_t key[513];
  for (uint8_t type : {1, 2, 4, 5, 7, 8, 9, 18})
    EncodeValueKey(type, std::span<const uint8_t>(data, size), std::span<uint8_t>(key, 40));
  return 0;
}
