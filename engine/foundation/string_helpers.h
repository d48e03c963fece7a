// Small text routines shared by the whole engine: pieces of text, lists
// cut at a separator, quote undoubling, 256-bit character sets and
// wrapping sequence numbers.
//
// Text is UTF-8. Wherever a routine speaks of characters, counts and
// positions are in characters (one UTF-8 sequence each, a stray byte
// counting as one character), 1-based, so that no routine ever splits a
// multi-byte sequence. Sizes (byte lengths) are named as such.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brdb {

// Byte offset of the character after the one starting at pos (pos itself
// when pos is at or past the end). Never steps past the end of text.
size_t NextCharPosition(std::string_view text, size_t pos);
// Number of characters in text.
size_t CharCount(std::string_view text);
// Byte offset of the character with 0-based index charIndex; text.size()
// when text has no more characters than that.
size_t CharOffset(std::string_view text, size_t charIndex);
// Byte offset of the first occurrence of sub in text that starts on a
// character boundary at or after byte `from`. REQUIRES: from is a
// character boundary of text. npos when none or when sub is empty.
size_t FindOnCharBoundary(std::string_view text, std::string_view sub, size_t from = 0);

// The first count characters (empty when count <= 0).
std::string LeftSubString(std::string_view text, int64_t count);
// The last count characters; the whole text when count exceeds its length.
std::string RightSubString(std::string_view text, int64_t count);
// count characters from the 1-based start; a start below 1 counts as 1,
// the count is cut at the end, a negative count gives empty.
std::string MidSubString(std::string_view text, int64_t start, int64_t count);
// 1-based character position of the first occurrence of subText; 0 when
// none or when subText is empty.
int64_t FindSubString(std::string_view subText, std::string_view text);
// 1-based character position of the last occurrence of subText; 0 when
// none or when subText is empty.
int64_t FindLastSubString(std::string_view subText, std::string_view text);
// text repeated count times; empty when count <= 0.
std::string RepeatString(std::string_view text, int64_t count);
// text with padChar (its first character) put in front until it is
// length characters long; unchanged when already that long or longer.
std::string PadLeft(std::string_view text, int64_t length, std::string_view padChar);

// When separator does not occur in text (or is empty): piece := text and
// text := empty. Otherwise piece := the part before the first occurrence
// and text := the part after it.
void CutNextPiece(std::string& text, std::string_view separator, std::string& piece);
// Clears list, then adds the pieces CutNextPiece cuts until text is empty:
// "a,,b," gives a, "", b; a leading separator gives an empty first piece;
// an empty text gives an empty list.
void SplitStringToList(std::string_view text, std::string_view separator,
                       std::vector<std::string>& list);

// text without any carriage return or line feed.
std::string RemoveLineBreaks(std::string_view text);
// text with every doubled quote reduced to one, scanning from the end:
// only pairs of quoteChar when it is '"' or '\'', pairs of either of those
// otherwise. Four quotes in a row become two.
std::string UndoubleQuotes(char quoteChar, std::string_view text);

// A 256-bit set of byte values: bit n is bit n mod 8 of byte n div 8 (the
// layout stored in table headers).
struct TCharSet {
  std::array<uint8_t, 32> Bits{};

  bool Contains(uint8_t c) const { return (Bits[c >> 3] >> (c & 7)) & 1; }
  void Include(uint8_t c) { Bits[c >> 3] = static_cast<uint8_t>(Bits[c >> 3] | (1u << (c & 7))); }
  void Exclude(uint8_t c) { Bits[c >> 3] = static_cast<uint8_t>(Bits[c >> 3] & ~(1u << (c & 7))); }
  bool operator==(const TCharSet&) const = default;
};

// The members 1..255 as bytes in code order (0 is never listed).
std::string CharSetToString(const TCharSet& set);
// The set of the bytes of text (a short text: bytes after the 255th are
// ignored); an empty text gives the empty set.
TCharSet StringToCharSet(std::string_view text);

// x + 1, or 1 when x is the largest 32-bit value: sequence numbers wrap to
// 1, never to 0 or a negative value.
inline constexpr int32_t NextWrappedNumber(int32_t x) { return x == INT32_MAX ? 1 : x + 1; }

}  // namespace brdb
