// The settings file reader (window placement, grid layouts) on any text:
// it never fails, keeps within its bounds, and what it would write reads
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/shell/ini_file.h"

using brask::shell::TIniFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TIniFile ini;
  ini.LoadFromText(text);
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
