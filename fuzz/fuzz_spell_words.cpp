// A message body and a personal word list of hostile bytes: the words
// found lie inside the text, in order and without overlap, never hold a
// "^", "<" or a digit, and every word read from a list is one that may be
// listed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/spell/spell_checker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t last = 0;
  for (const brask::spell::WordSpan& w : brask::spell::FindWords(text)) {
    if (w.length == 0 || w.offset < last || w.offset + w.length > text.size()) std::abort();
    const std::string_view word = text.substr(w.offset, w.length);
    if (word.find_first_of("^<0123456789") != std::string_view::npos) std::abort();
    last = w.offset + w.length;
  }
  const auto words = brask::spell::ParseWordList(text);
  if (words.size() > brask::spell::kMaxWords) std::abort();
  for (const auto& word : words)
    if (!brask::spell::IsListableWord(word)) std::abort();
  return 0;
}
