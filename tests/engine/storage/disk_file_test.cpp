// The file layer over real files: read-only files, share modes between
// handles and between processes, range locks, temporary files, and OS
// failures (through the fault-injection Env) surfacing as engine errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/engine_file.h"
#include "platform/os/fault_env.h"
#include "platform/os/posix_env.h"
#include "support/test_dir.h"
#include "tests/platform/os/worker_process.h"

namespace brdb {
namespace {

using brask::os::EnvOp;
using brask::os::FaultInjectionEnv;
using brask::os::PosixEnv;
using brask::os::testing::TestDir;
using brask::os::testing::WorkerProcess;

uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class DiskFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<TEngineFile> Handle(const std::string& name, bool exclusive = false) {
    auto f = std::make_unique<TEngineFile>(registries_);
    f->Name = dir_ / name;
    f->Exclusive = exclusive;
    return f;
  }

  TestDir dir_;
  PosixEnv posix_;
  FaultInjectionEnv env_{&posix_};
  TFileRegistries registries_{&env_};
};

TEST_F(DiskFileTest, OpenCreateAndOpenerPositions) {
  auto missing = Handle("none.dat");
  EXPECT_EQ(CodeOf([&] { missing->Open(); }), BRDB_OSENOENT);

  auto c = Handle("data.dat");
  c->CreateFile();
  c->WriteBufferAt(0, "0123456789", 10);
  c->Close();
  EXPECT_EQ(dir_.Read("data.dat"), "0123456789");
  EXPECT_EQ(registries_.RegisteredCount(false), 0);  // a disk object lives while it is open

  // Names are found ignoring case; every opener has its own position.
  auto a = Handle("DATA.DAT"), b = Handle("data.dat");
  a->Open();
  b->Open();
  EXPECT_EQ(a->SharedFile(), b->SharedFile());
  char x[3];
  a->Seek(0, 7);
  b->Seek(0, 2);
  a->ReadBuffer(x, 3, false);
  EXPECT_EQ(std::string(x, 3), "789");
  b->ReadBuffer(x, 3, false);
  EXPECT_EQ(std::string(x, 3), "234");
  EXPECT_EQ(a->GetFileSize(), 10);
  EXPECT_EQ(a->Seek(1, 0), 10);  // GetFileSize left the position alone
  b->Seek(2, -4);
  b->WriteBuffer(nullptr, 0);
  EXPECT_EQ(dir_.Read("data.dat"), "012345");
}

TEST_F(DiskFileTest, ReadOnlyFilesAndTheReadOnlyFallback) {
  dir_.Write("ro.dat", "abc");
  ASSERT_EQ(::chmod((dir_ / "ro.dat").c_str(), 0444), 0);
  auto f = Handle("ro.dat");
  f->Open();
  EXPECT_TRUE(f->ReadOnly);
  EXPECT_TRUE(f->ForcedReadOnly);
  EXPECT_EQ(CodeOf([&] { f->WriteBufferAt(0, "z", 1); }), BRDB_WRITEERR);
  f->Close();

  // A read-write open the system refuses falls back to read-only.
  dir_.Write("rw.dat", "abc");
  env_.FailNext(EnvOp::OpenFile, EACCES);
  auto g = Handle("rw.dat");
  g->Open();
  EXPECT_TRUE(g->ReadOnly);
  EXPECT_FALSE(g->ForcedReadOnly);
  // A later opener shares the read-only handle, so it is read-only too.
  auto h = Handle("rw.dat");
  h->Open();
  EXPECT_TRUE(h->ReadOnly);
}

TEST_F(DiskFileTest, ShareConflictsTemporaryFilesRenameAndDelete) {
  auto a = Handle("t.dat");
  a->CreateFile();
  auto b = Handle("t.dat");
  EXPECT_EQ(CodeOf([&] { b->Open(); }), BRDB_OSEACCES);
  EXPECT_EQ(CodeOf([&] { b->RenameFile(dir_ / "u.dat"); }), BRDB_OSEACCES);
  EXPECT_EQ(CodeOf([&] { b->DeleteFile(); }), BRDB_OSEACCES);
  a->Close();
  b->Open();
  auto excl = Handle("t.dat", true);
  EXPECT_EQ(CodeOf([&] { excl->Open(); }), BRDB_OSEACCES);
  b->Close();
  b->RenameFile(dir_ / "u.dat");
  EXPECT_TRUE(dir_.Exists("u.dat"));
  b->DeleteFile();
  EXPECT_FALSE(dir_.Exists("u.dat"));

  auto t = Handle("scratch.tmp");
  t->Temporary = true;
  t->CreateFile();
  EXPECT_TRUE(dir_.Exists("scratch.tmp"));
  t->Close();
  EXPECT_FALSE(dir_.Exists("scratch.tmp"));
}

TEST_F(DiskFileTest, SharedAndExclusiveOpensConflictAcrossProcesses) {
  WorkerProcess worker;
  ASSERT_TRUE(worker.running());
  dir_.Write("shared.dat", "x");
  const std::string path = dir_ / "shared.dat";

  // The other process holds it shared: a shared open works, an exclusive
  // one is refused.
  int h = worker.Open("open " + path + " shared");
  ASSERT_GE(h, 0);
  auto excl = Handle("shared.dat", true);
  EXPECT_EQ(CodeOf([&] { excl->Open(); }), BRDB_OSEACCES);
  auto shared = Handle("shared.dat");
  shared->Open();
  // Range locks exclude the other process as well.
  EXPECT_TRUE(shared->LockRegion(true, 1000, 10));
  EXPECT_EQ(worker.Send("lock " + std::to_string(h) + " 1005 1"), "fail 13");
  EXPECT_TRUE(shared->LockRegion(false, 1000, 10));
  EXPECT_EQ(worker.Send("lock " + std::to_string(h) + " 1005 1"), "ok");
  shared->Close();
  EXPECT_EQ(worker.Send("close " + std::to_string(h)), "ok");

  // Held exclusively here: the other process can neither open nor delete.
  excl->Open();
  EXPECT_EQ(worker.Send("open " + path + " shared"), "fail 13");
  EXPECT_EQ(worker.Send("delete " + path), "fail 13");
  excl->Close();

  // Held exclusively there: a shared open here is refused.
  h = worker.Open("open " + path + " exclusive");
  ASSERT_GE(h, 0);
  EXPECT_EQ(CodeOf([&] { shared->Open(); }), BRDB_OSEACCES);
  EXPECT_EQ(worker.Send("close " + std::to_string(h)), "ok");
  shared->Open();
}

// A small buffered file over a real file, for the fault paths.
class UnitFile : public TBufferedFile {
 public:
  using TBufferedFile::TBufferedFile;
  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TBuffer>(this); }
  [[noreturn]] void RaiseBufferCorrupt() override { RaiseEngineError(BRDB_FILECORRUPT, Name); }
  void CheckFileCapacity() override {}
  void AddBufferNumber() override { ++Units; }
  int32_t GetMaxBuffers() override { return 16; }
  int32_t GetReadAheadSize() override { return 8; }
  int32_t GetBufferSize() override { return 32; }
  int32_t GetImageSize() override { return 32; }
  int64_t GetDataStart() override { return 0; }
  int32_t GetBufferCount() override { return Units; }
  int32_t GetChangeCount() override { return 0; }
  int32_t GetProbeDepth() override { return 4; }
  int32_t GetCapacityGrowth() override { return 4; }
  void ReadHeader() override {}
  void WriteHeader(bool) override {}
  void SetHeaderChanged() override {}
  int32_t Units = 0;
};

TEST_F(DiskFileTest, FailedAndShortWritesAndFailedReadsSurfaceAsEngineErrors) {
  UnitFile f(registries_);
  f.Name = dir_ / "units.dat";
  f.CreateFile();
  f.PrepareCache();
  for (int32_t n = 1; n <= 3; ++n) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(f.GetBuffer(nullptr, 0, n, false, TReadDirection::None, b));
    std::vector<uint8_t> bytes(32, static_cast<uint8_t>(n));
    b->SetData(bytes.data());
    TBufferedFile::ReleaseBuffer(b);
  }
  struct Case {
    const char* what;
    std::function<void()> fault;
  };
  const Case cases[] = {
      {"disk full", [&] { env_.FailNext(EnvOp::WriteFile, ENOSPC); }},
      {"short write", [&] { env_.ShortWrites(40, ENOSPC, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.fault();
    try {
      f.WriteBuffers(false);
      ADD_FAILURE() << "write-back succeeded";
    } catch (const EBRDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), BRDB_WRITEERR);
      EXPECT_EQ(e.Table(), dir_ / "units.dat");
    }
    for (int32_t n = 1; n <= 3; ++n) EXPECT_TRUE(f.FindCached(n)->Dirty);
    env_.ClearFaults();
  }
  EXPECT_TRUE(f.WriteBuffers(false));
  EXPECT_EQ(dir_.Read("units.dat").size(), 96u);

  f.FreeAllBuffers();
  env_.FailNext(EnvOp::ReadFile, EIO);
  TBuffer* b = nullptr;
  EXPECT_EQ(CodeOf([&] { f.GetBuffer(nullptr, 0, 2, false, TReadDirection::None, b); }), BRDB_READERR);
  ASSERT_TRUE(f.GetBuffer(nullptr, 0, 2, false, TReadDirection::None, b));
  EXPECT_EQ(b->Data()[0], 2);
  TBufferedFile::ReleaseBuffer(b);
}

TEST_F(DiskFileTest, CopiesOfDiskFilesAndShortWritesWhileCopying) {
  std::string content(150000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  dir_.Write("src.dat", content);
  auto src = Handle("src.dat");
  src->Open();
  for (int level : {0, 6}) {
    SCOPED_TRACE(level);
    std::string copy = "copy" + std::to_string(level) + ".dbk";
    src->BackupToFile(dir_ / copy, level, 10, nullptr);
    dir_.Write("target.dat", std::string(300000, 'z'));
    auto target = Handle("target.dat");
    target->Open();
    target->RestoreFromFile(dir_ / copy, 10, nullptr);
    target->Close();
    EXPECT_EQ(dir_.Read("target.dat"), content);
  }
  env_.ShortWrites(1000, ENOSPC, 1);
  EXPECT_EQ(CodeOf([&] { src->BackupToFile(dir_ / "short.dbk", 0, 10, nullptr); }), BRDB_WRITEERR);
  env_.ClearFaults();
  auto target = Handle("target.dat");
  target->Open();
  env_.ShortWrites(1000, ENOSPC, 1);
  EXPECT_EQ(CodeOf([&] { target->RestoreFromFile(dir_ / "copy6.dbk", 10, nullptr); }), BRDB_WRITEERR);
}

// Mapped reads show what any writer put in the file, as reads do, and
// never reach past its end: after growth the file is measured again, after
// a cut the bytes beyond it are read (and reported short) instead.
TEST_F(DiskFileTest, MappedReadsFollowEveryWriterAndStopAtTheFileEnd) {
  TFileRegistries direct(&posix_);
  TFileRegistries other(&posix_);  // a second opener, as another process has
  dir_.Write("map.dat", "0123456789");
  auto reader = std::make_unique<TEngineFile>(direct);
  reader->Name = dir_ / "map.dat";
  reader->Open();
  auto writer = std::make_unique<TEngineFile>(other);
  writer->Name = dir_ / "map.dat";
  writer->Open();
  ASSERT_NE(reader->SharedFile(), writer->SharedFile());

  char x[8] = {};
  ASSERT_TRUE(reader->ReadMappedAt(2, x, 4));
  EXPECT_EQ(std::string(x, 4), "2345");
  writer->WriteBufferAt(3, "ab", 2);
  ASSERT_TRUE(reader->ReadMappedAt(2, x, 4));
  EXPECT_EQ(std::string(x, 4), "2ab5");
  EXPECT_FALSE(reader->ReadMappedAt(8, x, 4));  // past the end
  EXPECT_FALSE(reader->ReadMappedAt(-1, x, 2));
  writer->WriteBufferAt(10, "XYZ", 3);  // grown by the other opener
  ASSERT_TRUE(reader->ReadMappedAt(8, x, 5));
  EXPECT_EQ(std::string(x, 5), "89XYZ");
  // Grown far past the room of the first mapping.
  const std::string big(3 << 20, 'q');
  writer->WriteBufferAt(13, big.data(), static_cast<int64_t>(big.size()));
  ASSERT_TRUE(reader->ReadMappedAt(13 + (3 << 20) - 2, x, 2));
  EXPECT_EQ(std::string(x, 2), "qq");

  reader->WriteBufferAt(6, nullptr, 0);  // cut through this opener
  EXPECT_FALSE(reader->ReadMappedAt(4, x, 4));
  EXPECT_EQ(reader->ReadBufferAt(4, x, 4, true), 2);
  ASSERT_TRUE(reader->ReadMappedAt(0, x, 6));
  EXPECT_EQ(std::string(x, 6), "012ab5");

  // The fault-injecting file layer (as every layer without mappings) and
  // in-memory files always read.
  auto viaFaults = Handle("map.dat");
  viaFaults->Open();
  EXPECT_FALSE(viaFaults->ReadMappedAt(0, x, 2));
  auto memory = Handle("Memory\\map.dat");
  memory->InMemory = true;
  memory->CreateFile();
  memory->WriteBufferAt(0, "abc", 3);
  EXPECT_FALSE(memory->ReadMappedAt(0, x, 2));
}

}  // namespace
}  // namespace brdb
