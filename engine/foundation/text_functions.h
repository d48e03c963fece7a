// The text routines behind the expression language's string functions
// (TRIM, LEFT, RIGHT, REPEAT, POSITION, OCCURS, REPLACE).
//
// The evaluator keeps its values as zero-terminated buffers; these
// routines take the text before the terminator (a std::string_view that
// must not contain the terminator) and give their result as a
// std::string, which the caller copies into a buffer it has sized.
// Counts and positions are in characters (UTF-8 sequences), 1-based, as in
// string_helpers.h; lengths that size buffers are in bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brdb {

// Remove every leading / trailing / leading and trailing occurrence of ch
// (its first character; nothing happens when ch is empty) in place.
void TrimLeadingChar(std::string& text, std::string_view ch);
void TrimTrailingChar(std::string& text, std::string_view ch);
void TrimChar(std::string& text, std::string_view ch);

// At most count characters from the start of source (empty for count <= 0).
std::string StrLeftCopy(std::string_view source, int64_t count);
// The last count characters of source; all of source when count exceeds
// its length. Never reads before the start of source.
std::string StrRightCopy(std::string_view source, int64_t count);
// source followed by count - 1 further copies; empty for count <= 0.
std::string StrRepeat(std::string_view source, int64_t count);

// 1-based character position of the first occurrence of subText in text,
// found only on character boundaries; 0 when none or subText is empty.
int64_t StrPosition(std::string_view subText, std::string_view text);
// Number of non-overlapping occurrences, the search resuming after each
// hit; 0 for an empty subText.
int64_t StrOccurrences(std::string_view subText, std::string_view text);
// Byte length of text after every occurrence of find is replaced by
// replace: size(text) + occurrences * (size(replace) - size(find)).
size_t ReplacedLength(std::string_view find, std::string_view replace, std::string_view text);
// source with every non-overlapping occurrence of find replaced by
// replace, left to right; source unchanged when find is empty or find and
// replace are the same bytes. The result is ReplacedLength bytes long.
std::string StrReplaceAll(std::string_view find, std::string_view replace, std::string_view source);

}  // namespace brdb
