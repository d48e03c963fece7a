// Import, export and table streams through a cursor on real table files:
// stream round trips per mode (BLOBs included), change sets applied to a
// table, and a delimited-text round trip with quoting, NULLs and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/engine_signature.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/md5.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_stream.h"
#include "tests/engine/storage/memory_row_table.h"
#include "support/table_description.h"
#include "support/temp_database.h"
#include "support/test_record.h"

namespace brdb {
namespace {

using brask::testing::TTestRecord;

std::string ErrorText(const std::function<void()>& f, uint16_t* code = nullptr) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    if (code != nullptr) *code = e.ErrorCode();
    return e.what();
  }
  return "";
}

// A row as the tests see it: name, value, notes (memo).
struct Row {
  std::optional<std::string> Name;
  std::optional<int32_t> Value;
  std::optional<std::string> Notes;
  bool operator==(const Row&) const = default;
};

class TransferTest : public ::testing::Test {
 protected:
  void Create(const std::string& table, bool withMemo = true) {
    db_.CreateTable(table, withMemo ? "Name:s20,Value:i,Notes:m" : "Name:s20,Value:i");
  }
  std::unique_ptr<TDataCursor> Open(const std::string& table) { return db_.Open(table); }
  void Add(TDataCursor& c, const Row& r) {
    TTestRecord rec(c);
    if (r.Name) rec.Set("Name", *r.Name);
    if (r.Value) rec.Set("Value", *r.Value);
    if (r.Notes && c.GetCursorFieldCount() >= 3) {
      c.OpenBlob(3, rec.data(), {.Mode = kBlobReadWrite, .Temporary = true});
      c.PutBlob(3, rec.data(), 0, r.Notes->data(), static_cast<int32_t>(r.Notes->size()), false);
    }
    rec.Append();
  }
  // The first three fields by position, whatever alter named them.
  Row Read(TDataCursor& c, const TTestRecord& record) {
    Row r;
    const std::vector<TFieldDefinition>& f = c.GetFieldDefinitions();
    if (!record.IsNull(f[0].Name)) r.Name = record.Text(f[0].Name);
    if (!record.IsNull(f[1].Name)) r.Value = static_cast<int32_t>(record.Int(f[1].Name));
    if (c.GetCursorFieldCount() >= 3 && !record.IsNull(f[2].Name)) {
      std::vector<uint8_t> copy = record.bytes();
      int32_t size = c.OpenBlob(3, copy.data(), {.Mode = kBlobReadOnly, .Temporary = true});
      std::string s(static_cast<size_t>(size), '\0');
      if (size > 0) c.GetBlob(3, copy.data(), 0, s.data(), size, false);
      c.FreeBlob(3, copy.data(), false);
      r.Notes = s;
    }
    return r;
  }
  // Visible records in the cursor's order.
  std::vector<Row> Rows(TDataCursor& c) {
    std::vector<Row> out;
    TTestRecord rec(c, false);
    c.SetToBegin();
    while (c.GetNextRecord(rec.data()) == TDataCursor::kReadOk) out.push_back(Read(c, rec));
    return out;
  }
  std::vector<uint32_t> Ids(TDataCursor& c) {
    std::vector<uint32_t> out;
    TTestRecord rec(c, false);
    c.SetToBegin();
    while (c.GetNextRecord(rec.data()) == TDataCursor::kReadOk) out.push_back(rec.RecordId());
    return out;
  }
  std::string Path(const std::string& name) const { return db_.Path() + name; }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }

  brask::testing::TTempDatabase db_;
};

const std::vector<Row> kRows = {
    {"Ann", 31, std::string("first\0line", 10)},
    {"Bob", std::nullopt, std::nullopt},
    {std::nullopt, -7, std::string(70000, 'x')},
    {"Dee", 4, std::string("short")},
};

TEST_F(TransferTest, StreamRoundTripsPerMode) {
  Create("src");
  auto src = Open("src");
  for (const Row& r : kRows) Add(*src, r);
  // A deleted record, so that RecordIDs and record numbers have a gap.
  src->SetToBegin();
  TTestRecord second(*src, false);
  ASSERT_EQ(0, src->GetNextRecord(second.data()));
  ASSERT_EQ(0, src->GetNextRecord(second.data()));
  src->DeleteRecord(second.data());
  std::vector<Row> expected = kRows;
  expected.erase(expected.begin() + 1);
  ASSERT_EQ(expected, Rows(*src));
  const std::vector<uint32_t> srcIds = Ids(*src);

  for (int mode : {kStreamModePlain, kStreamModeIdentity}) {
    SCOPED_TRACE(mode);
    std::vector<uint8_t> stream = src->SaveToStream(mode);
    const std::string name = "dst" + std::to_string(mode);
    Create(name);
    auto dst = Open(name);
    std::vector<int> progress;
    dst->SetProgressCallback(&progress, [](void* p, int32_t percent) {
      static_cast<std::vector<int>*>(p)->push_back(percent);
    });
    EXPECT_EQ(3u, dst->LoadFromStream(stream.data(), stream.size(), mode));
    EXPECT_EQ(expected, Rows(*dst));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(100, progress.back());
    if (mode == kStreamModePlain) EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), Ids(*dst));
    else EXPECT_EQ(srcIds, Ids(*dst));
    // Loading again in mode 0 appends the records a second time.
    if (mode == kStreamModePlain) {
      dst->LoadFromStream(stream.data(), stream.size(), mode);
      EXPECT_EQ(6u, dst->GetRecordCount());
    }
  }

  // An empty stream only reports progress; a short or foreign one is refused.
  Create("other");
  auto other = Open("other");
  EXPECT_EQ(0u, other->LoadFromStream(nullptr, 0, kStreamModePlain));
  std::vector<uint8_t> stream = src->SaveToStream(kStreamModePlain);
  uint16_t code = 0;
  EXPECT_NE(std::string::npos, ErrorText([&] { other->LoadFromStream(stream.data(), 10, 0); }, &code)
                                   .find("Invalid signature in stream data"));
  EXPECT_EQ(BRDB_LOADSTREAMERROR, code);
  db_.Engine().SetEngineSignature("ANOTHERSIG");
  std::vector<uint8_t> foreign = src->SaveToStream(kStreamModePlain);
  db_.Engine().SetEngineSignature(kEngineSignature);
  EXPECT_NE(std::string::npos, ErrorText([&] { other->LoadFromStream(foreign.data(), foreign.size(), 0); })
                                   .find("Invalid signature in stream data"));
  EXPECT_EQ(0u, other->GetRecordCount());
}

TEST_F(TransferTest, ChangeSetAppliesInsertModifyDelete) {
  Create("t", false);
  auto t = Open("t");
  for (const Row& r : {Row{"a", 1, {}}, Row{"b", 2, {}}, Row{"c", 3, {}}}) Add(*t, r);
  // The change set as a client would hold it: the three records with their
  // identity, b modified, c deleted, and one insertion.
  test::MemoryRowTable changes("t", "Name:s20,Value:i");
  ASSERT_EQ(t->GetRecordSize(), changes.RecordSize());
  // A change's status byte: 2 modified, 3 inserted (or deleted).
  TTestRecord rec(*t, false);
  t->SetToBegin();
  while (t->GetNextRecord(rec.data()) == 0) {
    test::MemoryRowTable::Row row;
    if (rec.Text("Name") == "b") rec.Set("Value", 20).data()[0] = 2;
    if (rec.Text("Name") == "c") rec.data()[0] = kRecordDeleted;
    row.Buffer = rec.bytes();
    SetRecordLink(row.Buffer.data(), static_cast<uint32_t>(t->GetPhysicalRecordNo()));
    changes.Records.push_back(row);
  }
  ASSERT_EQ(3u, changes.Records.size());
  TTestRecord inserted(*t, false);
  inserted.Set("Name", "new").data()[0] = 3;
  changes.Records.push_back({inserted.bytes(), {}});
  std::vector<uint8_t> stream = SaveTableToStream(changes, kStreamModeChangeSet, MD5OfString(kEngineSignature));

  // Applied in index order with a range: the cursor's order comes back.
  t->SetIndexNo(0);
  EXPECT_EQ(3u, t->LoadFromStream(stream.data(), stream.size(), kStreamModeChangeSet));
  EXPECT_EQ(0, t->GetCurrentIndex());
  EXPECT_EQ((std::vector<Row>{{"a", 1, {}}, {"b", 20, {}}, {"new", {}, {}}}), Rows(*t));

  // Applying it again: b's stored hash no longer matches the change's.
  uint16_t code = 0;
  ErrorText([&] { t->LoadFromStream(stream.data(), stream.size(), kStreamModeChangeSet); }, &code);
  EXPECT_EQ(BRDB_KEYORRECDELETED, code);
  // An apply-error hook may skip the record instead.
  int asked = 0;
  t->SetApplyErrorHook([&](const TApplyErrorInfo& info) {
    ++asked;
    EXPECT_EQ(kApplyModify, info.Operation);
    return TApplyErrorAction::Abort;
  });
  EXPECT_NO_THROW(t->LoadFromStream(stream.data(), stream.size(), kStreamModeChangeSet));
  EXPECT_EQ(1, asked);

  // Saving a change set of the table writes its deleted record (the
  // insertion above took the slot c left).
  t->SetToBegin();
  ASSERT_EQ(0, t->GetNextRecord(rec.data()));
  t->DeleteRecord(rec.data());
  std::vector<uint8_t> saved = t->SaveToStream(kStreamModeChangeSet);
  test::MemoryRowTable sink("t", "Name:s20,Value:i");
  TStreamLoadOptions o;
  o.Mode = kStreamModeIdentity;
  o.CurrentDigest = o.DefaultDigest = MD5OfString(kEngineSignature);
  EXPECT_EQ(1u, LoadTableFromStream(sink, saved.data(), saved.size(), o));
  ASSERT_EQ(1u, sink.Records.size());
  EXPECT_EQ(1u, GetRecordIDOf(sink.Records[0].Buffer.data()));  // a
}

// A damaged identity stream (a record without a RecordID, a checksum that
// does not match the values) still loads into a table that verifies clean.
TEST_F(TransferTest, DamagedIdentityStreamLeavesATableThatVerifies) {
  Create("src", false);
  auto src = Open("src");
  Add(*src, {"Ann", 1, {}});
  Add(*src, {"Bob", 2, {}});
  TTestRecord first(*src, false);
  src->SetToBegin();
  ASSERT_EQ(0, src->GetNextRecord(first.data()));
  const TDigest16 hash = GetRecordHashOf(first.data());
  std::vector<uint8_t> stream = src->SaveToStream(kStreamModeIdentity);
  auto at = std::search(stream.begin(), stream.end(), hash.begin(), hash.end());
  ASSERT_NE(stream.end(), at);
  std::fill(at - 4, at, uint8_t{0});  // the RecordID before the checksum
  at[3] ^= 0x5a;

  Create("dst", false);
  {
    auto dst = Open("dst");
    EXPECT_EQ(2u, dst->LoadFromStream(stream.data(), stream.size(), kStreamModeIdentity));
    EXPECT_EQ((std::vector<Row>{{"Ann", 1, {}}, {"Bob", 2, {}}}), Rows(*dst));
    const std::vector<uint32_t> ids = Ids(*dst);
    EXPECT_EQ(2u, ids.size());
    EXPECT_EQ(0u, std::count(ids.begin(), ids.end(), 0u));
    EXPECT_NE(ids[0], ids[1]);
  }
  std::string log;
  auto check = db_.NewCursor("dst", true);
  check->SetLogCallback(&log, [](void* u, const std::string& line) { *static_cast<std::string*>(u) += line + "\n"; });
  EXPECT_TRUE(check->RepairTable({.VerifyOnly = true})) << log;
}

TEST_F(TransferTest, ExportImportRoundTripWithQuotesAndNulls) {
  Create("src");
  auto src = Open("src");
  for (const Row& r : {Row{"say \"hi\", ok", 1, std::string("memo")}, Row{std::nullopt, 2, std::nullopt},
                       Row{"plain", std::nullopt, std::nullopt}})
    Add(*src, r);
  TTextTransferOptions opt;
  opt.Headers = true;
  EXPECT_EQ(3u, src->ExportTable(Path("out.txt"), src->GetFieldDefinitions(), opt));
  EXPECT_EQ("Name,Value,Notes\r\n\"say \"\"hi\"\", ok\",1,\r\n,2,\r\n\"plain\",,\r\n", ReadFile("out.txt"));
  // Export without fields.
  EXPECT_NE(std::string::npos,
            ErrorText([&] { src->ExportTable(Path("x.txt"), {}, opt); }).find("No fields specified for export data"));

  Create("dst");
  auto dst = Open("dst");
  EXPECT_EQ(3u, dst->ImportTable(Path("out.txt"), {}, opt));
  // Memo columns are not imported.
  EXPECT_EQ((std::vector<Row>{{"say \"hi\", ok", 1, {}}, {{}, 2, {}}, {"plain", {}, {}}}), Rows(*dst));

  // LF line ends, a last line without one, a skipped column.
  WriteFile("lf.txt", "x,5,ignored\ny,6,zz");
  TFieldDefinition skip;
  TTextTransferOptions plain;
  EXPECT_EQ(2u, dst->ImportTable(Path("lf.txt"), {dst->GetFieldDefinitions()[0], dst->GetFieldDefinitions()[1], skip}, plain));
  EXPECT_EQ(5u, dst->GetRecordCount());

  // Errors: records before the faulty line stay.
  WriteFile("bad.txt", "p,1\r\nq,2,3,4\r\n");
  uint16_t code = 0;
  const std::string text = ErrorText(
      [&] { dst->ImportTable(Path("bad.txt"), {dst->GetFieldDefinitions()[0], dst->GetFieldDefinitions()[1]}, plain); }, &code);
  EXPECT_EQ(BRDB_IMPORTERROR, code);
  EXPECT_NE(std::string::npos, text.find("Invalid number of fields")) << text;
  EXPECT_EQ(6u, dst->GetRecordCount());
  WriteFile("hdr.txt", "Name,Missing\r\nx,1\r\n");
  ErrorText([&] { dst->ImportTable(Path("hdr.txt"), {}, opt); }, &code);
  EXPECT_EQ(BRDB_OUTOFRANGE, code);
}

}  // namespace
}  // namespace brdb

namespace brdb {
namespace {

// --- Alter table ---------------------------------------------------------------------------------

struct Lost {
  int32_t Cause;
  std::string Context;
};
struct LostLog {
  std::vector<Lost> Calls;
  int StopAskingAfter = -1;  // calls before StopAsking is set
  int StopAfter = -1;        // calls before Continue is cleared
};
void OnDataLost(void* p, int32_t cause, const std::string& context, bool& continueWork, bool& stopAsking) {
  auto* log = static_cast<LostLog*>(p);
  log->Calls.push_back({cause, context});
  const int n = static_cast<int>(log->Calls.size());
  if (log->StopAskingAfter >= 0 && n >= log->StopAskingAfter) stopAsking = true;
  if (log->StopAfter >= 0 && n >= log->StopAfter) continueWork = false;
}

class AlterTest : public TransferTest {
 protected:
  // The table's current structure as alter arguments.
  TDataCursor::TAlterTableArgs Current(const std::string& table) {
    auto c = Open(table);
    TDataCursor::TAlterTableArgs a;
    a.Fields = c->GetFieldDefinitions();
    for (TFieldDefinition& f : a.Fields) f.CursorArea.fill(0);
    for (int32_t i = 0; i <= c->GetSecondaryIndexCount(); ++i) a.Indexes.push_back(c->GetIndexDefinition(i));
    a.LastAutoIncValue = -1;
    return a;
  }
  TDataCursor::TAlterPath Alter(const std::string& table, const TDataCursor::TAlterTableArgs& a,
                                LostLog* log = nullptr) {
    auto c = db_.NewCursor(table, true);
    if (log != nullptr) c->SetDataLostCallback(log, OnDataLost);
    return c->AlterTable(a);
  }
  void Fill(const std::string& table) {
    auto c = Open(table);
    for (const Row& r : kRows) Add(*c, r);
  }
  bool Exists(const std::string& name) const {
    std::ifstream in(Path(name));
    return in.good();
  }
};

TEST_F(AlterTest, RenamingAFieldRewritesDefinitionsOnly) {
  Create("t");
  Fill("t");
  auto a = Current("t");
  a.Fields[0].Name = "FullName";
  a.Description = "people";
  TIndexDescriptor byName;
  byName.Name = "ByName";
  byName.KeyFields[0] = 1;
  a.Indexes.push_back(byName);
  a.NoBackup = true;
  EXPECT_EQ(TDataCursor::TAlterPath::IndexRebuild, Alter("t", a));
  EXPECT_FALSE(Exists("t.dbk"));
  a = Current("t");
  a.Description = "people";
  a.Fields[0].Name = "FullName";
  a.Indexes[1].Name = "ByFullName";
  EXPECT_EQ(TDataCursor::TAlterPath::SettingsOnly, Alter("t", a));
  EXPECT_FALSE(Exists("t.dbk"));
  auto c = Open("t");
  EXPECT_EQ("FullName", c->GetFieldDefinitions()[0].Name);
  EXPECT_EQ("people", c->DataFile().Header().Description);
  EXPECT_EQ(4u, c->GetTableRecordCount());
  EXPECT_EQ(4u, c->GetRecordCount());
  EXPECT_EQ(kRows, Rows(*c));
  c->SetIndexName("ByFullName");
  EXPECT_EQ(4u, Rows(*c).size());
}

TEST_F(AlterTest, RestructureConvertsValuesAndNumbersAutoIncFields) {
  Create("t");
  Fill("t");
  const std::vector<uint32_t> ids = Ids(*Open("t"));
  auto a = Current("t");
  // Value becomes AutoInc (nulls get numbers), Name shrinks to 3
  // characters, Notes stays, a new field Extra comes last, and a secondary
  // index on Value is added.
  a.Fields[1].SubType = kSubTypeAutoInc;
  a.Fields[0].Size = 3;
  a.Fields.push_back(brask::testing::ParseFieldDescription(77, "Extra:s5"));
  TIndexDescriptor byValue;
  byValue.Name = "ByValue";
  byValue.KeyFields[0] = 2;
  a.Indexes.push_back(byValue);
  // Below the largest value held (31): nulls still get numbers above it.
  a.LastAutoIncValue = 10;
  LostLog log;
  EXPECT_EQ(TDataCursor::TAlterPath::Restructure, Alter("t", a, &log));
  EXPECT_TRUE(log.Calls.empty());
  EXPECT_TRUE(Exists("t.dbk"));
  auto c = Open("t");
  ASSERT_EQ(4u, c->GetCursorFieldCount());
  EXPECT_EQ(4, c->GetFieldDefinitions()[3].FieldNumber);
  EXPECT_EQ(ids, Ids(*c));
  std::vector<Row> rows = Rows(*c);
  ASSERT_EQ(4u, rows.size());
  EXPECT_EQ("Ann", rows[0].Name);
  EXPECT_EQ(31, rows[0].Value);
  EXPECT_EQ(32, rows[1].Value);  // was null
  EXPECT_EQ(std::string(70000, 'x'), rows[2].Notes);
  EXPECT_EQ(1u, c->GetSecondaryIndexCount());
  EXPECT_EQ(32u, c->DataFile().Header().LastAutoIncValue);
  c.reset();

  // -1 keeps the counter, a smaller value does not lower it.
  auto b = Current("t");
  b.Fields[3].Size = 8;
  b.LastAutoIncValue = 3;
  Alter("t", b);
  EXPECT_EQ(32u, Open("t")->DataFile().Header().LastAutoIncValue);
}

TEST_F(AlterTest, DataLostCausesAndStopping) {
  Create("t");
  Fill("t");
  const std::string before = ReadFile("t.dat") + ReadFile("t.idx") + ReadFile("t.blb");
  auto a = Current("t");
  // Dropping Notes loses it in the three records that have one.
  a.Fields.pop_back();
  LostLog stop;
  stop.StopAfter = 1;
  EXPECT_EQ(TDataCursor::TAlterPath::Restructure, Alter("t", a, &stop));
  ASSERT_EQ(1u, stop.Calls.size());
  EXPECT_EQ(3, stop.Calls[0].Cause);
  EXPECT_EQ("Notes", stop.Calls[0].Context);
  // Stopped: the table is exactly as it was, and no work table is left.
  EXPECT_EQ(before, ReadFile("t.dat") + ReadFile("t.idx") + ReadFile("t.blb"));
  EXPECT_FALSE(Exists("t.dbk"));
  EXPECT_EQ(kRows, Rows(*Open("t")));

  LostLog quiet;
  quiet.StopAskingAfter = 2;
  Alter("t", a, &quiet);
  EXPECT_EQ(2u, quiet.Calls.size());
  EXPECT_EQ(2u, Open("t")->GetCursorFieldCount());
  EXPECT_EQ(4u, Open("t")->GetRecordCount());

  // A unique index over duplicate names: cause 1 with the index name; the
  // duplicates after the first go. A name that does not convert to an
  // integer is cause 4.
  Add(*Open("t"), {"Ann", 9, {}});
  auto b = Current("t");
  TIndexDescriptor unique;
  unique.Name = "UniqueName";
  unique.KeyFields[0] = 1;
  unique.Unique = 1;
  b.Indexes.push_back(unique);
  LostLog dup;
  EXPECT_EQ(TDataCursor::TAlterPath::IndexRebuild, Alter("t", b, &dup));
  ASSERT_EQ(1u, dup.Calls.size());
  EXPECT_EQ(1, dup.Calls[0].Cause);
  EXPECT_EQ("UniqueName", dup.Calls[0].Context);
  EXPECT_EQ(4u, Open("t")->GetRecordCount());

  auto d = Current("t");
  d.Fields[0].DataType = kTypeInteger;
  d.Fields[0].Size = 0;
  d.Indexes.resize(1);
  LostLog conv;
  Alter("t", d, &conv);
  ASSERT_FALSE(conv.Calls.empty());
  EXPECT_EQ(4, conv.Calls[0].Cause);
  EXPECT_EQ("Name", conv.Calls[0].Context);

  // A key field that names no field.
  auto e = Current("t");
  TIndexDescriptor bad;
  bad.Name = "Bad";
  bad.KeyFields[0] = 99;
  e.Indexes.push_back(bad);
  uint16_t code = 0;
  ErrorText([&] { Alter("t", e); }, &code);
  EXPECT_EQ(BRDB_OUTOFRANGE, code);
}

}  // namespace
}  // namespace brdb
