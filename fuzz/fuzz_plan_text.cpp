// Statement texts reach the plan as they were written: wrapping and
// password masking must take any bytes, never read past them, and never
// lose or invent a visible character.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/sql/plan_text/plan_writer.h"
#include "fuzz/fuzz_reach.h"

using namespace brdb;

namespace {
// The text without blanks and line breaks.
std::string Visible(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\r' && c != '\n') out.push_back(c);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.size() > 80) fuzzreach::Reached();  // long enough to be wrapped
  const std::string wrapped = TPlanWriter::WrapEntry(input);
  if (Visible(wrapped) != Visible(input)) std::abort();
  const std::string masked = TPlanWriter::MaskPasswords(input);
  if (masked.size() > input.size() + 10 * (input.size() / 9 + 1)) std::abort();
  return 0;
}
