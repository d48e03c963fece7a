// Native values read from record and parameter buffers, BCD decoding and
// the date-time text reader never read out of bounds or crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/dataset/database_error.h"
#include "platform/dataset/native_value.h"
#include "fuzz/fuzz_reach.h"

using namespace brask::data;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  if (size < 1) return 0;
  const auto type = static_cast<TFieldType>(data[0] % (kFieldTypeCount + 2));
  const uint8_t* rest = data + 1;
  const size_t restSize = size - 1;
  try {
    const TVariant v = NativeToValue(type, rest, restSize, "f");
    fuzzreach::Reached();
    (void)v.DebugString();
    (void)ValueToNative(type, v, "f");
  } catch (const EDatabaseError&) {
  } catch (const EConvertError&) {
  }
  if (restSize >= sizeof(TBcd)) {
    TBcd bcd;
    std::memcpy(&bcd, rest, sizeof bcd);
    TCurrency c;
    if (TryBcdToCurrency(bcd, c)) (void)CurrencyToBcd(c);
  }
  TDateTime dt;
  const std::string text(reinterpret_cast<const char*>(rest), restSize);
  if (TryTextToDateTime(text, dt)) (void)DateTimeToText(dt);
  return 0;
}
