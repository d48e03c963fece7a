// Spell checking of message bodies over libhunspell with the British
// English dictionary, and the user's own word list. No Qt, no engine.
//
//   brask::spell::SpellChecker checker(brask::spell::BritishDictionary(),
//                                      brask::spell::PersonalWordListPath());
//   for (WordSpan w : FindWords(body))
//     if (!checker.Check(body.substr(w.offset, w.length))) ...
//
// The checker is not thread-safe (hunspell is not); the program uses it on
// the GUI thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class Hunspell;

namespace brask::spell {

struct DictionaryFiles {
  std::string aff;
  std::string dic;
};

// "en_GB.aff" and "en_GB.dic" in $BRASK_SPELL_DICTIONARY_DIR when set (tests),
// else in /usr/share/hunspell (Debian's hunspell-en-gb).
DictionaryFiles BritishDictionary();
// Both files are there and readable.
bool DictionaryPresent(const DictionaryFiles& files);

// The user's own words, one a line: "words.txt" in $XDG_DATA_HOME/brask
// (an absolute XDG_DATA_HOME only), else ~/.local/share/brask. Never the
// program's folder.
std::string PersonalWordListPath();

struct WordSpan {
  size_t offset = 0;  // bytes into the text
  size_t length = 0;  // bytes
  bool operator==(const WordSpan&) const = default;
};

// The words of a message body worth checking, in order: runs of letters
// (Unicode letters and marks) with apostrophes (' or U+2019) between
// letters. Left out: runs holding a digit; template codes (from a "^" to
// the next "^"); HTML tags ("<" followed by a letter, "/", "!" or "?", up
// to ">") and entities ("&name;", "&#123;"); any blank-free chunk holding
// "@", "://" or starting "www." (addresses and links). Bad UTF-8 bytes end
// a word and are skipped.
std::vector<WordSpan> FindWords(std::string_view text);

// The words of a personal word list's bytes: lines (LF or CR LF) trimmed,
// empty lines, lines over kMaxWordBytes, bad UTF-8 or control characters
// left out; at most kMaxWords words; bytes beyond kMaxListBytes ignored.
inline constexpr size_t kMaxWordBytes = 100;
inline constexpr size_t kMaxWords = 20000;
inline constexpr size_t kMaxListBytes = 1 << 20;
std::vector<std::string> ParseWordList(std::string_view bytes);
// Whether word may go into the list: 1 to kMaxWordBytes bytes of valid
// UTF-8 without blanks or control characters.
bool IsListableWord(std::string_view word);

class SpellChecker {
 public:
  // Loads the dictionary and the personal list (a missing list is empty).
  // Throws std::runtime_error naming the files when the dictionary is
  // missing.
  SpellChecker(const DictionaryFiles& files, std::string personalList);
  ~SpellChecker();
  SpellChecker(const SpellChecker&) = delete;
  SpellChecker& operator=(const SpellChecker&) = delete;

  // Known to the dictionary, the personal list or ignored in this session.
  bool Check(const std::string& word);
  // Hunspell's suggestions, at most kMaxSuggestions.
  static constexpr size_t kMaxSuggestions = 10;
  std::vector<std::string> Suggest(const std::string& word);
  // Accepted for the rest of this checker's life.
  void Ignore(const std::string& word);
  // Accepted from now on, and appended to the personal list (its folder
  // made, mode 0700, when missing). False when the word is not listable or
  // the list could not be written (the word is still accepted now).
  bool Add(const std::string& word);

 private:
  std::unique_ptr<Hunspell> hunspell_;
  std::set<std::string> ignored_;
  std::string personal_;
};

}  // namespace brask::spell
