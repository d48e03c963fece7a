// Full-text indexes: the word splitter and its UTF-8 rule, TEXTSEARCH and
// TEXTOCCURS on texts, the keys that follow appends, modifications and
// deletions, and index searches checked against a brute-force word scan
// over generated rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_tree.h"
#include "engine/cursor/full_text_words.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "support/table_description.h"
#include "support/temp_database.h"
#include "support/test_record.h"

namespace brdb {
namespace {

uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

std::vector<std::string> Split(std::string_view text, bool countMode = false, bool wildcard = false,
                               std::vector<uint32_t>* values = nullptr) {
  TTextWordList list;
  SplitWords(nullptr, "t", "f", text, list, GetDefaultSpaceChars(), GetDefaultIncludeChars(), countMode, wildcard);
  std::vector<std::string> out;
  for (size_t i = 0; i < list.Count(); ++i) {
    out.push_back(list.Word(i));
    if (values) values->push_back(list.Value(i));
  }
  return out;
}

using Words = std::vector<std::string>;

TEST(FullTextWords, SplitsOnSeparatorsAndDropsOtherCharacters) {
  struct Case {
    std::string text;
    Words words;  // in list order (sorted, case-insensitive)
  };
  const std::string long70(70, 'q');
  const Case cases[] = {
      {"The quick-brown fox's tail: red#brown", {"brown", "foxs", "quick", "redbrown", "tail", "The"}},
      {long70, {std::string(60, 'q')}},
      {"ab\xFF" "cd", {"abcd"}},                    // 255 is in neither set
      {std::string("a\0b c", 5), {"ab", "c"}},      // so is 0
      {"x*y a+b", {"a", "b", "x", "y"}},            // "*" separates without wildcard
      {"über café", {"café", "über"}},              // multi-byte letters are word characters
      {"ab\x80\xC3" "cd \xE2\x82", {"abcd"}},       // stray and truncated bytes are dropped
      {"fox FOX Fox", {"fox"}},                      // one entry per word, ignoring case
      {"  ,, ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.text), c.words) << c.text;
  // The wildcard keeps "*" inside search words.
  EXPECT_EQ(Split("bro* x*y", false, true), (Words{"bro*", "x*y"}));
}

TEST(FullTextWords, LongWordsNeverSplitACharacter) {
  // 59 ASCII letters then a 2-byte letter: the letter does not fit whole,
  // so it and the rest of the word are dropped.
  const std::string text = std::string(59, 'a') + "é" + "bbb";
  const Words w = Split(text);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], std::string(59, 'a'));
  // 30 two-byte letters fill the 60 bytes exactly.
  std::string thirty;
  for (int i = 0; i < 31; ++i) thirty += "é";
  EXPECT_EQ(Split(thirty)[0].size(), 60u);
}

TEST(FullTextWords, PositionAndCountModes) {
  std::vector<uint32_t> v;
  EXPECT_EQ(Split("fox and fox and FOX", true, false, &v), (Words{"and", "fox"}));
  EXPECT_EQ(v, (std::vector<uint32_t>{2, 3}));
  v.clear();
  EXPECT_EQ(Split("  'ab cd ab", false, false, &v), (Words{"ab", "cd"}));
  EXPECT_EQ(v, (std::vector<uint32_t>{3, 6}));  // first kept character, first occurrence
}

// --- A table with two text-indexed string fields ------------------------------------------------

struct Doc {
  uint32_t id = 0;
  bool titleNull = false;
  std::string title;
  bool bodyNull = false;
  std::string body;
};

class FullTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Title and Body text-indexed, Plain not.
    TCreateTableArgs a = brask::testing::ParseTableDescription("Title:s100,Body:s200,Plain:s20");
    a.IndexPageSize = 1024;
    a.FullText.KeyFieldCount = 2;
    a.FullText.KeyFields[0] = 1;
    a.FullText.KeyFields[1] = 2;
    db_.CreateTable("docs", a);
    c_ = Open();
  }
  void TearDown() override {
    db_.Engine().SetOnTextIndexTokenFilter(nullptr, nullptr);
    db_.Engine().SetOnTextIndexFilter(nullptr, nullptr);
  }
  std::unique_ptr<TDataCursor> Open() { return db_.Open("docs"); }
  std::vector<uint8_t> Record(const Doc& d, uint32_t number) const {
    brask::testing::TTestRecord r(*c_, false);
    if (!d.titleNull) r.Set("Title", d.title);
    if (!d.bodyNull) r.Set("Body", d.body);
    r.Set("Plain", "plain words");
    SetRecordIDOf(r.data(), d.id);
    SetRecordLink(r.data(), number);
    return r.bytes();
  }
  // Appends a record with its primary and full-text keys (what record
  // editing does), under the write lock. Returns the record number.
  uint32_t Append(Doc& d) {
    TDataCursor& c = *c_;
    TDataFile& data = c.DataFile();
    c.GetTable()->LockWrite();
    if (d.id == 0) d.id = data.NextRecordID();
    TRecord* buffer = nullptr;
    const uint32_t number = data.AllocateRecord(&buffer);
    std::vector<uint8_t> rec = Record(d, number);
    buffer->SetData(rec.data());
    TBufferedFile::ReleaseBuffer(buffer);
    data.IncRecordCount();
    TKey key{};
    c.BuildKey(rec.data(), key.data());
    TTableTree(c, 0)->Insert(key.data(), number);
    c.UpdateTextIndexes(nullptr, rec.data());
    Finish();
    return number;
  }
  void Modify(const Doc& before, const Doc& after, uint32_t number) {
    c_->GetTable()->LockWrite();
    std::vector<uint8_t> o = Record(before, number), n = Record(after, number);
    c_->UpdateTextIndexes(o.data(), n.data());
    Finish();
  }
  void Remove(const Doc& d, uint32_t number) {
    c_->GetTable()->LockWrite();
    std::vector<uint8_t> rec = Record(d, number);
    TKey key{};
    c_->BuildKey(rec.data(), key.data());
    TTableTree(*c_, 0)->Delete(key.data());
    c_->DataFile().DecRecordCount();
    c_->UpdateTextIndexes(rec.data(), nullptr);
    Finish();
  }
  void Finish() {
    c_->GetTable()->FlushBuffers(false, true, true, false, false);
    c_->GetTable()->UnlockWrite();
    c_->SaveChangeCounters();
  }
  std::set<uint32_t> Search(uint16_t field, const std::string& text) {
    TRecordsBitmap b;
    EXPECT_TRUE(c_->SearchTextIndex(field, text, b));
    std::set<uint32_t> out;
    for (int32_t r = 0; b.FindNext(r);) out.insert(static_cast<uint32_t>(r));
    return out;
  }

  brask::testing::TTempDatabase db_;
  std::unique_ptr<TDataCursor> c_;
};

TEST_F(FullTextTest, TextSearchAndOccursOnTexts) {
  TDataCursor& c = *c_;
  const std::string text = "The quick-brown fox jumps over the lazy dog";
  struct Case {
    std::string search;
    bool found;
    int32_t occurs;
  };
  const Case cases[] = {
      {"brown fox", true, 2}, {"brown cat", false, 1}, {"bro*", true, 1}, {"the", true, 0},
      {"", true, 0},          {"BROWN", true, 1},      {"*", true, 9},    {"qu* do*", true, 2},
      {"zz*", false, 0},      {"the dog", true, 1},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c.TextSearch("Body", k.search, text), k.found) << k.search;
    EXPECT_EQ(c.TextOccurs("Body", k.search, text), k.occurs) << k.search;
  }
  EXPECT_EQ(c.TextOccurs("Body", "fox", "fox and fox and FOX"), 3);
  EXPECT_EQ(c.TextOccurs("Body", "fox f*", "fox and fox and FOX"), 6);
}

TEST_F(FullTextTest, KeysFollowAppendModifyDeleteAndVerify) {
  TDataCursor& c = *c_;
  Doc d{0, false, "The quick-brown fox's tail: red#brown", false, "a brown dog"};
  const uint32_t n = Append(d);
  EXPECT_EQ(Search(1, "quick brown foxs tail redbrown"), (std::set<uint32_t>{n}));
  EXPECT_EQ(Search(1, "dog"), (std::set<uint32_t>{}));
  EXPECT_EQ(Search(2, "dog"), (std::set<uint32_t>{n}));
  EXPECT_FALSE(c.SearchTextIndex(3, "plain", *std::make_unique<TRecordsBitmap>()));  // not text-indexed
  EXPECT_EQ(c.EstimateTextSearchCount(3, "plain"), -1);
  EXPECT_TRUE(c.IsTextIndexedField(1));
  EXPECT_FALSE(c.IsTextIndexedField(3));
  // Six keys: QUICK, BROWN, FOXS, TAIL, REDBROWN (not THE) + BROWN, DOG.
  TTableTree words(c, kFullTextIndexSlot);
  EXPECT_TRUE(words->SeekFirst());
  int keys = 1;
  while (words->Step(true)) ++keys;
  EXPECT_EQ(keys, 7);

  std::vector<uint8_t> rec = Record(d, n);
  EXPECT_TRUE(c.VerifyRecordTextKeys(rec.data()));

  // A modification touches only the words that changed; an unchanged field
  // is not touched at all.
  Doc after = d;
  after.title = "quick grey fox's";
  c.GetTable()->LockWrite();
  std::vector<uint8_t> o = Record(d, n), m = Record(after, n);
  EXPECT_TRUE(c.UpdateRecordTextKeys(m.data(), o.data()));
  EXPECT_FALSE(c.UpdateRecordTextKeys(m.data(), m.data()));
  Finish();
  EXPECT_EQ(Search(1, "grey"), (std::set<uint32_t>{n}));
  EXPECT_EQ(Search(1, "brown"), (std::set<uint32_t>{}));
  EXPECT_EQ(Search(1, "quick foxs"), (std::set<uint32_t>{n}));
  EXPECT_TRUE(c.VerifyRecordTextKeys(m.data()));
  EXPECT_FALSE(c.VerifyRecordTextKeys(o.data()));

  // Deleting a key behind the index's back: the update reports the
  // corruption, verification fails, removal passes it over.
  c.GetTable()->LockWrite();
  TKey key{};
  c.BuildTextKey(1, "grey", d.id, key.data());
  TTableTree(c, kFullTextIndexSlot)->Delete(key.data());
  EXPECT_FALSE(c.VerifyRecordTextKeys(m.data()));
  EXPECT_EQ(CodeOf([&] { c.UpdateRecordTextKeys(o.data(), m.data()); }), BRDB_INDEXCORRUPT);
  Finish();
  Remove(after, n);
  EXPECT_EQ(Search(1, "quick"), (std::set<uint32_t>{}));
  EXPECT_EQ(Search(2, "brown"), (std::set<uint32_t>{}));
  EXPECT_EQ(c.GetCurrentIndex(), 0);  // the caller's index is given back
}

void DropWord(void*, const std::string&, const std::string&, const std::string& token, bool& include) {
  if (token == "secret" || token == "SECRET") include = false;
}
void ReplaceText(void*, const std::string&, const std::string& field, std::string& text) {
  if (field == "Body") text += " appended";
}

TEST_F(FullTextTest, HooksFilterTextsAndWords) {
  db_.Engine().SetOnTextIndexTokenFilter(DropWord, nullptr);
  db_.Engine().SetOnTextIndexFilter(ReplaceText, nullptr);
  Doc d{0, false, "a secret plan", false, "body text"};
  const uint32_t n = Append(d);
  EXPECT_EQ(Search(1, "plan"), (std::set<uint32_t>{n}));
  // The excluded word is neither indexed nor searched for.
  EXPECT_EQ(c_->EstimateTextSearchCount(1, "secret"), 1);  // no term left: every record
  EXPECT_FALSE(c_->TextSearch("Title", "plan other", "a secret plan"));
  EXPECT_TRUE(c_->TextSearch("Title", "secret", "nothing"));
  TKey key{};
  c_->BuildTextKey(1, "secret", d.id, key.data());
  EXPECT_FALSE(TTableTree(*c_, kFullTextIndexSlot)->Contains(key.data()));
  // The text filter's addition is indexed for Body only.
  EXPECT_EQ(Search(2, "appended"), (std::set<uint32_t>{n}));
  EXPECT_EQ(Search(1, "appended"), (std::set<uint32_t>{}));
}

// --- Brute force ----------------------------------------------------------------------------------

const std::set<std::string>& StopSet() {
  static const std::set<std::string> s = [] {
    std::set<std::string> r;
    for (std::string w : DefaultStopWords()) {
      for (char& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      r.insert(w);
    }
    return r;
  }();
  return s;
}

std::string AsciiLower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// An independent tokenizer for the generated texts: separators are blanks
// and the punctuation the generator uses, "'" is dropped inside a word,
// words are cut to 60 bytes (the generated long words are ASCII).
std::vector<std::string> Tokens(const std::string& text, bool wildcard) {
  std::vector<std::string> out;
  std::string w;
  auto flush = [&] {
    if (!w.empty()) out.push_back(AsciiLower(w.substr(0, 60)));
    w.clear();
  };
  for (char ch : text) {
    if (ch == '*' && wildcard) w += ch;
    else if (ch == ' ' || ch == '-' || ch == ',' || ch == '.' || ch == ':' || ch == '*') flush();
    else if (ch == '\'') continue;
    else w += ch;
  }
  flush();
  return out;
}

bool BruteMatchWords(const std::string& search, const std::vector<std::string>& words, int32_t* occurs) {
  std::vector<std::string> terms = Tokens(search, true);
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  bool all = true;
  int32_t count = 0;
  for (const std::string& t : terms) {
    if (!t.empty() && t.back() == '*') {
      std::string p = t;
      while (!p.empty() && p.back() == '*') p.pop_back();
      int n = 0;
      for (const std::string& w : words) n += w.compare(0, p.size(), p) == 0 ? 1 : 0;
      if (n == 0) all = false;
      count += n;
    } else if (!StopSet().count(t)) {
      const int n = static_cast<int>(std::count(words.begin(), words.end(), t));
      if (n == 0) all = false;
      count += n;
    }
  }
  if (occurs) *occurs = count;
  return all;
}

bool BruteMatch(const std::string& search, const std::string& text, int32_t* occurs) {
  return BruteMatchWords(search, Tokens(text, false), occurs);
}

std::string RandomText(std::mt19937& rng, size_t maxBytes) {
  static const std::vector<std::string> vocab = {
      "the", "and", "of", "a", "brown", "browse", "brow", "bro", "broker", "fox", "fox's", "dog", "lazy",
      "quick", "jumps", "über", "café", "naïve", "zeta", "alpha", "alpine", "alps", "data", "database",
      "base", "x_y", "42", "4x4", "mail", "email", std::string(70, 'l'), std::string(65, 'l') + "zz"};
  static const std::vector<std::string> seps = {" ", "  ", "-", ", ", ". ", ": ", " *"};
  std::string out;
  const int n = std::uniform_int_distribution<int>(0, 9)(rng);
  for (int i = 0; i < n; ++i) {
    std::string w = vocab[std::uniform_int_distribution<size_t>(0, vocab.size() - 1)(rng)];
    const int style = std::uniform_int_distribution<int>(0, 3)(rng);
    if (style == 1) {
      for (char& ch : w) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    } else if (style == 2 && std::isalpha(static_cast<unsigned char>(w[0]))) {
      w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    }
    std::string next = out + (out.empty() ? "" : seps[std::uniform_int_distribution<size_t>(0, seps.size() - 1)(rng)]) + w;
    if (next.size() > maxBytes) break;
    out = next;
  }
  return out;
}

TEST_F(FullTextTest, IndexSearchesMatchABruteForceWordScan) {
  std::mt19937 rng(1571);
  struct Live {
    Doc doc;
    uint32_t number;
  };
  std::map<uint32_t, Live> live;  // by record number
  for (int i = 0; i < 3000; ++i) {
    Doc d;
    d.titleNull = rng() % 17 == 0;
    d.title = RandomText(rng, 100);
    d.bodyNull = rng() % 13 == 0;
    d.body = RandomText(rng, 200);
    const uint32_t n = Append(d);
    live[n] = {d, n};
  }
  // Modify and delete a share of the rows.
  std::vector<uint32_t> numbers;
  for (auto& [n, l] : live) numbers.push_back(n);
  std::shuffle(numbers.begin(), numbers.end(), rng);
  for (size_t i = 0; i < 600; ++i) {
    Live& l = live[numbers[i]];
    Doc after = l.doc;
    if (rng() % 2) after.title = RandomText(rng, 100);
    if (rng() % 2) after.body = RandomText(rng, 200);
    if (rng() % 9 == 0) after.titleNull = !after.titleNull;
    Modify(l.doc, after, l.number);
    l.doc = after;
  }
  for (size_t i = 600; i < 900; ++i) {
    Remove(live[numbers[i]].doc, numbers[i]);
    live.erase(numbers[i]);
  }
  c_->SetCurrentIndex(kFullTextIndexSlot);
  std::string why;
  ASSERT_TRUE(c_->VerifyIndex(&why)) << why;
  c_->SetCurrentIndex(0);

  const std::vector<std::string> searches = {
      "brown", "BROWN", "Brown fox", "fox dog lazy", "the", "the and of", "the fox", "bro*", "BRO*", "brow*",
      "alp* da*", "über", "ÜBER", "caf*", "naïve", "foxs", "fox's", "zeta alpha", "missing", "*", "x_y", "42",
      "4x4 mail", "e*", "th*", "an", "anD fox", std::string(60, 'l'), std::string(70, 'l'), std::string(65, 'l') + "zz", "l*", "",
  };
  auto check = [&](TDataCursor& c) {
    for (uint16_t field : {uint16_t{1}, uint16_t{2}}) {
      std::map<uint32_t, std::vector<std::string>> words;
      for (auto& [n, l] : live) {
        const bool isNull = field == 1 ? l.doc.titleNull : l.doc.bodyNull;
        words[n] = Tokens(isNull ? std::string() : (field == 1 ? l.doc.title : l.doc.body), false);
      }
      for (const std::string& s : searches) {
        std::set<uint32_t> expected;
        for (auto& [n, w] : words) {
          if (BruteMatchWords(s, w, nullptr)) expected.insert(n);
        }
        TRecordsBitmap b;
        if (!c.SearchTextIndex(field, s, b)) {
          // Only prefixes that could match a stop word are left to a scan.
          EXPECT_TRUE(s == "*" || s == "th*") << s;
          EXPECT_EQ(c.EstimateTextSearchCount(field, s), static_cast<int64_t>(c.GetRecordCount()));
          continue;
        }
        std::set<uint32_t> got;
        for (int32_t r = 0; b.FindNext(r);) got.insert(static_cast<uint32_t>(r));
        EXPECT_EQ(got, expected) << "field " << field << " search '" << s << "'";
        EXPECT_GE(c.EstimateTextSearchCount(field, s), static_cast<int64_t>(expected.size())) << s;
      }
    }
  };
  check(*c_);
  // TEXTSEARCH and TEXTOCCURS on the texts agree with the scan too.
  int checked = 0;
  for (auto& [n, l] : live) {
    if (++checked > 150) break;
    for (const std::string& s : searches) {
      int32_t occurs = 0;
      const bool match = BruteMatch(s, l.doc.body, &occurs);
      EXPECT_EQ(c_->TextSearch("Body", s, l.doc.body), match) << s << " in " << l.doc.body;
      EXPECT_EQ(c_->TextOccurs("Body", s, l.doc.body), occurs) << s << " in " << l.doc.body;
    }
    std::vector<uint8_t> rec = Record(l.doc, n);
    EXPECT_TRUE(c_->VerifyRecordTextKeys(rec.data()));
  }
  // Another cursor over the files as written.
  c_->CloseCursor(true);
  c_ = Open();
  check(*c_);
}

}  // namespace
}  // namespace brdb
