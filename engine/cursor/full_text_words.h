// Splitting texts into the words of a full-text index.
//
// A table's full-text index is governed by three parameters: the word
// separators (SpaceChars), the word characters (IncludeChars), both
// 256-bit sets over byte values, and a list of stop words that are never
// indexed. SplitWords turns a text into the distinct words it holds, each
// with either its first position or its number of occurrences.
//
// UTF-8 rule. The character sets are given over byte values, but texts are
// UTF-8, so a multi-byte character is never split: a well-formed sequence
// (lead byte C2..F4 followed by its continuation bytes) is one character
// whose class is that of its lead byte; its continuation bytes follow the
// lead whatever their own bits say. With the default sets every lead byte
// is a word character, so every non-ASCII character is a word character.
// Bytes that do not belong to a well-formed sequence (stray continuation
// bytes, C0, C1, F5..FF, a truncated sequence) are dropped like any
// character that is in neither set: they neither end a word nor enter it.
// Words are therefore always valid UTF-8.
//
// A word holds at most kMaxTextWordBytes (60) bytes, which is 60
// characters for ASCII text; a character that does not fit whole is
// dropped along with everything after it up to the next separator.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/locale_string_list.h"
#include "engine/public/table_definition.h"  // kFullTextKeySize

namespace brdb {

class TDataEngine;

// A key of the full-text index (kFullTextKeySize bytes): the null byte 1,
// the field number (2 bytes, key-ordered), the key word from
// kTextKeyWordOffset (the word upper-cased under the table's locale, cut
// to 60 bytes on a character boundary, zero-filled), the RecordID
// (key-ordered) from kTextKeyIdOffset.
inline constexpr size_t kTextKeyWordOffset = 3;
inline constexpr size_t kTextKeyWordBytes = 61;  // 60 bytes of word and at least one zero
inline constexpr size_t kTextKeyIdOffset = 64;
// The key of word in the text-indexed field fieldNumber of the record with
// recordId, under the table's locale; key holds kFullTextKeySize bytes.
void BuildTextIndexKey(uint32_t locale, uint16_t fieldNumber, std::string_view word, uint32_t recordId, uint8_t* key);

// A 256-bit set: bit c of byte c div 8 for byte value c.
using TTextCharSet = std::array<uint8_t, 32>;

inline bool CharSetHas(const TTextCharSet& set, uint8_t c) { return (set[c >> 3] >> (c & 7)) & 1; }
inline void CharSetAdd(TTextCharSet& set, uint8_t c) { set[c >> 3] = static_cast<uint8_t>(set[c >> 3] | (1u << (c & 7))); }

inline constexpr size_t kMaxTextWordBytes = 60;
inline constexpr uint32_t kMaxTextWordCount = 65535;

// Separators by default: 1..32, "*+,-./", ":;<=>", backslash, grave accent.
TTextCharSet GetDefaultSpaceChars();
// Word characters by default: A-Z, a-z, 0-9, "_" and 128..254.
TTextCharSet GetDefaultIncludeChars();
// The 22 default stop words (A, AN, AND, ... WILL).
const std::vector<std::string>& DefaultStopWords();
// Fills stopWords (cleared first; it keeps its locale) and both sets with
// the engine's defaults.
void GetDefaultTextIndexParams(TLocaleStringList& stopWords, TTextCharSet& spaceChars,
                               TTextCharSet& includeChars);

// The distinct words of a text, sorted and compared ignoring case under a
// locale (as TLocaleStringList), each with a value: the byte offset of its
// first kept character at its first occurrence (position mode), or its
// number of occurrences capped at 65535 (count mode).
class TTextWordList {
 public:
  void SetLocale(uint32_t locale) { locale_ = locale; }
  uint32_t GetLocale() const { return locale_; }
  void Clear() { items_.clear(); }
  size_t Count() const { return items_.size(); }
  const std::string& Word(size_t i) const { return items_[i].Word; }
  uint32_t Value(size_t i) const { return items_[i].Value; }

  // Position mode: adds word with value unless an equal word is held
  // (which keeps its value). Count mode: adds word with count 1, or raises
  // the held word's count by 1 (at most 65535).
  void AddWord(const std::string& word, uint32_t position, bool countMode);
  // True when an equal word (ignoring case) is held; index is its place or
  // where it would go.
  bool Find(const std::string& word, size_t& index) const;
  // Index of the first word that begins with prefix (ignoring case), or
  // Count() when none does. An empty prefix matches every word.
  size_t FindPrefix(const std::string& prefix) const;
  // The word at index begins with prefix (ignoring case).
  bool HasPrefix(size_t index, const std::string& prefix) const;

 private:
  struct TItem {
    std::string Word;
    uint32_t Value;
  };
  int Compare(const std::string& a, const std::string& b, uint32_t maxLength) const;
  std::vector<TItem> items_;
  uint32_t locale_ = 0;
};

// The default splitter. Walks text and puts its distinct words into list
// (cleared first). With wildcard on, "*" is a word character (search
// texts). Each word found is offered to the engine's token filter hook
// (engine may be null: every word is kept) with tableName and fieldName.
void SplitWords(TDataEngine* engine, const std::string& tableName, const std::string& fieldName,
                std::string_view text, TTextWordList& list, const TTextCharSet& spaceChars,
                const TTextCharSet& includeChars, bool countMode, bool wildcard);

}  // namespace brdb
