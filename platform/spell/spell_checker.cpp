/*
 * Finds the words of a message body that are worth checking and asks Hunspell about them, with the
 * user's own list loaded on top of the dictionary. FindWords yields byte spans; the caller cuts
 * out each word and hands it to SpellChecker. Ignore fills a set kept in memory, while Add teaches
 * Hunspell and appends to the list file that the next constructor reads back through
 * ParseWordList. Reading and adding share the test in IsListableWord, so a line written by Add is
 * accepted when read again.
 */
#include "platform/spell/spell_checker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <hunspell.hxx>
#include <stdexcept>

namespace brask::spell {

namespace {

std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// The code point at text[i] and the index after it; a bad sequence gives
// a negative code point and moves one byte on.
UChar32 NextCodePoint(std::string_view text, size_t& i) {
  // i must be below text.size(), as U8_NEXT reads a byte before it looks at the length.
  UChar32 c = 0;
  int32_t at = static_cast<int32_t>(i);
  const int32_t length = static_cast<int32_t>(text.size());
  U8_NEXT(text.data(), at, length, c);
  i = static_cast<size_t>(at);
  return c;
}

// Marks count as letters so that a decomposed "é" (e, then U+0301) stays inside its word. The
// negative code point of a bad sequence is no letter, which ends the word there.
bool IsLetter(UChar32 c) {
  if (c < 0) return false;
  if (u_isalpha(c)) return true;
  const int8_t type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK;
}

bool IsApostrophe(UChar32 c) { return c == '\'' || c == 0x2019; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The end of a blank-free chunk that looks like an address or a link
// starting at i, or i when it is none.
size_t SkipAddress(std::string_view text, size_t i) {
  if (i > 0 && !IsBlank(text[i - 1]) && text[i - 1] != '<' && text[i - 1] != '(' && text[i - 1] != '"') return i;
  size_t end = i;
  while (end < text.size() && !IsBlank(text[end]) && text[end] != '<' && text[end] != '>') ++end;
  const std::string_view chunk = text.substr(i, end - i);
  if (chunk.find('@') != std::string_view::npos || chunk.find("://") != std::string_view::npos ||
      chunk.substr(0, 4) == "www." || chunk.substr(0, 4) == "WWW.")
    return end;
  return i;
}

// The end of an HTML tag or entity starting at i, or i when there is none.
size_t SkipMarkup(std::string_view text, size_t i) {
  if (text[i] == '<' && i + 1 < text.size()) {
    const char next = text[i + 1];
    if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '/' || next == '!' || next == '?') {
      const size_t close = text.find('>', i + 1);
      return close == std::string_view::npos ? text.size() : close + 1;
    }
  }
  if (text[i] == '&') {
    // One to 32 letters or digits must lead up to a ";". "AT&T" has no ";", so the "&" is an
    // ordinary character and FindWords gives "AT" and "T".
    size_t j = i + 1;
    if (j < text.size() && text[j] == '#') ++j;
    const size_t first = j;
    while (j < text.size() && j - first < 32 && IsAsciiAlnum(text[j])) ++j;
    if (j > first && j < text.size() && text[j] == ';') return j + 1;
  }
  return i;
}

bool ValidText(std::string_view word) {
  size_t i = 0;
  while (i < word.size()) {
    const UChar32 c = NextCodePoint(word, i);
    if (c < 0 || c < 0x20 || c == 0x7f || u_isWhitespace(c) || u_charType(c) == U_CONTROL_CHAR) return false;
  }
  return true;
}

}  // namespace

DictionaryFiles BritishDictionary() {
  std::string dir = EnvText("BRASK_SPELL_DICTIONARY_DIR");
  if (dir.empty()) dir = "/usr/share/hunspell";
  return {dir + "/en_GB.aff", dir + "/en_GB.dic"};
}

bool DictionaryPresent(const DictionaryFiles& files) {
  return ::access(files.aff.c_str(), R_OK) == 0 && ::access(files.dic.c_str(), R_OK) == 0;
}

std::string PersonalWordListPath() {
  std::string base = EnvText("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the list would move with the working folder.
  if (base.empty() || base[0] != '/') {
    const std::string home = EnvText("HOME");
    base = (home.empty() ? std::string("/tmp") : home) + "/.local/share";
  }
  return base + "/brask/words.txt";
}

// The skips come before a character is read as a letter, since codes, tags and links are full of
// letters. Each branch moves i forward, so the loop ends on bad UTF-8 too.
std::vector<WordSpan> FindWords(std::string_view text) {
  std::vector<WordSpan> words;
  size_t i = 0;
  while (i < text.size()) {
    const char b = text[i];
    if (b == '^') {
      const size_t close = text.find('^', i + 1);
      i = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    if (b == '<' || b == '&') {
      const size_t end = SkipMarkup(text, i);
      if (end != i) {
        i = end;
        continue;
      }
    }
    if (const size_t end = SkipAddress(text, i); end != i) {
      i = end;
      continue;
    }
    size_t next = i;
    const UChar32 c = NextCodePoint(text, next);
    const bool digit = c >= 0 && u_isdigit(c);
    if (!IsLetter(c) && !digit) {
      i = next;
      continue;
    }
    // A run of letters and digits, with apostrophes between letters.
    const size_t start = i;
    // end is the byte after the last character taken. A digit at the start counts, so "3rd" is
    // dropped whole instead of leaving "rd".
    size_t end = next;
    bool hasDigit = digit;
    i = next;
    while (i < text.size()) {
      if (text[i] == '^' || text[i] == '<' || text[i] == '&') break;
      size_t after = i;
      const UChar32 d = NextCodePoint(text, after);
      if (IsLetter(d) || (d >= 0 && u_isdigit(d))) {
        hasDigit = hasDigit || u_isdigit(d);
        i = end = after;
        continue;
      }
      if (IsApostrophe(d) && after < text.size()) {
        // beyond only peeks at the character after the apostrophe; the next pass takes it. "don't"
        // gives {0, 5}, while "dogs' " gives {0, 4}.
        size_t beyond = after;
        if (IsLetter(NextCodePoint(text, beyond))) {
          i = end = after;
          continue;
        }
      }
      break;
    }
    if (!hasDigit) words.push_back({start, end - start});
    i = end;
  }
  return words;
}

bool IsListableWord(std::string_view word) {
  return !word.empty() && word.size() <= kMaxWordBytes && ValidText(word);
}

std::vector<std::string> ParseWordList(std::string_view bytes) {
  bytes = bytes.substr(0, kMaxListBytes);
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < bytes.size() && words.size() < kMaxWords) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (IsListableWord(line)) words.emplace_back(line);
  }
  return words;
}

SpellChecker::SpellChecker(const DictionaryFiles& files, std::string personalList)
    : personal_(std::move(personalList)) {
  if (!DictionaryPresent(files))
    throw std::runtime_error("The spelling dictionary " + files.aff + " and " + files.dic + " cannot be read");
  hunspell_ = std::make_unique<Hunspell>(files.aff.c_str(), files.dic.c_str());
  if (personal_.empty()) return;
  std::ifstream in(personal_, std::ios::binary);
  if (!in) return;
  std::string bytes(kMaxListBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Cut to what was read: the zero bytes left over would otherwise stick to a last line without a
  // line feed and make its word unlistable.
  bytes.resize(static_cast<size_t>(in.gcount()));
  for (const std::string& word : ParseWordList(bytes)) hunspell_->add(word);
}

// Defined here, where Hunspell is a complete type; unique_ptr needs that to delete it, and the
// header only declares the class.
SpellChecker::~SpellChecker() = default;

bool SpellChecker::Check(const std::string& word) {
  if (ignored_.count(word) != 0) return true;
  return hunspell_->spell(word);
}

std::vector<std::string> SpellChecker::Suggest(const std::string& word) {
  std::vector<std::string> out = hunspell_->suggest(word);
  if (out.size() > kMaxSuggestions) out.resize(kMaxSuggestions);
  return out;
}

void SpellChecker::Ignore(const std::string& word) { ignored_.insert(word); }

bool SpellChecker::Add(const std::string& word) {
  if (!IsListableWord(word)) return false;
  // Taught before the file is touched, so the word is accepted in this session even when a later
  // step returns false.
  hunspell_->add(word);
  if (personal_.empty()) return false;
  const size_t slash = personal_.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    // The folder and its parents, private to the user when made here.
    const std::string folder = personal_.substr(0, slash);
    // Makes each parent in turn: for "/home/u/.local" the parts are "/home", "/home/u" and, when
    // find gives npos, the whole path. Starting at 1 passes over the leading slash.
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
      const std::string part = folder.substr(0, at);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
      if (at == std::string::npos) break;
    }
  }
  const int fd = ::open(personal_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::string line = word + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // close stands first so that it runs after a failed write too; a short write counts as a
  // failure.
  return ::close(fd) == 0 && written;
}

}  // namespace brask::spell
