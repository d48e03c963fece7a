// The file layer over the in-memory database: shared objects per name,
// openers and positions, truncation, emulated range locks, the registry's
// open/create/close/rename/delete rules and the handles' errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/file_registry.h"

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

class MemoryFileTest : public ::testing::Test {
 protected:
  // A handle on the in-memory file name.
  std::unique_ptr<TEngineFile> Handle(const std::string& name, bool exclusive = false) {
    auto f = std::make_unique<TEngineFile>(registries_);
    f->InMemory = true;
    f->Name = name;
    f->Exclusive = exclusive;
    return f;
  }
  std::string ReadAll(TEngineFile& f) {
    std::string s(static_cast<size_t>(f.GetFileSize()), '\0');
    f.ReadBufferAt(0, s.data(), static_cast<int64_t>(s.size()), false);
    return s;
  }

  TFileRegistries registries_;
};

TEST_F(MemoryFileTest, OpenOfNeverCreatedFileFailsWithDoesNotExist) {
  auto f = Handle("\\memory\\customer.dat");
  EXPECT_EQ(CodeOf([&] { f->Open(); }), BRDB_OSENOENT);
  EXPECT_FALSE(f->IsOpen());
  try {
    f->Open();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.Table(), "\\memory\\customer.dat");
    EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos);
  }
}

TEST_F(MemoryFileTest, ContentsSurviveTheLastCloseAndSharedOpensGetDistinctOpeners) {
  auto w = Handle("Memory\\t.dat");
  w->CreateFile();
  EXPECT_TRUE(w->Exclusive);
  w->WriteBufferAt(0, "hello world", 11);
  w->Close();
  EXPECT_EQ(registries_.RegisteredCount(true), 1);

  auto a = Handle("MEMORY/T.DAT"), b = Handle("memory\\t.dat");
  a->Open();
  b->Open();
  EXPECT_EQ(a->SharedFile(), b->SharedFile());
  EXPECT_NE(a->OpenerId(), b->OpenerId());
  EXPECT_EQ(ReadAll(*b), "hello world");
  // Positions belong to the openers.
  a->Seek(0, 6);
  char buf[5];
  a->ReadBuffer(buf, 5, false);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(b->Seek(1, 0), 11);  // b's position was left by ReadAll
}

TEST_F(MemoryFileTest, ShareConflictsAndOpenFileOperationsGiveAccessDenied) {
  auto creator = Handle("m\\x.dat");
  creator->CreateFile();
  auto other = Handle("m\\x.dat");
  // A created file is open exclusively.
  EXPECT_EQ(CodeOf([&] { other->Open(); }), BRDB_OSEACCES);
  creator->Close();

  auto shared = Handle("m\\x.dat");
  shared->Open();
  auto excl = Handle("m\\x.dat", true);
  EXPECT_EQ(CodeOf([&] { excl->Open(); }), BRDB_OSEACCES);
  EXPECT_EQ(CodeOf([&] { other->CreateFile(); }), BRDB_OSEACCES);
  EXPECT_EQ(CodeOf([&] { other->RenameFile("m\\y.dat"); }), BRDB_OSEACCES);
  EXPECT_EQ(CodeOf([&] { other->DeleteFile(); }), BRDB_OSEACCES);
  shared->Close();

  excl->Open();
  EXPECT_EQ(CodeOf([&] { other->Open(); }), BRDB_OSEACCES);
  excl->Close();

  // Closed: rename and delete go through; a rename onto a registered name
  // is refused.
  auto third = Handle("m\\z.dat");
  third->CreateFile();
  third->Close();
  EXPECT_EQ(CodeOf([&] { other->RenameFile("m\\z.dat"); }), BRDB_OSEACCES);
  other->RenameFile("m\\y.dat");
  EXPECT_EQ(other->Name, "m\\y.dat");
  EXPECT_FALSE(Handle("m\\x.dat")->FileExists());
  other->DeleteFile();
  EXPECT_FALSE(other->FileExists());
  EXPECT_EQ(CodeOf([&] { other->DeleteFile(); }), BRDB_OSENOENT);
}

TEST_F(MemoryFileTest, TemporaryFileGoesAwayAtItsLastClose) {
  auto t = Handle("m\\tmp.dat");
  t->Temporary = true;
  t->CreateFile();
  EXPECT_TRUE(t->FileExists());
  t->Close();
  EXPECT_FALSE(t->FileExists());
}

TEST_F(MemoryFileTest, ZeroByteWritesTruncateAtThePositionAndGrowingAgainReadsZeros) {
  auto f = Handle("m\\cut.dat");
  f->CreateFile();
  std::vector<uint8_t> data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  f->WriteBufferAt(0, data.data(), static_cast<int64_t>(data.size()));  // crosses 3 chunk borders
  EXPECT_EQ(f->GetFileSize(), 200000);

  std::vector<uint8_t> back(data.size());
  f->ReadBufferAt(0, back.data(), static_cast<int64_t>(back.size()), false);
  EXPECT_EQ(back, data);

  // From the end with -100, as on disk; a 0-byte write there cuts 100 bytes.
  EXPECT_EQ(f->Seek(2, -100), 199900);
  f->WriteBuffer(nullptr, 0);
  EXPECT_EQ(f->GetFileSize(), 199900);

  // Cut to 1000, then write past the end: the gap reads zeros, not the old
  // contents.
  f->Seek(0, 1000);
  f->WriteBuffer(nullptr, 0);
  f->WriteBufferAt(150000, "x", 1);
  std::vector<uint8_t> gap(149000);
  f->ReadBufferAt(1000, gap.data(), static_cast<int64_t>(gap.size()), false);
  EXPECT_EQ(std::count(gap.begin(), gap.end(), 0), static_cast<long>(gap.size()));

  // Short reads: allowed on request, BRDB_READERR otherwise.
  char buf[10];
  f->Seek(0, 150000);
  EXPECT_EQ(f->ReadBuffer(buf, 10, true), 1);
  f->Seek(0, 150000);
  EXPECT_EQ(CodeOf([&] { f->ReadBuffer(buf, 10, false); }), BRDB_READERR);
  // Past the end reads nothing.
  f->Seek(0, 999999);
  EXPECT_EQ(f->ReadBuffer(buf, 10, true), 0);
}

TEST_F(MemoryFileTest, WritesBeyondTheLargestInMemoryFileFailWithWriteError) {
  auto f = Handle("m\\big.dat");
  f->CreateFile();
  EXPECT_EQ(CodeOf([&] { f->WriteBufferAt(TMemoryFile::kMaxSize - 1, "ab", 2); }), BRDB_WRITEERR);
  EXPECT_EQ(CodeOf([&] { f->WriteBufferAt(-5, "ab", 2); }), BRDB_WRITEERR);
  EXPECT_EQ(f->GetFileSize(), 0);
}

TEST_F(MemoryFileTest, HandlesThatAreNotOpenRaiseReadAndWriteErrors) {
  auto f = Handle("m\\closed.dat");
  char c = 0;
  EXPECT_EQ(CodeOf([&] { f->ReadBuffer(&c, 1, true); }), BRDB_READERR);
  EXPECT_EQ(CodeOf([&] { f->WriteBuffer(&c, 1); }), BRDB_WRITEERR);
  EXPECT_EQ(f->Seek(0, 5), 0);
  EXPECT_EQ(f->GetFileSize(), 0);
  EXPECT_FALSE(f->LockRegion(true, 0, 1));
}

TEST_F(MemoryFileTest, EmulatedRangeLocks) {
  auto f = Handle("m\\locks.dat");
  f->CreateFile();
  struct Step {
    bool lock;
    int64_t offset, length;
    bool ok;
  };
  const Step steps[] = {
      {true, 100, 10, true},    // 100..109
      {true, 100, 1, false},    // same start, other length
      {true, 105, 20, false},   // overlaps the end
      {true, 90, 11, false},    // overlaps the start
      {true, 110, 5, true},     // adjacent after
      {true, 95, 5, true},      // adjacent before
      {true, 0, 0, false},      // empty range
      {false, 101, 1, false},   // unlock needs a held start
      {false, 100, 999, true},  // the length is not compared
      {true, 100, 10, true},
      {false, 110, 5, true},
      {false, 110, 5, false},
  };
  int i = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(f->LockRegion(s.lock, s.offset, s.length), s.ok) << "step " << i;
    ++i;
  }
  // A second opener of the same file is excluded too.
  f->Close();
  auto a = Handle("m\\locks.dat"), b = Handle("m\\locks.dat");
  a->Open();
  b->Open();
  EXPECT_TRUE(a->LockRegion(true, 5000, 1));
  EXPECT_FALSE(b->LockRegion(true, 5000, 1));
}

TEST_F(MemoryFileTest, ListFilesMatchesRegisteredNames) {
  for (const char* n : {"Memory\\a.dat", "Memory\\a.idx", "Memory\\bb.dat", "Other\\c.dat"}) {
    auto f = Handle(n);
    f->CreateFile();
  }
  std::vector<std::string> names;
  registries_.ListFiles(true, "memory\\*.DAT", &names, false);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "bb"}));
  registries_.ListFiles(true, "Memory/a.*", &names, true);
  EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "a.idx"}));
  registries_.FreeAll();
  EXPECT_EQ(registries_.RegisteredCount(true), 0);
}

}  // namespace
}  // namespace brdb
