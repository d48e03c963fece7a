/*
 * Checks an Env wrapper that makes chosen operations fail with a chosen errno, counts the calls
 * per operation and can cut writes short. The tests arm a fault on env_, make the call, then look
 * at the result, at Env::LastError() and at what is really on disk. env_ stands in front of real_,
 * and the tests hand handles of one to the other, to set up a file without touching the counts or
 * to see what a faulted call left behind.
 */
#include "platform/os/fault_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "platform/os/posix_env.h"
#include "support/test_dir.h"

namespace brask::os {
namespace {

class FaultEnvTest : public ::testing::Test {
 protected:
  testing::TestDir dir_;
  PosixEnv real_;
  // Holds the address of real_, so it has to be declared after it: members are destroyed in
  // reverse order, and the wrapper goes before its target.
  FaultInjectionEnv env_{&real_};
};

TEST_F(FaultEnvTest, NextCallsFailWithTheChosenErrorThenCallsGoThrough) {
  env_.FailNext(EnvOp::OpenFile, EACCES, 2);
  dir_.Write("a.dat", "abc");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(env_.OpenFile(dir_ / "a.dat", {}), kInvalidHandle);
    EXPECT_EQ(Env::LastError(), EACCES);
  }
  FileHandle h = env_.OpenFile(dir_ / "a.dat", {});
  ASSERT_NE(h, kInvalidHandle);
  // Two refused calls and one that went through: injected failures count as calls too.
  EXPECT_EQ(env_.CallCount(EnvOp::OpenFile), 3);

  // One read is let through before the fault strikes, so of the three reads below only the second
  // fails.
  env_.FailNext(EnvOp::ReadFile, EIO, 1, /*skip=*/1);
  char buf[3];
  EXPECT_EQ(env_.ReadFile(h, buf, 3, 0), 3);
  EXPECT_EQ(env_.ReadFile(h, buf, 3, 0), -1);
  EXPECT_EQ(Env::LastError(), EIO);
  EXPECT_EQ(env_.ReadFile(h, buf, 3, 0), 3);

  env_.FailAlways(EnvOp::FlushFile, EIO);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(env_.FlushFile(h));
  env_.ClearFaults();
  EXPECT_TRUE(env_.FlushFile(h));
  // Three failures and one success; ClearFaults leaves the counts alone.
  EXPECT_EQ(env_.CallCount(EnvOp::FlushFile), 4);

  // A failed close still releases the handle underneath.
  env_.FailNext(EnvOp::CloseFile, EIO);
  EXPECT_FALSE(env_.CloseFile(h));
  EXPECT_EQ(Env::LastError(), EIO);
  EXPECT_FALSE(real_.CloseFile(h));
  EXPECT_TRUE(real_.DeleteFile(dir_ / "a.dat"));  // nothing holds it open
}

TEST_F(FaultEnvTest, FullDiskAndShortWrites) {
  FileHandle h = env_.CreateFile(dir_ / "w.dat", {});
  ASSERT_NE(h, kInvalidHandle);
  env_.FailNext(EnvOp::WriteFile, ENOSPC);
  EXPECT_EQ(env_.WriteFile(h, "abcdef", 6, 0), -1);
  EXPECT_EQ(Env::LastError(), ENOSPC);
  // The size shows that the failed write put no bytes in the file.
  EXPECT_EQ(env_.GetFileSize(h), 0);

  env_.ShortWrites(4, ENOSPC, 1);
  EXPECT_EQ(env_.WriteFile(h, "abcdef", 6, 0), 4);
  EXPECT_EQ(Env::LastError(), ENOSPC);
  EXPECT_EQ(env_.WriteFile(h, "abcdef", 6, 0), 6);  // only once
  // With room for zero bytes the write reports -1, not a count of 0, and "xy" must not show up in
  // the final content.
  env_.ShortWrites(0);
  EXPECT_EQ(env_.WriteFile(h, "xy", 2, 0), -1);
  env_.ClearFaults();
  env_.CloseFile(h);
  EXPECT_EQ(dir_.Read("w.dat"), "abcdef");
}

TEST_F(FaultEnvTest, EveryFileOperationCanBeMadeToFail) {
  dir_.Write("f.dat", "x");
  FileHandle h = real_.OpenFile(dir_ / "f.dat", {});
  std::vector<std::string> names;
  struct Case {
    EnvOp Op;
    std::function<bool()> Call;  // true when the call reported success
  } cases[] = {
      {EnvOp::CreateFile, [&] { return env_.CreateFile(dir_ / "n.dat", {}) != kInvalidHandle; }},
      {EnvOp::GetFileSize, [&] { return env_.GetFileSize(h) >= 0; }},
      {EnvOp::SetFileSize, [&] { return env_.SetFileSize(h, 1); }},
      {EnvOp::LockRegion, [&] { return env_.LockRegion(h, 0, 1); }},
      {EnvOp::UnlockRegion, [&] { return env_.UnlockRegion(h, 0, 1); }},
      {EnvOp::DeleteFile, [&] { return env_.DeleteFile(dir_ / "f.dat"); }},
      {EnvOp::RenameFile, [&] { return env_.RenameFile(dir_ / "f.dat", dir_ / "g.dat"); }},
      {EnvOp::CreateDirectory, [&] { return env_.CreateDirectory(dir_ / "d"); }},
      {EnvOp::RemoveDirectory, [&] { return env_.RemoveDirectory(dir_ / "d"); }},
      {EnvOp::ListFiles, [&] { return env_.ListFiles(dir_.path(), "*", &names); }},
      {EnvOp::SyncDirectory, [&] { return env_.SyncDirectory(dir_ / "f.dat"); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Op));
    env_.FailNext(c.Op, EROFS);
    EXPECT_FALSE(c.Call());
    EXPECT_EQ(Env::LastError(), EROFS);
    // Each operation stands once in the table and the setup went through real_, so exactly one
    // call may have been counted.
    EXPECT_EQ(env_.CallCount(c.Op), 1);
  }
  // An injected failure must stop the real call as well: nothing was created, and f.dat was
  // neither deleted nor renamed.
  EXPECT_FALSE(dir_.Exists("n.dat"));
  EXPECT_TRUE(dir_.Exists("f.dat"));
  EXPECT_FALSE(dir_.Exists("d"));
  real_.CloseFile(h);
  env_.ResetCounts();
  EXPECT_EQ(env_.CallCount(EnvOp::ListFiles), 0);
}

}  // namespace
}  // namespace brask::os
