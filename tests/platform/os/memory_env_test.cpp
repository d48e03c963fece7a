/*
 * Checks an Env that keeps its files in memory and must behave like a disk: names match in any
 * letter case, share modes and byte-range locks hold between handles, and failures set
 * Env::LastError(). Each test builds its own MemoryEnv, so no files carry over from one to the
 * next. The last one gives the constructor a size limit to act out a full disk.
 */
#include "platform/os/memory_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace brask::os {
namespace {

TEST(MemoryEnvTest, FilesKeepTheirBytesAndAreFoundInAnyLetterCase) {
  MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectory("/data"));
  FileHandle h = env.CreateFile("/data/People.DAT", {});
  ASSERT_NE(h, kInvalidHandle);
  // Writing six bytes at offset 4 of an empty file leaves a gap of four zero bytes and a size of
  // 10.
  EXPECT_EQ(env.WriteFile(h, "abcdef", 6, 4), 6);
  EXPECT_EQ(env.GetFileSize(h), 10);
  ASSERT_TRUE(env.CloseFile(h));
  EXPECT_EQ(env.ResolveName("\\DATA\\PEOPLE.dat"), "/data/people.dat");
  h = env.OpenFile("/Data/people.dat", {.ReadOnly = true});
  ASSERT_NE(h, kInvalidHandle);
  char buffer[16] = {};
  // Of the 16 bytes asked for, only 10 - 2 = 8 exist, and the first two of them belong to the gap.
  EXPECT_EQ(env.ReadFile(h, buffer, 16, 2), 8);
  // The explicit length is needed because a plain C string would end at the first zero byte.
  EXPECT_EQ(std::string(buffer, 8), std::string("\0\0abcdef", 8));
  EXPECT_EQ(env.ReadFile(h, buffer, 4, 10), 0);
  EXPECT_EQ(env.WriteFile(h, "x", 1, 0), -1);  // a read-only handle
  EXPECT_EQ(Env::LastError(), EACCES);
  EXPECT_TRUE(env.CloseFile(h));
  EXPECT_EQ(env.OpenFile("/data/none.dat", {}), kInvalidHandle);
  EXPECT_EQ(Env::LastError(), ENOENT);
  EXPECT_EQ(env.CreateFile("/nodir/a.dat", {}), kInvalidHandle);
  EXPECT_EQ(Env::LastError(), ENOENT);
}

TEST(MemoryEnvTest, ShareModesLocksAndNamesOfOpenFiles) {
  MemoryEnv env;
  ASSERT_TRUE(env.WriteWholeFile("/tmp/a.dat", {1, 2, 3}));
  FileHandle shared1 = env.OpenFile("/tmp/a.dat", {});
  FileHandle shared2 = env.OpenFile("/tmp/A.dat", {});
  ASSERT_NE(shared1, kInvalidHandle);
  ASSERT_NE(shared2, kInvalidHandle);
  EXPECT_EQ(env.OpenFile("/tmp/a.dat", {.Exclusive = true}), kInvalidHandle);
  EXPECT_EQ(Env::LastError(), EACCES);
  EXPECT_FALSE(env.DeleteFile("/tmp/a.dat"));
  EXPECT_FALSE(env.RenameFile("/tmp/a.dat", "/tmp/b.dat"));
  EXPECT_EQ(env.CreateFile("/tmp/a.dat", {}), kInvalidHandle);  // nothing truncated
  // Locks conflict across handles and with the same handle; unlocks must
  // name a held range exactly; closing drops only that handle's locks.
  EXPECT_TRUE(env.LockRegion(shared1, 100, 10));
  EXPECT_FALSE(env.LockRegion(shared2, 105, 1));
  // Bytes 109 to 113 share just byte 109 with the held range 100 to 109; the next lock starts at
  // 110 and is granted.
  EXPECT_FALSE(env.LockRegion(shared1, 109, 5));
  EXPECT_TRUE(env.LockRegion(shared2, 110, 5));
  EXPECT_FALSE(env.UnlockRegion(shared1, 100, 5));
  EXPECT_EQ(Env::LastError(), ENOLCK);
  EXPECT_FALSE(env.LockRegion(shared1, 0, 0));
  EXPECT_EQ(Env::LastError(), EINVAL);
  EXPECT_TRUE(env.CloseFile(shared1));
  // Closing shared1 freed 100 to 109. The lock of shared2 on 110 to 114 still stands and only
  // touches this range.
  EXPECT_TRUE(env.LockRegion(shared2, 100, 10));
  EXPECT_TRUE(env.CloseFile(shared2));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(env.ReadWholeFile("/tmp/a.dat", &bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));

  ASSERT_TRUE(env.WriteWholeFile("/tmp/b.dat", {}));
  // The target exists in another letter case, which is enough to refuse the rename.
  EXPECT_FALSE(env.RenameFile("/tmp/a.dat", "/tmp/B.DAT"));
  EXPECT_EQ(Env::LastError(), EEXIST);
  EXPECT_TRUE(env.DeleteFile("/tmp/b.dat"));
  EXPECT_TRUE(env.RenameFile("/tmp/a.dat", "/tmp/B.DAT"));
  std::vector<std::string> names;
  ASSERT_TRUE(env.WriteWholeFile("/tmp/c.idx", {}));
  ASSERT_TRUE(env.ListFiles("/tmp", "*.DAT", &names));
  // The file was renamed to "B.DAT" but is listed in lower case, and the mask matched it all the
  // same.
  EXPECT_EQ(names, (std::vector<std::string>{"b.dat"}));
  EXPECT_FALSE(env.RemoveDirectory("/tmp"));
  EXPECT_EQ(Env::LastError(), ENOTEMPTY);
}

TEST(MemoryEnvTest, AFileNeverGrowsPastTheLimit) {
  MemoryEnv env(64);
  FileHandle h = env.CreateFile("/big.dat", {});
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_FALSE(env.SetFileSize(h, int64_t{1} << 40));
  EXPECT_EQ(Env::LastError(), ENOSPC);
  char block[40] = {};
  // The write would end at 80; the limit of 64 leaves room for 64 - 40 = 24 bytes.
  EXPECT_EQ(env.WriteFile(h, block, 40, 40), 24);  // a short write, as a full disk
  // Past the limit not one byte fits, so this is an error and not a short write of 0.
  EXPECT_EQ(env.WriteFile(h, block, 1, int64_t{1} << 50), -1);
  EXPECT_EQ(env.GetFileSize(h), 64);
  EXPECT_TRUE(env.CloseFile(h));
}

}  // namespace
}  // namespace brask::os
