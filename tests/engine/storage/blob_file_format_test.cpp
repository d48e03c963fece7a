/*
 * Checks how BLOB values are laid out as chains of fixed-size blocks after a 512-byte header, and
 * how those chains are stored, loaded, freed and checked for damage. An in-memory block store
 * stands in for the file, so a test can store a value, compare or overwrite raw bytes at known
 * offsets, and load the value back. Its switches decide whether a load gets blocks as runs of raw
 * bytes, as images held in memory, or one at a time through ReadBlock, and its counters show which
 * way was taken. Clear the counters after setup and before the load being measured.
 */
#include "engine/storage/blob_file_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "engine/foundation/engine_error.h"
#include "tests/engine/storage/format_test_util.h"

namespace brdb {
namespace {

using test::U16At;
using test::U32At;

// Turns a throw into a comparable number: the engine's error code, or 0 when f returns normally,
// which is how the accepting cases are checked. Exceptions of other types pass through and fail
// the test.
uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// A BLOB file held in memory as its bytes: header, then blocks.
class MemoryBlobFile : public TBlockStore {
 public:
  explicit MemoryBlobFile(uint32_t blockSize) : blockSize_(blockSize), bytes_(512, 0) {
    header_.Version = 6;
    // Blocks are numbered from 1, so 0 is free to mean "no block" in links, in the free list head
    // and as the start of an empty value.
    header_.NextBlockNumber = 1;
  }
  uint32_t BlockCount() override { return header_.NextBlockNumber - 1; }
  // Each block spends 18 bytes on its own header, so 512-byte blocks carry 494 bytes of data.
  size_t PayloadSize() override { return blockSize_ - 18; }
  void ReadBlock(uint32_t n, TBlockImage& b) override {
    ++blockReads;
    b.Load(bytes_.data() + Offset(n), blockSize_, "t");
  }
  // With Runs, consecutive blocks come straight from the bytes; a block in
  // Cached is refused, as a cache holding it would.
  const uint8_t* ReadBlockImages(uint32_t n, uint32_t count, uint32_t& got) override {
    got = 0;
    if (!Runs) return nullptr;
    EXPECT_GE(n, 1u);
    // A damaged link has to be refused by the loader before it asks for the block; a number
    // outside the file would fail here.
    EXPECT_LE(n, BlockCount());
    while (got < count && n + got <= BlockCount() && Cached.count(n + got) == 0) ++got;
    if (got == 0) return nullptr;
    runSizes.push_back(got);
    // Points into bytes_ itself, so the pointer lasts only until AppendBlock resizes the vector.
    return bytes_.data() + Offset(n);
  }
  // Blocks in Held are current only in memory: handed out as they are.
  const TBlockImage* PeekBlock(uint32_t n) override {
    // Blocks in Held are not excluded from runs by this lookup; a test must also put them in
    // Cached, or a run could deliver the outdated bytes.
    auto it = Held.find(n);
    return it == Held.end() ? nullptr : &it->second;
  }
  void WriteBlock(uint32_t n, const TBlockImage& b) override { b.Save(bytes_.data() + Offset(n), blockSize_); }
  uint32_t AppendBlock() override {
    bytes_.resize(bytes_.size() + blockSize_, 0);
    // The old NextBlockNumber is the new block's number, and Offset of it is exactly where the
    // vector ended before the resize.
    return header_.NextBlockNumber++;
  }
  uint32_t GetFirstFreeBlock() override { return header_.FirstFreeBlock; }
  void SetFirstFreeBlock(uint32_t n) override { header_.FirstFreeBlock = n; }
  std::string TableName() override { return "t"; }

  std::vector<uint8_t>& Bytes() {
    // The header is kept decoded in header_, so it is written into the bytes before they are
    // handed out. The reference is live: changes to block bytes are seen by the next load, while
    // changes to header bytes do not reach header_.
    header_.Encode(bytes_.data());
    return bytes_;
  }
  // With 512-byte blocks, block 3 starts at 512 + 2 * 512 = 1536.
  size_t Offset(uint32_t n) const { return 512 + size_t(n - 1) * blockSize_; }
  TBlobHeader header_;
  bool Runs = false;
  std::set<uint32_t> Cached;
  std::map<uint32_t, TBlockImage> Held;
  std::vector<uint32_t> runSizes;
  int blockReads = 0;

 private:
  uint32_t blockSize_;
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> Value(size_t n) {
  std::vector<uint8_t> v(n);
  // The pattern repeats every 256 bytes, which does not divide 494, so blocks start with different
  // bytes (1, 131 and 5 for the first three) and a swapped block shows up.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
  return v;
}

TEST(BlobFileFormat, HeaderBytesAtTheirOffsets) {
  TBlobHeader h;
  h.ChangeCount = 3;
  h.Version = 6;
  h.SignatureDigest[0] = 0x42;
  h.FirstFreeBlock = 9;
  h.NextBlockNumber = 10;
  h.Modified = 1;
  // Filled with a non-zero byte so that the zero check below proves Encode clears the rest of the
  // header.
  std::vector<uint8_t> b(512, 0xEE);
  h.Encode(b.data());
  EXPECT_EQ(U32At(b, 0), 3u);
  EXPECT_EQ(b[8], 6);
  EXPECT_EQ(b[9], 0x42);
  EXPECT_EQ(U32At(b, 25), 9u);
  EXPECT_EQ(U32At(b, 29), 10u);
  EXPECT_EQ(b[33], 1);
  EXPECT_TRUE(test::AllZero(b, 34, 512));
  // Modified was encoded as 1 but comes back as 0: the flag is not carried over by Decode.
  EXPECT_EQ(TBlobHeader::Decode(b.data()).Modified, 0);
}

TEST(BlobFileFormat, AThousandBytesTakeThreeBlocks) {
  MemoryBlobFile file(512);
  std::vector<uint8_t> v = Value(1000);
  uint32_t first = StoreBlobValue(file, 0, 77, v.data(), v.size());
  EXPECT_EQ(first, 1u);
  std::vector<uint8_t>& b = file.Bytes();
  ASSERT_EQ(b.size(), 512u + 3 * 512);
  EXPECT_EQ(U32At(b, 29), 4u) << "next block number";
  const size_t used[] = {494, 494, 12};
  // The total length stands in the head block alone; later blocks hold 0.
  const uint32_t length[] = {1000, 0, 0};
  for (uint32_t n = 1; n <= 3; ++n) {
    const size_t o = 512 + (n - 1) * 512;
    EXPECT_EQ(U32At(b, o + 0), n - 1) << "prior block";
    EXPECT_EQ(U32At(b, o + 4), n < 3 ? n + 1 : 0) << "next block";
    EXPECT_EQ(U16At(b, o + 8), used[n - 1]);
    EXPECT_EQ(U32At(b, o + 10), 77u) << "stamp";
    EXPECT_EQ(U32At(b, o + 14), length[n - 1]);
    EXPECT_EQ(b[o + 18], v[(n - 1) * 494]);
  }
  TBlobLoadResult r = LoadBlobValue(file, first, 77);
  EXPECT_FALSE(r.Changed);
  EXPECT_EQ(r.Value, v);
  // A stamp that differs from the caller's is reported through Changed, not thrown.
  EXPECT_TRUE(LoadBlobValue(file, first, 78).Changed);
}

TEST(BlobFileFormat, EmptyValueTakesNoBlock) {
  MemoryBlobFile file(512);
  EXPECT_EQ(StoreBlobValue(file, 0, 1, nullptr, 0), 0u);
  EXPECT_EQ(file.BlockCount(), 0u);
  EXPECT_TRUE(LoadBlobValue(file, 0, 1).Value.empty());
}

TEST(BlobFileFormat, ShrinkingFreesTheTailToTheFreeList) {
  MemoryBlobFile file(512);
  std::vector<uint8_t> v = Value(1000);
  uint32_t first = StoreBlobValue(file, 0, 5, v.data(), v.size());
  std::vector<uint8_t> small = Value(10);
  EXPECT_EQ(StoreBlobValue(file, first, 6, small.data(), small.size()), first);
  // Blocks 2 and 3 are freed in chain order, each put at the front of the list, so the list reads
  // 3, 2.
  EXPECT_EQ(file.header_.FirstFreeBlock, 3u);
  std::vector<uint8_t>& b = file.Bytes();
  EXPECT_EQ(U32At(b, 512 + 2 * 512 + 4), 2u) << "block 3 links to block 2";
  EXPECT_EQ(U32At(b, 512 + 1 * 512 + 4), 0u) << "block 2 ends the free list";
  EXPECT_EQ(U32At(b, 512 + 4), 0u) << "the shortened chain ends at block 1";
  EXPECT_EQ(CountFreeBlobBlocks(file), 2u);
  EXPECT_EQ(LoadBlobValue(file, first, 6).Value, small);

  // A new value takes the free blocks, head first, before the file grows.
  std::vector<uint8_t> w = Value(600);
  // 600 bytes need two blocks, and both come from the free list: the chain is 3 then 2, and the
  // file keeps its three blocks.
  EXPECT_EQ(StoreBlobValue(file, 0, 7, w.data(), w.size()), 3u);
  EXPECT_EQ(file.BlockCount(), 3u);
  EXPECT_EQ(file.header_.FirstFreeBlock, 0u);
  EXPECT_EQ(LoadBlobValue(file, 3, 7).Value, w);
  // Emptying frees the whole chain.
  EXPECT_EQ(StoreBlobValue(file, 3, 8, nullptr, 0), 0u);
  EXPECT_EQ(CountFreeBlobBlocks(file), 2u);
}

TEST(BlobFileFormat, BlockDataLimits) {
  TBlockImage block;
  std::vector<uint8_t> v = Value(495);
  EXPECT_EQ(CodeOf([&] { block.WriteBlockData(0, 495, v.data(), 494, "t"); }), 10029);
  // Offset and size count together: 10 + 490 = 500 exceeds 494, though each alone would fit.
  EXPECT_EQ(CodeOf([&] { block.WriteBlockData(10, 490, v.data(), 494, "t"); }), 10029);
  EXPECT_EQ(block.WriteBlockData(0, 494, v.data(), 494, "t"), 494u);
  EXPECT_EQ(block.GetUsedSize(), 494);
  std::vector<uint8_t> out(494);
  EXPECT_EQ(CodeOf([&] { block.ReadBlockData(0, 495, out.data(), 494, "t"); }), 10029);
  // A read running past the used bytes is shortened, 494 - 400 = 94; it is a size above the
  // payload that is refused.
  EXPECT_EQ(block.ReadBlockData(400, 494, out.data(), 494, "t"), 94u) << "cut to the used bytes";
}

TEST(BlobFileFormat, ChainsAreReadInRunsAndFragmentedChainsStillLoad) {
  MemoryBlobFile file(512);
  file.Runs = true;
  std::vector<uint8_t> a = Value(1400), b = Value(900), c = Value(2300);
  const uint32_t firstA = StoreBlobValue(file, 0, 1, a.data(), a.size());  // 1 2 3
  const uint32_t firstB = StoreBlobValue(file, 0, 2, b.data(), b.size());  // 4 5
  file.runSizes.clear();
  file.blockReads = 0;
  EXPECT_EQ(LoadBlobValue(file, firstA, 1).Value, a);
  // The head is fetched alone because its length field tells how many blocks follow: 1400 bytes
  // make three, leaving two.
  EXPECT_EQ(file.runSizes, (std::vector<uint32_t>{1, 2})) << "the head, then the rest in one run";
  EXPECT_EQ(file.blockReads, 0);

  // Freed 1 2 3 come back as 3 2 1, then the file grows: 3 2 1 6 7.
  StoreBlobValue(file, firstA, 3, nullptr, 0);
  // 2300 bytes take five blocks. The descending links 3, 2, 1 cannot be served by one run, since a
  // run holds ascending block numbers.
  const uint32_t firstC = StoreBlobValue(file, 0, 4, c.data(), c.size());
  EXPECT_EQ(firstC, 3u);
  for (bool runs : {true, false}) {
    SCOPED_TRACE(runs ? "runs" : "block by block");
    file.Runs = runs;
    EXPECT_EQ(LoadBlobValue(file, firstC, 4).Value, c);
    EXPECT_EQ(LoadBlobValue(file, firstB, 2).Value, b);
    EXPECT_TRUE(LoadBlobValue(file, firstB, 9).Changed);
  }

  // A block only a cache has current is read through ReadBlock.
  file.Runs = true;
  file.Cached = {5};
  file.runSizes.clear();
  file.blockReads = 0;
  EXPECT_EQ(LoadBlobValue(file, firstB, 2).Value, b);
  // Block 4 comes as a run of one; block 5 is refused as a run and is not in Held, so it falls
  // back to ReadBlock.
  EXPECT_EQ(file.runSizes, (std::vector<uint32_t>{1}));
  EXPECT_EQ(file.blockReads, 1);
}

TEST(BlobFileFormat, BlocksHeldInMemoryAreUsedInPlaceOfTheFile) {
  MemoryBlobFile file(512);
  file.Runs = true;
  const std::vector<uint8_t> v = Value(1400);  // blocks 1 2 3
  const uint32_t first = StoreBlobValue(file, 0, 5, v.data(), v.size());
  // The middle block's current image differs from the file's (a cache
  // holds a newer one): the value comes from the held image, the blocks
  // on either side from runs, and nothing goes through ReadBlock.
  TBlockImage held;
  file.ReadBlock(2, held);
  std::vector<uint8_t> expected = v;
  for (size_t i = 0; i < held.Payload.size(); ++i) {
    held.Payload[i] ^= 0x5A;
    // Block 2 holds the value's bytes from 494 on.
    expected[494 + i] ^= 0x5A;
  }
  file.Held[2] = held;
  file.Cached = {2};
  file.runSizes.clear();
  // The ReadBlock call above that fetched the image was counted too.
  file.blockReads = 0;
  EXPECT_EQ(LoadBlobValue(file, first, 5).Value, expected);
  EXPECT_EQ(file.runSizes, (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(file.blockReads, 0);

  // A held head with another stamp is a changed chain.
  file.Held[1] = held;
  // Only the stamp matters here: 6 against the 5 asked for.
  file.Held[1].BlobStamp = 6;
  file.Cached = {1, 2};
  EXPECT_TRUE(LoadBlobValue(file, first, 5).Changed);
}

TEST(BlobFileFormat, DamagedChainsAreRefused) {
  struct Case {
    const char* what;
    // Patches the raw bytes. Block 1 starts at 512 and block 2 at 1024; within a block the next
    // link is at 4, the used size at 8 and the length at 14.
    std::function<void(std::vector<uint8_t>&)> damage;
    // A chain that stops short of its length gives 8711 (988 of 1000 bytes here); the other damage
    // gives 8963.
    uint16_t code;
  } cases[] = {
      {"loop", [](std::vector<uint8_t>& b) { test::PutU32At(b, 512 + 512 + 4, 1); }, 8963},
      {"block linked to itself", [](std::vector<uint8_t>& b) { test::PutU32At(b, 512 + 512 + 4, 2); }, 8963},
      {"link outside the file", [](std::vector<uint8_t>& b) { test::PutU32At(b, 512 + 4, 99); }, 8963},
      {"length beyond all blocks", [](std::vector<uint8_t>& b) { test::PutU32At(b, 512 + 14, 0xFFFFFFF0u); }, 8963},
      {"chain ends early", [](std::vector<uint8_t>& b) { test::PutU32At(b, 512 + 512 + 4, 0); }, 8711},
      {"used bytes beyond the payload", [](std::vector<uint8_t>& b) { test::PutU16At(b, 512 + 8, 600); }, 8963},
      {"used bytes beyond the payload in a later block",
       [](std::vector<uint8_t>& b) { test::PutU16At(b, 512 + 512 + 8, 495); }, 8963},
  };
  // Both read paths must refuse the same damage with the same code.
  for (bool runs : {false, true}) {
    for (const Case& c : cases) {
      MemoryBlobFile file(512);
      file.Runs = runs;
      std::vector<uint8_t> v = Value(1000);
      StoreBlobValue(file, 0, 5, v.data(), v.size());
      std::vector<uint8_t>& b = file.Bytes();
      c.damage(b);
      EXPECT_EQ(CodeOf([&] { LoadBlobValue(file, 1, 5); }), c.code) << c.what << (runs ? " (runs)" : "");
    }
  }
  MemoryBlobFile file(512);
  std::vector<uint8_t> v = Value(1000);
  StoreBlobValue(file, 0, 5, v.data(), v.size());
  StoreBlobValue(file, 1, 5, nullptr, 0);
  test::PutU32At(file.Bytes(), 512 + 4, 3);  // free list 3 -> 2 -> 1 -> 3
  // Counting has to notice the ring instead of following it forever.
  EXPECT_EQ(CodeOf([&] { CountFreeBlobBlocks(file); }), 8963);
}

TEST(BlobFileFormat, HeaderChecksAndRepair) {
  TDigest16 cur{}, def{};
  TBlobHeader h;
  h.Version = 6;
  EXPECT_EQ(CodeOf([&] { CheckBlobHeaderOnOpen(h, 512, cur, def, "t"); }), 0);
  EXPECT_EQ(CodeOf([&] { CheckBlobHeaderOnOpen(h, 32, cur, def, "t"); }), 8961);
  EXPECT_EQ(CodeOf([&] { CheckBlobHeaderOnOpen(h, 70000, cur, def, "t"); }), 8961);

  h.NextBlockNumber = 3;
  // NextBlockNumber 3 means blocks 1 and 2 exist, so a free list starting at 3 points outside the
  // file, while 2 is the last valid start.
  h.FirstFreeBlock = 3;
  EXPECT_EQ(CodeOf([&] { VerifyBlobHeader(h, 2, "t"); }), 8961);
  h.FirstFreeBlock = 2;
  EXPECT_EQ(CodeOf([&] { VerifyBlobHeader(h, 2, "t"); }), 0);

  // 512 + 2.5 blocks: the half block is cut off.
  h.NextBlockNumber = 4;
  std::vector<std::string> log;
  int64_t cut = 0;
  // After the header, 1280 bytes remain: two whole blocks and 256 bytes over. The next block
  // number therefore drops from 4 to 3, and each correction logs its own message, alignment first.
  EXPECT_FALSE(RepairBlobHeader(h, 512, 512 + 2 * 512 + 256, false,
                                [&](const std::string& m) { log.push_back(m); }, &cut));
  EXPECT_EQ(cut, 256);
  EXPECT_EQ(h.NextBlockNumber, 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries, error fixed",
                                           "Physical BLOB block count not correct, error fixed"}));
}

}  // namespace
}  // namespace brdb
