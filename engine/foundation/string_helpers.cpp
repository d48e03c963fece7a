/*
 * Walks UTF-8 text one character at a time and builds cutting, searching and padding on that walk.
 * Character counts and positions become byte offsets by stepping from the start of the text.
 * Searches compare bytes but accept a hit only where a character starts. Quote undoubling, line
 * break removal and the character sets work on single bytes instead.
 */
#include "engine/foundation/string_helpers.h"

#include <limits>
#include <stdexcept>

#include "engine/foundation/utf8.h"

namespace brdb {

size_t NextCharPosition(std::string_view text, size_t pos) {
  if (pos >= text.size()) return pos;
  size_t len = Utf8SequenceLength(static_cast<unsigned char>(text[pos]));
  // A truncated or malformed sequence ends at the first byte that does not
  // continue it, so that a broken lead byte never swallows its neighbours.
  size_t end = pos + 1;
  // A lead byte announcing three bytes but followed by one continuation byte and then "A" ends
  // after two bytes. Since end starts at pos + 1, each step advances, which the loops built on
  // this function need to finish.
  while (end < pos + len && end < text.size() &&
         IsUtf8Continuation(static_cast<unsigned char>(text[end])))
    ++end;
  return end;
}

size_t CharCount(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); pos = NextCharPosition(text, pos)) ++n;
  return n;
}

size_t CharOffset(std::string_view text, size_t charIndex) {
  size_t pos = 0;
  for (size_t i = 0; i < charIndex && pos < text.size(); ++i) pos = NextCharPosition(text, pos);
  return pos;
}

size_t FindOnCharBoundary(std::string_view text, std::string_view sub, size_t from) {
  if (sub.empty()) return std::string_view::npos;
  size_t boundary = from;
  while (true) {
    // The byte search may hit in the middle of a character. For the bytes E2 82 AC and a sub of
    // 82, the hit is 1, the walk moves boundary from 0 to 3, and the search resumes there.
    size_t hit = text.find(sub, boundary);
    if (hit == std::string_view::npos) return hit;
    while (boundary < hit) boundary = NextCharPosition(text, boundary);
    if (boundary == hit) return hit;
    // The hit started inside a character: search on from the next boundary.
  }
}

std::string LeftSubString(std::string_view text, int64_t count) {
  if (count <= 0) return {};
  return std::string(text.substr(0, CharOffset(text, static_cast<size_t>(count))));
}

std::string RightSubString(std::string_view text, int64_t count) {
  if (count <= 0) return {};
  size_t total = CharCount(text);
  // Checked before the subtraction below, which would wrap for a count above total.
  if (static_cast<uint64_t>(count) >= total) return std::string(text);
  return std::string(text.substr(CharOffset(text, total - static_cast<size_t>(count))));
}

std::string MidSubString(std::string_view text, int64_t start, int64_t count) {
  if (count <= 0) return {};
  if (start < 1) start = 1;
  size_t begin = CharOffset(text, static_cast<size_t>(start - 1));
  std::string_view rest = text.substr(begin);
  // Counting within rest avoids adding start and count, which could overflow. For "abcdef", 3, 2
  // begin is 2, rest is "cdef" and the result "cd".
  return std::string(rest.substr(0, CharOffset(rest, static_cast<size_t>(count))));
}

int64_t FindSubString(std::string_view subText, std::string_view text) {
  size_t hit = FindOnCharBoundary(text, subText);
  if (hit == std::string_view::npos) return 0;
  return static_cast<int64_t>(CharCount(text.substr(0, hit))) + 1;
}

int64_t FindLastSubString(std::string_view subText, std::string_view text) {
  size_t last = std::string_view::npos;
  size_t from = 0;
  while (from < text.size()) {
    size_t hit = FindOnCharBoundary(text, subText, from);
    if (hit == std::string_view::npos) break;
    last = hit;
    // Steps one character, not a whole match, so overlapping hits count: "aa" in "aaa" is found at
    // 0 and 1, giving position 2.
    from = NextCharPosition(text, hit);
  }
  if (last == std::string_view::npos) return 0;
  return static_cast<int64_t>(CharCount(text.substr(0, last))) + 1;
}

std::string RepeatString(std::string_view text, int64_t count) {
  std::string result;
  if (count <= 0 || text.empty()) return result;
  // Dividing keeps the test itself from overflowing; text is not empty here, so the divisor is not
  // 0.
  if (static_cast<uint64_t>(count) > std::numeric_limits<size_t>::max() / text.size())
    throw std::length_error("RepeatString: result too large");
  result.reserve(text.size() * static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) result.append(text);
  return result;
}

std::string PadLeft(std::string_view text, int64_t length, std::string_view padChar) {
  std::string_view pad = padChar.substr(0, NextCharPosition(padChar, 0));
  size_t have = CharCount(text);
  if (pad.empty() || length <= 0 || static_cast<uint64_t>(length) <= have) return std::string(text);
  std::string result = RepeatString(pad, length - static_cast<int64_t>(have));
  result.append(text);
  return result;
}

void CutNextPiece(std::string& text, std::string_view separator, std::string& piece) {
  size_t hit = FindOnCharBoundary(text, separator);
  if (hit == std::string_view::npos) {
    piece = std::move(text);
    // A moved-from string has an unspecified value, so the clear is what makes text empty and lets
    // SplitStringToList end.
    text.clear();
    return;
  }
  piece.assign(text, 0, hit);
  text.erase(0, hit + separator.size());
}

void SplitStringToList(std::string_view text, std::string_view separator,
                       std::vector<std::string>& list) {
  list.clear();
  std::string rest(text);
  std::string piece;
  while (!rest.empty()) {
    CutNextPiece(rest, separator, piece);
    list.push_back(piece);
  }
}

std::string RemoveLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') result.push_back(c);
  return result;
}

std::string UndoubleQuotes(char quoteChar, std::string_view text) {
  auto isQuote = [quoteChar](char c) {
    if (quoteChar == '"' || quoteChar == '\'') return c == quoteChar;
    return c == '"' || c == '\'';
  };
  // Scan from the end; a reduced pair is skipped whole so that a quote is
  // never paired twice.
  std::string s(text);
  size_t i = s.size();
  while (i > 1) {
    --i;
    if (isQuote(s[i]) && s[i - 1] == s[i]) {
      s.erase(i, 1);
      // Steps onto the quote that was kept, so the next round starts before it. Three quotes
      // become two: the pair at 1 and 2 is reduced, i drops to 1 and the loop ends.
      --i;
    }
  }
  return s;
}

std::string CharSetToString(const TCharSet& set) {
  std::string result;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int c = 1; c < 256; ++c)
    if (set.Contains(static_cast<uint8_t>(c))) result.push_back(static_cast<char>(c));
  return result;
}

TCharSet StringToCharSet(std::string_view text) {
  TCharSet set;
  for (char c : text.substr(0, Utf8CutPoint(text, kShortTextMax)))
    set.Include(static_cast<uint8_t>(c));
  return set;
}

}  // namespace brdb
