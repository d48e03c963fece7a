/*
 * Cuts, joins and compares database paths and table file names as plain text, without looking at
 * the disk. The private helpers narrow string views, and the public functions copy the outcome
 * into a string through ShortText, which applies the length limit last in nearly every case.
 * Extension tests go through the locale-aware name comparison, whereas the in-memory database name
 * is matched by ASCII letters alone.
 */
#include "engine/foundation/path_helpers.h"

#include "engine/foundation/os_services.h"
#include "engine/foundation/utf8.h"

namespace brdb {
namespace {

// Byte offset of the "." that starts the extension of fileName, npos when
// it has none (no "." after the last delimiter).
size_t ExtensionStart(std::string_view fileName) {
  size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return dot;
  size_t delim = fileName.find_last_of("/\\");
  // A "." in a directory name is not an extension: in "a.b/c" the "." is at 1 and the delimiter at
  // 3, so there is none.
  if (delim != std::string_view::npos && delim > dot) return std::string_view::npos;
  return dot;
}

bool SameExtension(std::string_view a, std::string_view b) {
  return CompareShortText(ShortText(a), ShortText(b)) == 0;
}

// The result is a view into path and can become empty: "/" strips to nothing.
std::string_view StripTrailing(std::string_view path, bool all) {
  while (!path.empty() && IsPathDelimiter(path.back())) {
    path.remove_suffix(1);
    if (!all) break;
  }
  return path;
}

std::string_view StripLeading(std::string_view path, bool all) {
  while (!path.empty() && IsPathDelimiter(path.front())) {
    path.remove_prefix(1);
    if (!all) break;
  }
  return path;
}

}  // namespace

// The casts to unsigned matter: where char is signed, UTF-8 bytes from 0x80 up would be negative
// and would be trimmed as blanks. The result points into text and is valid only as long as text
// is.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

// Unlike its neighbours, this one does not trim blanks.
std::string NormalizePathDelimiters(std::string_view path) {
  std::string result = ShortText(path);
  for (char& c : result)
    if (c == '\\') c = '/';
  return result;
}

std::string AppendPathDelimiter(std::string_view path) {
  std::string_view t = TrimBlanks(path);
  // A trailing "\" counts as a delimiter and stays as it is, so "data\" is not turned into
  // "data/".
  if (t.empty() || IsPathDelimiter(t.back())) return ShortText(t);
  std::string result(t);
  result.append(GetPathDelimiter());
  return ShortText(result);
}

std::string StripTrailingPathDelimiter(std::string_view path) {
  return ShortText(StripTrailing(TrimBlanks(path), false));
}

std::string StripTrailingPathDelimiters(std::string_view path) {
  return ShortText(StripTrailing(TrimBlanks(path), true));
}

std::string StripLeadingPathDelimiter(std::string_view path) {
  return ShortText(StripLeading(TrimBlanks(path), false));
}

std::string StripLeadingPathDelimiters(std::string_view path) {
  return ShortText(StripLeading(TrimBlanks(path), true));
}

// Blanks are trimmed again between the two steps, so "/ cust /" loses the blank after the first
// delimiter as well; the blank before the last one remains.
std::string TrimPathDelimiters(std::string_view name) {
  return StripTrailingPathDelimiters(StripLeadingPathDelimiters(name));
}

bool IsPathName(std::string_view name) {
  return name.find_first_of(":/\\") != std::string_view::npos;
}

bool IsMemoryDatabase(std::string_view name) {
  std::string bare = TrimPathDelimiters(name);
  constexpr std::string_view kMemory = "memory";
  // Equal lengths keep the index into kMemory in range below.
  if (bare.size() != kMemory.size()) return false;
  for (size_t i = 0; i < bare.size(); ++i) {
    char c = bare[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kMemory[i]) return false;
  }
  return true;
}

std::string StripFileExt(std::string_view fileName, std::string_view ext) {
  size_t dot = ExtensionStart(fileName);
  if (dot == std::string_view::npos) return ShortText(fileName);
  // An empty ext removes whatever extension there is. The comparison includes the ".", so an ext
  // given as "dat" would not match ".dat".
  if (!ext.empty() && !SameExtension(fileName.substr(dot), ext)) return ShortText(fileName);
  return ShortText(fileName.substr(0, dot));
}

// "data/cust.dat" gives "cust" for ".dat" but "cust.dat" for ".idx"; a name that ends in a
// delimiter gives an empty string.
std::string ExtractBareFileName(std::string_view fileName, std::string_view ext) {
  size_t delim = fileName.find_last_of("/\\");
  if (delim != std::string_view::npos) fileName.remove_prefix(delim + 1);
  return StripFileExt(fileName, ext);
}

std::string ChangeTableFileExt(std::string_view name, std::string_view knownExt,
                               std::string_view newExt) {
  std::string_view t = TrimBlanks(name);
  size_t dot = ExtensionStart(t);
  std::string_view current = dot == std::string_view::npos ? std::string_view() : t.substr(dot);
  std::string result;
  // A name without an extension is kept whole on either branch. An empty knownExt matches no
  // existing extension, so newExt is then appended.
  if (current.empty() ? knownExt.empty() : SameExtension(current, knownExt))
    result = std::string(t.substr(0, dot == std::string_view::npos ? t.size() : dot));
  else
    result = std::string(t);
  // No "." is inserted here, so newExt has to bring its own.
  result.append(newExt);
  return ShortText(result);
}

}  // namespace brdb
