// The e-mail address list import window driven with keys offscreen: the
// directory box marked while it holds no 11k.txt, Esc closing from it,
// and a run that makes the companies and shows the count.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/messaging/list_import_form.h"
#include "tests/app/messaging/messaging_fixture.h"
#include "tests/app/shell/windows/windows_fixture.h"
#include "ui/form_state_text.h"

namespace brask::messaging {
namespace {

namespace fs = std::filesystem;
using shell::testing::FocusName;
using shell::testing::Key;
using shell::testing::Type;

class Import11KForm : public testing::ProgramFolderTest {};

TEST_F(Import11KForm, TheDirectoryIsCheckedOnLeavingAndStartImports) {
  fs::create_directory(root_ + "/in");
  std::string text;
  for (int i = 0; i < 250; ++i) text += "person" + std::to_string(100 + i) + "@example.org\r\n";
  WriteFile(root_ + "/in/11K.txt", text + "no address\r\n");
  Tfrm11K form(shell::ProgramState(), Mod());
  shell::testing::ShowActive(&form);
  EXPECT_EQ(form.windowTitle(), "Import 11K Email Addresses");
  EXPECT_EQ(FocusName(), "edtDirectory");
  EXPECT_EQ(form.edtDirectory->text().toStdString(), dir_);
  // The data folder holds no list: the box turns bad and Start warns.
  Key(Qt::Key_Return);
  EXPECT_EQ(form.edtDirectory->property("braskBad").toBool(), true);
  QTest::mouseClick(form.cmdOK, Qt::LeftButton);
  EXPECT_EQ(BoxesShown(),
            (std::vector<std::string>{"Warning: File 11K.TXT does not exist in the directory specified"}));
  form.edtDirectory->setFocus();
  form.edtDirectory->selectAll();
  Type(QString::fromStdString(root_ + "/in"));
  Key(Qt::Key_Tab);
  EXPECT_EQ(form.edtDirectory->property("braskBad").toBool(), false);
  boxes_.Shown.clear();
  QTest::mouseClick(form.cmdOK, Qt::LeftButton);
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Information: Import process completed. 250 records added."}));
  EXPECT_EQ(form.staPanel->text(), "Ready");
  EXPECT_EQ(Select("select name from company order by name"), (std::vector<std::string>{"11K 001", "11K 002"}));
  EXPECT_EQ(ReadFile(root_ + "/in/11kerror.txt"), "no address\r\n");
  shell::testing::Screenshot(&form, "list_import_form.png");
  // Esc in the directory box closes the form.
  form.edtDirectory->setFocus();
  Key(Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace brask::messaging
