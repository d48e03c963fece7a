// The backup and restore window driven with keys and clicks offscreen: a
// backup of a real data folder, a contact deleted and brought back by a
// restore confirmed with "YES", the archive listed by Python's zipfile,
// and a hostile archive refused.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <regex>

#include "app/messaging/backup_form.h"
#include "tests/app/messaging/messaging_fixture.h"
#include "tests/app/shell/windows/windows_fixture.h"
#include "tests/platform/python_reader.h"

namespace brask::messaging {
namespace {

namespace fs = std::filesystem;
using shell::testing::FocusName;
using shell::testing::Key;
using shell::testing::Type;

// Runs the window in its two modes, backup and restore, chosen by the tag that Open sets, and
// watches the widgets, the message boxes and the files on disk. The first test chains both modes
// over one data folder: the archive and the stored file name left by the backup are what the
// restore starts from. The other tests give restore an archive with a path leading out of the
// folder, and check the rules for the file name. Message boxes are recorded in boxes_, and a reply
// has to be put in its Answers before the click that asks for it.
class BackupForm : public testing::ProgramFolderTest {
 protected:
  // The tag goes in before the window is shown, so that the mode is settled when a test first
  // reads the title and the focus. The caller owns the window and it closes with the returned
  // pointer.
  std::unique_ptr<TfrmBackup> Open(int tag) {
    auto form = std::make_unique<TfrmBackup>(shell::ProgramState(), TBackupModules{Temp(), Mod(), Qry()});
    form->SetTag(tag);
    shell::testing::ShowActive(form.get());
    return form;
  }
  // Both contacts belong to company record 1 through corecno. Bob is the row that gets deleted and
  // is expected back.
  void AddSampleRows() {
    AddRow("company", {{"record", 1}, {"name", "Acme"}});
    AddRow("contact", {{"record", 1}, {"corecno", 1}, {"name", "Ann"}, {"saluterecno", 1}});
    AddRow("contact", {{"record", 2}, {"corecno", 1}, {"name", "Bob"}, {"saluterecno", 1}});
  }
};

TEST_F(BackupForm, BackUpDeleteAContactAndRestoreWithYes) {
  AddSampleRows();
  {
    // The enclosing block destroys the backup window before the restore window opens on the same
    // tables.
    auto form = Open(kBackupTag);
    EXPECT_EQ(form->windowTitle(), "Backup Data Files");
    EXPECT_EQ(form->lblFilename->text(), "&Backup File Name:");
    // The confirmation edit belongs to restore alone; a backup starts on the button without it.
    EXPECT_FALSE(form->edtStartrestore->isVisible());
    EXPECT_EQ(FocusName(), "edtFilename");
    EXPECT_EQ(form->edtFilename->text().toStdString(), dir_ + "/BRASKDAT.ZIP");
    QTest::mouseClick(form->cmdOK, Qt::LeftButton);
    // An ASSERT, because the next check indexes Shown[0], which must exist.
    ASSERT_EQ(boxes_.Shown.size(), 1u);
    // The number of files is matched as digits only, so adding a table does not break the test.
    EXPECT_TRUE(std::regex_match(boxes_.Shown[0].Text, std::regex("Backup of [0-9]+ data files completed")));
    EXPECT_EQ(FocusName(), "cmdCancel");
    EXPECT_FALSE(form->lblWarning->isVisible());
    EXPECT_TRUE(form->memStatus->toPlainText().startsWith("Backup Started At "));
    EXPECT_TRUE(form->memStatus->toPlainText().contains("Processing " + QString::fromStdString(dir_) +
                                                         "/contact.dat ..."));
    shell::testing::Screenshot(form.get(), "backup_form.png");
    Key(Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
  }
  // This stored name is what the restore window offers further down.
  EXPECT_EQ(Rows("prefer", {"backfilename"}), (std::vector<std::string>{dir_ + "/BRASKDAT.ZIP"}));

  // Only flat names of table and settings files in the archive.
  const auto listed = brask::testing::RunPython("import sys, zipfile\nzipfile.main(['-l', sys.argv[1]])",
                                                {dir_ + "/BRASKDAT.ZIP"});
  // Python reads the archive independently of the program's own zip code; its output is printed if
  // the listing fails.
  ASSERT_EQ(listed.ExitCode, 0) << listed.Output;
  std::istringstream lines(listed.Output);
  std::string line;
  std::getline(lines, line);  // the heading
  int names = 0;
  // regex_match must cover the whole line, so a name holding a slash, a capital or another
  // extension fails. "contact.dat" followed by date, time and size passes, "sub/contact.dat" does
  // not.
  for (; std::getline(lines, line); ++names)
    EXPECT_TRUE(std::regex_match(line, std::regex(R"([a-z0-9_]+\.(dat|idx|blb|ini|rtm) +[0-9-]+ [0-9:]+ +[0-9]+)")))
        << line;
  EXPECT_GT(names, 60);

  // Makes the folder differ from the archive, so that finding Bob again proves the restore wrote
  // the table.
  Exec("delete from contact where name='Bob'");
  // Forgets the backup's message, so that the count of one box below is the restore's own.
  boxes_.Shown.clear();
  auto form = Open(kRestoreTag);
  EXPECT_EQ(form->windowTitle(), "Restore Data Files");
  EXPECT_EQ(form->lblFilename->text(), "&Restore File Name:");
  EXPECT_EQ(form->lblStartrestore->text(), "Type &YES To Start The Restore Process:");
  EXPECT_EQ(form->edtFilename->text().toStdString(), dir_ + "/BRASKDAT.ZIP");  // stored by the backup
  EXPECT_FALSE(form->cmdOK->isEnabled());
  Key(Qt::Key_Return);  // Enter moves on
  EXPECT_EQ(FocusName(), "edtStartrestore");
  // The edit turns typing into capitals. "YE" is still not the full word, so the button stays
  // disabled until the "s" completes "YES".
  Type("ye");
  EXPECT_EQ(form->edtStartrestore->text(), "YE");
  EXPECT_FALSE(form->cmdOK->isEnabled());
  Type("s");
  EXPECT_TRUE(form->cmdOK->isEnabled());
  QTest::mouseClick(form->cmdOK, Qt::LeftButton);
  ASSERT_EQ(boxes_.Shown.size(), 1u);
  EXPECT_TRUE(std::regex_match(boxes_.Shown[0].Text, std::regex("Restore of [0-9]+ data files completed")));
  // Exactly two names: the restore replaces the table's rows and does not add Ann a second time.
  EXPECT_EQ(Rows("contact", {"name"}), (std::vector<std::string>{"Ann", "Bob"}));
  // The shared contact table must be open again afterwards, as other code goes on using it.
  EXPECT_TRUE(Mod().tblContact->Active());
  shell::testing::Screenshot(form.get(), "restore_form.png");
}

TEST_F(BackupForm, AnArchiveHoldingAParentPathWritesNothing) {
  AddSampleRows();
  const std::string archive = root_ + "/evil.zip";
  // The acceptable name comes first on purpose. Code that checked entries one by one while
  // unpacking would have overwritten company.dat before it met the second entry, so the test
  // demands that the whole list is checked first.
  const auto made = brask::testing::RunPython(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('company.dat', 'not a table')
    z.writestr('../evil.dat', 'evil')
)",
                                              {archive});
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  // Taken before the window opens, as the state that a refused restore has to leave.
  const auto before = Snapshot(dir_);
  auto form = Open(kRestoreTag);
  form->edtFilename->selectAll();
  Type(QString::fromStdString(archive));
  // Tab leaves the file name and moves to the confirmation edit, where YES is typed.
  Key(Qt::Key_Tab);
  Type("YES");
  QTest::mouseClick(form->cmdOK, Qt::LeftButton);
  EXPECT_EQ(BoxesShown(),
            (std::vector<std::string>{"Error: Archive contains files that do not belong to a data folder"}));
  // Looks in root_, outside the data folder, where the entry with the parent path would have ended
  // up.
  EXPECT_FALSE(fs::exists(root_ + "/evil.dat"));
  EXPECT_EQ(form->staPanel->text(), "Restore Failed");
  EXPECT_EQ(Rows("contact", {"name"}), (std::vector<std::string>{"Ann", "Bob"}));
  const auto after = Snapshot(dir_);
  EXPECT_EQ(after.size(), before.size());
  // Only the first eight bytes are compared. Had the entry been unpacked, they would read "not a
  // ta".
  EXPECT_EQ(after.at("company.dat").substr(0, 8), before.at("company.dat").substr(0, 8));
}

TEST_F(BackupForm, NameRulesOnLeavingTheEdit) {
  auto form = Open(kBackupTag);
  form->edtFilename->selectAll();
  // Typed without an extension: leaving the edit appends ".ZIP", so "monday" becomes "monday.ZIP".
  Type(QString::fromStdString(root_) + "/monday");
  Key(Qt::Key_Tab);
  EXPECT_EQ(form->edtFilename->text().toStdString(), root_ + "/monday.ZIP");
  form->edtFilename->setFocus();
  form->edtFilename->selectAll();
  Type("bad|name");
  // The check runs when the edit loses focus; after the warning the focus is put back so the name
  // can be corrected.
  Key(Qt::Key_Tab);
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Warning: File name is not valid"}));
  EXPECT_EQ(FocusName(), "edtFilename");
  // An existing archive and No to the question: nothing runs.
  WriteFile(root_ + "/monday.ZIP", "old");
  form->edtFilename->selectAll();
  Type(QString::fromStdString(root_) + "/monday.ZIP");
  // Drops the earlier warning, which would otherwise stand before the question in BoxesShown.
  boxes_.Shown.clear();
  // Queued before the click, because the question is asked and answered while the click is being
  // handled.
  boxes_.Answers = {shell::TMessageButton::No};
  QTest::mouseClick(form->cmdOK, Qt::LeftButton);
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Confirmation: File " + root_ + "/monday.ZIP exists. Overwrite?"}));
  EXPECT_EQ(ReadFile(root_ + "/monday.ZIP"), "old");
  EXPECT_EQ(FocusName(), "edtFilename");
  // A backup that runs begins this text with "Backup Started At ", so an empty box shows it never
  // began.
  EXPECT_TRUE(form->memStatus->toPlainText().isEmpty());
}

}  // namespace
}  // namespace brask::messaging
