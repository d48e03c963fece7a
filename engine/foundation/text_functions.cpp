#include "engine/foundation/text_functions.h"

#include "engine/foundation/string_helpers.h"

namespace brdb {
namespace {

std::string_view FirstChar(std::string_view ch) { return ch.substr(0, NextCharPosition(ch, 0)); }

// Calls onHit(byteOffset) for each non-overlapping occurrence of sub on a
// character boundary, left to right.
template <typename F>
void ForEachOccurrence(std::string_view text, std::string_view sub, F onHit) {
  if (sub.empty()) return;
  size_t boundary = 0;
  while (true) {
    size_t hit = FindOnCharBoundary(text, sub, boundary);
    if (hit == std::string_view::npos) return;
    onHit(hit);
    // Resume at the first boundary at or after the end of the hit.
    boundary = hit;
    while (boundary < hit + sub.size()) boundary = NextCharPosition(text, boundary);
  }
}

}  // namespace

void TrimLeadingChar(std::string& text, std::string_view ch) {
  std::string_view c = FirstChar(ch);
  if (c.empty()) return;
  size_t pos = 0;
  while (std::string_view(text).substr(pos, c.size()) == c) pos += c.size();
  text.erase(0, pos);
}

void TrimTrailingChar(std::string& text, std::string_view ch) {
  std::string_view c = FirstChar(ch);
  if (c.empty()) return;
  size_t end = text.size();
  while (end >= c.size() && std::string_view(text).substr(end - c.size(), c.size()) == c)
    end -= c.size();
  text.resize(end);
}

void TrimChar(std::string& text, std::string_view ch) {
  TrimLeadingChar(text, ch);
  TrimTrailingChar(text, ch);
}

std::string StrLeftCopy(std::string_view source, int64_t count) { return LeftSubString(source, count); }

std::string StrRightCopy(std::string_view source, int64_t count) { return RightSubString(source, count); }

std::string StrRepeat(std::string_view source, int64_t count) { return RepeatString(source, count); }

int64_t StrPosition(std::string_view subText, std::string_view text) {
  return FindSubString(subText, text);
}

int64_t StrOccurrences(std::string_view subText, std::string_view text) {
  int64_t n = 0;
  ForEachOccurrence(text, subText, [&n](size_t) { ++n; });
  return n;
}

size_t ReplacedLength(std::string_view find, std::string_view replace, std::string_view text) {
  size_t n = static_cast<size_t>(StrOccurrences(find, text));
  // Each hit removes find.size() bytes of text, so the result never wraps.
  return text.size() - n * find.size() + n * replace.size();
}

std::string StrReplaceAll(std::string_view find, std::string_view replace, std::string_view source) {
  // Equal texts are compared byte for byte: a locale comparison could call
  // two different texts equal and silently skip a real replacement.
  if (find.empty() || find == replace) return std::string(source);
  std::string result;
  result.reserve(ReplacedLength(find, replace, source));
  size_t copied = 0;
  ForEachOccurrence(source, find, [&](size_t hit) {
    result.append(source.substr(copied, hit - copied));
    result.append(replace);
    copied = hit + find.size();
  });
  result.append(source.substr(copied));
  return result;
}

}  // namespace brdb
