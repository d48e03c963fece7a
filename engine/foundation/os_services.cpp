/*
 * Puts the engine's own result conventions on top of the platform layer. Comparisons come out as
 * byte order or as a locale collation, errno values go through one table to engine codes, and file
 * times become a packed 32-bit value that also serves as the existence test. Apart from that
 * table, which is built once and then only read, the routines keep no state here.
 */
#include "engine/foundation/os_services.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/utf8.h"
#include "platform/os/env.h"
#include "platform/os/locale_ids.h"
#include "platform/os/locale_text.h"

namespace brdb {

using brask::os::CollateUtf8;
using brask::os::CollationStrength;

namespace {

inline unsigned char AsciiUpper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// The part of a null-terminated string that takes part in a comparison
// over maxLength bytes (0: the whole string), never ending inside a UTF-8
// sequence. Reads at most maxLength + 1 bytes, and never past the
// terminator.
std::string_view ComparedPart(const char* s, uint32_t maxLength) {
  // The size_t cast keeps maxLength + 1 from wrapping at the largest uint32_t. The one extra byte
  // lets the cut point see what follows the limit, and so whether the limit falls inside a
  // sequence.
  if (maxLength == 0) return std::string_view(s);
  std::string_view whole(s, strnlen(s, static_cast<size_t>(maxLength) + 1));
  return std::string_view(s, Utf8CutPoint(whole, maxLength));
}

}  // namespace

// The order of the tests decides the edge cases: two null buffers give 1, even with count 0, and
// neither null result is reversed by descending. memcmp promises only a sign, so its result is
// reduced to -1, 0 or 1 before it is negated.
int CompareBuffers(const void* buffer1, const void* buffer2, uint16_t count, bool descending) {
  if (buffer1 == nullptr) return 1;
  if (count == 0) return 0;
  if (buffer2 == nullptr) return -1;
  int r = std::memcmp(buffer1, buffer2, count);
  r = r < 0 ? -1 : (r > 0 ? 1 : 0);
  return descending ? -r : r;
}

int CompareCharLocale(uint32_t locale, std::string_view char1, std::string_view char2) {
  return CollateUtf8(locale, char1, char2, CollationStrength::CaseSensitive);
}

int CompareLocaleStrings(uint32_t locale, const char* s1, const char* s2, bool ignoreCase,
                         uint32_t maxLength) {
  if (locale != 0)
    return CollateUtf8(locale, ComparedPart(s1, maxLength), ComparedPart(s2, maxLength),
                       ignoreCase ? CollationStrength::IgnoreCase : CollationStrength::CaseSensitive);
  // Byte-wise: up to maxLength bytes (or the whole strings), each string
  // taking part up to and including its terminator.
  const auto* a = reinterpret_cast<const unsigned char*>(s1);
  const auto* b = reinterpret_cast<const unsigned char*>(s2);
  // A shorter string sorts first because its terminator is compared like any other byte: "ab"
  // against "abc" meets 0 and 'c' at index 2 and gives -1. Bytes are unsigned, so UTF-8 bytes from
  // 0x80 up sort after ASCII. With ignoreCase letters compare as capitals, which puts "a" before
  // "_".
  for (size_t i = 0; maxLength == 0 || i < maxLength; ++i) {
    unsigned char x = ignoreCase ? AsciiUpper(a[i]) : a[i];
    unsigned char y = ignoreCase ? AsciiUpper(b[i]) : b[i];
    if (x != y) return x < y ? -1 : 1;
    // Both strings end here, since x equals y; going on would read past the terminators.
    if (x == 0) break;
  }
  return 0;
}

int CompareShortText(std::string_view text1, std::string_view text2) {
  return CollateUtf8(brask::os::UserDefaultLocale(), text1.substr(0, Utf8CutPoint(text1, kShortTextMax)),
                     text2.substr(0, Utf8CutPoint(text2, kShortTextMax)),
                     CollationStrength::IgnoreCaseKeepAccents);
}

void LocaleUpperCase(uint32_t locale, std::string& text) { text = brask::os::UpperCaseUtf8(locale, text); }
void LocaleLowerCase(uint32_t locale, std::string& text) { text = brask::os::LowerCaseUtf8(locale, text); }
std::string LocaleUpperCase(uint32_t locale, std::string_view text) {
  return brask::os::UpperCaseUtf8(locale, text);
}
std::string LocaleLowerCase(uint32_t locale, std::string_view text) {
  return brask::os::LowerCaseUtf8(locale, text);
}

bool IsLocaleInstalled(uint32_t locale) { return brask::os::HasCollator(locale); }

uint16_t LastOSErrorToErrorCode() { return OSErrorToErrorCode(brask::os::Env::LastError()); }

// Several errno values share one engine code, so a code cannot be turned back into a single errno.
// The table is a function-local static: the first call builds it, and the returned reference stays
// valid afterwards.
const std::vector<OSErrorMapping>& OSErrorMappings() {
  static const std::vector<OSErrorMapping> table = {
      {ENOENT, BRDB_OSENOENT},  {ENOTDIR, BRDB_OSENOENT}, {ENAMETOOLONG, BRDB_OSENOENT},
      {EMFILE, BRDB_OSEMFILE},  {ENFILE, BRDB_OSEMFILE},
      {EACCES, BRDB_OSEACCES},  {EPERM, BRDB_OSEACCES},   {EEXIST, BRDB_OSEACCES},
      {EBUSY, BRDB_OSEACCES},   {EROFS, BRDB_OSEACCES},   {ETXTBSY, BRDB_OSEACCES},
      {EISDIR, BRDB_OSEACCES},
      {EBADF, BRDB_OSEBADF},
      {ENOMEM, BRDB_OSENOMEM},
      {ENODEV, BRDB_OSENODEV},  {ENXIO, BRDB_OSENODEV},
      {EXDEV, BRDB_OSENOTSAM},
  };
  return table;
}

uint16_t OSErrorToErrorCode(int error) {
  for (const OSErrorMapping& m : OSErrorMappings())
    if (m.Error == error) return m.Code;
  return BRDB_OSUNKNOWN;
}

void ResizeBuffer(std::vector<uint8_t>& buffer, int64_t newSize, bool allowShrink) {
  // This test comes first so that a negative size never reaches the unsigned casts below, where it
  // would look huge. Swapping with an empty vector releases the storage, which clear() would not
  // do, and it happens even when allowShrink is false.
  if (newSize <= 0) {
    std::vector<uint8_t>().swap(buffer);
  } else if (static_cast<uint64_t>(newSize) > buffer.size() ||
             (allowShrink && static_cast<uint64_t>(newSize) < buffer.size())) {
    buffer.resize(static_cast<size_t>(newSize));  // new bytes are zero
    if (allowShrink) buffer.shrink_to_fit();
  }
}

int32_t GetFileDateTime(const std::string& name) {
  int64_t seconds = brask::os::Env::Default()->GetModificationTime(name);
  if (seconds < 0) return -1;
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return -1;
  int year = local.tm_year + 1900;
  // The year has seven bits, 0 to 127 counted from 1980. From 2044 on the top bit is set and the
  // result is negative, so callers must test for -1 itself and not for a value below 0. No packed
  // time equals -1, because that would need month 15.
  if (year < 1980 || year > 2107) return -1;  // outside the packed form
  // For example, 2024-03-15 14:30:21 packs the fields 44, 3, 15, 14, 30 and 10; the odd second is
  // lost.
  uint32_t packed = (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
                    (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11) |
                    (static_cast<uint32_t>(local.tm_min) << 5) | static_cast<uint32_t>(local.tm_sec / 2);
  return static_cast<int32_t>(packed);
}

bool DoesFileExist(const std::string& name) { return GetFileDateTime(name) != -1; }

void ListFileNames(std::vector<std::string>& list, std::string_view mask, bool withExtensions) {
  list.clear();
  size_t slash = mask.find_last_of("/\\");
  std::string directory = slash == std::string_view::npos ? "." : std::string(mask.substr(0, slash + 1));
  std::string pattern(slash == std::string_view::npos ? mask : mask.substr(slash + 1));
  std::vector<std::string> names;
  // A listing that fails leaves the list empty and reports no error.
  if (!brask::os::Env::Default()->ListFiles(directory, pattern, &names)) return;
  for (std::string& n : names) {
    if (!withExtensions) {
      size_t dot = n.find_last_of('.');
      // Only the last extension goes: "a.b.dat" becomes "a.b". Names that differ only in their
      // extension, such as "cust.dat" and "cust.idx", then appear as duplicates.
      if (dot != std::string::npos) n.erase(dot);
    }
    list.push_back(std::move(n));
  }
}

}  // namespace brdb
