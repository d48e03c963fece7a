// The help folder's context map on any text: every page it keeps is a
// plain relative path inside the folder, and the map stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/shell/use_html_help.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto map = brask::shell::ParseHelpContextMap(text);
  if (map.size() > 100000) std::abort();
  for (const auto& [context, page] : map) {
    if (context < 0 || page.empty() || page.size() > 255 || page[0] == '/') std::abort();
    if (page == ".." || page.rfind("../", 0) == 0 || page.find("/../") != std::string::npos ||
        (page.size() >= 3 && page.compare(page.size() - 3, 3, "/..") == 0))
      std::abort();
  }
  return 0;
}
