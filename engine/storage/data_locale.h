// The engine's locales: one entry per locale a table may be created with,
// its character order table, and the format settings of a locale.
//
// Locale ids are 32-bit system locale identifiers (language in bits
// 0..15, sort in bits 16..19); id 0 ("ANSI Standard") compares byte-wise.
// Other locales compare and change case through ICU.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/foundation/format_settings.h"

namespace brdb {

// The date, time, number and currency forms of one locale. Its default
// value is the fixed form of locale 0 (the engine's literal forms).
using TLocaleSettings = TFormatSettings;

// The settings of a locale other than 0: the locale's own defaults as ICU
// knows them, each with the fallback of the table below when ICU has
// nothing (currency "$", separators "," "." "/" ":", "M/d/yyyy",
// "dddd, MMMM dd, yyyy", "AM"/"PM", English month and day names).
TLocaleSettings SystemLocaleSettings(uint32_t id);

// One entry of the engine's locale list.
class TDataLocale {
 public:
  TDataLocale(uint32_t id, std::string name, std::string abbreviation);
  TDataLocale(const TDataLocale&) = delete;
  TDataLocale& operator=(const TDataLocale&) = delete;

  uint32_t Id() const { return id_; }
  const std::string& Name() const { return name_; }
  const std::string& Abbreviation() const { return abbreviation_; }

  // The 256-byte character order table, built on first request: entries
  // 0..30 are 0..30; entries 31..255 are the characters U+001F..U+00FF
  // sorted by the locale's character comparison (the identity for id 0).
  // Characters the locale finds equal keep their code order.
  const uint8_t* GetSortOrder();
  bool SortOrderBuilt() const { return built_; }

 private:
  uint32_t id_;
  std::string name_;
  std::string abbreviation_;
  std::once_flag once_;
  bool built_ = false;
  std::array<uint8_t, 256> order_{};
};

}  // namespace brdb
