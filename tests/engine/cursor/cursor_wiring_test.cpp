// Record editing together with BLOB access, the full-text index and
// filters: BLOB values of every size through append, modify, delete and
// cancel; text keys (memo fields included) that follow every edit; and
// TEXTSEARCH filters answered by the index against record-by-record
// evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter.h"
#include "engine/cursor/full_text_words.h"
#include "engine/cursor/table_tree.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/exp_token.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/blob_file_format.h"
#include "engine/storage/data_table.h"
#include "engine/storage/format_io.h"
#include "engine/storage/local_table_files.h"
#include "support/table_description.h"
#include "support/temp_database.h"
#include "support/test_record.h"
#include "tests/engine/cursor/physical_records.h"

namespace brdb {
namespace {

using brdb::testing::GoToRecord;
using brdb::testing::StoredRecord;

using brask::testing::TTestRecord;
using Bytes = std::vector<uint8_t>;

// Name VARCHAR(40), Memo (text-indexed with Name), Pic (a graphic BLOB,
// compressed), Bin (a binary BLOB, not compressed).
constexpr uint16_t kName = 1, kMemo = 2, kPic = 3, kBin = 4;

TCreateTableArgs DocsDefinition() {
  TCreateTableArgs a = brask::testing::ParseTableDescription("Name:s40,Memo:m,Pic:m,Bin:m");
  a.IndexPageSize = 1024;
  a.Fields[2].SubType = kSubTypeGraphic;
  a.Fields[2].Compression = 6;
  a.Fields[3].SubType = 0;
  a.FullText.KeyFieldCount = 2;
  a.FullText.KeyFields[0] = kName;
  a.FullText.KeyFields[1] = kMemo;
  return a;
}

Bytes Random(size_t n, uint32_t seed) {
  Bytes v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}
Bytes Repeating(size_t n) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>("memo text "[i % 10]);
  return v;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Row {
  std::string name;
  Bytes memo, pic, bin;
};

class CursorWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.CreateTable("docs", DocsDefinition());
    c_ = Open();
  }
  std::unique_ptr<TDataCursor> Open() { return db_.Open("docs"); }
  // What a record holds of a BLOB field: the null flag, then the first
  // block or an open handle, then the chain's stamp.
  uint16_t At(uint16_t field) const { return c_->FieldByNumber(field)->Offset; }
  int32_t Ref(const Bytes& rec, uint16_t field) const {
    return static_cast<int32_t>(fmt::GetU32(rec.data() + At(field) + 1));
  }
  uint32_t Stamp(const Bytes& rec, uint16_t field) const { return fmt::GetU32(rec.data() + At(field) + 5); }
  bool IsNull(const Bytes& rec, const char* field) { return TTestRecord(*c_, rec.data()).IsNull(field); }
  void Put(Bytes& rec, uint16_t field, const Bytes& value) {
    c_->OpenBlob(field, rec.data(), {.Mode = kBlobReadWrite});
    c_->TruncateBlob(field, rec.data(), 0, false);
    c_->PutBlob(field, rec.data(), 0, value.data(), static_cast<int32_t>(value.size()), false);
  }
  // Through the editing API; the edit buffer's BLOBs are given back after
  // the post, as the component layer does.
  uint32_t Append(const Row& r) {
    Bytes rec(c_->GetRecordSize(), 0);
    c_->InitRecord(rec.data());
    c_->SetFieldData(kName, rec.data(), r.name.c_str());
    Put(rec, kMemo, r.memo);
    Put(rec, kPic, r.pic);
    Put(rec, kBin, r.bin);
    c_->AppendRecord(rec.data());
    c_->ReleaseRecordBlobs(rec.data(), false);
    return TDataCursor::GetRecordNumber(rec.data());
  }
  // Changes the given parts of record n.
  void Modify(uint32_t n, const std::optional<std::string>& name, const std::optional<Bytes>& memo,
              const std::optional<Bytes>& pic = std::nullopt) {
    Bytes rec = GoToRecord(*c_, static_cast<int32_t>(n));
    c_->BeginRecordEdit(rec.data());
    if (name) c_->SetFieldData(kName, rec.data(), name->c_str());
    if (memo) Put(rec, kMemo, *memo);
    if (pic) Put(rec, kPic, *pic);
    c_->ModifyRecord(rec.data());
    c_->ReleaseRecordBlobs(rec.data(), false);
  }
  void Delete(uint32_t n) {
    Bytes rec = GoToRecord(*c_, static_cast<int32_t>(n));
    c_->DeleteRecord(rec.data());
  }
  Bytes Stored(TDataCursor& c, uint32_t n) { return StoredRecord(c, static_cast<int32_t>(n)); }
  Bytes Read(TDataCursor& c, uint32_t n, uint16_t field) {
    Bytes rec = Stored(c, n);
    int32_t size = c.OpenBlob(field, rec.data(), {.Mode = kBlobReadOnly});
    Bytes out(static_cast<size_t>(size));
    EXPECT_EQ(size, c.GetBlob(field, rec.data(), 0, out.data(), size, false));
    c.FreeBlob(field, rec.data(), false);
    return out;
  }
  void ExpectRow(TDataCursor& c, uint32_t n, const Row& r) {
    EXPECT_EQ(Read(c, n, kMemo), r.memo);
    EXPECT_EQ(Read(c, n, kPic), r.pic);
    EXPECT_EQ(Read(c, n, kBin), r.bin);
  }
  TBlobFile& Blob() { return c_->Files().Blob(); }
  uint32_t FreeBlocks() { return CountFreeBlobBlocks(Blob()); }
  std::set<int32_t> Members(const TRecordsBitmap& b) {
    std::set<int32_t> out;
    for (int32_t r = 0; b.FindNext(r);) out.insert(r);
    return out;
  }

  brask::testing::TTempDatabase db_;
  std::unique_ptr<TDataCursor> c_;
};

TEST_F(CursorWiringTest, BlobValuesFollowAppendModifyDeleteAndCancel) {
  const std::vector<size_t> sizes = {0, 1, 494, 495, 70000, 1u << 20};
  std::map<uint32_t, Row> rows;
  uint32_t seed = 1;
  for (size_t size : sizes) {
    Row r{"r" + std::to_string(size), Repeating(size), Random(size, seed), Random(size / 2, seed + 100)};
    ++seed;
    rows[Append(r)] = r;
  }
  {
    auto other = Open();
    for (const auto& [n, r] : rows) {
      SCOPED_TRACE(r.name);
      ExpectRow(*other, n, r);
      const Bytes rec = Stored(*other, n);
      EXPECT_EQ(IsNull(rec, "Memo"), r.memo.empty()) << "an empty BLOB is a null field";
      EXPECT_GE(Ref(rec, kMemo), 0) << "no handle reaches the stored record";
    }
  }
  const uint32_t big = std::prev(rows.end())->first;

  // Changing only the name keeps every stored reference and stamp, also
  // with a BLOB opened (not changed) on the edit buffer.
  {
    const Bytes before = Stored(*c_, big);
    Bytes rec = GoToRecord(*c_, static_cast<int32_t>(big));
    c_->BeginRecordEdit(rec.data());
    c_->OpenBlob(kMemo, rec.data(), {.Mode = kBlobReadOnly});
    c_->SetFieldData(kName, rec.data(), "renamed");
    c_->ModifyRecord(rec.data());
    c_->ReleaseRecordBlobs(rec.data(), false);
    rows[big].name = "renamed";
    const Bytes after = Stored(*c_, big);
    for (uint16_t off : {kMemo, kPic, kBin}) {
      EXPECT_EQ(Ref(after, off), Ref(before, off));
      EXPECT_EQ(Stamp(after, off), Stamp(before, off));
    }
  }
  // Changing one BLOB keeps the others' references; emptying one frees
  // its chain and nulls the field.
  {
    const Bytes before = Stored(*c_, big);
    rows[big].pic = Random(300000, 77);
    Modify(big, std::nullopt, std::nullopt, rows[big].pic);
    const Bytes after = Stored(*c_, big);
    EXPECT_EQ(Ref(after, kMemo), Ref(before, kMemo));
    EXPECT_EQ(Ref(after, kBin), Ref(before, kBin));
    EXPECT_NE(Stamp(after, kPic), Stamp(before, kPic));
    const uint32_t freeBefore = FreeBlocks();
    rows[big].memo.clear();
    Modify(big, std::nullopt, Bytes{});
    EXPECT_TRUE(IsNull(Stored(*c_, big), "Memo"));
    EXPECT_EQ(Ref(Stored(*c_, big), kMemo), 0);
    EXPECT_GT(FreeBlocks(), freeBefore);
  }
  // Cancel: the stored values stay; the unmodified BLOBs of the edit are
  // freed, the modified one stays open until the caller frees it.
  {
    const uint32_t n = rows.begin()->first + 2;  // the 494-byte row
    Bytes rec = GoToRecord(*c_, static_cast<int32_t>(n));
    c_->BeginRecordEdit(rec.data());
    c_->OpenBlob(kBin, rec.data(), {.Mode = kBlobReadOnly});
    Put(rec, kMemo, Text("never stored"));
    c_->CancelRecord();
    c_->FreeUnmodifiedBlobs(rec.data());
    EXPECT_EQ(c_->FindOpenBlob(kBin, rec.data(), false), nullptr);
    ASSERT_NE(c_->FindOpenBlob(kMemo, rec.data(), false), nullptr);
    c_->FreeBlob(kMemo, rec.data(), false);
  }
  {
    auto other = Open();
    for (const auto& [n, r] : rows) {
      SCOPED_TRACE(r.name);
      ExpectRow(*other, n, r);
    }
  }
  // Deleting frees every chain; new values of the same sizes reuse the
  // blocks instead of growing the file.
  const uint32_t blocks = Blob().BlockCount();
  const uint32_t freeBefore = FreeBlocks();
  std::vector<Row> deleted;
  for (auto it = rows.begin(); it != rows.end();) {
    if (it->second.pic.size() >= 70000) {
      deleted.push_back(it->second);
      Delete(it->first);
      it = rows.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_GT(FreeBlocks(), freeBefore);
  for (Row& r : deleted) {
    r.name += "-again";
    rows[Append(r)] = r;
  }
  EXPECT_EQ(Blob().BlockCount(), blocks);
  auto other = Open();
  for (const auto& [n, r] : rows) {
    SCOPED_TRACE(r.name);
    ExpectRow(*other, n, r);
  }
}

// --- Text keys of string and memo fields through the editing API ---------------------------------

const char* const kVocabulary[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};

std::string Words(std::mt19937& rng, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (!s.empty()) s += ' ';
    s += kVocabulary[rng() % std::size(kVocabulary)];
  }
  return s;
}

bool HasWord(const std::string& text, const std::string& word) {
  std::string padded = " " + text + " ";
  return padded.find(" " + word + " ") != std::string::npos;
}

class TextIndexWiringTest : public CursorWiringTest {
 protected:
  void ExpectIndexMatchesRows() {
    for (const char* word : kVocabulary) {
      for (uint16_t field : {kName, kMemo}) {
        std::set<int32_t> expected;
        for (const auto& [n, r] : rows_) {
          const std::string text = field == kName ? r.name : std::string(r.memo.begin(), r.memo.end());
          if (HasWord(text, word)) expected.insert(static_cast<int32_t>(n));
        }
        TRecordsBitmap b;
        ASSERT_TRUE(c_->SearchTextIndex(field, word, b));
        EXPECT_EQ(Members(b), expected) << word << " in field " << field;
      }
    }
  }
  std::map<uint32_t, Row> rows_;
};

TEST_F(TextIndexWiringTest, AppendModifyDeleteKeepTextSearchEqualToAScan) {
  std::mt19937 rng(5);
  for (int i = 0; i < 60; ++i) {
    Row r{Words(rng, 1 + static_cast<int>(rng() % 3)), Text(Words(rng, static_cast<int>(rng() % 6))), {}, {}};
    rows_[Append(r)] = r;
  }
  ExpectIndexMatchesRows();
  for (int i = 0; i < 80; ++i) {
    auto it = rows_.begin();
    std::advance(it, static_cast<long>(rng() % rows_.size()));
    const uint32_t n = it->first;
    switch (rng() % 4) {
      case 0:
        it->second.name = Words(rng, 2);
        Modify(n, it->second.name, std::nullopt);
        break;
      case 1:
        it->second.memo = Text(Words(rng, static_cast<int>(rng() % 5)));
        Modify(n, std::nullopt, it->second.memo);
        break;
      case 2:
        it->second.name = Words(rng, 1);
        it->second.memo = Text(Words(rng, 3));
        Modify(n, it->second.name, it->second.memo);
        break;
      default:
        Delete(n);
        rows_.erase(it);
        Row r{Words(rng, 2), Text(Words(rng, 4)), {}, {}};
        rows_[Append(r)] = r;
        break;
    }
  }
  ExpectIndexMatchesRows();
  // Another cursor (fresh caches) sees the same keys.
  c_ = Open();
  ExpectIndexMatchesRows();
}

TEST_F(TextIndexWiringTest, TheSameOpenMemoPostedTwiceReplacesItsOwnWords) {
  // The edit buffer keeps its BLOB open across two posts: the second
  // post's old words are those of the first post.
  Bytes rec = GoToRecord(*c_, static_cast<int32_t>(Append({"golf", Text("alpha bravo"), {}, {}})));
  c_->BeginRecordEdit(rec.data());
  Put(rec, kMemo, Text("charlie"));
  c_->ModifyRecord(rec.data());
  c_->BeginRecordEdit(rec.data());
  Put(rec, kMemo, Text("delta"));
  c_->ModifyRecord(rec.data());
  c_->ReleaseRecordBlobs(rec.data(), false);
  rows_[TDataCursor::GetRecordNumber(rec.data())] = {"golf", Text("delta"), {}, {}};
  ExpectIndexMatchesRows();
}

TEST_F(TextIndexWiringTest, AFailedModifyRestoresTheRecordAndItsKeys) {
  const uint32_t n = Append({"alpha bravo", Text("charlie"), {}, {}});
  rows_[n] = {"alpha bravo", Text("charlie"), {}, {}};
  rows_[Append({"delta", Text("echo"), {}, {}})] = {"delta", Text("echo"), {}, {}};
  // Damage the index: the key of "alpha" goes missing.
  c_->GetTable()->LockWrite();
  {
    TKey key{};
    BuildTextIndexKey(c_->GetLocaleId(), kName, "alpha", GetRecordIDOf(Stored(*c_, n).data()), key.data());
    TTableTree words(*c_, kFullTextIndexSlot);
    ASSERT_TRUE(words->Contains(key.data()));
    words->Delete(key.data());
  }
  c_->GetTable()->FlushBuffers(false, true, true, true, false);
  c_->GetTable()->UnlockWrite();
  c_->SaveChangeCounters();
  rows_[n].name = "bravo";  // what the index now says of it
  // Renaming drops "alpha", whose key is missing: the index is corrupt, nothing changes.
  uint16_t code = 0;
  try {
    Modify(n, "golf hotel", Text("foxtrot"));
  } catch (const EBRDBEngineError& e) {
    code = e.ErrorCode();
  }
  EXPECT_EQ(code, BRDB_INDEXCORRUPT);
  c_->FreeAllBlobs(true);
  const Bytes rec = Stored(*c_, n);
  EXPECT_EQ(TTestRecord(*c_, rec.data()).Text("Name"), "alpha bravo");
  EXPECT_EQ(Read(*c_, n, kMemo), Text("charlie"));
  ExpectIndexMatchesRows();
  std::string why;
  c_->SetCurrentIndex(0);
  EXPECT_TRUE(c_->VerifyIndex(&why)) << why;
}

// --- Filters over the text index and memo columns -------------------------------------------------

TEST_F(TextIndexWiringTest, TextSearchFiltersFromTheIndexEqualRecordByRecord) {
  std::mt19937 rng(9);
  for (int i = 0; i < 200; ++i) {
    Row r{Words(rng, 2), Text(Words(rng, static_cast<int>(rng() % 5))), {}, {}};
    rows_[Append(r)] = r;
  }
  for (uint32_t n = 7; n <= 200; n += 10) {
    Delete(n);
    rows_.erase(n);
  }
  struct Case {
    std::string condition;
    std::string word;
    uint16_t field;
    bool negated;
    uint8_t level;  // NOT of an index condition counts as partial
  };
  const Case cases[] = {
      {"TEXTSEARCH('alpha' IN Memo)", "alpha", kMemo, false, kFullyOptimized},
      {"TEXTSEARCH('delta' IN Name)", "delta", kName, false, kFullyOptimized},
      {"TEXTSEARCH('echo' IN Memo) = FALSE", "echo", kMemo, true, kFullyOptimized},
      {"NOT TEXTSEARCH('golf' IN Memo)", "golf", kMemo, true, kPartiallyOptimized},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.condition);
    std::set<int32_t> expected;
    for (const auto& [n, r] : rows_) {
      const std::string text = k.field == kName ? r.name : std::string(r.memo.begin(), r.memo.end());
      if (HasWord(text, k.word) != k.negated) expected.insert(static_cast<int32_t>(n));
    }
    ASSERT_FALSE(expected.empty());
    TFilterArgs a;
    a.FilterText = k.condition;
    TFilter* f = c_->AddFilter(a);
    EXPECT_EQ(f->OptimizeLevel, k.level) << "answered by the text index";
    c_->ActivateFilter(f);
    EXPECT_EQ(Members(c_->GetFilterBitmap()), expected);
    c_->DropFilter(f);
    // The same words counted record by record.
    TFilterArgs slow;
    const std::string column = k.field == kName ? "Name" : "Memo";
    slow.FilterText = "TEXTOCCURS('" + k.word + "' IN " + column + ") " + (k.negated ? "= 0" : "> 0");
    f = c_->AddFilter(slow);
    EXPECT_EQ(f->OptimizeLevel, kUnoptimized);
    c_->ActivateFilter(f);
    EXPECT_EQ(Members(c_->GetFilterBitmap()), expected);
    c_->DropFilter(f);
  }
  // A prefix that could match a stop word has no keys to answer it: the
  // filter falls back to evaluating the records.
  {
    std::set<int32_t> expected;
    for (const auto& [n, r] : rows_)
      if (std::string(r.memo.begin(), r.memo.end()).find("ho") != std::string::npos) {
        const std::string text = " " + std::string(r.memo.begin(), r.memo.end());
        if (text.find(" ho") != std::string::npos) expected.insert(static_cast<int32_t>(n));
      }
    TFilterArgs a;
    a.FilterText = "TEXTSEARCH('ho*' IN Memo)";
    TFilter* f = c_->AddFilter(a);
    c_->ActivateFilter(f);
    EXPECT_EQ(Members(c_->GetFilterBitmap()), expected);
    c_->DropFilter(f);
  }
}

TEST_F(TextIndexWiringTest, FiltersAndExpressionsReadMemoColumnsAsText) {
  rows_[Append({"one", Text("the quick brown fox"), {}, {}})] = {};
  rows_[Append({"two", Text("lazy dogs"), {}, {}})] = {};
  const uint32_t empty = Append({"three", {}, {}, {}});
  const uint32_t big = Append({"four", Text(std::string(100000, 'x') + " fox"), {}, {}});
  const struct {
    const char* condition;
    std::set<int32_t> expected;
  } cases[] = {
      {"Memo LIKE '%fox%'", {1, static_cast<int32_t>(big)}},
      {"Memo = 'lazy dogs'", {2}},
      {"Memo IS NULL", {static_cast<int32_t>(empty)}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.condition);
    TFilterArgs a;
    a.FilterText = k.condition;
    TFilter* f = c_->AddFilter(a);
    c_->ActivateFilter(f);
    EXPECT_EQ(Members(c_->GetFilterBitmap()), k.expected);
    c_->DropFilter(f);
  }
  // A memo column in an expression on the current record.
  GoToRecord(*c_, 2);
  TExpToken column;
  column.FieldNo = kMemo;
  column.Name = "Memo";
  c_->ReadColumn(nullptr, column);
  EXPECT_FALSE(column.IsNull);
  EXPECT_STREQ(reinterpret_cast<const char*>(column.Value()), "lazy dogs");
}

}  // namespace
}  // namespace brdb
