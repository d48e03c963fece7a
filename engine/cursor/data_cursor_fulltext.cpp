// The full-text index of a table (slot 31): its parameters, the keys that
// follow every append, modification and deletion of a record, their
// verification, the TEXTSEARCH / TEXTOCCURS predicates on a text, and
// answering a text search for all records from the index.
//
// Keys are handled as sets of "key words" (the word upper-cased under the
// table's locale and cut to 60 bytes on a character boundary) compared the
// way the B-tree compares them, so that two words that map to one key
// never produce two equal keys for one record, and a modification inserts
// and deletes exactly the keys whose words left or entered the text.
#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/read_step.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/index_tree.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/key_encoding.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"

namespace brdb {

namespace {

constexpr int kWalkAttempts = 3;

// One full-text key; small, since a text makes many of them.
using TTextKey = std::array<uint8_t, kFullTextKeySize>;

}  // namespace

// Selects an index slot for the duration of a full-text operation and gives
// the caller's index back afterwards (the position is not touched: the
// walks below never move the cursor). The range is off meanwhile, since its
// keys belong to the caller's index.
class TDataCursor::TIndexSlotScope {
 public:
  TIndexSlotScope(TDataCursor& c, int32_t slot) : c_(c), old_(c.GetCurrentIndex()), range_(c.RangeActive) {
    if (old_ == slot) return;
    c_.RangeActive = false;
    try {
      c_.SetCurrentIndex(slot);
    } catch (...) {
      Restore();
      throw;
    }
    switched_ = true;
  }
  ~TIndexSlotScope() {
    if (!switched_) return;
    try {
      Restore();
    } catch (...) {
    }
  }
  TIndexSlotScope(const TIndexSlotScope&) = delete;
  TIndexSlotScope& operator=(const TIndexSlotScope&) = delete;

 private:
  void Restore() {
    c_.RangeActive = range_;
    if (old_ == kNoIndexChosen) {
      // No index was chosen yet: give back an empty key description.
      c_.SetCurrentIndex(kNaturalOrder);
      c_.tree_.SelectNone(kNoIndexChosen);
    } else {
      c_.SetCurrentIndex(old_);
    }
  }
  TDataCursor& c_;
  int32_t old_;
  bool range_;
  bool switched_ = false;
};

namespace {

struct TWalkRetry {};

enum class TRecordTextOp { Add, AddStored, Remove, Verify };

struct TTextTerm {
  bool Prefix = false;
  std::string Word;  // upper-cased key word (the prefix for prefix terms)
};

}  // namespace

// The walks and word steps of the full-text index over the cursor's slot 31
// (file-local helpers that use the cursor's private steps).
class TDataCursor::TTextIndexOps {
 public:
  static TPage* FetchChecked(TDataCursor& c, uint32_t number, int level);
  template <class F>
  static void WalkKeys(TDataCursor& c, const uint8_t* from, F visit);
  static std::vector<TTextKey> TextKeys(TDataCursor& c, uint16_t keyField, const TFieldDefinition& field,
                                        std::string_view text, uint32_t recordId, bool skipStopWords);
  static bool ForEachTextField(TDataCursor& c, const uint8_t* record,
                               const std::vector<TDataCursor::TTextMemoValue>& memos, TRecordTextOp op);
  static std::vector<TTextTerm> SearchTerms(TDataCursor& c, const TFieldDefinition& f, std::string_view searchText,
                                            bool& indexable);
  template <class F>
  static void WalkTerm(TDataCursor& c, uint16_t fieldNo, const TTextTerm& term, F visit);
};

// Fetches a page of the current index checked for the level it is met at
// (1 = root, 0 = a sibling leaf, else node or leaf below the root).
TPage* TDataCursor::TTextIndexOps::FetchChecked(TDataCursor& c, uint32_t number, int level) {
  TPage* page = nullptr;
  if (!c.tree_.GetPage(number, page)) throw TWalkRetry{};
  const uint8_t t = page->GetPageType();
  const bool typeOk = level == 1   ? (t == kPageRootNode || t == kPageRootLeaf)
                      : level == 0 ? t == kPageLeaf
                                   : (t == kPageInnerNode || t == kPageLeaf);
  if (!typeOk || page->GetKeyCount() == 0 || page->Layout().KeySize != c.GetKeyLength()) {
    TIndexTree::ReleasePage(page);
    c.RaiseIndexCorrupt();
  }
  return page;
}

// Visits the keys of the current index in order, starting at the first key
// not below from, until visit(key, recordNo) answers false. The cursor's
// position is not used or changed. Every page is checked, descents stop at
// the maximum height and the leaf walk after as many pages as the file has.
template <class F>
void TDataCursor::TTextIndexOps::WalkKeys(TDataCursor& c, const uint8_t* from, F visit) {
  TKey start{};
  std::memcpy(start.data(), from, c.GetKeyLength());
  bool skipStart = false;  // after a retry: resume behind the last key visited
  for (int attempt = 1;; ++attempt) {
    try {
      uint32_t number = c.IndexFile().GetRootPage(static_cast<size_t>(c.GetCurrentIndex()));
      if (number == 0) return;
      auto lowerBound = [&](const TPageImage& p) {
        int lo = 1, hi = p.GetKeyCount() + 1;
        while (lo < hi) {
          const int mid = (lo + hi) / 2;
          if (c.CompareKeys(p.GetKey(mid), start.data(), c.GetKeyLength()) < 0) lo = mid + 1;
          else hi = mid;
        }
        return lo;
      };
      int entry = 0;
      TPage* leaf = nullptr;
      for (int level = 1;; ++level) {
        if (level > kMaxTreeLevels) c.RaiseIndexCorrupt();
        TPage* page = FetchChecked(c, number, level);
        if (!page->IsNode()) {
          leaf = page;
          entry = lowerBound(*page);
          break;
        }
        TPin pin(page);
        const int e = std::max(1, lowerBound(*page) - 1);
        number = page->GetKeyPointer(e);
      }
      const int64_t limit = static_cast<int64_t>(c.GetIndexPageCount()) + 1;
      int64_t pages = 0;
      while (true) {
        TPin pin(leaf);
        for (int i = entry; i <= leaf->GetKeyCount(); ++i) {
          const uint8_t* key = leaf->GetKey(i);
          if (skipStart && c.CompareKeys(key, start.data(), c.GetKeyLength()) <= 0) continue;
          skipStart = false;
          std::memcpy(start.data(), key, c.GetKeyLength());
          skipStart = true;
          if (!visit(key, leaf->GetKeyPointer(i))) return;
        }
        const uint32_t next = leaf->GetNextPage();
        if (next == 0) return;
        if (++pages > limit) c.RaiseIndexCorrupt();
        leaf = FetchChecked(c, next, 0);
        entry = 1;
      }
    } catch (const TWalkRetry&) {
      if (attempt >= kWalkAttempts) c.RaiseIndexCorrupt();
    }
  }
}

namespace {

std::string_view StringValueOf(const TDataCursor& c, const TFieldDefinition& f, const uint8_t* record, bool& isNull) {
  isNull = true;
  if (static_cast<size_t>(f.Offset) + 1u + f.PhysicalSize > c.GetRecordSize() || record[f.Offset] == 0) return {};
  isNull = false;
  const char* p = reinterpret_cast<const char*>(record + f.Offset + 1);
  return std::string_view(p, strnlen(p, f.PhysicalSize));
}

bool IsMemoField(const TFieldDefinition& f) { return f.DataType == kTypeBlob && f.SubType == kSubTypeMemo; }

const TDataCursor::TTextMemoValue* FindMemo(const std::vector<TDataCursor::TTextMemoValue>& memos, uint16_t field) {
  for (const auto& m : memos) {
    if (m.FieldNumber == field) return &m;
  }
  return nullptr;
}

// Search-text word: the prefix before the trailing "*"s when it has them.
bool IsPrefixWord(const std::string& w, std::string& prefix) {
  if (w.empty() || w.back() != '*') return false;
  size_t n = w.size();
  while (n > 0 && w[n - 1] == '*') --n;
  prefix = w.substr(0, n);
  return true;
}

}  // namespace

// --- Parameters -----------------------------------------------------------------------------------

void TDataCursor::LoadTextIndexParams() {
  if (TextParamsLoaded) return;
  if (remote_) return remote_->LoadTextIndexParams();
  StopWords.SetLocale(LocaleId);
  const uint32_t first = IndexFile().GetDataRootPage(kFullTextIndexSlot);
  if (first == 0) {
    GetDefaultTextIndexParams(StopWords, SpaceChars, IncludeChars);
  } else {
    // Nothing changes unless the whole chain reads.
    TTextIndexParams p = ReadTextParamsChain(IndexFile(), first, GetDisplayName());
    StopWords.Clear();
    for (const std::string& w : p.StopWords) StopWords.Add(w);
    SpaceChars = p.SpaceChars;
    IncludeChars = p.IncludeChars;
  }
  TextParamsLoaded = true;
}

void TDataCursor::SetDefaultTextIndexParams() {
  StopWords.SetLocale(LocaleId);
  GetDefaultTextIndexParams(StopWords, SpaceChars, IncludeChars);
  TextParamsLoaded = true;
  TextParamsChanged = true;
}

TTextIndexParams TDataCursor::GetTextIndexParams() {
  LoadTextIndexParams();
  TTextIndexParams p;
  for (size_t i = 0; i < StopWords.Count(); ++i) p.StopWords.push_back(StopWords[i]);
  p.SpaceChars = SpaceChars;
  p.IncludeChars = IncludeChars;
  return p;
}

void TDataCursor::SaveTextIndexParams() {
  if (!TextParamsChanged || !TextParamsLoaded || IsRemote() || Table == nullptr || !Table->HasFiles() ||
      ReadOnly) {
    return;
  }
  const bool lock = !Options.Exclusive && !ReadOnlyMedia;
  if (lock) Table->LockWrite();
  try {
    TTextIndexParams p;
    for (size_t i = 0; i < StopWords.Count(); ++i) p.StopWords.push_back(StopWords[i]);
    p.SpaceChars = SpaceChars;
    p.IncludeChars = IncludeChars;
    WriteTextParamsChain(IndexFile(), p, GetDisplayName());
    // A temporary table is this process's alone: its pages are written
    // with its other changes.
    if (Options.Temporary) Table->SetHeadersModified(false, true, false);
    else Table->FlushBuffers(false, false, true, false, false);
  } catch (...) {
    if (lock) {
      try {
        Table->UnlockWrite();
      } catch (...) {
      }
    }
    throw;
  }
  if (lock) Table->UnlockWrite();
  TextParamsChanged = false;
}

void TDataCursor::SetTextIndexParams(const std::vector<std::string>& stopWords, const TTextCharSet& spaceChars,
                                     const TTextCharSet& includeChars) {
  StopWords.Clear();
  StopWords.SetLocale(LocaleId);
  for (const std::string& w : stopWords) StopWords.Add(w);
  SpaceChars = spaceChars;
  IncludeChars = includeChars;
  TextParamsLoaded = true;
  TextParamsChanged = true;
}

void TDataCursor::SplitTextWords(const std::string& fieldName, std::string_view text, TTextWordList& list,
                                 bool countMode, bool wildcard) {
  LoadTextIndexParams();
  list.SetLocale(LocaleId);
  SplitWords(&GetSession().Engine(), TableName, fieldName, text, list, SpaceChars, IncludeChars, countMode,
             wildcard);
}

std::string TDataCursor::FilterTextForIndex(const std::string& fieldName, std::string_view text) const {
  std::string out;
  if (GetSession().Engine().FilterTextToIndex(TableName, fieldName, text, out)) return out;
  return std::string(text);
}

std::vector<uint16_t> TDataCursor::TextIndexedFields() const {
  std::vector<uint16_t> fields;
  const TIndexDescriptor& d = IndexFile().GetIndexDescriptor(kFullTextIndexSlot);
  for (size_t i = 0; i < kMaxIndexKeyFields && d.KeyFields[i] != 0; ++i) fields.push_back(d.KeyFields[i]);
  return fields;
}

bool TDataCursor::IsTextIndexedField(uint16_t fieldNumber) const {
  if (fieldNumber == 0) return false;
  const std::vector<uint16_t> fields = TextIndexedFields();
  return std::find(fields.begin(), fields.end(), fieldNumber) != fields.end();
}

bool TDataCursor::IsTextStopWord(const std::string& word) {
  LoadTextIndexParams();
  size_t index;
  return StopWords.Find(word, index);
}

void TDataCursor::BuildTextKey(uint16_t fieldNumber, const std::string& word, uint32_t recordId,
                               uint8_t* key) const {
  BuildTextIndexKey(LocaleId, fieldNumber, word, recordId, key);
}

// --- Keys of one field text ------------------------------------------------------------------------

// The distinct keys (as key images) of the words of a text, optionally
// without stop words, sorted by the index's comparison.
std::vector<TTextKey> TDataCursor::TTextIndexOps::TextKeys(TDataCursor& c, uint16_t keyField, const TFieldDefinition& field,
                                              std::string_view text, uint32_t recordId, bool skipStopWords) {
  const std::string filtered = c.FilterTextForIndex(field.Name, text);
  TTextWordList words;
  c.SplitTextWords(field.Name, filtered, words, false, false);
  std::vector<TTextKey> keys;
  keys.reserve(words.Count());
  for (size_t i = 0; i < words.Count(); ++i) {
    if (skipStopWords && c.IsTextStopWord(words.Word(i))) continue;
    keys.emplace_back();
    c.BuildTextKey(keyField, words.Word(i), recordId, keys.back().data());
  }
  auto less = [&](const TTextKey& a, const TTextKey& b) { return c.CompareKeys(a.data(), b.data(), c.GetKeyLength()) < 0; };
  auto equal = [&](const TTextKey& a, const TTextKey& b) { return c.CompareKeys(a.data(), b.data(), c.GetKeyLength()) == 0; };
  std::sort(keys.begin(), keys.end(), less);
  keys.erase(std::unique(keys.begin(), keys.end(), equal), keys.end());
  return keys;
}

void TDataCursor::AddTextWords(uint16_t keyField, const TFieldDefinition& field, std::string_view text,
                               uint32_t recordId, uint32_t recordNo) {
  TIndexSlotScope slot(*this, kFullTextIndexSlot);
  for (const TTextKey& key : TDataCursor::TTextIndexOps::TextKeys(*this, keyField, field, text, recordId, true)) InsertKey(key.data(), recordNo);
}

void TDataCursor::RemoveTextWords(uint16_t keyField, const TFieldDefinition& field, std::string_view text,
                                  uint32_t recordId) {
  TIndexSlotScope slot(*this, kFullTextIndexSlot);
  // Stop words included: the list may have changed since the keys were made.
  for (const TTextKey& key : TDataCursor::TTextIndexOps::TextKeys(*this, keyField, field, text, recordId, false)) {
    if (KeyExists(key.data())) DeleteKey(key.data());
  }
}

bool TDataCursor::UpdateTextWords(uint16_t keyField, const TFieldDefinition& field, std::string_view newText,
                                  std::string_view oldText, uint32_t newRecordId, uint32_t oldRecordId,
                                  uint32_t recordNo) {
  TIndexSlotScope slot(*this, kFullTextIndexSlot);
  std::vector<TTextKey> added = TDataCursor::TTextIndexOps::TextKeys(*this, keyField, field, newText, newRecordId, true);
  std::vector<TTextKey> removed = TDataCursor::TTextIndexOps::TextKeys(*this, keyField, field, oldText, oldRecordId, true);
  if (newRecordId == oldRecordId) {
    // Words in both texts keep their keys.
    auto less = [&](const TTextKey& a, const TTextKey& b) { return CompareKeys(a.data(), b.data(), KeyDesc().Length) < 0; };
    std::vector<TTextKey> onlyNew, onlyOld;
    std::set_difference(added.begin(), added.end(), removed.begin(), removed.end(), std::back_inserter(onlyNew),
                        less);
    std::set_difference(removed.begin(), removed.end(), added.begin(), added.end(), std::back_inserter(onlyOld),
                        less);
    added.swap(onlyNew);
    removed.swap(onlyOld);
  }
  for (const TTextKey& key : removed) DeleteKey(key.data());  // a missing key: BRDB_INDEXCORRUPT
  for (const TTextKey& key : added) InsertKey(key.data(), recordNo);
  return !added.empty() || !removed.empty();
}

bool TDataCursor::VerifyTextWords(uint16_t keyField, const TFieldDefinition& field, std::string_view text,
                                  uint32_t recordId, uint32_t recordNo) {
  TIndexSlotScope slot(*this, kFullTextIndexSlot);
  for (const TTextKey& key : TDataCursor::TTextIndexOps::TextKeys(*this, keyField, field, text, recordId, true)) {
    bool found = false;
    TDataCursor::TTextIndexOps::WalkKeys(*this, key.data(), [&](const uint8_t* k, uint32_t r) {
      found = CompareKeys(k, key.data(), KeyDesc().Length) == 0 && r == recordNo;
      return false;
    });
    if (!found) return false;
  }
  return true;
}

// --- Keys of one record ----------------------------------------------------------------------------

// Runs op for every text-indexed field of record: string fields from the
// buffer, memo fields from the texts handed in. False when verification
// failed.
bool TDataCursor::TTextIndexOps::ForEachTextField(TDataCursor& c, const uint8_t* record,
                                     const std::vector<TDataCursor::TTextMemoValue>& memos, TRecordTextOp op) {
  const uint32_t id = TDataCursor::GetRecordID(record);
  const uint32_t recordNo = TDataCursor::GetRecordNumber(record);
  for (uint16_t fieldNo : c.TextIndexedFields()) {
    const TFieldDefinition* f = c.FieldByNumber(fieldNo);
    if (f == nullptr) continue;
    std::string_view text;
    if (f->DataType == kTypeString) {
      bool isNull;
      text = StringValueOf(c, *f, record, isNull);
      if (isNull) continue;
    } else if (IsMemoField(*f)) {
      const TDataCursor::TTextMemoValue* m = FindMemo(memos, fieldNo);
      if (m == nullptr) continue;
      // Delete removes the words of the value as loaded; the others use the
      // current value.
      if (op == TRecordTextOp::Remove ? m->OldNull : m->NewNull) continue;
      text = op == TRecordTextOp::Remove ? m->OldText : m->NewText;
    } else {
      continue;
    }
    switch (op) {
      case TRecordTextOp::Add:
      case TRecordTextOp::AddStored: c.AddTextWords(fieldNo, *f, text, id, recordNo); break;
      case TRecordTextOp::Remove: c.RemoveTextWords(fieldNo, *f, text, id); break;
      case TRecordTextOp::Verify:
        if (!c.VerifyTextWords(fieldNo, *f, text, id, recordNo)) return false;
        break;
    }
  }
  return true;
}

void TDataCursor::AddNewRecordTextKeys(const uint8_t* record, const std::vector<TTextMemoValue>& memos) {
  TDataCursor::TTextIndexOps::ForEachTextField(*this, record, memos, TRecordTextOp::Add);
}

void TDataCursor::AddRecordTextKeys(const uint8_t* record, const std::vector<TTextMemoValue>& memos) {
  TDataCursor::TTextIndexOps::ForEachTextField(*this, record, memos, TRecordTextOp::AddStored);
}

void TDataCursor::RemoveRecordTextKeys(const uint8_t* record, const std::vector<TTextMemoValue>& memos) {
  TDataCursor::TTextIndexOps::ForEachTextField(*this, record, memos, TRecordTextOp::Remove);
}

bool TDataCursor::VerifyRecordTextKeys(const uint8_t* record, const std::vector<TTextMemoValue>& memos) {
  return TDataCursor::TTextIndexOps::ForEachTextField(*this, record, memos, TRecordTextOp::Verify);
}

bool TDataCursor::UpdateRecordTextKeys(const uint8_t* newRecord, const uint8_t* oldRecord,
                                       const std::vector<TTextMemoValue>& memos) {
  const uint32_t newId = GetRecordID(newRecord), oldId = GetRecordID(oldRecord);
  const uint32_t recordNo = GetRecordNumber(newRecord);
  bool changed = false;
  for (uint16_t fieldNo : TextIndexedFields()) {
    const TFieldDefinition* f = FieldByNumber(fieldNo);
    if (f == nullptr) continue;
    if (f->DataType == kTypeString) {
      bool newNull, oldNull;
      const std::string_view n = StringValueOf(*this, *f, newRecord, newNull);
      const std::string_view o = StringValueOf(*this, *f, oldRecord, oldNull);
      if (newNull && oldNull) continue;
      if (n == o && newId == oldId) continue;  // same text, same keys
      changed |= UpdateTextWords(fieldNo, *f, n, o, newId, oldId, recordNo);
    } else if (IsMemoField(*f)) {
      const TTextMemoValue* m = FindMemo(memos, fieldNo);
      if (m == nullptr || (m->NewNull && m->OldNull)) continue;
      changed |= UpdateTextWords(fieldNo, *f, m->NewNull ? std::string_view() : m->NewText,
                                 m->OldNull ? std::string_view() : m->OldText, newId, oldId, recordNo);
    }
  }
  return changed;
}

bool TDataCursor::UpdateTextIndexes(const uint8_t* oldRecord, const uint8_t* newRecord,
                                    const std::vector<TTextMemoValue>& memos) {
  if (oldRecord == nullptr && newRecord == nullptr) return false;
  if (oldRecord == nullptr) {
    AddNewRecordTextKeys(newRecord, memos);
    return true;
  }
  if (newRecord == nullptr) {
    RemoveRecordTextKeys(oldRecord, memos);
    return true;
  }
  return UpdateRecordTextKeys(newRecord, oldRecord, memos);
}

// --- Predicates on a text -------------------------------------------------------------------------

bool TDataCursor::TextSearch(const std::string& fieldName, std::string_view searchText, std::string_view fieldText) {
  TTextWordList search, words;
  SplitTextWords(fieldName, searchText, search, false, true);
  SplitTextWords(fieldName, FilterTextForIndex(fieldName, fieldText), words, false, false);
  for (size_t i = 0; i < search.Count(); ++i) {
    const std::string& w = search.Word(i);
    std::string prefix;
    if (IsPrefixWord(w, prefix)) {
      if (words.FindPrefix(prefix) >= words.Count()) return false;
    } else if (!IsTextStopWord(w)) {
      size_t index;
      if (!words.Find(w, index)) return false;
    }
  }
  return true;
}

int32_t TDataCursor::TextOccurs(const std::string& fieldName, std::string_view searchText,
                                std::string_view fieldText) {
  TTextWordList search, words;
  SplitTextWords(fieldName, searchText, search, false, true);
  SplitTextWords(fieldName, FilterTextForIndex(fieldName, fieldText), words, true, false);
  int64_t sum = 0;
  for (size_t i = 0; i < search.Count(); ++i) {
    const std::string& w = search.Word(i);
    std::string prefix;
    if (IsPrefixWord(w, prefix)) {
      for (size_t j = words.FindPrefix(prefix); words.HasPrefix(j, prefix); ++j) sum += words.Value(j);
    } else if (!IsTextStopWord(w)) {
      size_t index;
      if (words.Find(w, index)) sum += words.Value(index);
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

// --- Searching the index ----------------------------------------------------------------------------

// The index terms of a search text: prefix words and words that are not
// stop words. indexable is cleared when a prefix could match a stop word:
// stop words have no keys, so the index cannot answer such a search.
std::vector<TTextTerm> TDataCursor::TTextIndexOps::SearchTerms(TDataCursor& c, const TFieldDefinition& f,
                                                  std::string_view searchText, bool& indexable) {
  indexable = true;
  TTextWordList search;
  c.SplitTextWords(f.Name, searchText, search, false, true);
  std::vector<TTextTerm> terms;
  for (size_t i = 0; i < search.Count(); ++i) {
    const std::string& w = search.Word(i);
    TTextTerm t;
    std::string prefix;
    if (IsPrefixWord(w, prefix)) {
      t.Prefix = true;
      t.Word = LocaleUpperCase(c.GetLocaleId(), std::string_view(prefix));
      for (size_t k = 0; k < c.GetStopWords().Count() && indexable; ++k) {
        indexable = !(prefix.empty() || CompareLocaleStrings(c.GetLocaleId(), c.GetStopWords()[k].c_str(), prefix.c_str(), true,
                                                             static_cast<uint32_t>(prefix.size())) == 0);
      }
    } else if (c.IsTextStopWord(w)) {
      continue;
    } else {
      t.Word = w;
    }
    terms.push_back(std::move(t));
  }
  return terms;
}

// Visits the keys of slot 31 that match a term in field fieldNo.
template <class F>
void TDataCursor::TTextIndexOps::WalkTerm(TDataCursor& c, uint16_t fieldNo, const TTextTerm& term, F visit) {
  TKey start{};
  c.BuildTextKey(fieldNo, term.Prefix ? std::string() : term.Word, 0, start.data());
  if (term.Prefix) {
    const std::string cut = Utf8Cut(term.Word, kTextKeyWordBytes - 1);
    std::memcpy(start.data() + kTextKeyWordOffset, cut.data(), cut.size());
  }
  const std::string word(reinterpret_cast<const char*>(start.data() + kTextKeyWordOffset));
  WalkKeys(c, start.data(), [&](const uint8_t* key, uint32_t recordNo) {
    if (std::memcmp(key, start.data(), kTextKeyWordOffset) != 0) return false;  // another field
    char keyWord[kTextKeyWordBytes + 1] = {};
    std::memcpy(keyWord, key + kTextKeyWordOffset, kTextKeyWordBytes);
    const bool match = term.Prefix ? word.empty() || CompareLocaleStrings(c.GetLocaleId(), keyWord, word.c_str(), true,
                                                                          static_cast<uint32_t>(word.size())) == 0
                                   : CompareLocaleStrings(c.GetLocaleId(), keyWord, word.c_str(), false,
                                                          kTextKeyWordBytes) == 0;
    if (!match) return false;
    visit(recordNo);
    return true;
  });
}

bool TDataCursor::SearchTextIndex(uint16_t fieldNumber, std::string_view searchText, TRecordsBitmap& result) {
  if (!IsTextIndexedField(fieldNumber)) return false;
  const TFieldDefinition* f = FieldByNumber(fieldNumber);
  if (f == nullptr) return false;
  TReadStep step(*this);
  bool indexable;
  const std::vector<TTextTerm> terms = TDataCursor::TTextIndexOps::SearchTerms(*this, *f, searchText, indexable);
  if (!indexable) return false;
  const int32_t last = GetLastRecordNumber();
  TRecordsBitmap out;
  out.SetSize(last);
  if (terms.empty()) {
    // Nothing restricts the search: every live record, from the primary index.
    TIndexSlotScope slot(*this, 0);
    TKey low{};
    LowestKey(low.data());
    TDataCursor::TTextIndexOps::WalkKeys(*this, low.data(), [&](const uint8_t*, uint32_t r) {
      out.SetBit(static_cast<int32_t>(r));
      return true;
    });
  } else {
    TIndexSlotScope slot(*this, kFullTextIndexSlot);
    bool first = true;
    for (const TTextTerm& term : terms) {
      TRecordsBitmap t;
      t.SetSize(last);
      TTextIndexOps::WalkTerm(*this, fieldNumber, term, [&](uint32_t r) { t.SetBit(static_cast<int32_t>(r)); });
      if (first) out.Assign(t);
      else out.AndWith(t);
      first = false;
      if (out.CountSet() == 0) break;
    }
  }
  result.Assign(out);
  return true;
}

int64_t TDataCursor::EstimateTextSearchCount(uint16_t fieldNumber, std::string_view searchText) {
  if (!IsTextIndexedField(fieldNumber)) return -1;
  const TFieldDefinition* f = FieldByNumber(fieldNumber);
  if (f == nullptr) return -1;
  TReadStep step(*this);
  bool indexable;
  const std::vector<TTextTerm> terms = TDataCursor::TTextIndexOps::SearchTerms(*this, *f, searchText, indexable);
  const int64_t total = GetRecordCount();
  if (terms.empty() || !indexable) return total;
  TIndexSlotScope slot(*this, kFullTextIndexSlot);
  int64_t best = total;
  for (const TTextTerm& term : terms) {
    int64_t n = 0;
    TTextIndexOps::WalkTerm(*this, fieldNumber, term, [&](uint32_t) { ++n; });
    best = std::min(best, n);
    if (best == 0) break;
  }
  return best;
}

}  // namespace brdb
