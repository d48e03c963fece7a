/*
 * Checks, cuts and converts text between UTF-8, UTF-16 and older code pages. SequenceAt is the one
 * strict decoder; IsValidUtf8 and AppendUtf16 both step through text with it and differ in what
 * they do when it returns 0. ToUtf8 uses the validity check to decide whether to convert at all,
 * and then goes through ICU with converters cached per thread.
 */
#include "platform/export/text_encoding.h"

#include <unicode/ucnv.h>

#include <cstdint>
#include <vector>

namespace brask::exchange {

namespace {

// The length of the well-formed sequence starting at text[i], 0 when there
// is none; *code receives its code point.
size_t SequenceAt(std::string_view text, size_t i, char32_t* code) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    *code = b0;
    return 1;
  }
  size_t len;
  char32_t c;
  char32_t min;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // The minimum catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below
  // 0x800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code = c;
  return len;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII are the common case.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    const size_t n = SequenceAt(text, i, &c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t Utf8PrefixLength(std::string_view text, size_t maxBytes) {
  // Past this test text[maxBytes] exists, so the loop below can look at the first byte left out.
  // If that byte starts a sequence, the cut is already on a boundary.
  if (text.size() <= maxBytes) return text.size();
  size_t n = maxBytes;
  // Back off over continuation bytes to the start of the cut sequence.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

size_t AppendUtf16(std::u16string& out, std::string_view text) {
  const size_t before = out.size();
  size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    size_t n = SequenceAt(text, i, &c);
    if (n == 0) {
      c = 0xFFFD;
      // Skips one byte only, so a good sequence right after a bad byte is still read.
      n = 1;
    }
    if (c >= 0x10000) {
      // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and
      // DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += n;
  }
  return out.size() - before;
}

namespace {

// Converters are costly to open; each thread keeps the few it used.
struct ConverterCache {
  struct Slot {
    std::string Name;
    UConverter* Converter = nullptr;
  };
  std::vector<Slot> Slots;
  ~ConverterCache() {
    for (Slot& s : Slots) ucnv_close(s.Converter);
  }
  // The cache owns the converter it returns; a later call may close it to make room, so use it
  // before calling Get again. A name that fails to open is not remembered and is tried again next
  // time.
  UConverter* Get(const char* name) {
    for (Slot& s : Slots)
      if (s.Name == name) return s.Converter;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &status);
    if (U_FAILURE(status) || !c) {
      if (c) ucnv_close(c);
      return nullptr;
    }
    if (Slots.size() >= 8) {
      // The converter opened first goes, however recently it was used.
      ucnv_close(Slots.front().Converter);
      Slots.erase(Slots.begin());
    }
    Slots.push_back({name, c});
    return c;
  }
};

}  // namespace

std::string ToUtf8(std::string_view text, const char* codePage) {
  // Validity wins over codePage: the bytes C3 A9 come back as "é" even if the caller names
  // windows-1252.
  if (IsValidUtf8(text)) return std::string(text);
  thread_local ConverterCache cache;
  UConverter* conv = cache.Get(codePage);
  if (!conv) conv = cache.Get("windows-1252");
  std::string out;
  if (!conv) {
    // No converter at all: keep the ASCII bytes and mark the others.
    for (char ch : text) out += static_cast<unsigned char>(ch) < 0x80 ? std::string(1, ch) : "\xEF\xBF\xBD";
    return out;
  }
  // A cached converter can carry state from an earlier text.
  ucnv_reset(conv);
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> units(text.size() * 2 + 1);
  const int32_t count = ucnv_toUChars(conv, units.data(), static_cast<int32_t>(units.size()), text.data(),
                                      static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text.size(), '?');
  out.reserve(static_cast<size_t>(count) * 2);
  for (int32_t k = 0; k < count; ++k) {
    char32_t c = units[static_cast<size_t>(k)];
    if (c >= 0xD800 && c <= 0xDBFF && k + 1 < count) {
      const char32_t low = units[static_cast<size_t>(k) + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Joins a surrogate pair into one code point, and the extra step of k skips its second
        // half.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++k;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two-byte form: U+00E9 gives C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace brask::exchange
