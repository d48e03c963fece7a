// The settings file reader (window placement, grid layouts) on any text:
// it never fails, keeps within its bounds, and what it would write reads
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/shell/ini_file.h"
#include "fuzz/fuzz_reach.h"

using brask::shell::TIniFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TIniFile ini;
  ini.LoadFromText(text);
  // A file with at least one section was read as settings.
  if (!ini.ReadSections().empty()) fuzzreach::Reached();
  for (const std::string& section : ini.ReadSections())
    for (const std::string& key : ini.ReadSection(section)) {
      if (key.size() > TIniFile::kMaxLineBytes) std::abort();
      (void)ini.ReadInteger(section, key, 0);
      (void)ini.ReadBool(section, key, false);
    }
  const std::string written = ini.Text();
  if (written.size() <= TIniFile::kMaxFileBytes) {
    TIniFile again;
    again.LoadFromText(written);
    if (again.Text() != written) std::abort();
  }
  return 0;
}
