// BLOB access through the cursor over real table files: values of every
// size round-trip with and without compression, chains are reused and
// freed, shared opens, posting, deleting, cancelling and the error cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/blob_file.h"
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

uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Name VARCHAR(10), Memo, and Pic, a graphic BLOB with compression 6.
// Block size 512: payload 494.
constexpr uint16_t kName = 1, kMemo = 2, kPic = 3;
constexpr size_t kPayload = 494;

TCreateTableArgs NotesDefinition() {
  TCreateTableArgs a = brask::testing::ParseTableDescription("Name:s10,Memo:m,Pic:m");
  a.Fields[2].SubType = kSubTypeGraphic;
  a.Fields[2].Compression = 6;
  return a;
}

std::vector<uint8_t> Bytes(size_t n, uint32_t seed, bool compressible) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < n; ++i) v[i] = compressible ? static_cast<uint8_t>("memo text "[i % 10]) : static_cast<uint8_t>(rng());
  return v;
}

class BlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.CreateTable("notes", NotesDefinition());
    c_ = Open();
  }
  std::unique_ptr<TDataCursor> Open() { return db_.Open("notes"); }
  // What a record holds of a BLOB field (both tables have the same
  // layout): the null flag, then the first block or an open handle, then
  // the chain's stamp.
  uint16_t At(uint16_t field) const { return c_->FieldByNumber(field)->Offset; }
  int32_t Ref(const std::vector<uint8_t>& rec, uint16_t field) const {
    return static_cast<int32_t>(fmt::GetU32(rec.data() + At(field) + 1));
  }
  uint32_t StampOf(const std::vector<uint8_t>& rec, uint16_t field) const {
    return fmt::GetU32(rec.data() + At(field) + 5);
  }
  bool IsNull(const std::vector<uint8_t>& rec, const char* field) { return TTestRecord(*c_, rec.data()).IsNull(field); }
  // A new record buffer: every field null, no record number yet.
  std::vector<uint8_t> NewRecord(TDataCursor& c) { return std::vector<uint8_t>(c.GetRecordSize(), 0); }
  // A post through record editing: a buffer without a record number is
  // appended, one with a number modified (the cursor goes to that record
  // and starts the edit). The BLOBs are written into the post's own copy
  // of the buffer; the edit buffer keeps its handles, as a caller's does.
  uint32_t Post(TDataCursor& c, std::vector<uint8_t>& rec) {
    const uint32_t number = TDataCursor::GetRecordNumber(rec.data());
    if (number == 0) {
      c.AppendRecord(rec.data());
      return TDataCursor::GetRecordNumber(rec.data());
    }
    GoToRecord(c, static_cast<int32_t>(number));
    c.BeginRecordEdit(rec.data());
    c.ModifyRecord(rec.data());
    return number;
  }
  std::vector<uint8_t> Stored(TDataCursor& c, uint32_t number) {
    return StoredRecord(c, static_cast<int32_t>(number));
  }
  // Writes value into the field of rec (opened read/write, emptied first).
  void Put(TDataCursor& c, std::vector<uint8_t>& rec, uint16_t field, const std::vector<uint8_t>& value) {
    c.OpenBlob(field, rec.data(), {.Mode = kBlobReadWrite});
    c.TruncateBlob(field, rec.data(), 0, false);
    c.PutBlob(field, rec.data(), 0, value.data(), static_cast<int32_t>(value.size()), false);
  }
  std::vector<uint8_t> Read(TDataCursor& c, std::vector<uint8_t>& rec, uint16_t field) {
    int32_t size = c.OpenBlob(field, rec.data(), {.Mode = kBlobReadOnly});
    EXPECT_EQ(size, c.GetBlobSize(field, rec.data(), false));
    std::vector<uint8_t> out(static_cast<size_t>(size));
    EXPECT_EQ(size, c.GetBlob(field, rec.data(), 0, out.data(), size, false));
    c.FreeBlob(field, rec.data(), false);
    return out;
  }
  TBlobFile& Blob(TDataCursor& c) { return c.Files().Blob(); }
  uint32_t BlockCount() { return Blob(*c_).BlockCount(); }
  uint32_t FreeBlocks() { return CountFreeBlobBlocks(Blob(*c_)); }

  brask::testing::TTempDatabase db_;
  std::unique_ptr<TDataCursor> c_;
};

TEST_F(BlobTest, ValuesOfEverySizeRoundTripWithAndWithoutCompression) {
  struct Case {
    size_t size;
    bool compressible;
  };
  const std::vector<Case> cases = {{0, false},     {1, false},     {493, false},          {494, false},
                                   {495, false},   {1000, true},   {65536, false},        {65536, true},
                                   {3u << 20, false}, {5u << 20, true}};
  std::vector<std::pair<uint32_t, Case>> posted;
  uint32_t seed = 1;
  for (const Case& k : cases) {
    std::vector<uint8_t> rec = NewRecord(*c_);
    Put(*c_, rec, kMemo, Bytes(k.size, seed, k.compressible));
    Put(*c_, rec, kPic, Bytes(k.size, seed + 1000, k.compressible));
    posted.push_back({Post(*c_, rec), k});
    ++seed;
  }
  c_->FreeAllBlobs(true);
  // A second cursor reads what the first wrote.
  auto other = Open();
  seed = 1;
  for (const auto& [number, k] : posted) {
    SCOPED_TRACE(std::to_string(k.size) + (k.compressible ? " compressible" : " random"));
    std::vector<uint8_t> rec = Stored(*other, number);
    for (uint16_t field : {kMemo, kPic}) {
      EXPECT_EQ(IsNull(rec, field == kMemo ? "Memo" : "Pic"), k.size == 0) << "an empty BLOB is a null field";
      if (k.size == 0) { EXPECT_EQ(Ref(rec, field), 0); }
    }
    EXPECT_EQ(Read(*other, rec, kMemo), Bytes(k.size, seed, k.compressible));
    EXPECT_EQ(Read(*other, rec, kPic), Bytes(k.size, seed + 1000, k.compressible));
    if (k.size > 0) {
      TBlockImage first;
      Blob(*other).ReadBlock(static_cast<uint32_t>(Ref(rec, kMemo)), first);
      EXPECT_EQ(first.BlobSize, k.size);
      Blob(*other).ReadBlock(static_cast<uint32_t>(Ref(rec, kPic)), first);
      // The compressed field stores the compressed length.
      if (k.compressible) { EXPECT_LT(first.BlobSize, k.size / 4); }
      if (!k.compressible) { EXPECT_GT(first.BlobSize, k.size); }
    }
    ++seed;
  }
  EXPECT_TRUE(other->GetOpenBlobCount() == 0);
}

TEST_F(BlobTest, RewrittenValuesTakeNewChainsAndFreeTheOldOnes) {
  std::vector<uint8_t> rec = NewRecord(*c_);
  Put(*c_, rec, kMemo, Bytes(1000, 1, false));
  const uint32_t number = Post(*c_, rec);
  c_->FreeBlob(kMemo, rec.data(), false);
  const int32_t first = Ref(rec, kMemo);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(BlockCount(), 3u);  // 494 + 494 + 12
  const uint32_t stamp1 = StampOf(rec, kMemo);

  // Longer: a new chain (the file grows); the old one is freed once the
  // record naming the new one is written, never overwritten before.
  rec = Stored(*c_, number);
  Put(*c_, rec, kMemo, Bytes(3000, 2, false));
  Post(*c_, rec);
  c_->FreeBlob(kMemo, rec.data(), false);
  EXPECT_EQ(Ref(rec, kMemo), 4);
  EXPECT_NE(StampOf(rec, kMemo), stamp1) << "a written chain gets a new stamp";
  EXPECT_EQ(BlockCount(), 10u);
  EXPECT_EQ(FreeBlocks(), 3u);

  // Shorter: the new chain takes a free block; the 7 old blocks are freed.
  rec = Stored(*c_, number);
  Put(*c_, rec, kMemo, Bytes(10, 3, false));
  Post(*c_, rec);
  c_->FreeBlob(kMemo, rec.data(), false);
  EXPECT_EQ(Ref(rec, kMemo), 3) << "the head of the free list";
  EXPECT_EQ(FreeBlocks(), 9u);
  EXPECT_EQ(BlockCount(), 10u);
  EXPECT_EQ(Read(*c_, rec, kMemo), Bytes(10, 3, false));

  // Another value takes free blocks before the file grows.
  std::vector<uint8_t> rec2 = NewRecord(*c_);
  Put(*c_, rec2, kMemo, Bytes(2000, 4, false));
  const uint32_t number2 = Post(*c_, rec2);
  c_->FreeAllBlobs(true);
  EXPECT_EQ(BlockCount(), 10u);
  EXPECT_EQ(FreeBlocks(), 4u);

  // Truncating to 0 frees the whole chain and stores a null reference 0.
  rec = Stored(*c_, number);
  c_->OpenBlob(kMemo, rec.data(), {.Mode = kBlobReadWrite});
  c_->TruncateBlob(kMemo, rec.data(), 0, false);
  EXPECT_TRUE(IsNull(rec, "Memo"));
  Post(*c_, rec);
  c_->FreeBlob(kMemo, rec.data(), false);
  EXPECT_EQ(Ref(rec, kMemo), 0);
  EXPECT_TRUE(IsNull(rec, "Memo"));
  EXPECT_TRUE(IsNull(Stored(*c_, number), "Memo"));
  EXPECT_EQ(FreeBlocks(), 5u);

  // Deleting a record frees the chains of all its BLOBs.
  rec2 = Stored(*c_, number2);
  Put(*c_, rec2, kPic, Bytes(3000, 5, false));
  Post(*c_, rec2);
  c_->FreeAllBlobs(true);
  const uint32_t before = FreeBlocks();
  rec2 = GoToRecord(*c_, static_cast<int32_t>(number2));
  c_->DeleteRecord(rec2.data());
  EXPECT_EQ(FreeBlocks(), before + 5 + 7);
  // The freed record names no chain any more.
  rec2 = Stored(*c_, number2);
  EXPECT_EQ(GetRecordStatus(rec2.data()), kRecordDeleted);
  EXPECT_EQ(Ref(rec2, kMemo), 0);
  EXPECT_EQ(Ref(rec2, kPic), 0);
  EXPECT_TRUE(c_->GetOpenBlobCount() == 0);
  EXPECT_EQ(FreeBlocks(), BlockCount());
}

TEST_F(BlobTest, SharedOpensModesAndInMemoryEdits) {
  std::vector<uint8_t> rec = NewRecord(*c_);
  Put(*c_, rec, kMemo, Bytes(100, 1, true));
  const uint32_t number = Post(*c_, rec);
  c_->FreeAllBlobs(true);
  rec = Stored(*c_, number);
  const int32_t first = Ref(rec, kMemo);

  int32_t size = c_->OpenBlob(kMemo, rec.data(), {.Mode = kBlobReadOnly});
  const int32_t handle = Ref(rec, kMemo);
  EXPECT_LT(handle, 0);
  size = c_->OpenBlob(kMemo, rec.data(), {.Mode = kBlobReadOnly});
  ASSERT_EQ(c_->GetOpenBlobCount(), 1u) << "a second open shares the buffer";
  EXPECT_EQ(c_->GetOpenBlob(0).RefCount, 2);
  EXPECT_EQ(size, 100);

  // Read-only: writes are ignored.
  const uint8_t x[3] = {'x', 'y', 'z'};
  c_->PutBlob(kMemo, rec.data(), 0, x, 3, false);
  c_->TruncateBlob(kMemo, rec.data(), 5, false);
  EXPECT_EQ(c_->GetBlobSize(kMemo, rec.data(), false), 100);
  EXPECT_FALSE(c_->GetOpenBlob(0).Modified);

  // GetBlob counts: whole, the rest, nothing past the end.
  uint8_t buf[200];
  EXPECT_EQ(c_->GetBlob(kMemo, rec.data(), 0, buf, 50, false), 50);
  EXPECT_EQ(c_->GetBlob(kMemo, rec.data(), 90, buf, 50, false), 10);
  EXPECT_EQ(std::memcmp(buf, Bytes(100, 1, true).data() + 90, 10), 0);
  EXPECT_EQ(c_->GetBlob(kMemo, rec.data(), 100, buf, 50, false), 0);
  EXPECT_EQ(c_->GetBlob(kMemo, rec.data(), -1, buf, 50, false), 0);

  // A read/write open of the same BLOB can write; beyond the end grows
  // with zeros.
  size = c_->OpenBlob(kMemo, rec.data(), {.Mode = kBlobReadWrite});
  c_->PutBlob(kMemo, rec.data(), 120, x, 3, false);
  EXPECT_EQ(c_->GetBlobSize(kMemo, rec.data(), false), 123);
  EXPECT_EQ(c_->GetBlob(kMemo, rec.data(), 100, buf, 23, false), 23);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 20), std::vector<uint8_t>(20, 0));
  EXPECT_EQ(buf[20], 'x');

  // The references go one by one; the last puts the first block back and
  // the unwritten change is dropped.
  c_->FreeBlob(kMemo, rec.data(), false);
  c_->FreeBlob(kMemo, rec.data(), false);
  EXPECT_EQ(Ref(rec, kMemo), handle);
  c_->FreeBlob(kMemo, rec.data(), false);
  EXPECT_EQ(Ref(rec, kMemo), first);
  EXPECT_FALSE(IsNull(rec, "Memo"));
  EXPECT_TRUE(c_->GetOpenBlobCount() == 0);
  EXPECT_EQ(Read(*c_, rec, kMemo), Bytes(100, 1, true));

  // Cancel frees unmodified BLOBs and keeps modified ones.
  size = c_->OpenBlob(kMemo, rec.data(), {.Mode = kBlobReadWrite});
  size = c_->OpenBlob(kPic, rec.data(), {.Mode = kBlobReadWrite});
  c_->PutBlob(kPic, rec.data(), 0, x, 3, false);
  c_->FreeUnmodifiedBlobs(rec.data());
  ASSERT_EQ(c_->GetOpenBlobCount(), 1u);
  EXPECT_EQ(c_->GetOpenBlob(0).FieldDef.FieldNumber, kPic);
  EXPECT_EQ(Ref(rec, kMemo), first);

  // By table field number the same BLOB is reached.
  EXPECT_EQ(c_->GetBlobSize(kPic, rec.data(), true), 3);
  c_->ReleaseRecordBlobs(rec.data(), true);
  EXPECT_TRUE(c_->GetOpenBlobCount() == 0);
  EXPECT_EQ(Ref(rec, kPic), 0);

  // BLOBs opened for a trigger are never written: a post meanwhile leaves
  // the chain, its stamp and the file's blocks as they were.
  c_->OpenRecordBlobsForTrigger(rec.data(), false);
  EXPECT_EQ(c_->GetOpenBlobCount(), 2u);
  c_->PutBlob(kMemo, rec.data(), 0, x, 3, false);
  const std::vector<uint8_t> unposted = Stored(*c_, number);
  const uint32_t blocks = BlockCount(), freeBlocks = FreeBlocks();
  std::vector<uint8_t> edit = GoToRecord(*c_, static_cast<int32_t>(number));
  c_->BeginRecordEdit(edit.data());
  c_->SetFieldData(kName, edit.data(), "renamed");
  c_->ModifyRecord(edit.data());
  const std::vector<uint8_t> posted = Stored(*c_, number);
  EXPECT_EQ(TTestRecord(*c_, posted.data()).Text("Name"), "renamed");
  EXPECT_EQ(Ref(posted, kMemo), Ref(unposted, kMemo));
  EXPECT_EQ(StampOf(posted, kMemo), StampOf(unposted, kMemo));
  EXPECT_EQ(BlockCount(), blocks);
  EXPECT_EQ(FreeBlocks(), freeBlocks);
  EXPECT_EQ(c_->GetOpenBlobCount(), 2u);
  std::vector<uint8_t> copy = posted;
  EXPECT_EQ(Read(*c_, copy, kMemo), Bytes(100, 1, true));
  c_->CloseCursor(true);
  EXPECT_TRUE(c_->GetOpenBlobCount() == 0);
}

TEST_F(BlobTest, ChainReplacedByAnotherCursorIsReadFromTheStoredRecord) {
  std::vector<uint8_t> rec = NewRecord(*c_);
  Put(*c_, rec, kMemo, Bytes(700, 1, false));
  const uint32_t number = Post(*c_, rec);
  c_->FreeAllBlobs(true);
  const std::vector<uint8_t> stale = Stored(*c_, number);

  auto other = Open();
  std::vector<uint8_t> rec2 = Stored(*other, number);
  Put(*other, rec2, kMemo, Bytes(900, 2, false));
  Post(*other, rec2);
  other->FreeAllBlobs(true);

  std::vector<uint8_t> copy = stale;
  EXPECT_EQ(Read(*c_, copy, kMemo), Bytes(900, 2, false));
  EXPECT_EQ(StampOf(copy, kMemo), StampOf(Stored(*other, number), kMemo))
      << "the record buffer takes the new stamp";

  // The stored record is deleted (or is another record): 8708.
  copy = stale;
  SetRecordIDOf(copy.data(), GetRecordIDOf(copy.data()) + 1);
  int32_t size = 0;
  EXPECT_EQ(CodeOf([&] { size = c_->OpenBlob(kMemo, copy.data(), {.Mode = kBlobReadOnly}); }), BRDB_KEYORRECDELETED);
  EXPECT_TRUE(c_->GetOpenBlobCount() == 0) << "a failed open leaves nothing open";
}

TEST_F(BlobTest, ErrorCases) {
  std::vector<uint8_t> rec = NewRecord(*c_);
  int32_t size = 0;
  uint8_t buf[4] = {};
  // No open handle: BRDB_INVALIDBLOBHANDLE for every operation on the value.
  EXPECT_EQ(CodeOf([&] { c_->GetBlob(kMemo, rec.data(), 0, buf, 4, false); }), BRDB_INVALIDBLOBHANDLE);
  EXPECT_EQ(CodeOf([&] { c_->PutBlob(kMemo, rec.data(), 0, buf, 4, false); }), BRDB_INVALIDBLOBHANDLE);
  EXPECT_EQ(CodeOf([&] { c_->TruncateBlob(kMemo, rec.data(), 0, false); }), BRDB_INVALIDBLOBHANDLE);
  EXPECT_EQ(CodeOf([&] { c_->GetBlobSize(kMemo, rec.data(), false); }), BRDB_INVALIDBLOBHANDLE);
  EXPECT_EQ(CodeOf([&] { c_->FreeBlob(kMemo, rec.data(), false); }), BRDB_INVALIDBLOBHANDLE);
  // Not a BLOB field: 10753.
  EXPECT_EQ(CodeOf([&] { size = c_->OpenBlob(kName, rec.data(), {.Mode = kBlobReadOnly}); }), BRDB_NOTABLOB);
  EXPECT_EQ(CodeOf([&] { size = c_->OpenBlob(99, rec.data(), {.Mode = kBlobReadOnly}); }), BRDB_NOTABLOB);
  // A handle that is not open here: 9998.
  fmt::PutU32(rec.data() + At(kMemo) + 1, static_cast<uint32_t>(-12345));
  EXPECT_EQ(CodeOf([&] { size = c_->OpenBlob(kMemo, rec.data(), {.Mode = kBlobReadOnly}); }), BRDB_INVALIDBLOBOFFSET);
  fmt::PutU32(rec.data() + At(kMemo) + 1, 0x80000000u);
  EXPECT_EQ(CodeOf([&] { size = c_->OpenBlob(kMemo, rec.data(), {.Mode = kBlobReadOnly}); }), BRDB_INVALIDBLOBOFFSET);
  fmt::PutU32(rec.data() + At(kMemo) + 1, 0);
  // Bad offsets and sizes.
  size = c_->OpenBlob(kMemo, rec.data(), {.Mode = kBlobReadWrite});
  EXPECT_EQ(CodeOf([&] { c_->PutBlob(kMemo, rec.data(), -1, buf, 4, false); }), BRDB_INVALIDBLOBOFFSET);
  EXPECT_EQ(CodeOf([&] { c_->PutBlob(kMemo, rec.data(), 0x7FFFFFFF, buf, 4, false); }), BRDB_INVALIDBLOBLEN);
  EXPECT_EQ(CodeOf([&] { c_->PutBlob(kMemo, rec.data(), 0, buf, -4, false); }), BRDB_INVALIDBLOBLEN);
  EXPECT_EQ(CodeOf([&] { c_->TruncateBlob(kMemo, rec.data(), -1, false); }), BRDB_INVALIDBLOBLEN);
  c_->FreeAllBlobs(true);

  // At most 128 open BLOBs.
  std::vector<std::vector<uint8_t>> recs(129, NewRecord(*c_));
  for (int i = 0; i < 128; ++i) size = c_->OpenBlob(kMemo, recs[i].data(), {.Mode = kBlobReadOnly});
  EXPECT_EQ(CodeOf([&] { size = c_->OpenBlob(kMemo, recs[128].data(), {.Mode = kBlobReadOnly}); }), BRDB_OPENBLOBLIMIT);
  size = c_->OpenBlob(kMemo, recs[0].data(), {.Mode = kBlobReadOnly});  // sharing is no new open
  c_->FreeAllBlobs(true);

  // Modified BLOBs of two records cannot be written together: the post
  // fails and changes nothing.
  std::vector<uint8_t> a = NewRecord(*c_);
  Put(*c_, a, kMemo, Bytes(10, 1, false));
  const uint32_t na = Post(*c_, a);
  c_->FreeAllBlobs(true);
  a = Stored(*c_, na);
  const uint32_t blocks = BlockCount(), freeBlocks = FreeBlocks();
  std::vector<uint8_t> b = NewRecord(*c_);
  Put(*c_, a, kMemo, Bytes(20, 1, false));
  Put(*c_, b, kMemo, Bytes(20, 1, false));
  EXPECT_EQ(CodeOf([&] { Post(*c_, a); }), BRDB_MEMOCORRUPT);
  c_->FreeAllBlobs(true);
  std::vector<uint8_t> stored = Stored(*c_, na);
  EXPECT_EQ(Read(*c_, stored, kMemo), Bytes(10, 1, false));
  EXPECT_EQ(BlockCount(), blocks);
  EXPECT_EQ(FreeBlocks(), freeBlocks);
}

TEST_F(BlobTest, DamagedChainsRaiseInsteadOfReadingWrongData) {
  std::vector<uint8_t> rec = NewRecord(*c_);
  Put(*c_, rec, kMemo, Bytes(1000, 1, false));
  Put(*c_, rec, kPic, Bytes(1000, 2, false));
  const uint32_t number = Post(*c_, rec);
  c_->FreeAllBlobs(true);
  rec = Stored(*c_, number);
  TBlobFile& file = Blob(*c_);
  const uint32_t first = static_cast<uint32_t>(Ref(rec, kMemo));
  TBlockImage head;
  file.ReadBlock(first, head);
  const uint32_t second = head.NextBlock;
  TBlockImage mid;
  file.ReadBlock(second, mid);
  const uint32_t third = mid.NextBlock;
  TBlockImage last;
  file.ReadBlock(third, last);
  int32_t size = 0;
  auto open = [&] { size = c_->OpenBlob(kMemo, rec.data(), {.Mode = kBlobReadOnly}); };

  // A chain that ends early: 8711.
  TBlockImage longer = head;
  longer.BlobSize = 1200;
  file.WriteBlock(first, longer);
  EXPECT_EQ(CodeOf(open), BRDB_ENDOFBLOB);
  // A chain that loops: 8963.
  TBlockImage looping = last;
  looping.NextBlock = second;
  file.WriteBlock(third, looping);
  EXPECT_EQ(CodeOf(open), BRDB_MEMOCORRUPT);
  // A link outside the file: 8963.
  looping.NextBlock = 1000;
  file.WriteBlock(third, looping);
  EXPECT_EQ(CodeOf(open), BRDB_MEMOCORRUPT);
  file.WriteBlock(first, head);
  file.WriteBlock(third, last);
  // A later block with another stamp, and the stored record says the same:
  // the reload still differs, 8963.
  TBlockImage restamped = mid;
  restamped.BlobStamp ^= 1;
  file.WriteBlock(second, restamped);
  EXPECT_EQ(CodeOf(open), BRDB_MEMOCORRUPT);
  file.WriteBlock(second, mid);
  EXPECT_EQ(Read(*c_, rec, kMemo), Bytes(1000, 1, false));

  // A damaged compressed value: BRDB_UNCOMPRESS, and nothing stays open.
  const uint32_t pic = static_cast<uint32_t>(Ref(rec, kPic));
  TBlockImage picHead;
  file.ReadBlock(pic, picHead);
  std::fill(picHead.Payload.begin(), picHead.Payload.end(), 0xFF);
  file.WriteBlock(pic, picHead);
  EXPECT_EQ(CodeOf([&] { size = c_->OpenBlob(kPic, rec.data(), {.Mode = kBlobReadOnly}); }), BRDB_UNCOMPRESS);
  EXPECT_TRUE(c_->GetOpenBlobCount() == 0);
}

// Chains read from the file past the BLOB cache, plain and enciphered: one
// read for the head and one for the rest, nothing left in the cache, a
// block changed only in the cache wins over the file, and damage found on
// disk is refused as in the cache.
TEST_F(BlobTest, ChainsReadPastTheCacheInRuns) {
  TCreateTableArgs secret = NotesDefinition();
  secret.Encrypted = true;
  secret.Password = "Open Sesame";
  db_.CreateTable("secret", secret);
  auto enciphered = db_.Open("secret");

  for (TDataCursor* c : {c_.get(), enciphered.get()}) {
    SCOPED_TRACE(c == c_.get() ? "plain" : "enciphered");
    const std::vector<size_t> sizes = {300, 5000, 40000, 600000};
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::vector<uint8_t> rec = NewRecord(*c);
      Put(*c, rec, kMemo, Bytes(sizes[i], static_cast<uint32_t>(i + 1), false));
      numbers.push_back(Post(*c, rec));
      c->FreeAllBlobs(true);
    }
    TBlobFile& file = Blob(*c);
    file.WriteBuffers(false);
    file.FreeAllBuffers();
    for (size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE(sizes[i]);
      std::vector<uint8_t> rec = Stored(*c, numbers[i]);
      const int32_t reads = file.Reads();
      EXPECT_EQ(Read(*c, rec, kMemo), Bytes(sizes[i], static_cast<uint32_t>(i + 1), false));
      const size_t blocks = (sizes[i] + kPayload - 1) / kPayload;
      const size_t runs = blocks == 1 ? 1 : 1 + ((blocks - 1) * 512 + kMaxBlockRunBytes - 1) / kMaxBlockRunBytes;
      EXPECT_EQ(static_cast<size_t>(file.Reads() - reads), runs);
      EXPECT_EQ(file.CachedCount(), 0);
    }

    // The third block of the 5000-byte value, changed only in the cache.
    std::vector<uint8_t> rec = Stored(*c, numbers[1]);
    const uint32_t first = static_cast<uint32_t>(Ref(rec, kMemo));
    TBlockImage block;
    file.ReadBlock(first, block);
    file.ReadBlock(block.NextBlock, block);
    const uint32_t third = block.NextBlock;
    file.FreeAllBuffers();
    file.ReadBlock(third, block);
    block.Payload[0] ^= 0xFF;
    file.WriteBlock(third, block);
    std::vector<uint8_t> expected = Bytes(5000, 2, false);
    expected[2 * kPayload] ^= 0xFF;
    EXPECT_EQ(Read(*c, rec, kMemo), expected);

    // The same block looping back to the head, on disk only.
    block.Payload[0] ^= 0xFF;
    block.NextBlock = first;
    file.WriteBlock(third, block);
    // Written as a whole change (a write of a shared table that the data
    // header does not end is taken back).
    c->GetTable()->FlushBuffers(false, false, false, true, false);
    file.FreeAllBuffers();
    int32_t size = 0;
    EXPECT_EQ(CodeOf([&] { size = c->OpenBlob(kMemo, rec.data(), {.Mode = kBlobReadOnly}); }), BRDB_MEMOCORRUPT);
    EXPECT_TRUE(c->GetOpenBlobCount() == 0);
  }
  EXPECT_EQ(db_.Dir().Read("secret.blb").find(reinterpret_cast<const char*>(Bytes(40, 3, false).data()), 0, 40),
            std::string::npos);
}

TEST_F(BlobTest, RecoverBlobChainBringsBackAFreedChain) {
  std::vector<uint8_t> keep = NewRecord(*c_);
  Put(*c_, keep, kMemo, Bytes(600, 9, false));  // 2 blocks that stay in use
  Post(*c_, keep);
  std::vector<uint8_t> rec = NewRecord(*c_);
  Put(*c_, rec, kMemo, Bytes(3000, 1, false));  // 7 blocks
  const uint32_t number = Post(*c_, rec);
  c_->FreeAllBlobs(true);

  // Rewriting the value frees the old chain under its own stamp: the
  // record's new stamp recovers nothing, and the free list stays as it is.
  rec = Stored(*c_, number);
  Put(*c_, rec, kMemo, Bytes(1000, 2, false));
  Post(*c_, rec);
  c_->FreeAllBlobs(true);
  rec = Stored(*c_, number);
  const uint32_t shrinkStamp = StampOf(rec, kMemo);
  uint32_t first = 1;
  EXPECT_FALSE(RecoverBlobChain(Blob(*c_), shrinkStamp, first));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(FreeBlocks(), 7u);
  const int32_t oldFirst = Ref(rec, kMemo);

  // Emptying frees the whole chain with the new stamp; it comes back whole.
  c_->OpenBlob(kMemo, rec.data(), {.Mode = kBlobReadWrite});
  c_->TruncateBlob(kMemo, rec.data(), 0, false);
  Post(*c_, rec);
  c_->FreeAllBlobs(true);
  rec = Stored(*c_, number);
  const uint32_t freedStamp = StampOf(rec, kMemo);
  EXPECT_EQ(FreeBlocks(), 10u);
  EXPECT_FALSE(RecoverBlobChain(Blob(*c_), freedStamp + 100, first));
  ASSERT_TRUE(RecoverBlobChain(Blob(*c_), freedStamp, first));
  EXPECT_EQ(first, static_cast<uint32_t>(oldFirst));
  EXPECT_EQ(FreeBlocks(), 7u);
  TBlobLoadResult r = LoadBlobValue(Blob(*c_), first, freedStamp);
  EXPECT_FALSE(r.Changed);
  EXPECT_EQ(r.Value, Bytes(1000, 2, false));
}

}  // namespace
}  // namespace brdb
