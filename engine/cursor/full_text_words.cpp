/*
 * Cuts UTF-8 text into distinct words for a full-text index and builds the index keys for those
 * words. SplitWords walks the text character by character and hands each finished word to a
 * TTextWordList, which stays sorted under its locale so that duplicate checks and prefix searches
 * can use binary search. The list's locale has to be set before words are added, because setting
 * it later does not re-sort them.
 */
#include "engine/cursor/full_text_words.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/key_encoding.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/data_engine.h"

namespace brdb {

TTextCharSet GetDefaultSpaceChars() {
  TTextCharSet s{};
  for (int c = 1; c <= 32; ++c) CharSetAdd(s, static_cast<uint8_t>(c));
  // Quotes, brackets, "!" and "?" are in neither default set, so they vanish without ending a
  // word: "don't" gives "dont", while "3.5" gives "3" and "5".
  for (int c = 42; c <= 47; ++c) CharSetAdd(s, static_cast<uint8_t>(c));
  for (int c = 58; c <= 62; ++c) CharSetAdd(s, static_cast<uint8_t>(c));
  CharSetAdd(s, 92);
  CharSetAdd(s, 96);
  return s;
}

TTextCharSet GetDefaultIncludeChars() {
  TTextCharSet s{};
  for (int c = 'A'; c <= 'Z'; ++c) CharSetAdd(s, static_cast<uint8_t>(c));
  for (int c = 'a'; c <= 'z'; ++c) CharSetAdd(s, static_cast<uint8_t>(c));
  for (int c = '0'; c <= '9'; ++c) CharSetAdd(s, static_cast<uint8_t>(c));
  CharSetAdd(s, '_');
  for (int c = 128; c <= 254; ++c) CharSetAdd(s, static_cast<uint8_t>(c));
  return s;
}

const std::vector<std::string>& DefaultStopWords() {
  static const std::vector<std::string> words = {"A",  "AN",   "AND",  "BE",   "FOR",  "HOW",   "IN",  "IS",
                                                 "IT", "OF",   "ON",   "OR",   "THAT", "THE",   "THIS", "TO",
                                                 "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  return words;
}

void GetDefaultTextIndexParams(TLocaleStringList& stopWords, TTextCharSet& spaceChars,
                               TTextCharSet& includeChars) {
  stopWords.Clear();
  for (const std::string& w : DefaultStopWords()) stopWords.Add(w);
  spaceChars = GetDefaultSpaceChars();
  includeChars = GetDefaultIncludeChars();
}

// --- Word list ---------------------------------------------------------------------------------

int TTextWordList::Compare(const std::string& a, const std::string& b, uint32_t maxLength) const {
  return CompareLocaleStrings(locale_, a.c_str(), b.c_str(), true, maxLength);
}

bool TTextWordList::Find(const std::string& word, size_t& index) const {
  size_t lo = 0, hi = items_.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (Compare(items_[mid].Word, word, 0) < 0) lo = mid + 1;
    else hi = mid;
  }
  index = lo;
  return lo < items_.size() && Compare(items_[lo].Word, word, 0) == 0;
}

void TTextWordList::AddWord(const std::string& word, uint32_t position, bool countMode) {
  size_t i;
  if (Find(word, i)) {
    // In position mode the held value stays, and as SplitWords runs front to back, that is the
    // earliest offset.
    if (countMode && items_[i].Value < kMaxTextWordCount) ++items_[i].Value;
    return;
  }
  // Inserting at the place Find returned keeps the list sorted; indexes at or after it shift by
  // one.
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i), TItem{word, countMode ? 1u : position});
}

bool TTextWordList::HasPrefix(size_t index, const std::string& prefix) const {
  if (index >= items_.size()) return false;
  if (prefix.empty()) return true;
  return Compare(items_[index].Word, prefix, static_cast<uint32_t>(prefix.size())) == 0;
}

size_t TTextWordList::FindPrefix(const std::string& prefix) const {
  // Handled apart because a length of 0 makes Compare look at whole words, as Find does.
  if (prefix.empty()) return 0;
  // Lower bound of the words whose first prefix-length bytes are not below
  // the prefix; the words sharing the prefix start there.
  const uint32_t n = static_cast<uint32_t>(prefix.size());
  size_t lo = 0, hi = items_.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (Compare(items_[mid].Word, prefix, n) < 0) lo = mid + 1;
    else hi = mid;
  }
  // The search may stop at a word that merely sorts after the prefix, so the match is checked.
  return HasPrefix(lo, prefix) ? lo : items_.size();
}

// --- Splitter ----------------------------------------------------------------------------------

namespace {

// Length of the well-formed UTF-8 sequence starting at text[i], 0 when the
// bytes there are not one.
size_t WellFormedLength(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  if (c < 0xC2 || c > 0xF4) return 0;
  const size_t len = Utf8SequenceLength(c);
  // Must come before text[i + 1] is read; len is at least 2 here.
  if (i + len > text.size()) return 0;
  const unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
  // Reject overlong forms, surrogates and code points above U+10FFFF.
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 > 0x8F))
    return 0;
  // Starts at 1 because the checks above bound the second byte on one side only, and only for four
  // lead bytes.
  for (size_t k = 1; k < len; ++k) {
    if (!IsUtf8Continuation(static_cast<unsigned char>(text[i + k]))) return 0;
  }
  return len;
}

}  // namespace

void SplitWords(TDataEngine* engine, const std::string& tableName, const std::string& fieldName,
                std::string_view text, TTextWordList& list, const TTextCharSet& spaceChars,
                const TTextCharSet& includeChars, bool countMode, bool wildcard) {
  list.Clear();
  std::string word;
  word.reserve(kMaxTextWordBytes);
  uint32_t first = 0;
  bool full = false;  // a character did not fit: the rest of the word is dropped
  // Does nothing for an empty word, so runs of separators are harmless.
  auto finish = [&] {
    if (!word.empty()) {
      const bool include = engine == nullptr || engine->FilterTextIndexToken(tableName, fieldName, word);
      if (include) list.AddWord(word, first, countMode);
    }
    word.clear();
    full = false;
  };
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    const size_t len = WellFormedLength(text, i);
    if (len == 0) {  // not part of a well-formed character: dropped
      // Moves one byte only, so that a valid character right after a bad byte is still found.
      ++i;
      continue;
    }
    const bool star = wildcard && c == '*';
    // A wildcard star is tested first since "*" is a default separator; a byte in both sets
    // separates.
    if (!star && CharSetHas(spaceChars, c)) {
      finish();
    } else if (star || CharSetHas(includeChars, c)) {
      // With 59 bytes held, a 2-byte character would make 61, so full is set and even a later
      // 1-byte character is refused.
      if (!full && word.size() + len <= kMaxTextWordBytes) {
        if (word.empty()) first = static_cast<uint32_t>(i);
        word.append(text.substr(i, len));
      } else {
        full = true;
      }
    }
    i += len;
  }
  // The last word may have no separator after it.
  finish();
}

void BuildTextIndexKey(uint32_t locale, uint16_t fieldNumber, std::string_view word, uint32_t recordId, uint8_t* key) {
  std::memset(key, 0, kFullTextKeySize);
  key[0] = 1;
  WordToIndexKey(fieldNumber, key + 1);
  // Cut after upper-casing, which can change the byte length. At most 60 bytes fill offsets 3 to
  // 62, so offset 63 stays zero ahead of the RecordID at 64.
  const std::string upper = Utf8Cut(LocaleUpperCase(locale, word), kTextKeyWordBytes - 1);
  std::memcpy(key + kTextKeyWordOffset, upper.data(), upper.size());
  IntegerToIndexKey(static_cast<int32_t>(recordId), key + kTextKeyIdOffset);
}

}  // namespace brdb
