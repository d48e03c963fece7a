/*
 * Compares names byte by byte with ASCII letters folded to upper case, and cuts a list at its
 * semicolons into trimmed, non-empty names.
 */
#include "platform/os/name_text.h"

namespace brask::os {

namespace {

unsigned char UpperAscii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 32) : u;
}

}  // namespace

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

std::vector<std::string> SplitNames(std::string_view names) {
  std::vector<std::string> out;
  size_t start = 0;
  // The bound includes the size itself: after a trailing ";" start equals the size, and the empty
  // last name is dropped like other blank ones.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    const std::string_view name = names.substr(start, end - start);
    const size_t first = name.find_first_not_of(' ');
    if (first != std::string_view::npos) out.emplace_back(name.substr(first, name.find_last_not_of(' ') - first + 1));
    start = end + 1;
  }
  return out;
}

}  // namespace brask::os
