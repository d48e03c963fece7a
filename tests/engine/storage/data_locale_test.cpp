/*
 * Checks the engine's locale list, the sort order tables and the format settings of a locale.
 * Loading puts the ANSI entry with id 0 first, and its table also serves ids that are not listed.
 * Settings lookups are static and need no engine; for an unknown id they use a fallback set that
 * differs from the ANSI one. The engine's own format settings are a value that can be saved,
 * replaced and put back.
 */
#include "engine/storage/data_locale.h"

#include <gtest/gtest.h>

#include "engine/foundation/os_services.h"
#include "engine/storage/data_engine.h"

namespace brdb {
namespace {

// googletest builds a new fixture for each test, so each one starts with a freshly loaded list.
class Locales : public testing::Test {
 protected:
  void SetUp() override { engine.LoadLocales(); }
  TDataEngine engine;
};

TEST_F(Locales, AnsiStandardFirstThenSortedByName) {
  ASSERT_GT(engine.LocaleCount(), 1u);
  EXPECT_EQ(engine.LocaleAt(0).Id(), 0u);
  EXPECT_EQ(engine.LocaleAt(0).Name(), "ANSI Standard");
  EXPECT_EQ(engine.LocaleAt(0).Abbreviation(), "ANSI");
  for (size_t i = 1; i < engine.LocaleCount(); ++i) {
    EXPECT_FALSE(engine.LocaleAt(i).Abbreviation().empty());
    // The shift binds tighter than the comparison. The upper 16 bits of the id are set just for
    // the phone book entry, which is listed beside the plain German one.
    EXPECT_EQ(engine.LocaleAt(i).Id() >> 16 != 0, engine.LocaleAt(i).Name() == "German (German Phone Book)");
  }
  // Gives 0, the place of the ANSI entry, for a name that is not found.
  auto index = [&](const std::string& name) {
    for (size_t i = 0; i < engine.LocaleCount(); ++i)
      if (engine.LocaleAt(i).Name() == name) return i;
    return size_t{0};
  };
  EXPECT_LT(index("Danish (Denmark)"), index("English (United States)"));
  EXPECT_LT(index("English (United States)"), index("German (German Phone Book)"));
  EXPECT_LT(index("German (German Phone Book)"), index("German (Germany)"));
  // Loading again rebuilds the same list.
  size_t count = engine.LocaleCount();
  engine.LoadLocales();
  EXPECT_EQ(engine.LocaleCount(), count);
}

// Id 0 is the answer both for ANSI Standard and for a name that is not listed, so LocaleNameExists
// is needed to tell them apart. Case is ignored.
TEST_F(Locales, LookupsByName) {
  struct Case {
    const char* Name;
    uint32_t Id;
    bool Exists;
  };
  const Case kCases[] = {
      {"ANSI Standard", 0, true},
      {"ansi standard", 0, true},
      {"English (United States)", 0x0409, true},
      {"ENGLISH (UNITED STATES)", 0x0409, true},
      {"German (German Phone Book)", MakeLocaleID(MakeLanguageID(7, 1), 1), true},
      {"Klingon (Qo'noS)", 0, false},
      {"", 0, false},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(engine.GetLocaleIdByName(k.Name), k.Id);
    EXPECT_EQ(engine.LocaleNameExists(k.Name), k.Exists);
  }
  EXPECT_TRUE(TDataEngine::IsValidLocale(0));
  EXPECT_TRUE(TDataEngine::IsValidLocale(0x0409));
}

// A table is indexed by position: entry k is the byte value that sorts at place k.
TEST_F(Locales, SortOrderTables) {
  const uint8_t* ansi = engine.GetLocaleSortOrder(0);
  for (int k = 0; k < 256; ++k) ASSERT_EQ(ansi[k], k);
  // An id not in the list gets the identity table of entry 0.
  EXPECT_EQ(engine.GetLocaleSortOrder(0x7FFF), ansi);

  const uint8_t* us = engine.GetLocaleSortOrder(0x0409);
  EXPECT_NE(us, ansi);
  bool seen[256] = {};
  for (int k = 0; k < 256; ++k) {
    if (k < 31) {
      EXPECT_EQ(us[k], k);
    }
    // 256 entries without a repeat form a permutation, so no byte value is lost.
    EXPECT_FALSE(seen[us[k]]);
    seen[us[k]] = true;
  }
  auto position = [&](uint8_t c) {
    for (int k = 0; k < 256; ++k)
      if (us[k] == c) return k;
    return -1;
  };
  EXPECT_LT(position('a'), position('B'));  // letters sort alphabetically, not by code
  EXPECT_LT(position('B'), position('c'));
  EXPECT_LT(position('9'), position('a'));
  EXPECT_EQ(engine.GetLocaleSortOrder(0x0409), us);  // built once
}

TEST(LocaleSettings, AnsiIsTheLiteralForm) {
  TLocaleSettings s;
  // Preset to another value to show that the lookup overwrites it.
  s.DecimalSeparator = ",";
  TDataEngine::GetLocaleSettings(0, s);
  EXPECT_EQ(s.DecimalSeparator, ".");
  EXPECT_EQ(s.ThousandSeparator, ",");
  EXPECT_EQ(s.DateSeparator, "-");
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.LongMonthNames[11], "December");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
}

TEST(LocaleSettings, SystemLocales) {
  TLocaleSettings us, de, unknown;
  TDataEngine::GetLocaleSettings(0x0409, us);
  EXPECT_EQ(us.CurrencyString, "$");
  EXPECT_EQ(us.DecimalSeparator, ".");
  EXPECT_EQ(us.ThousandSeparator, ",");
  EXPECT_EQ(us.DateSeparator, "/");
  EXPECT_EQ(us.ShortDateFormat, "M/d/yy");
  EXPECT_EQ(us.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(us.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(us.CurrencyDecimals, 2);
  EXPECT_EQ(us.CurrencyFormat, 0);
  EXPECT_EQ(us.LongMonthNames[0], "January");
  EXPECT_EQ(us.LongDayNames[0], "Sunday");

  TDataEngine::GetLocaleSettings(0x0407, de);
  EXPECT_EQ(de.DecimalSeparator, ",");
  EXPECT_EQ(de.ThousandSeparator, ".");
  EXPECT_EQ(de.DateSeparator, ".");
  EXPECT_EQ(de.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(de.CurrencyString, "\xE2\x82\xAC");  // the euro sign
  EXPECT_EQ(de.CurrencyFormat, 3);               // "1 €"
  EXPECT_EQ(de.LongMonthNames[2], "M\xC3\xA4rz");
  // Two characters are compared, so an abbreviation that ends in a dot also passes.
  EXPECT_EQ(de.ShortDayNames[0].substr(0, 2), "So");

  // An id no locale has: every value from the fallbacks.
  TDataEngine::GetLocaleSettings(0x7FFF, unknown);
  EXPECT_EQ(unknown.CurrencyString, "$");
  EXPECT_EQ(unknown.DateSeparator, "/");
  // The four-digit year differs from the M/d/yy of 0x0409, so this is the fallback and not the US
  // locale.
  EXPECT_EQ(unknown.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(unknown.LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(unknown.ShortMonthNames[0], "Jan");
}

// SaveFormatSettings copies the settings out and ApplyFormatSettings replaces them. The saved copy
// keeps its decimal point while the German values are in force, so applying it brings the old
// state back. Saving works both under the lock and after it is released.
TEST(LocaleSettings, EngineFormatSettingsAreAValueSavedAndApplied) {
  TDataEngine engine;
  TLocaleSettings saved, german, now;
  engine.LockFormatSettings();
  engine.SaveFormatSettings(saved);
  EXPECT_EQ(saved.DecimalSeparator, ".");
  TDataEngine::GetLocaleSettings(0x0407, german);
  engine.ApplyFormatSettings(german);
  engine.SaveFormatSettings(now);
  EXPECT_EQ(now.DecimalSeparator, ",");
  engine.ApplyFormatSettings(saved);
  engine.UnlockFormatSettings();
  engine.SaveFormatSettings(now);
  EXPECT_EQ(now.DecimalSeparator, ".");
}

}  // namespace
}  // namespace brdb
