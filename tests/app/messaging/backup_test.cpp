// The backup and restore rules on a real data folder: the archive name
// rules, the round trip read back by Python's zipfile, the overwrite
// question, hostile archives refused before anything is written, and a
// restore refused while another process holds a table.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/messaging/backup_form_logic.h"
#include "app/messaging/data_folder_lock.h"
#include "tests/app/messaging/messaging_fixture.h"
#include "platform/os/env.h"
#include "tests/platform/python_reader.h"

namespace brask::messaging {
namespace {

using testing::ProgramFolderTest;
namespace fs = std::filesystem;

// Checks backup and restore from the naming rules up to whole runs on a real data folder. The form
// logic is driven without a window: a file name is set and completed on leaving, a restore also
// needs the word YES, and Start does the work while adding status lines and message boxes.
// Archives are read or made by Python's zipfile, so the program's own code is not its only judge.
// Both directions need the tables closed for a while, so the tests also check that they are open
// again afterwards and that another process holding one stops a restore.
TEST(BackupNames, NameRulesAsATable) {
  const struct {
    const char* name;
    bool valid;
    const char* completed;
  } cases[] = {
      {"", false, ""},
      {"/backups/data", true, "/backups/data.ZIP"},
      {"/backups/data.zip", true, "/backups/data.zip"},
      {"/backups/Data.Zip.old", true, "/backups/Data.Zip.old"},  // contains ".zip": kept
      {"monday", true, "monday.ZIP"},
      {"a<b", false, ""},
      {"a>b", false, ""},
      {"a[1]", false, ""},
      {"a|b", false, ""},
      {"a\"b", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidArchiveName(c.name), c.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(CompleteArchiveName(c.name), c.completed) << c.name;
    }
  }
  // Replaces the last extension or adds one. A dot in a folder name does not count, so
  // "/x/y.d/backup" keeps its folder and only gains ".ZIP".
  EXPECT_EQ(ZipExtension("/x/y/backup.tar"), "/x/y/backup.ZIP");
  EXPECT_EQ(ZipExtension("/x/y.d/backup"), "/x/y.d/backup.ZIP");
  // A bare name is taken to lie in the data folder; a full path is kept.
  EXPECT_EQ(ArchivePath("/data", "b.zip"), "/data/b.zip");
  EXPECT_EQ(ArchivePath("/data", "/tmp/b.zip"), "/tmp/b.zip");
  EXPECT_EQ(DefaultArchiveName("/data", ""), "/data/BRASKDAT.ZIP");
  // A remembered name whose folder does not exist gives way to the default one in the data folder.
  EXPECT_EQ(DefaultArchiveName("/data", "/no/such/folder/b.zip"), "/data/BRASKDAT.ZIP");
  EXPECT_EQ(DefaultArchiveName("/data", "/tmp/b.zip"), "/tmp/b.zip");
}

class Backup : public ProgramFolderTest {
 protected:
  // The three modules go together because all their tables have to be closed before the files are
  // copied or replaced, and opened again afterwards.
  TBackupModules Parts() { return {Temp(), Mod(), Qry()}; }
  std::string Archive() const { return dir_ + "/BRASKDAT.ZIP"; }
  // The table, report and settings files of the folder.
  std::map<std::string, std::string> DataFiles() {
    // Goes by the last four characters, so the archive itself (".ZIP") and the lock file are left
    // out. The map keeps the names sorted, and the comparisons with the archive's listing rely on
    // that order.
    std::map<std::string, std::string> files;
    for (auto& [name, bytes] : Snapshot(dir_)) {
      const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
      if (ext == ".dat" || ext == ".idx" || ext == ".blb" || ext == ".ini" || ext == ".rtm") files[name] = bytes;
    }
    return files;
  }
  // Contacts with their salutation link, so that opening the tables
  // leaves them as they are.
  void AddSampleRows() {
    // Two contacts, so that one can be deleted after a backup and be seen to come back.
    AddRow("company", {{"record", 1}, {"name", "Acme"}});
    AddRow("contact", {{"record", 1}, {"corecno", 1}, {"name", "Ann"}, {"saluterecno", 1}});
    AddRow("contact", {{"record", 2}, {"corecno", 1}, {"name", "Bob"}, {"saluterecno", 1}});
  }
  // Backs up under the proposed name, Archive(). The name is completed and checked by
  // LeaveFileName before Start, the order a user's keys would give.
  size_t RunBackup() {
    TBackupFormLogic logic(shell::ProgramState(), Parts(), kBackupTag);
    logic.FirstShow();
    EXPECT_TRUE(logic.LeaveFileName());
    logic.Start();
    return logic.StatusLines().size();
  }
};

TEST_F(Backup, FirstBackupProposesTheDefaultNameAndClosingStoresIt) {
  TBackupFormLogic logic(shell::ProgramState(), Parts(), kBackupTag);
  EXPECT_EQ(logic.Caption(), "Backup Data Files");
  EXPECT_EQ(logic.NameLabel(), "&Backup File Name:");
  logic.FirstShow();
  EXPECT_EQ(logic.FileName(), Archive());
  logic.SetFileName(dir_ + "/monday");
  EXPECT_TRUE(logic.LeaveFileName());
  EXPECT_EQ(logic.FileName(), dir_ + "/monday.ZIP");
  // A refused name shows a box and returns false, which keeps the user in the field.
  logic.SetFileName("a|b");
  EXPECT_FALSE(logic.LeaveFileName());
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Warning: File name is not valid"}));
  logic.SetFileName("monday.ZIP");
  logic.Close();
  EXPECT_EQ(Rows("prefer", {"backfilename"}), (std::vector<std::string>{"monday.ZIP"}));
  // The next opening proposes it again; a name whose folder went does not.
  TBackupFormLogic again(shell::ProgramState(), Parts(), kBackupTag);
  again.FirstShow();
  EXPECT_EQ(again.FileName(), "monday.ZIP");
  // A long name in the data folder is kept without its folder, so that
  // the stored text is never a cut name.
  again.SetFileName(dir_ + "/" + std::string(45, 'x') + ".zip");
  again.Close();
  // The stored name has 49 characters, 45 plus ".zip". The data folder in front is dropped, since
  // a bare name is looked up there anyway.
  EXPECT_EQ(Rows("prefer", {"backfilename"}), (std::vector<std::string>{std::string(45, 'x') + ".zip"}));
}

TEST_F(Backup, RoundTripGivesTheFilesBackByteForByteAndReopensTheTables) {
  AddSampleRows();
  // Counted before the archive exists; the count would not change later, as ".ZIP" is not among
  // the extensions looked for.
  const auto files = DataFiles().size();
  TBackupFormLogic backup(shell::ProgramState(), Parts(), kBackupTag);
  std::vector<std::string> seen;
  backup.OnChanged = [&] {
    if (!backup.StatusLines().empty() && (seen.empty() || seen.back() != backup.StatusLines().back()))
      seen.push_back(backup.StatusLines().back());
  };
  backup.FirstShow();
  ASSERT_TRUE(backup.LeaveFileName());
  EXPECT_EQ(backup.Start(), TBackupFocus::Cancel);
  const std::vector<std::string>& lines = backup.StatusLines();
  // One line for the start, one for each file, one for the total and one for the end. With 10
  // files that makes 13 lines: files at 1 to 10, the total at 11, the end at 12.
  ASSERT_EQ(lines.size(), files + 3);
  // The time follows this text and varies, so only the beginning is compared; rfind with position
  // 0 matches nowhere else.
  EXPECT_EQ(lines[0].rfind("Backup Started At ", 0), 0u);
  EXPECT_EQ(lines[1], "Processing " + dir_ + "/area.dat ...");
  EXPECT_EQ(lines[files + 1], std::to_string(files) + " Files Processed.");
  EXPECT_EQ(lines[files + 2].rfind("Backup Completed At ", 0), 0u);
  EXPECT_EQ(backup.Panel(), "Backup Completed");
  EXPECT_EQ(BoxesShown(),
            (std::vector<std::string>{"Information: Backup of " + std::to_string(files) + " data files completed"}));
  EXPECT_TRUE(Mod().tblCompany->Active());
  EXPECT_TRUE(Mod().tblContact->Active());

  // An independent reader sees flat names of the data files only, whole.
  const auto listed = brask::testing::RunPython(R"(
import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        print(i.filename, i.file_size)
)",
                                                {Archive()});
  // A failed assert in the script, such as a bad checksum found by testzip, ends Python with a
  // non-zero code, and its output is then shown.
  ASSERT_EQ(listed.ExitCode, 0) << listed.Output;
  // Built in the form the script prints, name, blank, size, and in sorted order, so the archive
  // has to hold its entries in that order too.
  std::string expected;
  for (const auto& [name, bytes] : DataFiles()) expected += name + " " + std::to_string(bytes.size()) + "\n";
  EXPECT_EQ(listed.Output, expected);

  // A contact goes; the restore brings it back and every file is as it was.
  Exec("delete from contact where name='Bob'");
  ASSERT_EQ(Count("contact"), 1);
  // Drops the backup's message, so that the next check sees those of the restore alone.
  boxes_.Shown.clear();
  TBackupFormLogic restore(shell::ProgramState(), Parts(), kRestoreTag);
  restore.FirstShow();
  EXPECT_FALSE(restore.StartEnabled());
  // A restore replaces the data, so Start stays off until the whole word is there.
  restore.SetConfirmation("YE");
  EXPECT_FALSE(restore.StartEnabled());
  restore.SetConfirmation("YES");
  EXPECT_TRUE(restore.StartEnabled());
  ASSERT_TRUE(restore.LeaveFileName());
  restore.Start();
  EXPECT_EQ(BoxesShown(),
            (std::vector<std::string>{"Information: Restore of " + std::to_string(files) + " data files completed"}));
  EXPECT_EQ(restore.StatusLines().back().rfind("Restore Completed At ", 0), 0u);
  EXPECT_TRUE(Mod().tblContact->Active());
  EXPECT_EQ(Rows("contact", {"name"}), (std::vector<std::string>{"Ann", "Bob"}));
  // The restored files are the archive's entries byte for byte (the
  // reopening rewrites only nextnum, whose counters it resets).
  Stop();
  const auto entries = brask::testing::RunPython(R"(
import sys, zipfile, hashlib
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(i.filename, hashlib.sha256(z.read(i)).hexdigest())
)",
                                                 {Archive()});
  ASSERT_EQ(entries.ExitCode, 0) << entries.Output;
  const auto restored = brask::testing::RunPython(R"(
import sys, os, hashlib
for name in sorted(os.listdir(sys.argv[1])):
    if name.endswith(('.dat', '.idx', '.blb', '.ini', '.rtm')) and name != 'nextnum.dat':
        print(name, hashlib.sha256(open(os.path.join(sys.argv[1], name), 'rb').read()).hexdigest())
)",
                                                  {dir_});
  std::string expectedHashes;
  // Walks the script's output line by line, keeping each line's newline so that the result can be
  // compared as one text. The line of nextnum.dat is left out here just as the second script
  // leaves it out.
  for (size_t pos = 0; pos < entries.Output.size();) {
    const size_t end = entries.Output.find('\n', pos);
    const std::string line = entries.Output.substr(pos, end - pos + 1);
    if (line.rfind("nextnum.dat ", 0) != 0) expectedHashes += line;
    pos = end + 1;
  }
  EXPECT_EQ(restored.Output, expectedHashes);
  Start();
}

TEST_F(Backup, OverwriteAnsweredNoChangesNothing) {
  WriteFile(Archive(), "old archive");
  boxes_.Answers = {shell::TMessageButton::No};
  TBackupFormLogic logic(shell::ProgramState(), Parts(), kBackupTag);
  logic.FirstShow();
  // Start returns the field that should get the focus: after a No the user is sent back to the
  // file name to choose another.
  EXPECT_EQ(logic.Start(), TBackupFocus::FileName);
  ASSERT_EQ(boxes_.Shown.size(), 1u);
  const shell::TMessageBoxRequest& asked = boxes_.Shown[0];
  EXPECT_EQ(asked.Caption, "Confirmation");
  EXPECT_EQ(asked.Text, "File " + Archive() + " exists. Overwrite?");
  EXPECT_TRUE(asked.YesNo);
  // No is the default, so a hasty Enter does not destroy the existing archive.
  EXPECT_EQ(asked.Default, shell::TMessageButton::No);
  EXPECT_EQ(ReadFile(Archive()), "old archive");
  // No status line means that the run never began; the question comes before any table is closed
  // or file written.
  EXPECT_TRUE(logic.StatusLines().empty());
  EXPECT_TRUE(Mod().tblCompany->Active());
}

TEST_F(Backup, RestoreNamesAMissingFileOnLeaving) {
  TBackupFormLogic logic(shell::ProgramState(), Parts(), kRestoreTag);
  EXPECT_EQ(logic.Caption(), "Restore Data Files");
  EXPECT_EQ(logic.HelpContext(), 1035);
  // Proposes the default archive, which no backup has made yet. A backup would accept that name,
  // but a restore needs the file to exist.
  logic.FirstShow();
  EXPECT_FALSE(logic.LeaveFileName());
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Warning: File not found"}));
}

// Makes an archive with Python's zipfile: entries of (name, bytes), and a
// symbolic link entry when the name starts with "@".
void MakeArchive(const std::string& path, const std::vector<std::string>& names) {
  // The names travel as one argument, split again at the line ends by the script, so a name cannot
  // contain a newline itself.
  std::string list;
  for (const std::string& n : names) list += n + "\n";
  const auto r = brask::testing::RunPython(R"(
import sys, zipfile, stat
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name in sys.argv[2].splitlines():
        if name.startswith('@'):
            info = zipfile.ZipInfo(name[1:])
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(info, '/etc/passwd')
        else:
            z.writestr(name, 'hostile bytes')
)",
                                           {path, list});
  // A failure here ends only this helper; the calling test goes on.
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

// Adds nothing to Backup; it only gives the following test a suite name of its own.
class ZipSlipForm : public Backup {};

TEST_F(ZipSlipForm, HostileArchivesAreRefusedBeforeAnyFileIsWritten) {
  AddSampleRows();
  // Each list breaks one rule: a path leading upwards, an absolute path, a subfolder, a symbolic
  // link, a foreign extension, and a backslash path. Three of them begin with a proper
  // company.dat, so a restore that checked entries only as it wrote them would already have
  // replaced that file.
  const std::vector<std::vector<std::string>> archives = {
      {"company.dat", "../x.dat"}, {"company.dat", "/tmp/x.dat"}, {"a/b.dat"},
      {"@company.dat"},            {"company.dat", "notes.txt"},  {"..\\x.dat"},
  };
  const std::string outside = root_ + "/x.dat";
  for (const auto& entries : archives) {
    const std::string archive = root_ + "/hostile.zip";
    fs::remove(archive);
    MakeArchive(archive, entries);
    const auto before = Snapshot(dir_);
    boxes_.Shown.clear();
    TBackupFormLogic logic(shell::ProgramState(), Parts(), kRestoreTag);
    // The full path with its extension is given directly, so neither the proposal nor the
    // completion on leaving the field is needed.
    logic.SetFileName(archive);
    logic.SetConfirmation("YES");
    logic.Start();
    EXPECT_EQ(BoxesShown(),
              (std::vector<std::string>{"Error: Archive contains files that do not belong to a data folder"}))
        << entries.back();
    EXPECT_EQ(logic.Panel(), "Restore Failed");
    EXPECT_EQ(logic.StatusLines().back().rfind("Restore Failed At ", 0), 0u);
    EXPECT_FALSE(fs::exists(outside));
    // Some other program may own a file of this name in /tmp, so only one with the bytes written
    // by MakeArchive counts as a failure.
    EXPECT_FALSE(fs::exists("/tmp/x.dat") && ReadFile("/tmp/x.dat") == "hostile bytes");
    // A failed restore must open the tables again just like a successful one.
    EXPECT_TRUE(Mod().tblContact->Active());
    EXPECT_EQ(Rows("contact", {"name"}), (std::vector<std::string>{"Ann", "Bob"}));
    // Only the tables' own files moved (the reopening wrote its rows).
    auto after = Snapshot(dir_);
    // Names and their number are compared, not contents, because opening the tables may change
    // bytes in the files.
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : before) EXPECT_TRUE(after.count(name)) << name;
  }
}

TEST_F(Backup, RestoreIsRefusedWhileAnotherProcessHoldsATable) {
  AddSampleRows();
  RunBackup();
  Exec("delete from contact where name='Bob'");
  // Another copy of the program on the folder: it opens the contacts and
  // waits until told to go.
  int ready[2], done[2];
  // The first pipe carries the child's word that its table is open, the second the parent's word
  // that it may go. Waiting on them fixes the order without any sleeping.
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  // Everything is shut down before the fork, so that the child starts a session of its own instead
  // of sharing the parent's open one.
  Stop();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The exit code tells the parent what happened: 0 for a clean run, 2 for an exception, 3 when
    // the ready byte could not be written, 4 when the wait for the go-ahead failed. The child
    // leaves through _exit and so never runs the parent's remaining tests or exit handlers.
    int code = 0;
    try {
      components::InitializeComponents();
      components::GetDefaultSession()->SetActive(true);
      components::GetDefaultSession()->AddPassword(shell::ProgramState().Settings.TablePassword);
      {
        // Lives in an inner block so that its tables are closed before FinalizeComponents runs.
        shell::TDataModules modules(dir_);
        shell::OpenTables(*modules.Mod, "contact", true);
        char c = 1;
        if (::write(ready[1], &c, 1) != 1) code = 3;
        if (::read(done[0], &c, 1) != 1) code = 4;
      }
      components::FinalizeComponents();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      code = 2;
    }
    ::_exit(code);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char c = 0;
  // Blocks until the child has the contacts open. The parent has closed its own writing end, so if
  // the child dies early this read returns 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  Start();
  const auto before = Snapshot(dir_);
  TBackupFormLogic logic(shell::ProgramState(), Parts(), kRestoreTag);
  logic.FirstShow();
  logic.SetConfirmation("YES");
  logic.Start();
  EXPECT_EQ(BoxesShown().back(), "Error: Data files are in use by another user");
  // Bob was deleted after the backup, so his absence shows that the refused restore put nothing
  // back.
  EXPECT_EQ(Rows("contact", {"name"}), (std::vector<std::string>{"Ann"}));
  EXPECT_EQ(Snapshot(dir_).size(), before.size());
  // Once the other copy has gone, the same restore runs.
  ASSERT_EQ(::write(done[1], &c, 1), 1);
  int status = 0;
  // Waiting for the child's end, not just sending the byte, makes sure that its hold on the files
  // is gone before the second try.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(ready[0]);
  ::close(done[1]);
  boxes_.Shown.clear();
  // The same object is started again: the file name and the YES given before still stand after the
  // refusal.
  logic.Start();
  ASSERT_EQ(boxes_.Shown.size(), 1u);
  EXPECT_EQ(boxes_.Shown[0].Caption, "Information");
  EXPECT_EQ(Rows("contact", {"name"}), (std::vector<std::string>{"Ann", "Bob"}));
}

TEST_F(Backup, TheFolderLockHoldsTheLockFileAndEveryTableFile) {
  // While this process has its tables open, the folder is in use.
  EXPECT_EQ(TDataFolderLock::TryAcquire(dir_), nullptr);
  // The lock cannot be had while this process has its own tables open, as the check above shows,
  // so they are closed first.
  CloseDataModules(Parts());
  {
    std::string busy;
    auto lock = TDataFolderLock::TryAcquire(dir_, "brdb.lck", &busy);
    ASSERT_NE(lock, nullptr) << busy;
    // The lock file is taken first, ahead of the table files.
    EXPECT_EQ(lock->Files().front(), "brdb.lck");
    size_t tableFiles = 0;
    for (const auto& [name, bytes] : Snapshot(dir_))
      for (const char* ext : {".dat", ".idx", ".blb"}) tableFiles += name.ends_with(ext);
    // A name ends in at most one of the three extensions and so adds 0 or 1. The extra 1 is the
    // lock file, whose own extension is not among them.
    EXPECT_EQ(lock->Files().size(), 1 + tableFiles);
    // No copy can open a table meanwhile.
    os::Env* env = os::Env::Default();
    // Even an open made by this same process is refused while the lock is held. The error is read
    // straight afterwards, before another call can replace it.
    EXPECT_EQ(env->OpenFile(Path("company.dat"), os::OpenFlags{}), os::kInvalidHandle);
    EXPECT_EQ(os::Env::LastError(), EACCES);
  }
  // Comes after the inner block because the lock is released at its end; inside the block these
  // opens would be refused like the one above.
  OpenAllTables(Parts());
  EXPECT_TRUE(Mod().tblCompany->Active());
}

}  // namespace
}  // namespace brask::messaging
