// The installation settings reader on any text: it either gives settings
// whose values fit their fields or refuses with an error that never holds
// a value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/shell/installation_settings.h"
#include "fuzz/fuzz_reach.h"

using brask::shell::TInstallationSettings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const TInstallationSettings s = TInstallationSettings::Parse(text, "fuzz");
    fuzzreach::Reached();
    if (s.TablePassword.empty() || s.TablePassword.size() > 128) std::abort();
    if (s.FirstUserPassword.size() > 10 || s.SecondUserName.size() > 10 || s.SecondUserPassword.size() > 10)
      std::abort();
    if (s.Gateway1Host.size() > 50 || s.Gateway2Host.size() > 50 || s.Gateway3Host.size() > 70) std::abort();
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    if (message.rfind("Installation settings fuzz, line ", 0) != 0) std::abort();
  }
  return 0;
}
