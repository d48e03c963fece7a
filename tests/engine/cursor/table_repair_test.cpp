// Verify and repair over real table files damaged on purpose: each kind of
// damage is reported by verification, mended by repair, and the repaired
// table verifies clean with every intact record kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/blob_file_format.h"
#include "engine/storage/format_io.h"
#include "engine/storage/index_file.h"
#include "support/table_description.h"
#include "support/temp_database.h"
#include "support/test_record.h"
#include "tests/engine/cursor/physical_records.h"

namespace brdb {
namespace {

using brdb::testing::StoredRecord;

using brask::testing::TTestRecord;

// Runs f and turns the outcome into a number that EXPECT_EQ can compare: the engine's error code,
// or 0 when nothing was thrown. Exceptions of other types are not caught here, so they escape to
// the test framework and fail the test.
uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// parts: 1 Code AUTOINC, 2 Name VARCHAR(10), 3 Memo BLOB.
// Indexes: primary (RecordID), 1 ByCode unique, 2 ByName non-unique.
// Index pages of 1 KB, BLOB blocks of 512 (payload 494). Records 2 and 4
// hold a 1500-byte memo.
constexpr int kRows = 5;
// The data file starts with a 512-byte header followed by one 768-byte definition for each of the
// three fields, so record 1 begins at byte 2816. Adding a field to the table moves this.
constexpr int64_t kDataStart = 512 + 768 * 3;

// What one verify or repair run returned and reported. The callbacks installed by DoRun fill lines
// and steps while the run is going on.
struct RunLog {
  bool result = false;
  std::vector<std::string> lines;
  std::vector<std::string> steps;
  // Compares whole lines, not parts of them. A verify message therefore does not match its repair
  // form, which carries ", error fixed" at the end, and a test has to ask for exactly the one it
  // means.
  bool Has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  // Joins the log so that a failed expectation prints everything the run reported.
  std::string All() const {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }
};

// Builds a sound five-row table for each test. The tests then edit the closed files directly on
// disk and run the engine over them through a new cursor. The byte offsets in the helpers follow
// the file formats, so a format change has to be carried over here as well.
class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TCreateTableArgs parts = brask::testing::ParseTableDescription("Code:a,Name:s10,Memo:m;ByCode:Code:u,ByName:Name");
    parts.IndexPageSize = 1024;
    db_.CreateTable("parts", parts);
    // A shared cursor is enough to fill the table; only the repair runs need exclusive access.
    auto c = Cursor(false);
    c->OpenCursor();
    // Where the values sit in a stored record (behind each field's null byte).
    codeAt_ = c->GetFieldDefinitionByName("Code").Offset;
    nameAt_ = c->GetFieldDefinitionByName("Name").Offset;
    memoAt_ = c->GetFieldDefinitionByName("Memo").Offset;
    // Rows are appended to an empty table, so physical number, RecordID and Code all run from 1 to
    // 5 together. The tests rely on this when they expect "record # 3" to have logical ID 3.
    for (int i = 1; i <= kRows; ++i) {
      TTestRecord rec(*c);
      rec.Set("Name", "part" + std::to_string(i));
      if (i % 2 == 0) {
        c->OpenBlob(3, rec.data(), {.Mode = kBlobReadWrite});
        // Each memo has its own fill letter, 'c' for record 2 and 'e' for record 4. Its 1500 bytes
        // take four blocks: three full ones of 494 make 1482, and the last holds 18.
        const std::string memo(1500, static_cast<char>('a' + i));
        c->PutBlob(3, rec.data(), 0, memo.data(), static_cast<int32_t>(memo.size()), false);
      }
      rec.Append();
      // The BLOB opened for the buffer is released only after Append has stored the record that
      // refers to it.
      if (i % 2 == 0) c->FreeBlob(3, rec.data(), false);
    }
    c->CloseCursor(false);
    // The record length is taken from the header of the closed file, not computed, so RecordAt
    // follows whatever layout the engine chose.
    recordLength_ = ReadU16(Path(".dat"), 45);
  }

  // Exclusive is the default because RepairTable refuses a shared cursor, even for verification.
  std::unique_ptr<TDataCursor> Cursor(bool exclusive = true) {
    return db_.NewCursor("parts", exclusive);
  }

  // Runs RepairTable on a cursor that has not been opened, as the call requires, and collects its
  // output. The log is declared before the cursor, so it outlives the callbacks that hold a
  // pointer to it.
  RunLog DoRun(bool verifyOnly, bool force = false, bool adopt = false) {
    RunLog r;
    auto c = Cursor();
    c->SetLogCallback(&r, [](void* u, const std::string& line) { static_cast<RunLog*>(u)->lines.push_back(line); });
    // Progress is reported many times per step, so a step text is stored only when it changes or
    // when its percentage is 0. A step that starts over at 0 thus shows up a second time, which an
    // exact comparison of steps would reveal.
    c->SetStepProgressCallback(&r, [](void* u, const std::string& step, int32_t percent) {
      auto& steps = static_cast<RunLog*>(u)->steps;
      if (percent == 0 || steps.empty() || steps.back() != step) steps.push_back(step);
    });
    r.result = c->RepairTable({.VerifyOnly = verifyOnly, .AdoptBlobStamps = adopt, .ForceIndexRebuild = force});
    return r;
  }

  // A repaired table verifies clean: true, only the start and end lines.
  void ExpectClean() {
    RunLog v = DoRun(true);
    EXPECT_TRUE(v.result) << v.All();
    EXPECT_EQ(v.lines.size(), 2u) << v.All();
  }

  // Names of the live records, in physical order, and their memo sizes.
  std::vector<std::string> LiveNames(std::vector<int32_t>* memoSizes = nullptr) {
    auto c = Cursor(false);
    c->OpenCursor();
    std::vector<std::string> names;
    // Walks physical record numbers instead of an index, so the result does not depend on the
    // indexes the test may just have damaged or rebuilt.
    for (int32_t n = 1; n <= c->GetLastRecordNumber(); ++n) {
      TTestRecord rec(*c, false);
      // Loads the stored bytes of record n into the buffer, including the status that tells
      // whether it is deleted.
      rec.bytes() = StoredRecord(*c, n);
      if (TDataCursor::GetRecordStatus(rec.data()) == kRecordDeleted) continue;
      names.push_back(rec.Text("Name"));
      if (memoSizes != nullptr) {
        // OpenBlob returns the value's length, and an empty memo gives 0. The sizes stay in step
        // with the names because deleted records were skipped before either was pushed.
        int32_t size = c->OpenBlob(3, rec.data(), {.Mode = kBlobReadOnly});
        memoSizes->push_back(size);
        c->FreeBlob(3, rec.data(), false);
      }
    }
    // Every call also checks the table's record count against the live records actually found, so
    // tests that only compare names still catch a wrong counter.
    EXPECT_EQ(c->GetTableRecordCount(), names.size());
    c->CloseCursor(false);
    return names;
  }

  std::string Path(const char* ext) const { return db_.Path() + "parts" + ext; }
  // Reads the whole file. A file that cannot be opened gives an empty vector.
  static std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static uint16_t ReadU16(const std::string& path, size_t at) { return fmt::GetU16(ReadFile(path).data() + at); }
  // Overwrites bytes in place by rewriting the whole file. The bounds check makes a wrong offset
  // fail the test instead of writing past the buffer; the file size never changes here, and tests
  // that need a shorter file resize it themselves.
  void Patch(const char* ext, int64_t at, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> f = ReadFile(Path(ext));
    ASSERT_LE(static_cast<size_t>(at) + bytes.size(), f.size());
    std::memcpy(f.data() + at, bytes.data(), bytes.size());
    WriteFile(Path(ext), f);
  }
  // Encodes through the engine's own format routine, so the patched value has the byte order the
  // engine will read back.
  void PatchU32(const char* ext, int64_t at, uint32_t v) {
    std::vector<uint8_t> b(4);
    fmt::PutU32(b.data(), v);
    Patch(ext, at, b);
  }
  // Record numbers are 1-based: record 1 is at kDataStart and record 3 two record lengths further
  // on.
  int64_t RecordAt(int n) const { return kDataStart + static_cast<int64_t>(n - 1) * recordLength_; }
  // Stores record n's checksum over its bytes as they are now, so that
  // only the damage under test shows.
  void RestampHash(int n) {
    std::vector<uint8_t> rec(recordLength_);
    {
      std::vector<uint8_t> f = ReadFile(Path(".dat"));
      std::memcpy(rec.data(), f.data() + RecordAt(n), recordLength_);
    }
    auto c = Cursor(false);
    c->OpenCursor();
    // Computing the checksum needs an open cursor. It is closed again before Patch rewrites the
    // data file.
    const TDigest16 hash = c->ComputeRecordHash(rec.data());
    c->CloseCursor(false);
    // The 16-byte checksum sits at byte 9 of a record, directly behind the 4-byte RecordID at byte
    // 5.
    Patch(".dat", RecordAt(n) + 9, std::vector<uint8_t>(hash.begin(), hash.end()));
  }
  // Reads the file afresh on each call, so it shows the value after the latest patch or repair.
  uint32_t RecordU32(int n, uint16_t offset) { return fmt::GetU32(ReadFile(Path(".dat")).data() + RecordAt(n) + offset); }
  // BLOB block n's header field at offset (prior 0, next 4, used 8, stamp 10, length 14).
  int64_t BlockAt(uint32_t n) const { return 512 + static_cast<int64_t>(n - 1) * 512; }

  brask::testing::TTempDatabase db_;
  // Each offset points at the field's null byte, so the value starts one byte later. For Memo that
  // value is 8 bytes: the number of the first block at memoAt_ + 1 and the stamp at memoAt_ + 5.
  uint16_t codeAt_ = 0, nameAt_ = 0, memoAt_ = 0;
  uint16_t recordLength_ = 0;
  const std::vector<std::string> all_ = {"part1", "part2", "part3", "part4", "part5"};
};

TEST_F(RepairTest, SoundTableVerifiesAndRepairsCleanWithStepTexts) {
  RunLog v = DoRun(true);
  EXPECT_TRUE(v.result) << v.All();
  ASSERT_EQ(v.lines.size(), 2u) << v.All();
  // Only the start of the line is compared, since a time that differs from run to run follows it.
  EXPECT_EQ(v.lines[0].rfind("Verification of table parts started at ", 0), 0u);
  EXPECT_EQ(v.lines[1].rfind("Verification of table parts completed at ", 0), 0u);
  // Pins both the step texts and their order; the runs that write use different wording, checked
  // below.
  EXPECT_EQ(v.steps, (std::vector<std::string>{"Verifying headers", "Verifying record, index, and BLOB data",
                                                "Verifying index data"}));
  RunLog r = DoRun(false);
  EXPECT_TRUE(r.result) << r.All();
  EXPECT_EQ(r.lines[0].rfind("Repair of table parts started at ", 0), 0u);
  // A forced rebuild of a sound table reports nothing and answers true.
  RunLog f = DoRun(false, true);
  EXPECT_TRUE(f.result) << f.All();
  EXPECT_EQ(f.lines.size(), 2u) << f.All();
  EXPECT_EQ(f.steps, (std::vector<std::string>{"Repairing headers", "Repairing record, index, and BLOB data",
                                               "Rebuilding indexes"}));
  ExpectClean();
  EXPECT_EQ(LiveNames(), all_);
}

TEST_F(RepairTest, Preconditions) {
  auto open = Cursor();
  open->OpenCursor();
  EXPECT_EQ(CodeOf([&] { open->RepairTable({.VerifyOnly = true}); }), BRDB_TABLEOPEN);
  open->CloseCursor(false);
  auto shared = Cursor(false);
  EXPECT_EQ(CodeOf([&] { shared->RepairTable({.VerifyOnly = true}); }), BRDB_NEEDEXCLACCESS);
  auto readOnly = Cursor();
  {
    // The options are set as a whole, so they are read first and only ReadOnly is changed.
    TCursorOpenOptions o = readOnly->GetOpenOptions();
    o.ReadOnly = true;
    readOnly->SetOpenOptions(o);
  }
  EXPECT_EQ(CodeOf([&] { readOnly->RepairTable({}); }), BRDB_OSEACCES);
  // Verification writes nothing and is therefore allowed on a read-only cursor. The inner
  // expectation checks the result, the outer one that no engine error was thrown.
  EXPECT_EQ(CodeOf([&] { EXPECT_TRUE(readOnly->RepairTable({.VerifyOnly = true})); }), 0);
}

TEST_F(RepairTest, DuplicateRecordIdGetsTheNextId) {
  // Record 3 now claims the ID of record 1. The primary index was built with ID 3 for it, which is
  // why the indexes are reported as not matching too.
  PatchU32(".dat", RecordAt(3) + 5, 1);
  const std::vector<uint8_t> damaged = ReadFile(Path(".dat"));
  RunLog v = DoRun(true);
  EXPECT_FALSE(v.result);
  EXPECT_TRUE(v.Has("Record ID 1 for physical record # 3 is invalid")) << v.All();
  EXPECT_TRUE(v.Has("Indexes do not match record data and are invalid")) << v.All();
  EXPECT_EQ(ReadFile(Path(".dat")), damaged) << "verification writes nothing";
  RunLog r = DoRun(false);
  EXPECT_FALSE(r.result);
  EXPECT_TRUE(r.Has("Record ID 1 for physical record # 3 is invalid, error fixed")) << r.All();
  EXPECT_TRUE(r.Has("Indexes do not match record data and are invalid, starting to fix indexes")) << r.All();
  EXPECT_TRUE(r.Has("Invalid indexes fixed")) << r.All();
  // The new ID comes from the header's counter, not from the gap left behind: the last RecordID
  // was 5, so record 3 gets 6 although 3 is unused.
  EXPECT_EQ(RecordU32(3, 5), 6u);
  EXPECT_EQ(fmt::GetU32(ReadFile(Path(".dat")).data() + 33), 6u) << "last RecordID raised";
  ExpectClean();
  EXPECT_EQ(LiveNames(), all_);
}

// The table's id counter is damaged as well: the id a record gets must not
// be one an earlier record holds.
TEST_F(RepairTest, MendedRecordIdSkipsIdsEarlierRecordsHold) {
  // With the counter at 1 the next ID would be 2, which record 2 holds. The repair has to go past
  // it, and record 3 ends up with 3.
  PatchU32(".dat", 33, 1);
  PatchU32(".dat", RecordAt(3) + 5, 0);
  RunLog r = DoRun(false);
  EXPECT_FALSE(r.result);
  EXPECT_TRUE(r.Has("Record ID 0 for physical record # 3 is invalid, error fixed")) << r.All();
  EXPECT_EQ(RecordU32(3, 5), 3u);
  ExpectClean();
  EXPECT_EQ(LiveNames(), all_);
}

TEST_F(RepairTest, ChecksumVerifiedUnchangedAndStoredByRepair) {
  std::vector<uint8_t> f = ReadFile(Path(".dat"));
  // Flipping every bit of the first checksum byte guarantees a mismatch whatever value was stored.
  // The record's data stays as it was, which is why all five names are still expected after the
  // repair.
  f[RecordAt(2) + 9] ^= 0xFF;
  WriteFile(Path(".dat"), f);
  const std::string line =
      "Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is most likely corrupted";
  RunLog v = DoRun(true);
  EXPECT_FALSE(v.result);
  EXPECT_TRUE(v.Has(line)) << v.All();
  EXPECT_EQ(ReadFile(Path(".dat")), f);
  RunLog r = DoRun(false);
  EXPECT_TRUE(r.Has(line + ", error fixed")) << r.All();
  ExpectClean();
  EXPECT_EQ(LiveNames(), all_);
}

TEST_F(RepairTest, HeaderCountersAreCorrected) {
  PatchU32(".dat", 41, 9);           // record count
  PatchU32(".dat", 33, 0x7FFFFFFF);  // last RecordID at its limit
  PatchU32(".dat", 37, 1);           // last auto-increment below the values met
  RunLog v = DoRun(true);
  EXPECT_FALSE(v.result);
  // The messages quote the value as it stands in the header, so 1 and 2147483647 are the patched
  // numbers and not the ones that would follow them.
  EXPECT_TRUE(v.Has("Invalid total record count of 9")) << v.All();
  EXPECT_TRUE(v.Has("Invalid next available auto-increment value of 1")) << v.All();
  EXPECT_TRUE(v.Has("Invalid next available record ID of 2147483647")) << v.All();
  RunLog r = DoRun(false);
  EXPECT_TRUE(r.Has("Invalid total record count of 9, error fixed")) << r.All();
  EXPECT_TRUE(r.Has("Invalid next available auto-increment value of 1, error fixed")) << r.All();
  ExpectClean();
  const std::vector<uint8_t> d = ReadFile(Path(".dat"));
  // The counters are rebuilt from the records met: five live rows, with 5 as both the highest Code
  // and the highest RecordID.
  EXPECT_EQ(fmt::GetU32(d.data() + 41), 5u);
  EXPECT_EQ(fmt::GetU32(d.data() + 37), 5u);
  EXPECT_EQ(fmt::GetU32(d.data() + 33), 5u);
  EXPECT_EQ(LiveNames(), all_);
}

TEST_F(RepairTest, TruncatedDataFileKeepsTheWholeRecords) {
  std::vector<uint8_t> f = ReadFile(Path(".dat"));
  // Ten bytes less leave record 5 incomplete. The repair drops that remainder, and since the
  // header still counts 5 records, the total has to be corrected to 4 as well.
  f.resize(f.size() - 10);
  WriteFile(Path(".dat"), f);
  RunLog v = DoRun(true);
  EXPECT_FALSE(v.result);
  EXPECT_TRUE(v.Has("Physical records not aligned on even record size boundaries")) << v.All();
  RunLog r = DoRun(false);
  EXPECT_FALSE(r.result);
  EXPECT_TRUE(r.Has("Physical records not aligned on even record size boundaries, error fixed")) << r.All();
  EXPECT_TRUE(r.Has("Invalid total record count of 5, error fixed")) << r.All();
  ExpectClean();
  EXPECT_EQ(LiveNames(), (std::vector<std::string>{"part1", "part2", "part3", "part4"}));
}

// A header that counts no BLOB fields: the count is mended and the memos
// are kept (their file is read, not taken for missing), also when the
// block size beside the count is damaged too (its file must then not be
// read with it).
TEST_F(RepairTest, BlobFieldCountOfZeroKeepsTheMemos) {
  const std::string count = "Invalid BLOB field count in table header";
  const std::string blockSize = "Invalid BLOB block size in table header";
  for (const bool badBlockSize : {false, true}) {
    SCOPED_TRACE(badBlockSize ? "block size 16" : "block size kept");
    // Taken at the start of each pass and written back at its end, so the second pass damages a
    // sound header again.
    const std::vector<uint8_t> pristine = ReadFile(Path(".dat"));
    // The BLOB field count is the 2-byte value at header offset 49; the 4-byte block size follows
    // at 51.
    Patch(".dat", 49, {0, 0});
    if (badBlockSize) PatchU32(".dat", 51, 16);
    RunLog v = DoRun(true);
    EXPECT_FALSE(v.result);
    EXPECT_TRUE(v.Has(count)) << v.All();
    RunLog r = DoRun(false);
    EXPECT_TRUE(r.Has(count + ", error fixed")) << r.All();
    EXPECT_EQ(r.Has(blockSize + ", error fixed"), badBlockSize) << r.All();
    // The start and end lines plus one line per mended header field: three when only the count was
    // damaged, four with the block size. Any further message, such as one about a memo, would
    // break this.
    EXPECT_EQ(r.lines.size(), badBlockSize ? 4u : 3u) << r.All();
    ExpectClean();
    std::vector<int32_t> sizes;
    EXPECT_EQ(LiveNames(&sizes), all_);
    EXPECT_EQ(sizes, (std::vector<int32_t>{0, 1500, 0, 1500, 0}));
    WriteFile(Path(".dat"), pristine);
  }
}

TEST_F(RepairTest, BlobReferenceOutsideTheFileIsCleared) {
  // Block 9999 lies far beyond the eight blocks the two memos occupy. With nothing to read, the
  // repair empties the memo but keeps the record.
  PatchU32(".dat", RecordAt(4) + memoAt_ + 1, 9999);
  const std::string line = "Invalid BLOB offset into BLOB file for physical record # 4 (logical record ID of 4)";
  RunLog v = DoRun(true);
  EXPECT_FALSE(v.result);
  EXPECT_TRUE(v.Has(line)) << v.All();
  RunLog r = DoRun(false);
  EXPECT_TRUE(r.Has(line + ", error fixed")) << r.All();
  ExpectClean();
  std::vector<int32_t> sizes;
  EXPECT_EQ(LiveNames(&sizes), all_);
  EXPECT_EQ(sizes, (std::vector<int32_t>{0, 1500, 0, 0, 0}));
}

// Damage inside record 2's chain (blocks first..first+3, 1500 bytes).
struct ChainCase {
  const char* what;
  int block;        // 0-based block of the chain to damage
  int64_t offset;   // header field
  uint32_t value;   // 0xFFFFFFFF: the block's own number
  // The test adds the record's description to this text, and ", error fixed" after it for the
  // repair.
  const char* line; // verify line head
  int32_t keptSize; // memo size after repair
};

TEST_F(RepairTest, BrokenBlobChainsAreCutOrMended) {
  // The sizes kept follow from where the chain is cut. A bad pointer in the second block leaves
  // two full blocks, 2 * 494 = 988. A first block that claims 100 bytes ends the chain there with
  // 100. A wrong total is recounted from sound blocks to 1500, and a wrong stamp on the first
  // block leaves nothing.
  const ChainCase cases[] = {
      {"points to itself", 1, 4, 0xFFFFFFFF, "Recursive intra-block pointer in BLOB file for ", 988},
      {"points outside", 1, 4, 5000, "Invalid intra-block pointer in BLOB file for ", 988},
      {"wrong used size", 0, 8, 100, "Invalid block size in BLOB file for ", 100},
      {"wrong total", 0, 14, 2000, "BLOB size mismatch in BLOB file for ", 1500},
      {"stamp of first block", 0, 10, 777, "Invalid BLOB offset in BLOB file for ", 0},
  };
  const std::vector<uint8_t> data = ReadFile(Path(".dat"));
  const std::vector<uint8_t> blob = ReadFile(Path(".blb"));
  for (const ChainCase& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case starts from the undamaged data and BLOB files, because the repair of the case
    // before it has rewritten them.
    WriteFile(Path(".dat"), data);
    WriteFile(Path(".blb"), blob);
    const uint32_t first = RecordU32(2, memoAt_ + 1);
    const uint32_t block = first + static_cast<uint32_t>(k.block);
    // The used size is only 2 bytes wide. Writing 4 bytes here would also overwrite half of the
    // stamp that follows at offset 10 and so add a second kind of damage.
    if (k.offset == 8) {
      std::vector<uint8_t> b(2);
      fmt::PutU16(b.data(), static_cast<uint16_t>(k.value));
      Patch(".blb", BlockAt(block) + 8, b);
    } else {
      // The marker 0xFFFFFFFF is replaced by the block's own number, known only once the record's
      // first block has been read.
      PatchU32(".blb", BlockAt(block) + k.offset, k.value == 0xFFFFFFFF ? block : k.value);
    }
    const std::string tail = "physical record # 2 (logical record ID of 2)";
    RunLog v = DoRun(true);
    EXPECT_FALSE(v.result);
    EXPECT_TRUE(v.Has(k.line + tail)) << v.All();
    RunLog r = DoRun(false);
    EXPECT_TRUE(r.Has(k.line + tail + ", error fixed")) << r.All();
    ExpectClean();
    std::vector<int32_t> sizes;
    EXPECT_EQ(LiveNames(&sizes), all_);
    ASSERT_EQ(sizes.size(), 5u);
    EXPECT_EQ(sizes[1], k.keptSize);
    EXPECT_EQ(sizes[3], 1500) << "the other chain is untouched";
  }
}

// A first block that ends the chain and holds no bytes leaves nothing of
// the value: repair empties it (a length of 0 would read as damaged).
TEST_F(RepairTest, ChainOfNoBytesIsEmptied) {
  const uint32_t first = RecordU32(2, memoAt_ + 1);
  // Six zero bytes from offset 4 clear the 4-byte next pointer and the 2-byte used size. The total
  // length at offset 14 still says 1500, which gives the size mismatch.
  Patch(".blb", BlockAt(first) + 4, std::vector<uint8_t>(6, 0));  // next block and used size
  const std::string line = "BLOB size mismatch in BLOB file for physical record # 2 (logical record ID of 2)";
  EXPECT_TRUE(DoRun(true).Has(line));
  RunLog r = DoRun(false);
  EXPECT_TRUE(r.Has(line + ", error fixed")) << r.All();
  ExpectClean();
  std::vector<int32_t> sizes;
  EXPECT_EQ(LiveNames(&sizes), all_);
  EXPECT_EQ(sizes, (std::vector<int32_t>{0, 0, 0, 1500, 0}));
}

TEST_F(RepairTest, AdoptedStampsAreNoDamage) {
  const uint32_t first = RecordU32(2, memoAt_ + 1);
  // Gives the third block of the chain a stamp that differs from the record's. Without adoption, a
  // later block with a foreign stamp is reported as a bad pointer leading to it.
  PatchU32(".blb", BlockAt(first + 2) + 10, 777);
  RunLog v = DoRun(true);
  EXPECT_TRUE(v.Has("Invalid intra-block pointer in BLOB file for physical record # 2 (logical record ID of 2)"))
      << v.All();
  // With AdoptBlobStamps set the differing stamp is accepted and the run returns true. The
  // verification that follows runs without the option, so it passes only if the repair has brought
  // the stamps into agreement.
  RunLog r = DoRun(false, false, true);
  EXPECT_TRUE(r.result) << r.All();
  ExpectClean();
  std::vector<int32_t> sizes;
  EXPECT_EQ(LiveNames(&sizes), all_);
  EXPECT_EQ(sizes, (std::vector<int32_t>{0, 1500, 0, 1500, 0}));
}

TEST_F(RepairTest, MissingOrGarbageIndexFileIsRebuilt) {
  const std::vector<uint8_t> good = ReadFile(Path(".idx"));
  // Deleted: verification reports the missing file and makes none; the
  // repair's open makes an empty index file, and the repair refills it.
  std::remove(Path(".idx").c_str());
  // The missing file surfaces as an exception from the run, not as a logged line with a false
  // result.
  EXPECT_EQ(CodeOf([&] { DoRun(true); }), BRDB_OSENOENT);
  EXPECT_FALSE(std::ifstream(Path(".idx")).good());
  RunLog r = DoRun(false);
  EXPECT_FALSE(r.result);
  EXPECT_TRUE(r.Has("Invalid indexes fixed")) << r.All();
  ExpectClean();
  EXPECT_EQ(LiveNames(), all_);

  // Garbage header: verification cannot open it; repair moves it aside.
  std::vector<uint8_t> garbage = good;
  // Only the 512-byte header is overwritten; the rest of the file stays as it was.
  for (size_t i = 0; i < 512; ++i) garbage[i] = 0xAB;
  WriteFile(Path(".idx"), garbage);
  EXPECT_NE(CodeOf([&] { DoRun(true); }), 0);
  r = DoRun(false);
  EXPECT_FALSE(r.result);
  EXPECT_TRUE(r.Has("Invalid indexes fixed")) << r.All();
  ExpectClean();
  EXPECT_EQ(LiveNames(), all_);
  EXPECT_EQ(ReadFile(Path(".ibk")), garbage) << "the unreadable index file is kept as the backup";

  // Garbage pages behind a sound header.
  WriteFile(Path(".idx"), good);
  std::vector<uint8_t> pages = good;
  // Overwrites the last 1 KB page with a byte pattern. The header still opens, so here
  // verification can run to its end and report the mismatch as a log line instead of throwing.
  for (size_t i = pages.size() - 1024; i < pages.size(); ++i) pages[i] = static_cast<uint8_t>(i * 7);
  WriteFile(Path(".idx"), pages);
  RunLog v = DoRun(true);
  EXPECT_FALSE(v.result);
  EXPECT_TRUE(v.Has("Indexes do not match record data and are invalid")) << v.All();
  r = DoRun(false);
  EXPECT_TRUE(r.Has("Invalid indexes fixed")) << r.All();
  ExpectClean();
  EXPECT_EQ(LiveNames(), all_);
}

TEST_F(RepairTest, MissingKeyAndDuplicateUniqueKeyDuringRebuild) {
  // Record 3 takes record 1's Code: the unique index cannot hold both, so
  // the rebuild removes record 3.
  PatchU32(".dat", RecordAt(3) + codeAt_ + 1, RecordU32(1, codeAt_ + 1));
  // The index still holds record 3 under its former Code, so verification reports only that
  // indexes and data disagree. The duplicate itself comes to light when the repair inserts the
  // keys again.
  RunLog v = DoRun(true);
  EXPECT_FALSE(v.result);
  EXPECT_TRUE(v.Has("Indexes do not match record data and are invalid")) << v.All();
  RunLog r = DoRun(false);
  EXPECT_FALSE(r.result);
  EXPECT_TRUE(r.Has("Error rebuilding index keys for physical record # 3 (logical record ID of 3), error fixed but "
                    "physical record deleted"))
      << r.All();
  // The header still counted five records when the rebuild removed one, so the total is corrected
  // as part of the same run.
  EXPECT_TRUE(r.Has("Invalid total record count of 5, error fixed")) << r.All();
  ExpectClean();
  EXPECT_EQ(LiveNames(), (std::vector<std::string>{"part1", "part2", "part4", "part5"}));
}

TEST_F(RepairTest, DeletedRecordWithBlobReference) {
  {
    auto c = Cursor(false);
    c->OpenCursor();
    // Index 0 is the primary index on RecordID, so the first record read, and then deleted, is
    // record 1.
    c->SetIndexNo(0);
    std::vector<uint8_t> rec(c->GetRecordSize());
    ASSERT_EQ(c->GetNextRecord(rec.data()), 0);
    c->DeleteRecord(rec.data());
    c->CloseCursor(false);
  }
  // Puts a block number into the memo field of the deleted record. Block 3 exists, as the two
  // memos take up eight blocks, yet the reference is still reported: deleted records are checked
  // too.
  PatchU32(".dat", RecordAt(1) + memoAt_ + 1, 3);
  RunLog v = DoRun(true);
  EXPECT_TRUE(v.Has("Invalid BLOB offset into BLOB file for physical record # 1 (logical record ID of 1)")) << v.All();
  RunLog r = DoRun(false);
  EXPECT_FALSE(r.result);
  ExpectClean();
  EXPECT_EQ(LiveNames(), (std::vector<std::string>{"part2", "part3", "part4", "part5"}));
}

// Damage that only the format shows: each case is reported by
// verification (which writes nothing), mended by repair, and the repaired
// table verifies clean with every record kept.
struct FormatCase {
  const char* what;
  std::function<void()> damage;
  std::vector<std::string> lines;  // verify lines; the repair adds ", error fixed"
  std::function<void()> check;     // after the repair
};

TEST_F(RepairTest, DamageOnlyTheFormatShowsIsReportedAndMended) {
  // Offsets in the index header of two arrays of 4-byte page numbers, one entry per index slot.
  // Slot 5 has its root page at 34 + 20 = 54, and slot 30 its data root page at 162 + 120 = 282.
  const int64_t idxRoots = 34, idxDataRoots = 162;
  const int64_t nameDef = 512 + 768;  // field 2's definition
  const auto stored = [&](const char* ext) { return ReadFile(Path(ext)); };
  const std::string rec3 = "physical record # 3 (logical record ID of 3)";
  const std::string rec4 = "physical record # 4 (logical record ID of 4)";
  std::vector<int32_t> sizes;
  const FormatCase cases[] = {
      {"root page of an unused index slot",
       [&] { PatchU32(".idx", idxRoots + 4 * 5, 1); },
       {"Invalid root page pointer for unused index slot 5"},
       [&] { EXPECT_EQ(fmt::GetU32(stored(".idx").data() + idxRoots + 4 * 5), 0u); }},
      {"data root page of an unused index slot",
       [&] { PatchU32(".idx", idxDataRoots + 4 * 30, 1); },
       {"Invalid data root page pointer for unused index slot 30"},
       [&] { EXPECT_EQ(fmt::GetU32(stored(".idx").data() + idxDataRoots + 4 * 30), 0u); }},
      {"secondary index count below the descriptors stored",
       [&] { Patch(".idx", 33, {0}); },
       {"Invalid secondary index count of 0"},
       [&] {
         // The descriptors follow the 512-byte header in steps of 768, the primary index in slot
         // 0. The names of slots 1 and 2 must still be there, which shows that the count was
         // raised to 2 and the indexes were not dropped.
         const std::vector<uint8_t> idx = stored(".idx");
         EXPECT_EQ(idx[33], 2);
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(idx.data()) + 512 + 768 + 1, 6), "ByCode");
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(idx.data()) + 512 + 2 * 768 + 1, 6), "ByName");
       }},
      {"reserved area of a field definition",
       [&] { Patch(".dat", nameDef + 480, {1}); },
       {"Invalid reserved area for field Name in table header"},
       [&] { EXPECT_EQ(stored(".dat")[nameDef + 480], 0); }},
      {"string without its terminating zero behind a valid checksum",
       [&] {
         const std::string text = "日本語日";  // 12 bytes into 11: the last character is cut inside
         // The field has room for 10 characters' bytes and a final zero. Filling all 11 leaves no
         // zero; the repair has to cut at 10 or less, and as each character takes 3 bytes, it
         // keeps three of them, 9 bytes.
         Patch(".dat", RecordAt(3) + nameAt_ + 1, std::vector<uint8_t>(text.begin(), text.begin() + 11));
         RestampHash(3);
       },
       {"String value without terminating zero for field Name in " + rec3},
       [&] {
         const std::vector<uint8_t> d = stored(".dat");
         const char* name = reinterpret_cast<const char*>(d.data() + RecordAt(3) + nameAt_ + 1);
         // The length is bounded by the 11 bytes of the field, so the read stays inside it even if
         // the zero were still absent.
         EXPECT_EQ(std::string(name, strnlen(name, 11)), "日本語") << "cut on a character boundary";
       }},
      {"full-text flag on a secondary index",
       [&] { Patch(".idx", 512 + 768 + 515, {1}); },
       {"Invalid index definition for index ByCode"},
       [&] { EXPECT_EQ(stored(".idx")[512 + 768 + 515], 0); }},
      {"a block header that cannot be decoded",
       [&] { Patch(".blb", BlockAt(RecordU32(2, memoAt_ + 1) + 1) + 8, {0xFF, 0xFF}); },
       {"Invalid intra-block pointer in BLOB file for physical record # 2 (logical record ID of 2)"},
       [&] {
         sizes.clear();
         LiveNames(&sizes);
         // The second block of record 2's chain claims 0xFFFF used bytes, more than a block can
         // hold. Only the first block remains, with its 494 bytes.
         EXPECT_EQ(sizes, (std::vector<int32_t>{0, 494, 0, 1500, 0})) << "the chain ends before the block";
       }},
      {"two records sharing a BLOB chain",
       [&] {
         // Record 4 names record 2's chain, stamp included.
         const std::vector<uint8_t> d = stored(".dat");
         // Copies 8 bytes, the first block number together with the stamp, so record 4's reference
         // agrees with the chain it now points to.
         Patch(".dat", RecordAt(4) + memoAt_ + 1,
               std::vector<uint8_t>(d.begin() + RecordAt(2) + memoAt_ + 1, d.begin() + RecordAt(2) + memoAt_ + 9));
       },
       {"BLOB block shared with another record in BLOB file for " + rec4},
       [&] {
         sizes.clear();
         LiveNames(&sizes);
         EXPECT_EQ(sizes, (std::vector<int32_t>{0, 1500, 0, 0, 0})) << "the first record keeps the chain";
       }},
      {"a chain running into another record's chain",
       [&] {
         // Record 4's first block goes on into record 2's second block,
         // with record 2's stamp and a length that fits: every block
         // check passes, only the sharing is wrong.
         const uint32_t r2 = RecordU32(2, memoAt_ + 1), r4 = RecordU32(4, memoAt_ + 1);
         const uint32_t stamp = RecordU32(2, memoAt_ + 5);
         // The stamp is changed both in the record and in its first block, as a difference between
         // the two would be reported as another kind of damage.
         PatchU32(".dat", RecordAt(4) + memoAt_ + 5, stamp);
         PatchU32(".blb", BlockAt(r4) + 10, stamp);
         PatchU32(".blb", BlockAt(r4) + 4, r2 + 1);
         // The length matches the joined chain: 494 bytes in record 4's own block, then 494 + 494
         // + 18 from record 2's last three blocks, 1500 in all.
         PatchU32(".blb", BlockAt(r4) + 14, 1500);
       },
       {"BLOB block shared with another record in BLOB file for " + rec4},
       [&] {
         sizes.clear();
         LiveNames(&sizes);
         EXPECT_EQ(sizes, (std::vector<int32_t>{0, 1500, 0, 494, 0})) << "record 4 keeps its own block";
       }},
  };
  const std::vector<uint8_t> data = ReadFile(Path(".dat")), index = ReadFile(Path(".idx")),
                             blob = ReadFile(Path(".blb"));
  for (const FormatCase& k : cases) {
    SCOPED_TRACE(k.what);
    WriteFile(Path(".dat"), data);
    WriteFile(Path(".idx"), index);
    WriteFile(Path(".blb"), blob);
    k.damage();
    // Taken after the damage, so that the comparison below shows whether verification changed any
    // of the three files.
    const std::vector<uint8_t> damaged[] = {stored(".dat"), stored(".idx"), stored(".blb")};
    RunLog v = DoRun(true);
    EXPECT_FALSE(v.result);
    for (const std::string& line : k.lines) EXPECT_TRUE(v.Has(line)) << v.All();
    EXPECT_EQ(stored(".dat"), damaged[0]) << "verification writes nothing";
    EXPECT_EQ(stored(".idx"), damaged[1]) << "verification writes nothing";
    EXPECT_EQ(stored(".blb"), damaged[2]) << "verification writes nothing";
    RunLog r = DoRun(false);
    EXPECT_FALSE(r.result);
    for (const std::string& line : k.lines) EXPECT_TRUE(r.Has(line + ", error fixed")) << r.All();
    // Comes before the case's own check, so that check looks at files which have already passed a
    // verification.
    ExpectClean();
    k.check();
    EXPECT_EQ(LiveNames().size(), all_.size());
  }
}

// An index file that cannot be opened is made anew, but every index
// definition it still holds readable is kept (and filled again); each one
// it names but cannot give back is logged.
TEST_F(RepairTest, UnopenableIndexFileKeepsTheReadableDefinitions) {
  struct IndexFileCase {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::vector<std::string> kept;  // secondary index names after the repair
    std::vector<std::string> lost;  // names in the "Unreadable index definition" lines
  };
  // Start of the second secondary index's descriptor, byte 2048. A file cut 200 bytes later still
  // contains its name but not the whole definition, so ByName is reported by name.
  const size_t slot2 = 512 + 2 * 768;
  // Damage confined to the header leaves both definitions readable. A file of 1024 bytes ends
  // before slot 1 begins at 1280, so not even the names are left and the lost indexes are reported
  // by number.
  const IndexFileCase cases[] = {
      {"version byte", [](auto& f) { f[8] ^= 0x10; }, {"ByCode", "ByName"}, {}},
      {"signature byte", [](auto& f) { f[12] ^= 0x01; }, {"ByCode", "ByName"}, {}},
      {"secondary count beyond 30", [](auto& f) { f[33] ^= 0x80; }, {"ByCode", "ByName"}, {}},
      {"cut inside the second index's key fields", [&](auto& f) { f.resize(slot2 + 200); }, {"ByCode"},
       {"ByName", "Sys Text"}},
      {"cut to 1 KB", [](auto& f) { f.resize(1024); }, {}, {"# 1", "# 2", "Sys Text"}},
  };
  const std::vector<uint8_t> good = ReadFile(Path(".idx"));
  for (const IndexFileCase& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> damaged = good;
    k.damage(damaged);
    WriteFile(Path(".idx"), damaged);
    // Removes the backup that the case before has left, so every case starts without one.
    std::remove(Path(".ibk").c_str());
    RunLog r = DoRun(false);
    EXPECT_FALSE(r.result);
    EXPECT_TRUE(r.Has("Invalid indexes fixed")) << r.All();
    for (const std::string& name : k.lost)
      EXPECT_TRUE(r.Has("Unreadable index definition for index " + name + ", error fixed and index removed"))
          << r.All();
    // Counts the lines about lost definitions, so that one too many, for an index that was in fact
    // kept, fails the case as well.
    size_t lostLines = 0;
    for (const std::string& line : r.lines) lostLines += line.rfind("Unreadable index definition", 0) == 0;
    EXPECT_EQ(lostLines, k.lost.size()) << r.All();
    ExpectClean();
    EXPECT_EQ(LiveNames(), all_);
    auto c = Cursor(false);
    c->OpenCursor();
    std::vector<std::string> names;
    for (int32_t i = 1; i <= c->GetSecondaryIndexCount(); ++i) names.push_back(c->IndexFile().GetIndexDescriptor(i).Name);
    EXPECT_EQ(names, k.kept);
    // When no secondary index is left, nothing enforces unique Codes, so the duplicate is tried
    // only in the other cases.
    if (!k.kept.empty()) {
      // The unique index is enforced again: a second row with Code 1 is refused.
      TTestRecord rec(*c);
      rec.Set("Code", 1).Set("Name", "dup");
      EXPECT_EQ(CodeOf([&] { rec.Append(); }), BRDB_KEYVIOL);
    }
    c->CloseCursor(false);
  }
}

// A damaged BLOB block size in the data header, or a BLOB header that
// cannot be read, no longer makes verify and repair fail: the blocks and
// the data file still show what the header held, the repair rebuilds it,
// and the rows (and every memo whose blocks are still there) stay.
TEST_F(RepairTest, BlobGeometryIsRebuiltFromTheBlocks) {
  struct GeometryCase {
    const char* what;
    std::function<void()> damage;
    std::vector<std::string> lines;  // verify lines; the repair adds ", error fixed"
    std::vector<int32_t> memos;      // memo sizes after the repair
  };
  const std::vector<int32_t> intact = {0, 1500, 0, 1500, 0};
  // The block size is a 4-byte little-endian value at offset 51, stored as 00 02 00 00 for 512.
  // Setting byte 52 to 0x12 makes it 0x1200 = 4608, and setting byte 54 to 1 makes it 16777728.
  const GeometryCase cases[] = {
      {"block size 512 read as 4608", [&] { Patch(".dat", 52, {0x12}); },
       {"Invalid BLOB block size in table header"}, intact},
      {"block size out of range", [&] { Patch(".dat", 54, {0x01}); },
       {"Invalid BLOB block size in table header"}, intact},
      {"block size zero", [&] { PatchU32(".dat", 51, 0); }, {"Invalid BLOB block size in table header"}, intact},
      {"BLOB header version byte", [&] { Patch(".blb", 8, {7}); }, {"Invalid BLOB file header"}, intact},
      {"BLOB header signature byte", [&] { Patch(".blb", 15, {0x5A}); }, {"Invalid BLOB file header"}, intact},
      {"BLOB file cut inside its header",
       [&] {
         std::vector<uint8_t> b = ReadFile(Path(".blb"));
         // 300 bytes is less than the 512-byte header, so every block is gone. Both memo
         // references then point at nothing and are cleared, while the rows stay.
         b.resize(300);
         WriteFile(Path(".blb"), b);
       },
       {"Invalid BLOB file header",
        "Invalid BLOB offset into BLOB file for physical record # 2 (logical record ID of 2)",
        "Invalid BLOB offset into BLOB file for physical record # 4 (logical record ID of 4)"},
       {0, 0, 0, 0, 0}},
  };
  const std::vector<uint8_t> data = ReadFile(Path(".dat")), blob = ReadFile(Path(".blb"));
  for (const GeometryCase& k : cases) {
    SCOPED_TRACE(k.what);
    WriteFile(Path(".dat"), data);
    WriteFile(Path(".blb"), blob);
    k.damage();
    const std::vector<uint8_t> damagedData = ReadFile(Path(".dat")), damagedBlob = ReadFile(Path(".blb"));
    RunLog v = DoRun(true);
    EXPECT_FALSE(v.result);
    for (const std::string& line : k.lines) EXPECT_TRUE(v.Has(line)) << v.All();
    EXPECT_EQ(ReadFile(Path(".dat")), damagedData) << "verification writes nothing";
    EXPECT_EQ(ReadFile(Path(".blb")), damagedBlob) << "verification writes nothing";
    RunLog r = DoRun(false);
    EXPECT_FALSE(r.result);
    for (const std::string& line : k.lines) EXPECT_TRUE(r.Has(line + ", error fixed")) << r.All();
    ExpectClean();
    std::vector<int32_t> sizes;
    EXPECT_EQ(LiveNames(&sizes), all_);
    EXPECT_EQ(sizes, k.memos);
    // Holds for the BLOB header cases too: whichever side was damaged, the data header must end up
    // with the block size the table was created with.
    EXPECT_EQ(fmt::GetU32(ReadFile(Path(".dat")).data() + 51), 512u);
  }
}

}  // namespace
}  // namespace brdb
