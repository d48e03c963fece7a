// Byte-range locks and share modes between two real processes.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/os/posix_env.h"
#include "support/test_dir.h"
#include "tests/platform/os/worker_process.h"

namespace brask::os {
namespace {

using testing::TestDir;
using testing::WorkerProcess;

const std::string kOk = "ok";
const std::string kDenied = "fail " + std::to_string(EACCES);

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("data.dat", std::string(100, 'x'));
    name_ = dir_ / "data.dat";
    ASSERT_TRUE(worker_.running());
  }
  FileHandle OpenShared() { return env_.OpenFile(name_, OpenFlags{}); }
  std::string Lock(int h, int64_t off, int64_t len) {
    return "lock " + std::to_string(h) + " " + std::to_string(off) + " " + std::to_string(len);
  }
  std::string Unlock(int h, int64_t off, int64_t len) {
    return "un" + Lock(h, off, len);
  }

  TestDir dir_;
  std::string name_;
  PosixEnv env_;
  WorkerProcess worker_;
};

TEST_F(LockTest, OverlappingRangesConflictAcrossProcessesAndUnlocksMustMatch) {
  int w = worker_.Open("open " + name_ + " shared");
  ASSERT_GE(w, 0);
  FileHandle h = OpenShared();
  ASSERT_NE(h, kInvalidHandle);

  ASSERT_EQ(worker_.Send(Lock(w, 100, 10)), kOk);
  struct Case {
    int64_t Offset, Length;
    bool Granted;
  } cases[] = {
      {105, 10, false}, {95, 6, false}, {100, 10, false}, {90, 100, false}, {109, 1, false},
      {110, 5, true},   {95, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Offset) + "+" + std::to_string(c.Length));
    EXPECT_EQ(env_.LockRegion(h, c.Offset, c.Length), c.Granted);
    if (!c.Granted) {
      EXPECT_EQ(Env::LastError(), EACCES);
    }
  }
  // The worker's own overlapping request fails too.
  EXPECT_EQ(worker_.Send(Lock(w, 112, 1)), kDenied);

  // Unlocks must name a held range exactly.
  std::string notLocked = "fail " + std::to_string(ENOLCK);
  EXPECT_EQ(worker_.Send(Unlock(w, 100, 5)), notLocked);
  EXPECT_EQ(worker_.Send(Unlock(w, 100, 11)), notLocked);
  EXPECT_FALSE(env_.UnlockRegion(h, 100, 10));  // held by the other process
  EXPECT_EQ(Env::LastError(), ENOLCK);
  EXPECT_EQ(worker_.Send(Unlock(w, 100, 10)), kOk);
  EXPECT_EQ(worker_.Send(Unlock(w, 100, 10)), notLocked);  // only once
  EXPECT_TRUE(env_.LockRegion(h, 100, 10));
  EXPECT_EQ(worker_.Send(Lock(w, 100, 1)), kDenied);

  // A process that dies drops its locks.
  EXPECT_TRUE(env_.UnlockRegion(h, 100, 10));
  ASSERT_EQ(worker_.Send(Lock(w, 0, 1)), kOk);
  EXPECT_FALSE(env_.LockRegion(h, 0, 1));
  worker_.Kill();
  EXPECT_TRUE(env_.LockRegion(h, 0, 1));
  EXPECT_TRUE(env_.CloseFile(h));
}

TEST_F(LockTest, LocksBeyondFourGigabytesKeepTheirHighBits) {
  const int64_t k4G = int64_t{1} << 32;
  int w = worker_.Open("open " + name_ + " shared");
  FileHandle h = OpenShared();
  ASSERT_EQ(worker_.Send(Lock(w, k4G + 100, 1)), kOk);
  EXPECT_TRUE(env_.LockRegion(h, 100, 1));  // would collide if the offset lost its high half
  EXPECT_FALSE(env_.LockRegion(h, k4G + 100, 1));
  EXPECT_TRUE(env_.LockRegion(h, 3 * k4G, k4G));  // lengths beyond 4 GiB too
  EXPECT_EQ(worker_.Send(Lock(w, 3 * k4G + k4G - 1, 1)), kDenied);
  EXPECT_EQ(worker_.Send(Lock(w, 3 * k4G + k4G, 1)), kOk);
  // Ranges that would end beyond the largest offset are refused, never
  // turned into "to the end of the file".
  EXPECT_FALSE(env_.LockRegion(h, INT64_MAX - 5, 10));
  EXPECT_EQ(Env::LastError(), EINVAL);
  EXPECT_FALSE(env_.LockRegion(h, 10, 0));
  EXPECT_EQ(Env::LastError(), EINVAL);
  env_.CloseFile(h);
}

TEST_F(LockTest, LocksOfOneHandleSurviveClosingAnotherHandleOfTheSameFile) {
  FileHandle h1 = OpenShared(), h2 = OpenShared();
  ASSERT_NE(h1, kInvalidHandle);
  ASSERT_NE(h2, kInvalidHandle);
  ASSERT_TRUE(env_.LockRegion(h1, 0, 10));
  ASSERT_TRUE(env_.LockRegion(h2, 20, 10));
  // Overlaps fail inside the process as well: through another handle and
  // through the same handle.
  EXPECT_FALSE(env_.LockRegion(h2, 5, 1));
  EXPECT_FALSE(env_.LockRegion(h1, 5, 1));
  EXPECT_EQ(Env::LastError(), EACCES);

  EXPECT_TRUE(env_.CloseFile(h2));
  int w = worker_.Open("open " + name_ + " shared");
  EXPECT_EQ(worker_.Send(Lock(w, 0, 10)), kDenied);  // h1's lock stands
  EXPECT_EQ(worker_.Send(Lock(w, 20, 10)), kOk);     // h2's went with it
  // A handle opened after the close does not inherit anything either.
  FileHandle h3 = OpenShared();
  EXPECT_FALSE(env_.LockRegion(h3, 25, 1));
  EXPECT_FALSE(env_.UnlockRegion(h3, 0, 10));
  EXPECT_TRUE(env_.UnlockRegion(h1, 0, 10));
  EXPECT_TRUE(env_.LockRegion(h3, 0, 10));
  env_.CloseFile(h1);
  env_.CloseFile(h3);
}

// A range that takes in the handle's own locks inside it: granted only when
// the count of them is right and nobody else holds a byte of it; one unlock
// then frees all of it, for the other process as well.
TEST_F(LockTest, AbsorbingARangeTakesInOnlyTheHandlesOwnLocks) {
  FileHandle h = OpenShared(), other = OpenShared();
  int w = worker_.Open("open " + name_ + " shared");
  ASSERT_GE(w, 0);
  for (int64_t off : {110, 130, 150}) ASSERT_TRUE(env_.LockRegion(h, off, 1));
  struct Case {
    int64_t Offset, Length, HeldInside;
    bool Granted;
  } refused[] = {
      {100, 100, 2, false},  // miscounted: a lock inside may be someone else's
      {100, 100, 4, false},
      {120, 100, 2, false},  // fine by count, but the worker holds 200
      {130, 1000, 2, false},
  };
  ASSERT_EQ(worker_.Send(Lock(w, 200, 1)), kOk);
  for (const Case& c : refused) {
    SCOPED_TRACE(std::to_string(c.Offset) + "+" + std::to_string(c.Length));
    EXPECT_FALSE(env_.AbsorbRegion(h, c.Offset, c.Length, c.HeldInside));
    EXPECT_EQ(Env::LastError(), EACCES);
  }
  // Another handle of this process holding a byte inside refuses it too.
  ASSERT_TRUE(env_.LockRegion(other, 170, 1));
  EXPECT_FALSE(env_.AbsorbRegion(h, 100, 100, 3));
  ASSERT_TRUE(env_.UnlockRegion(other, 170, 1));

  ASSERT_TRUE(env_.AbsorbRegion(h, 100, 100, 3));
  EXPECT_EQ(worker_.Send(Lock(w, 120, 1)), kDenied);  // bytes that were free before
  EXPECT_EQ(worker_.Send(Lock(w, 110, 1)), kDenied);
  EXPECT_FALSE(env_.LockRegion(other, 199, 1));
  EXPECT_FALSE(env_.UnlockRegion(h, 130, 1));  // the absorbed lock is no longer its own
  EXPECT_EQ(Env::LastError(), ENOLCK);
  ASSERT_TRUE(env_.UnlockRegion(h, 100, 100));
  for (int64_t off : {110, 130, 150, 199}) EXPECT_EQ(worker_.Send(Lock(w, off, 1)), kOk) << off;
  env_.CloseFile(other);
  env_.CloseFile(h);
}

// Cutting an absorbed range down to a few bytes: the others go free for
// another process, the kept ones stay this handle's (never let go in
// between) and are unlocked one by one afterwards.
TEST_F(LockTest, ShrinkingARangeKeepsItsNamedBytesLocked) {
  FileHandle h = OpenShared();
  int w = worker_.Open("open " + name_ + " shared");
  ASSERT_GE(w, 0);
  ASSERT_TRUE(env_.AbsorbRegion(h, 100, 100, 0));
  EXPECT_FALSE(env_.ShrinkRegion(h, 100, 99, {110}));  // not the range held
  EXPECT_EQ(Env::LastError(), ENOLCK);
  EXPECT_FALSE(env_.ShrinkRegion(h, 100, 100, {99}));  // a byte outside it
  EXPECT_EQ(Env::LastError(), EINVAL);
  EXPECT_EQ(worker_.Send(Lock(w, 120, 1)), kDenied);  // refused shrinks changed nothing

  ASSERT_TRUE(env_.ShrinkRegion(h, 100, 100, {100, 150, 199}));
  for (int64_t off : {100, 150, 199}) EXPECT_EQ(worker_.Send(Lock(w, off, 1)), kDenied) << off;
  for (int64_t off : {101, 149, 151, 198}) {
    EXPECT_EQ(worker_.Send(Lock(w, off, 1)), kOk) << off;
    EXPECT_EQ(worker_.Send(Unlock(w, off, 1)), kOk) << off;
  }
  EXPECT_FALSE(env_.UnlockRegion(h, 100, 100));
  for (int64_t off : {100, 150, 199}) {
    EXPECT_TRUE(env_.UnlockRegion(h, off, 1)) << off;
    EXPECT_EQ(worker_.Send(Lock(w, off, 1)), kOk) << off;
  }
  // Nothing kept: the whole range goes.
  ASSERT_TRUE(env_.AbsorbRegion(h, 300, 10, 0));
  ASSERT_TRUE(env_.ShrinkRegion(h, 300, 10, {}));
  EXPECT_EQ(worker_.Send(Lock(w, 300, 10)), kOk);
  env_.CloseFile(h);
}

TEST_F(LockTest, ReadOnlyHandlesLockToo) {
  FileHandle h = env_.OpenFile(name_, OpenFlags{.ReadOnly = true});
  ASSERT_NE(h, kInvalidHandle);
  int w = worker_.Open("open " + name_ + " shared");
  ASSERT_TRUE(env_.LockRegion(h, 0, 10));
  EXPECT_EQ(worker_.Send(Lock(w, 5, 1)), kDenied);
  env_.CloseFile(h);
  EXPECT_EQ(worker_.Send(Lock(w, 5, 1)), kOk);
}

// Share modes: what the worker holds, what this process tries, and whether
// it may.
TEST_F(LockTest, ShareModesBetweenProcesses) {
  enum Op { kOpenShared, kOpenExclusive, kOpenReadOnly, kCreate, kDelete, kRename };
  struct Case {
    const char* Held;  // worker's open mode
    Op Attempt;
    bool Allowed;
  } cases[] = {
      {"shared", kOpenShared, true},       {"shared", kOpenReadOnly, true},
      {"shared", kOpenExclusive, false},   {"shared", kCreate, false},
      {"shared", kDelete, false},          {"shared", kRename, false},
      {"exclusive", kOpenShared, false},   {"exclusive", kOpenReadOnly, false},
      {"exclusive", kOpenExclusive, false}, {"exclusive", kCreate, false},
      {"exclusive", kDelete, false},       {"exclusive", kRename, false},
      {"readonly", kOpenShared, true},     {"readonly", kDelete, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Held) + " / op " + std::to_string(c.Attempt));
    dir_.Write("data.dat", "content");
    int w = worker_.Open("open " + name_ + " " + c.Held);
    ASSERT_GE(w, 0);
    bool ok = false;
    FileHandle h = kInvalidHandle;
    switch (c.Attempt) {
      case kOpenShared: h = env_.OpenFile(name_, {}); break;
      case kOpenExclusive: h = env_.OpenFile(name_, OpenFlags{.Exclusive = true}); break;
      case kOpenReadOnly: h = env_.OpenFile(name_, OpenFlags{.ReadOnly = true}); break;
      case kCreate: h = env_.CreateFile(name_, {}); break;
      case kDelete: ok = env_.DeleteFile(name_); break;
      case kRename: ok = env_.RenameFile(name_, dir_ / "other.dat"); break;
    }
    if (h != kInvalidHandle) ok = env_.CloseFile(h);
    EXPECT_EQ(ok, c.Allowed);
    if (!c.Allowed) {
      EXPECT_EQ(Env::LastError(), EACCES);
      EXPECT_EQ(dir_.Read("data.dat"), "content");  // a refused create truncates nothing
    }
    EXPECT_EQ(worker_.Send("close " + std::to_string(w)), kOk);
  }
  // Once the worker has let go, all of it works.
  ASSERT_TRUE(env_.RenameFile(name_, dir_ / "other.dat"));
  EXPECT_TRUE(env_.DeleteFile(dir_ / "other.dat"));
  EXPECT_FALSE(dir_.Exists("other.dat"));
}

TEST_F(LockTest, TheWorkerIsRefusedWhileThisProcessHoldsTheFile) {
  FileHandle h = env_.OpenFile(name_, OpenFlags{.Exclusive = true});
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(worker_.Open("open " + name_ + " shared"), -1);
  EXPECT_EQ(worker_.Send("delete " + name_), kDenied);
  EXPECT_EQ(worker_.Send("rename " + name_ + " " + (dir_ / "x.dat")), kDenied);
  // Also from within this process.
  EXPECT_EQ(env_.OpenFile(name_, {}), kInvalidHandle);
  EXPECT_FALSE(env_.DeleteFile(name_));
  env_.CloseFile(h);
  EXPECT_EQ(worker_.Send("delete " + name_), kOk);
  EXPECT_FALSE(dir_.Exists("data.dat"));
}

}  // namespace
}  // namespace brask::os
