/*
 * Compares and case-maps UTF-8 text, either through ICU or, for locale 0, by plain byte
 * operations. A locale id is turned into an ICU locale through the locale table. Comparison then
 * uses a collator cached per thread, and case mapping a shared template that hides the ICU
 * plumbing. When ICU reports an error, comparison falls back to byte order and case mapping
 * returns its input, so callers never see an ICU status.
 */
#include "platform/os/locale_text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <climits>
#include <memory>
#include <unordered_map>

#include "platform/os/locale_ids.h"

namespace brask::os {

namespace {

// An unknown id and a tag that ICU rejects both end in the root locale, so the caller gets a
// usable locale in each case.
icu::Locale IcuLocale(uint32_t locale) {
  const LocaleInfo* info = FindLocale(locale);
  if (info == nullptr) return icu::Locale::getRoot();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale l = icu::Locale::forLanguageTag(info->IcuName, status);
  return U_SUCCESS(status) ? l : icu::Locale::getRoot();
}

// This thread's collator for (locale, strength); nullptr when ICU cannot
// make one. ICU shares the collation data between instances, so one
// instance per thread is cheap and needs no locking.
icu::Collator* CollatorFor(uint32_t locale, CollationStrength strength) {
  thread_local std::unordered_map<uint64_t, std::unique_ptr<icu::Collator>> cache;
  // The strength takes the low 8 bits and the locale the bits above, so the three collators of one
  // locale have different keys.
  uint64_t key = (static_cast<uint64_t>(locale) << 8) | static_cast<uint64_t>(strength);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.get();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(IcuLocale(locale), status));
  if (U_SUCCESS(status) && c) {
    // Set explicitly, since a locale's own rules may have other defaults. ICU calls do nothing
    // once status holds an error, so one check after the switch covers them all.
    c->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
    c->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    switch (strength) {
      case CollationStrength::CaseSensitive:
        c->setAttribute(UCOL_STRENGTH, UCOL_PRIMARY, status);
        // The case level is looked at only when the primary weights are equal: "Aa" sorts before
        // "ab" because a < b decides first, while "a" and "A" are separated by case alone.
        c->setAttribute(UCOL_CASE_LEVEL, UCOL_ON, status);
        c->setAttribute(UCOL_CASE_FIRST, UCOL_LOWER_FIRST, status);
        break;
      case CollationStrength::IgnoreCase:
        c->setAttribute(UCOL_STRENGTH, UCOL_PRIMARY, status);
        c->setAttribute(UCOL_CASE_LEVEL, UCOL_OFF, status);
        break;
      case CollationStrength::IgnoreCaseKeepAccents:
        c->setAttribute(UCOL_STRENGTH, UCOL_SECONDARY, status);
        c->setAttribute(UCOL_CASE_LEVEL, UCOL_OFF, status);
        break;
    }
  }
  if (U_FAILURE(status)) c.reset();
  // A failure is cached too, as nullptr, so it is not tried again on this thread. The cache owns
  // the collator; callers must not delete it or hand it to another thread.
  return cache.emplace(key, std::move(c)).first->second.get();
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The bytes compare as unsigned values, so multi-byte characters sort after ASCII.
int CompareBytes(std::string_view a, std::string_view b) { return Sign(a.compare(b)); }

icu::StringPiece Piece(std::string_view s) {
  return icu::StringPiece(s.data(), static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX)));
}

template <typename Map>
std::string MapCase(uint32_t locale, std::string_view text, Map map) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX)));
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale l = IcuLocale(locale);
  map(l.getName(), Piece(text), sink, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace

int CollateUtf8(uint32_t locale, std::string_view a, std::string_view b, CollationStrength strength) {
  if (locale == 0) {
    if (strength == CollationStrength::CaseSensitive) return CompareBytes(a, b);
    // Both case-ignoring strengths act alike here. Folding to upper case matters for the order:
    // '_' (0x5F) sorts after "a", which counts as 'A' (0x41).
    return CompareBytes(UpperCaseUtf8(0, a), UpperCaseUtf8(0, b));
  }
  icu::Collator* c = CollatorFor(locale, strength);
  if (c == nullptr) return CompareBytes(a, b);
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = c->compareUTF8(Piece(a), Piece(b), status);
  if (U_FAILURE(status)) return CompareBytes(a, b);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

std::string UpperCaseUtf8(uint32_t locale, std::string_view text) {
  if (locale == 0) {
    std::string s(text);
    // Bytes of multi-byte characters lie outside a..z, so they pass through unchanged.
    for (char& ch : s)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return s;
  }
  return MapCase(locale, text, [](const char* l, icu::StringPiece src, icu::ByteSink& sink, UErrorCode& st) {
    icu::CaseMap::utf8ToUpper(l, 0, src, sink, nullptr, st);
  });
}

std::string LowerCaseUtf8(uint32_t locale, std::string_view text) {
  if (locale == 0) {
    std::string s(text);
    for (char& ch : s)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
  }
  return MapCase(locale, text, [](const char* l, icu::StringPiece src, icu::ByteSink& sink, UErrorCode& st) {
    icu::CaseMap::utf8ToLower(l, 0, src, sink, nullptr, st);
  });
}

bool HasCollator(uint32_t locale) {
  // The table is asked first because CollatorFor would give an unknown id the root collator, and
  // the answer would be true.
  return FindLocale(locale) != nullptr && CollatorFor(locale, CollationStrength::CaseSensitive) != nullptr;
}

}  // namespace brask::os
