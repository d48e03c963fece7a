// The two pattern matchers of the engine: MatchesLike, the LIKE operator
// of the expression language, and MatchesWildcard, the general wildcard
// matcher used for file-name masks.
//
// Both step through text and pattern by whole characters (UTF-8
// sequences) and run in time proportional to size(text) * size(pattern)
// at worst, without recursion.
#pragma once

#include <cstdint>
#include <string_view>

namespace brdb {

// The LIKE operator: "%" matches any run of characters, "_" any one
// character; escape (its first character; empty or a zero byte for none)
// makes the pattern character after it literal, and an escape as the last
// pattern character matches nothing. Text and pattern end at their end or
// at a zero byte, whichever comes first. Characters compare with
// CompareCharLocale under locale (byte-wise for 0), case-sensitively.
// Edge cases kept on purpose: an empty text matches "" and "%" but not
// "%%"; "abc" matches "abc%" and "%%" but not "abc%%".
bool MatchesLike(uint32_t locale, std::string_view text, std::string_view pattern,
                 std::string_view escape);

// The wildcard matcher. In SQL mode "%" and "_" are the wildcards (and
// "*" is ordinary), otherwise "*" is the only wildcard (and "%", "_", "?"
// are ordinary). escape counts only when it is exactly one character; it
// makes the next pattern character literal, and a trailing escape stands
// for itself. Without caseSensitive characters compare ignoring case
// (CompareShortText); with it, byte for byte. Results are those of the
// recursive definition: the remaining pattern exactly "*" ("%") matches
// anything, and once the text is used up only an empty remaining pattern
// or exactly one wildcard matches (so "" does not match "**", and "abc"
// does not match "abc**").
bool MatchesWildcard(std::string_view text, std::string_view pattern, bool sqlMode,
                     bool caseSensitive, std::string_view escape);

}  // namespace brdb
