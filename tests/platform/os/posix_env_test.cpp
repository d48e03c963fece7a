// Files, names, directories, identities and clocks of the POSIX Env.
#include "platform/os/posix_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "platform/os/signal_event.h"
#include "support/test_dir.h"

namespace brask::os {
namespace {

using testing::TestDir;

class PosixEnvTest : public ::testing::Test {
 protected:
  TestDir dir_;
  PosixEnv env_;
};

TEST_F(PosixEnvTest, ReadWriteSizeAndFlush) {
  FileHandle h = env_.CreateFile(dir_ / "t.dat", {});
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(env_.WriteFile(h, "hello", 5, 0), 5);
  // Offset 9 lies four bytes past the end at 5, and the one byte written there brings the size to
  // 10.
  EXPECT_EQ(env_.WriteFile(h, "!", 1, 9), 1);  // a hole reads as zeros
  EXPECT_EQ(env_.GetFileSize(h), 10);
  char buf[16] = {};
  EXPECT_EQ(env_.ReadFile(h, buf, 16, 0), 10);
  EXPECT_EQ(std::string(buf, 10), std::string("hello\0\0\0\0!", 10));
  EXPECT_EQ(env_.ReadFile(h, buf, 4, 10), 0);  // end of file
  EXPECT_TRUE(env_.SetFileSize(h, 3));
  EXPECT_EQ(env_.GetFileSize(h), 3);
  EXPECT_TRUE(env_.FlushFile(h));
  // The count is signed here; turned into the unsigned size of a POSIX read, -1 would be a huge
  // length, so it has to be refused.
  EXPECT_EQ(env_.ReadFile(h, buf, -1, 0), -1);
  EXPECT_EQ(Env::LastError(), EINVAL);
  EXPECT_TRUE(env_.CloseFile(h));
  // The first close gave up the handle, so a second one must report it as unknown.
  EXPECT_FALSE(env_.CloseFile(h));
  EXPECT_EQ(Env::LastError(), EBADF);
  EXPECT_EQ(dir_.Read("t.dat"), "hel");
}

// A temporary file has no name from the start: the folder stays empty
// while it holds bytes, and its handle works like any other until closed.
TEST_F(PosixEnvTest, ATemporaryFileIsNamelessAndGoesWithItsHandle) {
  FileHandle h = env_.CreateTemporaryFile(dir_.path());
  ASSERT_NE(h, kInvalidHandle) << Env::LastError();
  FileHandle second = env_.CreateTemporaryFile(dir_.path());
  ASSERT_NE(second, kInvalidHandle);
  EXPECT_NE(h, second);
  EXPECT_EQ(env_.WriteFile(h, "spilled rows", 12, 4096), 12);
  EXPECT_EQ(env_.WriteFile(second, "other", 5, 0), 5);
  char buf[16] = {};
  EXPECT_EQ(env_.ReadFile(h, buf, 12, 4096), 12);
  EXPECT_EQ(std::string(buf, 12), "spilled rows");
  EXPECT_EQ(env_.GetFileSize(h), 4096 + 12);
  EXPECT_TRUE(env_.SetFileSize(h, 10));
  EXPECT_EQ(env_.GetFileSize(h), 10);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  EXPECT_TRUE(env_.CloseFile(h));
  EXPECT_TRUE(env_.CloseFile(second));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  EXPECT_EQ(env_.CreateTemporaryFile(dir_ / "missing"), kInvalidHandle);
}

TEST_F(PosixEnvTest, OpenNeverCreatesAndCreateEmptiesAnExistingFile) {
  EXPECT_EQ(env_.OpenFile(dir_ / "missing.dat", {}), kInvalidHandle);
  EXPECT_EQ(Env::LastError(), ENOENT);
  EXPECT_FALSE(dir_.Exists("missing.dat"));

  dir_.Write("full.dat", "old content");
  FileHandle h = env_.CreateFile(dir_ / "full.dat", {});
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(env_.GetFileSize(h), 0);
  env_.CloseFile(h);
}

TEST_F(PosixEnvTest, ReadOnlyHandlesAndReadOnlyFiles) {
  dir_.Write("r.dat", "abc");
  FileHandle h = env_.OpenFile(dir_ / "r.dat", OpenFlags{.ReadOnly = true});
  ASSERT_NE(h, kInvalidHandle);
  // A plain POSIX write to a read-only descriptor sets EBADF; callers of the Env get EACCES
  // instead.
  EXPECT_EQ(env_.WriteFile(h, "x", 1, 0), -1);
  EXPECT_EQ(Env::LastError(), EACCES);
  EXPECT_FALSE(env_.SetFileSize(h, 0));
  env_.CloseFile(h);
  // The result has three values: 0 for writable, 1 for read-only, and 255 when the file cannot be
  // looked up, with the reason in LastError().
  EXPECT_EQ(env_.GetReadOnlyState(dir_ / "r.dat"), 0);

  // A file nobody may write is read-only even for root.
  ::chmod((dir_ / "r.dat").c_str(), 0444);
  EXPECT_EQ(env_.GetReadOnlyState(dir_ / "r.dat"), 1);
  EXPECT_EQ(env_.OpenFile(dir_ / "r.dat", {}), kInvalidHandle);
  EXPECT_EQ(Env::LastError(), EACCES);
  EXPECT_EQ(env_.CreateFile(dir_ / "r.dat", {}), kInvalidHandle);
  // POSIX decides on an unlink by the permissions of the directory, not of the file, so this
  // refusal needs a check of the file's own mode.
  EXPECT_FALSE(env_.DeleteFile(dir_ / "r.dat"));
  h = env_.OpenFile(dir_ / "r.dat", OpenFlags{.ReadOnly = true});
  ASSERT_NE(h, kInvalidHandle);
  char c;
  EXPECT_EQ(env_.ReadFile(h, &c, 1, 2), 1);
  EXPECT_EQ(c, 'c');
  // An fcntl write lock needs a descriptor open for writing, yet locking has to work through a
  // read-only handle too.
  EXPECT_TRUE(env_.LockRegion(h, 0, 1));
  env_.CloseFile(h);
  EXPECT_EQ(dir_.Read("r.dat"), "abc");

  // Clears the EACCES left by earlier calls, so that the ENOENT below can only come from the
  // lookup.
  Env::SetLastError(0);
  EXPECT_EQ(env_.GetReadOnlyState(dir_ / "nothing.dat"), 255);
  EXPECT_EQ(Env::LastError(), ENOENT);
}

TEST_F(PosixEnvTest, DirectoriesAreNotFiles) {
  ASSERT_TRUE(env_.CreateDirectory(dir_ / "Sub"));
  // On a file system that tells case apart, mkdir would accept "SUB" next to "Sub"; the Env must
  // find the clash itself.
  EXPECT_FALSE(env_.CreateDirectory(dir_ / "SUB"));
  EXPECT_EQ(Env::LastError(), EEXIST);
  EXPECT_TRUE(env_.DirectoryExists(dir_ / "sub"));
  EXPECT_FALSE(env_.FileExists(dir_ / "Sub"));
  // POSIX reports EISDIR when a directory is opened for writing; the Env answers with EACCES.
  EXPECT_EQ(env_.OpenFile(dir_ / "Sub", {}), kInvalidHandle);
  EXPECT_EQ(Env::LastError(), EACCES);
  EXPECT_FALSE(env_.DeleteFile(dir_ / "Sub"));
  EXPECT_EQ(env_.GetModificationTime(dir_ / "Sub"), -1);
  EXPECT_TRUE(env_.RemoveDirectory(dir_ / "sub"));
  EXPECT_FALSE(env_.DirectoryExists(dir_ / "Sub"));
}

TEST_F(PosixEnvTest, SyncDirectoryTakesTheDirectoryOrAFileInIt) {
  dir_.Write("f.dat", "x");
  EXPECT_TRUE(env_.SyncDirectory(dir_.path()));
  EXPECT_TRUE(env_.SyncDirectory(dir_ / "f.dat"));
  EXPECT_TRUE(env_.SyncDirectory(dir_ / "not-yet.dat"));  // its directory exists
  // Only the last component may be missing. Here the directory itself does not exist, so there is
  // nothing to sync.
  EXPECT_FALSE(env_.SyncDirectory(dir_ / "gone/f.dat"));
  EXPECT_EQ(Env::LastError(), ENOENT);
}

TEST_F(PosixEnvTest, NamesAreFoundInAnyCaseAndCreatedInLowerCase) {
  // Made without env_, so that the mixed-case names reach the disk exactly as written.
  ASSERT_TRUE(std::filesystem::create_directory(dir_ / "Data"));
  dir_.Write("Data/Customer.DAT", "c");
  dir_.Write("Data/M\xC3\x9C" "LLER.dat", "m");  // "MÜLLER.dat"

  // Parts that exist take their spelling from the disk, and backslashes become slashes. Parts that
  // do not exist stay as asked: "X.dat" keeps its capital, because lower-casing belongs to
  // creating a file, not to resolving its name.
  struct Case {
    std::string Asked;
    std::string Found;  // on disk, relative to the test directory
  } cases[] = {
      {"Data/Customer.DAT", "Data/Customer.DAT"},
      {"data/customer.dat", "Data/Customer.DAT"},
      {"DATA\\CUSTOMER.dat", "Data/Customer.DAT"},
      {"data\\m\xC3\xBCller.DAT", "Data/M\xC3\x9CLLER.dat"},  // "müller.DAT"
      {"data/none.dat", "Data/none.dat"},
      {"nodir\\X.dat", "nodir/X.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Asked);
    EXPECT_EQ(env_.ResolveName(dir_.path() + c.Asked), dir_.path() + c.Found);
  }
  EXPECT_TRUE(env_.FileExists(dir_ / "DATA\\customer.DAT"));
  FileHandle h = env_.OpenFile(dir_ / "data\\CUSTOMER.dat", {});
  ASSERT_NE(h, kInvalidHandle);
  char c = 0;
  env_.ReadFile(h, &c, 1, 0);
  EXPECT_EQ(c, 'c');
  env_.CloseFile(h);

  // A new file gets a lower-case last component; an existing one keeps its
  // name when it is created again.
  h = env_.CreateFile(dir_ / "DATA\\NewTable.IDX", {});
  ASSERT_NE(h, kInvalidHandle);
  env_.CloseFile(h);
  EXPECT_TRUE(dir_.Exists("Data/newtable.idx"));
  h = env_.CreateFile(dir_ / "data/CUSTOMER.dat", {});
  env_.CloseFile(h);
  EXPECT_TRUE(dir_.Exists("Data/Customer.DAT"));
  // Without the lookup in any case, a second file differing only in case would appear beside the
  // first. The check relies on a file system that tells the two names apart.
  EXPECT_FALSE(dir_.Exists("Data/customer.dat"));
  EXPECT_TRUE(env_.DeleteFile(dir_ / "data/customer.dat"));
  EXPECT_FALSE(dir_.Exists("Data/Customer.DAT"));
}

TEST_F(PosixEnvTest, RenameNeverReplaces) {
  dir_.Write("a.dat", "a");
  dir_.Write("B.dat", "b");
  // POSIX rename() silently replaces an existing target, so the Env has to refuse this itself.
  EXPECT_FALSE(env_.RenameFile(dir_ / "a.dat", dir_ / "B.dat"));
  EXPECT_EQ(Env::LastError(), EEXIST);
  EXPECT_FALSE(env_.RenameFile(dir_ / "a.dat", dir_ / "b.DAT"));  // exists in another case
  EXPECT_EQ(Env::LastError(), EEXIST);
  EXPECT_EQ(dir_.Read("B.dat"), "b");
  EXPECT_FALSE(env_.RenameFile(dir_ / "none.dat", dir_ / "c.dat"));
  EXPECT_EQ(Env::LastError(), ENOENT);
  // The source is found in any case and the new name is stored in lower case, which is why the
  // next line reads "c.dat".
  EXPECT_TRUE(env_.RenameFile(dir_ / "A.DAT", dir_ / "C.Dat"));
  EXPECT_EQ(dir_.Read("c.dat"), "a");
  EXPECT_FALSE(dir_.Exists("a.dat"));
}

TEST_F(PosixEnvTest, ListFilesMatchesMasksWithoutCaseAndSkipsDirectories) {
  for (const char* n : {"customer.dat", "ORDERS.DAT", "orders.idx", "readme", "x.dat.bak"})
    dir_.Write(n, "");
  std::filesystem::create_directory(dir_ / "folder.dat");
  // "*.*" also takes "readme", which has no dot. Each "?" stands for exactly one character: five
  // of them miss the six letters of ORDERS, six match. "*.dat" must reach the end of the name, so
  // "x.dat.bak" stays out, and folder.dat is left out as a directory.
  struct Case {
    const char* Mask;
    std::set<std::string> Names;
  } cases[] = {
      {"*.dat", {"customer.dat", "ORDERS.DAT"}},
      {"ORDERS.*", {"ORDERS.DAT", "orders.idx"}},
      {"*.*", {"customer.dat", "ORDERS.DAT", "orders.idx", "readme", "x.dat.bak"}},
      {"?????.dat", {}},
      {"??????.dat", {"ORDERS.DAT"}},
      {"*a*a*a*a*a*a*a*b", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mask);
    std::vector<std::string> names;
    ASSERT_TRUE(env_.ListFiles(dir_.path(), c.Mask, &names));
    // Compared as sets, because the order of the listing is not part of what is tested.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.Names);
  }
  // The list must be emptied even when the call fails, or a caller could take old names for
  // results.
  std::vector<std::string> names{"stale"};
  EXPECT_FALSE(env_.ListFiles(dir_ / "nodir", "*", &names));
  EXPECT_TRUE(names.empty());
}

TEST(MatchesMask, WildcardsAreLinearAndCaseInsensitive) {
  EXPECT_TRUE(MatchesMask("abc", "A?C"));
  // "?" takes a whole character, not a byte: "été" is five bytes but three characters.
  EXPECT_TRUE(MatchesMask("\xC3\xA9t\xC3\xA9", "?T\xC3\x89"));  // "été" against "?TÉ"
  EXPECT_FALSE(MatchesMask("ab", "a?b"));
  // The first "ab" is followed by "c" and leaves "abd" over, so the matcher has to go back to the
  // star and settle on the second "ab".
  EXPECT_TRUE(MatchesMask("abcabd", "*ab?"));
  std::string longName(2000, 'a');
  // A matcher that retried every star against every position would take practically forever on
  // 2000 equal letters; the missing "b" at the end forces the worst case.
  EXPECT_FALSE(MatchesMask(longName, "*a*a*a*a*a*a*a*a*a*a*a*a*b"));  // returns at once
  EXPECT_TRUE(MatchesMask(longName + "b", "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST_F(PosixEnvTest, IdentitiesAndClocks) {
  std::string guid = env_.NewGUIDString();
  // The fixed 4 and the [89AB] are the version and variant digits of a random GUID; letters must
  // be upper case and the braces are part of the string.
  EXPECT_TRUE(std::regex_match(
      guid, std::regex("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}")))
      << guid;
  std::set<std::string> guids;
  for (int i = 0; i < 100; ++i) guids.insert(env_.NewGUIDString());
  EXPECT_EQ(guids.size(), 100u);

  EXPECT_LE(env_.ComputerName().size(), 15u);
  EXPECT_FALSE(env_.ComputerName().empty());
  EXPECT_EQ(env_.TempDirectory().back(), '/');
  EXPECT_EQ(env_.CurrentDirectory(), std::filesystem::current_path().string());
  EXPECT_EQ(env_.ProcessID(), static_cast<uint32_t>(::getpid()));

  uint32_t start = env_.TickCount();
  env_.SleepMilliseconds(30);
  // Unsigned subtraction stays right when the counter wraps in between: from 0xFFFFFFF0 to
  // 0x0000000E gives 30.
  uint32_t elapsed = env_.TickCount() - start;
  // One millisecond of slack for rounding below, and a wide margin above for a busy machine.
  EXPECT_GE(elapsed, 29u);
  EXPECT_LT(elapsed, 5000u);

  int64_t now = env_.UTCNowMilliseconds();
  // The bound is in milliseconds, so a clock that returned seconds would fail here.
  EXPECT_GT(now, int64_t{1600000000} * 1000);
  dir_.Write("m.dat", "");
  // Modification times are in seconds, hence the division; five seconds of tolerance cover coarse
  // file times and delays.
  EXPECT_NEAR(static_cast<double>(env_.GetModificationTime(dir_ / "m.dat")), now / 1000.0, 5);
}

TEST(SignalEvent, WaitsTimesOutAndStaysSignalledUntilReset) {
  SignalEvent e;
  EXPECT_EQ(e.Wait(20), SignalEvent::kTimedOut);
  // Set() may run before or after the Wait below begins. Both orders must work, since the event
  // stays set until Reset().
  std::thread t([&] { e.Set(); });
  EXPECT_EQ(e.Wait(SignalEvent::kInfinite), SignalEvent::kSignalled);
  t.join();
  EXPECT_EQ(e.Wait(0), SignalEvent::kSignalled);  // manual reset: still set
  e.Reset();
  EXPECT_EQ(e.Wait(0), SignalEvent::kTimedOut);
}

TEST(EnvDefault, CanBeReplacedAndRestored) {
  Env* real = Env::Default();
  PosixEnv other;
  Env::SetDefault(&other);
  EXPECT_EQ(Env::Default(), &other);
  // Passing null brings back the built-in default. It must happen before the test ends, because
  // other is a local and the default would be left pointing at a destroyed object.
  Env::SetDefault(nullptr);
  EXPECT_EQ(Env::Default(), real);
}

}  // namespace
}  // namespace brask::os
