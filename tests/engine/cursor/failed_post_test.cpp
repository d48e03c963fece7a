// A post that fails changes nothing: whichever write of the files fails
// (through the fault-injecting file layer) and whatever damage stops it (a
// BLOB free list that leads out of the file), the table's three files are
// byte for byte as before, for a table opened shared or exclusive, inside a
// transaction or not; a commit whose write fails leaves the files as
// before and can be made again. A stale index entry (its record deleted or
// holding another key) is refused with the index-damage error instead of
// handing out another row.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/format_io.h"
#include "platform/os/fault_env.h"
#include "platform/os/posix_env.h"
#include "support/table_description.h"
#include "support/temp_database.h"
#include "support/test_record.h"

namespace brdb {
namespace {

using brask::os::EnvOp;
using brask::testing::TTestRecord;

uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// A memo of 0 to 2600 bytes tied to the row and its version: most take
// several 512-byte blocks.
std::string NotesOf(int32_t code, int32_t version) {
  const uint32_t h = static_cast<uint32_t>(code) * 2654435761u ^ static_cast<uint32_t>(version) * 40503u;
  if (h % 9 == 0) return {};
  std::string s;
  const std::string unit = "c" + std::to_string(code) + "v" + std::to_string(version) + ";";
  while (s.size() < 200 + h % 2400) s += unit;
  return s;
}

// Installs the fault-injecting file layer before the fixture's engine.
struct FaultEnvFirst {
  FaultEnvFirst() { brask::os::Env::SetDefault(&fault); }
  ~FaultEnvFirst() { brask::os::Env::SetDefault(nullptr); }
  brask::os::PosixEnv posix;
  brask::os::FaultInjectionEnv fault{&posix};
};

constexpr int32_t kByCode = 1;
constexpr uint16_t kCode = 1, kName = 2, kNotes = 3;

class FailedPostTest : public FaultEnvFirst, public ::testing::Test {
 protected:
  void SetUp() override {
    // Small caches, so that a post writes changed units before its flush
    // to make room.
    TEngineSettings& s = temp_.Engine().Settings;
    s.MaxTableDataBufferSize = 1024;
    s.MaxTableIndexBufferSize = 3072;
    s.MaxTableBlobBufferSize = 2048;
    temp_.Session().SetLockRetryCount(2);
    temp_.Session().SetLockWaitTime(1);
    TCreateTableArgs args = brask::testing::ParseTableDescription("Code:i,Name:s20,Notes:m;ByCode:Code:u,ByName:Name");
    args.IndexPageSize = 1024;
    temp_.CreateTable("items", args);
    auto c = temp_.Open("items", true);
    for (int32_t code = 1; code <= 150; ++code) Append(*c, code, 0);
  }

  std::unique_ptr<TDataCursor> Open(bool exclusive) {
    auto c = temp_.Open("items", exclusive);
    c->SetCurrentIndex(kByCode);
    return c;
  }

  std::map<std::string, std::string> TableFiles() const {
    std::map<std::string, std::string> files;
    for (const char* ext : {".dat", ".idx", ".blb"}) files[ext] = temp_.Dir().Read(std::string("items") + ext);
    return files;
  }

  static void PutNotes(TDataCursor& c, std::vector<uint8_t>& rec, const std::string& notes) {
    c.OpenBlob(kNotes, rec.data(), {.Mode = kBlobReadWrite});
    c.TruncateBlob(kNotes, rec.data(), 0, false);
    if (!notes.empty()) c.PutBlob(kNotes, rec.data(), 0, notes.data(), static_cast<int32_t>(notes.size()), false);
  }
  static void Append(TDataCursor& c, int32_t code, int32_t version) {
    std::vector<uint8_t> rec = TTestRecord(c).Set("Code", code).Set("Name", "n" + std::to_string(code) + "v" + std::to_string(version)).bytes();
    PutNotes(c, rec, NotesOf(code, version));
    try {
      c.AppendRecord(rec.data(), TAppendOptions{.Resync = false});
    } catch (...) {
      c.FreeBlob(kNotes, rec.data(), false);
      throw;
    }
    c.FreeBlob(kNotes, rec.data(), false);
  }
  static bool Seek(TDataCursor& c, int32_t code) {
    const std::vector<uint8_t> probe = TTestRecord(c, false).Set("Code", code).bytes();
    return c.FindKey({.Record = probe.data()});
  }
  static void Modify(TDataCursor& c, int32_t code, int32_t version) {
    ASSERT_TRUE(Seek(c, code)) << code;
    std::vector<uint8_t> rec = c.GetCurrentRecordBuffer();
    c.BeginRecordEdit(rec.data());
    rec = c.GetEditOriginal();
    c.SetFieldData(kName, rec.data(), ("n" + std::to_string(code) + "v" + std::to_string(version)).c_str());
    PutNotes(c, rec, NotesOf(code, version));
    try {
      c.ModifyRecord(rec.data(), TModifyOptions{.Resync = false});
    } catch (...) {
      c.CancelRecord();
      c.FreeBlob(kNotes, rec.data(), false);
      throw;
    }
    c.FreeBlob(kNotes, rec.data(), false);
  }
  static void Delete(TDataCursor& c, int32_t code) {
    ASSERT_TRUE(Seek(c, code)) << code;
    const std::vector<uint8_t> rec = c.GetCurrentRecordBuffer();
    c.DeleteRecord(rec.data(), false);
  }

  // The row's version from its name; -1 when the row is not there. Its
  // memo must be that of the version.
  int32_t VersionOf(int32_t code) {
    auto c = Open(true);
    if (!Seek(*c, code)) return -1;
    std::vector<uint8_t> rec = c->GetCurrentRecordBuffer();
    const std::string name = TTestRecord(*c, rec.data()).Text("Name");
    const int32_t version = std::atoi(name.substr(name.find('v') + 1).c_str());
    const int32_t size = c->OpenBlob(kNotes, rec.data(), {.Mode = kBlobReadOnly});
    std::string notes(static_cast<size_t>(size), '\0');
    if (size > 0) c->GetBlob(kNotes, rec.data(), 0, notes.data(), size, false);
    c->FreeBlob(kNotes, rec.data(), false);
    EXPECT_EQ(notes, NotesOf(code, version)) << "row " << code;
    return version;
  }

  // The verification's findings; empty when the table is clean.
  std::string Findings() {
    auto c = temp_.NewCursor("items", true);
    std::string log;
    c->SetLogCallback(&log, [](void* u, const std::string& line) {
      if (line.rfind("Verification of table", 0) != 0) *static_cast<std::string*>(u) += line + "\n";
    });
    c->RepairTable({.VerifyOnly = true});
    return log;
  }

  brask::testing::TTempDatabase temp_;
};

// Each write of a post fails in turn (the journal's, an early write of a
// changed unit to make room, the flush's): every failed post leaves the
// files as they were, and once no write fails the post goes through.
TEST_F(FailedPostTest, AFailedWriteAtAnyPointLeavesTheFilesAsTheyWere) {
  struct Case {
    const char* what;
    bool exclusive;
    int op;  // 0 append, 1 modify, 2 delete
  };
  // Rows whose memos are long, so that the post changes more units than
  // the small caches hold.
  std::vector<int32_t> longRows;
  for (int32_t code = 20; longRows.size() < 4; ++code)
    if (NotesOf(code, 0).size() > 1500 && NotesOf(code, 1).size() > 1500) longRows.push_back(code);
  int32_t nextCode = 1000;
  for (const Case& k : {Case{"shared append", false, 0}, Case{"shared modify", false, 1}, Case{"shared delete", false, 2},
                        Case{"exclusive append", true, 0}, Case{"exclusive modify", true, 1},
                        Case{"exclusive delete", true, 2}}) {
    SCOPED_TRACE(k.what);
    const int32_t code = k.op == 0 ? nextCode++ : longRows[static_cast<size_t>(k.op - 1) * 2 + (k.exclusive ? 1 : 0)];
    int failures = 0;
    for (int skip = 0;; ++skip) {
      ASSERT_LT(skip, 300) << "the post never went through";
      auto c = Open(k.exclusive);
      const auto before = TableFiles();
      fault.FailNext(EnvOp::WriteFile, EIO, 1, skip);
      const uint16_t error = CodeOf([&] {
        if (k.op == 0) Append(*c, code, 0);
        else if (k.op == 1) Modify(*c, code, 1);
        else Delete(*c, code);
      });
      fault.ClearFaults();
      if (error == 0) break;
      ++failures;
      EXPECT_EQ(error, BRDB_WRITEERR) << "write " << skip;
      EXPECT_TRUE(TableFiles() == before) << "write " << skip << " failed, the files changed";
      c.reset();
      EXPECT_TRUE(TableFiles() == before) << "write " << skip << " failed, the files changed on close";
      if (HasFailure()) return;
    }
    // Shared: the journal's write, early writes and the flush's;
    // exclusive: the early writes of changed units.
    EXPECT_GE(failures, k.exclusive ? 1 : 3);
    EXPECT_EQ(VersionOf(code), k.op == 0 ? 0 : k.op == 1 ? 1 : -1);
    EXPECT_EQ(Findings(), "");
  }
}

// Exclusive: a failed post keeps the changes held in the caches before it
// (posts made earlier, not yet written) and takes back only its own.
TEST_F(FailedPostTest, AFailedPostKeepsTheChangesMadeBeforeItInTheCaches) {
  int failures = 0;
  for (int skip = 0;; ++skip) {
    ASSERT_LT(skip, 300);
    auto c = Open(true);
    const int32_t earlier = 2000 + skip;
    Append(*c, earlier, 0);
    Modify(*c, 40, skip + 1);
    fault.FailNext(EnvOp::WriteFile, EIO, 1, skip);
    const uint16_t error = CodeOf([&] { Modify(*c, 41, skip + 1); });
    fault.ClearFaults();
    c.reset();
    EXPECT_EQ(VersionOf(earlier), 0);
    EXPECT_EQ(VersionOf(40), skip + 1);
    if (error == 0) {
      EXPECT_EQ(VersionOf(41), skip + 1);
      break;
    }
    ++failures;
    EXPECT_EQ(VersionOf(41), 0) << "write " << skip;
    if (HasFailure()) return;
  }
  EXPECT_GE(failures, 1);
  EXPECT_EQ(Findings(), "");
}

// A commit whose write fails leaves the files as they were and the
// transaction open; made again, it writes everything.
TEST_F(FailedPostTest, AFailedCommitLeavesTheFilesAndCanBeMadeAgain) {
  int failures = 0;
  for (int skip = 0;; ++skip) {
    ASSERT_LT(skip, 75);
    uint16_t error = 0;
    {
      auto c = Open(false);
      TDataDirectory& db = temp_.Database();
      db.StartTransaction(false, {"items"});
      Append(*c, 3000 + skip, 0);
      Modify(*c, 60, skip + 1);
      Delete(*c, 70 + skip);
      const auto before = TableFiles();
      fault.FailNext(EnvOp::WriteFile, EIO, 1, skip);
      error = CodeOf([&] { db.Commit(false, true); });
      fault.ClearFaults();
      if (error != 0) {
        ++failures;
        EXPECT_EQ(error, BRDB_WRITEERR);
        EXPECT_TRUE(TableFiles() == before) << "write " << skip;
        ASSERT_TRUE(db.InTransaction());
        db.Commit(false, true);
      }
    }
    EXPECT_EQ(VersionOf(3000 + skip), 0);
    EXPECT_EQ(VersionOf(60), skip + 1);
    EXPECT_EQ(VersionOf(70 + skip), -1);
    if (HasFailure()) return;
    if (error == 0) break;
  }
  EXPECT_GE(failures, 3);
  EXPECT_EQ(Findings(), "");
}

// The head of the BLOB free list leads out of the file: every post that
// needs a new block stops with 8963 and leaves the files as they were,
// shared, exclusive or in a transaction; posts that need none go through,
// and verification names the damage (and nothing else).
TEST_F(FailedPostTest, ADamagedBlobFreeListStopsThePostsThatMeetItAndChangesNothing) {
  // Rows and versions whose memo takes blocks, and one whose memo is empty.
  std::vector<int32_t> withNotes;
  for (int32_t code = 5; withNotes.size() < 8; ++code)
    if (!NotesOf(code, 0).empty() && !NotesOf(code, 5).empty() && !NotesOf(4000 + code, 0).empty())
      withNotes.push_back(code);
  int32_t emptyVersion = 6;
  while (!NotesOf(withNotes[7], emptyVersion).empty()) ++emptyVersion;
  {
    auto c = Open(true);
    Delete(*c, withNotes[0]);
  }
  std::string blb = temp_.Dir().Read("items.blb");
  const uint32_t head = fmt::GetU32(reinterpret_cast<const uint8_t*>(blb.data()) + 25);
  ASSERT_NE(head, 0u);
  fmt::PutU32(reinterpret_cast<uint8_t*>(blb.data()) + 512 + (head - 1) * 512 + 4, 0x7FFFFFF0u);
  temp_.Dir().Write("items.blb", blb);

  struct Case {
    const char* what;
    bool exclusive;
    bool transaction;
  };
  for (const Case& k : {Case{"shared", false, false}, Case{"exclusive", true, false}, Case{"transaction", false, true}}) {
    SCOPED_TRACE(k.what);
    const auto before = TableFiles();
    {
      auto c = Open(k.exclusive);
      if (k.transaction) temp_.Database().StartTransaction(false, {"items"});
      for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(CodeOf([&] { Append(*c, 4000 + withNotes[i], 0); }), BRDB_MEMOCORRUPT);
        EXPECT_EQ(CodeOf([&] { Modify(*c, withNotes[i], 5); }), BRDB_MEMOCORRUPT);
        EXPECT_TRUE(TableFiles() == before) << "row " << withNotes[i];
      }
      if (k.transaction) temp_.Database().Commit(false, true);
    }
    EXPECT_TRUE(TableFiles() == before);
    for (size_t i = 1; i < 4; ++i) {
      EXPECT_EQ(VersionOf(4000 + withNotes[i]), -1);
      EXPECT_EQ(VersionOf(withNotes[i]), 0);
    }
  }
  // A post that needs no new block is not stopped.
  {
    auto c = Open(false);
    Modify(*c, withNotes[7], emptyVersion);
  }
  EXPECT_EQ(VersionOf(withNotes[7]), emptyVersion);
  EXPECT_EQ(Findings(), "Invalid free BLOB block list\n");
}

// Index entries whose record was deleted, or now holds another key, are
// refused wherever the cursor reads through them: a lookup, a step in key
// order, and the edit that would follow.
TEST_F(FailedPostTest, AStaleIndexEntryIsRefusedInsteadOfGivingAnotherRow) {
  size_t recordLength = 0, dataStart = 0, codeAt = 0;
  {
    auto c = Open(true);
    recordLength = c->GetPhysicalRecordSize();
    dataStart = kDataHeaderSize + kFieldDefinitionSize * c->GetFieldCount();
    codeAt = c->FieldByNumber(kCode)->Offset + 1u;
  }
  // The rows were appended in order: record n holds code n. Record 30
  // takes code 9030 (its code entry is stale, its name entry is not);
  // record 31 is marked deleted (both its entries are stale).
  std::string dat = temp_.Dir().Read("items.dat");
  auto record = [&](size_t n) { return reinterpret_cast<uint8_t*>(dat.data()) + dataStart + (n - 1) * recordLength; };
  ASSERT_EQ(fmt::GetU32(record(30) + codeAt), 30u);
  fmt::PutU32(record(30) + codeAt, 9030);
  record(31)[0] = 1;
  temp_.Dir().Write("items.dat", dat);

  auto c = Open(false);
  EXPECT_EQ(CodeOf([&] { Seek(*c, 30); }), BRDB_INDEXCORRUPT);
  EXPECT_EQ(CodeOf([&] { Seek(*c, 31); }), BRDB_INDEXCORRUPT);
  ASSERT_TRUE(Seek(*c, 29));
  EXPECT_EQ(CodeOf([&] { c->GetNextRecord(nullptr); }), BRDB_INDEXCORRUPT);
  c->SetCurrentIndex(2);
  auto byName = [&](const char* name) {
    const std::vector<uint8_t> probe = TTestRecord(*c, false).Set("Name", name).bytes();
    return c->FindKey({.Record = probe.data(), .FieldCount = 1});
  };
  EXPECT_EQ(CodeOf([&] { byName("n31v0"); }), BRDB_INDEXCORRUPT);
  bool found = false;
  EXPECT_EQ(CodeOf([&] { found = byName("n30v0"); }), 0);
  EXPECT_TRUE(found);
  // Untouched rows read as before.
  c->SetCurrentIndex(kByCode);
  EXPECT_TRUE(Seek(*c, 32));
  c.reset();
  EXPECT_EQ(VersionOf(32), 0);
}

}  // namespace
}  // namespace brdb
