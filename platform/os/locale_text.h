// Comparison and case mapping of UTF-8 text under a locale id, over ICU.
//
// Collation choices (to behave as a string-sort comparison that ignores
// non-spacing marks):
// - CaseSensitive: ICU primary strength with the case level on. Letters
//   differing only in accents compare equal ("e" = "é"); letters differing
//   in case do not, and lower case sorts first ("a" < "A" < "b").
// - IgnoreCase: primary strength, case level off ("a" = "A" = "á").
// - IgnoreCaseKeepAccents: secondary strength: case ignored, accents count
//   ("a" = "A", "a" < "á"); used for names (tables, indexes, aliases).
// - Punctuation and symbols are never ignorable (alternate handling
//   "non-ignorable"): "co-op" and "coop" differ, as a string sort wants.
// Locale 0 compares bytes (UTF-8 byte order is code-point order) and
// changes the case of ASCII letters only, so that its results never change
// the length of a text. An id the locale table does not know uses ICU's root
// collation and casing.
// All functions are thread-safe; collators are created once per thread and
// locale and kept for the life of the thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brask::os {

enum class CollationStrength { CaseSensitive, IgnoreCase, IgnoreCaseKeepAccents };

// -1, 0 or 1. Ill-formed UTF-8 compares as U+FFFD.
int CollateUtf8(uint32_t locale, std::string_view a, std::string_view b, CollationStrength strength);

// Full case mapping under the locale's language (Turkish dotted and dotless
// i, German sharp s to "SS", final sigma); the result may be longer or
// shorter in bytes than the input. Locale 0: ASCII letters only.
std::string UpperCaseUtf8(uint32_t locale, std::string_view text);
std::string LowerCaseUtf8(uint32_t locale, std::string_view text);

// True when ICU can build a collator for the locale id's ICU name.
bool HasCollator(uint32_t locale);

}  // namespace brask::os
