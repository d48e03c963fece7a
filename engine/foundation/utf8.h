// UTF-8 helpers shared by every layer that cuts or steps through text.
//
// Text is UTF-8 everywhere; values are stored as bytes and a declared size
// counts bytes. Whenever text is cut to a byte limit the cut falls on a
// character boundary, never inside a multi-byte sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brdb {

// The longest a short text (names, paths, messages inside the engine) may be.
inline constexpr size_t kShortTextMax = 255;

// True for a UTF-8 continuation byte (10xxxxxx).
inline constexpr bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length in bytes of the sequence that starts with lead byte c; 1 for a
// stray continuation byte or an invalid lead, so that stepping always moves.
inline constexpr size_t Utf8SequenceLength(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// The largest n <= maxBytes such that text[0, n) does not end inside a
// multi-byte sequence.
inline size_t Utf8CutPoint(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  size_t n = maxBytes;
  // Step back over continuation bytes to the lead of the sequence that
  // straddles the limit; drop that sequence if it does not fit whole.
  size_t lead = n;
  while (lead > 0 && IsUtf8Continuation(static_cast<unsigned char>(text[lead]))) --lead;
  if (lead < n || IsUtf8Continuation(static_cast<unsigned char>(text[n]))) {
    size_t len = Utf8SequenceLength(static_cast<unsigned char>(text[lead]));
    if (lead + len > n) n = lead;
  }
  return n;
}

// text cut to at most maxBytes bytes on a character boundary.
inline std::string Utf8Cut(std::string_view text, size_t maxBytes) {
  return std::string(text.substr(0, Utf8CutPoint(text, maxBytes)));
}

// text as a short text: at most 255 bytes, cut on a character boundary.
inline std::string ShortText(std::string_view text) { return Utf8Cut(text, kShortTextMax); }

}  // namespace brdb
