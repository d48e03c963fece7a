// Database paths and table file names.
//
// On disk the path delimiter is "/"; the engine accepts "\" as well, and
// every routine here treats both characters as delimiters. Names and paths
// are short texts: results longer than 255 bytes are cut on a character
// boundary. "Trimmed" means with leading and trailing blanks and control
// characters (bytes up to 0x20) removed.
#pragma once

#include <string>
#include <string_view>

namespace brdb {

inline constexpr std::string_view GetPathDelimiter() { return "/"; }
inline constexpr std::string_view GetAltPathDelimiter() { return "\\"; }
inline constexpr std::string_view GetDriveDelimiter() { return ":"; }
inline constexpr std::string_view GetExtensionSeparator() { return "."; }

// True for "/" and "\".
inline constexpr bool IsPathDelimiter(char c) { return c == '/' || c == '\\'; }

// text without leading and trailing bytes <= 0x20.
std::string_view TrimBlanks(std::string_view text);

// Every "\" replaced by "/".
std::string NormalizePathDelimiters(std::string_view path);
// Trimmed; "/" appended unless the result is empty or already ends with a
// delimiter.
std::string AppendPathDelimiter(std::string_view path);
// Trimmed; one / every trailing delimiter removed.
std::string StripTrailingPathDelimiter(std::string_view path);
std::string StripTrailingPathDelimiters(std::string_view path);
// Trimmed; one / every leading delimiter removed. Note that this turns an
// absolute path into a relative one: use it on database names, not paths.
std::string StripLeadingPathDelimiter(std::string_view path);
std::string StripLeadingPathDelimiters(std::string_view path);
// StripLeadingPathDelimiters, then StripTrailingPathDelimiters.
std::string TrimPathDelimiters(std::string_view name);

// True when the database name is a directory path rather than the name of
// a database: it contains ":", "/" or "\".
bool IsPathName(std::string_view name);
// True when the name, trimmed of delimiters, is "Memory" in any letter
// case: the in-memory database ("\memory\", "/memory/", "MEMORY").
bool IsMemoryDatabase(std::string_view name);

// fileName without its extension. The extension starts at the last "."
// and exists only when that "." stands after the last delimiter. When ext
// (given with its ".") is not empty the extension is removed only when it
// equals ext ignoring case; otherwise fileName comes back unchanged.
std::string StripFileExt(std::string_view fileName, std::string_view ext);
// The part of fileName after its last delimiter, then StripFileExt(ext).
std::string ExtractBareFileName(std::string_view fileName, std::string_view ext);
// The trimmed name with its extension replaced by newExt when that
// extension equals knownExt ignoring case; otherwise newExt appended to the
// trimmed name. With .dat and .idx: cust -> cust.idx, cust.old ->
// cust.old.idx, cust.DAT -> cust.idx.
std::string ChangeTableFileExt(std::string_view name, std::string_view knownExt,
                               std::string_view newExt);

}  // namespace brdb
