// UTF-8 helpers of the file formats: validity, cutting on a character
// boundary, UTF-16 for the Excel writer, and reading the single-byte code
// pages that older dBASE and CSV files use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brask::exchange {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The length of the longest prefix of text of at most maxBytes bytes that
// does not end inside a UTF-8 sequence.
size_t Utf8PrefixLength(std::string_view text, size_t maxBytes);

// Appends text as UTF-16 code units; a byte that does not start a
// well-formed sequence becomes U+FFFD. Returns the number of units added.
size_t AppendUtf16(std::u16string& out, std::string_view text);

// text itself when it is valid UTF-8; otherwise text read in the named
// single-byte code page (an ICU converter name: "windows-1252", "ibm-437",
// "ibm-850"), with U+FFFD for a byte the code page does not define. An
// unknown code page name reads as windows-1252.
std::string ToUtf8(std::string_view text, const char* codePage);

}  // namespace brask::exchange
