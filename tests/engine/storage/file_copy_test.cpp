// Whole-file copies and stream images: the compressed layout with its tag,
// restores (cut to the restored length), skipping images, progress, and
// the damaged inputs that must be errors rather than silent successes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/file_copy.h"

namespace brdb {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns the code of the engine error f throws, or 0 when f returns normally, so an expected
// nonzero code also fails the test when the call wrongly succeeds. Other exception types pass
// through and end the test.
uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// The same seed gives the same bytes on each run, so failures repeat; different seeds keep an old
// target's contents apart from the source it is restored from. The unsigned multiply wraps modulo
// 2^32, and the bytes stay in 0 to 6.
Bytes Pattern(size_t size, uint32_t seed) {
  Bytes b(size);
  uint32_t x = seed;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<uint8_t>((x >> 16) % 7);  // compressible, not constant
  }
  return b;
}

uint32_t U32(const Bytes& b, size_t at) {
  // The top byte is cast before its shift: as a promoted int, a value of 0x80 or more shifted by
  // 24 would reach the sign bit. The index is unchecked, so at + 4 must lie within b.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Appends the low byte first, as U32 reads it: 8 becomes 08 00 00 00.
void PutU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class FileCopyTest : public ::testing::Test {
 protected:
  // The handle is only set up here; the caller still has to call Open or CreateFile.
  std::unique_ptr<TEngineFile> Handle(const std::string& name) {
    auto f = std::make_unique<TEngineFile>(registries_);
    f->InMemory = true;
    f->Name = name;
    return f;
  }
  // Creates name holding bytes and leaves it open.
  std::unique_ptr<TEngineFile> Make(const std::string& name, const Bytes& bytes) {
    auto f = Handle(name);
    f->CreateFile();
    if (!bytes.empty()) f->WriteBufferAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
    return f;
  }
  // Reads through a handle of its own, which goes away on return, so the caller's position is
  // untouched and no opener is left behind.
  Bytes Contents(const std::string& name) {
    auto f = Handle(name);
    f->Open();
    Bytes b(static_cast<size_t>(f->GetFileSize()));
    if (!b.empty()) f->ReadBufferAt(0, b.data(), static_cast<int64_t>(b.size()), false);
    return b;
  }
  static Bytes Inflate(const Bytes& packed, size_t at, uint32_t length) {
    Bytes out(kCopyPieceSize);
    // uncompress takes the room available in outLen and leaves the real length there. The room is
    // one piece, so a chunk holding more fails the check.
    uLongf outLen = out.size();
    EXPECT_EQ(uncompress(out.data(), &outLen, packed.data() + at, length), Z_OK);
    out.resize(outLen);
    return out;
  }

  // One set of registries for the whole test lets a second handle find an in-memory file by name.
  // As a fixture member it outlives the handles in the test body.
  TFileRegistries registries_;
};

TEST_F(FileCopyTest, PlainCopyIsByteIdenticalAndCompressedCopyHasTagLevelAndChunks) {
  Bytes source = Pattern(100000, 1);
  auto src = Make("Memory\\src.dat", source);
  src->BackupToFile("Memory\\plain.dbk", 0, 10, nullptr);
  // Level 0 writes the bare bytes, with neither tag nor level byte.
  EXPECT_EQ(Contents("Memory\\plain.dbk"), source);

  src->BackupToFile("Memory\\packed.dbk", 6, 10, nullptr);
  Bytes packed = Contents("Memory\\packed.dbk");
  const uint8_t tag[16] = {0x66, 0xEB, 0x29, 0xC2, 0x3D, 0x5D, 0x54, 0x40,
                           0x7F, 0x7C, 0xE2, 0xD9, 0x4D, 0x97, 0x64, 0x5B};
  // The 25 bytes are the tag (16), the level (1) and two length prefixes (4 each). This must be
  // fatal, because U32 below reads without a bounds check.
  ASSERT_GT(packed.size(), 25u);
  EXPECT_EQ(std::memcmp(packed.data(), tag, 16), 0);
  EXPECT_EQ(packed[16], 6);
  // The first length is at 17 and its data at 21; the next length follows at 21 + first and its
  // data at 25 + first. 100000 source bytes make one full piece of 65536 and a rest of 34464.
  uint32_t first = U32(packed, 17);
  Bytes piece1 = Inflate(packed, 21, first);
  uint32_t second = U32(packed, 21 + first);
  Bytes piece2 = Inflate(packed, 25 + first, second);
  EXPECT_EQ(packed.size(), 25u + first + second);
  EXPECT_EQ(piece1.size(), 65536u);
  EXPECT_EQ(piece2.size(), 34464u);
  piece1.insert(piece1.end(), piece2.begin(), piece2.end());
  EXPECT_EQ(piece1, source);
  // The copy's object stays registered without openers: it can be opened
  // exclusively at once.
  auto again = Handle("Memory\\packed.dbk");
  again->Exclusive = true;
  again->Open();
}

TEST_F(FileCopyTest, EmptySourceGivesEmptyOrHeaderOnlyCopies) {
  auto src = Make("Memory\\empty.dat", {});
  src->BackupToFile("Memory\\e0.dbk", 0, 10, nullptr);
  src->BackupToFile("Memory\\e9.dbk", 9, 10, nullptr);
  EXPECT_TRUE(Contents("Memory\\e0.dbk").empty());
  // Tag and level byte only (16 + 1); an empty source adds no chunk.
  EXPECT_EQ(Contents("Memory\\e9.dbk").size(), 17u);
  auto target = Make("Memory\\t.dat", Pattern(500, 2));
  target->RestoreFromFile("Memory\\e9.dbk", 10, nullptr);
  // Restoring a copy without chunks must still cut the 500 old bytes away.
  EXPECT_EQ(target->GetFileSize(), 0);
}

TEST_F(FileCopyTest, RestoresGiveTheSourceBackCutToItsLength) {
  // 70000 bytes cross a piece boundary: 65536 and then 4464.
  Bytes source = Pattern(70000, 3);
  auto src = Make("Memory\\src.dat", source);
  for (int level : {0, 1, 6, 9}) {
    SCOPED_TRACE(level);
    // Each pass writes over the copy the level before left, so nothing of that older copy may
    // remain in the new one.
    src->BackupToFile("Memory\\copy.dbk", level, 10, nullptr);
    // The target is longer than the copy: its old tail must not survive.
    auto target = Make("Memory\\target.dat", Pattern(200000, 4));
    target->RestoreFromFile("Memory\\copy.dbk", 10, nullptr);
    target->Close();
    EXPECT_EQ(Contents("Memory\\target.dat"), source);
  }
}

TEST_F(FileCopyTest, ProgressStartsAtZeroEndsAtHundredAndStepsApart) {
  // Ten full pieces and one of 5 bytes: a full piece is about 10 percent, so a step of 25 takes
  // several pieces.
  auto src = Make("Memory\\src.dat", Pattern(10 * 65536 + 5, 5));
  std::vector<int> seen;
  std::vector<std::string> names;
  src->BackupToFile("Memory\\p.dbk", 6, 25, [&](const std::string& name, int percent) {
    names.push_back(name);
    seen.push_back(percent);
  });
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  // The last step is left out, since the closing 100 may follow the previous report by less than
  // 25; the check after the loop only asks that 100 is not reported twice.
  for (size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_GE(seen[i] - seen[i - 1], 25);
  EXPECT_GE(seen.back() - seen[seen.size() - 2], 1);
  EXPECT_EQ(names.front(), "Memory\\src.dat");
}

TEST_F(FileCopyTest, StreamImagesCanBeSkippedAndRestored) {
  Bytes a = Pattern(100, 6), b = Pattern(150000, 7), c = Pattern(1000, 8);
  auto fa = Make("Memory\\a.dat", a), fb = Make("Memory\\b.dat", b), fc = Make("Memory\\c.dat", c);
  auto stream = Make("Memory\\backup.bak", {});
  // The three images follow each other at the stream's own position: plain a, compressed b, plain
  // c. Later calls must pass each image's original length, not its stored one.
  fa->BackupToStream(*stream, 0, 10, nullptr);
  int64_t afterA = stream->Seek(1, 0);
  EXPECT_EQ(afterA, 100);
  fb->BackupToStream(*stream, 6, 10, nullptr);
  fc->BackupToStream(*stream, 0, 10, nullptr);
  int64_t end = stream->Seek(1, 0);

  stream->Seek(0, 0);
  fa->SkipStreamImage(*stream, 100);
  EXPECT_EQ(stream->Seek(1, 0), afterA);
  auto rb = Make("Memory\\rb.dat", Pattern(300000, 9));
  rb->RestoreFromStream(*stream, static_cast<int64_t>(b.size()), 10, nullptr);
  auto rc = Make("Memory\\rc.dat", {});
  rc->RestoreFromStream(*stream, static_cast<int64_t>(c.size()), 10, nullptr);
  // Both restores together must consume exactly what was written, up to the last byte.
  EXPECT_EQ(stream->Seek(1, 0), end);
  rb->Close();
  rc->Close();
  EXPECT_EQ(Contents("Memory\\rb.dat"), b);
  EXPECT_EQ(Contents("Memory\\rc.dat"), c);

  // Skipping the compressed image leaves the stream at the next one.
  stream->Seek(0, afterA);
  fb->SkipStreamImage(*stream, static_cast<int64_t>(b.size()));
  auto rc2 = Make("Memory\\rc2.dat", {});
  rc2->RestoreFromStream(*stream, static_cast<int64_t>(c.size()), 10, nullptr);
  rc2->Close();
  EXPECT_EQ(Contents("Memory\\rc2.dat"), c);
}

// Damaged copies and images: every case is an error naming the file being
// restored, never a silent success, and never a read past a buffer.
TEST_F(FileCopyTest, DamagedCopiesAndImagesAreErrors) {
  Bytes source = Pattern(100000, 10);
  auto src = Make("Memory\\src.dat", source);
  src->BackupToFile("Memory\\good.dbk", 6, 10, nullptr);
  Bytes good = Contents("Memory\\good.dbk");
  uint32_t first = U32(good, 17);
  // The intact tag and level byte start the handmade copies, so their damage begins at the first
  // chunk.
  Bytes header(good.begin(), good.begin() + 17);

  Bytes overlong = header;
  // The code expected is BRDB_UNCOMPRESS and not BRDB_READERR: the length itself must be refused,
  // before the lack of data behind it counts.
  PutU32(overlong, 0x7FFFFFFF);
  overlong.resize(overlong.size() + 100, 0);
  Bytes oversize = header;  // a chunk that inflates beyond one piece
  {
    Bytes big(kCopyPieceSize + 1000, 'x');
    Bytes z(compressBound(big.size()));
    // compress2 takes the capacity in zl and returns the packed length, which both the prefix and
    // the copied range use. The chunk is valid zlib data; only its inflated size is wrong.
    uLongf zl = z.size();
    compress2(z.data(), &zl, big.data(), big.size(), 6);
    PutU32(oversize, static_cast<uint32_t>(zl));
    oversize.insert(oversize.end(), z.begin(), z.begin() + zl);
  }
  Bytes garbage = header;
  // The prefix matches the eight bytes that follow, so reading succeeds and the failure comes from
  // inflating.
  PutU32(garbage, 8);
  for (int i = 0; i < 8; ++i) garbage.push_back(0xFF);

  struct Case {
    const char* what;
    Bytes copy;
    uint16_t code;
  };
  // The cuts fall halfway through the first chunk, two bytes into the second length prefix, and
  // right after the tag. Running out of data is a read error; a bad chunk is an uncompress error.
  const Case cases[] = {
      {"chunk cut short", Bytes(good.begin(), good.begin() + 21 + first / 2), BRDB_READERR},
      {"length prefix cut short", Bytes(good.begin(), good.begin() + 21 + first + 2), BRDB_READERR},
      {"tag without level byte", Bytes(good.begin(), good.begin() + 16), BRDB_READERR},
      {"chunk length beyond the format", overlong, BRDB_UNCOMPRESS},
      {"chunk inflating beyond one piece", oversize, BRDB_UNCOMPRESS},
      {"chunk that is not compressed data", garbage, BRDB_UNCOMPRESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the copy of the pass before; the result is ignored because the first pass has none.
    registries_.DeleteFile("Memory\\bad.dbk", true);
    Make("Memory\\bad.dbk", c.copy)->Close();
    auto target = Make("Memory\\target.dat", {});
    try {
      target->RestoreFromFile("Memory\\bad.dbk", 10, nullptr);
      ADD_FAILURE() << "restored";
    } catch (const EBRDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      if (c.code == BRDB_READERR) {
        // The error names the target and not the damaged copy.
        EXPECT_EQ(e.Table(), "Memory\\target.dat");
      }
    }
    // The copy's opener was closed on the way out.
    EXPECT_EQ(registries_.DeleteFile("Memory\\bad.dbk", true), 0);
    target->Close();
  }

  // Stream images that end before their recorded size.
  auto stream = Make("Memory\\s.bak", {});
  src->BackupToStream(*stream, 0, 10, nullptr);
  auto target = Make("Memory\\t2.dat", {});
  stream->Seek(0, 0);
  // The plain image holds 100000 bytes, so the request is one byte too long.
  EXPECT_EQ(CodeOf([&] { target->RestoreFromStream(*stream, 100001, 10, nullptr); }), BRDB_READERR);
  stream->Seek(0, 0);
  EXPECT_EQ(CodeOf([&] { target->SkipStreamImage(*stream, 100001); }), BRDB_READERR);
  auto packedStream = Make("Memory\\s6.bak", {});
  src->BackupToStream(*packedStream, 6, 10, nullptr);
  packedStream->Seek(0, 0);
  EXPECT_EQ(CodeOf([&] { target->RestoreFromStream(*packedStream, 100001, 10, nullptr); }),
            BRDB_READERR);  // the chunks end before the recorded size
  // A failed restore has already moved the stream, so each try starts by rewinding.
  packedStream->Seek(0, 0);
  // After the first 65536 bytes only 33464 of the 99000 remain, but the second chunk inflates to
  // 34464.
  EXPECT_EQ(CodeOf([&] { target->RestoreFromStream(*packedStream, 99000, 10, nullptr); }),
            BRDB_UNCOMPRESS);  // a chunk inflating past the recorded size
}

TEST_F(FileCopyTest, CompressionFailureRaisesAndClosesTheCopy) {
  // This codec raises on the first piece, when the copy has already been created and opened.
  registries_.SetCodec({[](const uint8_t*, int32_t, int, std::vector<uint8_t>&) {
                          RaiseEngineError(BRDB_COMPRESS);
                        },
                        nullptr});
  auto src = Make("Memory\\src.dat", Pattern(1000, 11));
  EXPECT_EQ(CodeOf([&] { src->BackupToFile("Memory\\c.dbk", 6, 10, nullptr); }), BRDB_COMPRESS);
  // An opener left on the copy would make the delete fail, so 0 shows the backup closed it.
  EXPECT_EQ(registries_.DeleteFile("Memory\\c.dbk", true), 0);
}

}  // namespace
}  // namespace brdb
