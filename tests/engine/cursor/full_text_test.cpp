// Full-text indexes: the word splitter and its UTF-8 rule, TEXTSEARCH and
// TEXTOCCURS on texts, the keys that follow appends, modifications and
// deletions, and index searches checked against a brute-force word scan
// over generated rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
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
#include "tests/engine/cursor/physical_records.h"

namespace brdb {
namespace {

using brdb::testing::GoToRecord;
using brdb::testing::StoredRecord;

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
  // The document's values in rec (a null text is a null field).
  void Fill(std::vector<uint8_t>& rec, const Doc& d) {
    brask::testing::TTestRecord r(*c_, rec.data());
    if (d.titleNull) r.SetNull("Title");
    else r.Set("Title", d.title);
    if (d.bodyNull) r.SetNull("Body");
    else r.Set("Body", d.body);
    r.Set("Plain", "plain words");
    rec = r.bytes();
  }
  // Record editing, whose posts keep the full-text keys: d.id takes the
  // new record's RecordID. Returns the record number.
  uint32_t Append(Doc& d) {
    std::vector<uint8_t> rec = brask::testing::TTestRecord(*c_, false).bytes();
    Fill(rec, d);
    c_->AppendRecord(rec.data());
    const uint32_t number = TDataCursor::GetRecordNumber(rec.data());
    d.id = GetRecordIDOf(StoredRecord(*c_, static_cast<int32_t>(number)).data());
    return number;
  }
  void Modify(const Doc& after, uint32_t number) {
    std::vector<uint8_t> rec = GoToRecord(*c_, static_cast<int32_t>(number));
    c_->BeginRecordEdit(rec.data());
    Fill(rec, after);
    c_->ModifyRecord(rec.data());
  }
  void Remove(uint32_t number) {
    std::vector<uint8_t> rec = GoToRecord(*c_, static_cast<int32_t>(number));
    c_->DeleteRecord(rec.data());
  }
  // Verification of the whole table (records, every index, every record's
  // full-text keys) by a cursor of its own, as a closed exclusive table
  // needs; c_ is opened again afterwards. True when nothing was found.
  bool VerifyTable(std::string* log = nullptr) {
    c_->CloseCursor(false);
    c_.reset();
    std::string lines;
    {
      auto v = db_.NewCursor("docs", true);
      v->SetLogCallback(&lines, [](void* u, const std::string& line) { *static_cast<std::string*>(u) += line + "\n"; });
      const bool clean = v->RepairTable({.VerifyOnly = true});
      if (log != nullptr) *log = lines;
      c_ = Open();
      return clean;
    }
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

// The keys of the full-text index, each as (field number, key word,
// record number), walked by a tree of their own.
std::set<std::tuple<uint16_t, std::string, uint32_t>> TextKeys(TDataCursor& c) {
  std::set<std::tuple<uint16_t, std::string, uint32_t>> out;
  TTableTree words(c, kFullTextIndexSlot);
  for (bool more = words->SeekFirst(); more; more = words->Step(true)) {
    const uint8_t* key = words->EntryKey();
    const uint16_t field = static_cast<uint16_t>(key[1] << 8 | key[2]);  // big-endian
    const char* word = reinterpret_cast<const char*>(key + kTextKeyWordOffset);
    out.emplace(field, std::string(word, strnlen(word, kTextKeyWordBytes)), words->EntryRecord());
  }
  return out;
}

TEST_F(FullTextTest, KeysFollowAppendModifyDeleteAndVerify) {
  Doc d{0, false, "The quick-brown fox's tail: red#brown", false, "a brown dog"};
  const uint32_t n = Append(d);
  EXPECT_EQ(Search(1, "quick brown foxs tail redbrown"), (std::set<uint32_t>{n}));
  EXPECT_EQ(Search(1, "dog"), (std::set<uint32_t>{}));
  EXPECT_EQ(Search(2, "dog"), (std::set<uint32_t>{n}));
  EXPECT_FALSE(c_->SearchTextIndex(3, "plain", *std::make_unique<TRecordsBitmap>()));  // not text-indexed
  EXPECT_EQ(c_->EstimateTextSearchCount(3, "plain"), -1);
  EXPECT_TRUE(c_->IsTextIndexedField(1));
  EXPECT_FALSE(c_->IsTextIndexedField(3));
  // Seven keys: QUICK, BROWN, FOXS, TAIL, REDBROWN (not THE) + BROWN, DOG.
  using Key = std::tuple<uint16_t, std::string, uint32_t>;
  EXPECT_EQ(TextKeys(*c_), (std::set<Key>{{1, "QUICK", n}, {1, "BROWN", n}, {1, "FOXS", n}, {1, "TAIL", n},
                                          {1, "REDBROWN", n}, {2, "BROWN", n}, {2, "DOG", n}}));
  std::string log;
  EXPECT_TRUE(VerifyTable(&log)) << log;

  // A modification touches only the words that changed; a change of a
  // field without text keys leaves the index file alone.
  Doc after = d;
  after.title = "quick grey fox's";
  Modify(after, n);
  EXPECT_EQ(Search(1, "grey"), (std::set<uint32_t>{n}));
  EXPECT_EQ(Search(1, "quick foxs"), (std::set<uint32_t>{n}));
  for (const char* gone : {"brown", "tail", "redbrown"}) EXPECT_EQ(Search(1, gone), (std::set<uint32_t>{})) << gone;
  EXPECT_EQ(TextKeys(*c_), (std::set<Key>{{1, "QUICK", n}, {1, "GREY", n}, {1, "FOXS", n}, {2, "BROWN", n},
                                          {2, "DOG", n}}));
  {
    std::vector<uint8_t> rec = GoToRecord(*c_, static_cast<int32_t>(n));
    c_->BeginRecordEdit(rec.data());
    brask::testing::TTestRecord r(*c_, rec.data());
    r.Set("Plain", "other words");
    const int32_t indexCounter = c_->IndexFile().GetChangeCount();
    c_->ModifyRecord(r.data());
    EXPECT_EQ(c_->IndexFile().GetChangeCount(), indexCounter);
  }
  EXPECT_TRUE(VerifyTable(&log)) << log;

  // Deleting a key behind the index's back: verification finds it, a
  // modification that drops the word reports the corruption and changes
  // nothing, a deletion passes it over.
  c_->GetTable()->LockWrite();
  TKey key{};
  BuildTextIndexKey(c_->GetLocaleId(), 1, "grey", d.id, key.data());
  ASSERT_TRUE(TTableTree(*c_, kFullTextIndexSlot)->Contains(key.data()));
  TTableTree(*c_, kFullTextIndexSlot)->Delete(key.data());
  c_->GetTable()->FlushBuffers(false, true, true, false, false);
  c_->GetTable()->UnlockWrite();
  c_->SaveChangeCounters();
  EXPECT_FALSE(VerifyTable(&log)) << log;
  const auto damaged = TextKeys(*c_);
  EXPECT_EQ(CodeOf([&] { Modify(d, n); }), BRDB_INDEXCORRUPT);
  EXPECT_EQ(TextKeys(*c_), damaged);
  EXPECT_EQ(brask::testing::TTestRecord(*c_, StoredRecord(*c_, static_cast<int32_t>(n)).data()).Text("Title"),
            after.title);
  Remove(n);
  EXPECT_EQ(Search(1, "quick"), (std::set<uint32_t>{}));
  EXPECT_EQ(Search(2, "brown"), (std::set<uint32_t>{}));
  EXPECT_TRUE(TextKeys(*c_).empty());
  EXPECT_EQ(c_->GetCurrentIndex(), 0);  // the caller's index is given back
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
  BuildTextIndexKey(c_->GetLocaleId(), 1, "secret", d.id, key.data());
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
    Modify(after, l.number);
    l.doc = after;
  }
  for (size_t i = 600; i < 900; ++i) {
    Remove(numbers[i]);
    live.erase(numbers[i]);
  }
  c_->SetCurrentIndex(kFullTextIndexSlot);
  std::string why;
  ASSERT_TRUE(c_->VerifyIndex(&why)) << why;
  c_->SetCurrentIndex(0);
  // Every record's keys are there (and point to it).
  ASSERT_TRUE(VerifyTable(&why)) << why;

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
  }
  // Another cursor over the files as written.
  c_->CloseCursor(true);
  c_ = Open();
  check(*c_);
}

}  // namespace
}  // namespace brdb
