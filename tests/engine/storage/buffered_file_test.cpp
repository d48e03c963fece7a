// The buffer cache over a file of fixed-size units: probes and LRU reuse,
// read-ahead bounds, new units, runs of dirty units written in one call,
// pins, write-back inside and outside transactions and the kinds' errors.
// The test kind counts every transfer the cache makes and can fail writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/buffered_file.h"

namespace brdb {
namespace {

constexpr int64_t kDataStart = 64;
constexpr int32_t kUnit = 16;

struct Transfer {
  bool write;
  int64_t offset;
  int64_t count;
  bool operator==(const Transfer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Transfer& t) {
  return os << (t.write ? "write@" : "read@") << t.offset << "+" << t.count;
}

Transfer Read(int32_t firstUnit, int32_t units) {
  return {false, kDataStart + (firstUnit - 1) * kUnit, static_cast<int64_t>(units) * kUnit};
}
Transfer Write(int32_t firstUnit, int32_t units) {
  return {true, kDataStart + (firstUnit - 1) * kUnit, static_cast<int64_t>(units) * kUnit};
}

// A file kind with 16-byte units after a 64-byte header, whose header is
// just the unit count kept in memory.
class UnitFile : public TBufferedFile {
 public:
  UnitFile(TFileRegistries& registries, uint16_t corruptCode)
      : TBufferedFile(registries), corruptCode_(corruptCode) {}

  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TBuffer>(this); }
  [[noreturn]] void RaiseBufferCorrupt() override { RaiseEngineError(corruptCode_, GetTableName()); }
  void CheckFileCapacity() override {
    if (Units >= MaxUnits) RaiseEngineError(BRDB_TABLEFULL, GetTableName());
  }
  void AddBufferNumber() override { ++Units; }
  int32_t GetMaxBuffers() override { return MaxBuffers; }
  int32_t GetReadAheadSize() override { return ReadAheadSize; }
  int32_t GetBufferSize() override { return kUnit; }
  int32_t GetImageSize() override { return kUnit; }
  int64_t GetDataStart() override { return kDataStart; }
  int32_t GetBufferCount() override { return Units; }
  int32_t GetChangeCount() override { return 0; }
  int32_t GetProbeDepth() override { return 4; }
  int32_t GetCapacityGrowth() override { return 2; }
  int32_t GetCursorReadAhead(ITableReader*, TReadDirection) override { return CursorReadAhead; }
  void ReadHeader() override {}
  void WriteHeader(bool) override {}
  void SetHeaderChanged() override {}
  std::string GetTableName() const override { return "customer"; }
  bool InTransaction() const override { return Transaction; }
  bool TableChanged() const override { return Changed; }
  bool TableChangedForCursor(ITableReader*) override { return ChangedByOther; }

  // Counts what the cache transfers; a write can be made to fail.
  int64_t ReadBuffer(void* buffer, int64_t count, bool allowShort) override {
    Log.push_back({false, Seek(1, 0), count});
    return TBufferedFile::ReadBuffer(buffer, count, allowShort);
  }
  void WriteBuffer(const void* buffer, int64_t count) override {
    Log.push_back({true, Seek(1, 0), count});
    if (FailWrites > 0) {
      --FailWrites;
      RaiseError(BRDB_WRITEERR);
    }
    TBufferedFile::WriteBuffer(buffer, count);
  }

  int32_t Units = 0;
  int32_t MaxUnits = 1000;
  int32_t MaxBuffers = 64;
  int32_t ReadAheadSize = 32;
  int32_t CursorReadAhead = 8;
  bool Transaction = false;
  bool Changed = false;
  bool ChangedByOther = false;
  int FailWrites = 0;
  std::vector<Transfer> Log;

 private:
  uint16_t corruptCode_;
};

uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class BufferedFileTest : public ::testing::Test {
 protected:
  // A file of `units` units on "disk", unit n filled with the byte n.
  std::unique_ptr<UnitFile> MakeFile(int32_t units, uint16_t corruptCode = BRDB_FILECORRUPT) {
    auto f = std::make_unique<UnitFile>(registries_, corruptCode);
    f->InMemory = true;
    f->Name = "Memory\\units" + std::to_string(++serial_) + ".dat";
    f->CreateFile();
    std::vector<uint8_t> image(kDataStart + static_cast<size_t>(units) * kUnit, 0xEE);
    for (int32_t n = 1; n <= units; ++n)
      std::fill_n(image.begin() + kDataStart + (n - 1) * kUnit, kUnit, static_cast<uint8_t>(n));
    f->WriteBufferAt(0, image.data(), static_cast<int64_t>(image.size()));
    f->Units = units;
    f->PrepareCache();
    f->Log.clear();
    return f;
  }
  // Gets and releases unit n; returns its first byte.
  static int Touch(UnitFile& f, int32_t n, bool readAhead = false, TReadDirection direction = TReadDirection::None) {
    TBuffer* b = nullptr;
    EXPECT_TRUE(f.GetBuffer(nullptr, 0, n, readAhead, direction, b));
    EXPECT_EQ(b->Number, n);
    int first = b->Data()[0];
    TBufferedFile::ReleaseBuffer(b);
    return first;
  }
  static void MakeDirty(UnitFile& f, int32_t n, uint8_t value) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(f.GetBuffer(nullptr, 0, n, false, TReadDirection::None, b));
    std::vector<uint8_t> bytes(kUnit, value);
    b->SetData(bytes.data());
    TBufferedFile::ReleaseBuffer(b);
  }
  static std::vector<int32_t> Cached(UnitFile& f, int32_t upTo) {
    std::vector<int32_t> cached;
    for (int32_t n = 1; n <= upTo; ++n)
      if (f.FindCached(n)) cached.push_back(n);
    return cached;
  }
  static int OnDisk(UnitFile& f, int32_t n) {
    uint8_t c = 0;
    f.ReadBufferAt(kDataStart + (n - 1) * kUnit, &c, 1, false);
    return c;
  }

  TFileRegistries registries_;
  int serial_ = 0;
};

TEST_F(BufferedFileTest, ReadAheadBounds) {
  struct Case {
    const char* what;
    int32_t units, n;
    bool readAhead;
    TReadDirection direction;
    int32_t cursorReadAhead, readAheadSize;
    Transfer read;
    std::vector<int32_t> cached;
  };
  const Case cases[] = {
      {"forward 8 at the last 3 units", 20, 18, true, TReadDirection::Forward, 8, 32, Read(18, 3), {18, 19, 20}},
      {"forward in the middle", 20, 5, true, TReadDirection::Forward, 8, 32, Read(5, 8), {5, 6, 7, 8, 9, 10, 11, 12}},
      {"backward ending at N", 20, 10, true, TReadDirection::Backward, 4, 32, Read(7, 4), {7, 8, 9, 10}},
      {"backward never before unit 1", 20, 2, true, TReadDirection::Backward, 8, 32, Read(1, 2), {1, 2}},
      {"no direction reads one", 20, 5, true, TReadDirection::None, 8, 32, Read(5, 1), {5}},
      {"read-ahead not asked", 20, 5, false, TReadDirection::Forward, 8, 32, Read(5, 1), {5}},
      {"limited by the read-ahead size", 20, 5, true, TReadDirection::Forward, 8, 3, Read(5, 3), {5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = MakeFile(c.units);
    f->CursorReadAhead = c.cursorReadAhead;
    f->ReadAheadSize = c.readAheadSize;
    f->PrepareCache();
    EXPECT_EQ(Touch(*f, c.n, c.readAhead, c.direction), c.n);
    EXPECT_EQ(f->Log, std::vector<Transfer>{c.read});
    EXPECT_EQ(Cached(*f, c.units), c.cached);
    EXPECT_EQ(f->RecencyOrder().front(), c.n);  // the unit handed out is the most recent
    for (int32_t n : c.cached) EXPECT_EQ(f->FindCached(n)->Data()[kUnit - 1], n);
    // Every unit brought in is a hit from now on.
    f->Log.clear();
    for (int32_t n : c.cached) Touch(*f, n);
    EXPECT_TRUE(f->Log.empty());
    EXPECT_EQ(f->Misses(), 1);
    EXPECT_EQ(f->Reads(), 1);
    EXPECT_EQ(f->BytesRead(), c.read.count);
  }
}

TEST_F(BufferedFileTest, NewUnitAtTheEndIsZeroFilledAndNotRead) {
  auto f = MakeFile(5);
  TBuffer* b = nullptr;
  ASSERT_TRUE(f->GetBuffer(nullptr, 0, 6, true, TReadDirection::Forward, b));
  EXPECT_TRUE(f->Log.empty());
  EXPECT_EQ(f->Units, 6);
  EXPECT_EQ(b->PinCount, 1);
  EXPECT_EQ(std::count(b->Data(), b->Data() + b->Capacity(), 0), b->Capacity());
  TBufferedFile::ReleaseBuffer(b);
  EXPECT_EQ(f->Hits(), 1);
  EXPECT_EQ(f->GetLogicalSize(), kDataStart + 6 * kUnit);

  // A unit that would exceed the table's limit is refused before anything
  // changes.
  f->MaxUnits = 6;
  EXPECT_EQ(CodeOf([&] { f->GetBuffer(nullptr, 0, 7, false, TReadDirection::None, b); }), BRDB_TABLEFULL);
  EXPECT_EQ(f->Units, 6);
  EXPECT_EQ(f->CachedCount(), 1);
}

TEST_F(BufferedFileTest, CorruptCacheErrorsNameTheKind) {
  for (uint16_t code : {BRDB_FILECORRUPT, BRDB_INDEXCORRUPT, BRDB_MEMOCORRUPT}) {
    SCOPED_TRACE(code);
    auto f = MakeFile(5, code);
    TBuffer* b = nullptr;
    try {
      f->GetBuffer(nullptr, 0, 0, false, TReadDirection::None, b);
      ADD_FAILURE() << "unit 0 accepted";
    } catch (const EBRDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), code);
      EXPECT_EQ(e.Table(), "customer");
    }
    EXPECT_EQ(b, nullptr);
    // A dirty buffer still pinned when everything must be written.
    ASSERT_TRUE(f->GetBuffer(nullptr, 0, 2, false, TReadDirection::None, b));
    b->Dirty = true;
    EXPECT_FALSE(f->WriteBuffers(true));  // a partial write-back skips it
    EXPECT_EQ(CodeOf([&] { f->WriteBuffers(false); }), code);
    TBufferedFile::ReleaseBuffer(b);
    EXPECT_TRUE(f->WriteBuffers(false));
  }
}

TEST_F(BufferedFileTest, ShortReadsAreErrorsUnlessUnitsMayExistOnlyInTheCache) {
  auto f = MakeFile(5);
  f->Units = 8;  // units 6..8 exist only in the header
  TBuffer* b = nullptr;
  EXPECT_EQ(CodeOf([&] { f->GetBuffer(nullptr, 0, 4, true, TReadDirection::Forward, b); }), BRDB_READERR);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(f->CachedCount(), 0);

  // Exclusive and changed: the units on disk are taken, the rest are not.
  f->Exclusive = true;
  f->Changed = true;
  EXPECT_EQ(Touch(*f, 4, true, TReadDirection::Forward), 4);
  EXPECT_EQ(Cached(*f, 8), (std::vector<int32_t>{4, 5}));
  // A unit wholly missing from the file leaves no buffer: corrupt.
  EXPECT_EQ(CodeOf([&] { f->GetBuffer(nullptr, 0, 7, false, TReadDirection::None, b); }), BRDB_FILECORRUPT);
}

TEST_F(BufferedFileTest, ChangedByAnotherWriterAsksTheCallerToRetry) {
  auto f = MakeFile(5);
  Touch(*f, 1);
  f->ChangedByOther = true;
  TBuffer* b = nullptr;
  f->Log.clear();
  EXPECT_FALSE(f->GetBuffer(nullptr, 0, 2, false, TReadDirection::None, b));
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(f->Log.empty());
  // Cached units are handed out without asking.
  EXPECT_TRUE(f->GetBuffer(nullptr, 0, 1, false, TReadDirection::None, b));
  TBufferedFile::ReleaseBuffer(b);
}

TEST_F(BufferedFileTest, DirtyOrPinnedCachedUnitsAreNotOverwrittenByReadAhead) {
  auto f = MakeFile(10);
  MakeDirty(*f, 4, 0x44);
  TBuffer* pinned = nullptr;
  ASSERT_TRUE(f->GetBuffer(nullptr, 0, 6, false, TReadDirection::None, pinned));
  pinned->Data()[0] = 0x66;  // a user's change in progress
  Touch(*f, 3, true, TReadDirection::Forward);     // reads 3..10
  EXPECT_EQ(f->FindCached(4)->Data()[0], 0x44);
  EXPECT_TRUE(f->FindCached(4)->Dirty);
  EXPECT_EQ(pinned->Data()[0], 0x66);
  EXPECT_EQ(f->FindCached(5)->Data()[0], 5);
  TBufferedFile::ReleaseBuffer(pinned);
}

TEST_F(BufferedFileTest, DirtyUnitsAreWrittenInRunsOfConsecutiveNumbers) {
  auto f = MakeFile(12);
  for (int32_t n : {9, 4, 3, 5}) MakeDirty(*f, n, static_cast<uint8_t>(0xA0 + n));
  f->Log.clear();
  EXPECT_TRUE(f->WriteBuffers(false));
  EXPECT_EQ(f->Log, (std::vector<Transfer>{Write(3, 3), Write(9, 1)}));
  EXPECT_EQ(f->Writes(), 2);
  for (int32_t n : {3, 4, 5, 9}) {
    EXPECT_FALSE(f->FindCached(n)->Dirty);
    EXPECT_EQ(OnDisk(*f, n), 0xA0 + n);
  }
  EXPECT_EQ(OnDisk(*f, 6), 6);
  f->Log.clear();
  EXPECT_FALSE(f->WriteBuffers(false));
  EXPECT_TRUE(f->Log.empty());
}

// Two runs separated by a short gap are written as one when every unit of
// the gap is cached, clean and known to match the file; a gap unit that is
// not cached, dirty but pinned, or new (never read or written) keeps the
// runs apart, and the gap's bytes on disk stay what they were.
TEST_F(BufferedFileTest, ShortGapsOfCleanCachedUnitsJoinRuns) {
  struct Case {
    const char* what;
    std::function<void(UnitFile&)> prepareGap;  // for units 4 and 5
    std::vector<Transfer> writes;
  };
  const std::vector<Case> cases = {
      {"cached and clean", [](UnitFile& f) { Touch(f, 4), Touch(f, 5); }, {Write(3, 4)}},
      {"one unit not cached", [](UnitFile& f) { Touch(f, 4); }, {Write(3, 1), Write(6, 1)}},
      {"one unit dirty and pinned",
       [](UnitFile& f) {
         Touch(f, 4);
         MakeDirty(f, 5, 0x99);
         f.FindCached(5)->Pin();
       },
       {Write(3, 1), Write(6, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = MakeFile(12);
    c.prepareGap(*f);
    MakeDirty(*f, 3, 0xA3);
    MakeDirty(*f, 6, 0xA6);
    f->Log.clear();
    EXPECT_TRUE(f->WriteBuffers(true));
    EXPECT_EQ(f->Log, c.writes);
    EXPECT_EQ(OnDisk(*f, 3), 0xA3);
    EXPECT_EQ(OnDisk(*f, 4), 4);
    EXPECT_EQ(OnDisk(*f, 5), 5);
    EXPECT_EQ(OnDisk(*f, 6), 0xA6);
  }

  // A new unit at the end is clean in the cache but was never in the file.
  auto f = MakeFile(12);
  Touch(*f, 13);
  MakeDirty(*f, 14, 0xB4);
  MakeDirty(*f, 12, 0xB2);
  f->Log.clear();
  EXPECT_TRUE(f->WriteBuffers(false));
  EXPECT_EQ(f->Log, (std::vector<Transfer>{Write(12, 1), Write(14, 1)}));

  // A unit an earlier write-back wrote counts as known.
  MakeDirty(*f, 11, 0xC1);
  MakeDirty(*f, 13, 0xC3);
  f->Log.clear();
  EXPECT_TRUE(f->WriteBuffers(false));
  EXPECT_EQ(f->Log, (std::vector<Transfer>{Write(11, 3)}));
  EXPECT_EQ(OnDisk(*f, 12), 0xB2);
  EXPECT_EQ(OnDisk(*f, 13), 0xC3);
}

// Write-back visits only the buffers marked dirty while in the cache: a
// buffer outside it, one marked and cleared again, and buffers freed with
// the cache are never written; one made dirty by Assign is.
TEST_F(BufferedFileTest, WriteBackFollowsTheDirtyMarksOfCachedBuffersOnly) {
  auto f = MakeFile(12);
  std::unique_ptr<TBuffer> scratch = f->CreateBuffer();
  std::vector<uint8_t> bytes(kUnit, 0x31);
  scratch->SetNumber(2);
  scratch->SetData(bytes.data());  // dirty, but not cached
  MakeDirty(*f, 6, 0x66);
  f->FindCached(6)->Dirty = false;
  f->Log.clear();
  EXPECT_FALSE(f->WriteBuffers(false));
  EXPECT_TRUE(f->Log.empty());

  Touch(*f, 2);
  f->FindCached(2)->Assign(*scratch);
  MakeDirty(*f, 3, 0x33);
  f->Log.clear();
  EXPECT_TRUE(f->WriteBuffers(false));
  EXPECT_EQ(f->Log, (std::vector<Transfer>{Write(2, 2)}));
  EXPECT_EQ(OnDisk(*f, 2), 0x31);

  for (int32_t n : {4, 7, 8}) MakeDirty(*f, n, 0x44);
  f->FreeAllBuffers();
  f->Log.clear();
  EXPECT_FALSE(f->WriteBuffers(false));
  EXPECT_TRUE(f->Log.empty());
  MakeDirty(*f, 8, 0x88);
  f->Log.clear();
  EXPECT_TRUE(f->WriteBuffers(false));
  EXPECT_EQ(f->Log, (std::vector<Transfer>{Write(8, 1)}));
  EXPECT_EQ(OnDisk(*f, 7), 7);
}

TEST_F(BufferedFileTest, FailedWriteRaisesAndLeavesTheUnwrittenRunsDirty) {
  auto f = MakeFile(12);
  for (int32_t n : {2, 3, 8}) MakeDirty(*f, n, 0x55);
  f->FailWrites = 1;
  EXPECT_EQ(CodeOf([&] { f->WriteBuffers(false); }), BRDB_WRITEERR);
  for (int32_t n : {2, 3, 8}) EXPECT_TRUE(f->FindCached(n)->Dirty) << n;
  EXPECT_EQ(OnDisk(*f, 2), 2);
  // The next write-back writes them all.
  EXPECT_TRUE(f->WriteBuffers(false));
  for (int32_t n : {2, 3, 8}) EXPECT_EQ(OnDisk(*f, n), 0x55);
}

TEST_F(BufferedFileTest, LeastRecentlyUsedCleanUnpinnedBufferIsReused) {
  auto f = MakeFile(10);
  f->MaxBuffers = 3;
  f->PrepareCache();
  Touch(*f, 1);
  Touch(*f, 2);
  Touch(*f, 3);
  Touch(*f, 1);  // 2 is now the least recently used
  Touch(*f, 4);
  EXPECT_EQ(Cached(*f, 10), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(f->RecencyOrder(), (std::vector<int32_t>{4, 1, 3}));

  TBuffer* pin = nullptr;
  ASSERT_TRUE(f->GetBuffer(nullptr, 0, 3, false, TReadDirection::None, pin));  // pinned: never reused
  Touch(*f, 1);
  Touch(*f, 4);
  Touch(*f, 5);  // the LRU end is 3 (pinned), then 1
  EXPECT_EQ(Cached(*f, 10), (std::vector<int32_t>{3, 4, 5}));
  TBufferedFile::ReleaseBuffer(pin);
  EXPECT_EQ(f->CacheCapacity(), 3);
}

// In a transaction dirty buffers pile up (the cache grows instead of
// writing); the buffer reused for a new unit is still the least recently
// used clean one, and a buffer written back becomes a candidate again,
// after the clean ones used before it was written.
TEST_F(BufferedFileTest, TheVictimIsTheLeastRecentCleanBufferWhateverIsDirty) {
  auto f = MakeFile(400);
  f->MaxBuffers = 8;
  f->PrepareCache();
  f->Transaction = true;
  for (int32_t n = 1; n <= 200; ++n) MakeDirty(*f, n, 0x40);  // the cache grows to hold them
  EXPECT_EQ(f->CachedCount(), 200);
  Touch(*f, 301);  // full of dirty buffers: the cache grows by two
  Touch(*f, 302);
  const int32_t capacity = f->CacheCapacity();
  EXPECT_EQ(f->CachedCount(), capacity);
  Touch(*f, 301);  // 302 is now the least recently used clean buffer
  Touch(*f, 303);
  EXPECT_EQ(f->FindCached(302), nullptr);
  EXPECT_NE(f->FindCached(301), nullptr);
  EXPECT_EQ(Cached(*f, 200).size(), 200u);  // no dirty buffer went
  EXPECT_EQ(f->CacheCapacity(), capacity);

  // Written back, the transaction's buffers are candidates again, newer
  // than every clean buffer used before.
  f->Transaction = false;
  EXPECT_TRUE(f->WriteBuffers(false));
  Touch(*f, 304);
  EXPECT_EQ(f->FindCached(301), nullptr);
  EXPECT_NE(f->FindCached(303), nullptr);
  EXPECT_EQ(Cached(*f, 200).size(), 200u);
  for (int32_t n = 1; n <= 200; ++n) EXPECT_EQ(OnDisk(*f, n), 0x40) << n;
}

TEST_F(BufferedFileTest, PrefetchHintsChangeNothingAndReadNothing) {
  auto empty = MakeFile(4);
  for (int stage = 0; stage < 4; ++stage) empty->PrefetchUnit(2, stage);  // no table yet
  EXPECT_TRUE(empty->Log.empty());
  EXPECT_EQ(empty->CachedCount(), 0);

  auto f = MakeFile(10);
  Touch(*f, 3);
  Touch(*f, 7);
  Touch(*f, 5);
  MakeDirty(*f, 7, 0x70);
  const std::vector<int32_t> order = f->RecencyOrder();
  const int32_t hits = f->Hits(), misses = f->Misses();
  f->Log.clear();
  // Cached, not cached, outside the file, the new unit past the end.
  for (int32_t n : {3, 5, 7, 1, 10, 0, -4, 11, 5000})
    for (int stage = -1; stage <= 4; ++stage) f->PrefetchUnit(n, stage);
  EXPECT_TRUE(f->Log.empty());
  EXPECT_EQ(f->RecencyOrder(), order);
  EXPECT_EQ(f->Hits(), hits);
  EXPECT_EQ(f->Misses(), misses);
  EXPECT_EQ(f->CachedCount(), 3);
  EXPECT_EQ(f->Units, 10);
  EXPECT_EQ(Touch(*f, 7), 0x70) << "the dirty image stays";
}

TEST_F(BufferedFileTest, FullDirtyCacheWritesOutsideATransactionAndGrowsInside) {
  for (bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "outside a transaction");
    auto f = MakeFile(10);
    f->MaxBuffers = 3;
    f->PrepareCache();
    f->Transaction = transaction;
    for (int32_t n : {1, 2, 3}) MakeDirty(*f, n, 0x77);
    f->Log.clear();
    Touch(*f, 7);
    if (!transaction) {
      // The block is read first; making room for it writes the dirty run.
      EXPECT_EQ(f->Log, (std::vector<Transfer>{Read(7, 1), Write(1, 3)}));
      EXPECT_EQ(Cached(*f, 10), (std::vector<int32_t>{2, 3, 7}));  // 1 was the LRU
      EXPECT_EQ(f->CacheCapacity(), 3);
    } else {
      EXPECT_EQ(f->Log, (std::vector<Transfer>{Read(7, 1)}));
      EXPECT_EQ(Cached(*f, 10), (std::vector<int32_t>{1, 2, 3, 7}));
      EXPECT_EQ(f->CacheCapacity(), 5);  // grown by the capacity growth
      // Trimming frees clean buffers first, and writes only when it must.
      f->TrimCache();
      EXPECT_EQ(Cached(*f, 10), (std::vector<int32_t>{1, 2, 3}));
      EXPECT_EQ(f->CacheCapacity(), 3);
      f->MaxBuffers = 1;
      f->TrimCache();
      EXPECT_EQ(f->CachedCount(), 1);
      EXPECT_EQ(OnDisk(*f, 1), 0x77);
    }
  }
}

TEST_F(BufferedFileTest, PinsCountUsersAndExtraReleasesStopAtZero) {
  auto f = MakeFile(3);
  TBuffer *a = nullptr, *b = nullptr;
  ASSERT_TRUE(f->GetBuffer(nullptr, 0, 2, false, TReadDirection::None, a));
  ASSERT_TRUE(f->GetBuffer(nullptr, 0, 2, false, TReadDirection::None, b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->PinCount, 2);
  TBufferedFile::ReleaseBuffer(a);
  TBufferedFile::ReleaseBuffer(a);
  TBufferedFile::ReleaseBuffer(a);
  EXPECT_EQ(a->PinCount, 0);
  TBufferedFile::ReleaseBuffer(nullptr);
}

TEST_F(BufferedFileTest, EmptyFileCutsAtTheDataStartAndCloseDropsTheCache) {
  auto f = MakeFile(4);
  Touch(*f, 2);
  f->EmptyFile();
  EXPECT_EQ(f->GetFileSize(), kDataStart);
  f->Close();
  EXPECT_EQ(f->CachedCount(), 0);
  EXPECT_FALSE(f->IsOpen());
}

// Buffers dropped from the cache serve later misses: each comes back
// holding the unit asked for (a new unit zero-filled, never the bytes of a
// dropped dirty one), and a trim gives back what a transaction grew.
TEST_F(BufferedFileTest, DroppedBuffersServeLaterMissesWithTheirOwnUnit) {
  auto f = MakeFile(6);
  f->MaxBuffers = 4;
  f->PrepareCache();
  std::vector<const TBuffer*> before;
  for (int32_t n = 1; n <= 3; ++n) {
    Touch(*f, n);
    before.push_back(f->FindCached(n));
  }
  MakeDirty(*f, 3, 0x77);
  f->FreeAllBuffers();
  EXPECT_EQ(f->CachedCount(), 0);
  f->Log.clear();
  EXPECT_EQ(Touch(*f, 5), 5);
  EXPECT_EQ(Touch(*f, 3), 3);  // the dropped change is gone
  TBuffer* fresh = nullptr;
  ASSERT_TRUE(f->GetBuffer(nullptr, 0, 7, false, TReadDirection::None, fresh));
  EXPECT_EQ(std::vector<uint8_t>(fresh->Data(), fresh->Data() + kUnit), std::vector<uint8_t>(kUnit, 0));
  TBufferedFile::ReleaseBuffer(fresh);
  for (int32_t n : {5, 3, 7})
    EXPECT_NE(std::find(before.begin(), before.end(), f->FindCached(n)), before.end()) << n;
  EXPECT_EQ(f->Log, (std::vector<Transfer>{Read(5, 1), Read(3, 1)}));

  // A cache that grew inside a transaction shrinks back to its limit.
  f->Transaction = true;
  for (int32_t n = 1; n <= 6; ++n) MakeDirty(*f, n, 0x11);
  EXPECT_GT(f->CacheCapacity(), 4);
  f->Transaction = false;
  f->WriteBuffers(false);
  f->TrimCache();
  EXPECT_EQ(f->CacheCapacity(), 4);
  EXPECT_LE(f->CachedCount(), 4);
  EXPECT_EQ(OnDisk(*f, 6), 0x11);
}

}  // namespace
}  // namespace brdb
