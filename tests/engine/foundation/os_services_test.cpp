/*
 * Tests the helpers that sit between the engine and the operating system: comparing and
 * case-changing text byte-wise or under a locale, locale identifiers, translation of errno values,
 * buffer sizing and file lookups. Locale 0 selects the byte-wise behaviour, and other numbers are
 * Windows-style locale identifiers such as 0x0409 for US English. The error tests depend on order,
 * since the translation reads the last error recorded. The file test works in a temporary
 * directory and removes it at the end.
 */
#include "engine/foundation/os_services.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/foundation/engine_error_codes.h"
#include "platform/os/env.h"

namespace brdb {
namespace {

TEST(CompareBuffers, EdgeCases) {
  const unsigned char hi[] = {0x80}, lo[] = {0x7F};
  struct {
    const void* A;
    const void* B;
    uint16_t Count;
    bool Descending;
    int Expected;
  } cases[] = {
      {nullptr, "x", 1, false, 1}, {nullptr, "x", 1, true, 1},  // a missing first buffer: 1 always
      {"ab", "ac", 0, false, 0},   {"ab", "ac", 1, false, 0},
      {"ab", "ac", 2, false, -1},  {"ab", "ac", 2, true, 1},
      {hi, lo, 1, false, 1},       {lo, hi, 1, true, 1},  // unsigned bytes
      {"abc", "abc", 3, false, 0}, {"x", nullptr, 1, false, -1},
  };
  // Descending order reverses the result for real buffers but not for a missing first one, which
  // gives 1 either way.
  for (const auto& c : cases) EXPECT_EQ(CompareBuffers(c.A, c.B, c.Count, c.Descending), c.Expected);
}

// A MaxLength of 0 means no limit, and other limits count bytes, not characters. "é" takes two
// bytes, so a limit of 3 on "abé" leaves "ab" and a limit of 4 lets the accented letter count.
// Under 0x0409 lower case sorts before upper case, the opposite of the byte order.
TEST(CompareLocaleStrings, ByteWiseAndUnderALocale) {
  struct {
    uint32_t Locale;
    const char* A;
    const char* B;
    bool IgnoreCase;
    uint32_t MaxLength;
    int Expected;
  } cases[] = {
      {0, "abc", "ABC", true, 0, 0},
      {0, "abc", "ABC", false, 0, 1},
      {0, "abX", "abY", false, 2, 0},
      {0, "abX", "abY", false, 3, -1},
      {0, "ab", "abc", false, 0, -1},        // the terminator takes part
      {0, "ab", "ab", false, 100, 0},        // nothing after a terminator is read
      {0, "\xC3\xA9", "z", false, 0, 1},    // bytes: "é" after "z"
      {0x0409, "\xC3\xA9", "z", false, 0, -1},
      {0x0409, "abc", "ABC", false, 0, -1},
      {0x0409, "abc", "ABC", true, 0, 0},
      {0x0409, "abX", "abY", false, 2, 0},
      {0x0409, "cote", "c\xC3\xB4t\xC3\xA9", false, 0, 0},  // "côté": accents ignored
      // A limit inside "é" cuts before it, never through it.
      {0x0409, "ab\xC3\xA9", "ab", false, 3, 0},
      {0x0409, "ab\xC3\xA9", "ab", false, 4, 1},
      {0x0409, "", "", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.A) + " / " + c.B + " max " + std::to_string(c.MaxLength));
    EXPECT_EQ(CompareLocaleStrings(c.Locale, c.A, c.B, c.IgnoreCase, c.MaxLength), c.Expected);
  }
}

TEST(CompareLocaleStrings, LongStringsAreComparedWhole) {
  // 70,000 bytes do not fit a 16-bit count; the difference at the end still
  // counts.
  std::string a(70000, 'a'), b(70000, 'a');
  // Only the last byte differs. A length cut to 16 bits would be 70000 - 65536 = 4464 and would
  // make the strings look equal.
  b.back() = 'b';
  EXPECT_EQ(CompareLocaleStrings(0, a.c_str(), b.c_str(), false, 0), -1);
  // The limit of 65539 ends before the differing byte at index 69999, so the strings are equal; a
  // limit of 70000 just includes it.
  EXPECT_EQ(CompareLocaleStrings(0, a.c_str(), b.c_str(), true, 65536 + 3), 0);
  EXPECT_EQ(CompareLocaleStrings(0, a.c_str(), b.c_str(), true, 70000), -1);
}

TEST(CompareChars, LocaleAndByteWise) {
  // Byte-wise, "a" (0x61) comes after "B" (0x42); under the locale the letters sort
  // alphabetically.
  EXPECT_EQ(CompareCharLocale(0, "a", "B"), 1);
  EXPECT_EQ(CompareChars(0x0409, "a", "B"), -1);
  EXPECT_EQ(CompareChars(0x0409, "\xC3\xA9", "e"), 0);
  EXPECT_EQ(CompareChars(0x0409, "a", "A"), -1);
}

TEST(CompareShortText, CaseInsensitiveNames) {
  EXPECT_EQ(CompareShortText("Customer", "CUSTOMER"), 0);
  EXPECT_EQ(CompareShortText("alpha", "Beta"), -1);
  EXPECT_EQ(CompareShortText("beta", "Alpha"), 1);
  // Only the first 255 bytes count.
  EXPECT_EQ(CompareShortText(std::string(255, 'x') + "a", std::string(255, 'X') + "b"), 0);
}

TEST(LocaleCase, InPlaceAndCopies) {
  // The literal is split because e is a hexadecimal digit: written together, it would be read as
  // part of the \x9F escape.
  std::string s = "Stra\xC3\x9F" "e";
  LocaleUpperCase(0x0407, s);
  EXPECT_EQ(s, "STRASSE");
  // Lower-casing does not bring the sharp s back, because the upper-case form has already turned
  // it into two letters.
  LocaleLowerCase(0, s);
  EXPECT_EQ(s, "strasse");
  // Locale 0 changes only the ASCII letter and leaves the bytes of "é" alone, while the French
  // locale converts both.
  EXPECT_EQ(LocaleUpperCase(0, std::string_view("\xC3\xA9x")), "\xC3\xA9X");
  EXPECT_EQ(LocaleUpperCase(0x040C, std::string_view("\xC3\xA9x")), "\xC3\x89X");
  EXPECT_EQ(LocaleLowerCase(0x041F, std::string_view("I")), "\xC4\xB1");
}

TEST(LocaleIDs, PartsAndInstalledLocales) {
  // The sublanguage starts at bit 10 and the sort number at bit 16: 1 shifted by 10 plus 7 gives
  // 0x0407, and a sort number of 1 adds 0x10000.
  EXPECT_EQ(MakeLanguageID(0x07, 0x01), 0x0407u);
  EXPECT_EQ(MakeLocaleID(0x0407, 1), 0x10407u);
  EXPECT_EQ(PrimaryLanguageID(0x0C0A), 0x0Au);
  EXPECT_EQ(SubLanguageID(0x0C0A), 3u);
  // The sort number must be masked off: 0x10C0A shifted right by 10 is 0x43, and only its low six
  // bits give 3.
  EXPECT_EQ(SubLanguageID(0x10C0A), 3u);
  EXPECT_TRUE(IsLocaleInstalled(0x0409));
  EXPECT_TRUE(IsLocaleInstalled(0x10407));
  EXPECT_FALSE(IsLocaleInstalled(0));
  EXPECT_FALSE(IsLocaleInstalled(0x7777));
}

TEST(OSErrors, EveryErrnoMapsThroughOneTable) {
  struct {
    int Error;
    uint16_t Code;
  } cases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012}, {EACCES, 11013},
      {EPERM, 11013},  {EEXIST, 11013},  {EBUSY, 11013},  {EROFS, 11013},  {EBADF, 11014},
      {ENOMEM, 11016}, {ENODEV, 11023},  {ENXIO, 11023},  {EXDEV, 11025},  {ENOSPC, 11047},
      {EIO, 11047},    {0, 11047},       {-5, 11047},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OSErrorToErrorCode(c.Error), c.Code) << c.Error;
    // The second route sets the last error first and must give the same code as the direct call.
    // The table's 0 and -5 are not errors of their own and get the general code 11047.
    brask::os::Env::SetLastError(c.Error);
    EXPECT_EQ(LastOSErrorToErrorCode(), c.Code) << c.Error;
  }
  std::set<int> seen;
  for (const OSErrorMapping& m : OSErrorMappings()) {
    // insert reports false for a value already present, so a second entry for the same errno fails
    // here.
    EXPECT_TRUE(seen.insert(m.Error).second) << "errno " << m.Error << " twice";
    EXPECT_NE(FindErrorCodeInfo(m.Code), nullptr) << m.Code;
  }
}

TEST(OSErrors, MissingFileGivesReadOnlyState255AndTheMissingFileCode) {
  EXPECT_EQ(brask::os::Env::Default()->GetReadOnlyState("/nonexistent-dir/x.dat"), 255);
  // The code has to be read right after the failing call, before another call can replace the last
  // error.
  EXPECT_EQ(LastOSErrorToErrorCode(), BRDB_OSENOENT);
  EXPECT_EQ(brask::os::Env::Default()->OpenFile("/nonexistent-dir/x.dat", {}), brask::os::kInvalidHandle);
  EXPECT_EQ(LastOSErrorToErrorCode(), BRDB_OSENOENT);
}

TEST(Memory, ResizeBufferAndRoundUp) {
  std::vector<uint8_t> b(10, 7);
  ResizeBuffer(b, 20, false);
  ASSERT_EQ(b.size(), 20u);
  EXPECT_EQ(b[9], 7);
  EXPECT_EQ(b[10], 0);
  EXPECT_EQ(b[19], 0);
  // With false as the last argument the buffer only grows, so asking for 10 leaves it at 20; true
  // lets it shrink. A size of 0 empties it and releases its storage even with false.
  ResizeBuffer(b, 10, false);
  EXPECT_EQ(b.size(), 20u);
  ResizeBuffer(b, 10, true);
  EXPECT_EQ(b.size(), 10u);
  ResizeBuffer(b, 0, false);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.capacity(), 0u);

  EXPECT_EQ(RoundUpToMultiple(512, 512), 512);
  EXPECT_EQ(RoundUpToMultiple(513, 512), 1024);
  EXPECT_EQ(RoundUpToMultiple(1, 512), 512);
  // The tick counter wraps at 32 bits: from 0xFFFFFFF0 to 0x10 is 0x10 steps up to zero and 0x10
  // more, 0x20 in total.
  EXPECT_EQ(TickDifference(0xFFFFFFF0u, 0x10u), 0x20u);
}

TEST(Files, DateTimeExistenceAndNameLists) {
  std::string pattern = (std::filesystem::temp_directory_path() / "brask_svc_XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so it needs a modifiable buffer.
  std::string dir = ::mkdtemp(pattern.data());
  std::ofstream(dir + "/customer.dat") << "x";
  std::ofstream(dir + "/Orders.DAT") << "x";
  std::ofstream(dir + "/notes.txt") << "x";
  // A directory whose name fits the pattern must appear neither in the list nor as an existing
  // file.
  std::filesystem::create_directory(dir + "/sub.dat");

  std::vector<std::string> list{"stale"};
  // The list is replaced, so "stale" must disappear. The pattern uses a backslash as separator and
  // ignores case, which is how Orders.DAT is found, and false drops the extension. The comparison
  // uses sets, so the order of the names does not matter.
  ListFileNames(list, dir + "\\*.dat", false);
  EXPECT_EQ(std::set<std::string>(list.begin(), list.end()), (std::set<std::string>{"customer", "Orders"}));
  ListFileNames(list, dir + "/CUSTOMER.*", true);
  EXPECT_EQ(list, std::vector<std::string>{"customer.dat"});

  EXPECT_TRUE(DoesFileExist(dir + "/Customer.dat"));
  EXPECT_FALSE(DoesFileExist(dir + "/sub.dat"));
  EXPECT_FALSE(DoesFileExist(dir + "/none.dat"));
  int32_t packed = GetFileDateTime(dir + "/customer.dat");
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // The year is counted from 1980 in the top seven bits and the month is in the four bits from 21,
  // so March 2024 has 44 and 3 there. The cast to unsigned matters from 2044 on, when the year
  // reaches 64 and sets the sign bit.
  EXPECT_EQ((static_cast<uint32_t>(packed) >> 25) + 1980, static_cast<uint32_t>(local.tm_year + 1900));
  EXPECT_EQ((packed >> 21) & 15, local.tm_mon + 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brdb
