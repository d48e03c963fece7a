// The export window driven with keys and clicks offscreen: two fields
// ticked in order, the tab format chosen, the file read back by Python's
// csv module; the list and file-name marks gating Export; the Access
// refusal; a drag within the list changing the export's column order.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/messaging/export_form.h"
#include "tests/app/messaging/messaging_fixture.h"
#include "tests/app/shell/windows/windows_fixture.h"
#include "tests/platform/python_reader.h"

namespace brask::messaging {
namespace {

namespace fs = std::filesystem;
using shell::testing::FocusName;
using shell::testing::Key;
using shell::testing::Type;

// Follows an export from the ticks in the field list to the bytes of the file. SetUp fills the
// tables and shows the window, Tick and ChooseFormat act on it as a user would, and the enabled
// state of the Export button tells whether the field list, file name and format are acceptable
// together. The ticks outlive the window in the fieldexp table, while an order made by dragging
// lasts only as long as the window.
class ExportFormWindow : public testing::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    AddRow("company", {{"record", 1}, {"name", "Acme"}, {"selected", true}});
    // Beta itself is not selected, yet its contact is. The expected files hold Beta's name, so
    // with contact fields ticked the contact's mark decides which rows go out.
    AddRow("company", {{"record", 2}, {"name", "Beta"}, {"selected", false}});
    AddRow("contact", {{"record", 1}, {"corecno", 1}, {"name", "Ann"}, {"email", "ann@acme.com"}, {"selected", true}});
    AddRow("contact", {{"record", 2}, {"corecno", 2}, {"name", "Cid"}, {"email", "cid@beta.com"}, {"selected", true}});
    form_ = std::make_unique<TfrmExport>(shell::ProgramState(), Mod(), Qry());
    shell::testing::ShowActive(form_.get());
  }
  void TearDown() override {
    // The window goes first, since it was built on the modules that the base fixture provides.
    form_.reset();
    ProgramFolderTest::TearDown();
  }
  // A click on a format's round button.
  void ChooseFormat(int index) {
    QRadioButton* button = form_->rdbFormats[index];
    // QTest clicks the centre by default, which on a radio button wider than its text can miss the
    // part that reacts. Six pixels from the left edge hits the round mark.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    EXPECT_TRUE(button->isChecked());
  }
  // Ticks the list item with this text by keys: moved to, then Space.
  void Tick(const QString& text) {
    // Space toggles, so an item already ticked would lose its mark; the tests therefore deselect
    // everything first. A text not in the list leaves the current row as it was, and Space acts on
    // that one.
    QListWidget* list = form_->lstFields;
    list->setFocus();
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->text() == text) list->setCurrentRow(i);
    Key(Qt::Key_Space);
  }

  std::unique_ptr<TfrmExport> form_;
};

TEST_F(ExportFormWindow, TickTwoFieldsInOrderAndExportTabDelimited) {
  EXPECT_EQ(form_->windowTitle(), "Export Selected Data");
  EXPECT_EQ(FocusName(), "lstFields");
  ASSERT_EQ(form_->lstFields->count(), 23);
  EXPECT_EQ(form_->edtFilename->text(), "ADEXPORT.TAB");
  EXPECT_TRUE(form_->rdbFormats[0]->isChecked());
  // With nothing ticked the button is disabled and the list's tool tip gives the reason. It also
  // makes the two ticks that follow the entire selection.
  QTest::mouseClick(form_->cmdDeselectAll, Qt::LeftButton);
  EXPECT_FALSE(form_->cmdOK->isEnabled());
  EXPECT_EQ(form_->lstFields->toolTip(), "At least one field must be selected for export");
  Tick("Company Name");
  Tick("Contact E-Mail Address");
  EXPECT_TRUE(form_->cmdOK->isEnabled());
  ChooseFormat(0);
  shell::testing::Screenshot(form_.get(), "export_form.png");
  QTest::mouseClick(form_->cmdOK, Qt::LeftButton);
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Information: Data exported successfully"}));
  EXPECT_EQ(FocusName(), "lstFields");
  EXPECT_EQ(form_->staPanel->text(), "Ready");
  const std::string file = dir_ + "/ADEXPORT.TAB";
  // Compared byte for byte: field names as the heading, a tab between values, no quotes, and CR LF
  // after each line including the last.
  EXPECT_EQ(ReadFile(file), "coname\tcnemail\r\nAcme\tann@acme.com\r\nBeta\tcid@beta.com\r\n");
  // newline='' hands the line ends to the csv module untouched, so Python does not hide a wrong
  // one.
  const auto read = brask::testing::RunPython(R"(
import sys, csv
for r in csv.reader(open(sys.argv[1], newline=''), delimiter='\t'): print(r)
)",
                                              {file});
  EXPECT_EQ(read.Output, "['coname', 'cnemail']\n['Acme', 'ann@acme.com']\n['Beta', 'cid@beta.com']\n");
  // Closing keeps the check marks.
  QTest::mouseClick(form_->cmdCancel, Qt::LeftButton);
  // Read after closing, so the marks come from the table and not from the list widget.
  EXPECT_EQ(Select("select fieldname from fieldexp where toexport"), (std::vector<std::string>{"coname", "cnemail"}));
}

TEST_F(ExportFormWindow, ABlankNameAndTheAccessFormatKeepExportDisabled) {
  form_->edtFilename->setFocus();
  form_->edtFilename->selectAll();
  Key(Qt::Key_Delete);
  // The blank name is judged when the edit loses focus, hence the Tab before the checks.
  Key(Qt::Key_Tab);
  EXPECT_FALSE(form_->cmdOK->isEnabled());
  EXPECT_EQ(form_->edtFilename->toolTip(), "File name cannot be blank");
  // Choosing a format writes a fresh default name, so the blank is replaced and the button is
  // enabled again.
  ChooseFormat(4);  // Excel gives its name back
  EXPECT_EQ(form_->edtFilename->text(), "ADEXPORT.XLS");
  EXPECT_TRUE(form_->cmdOK->isEnabled());
  // The name still follows the format to ".MDB", but the format itself is refused: a valid name
  // alone must not enable the button.
  ChooseFormat(5);
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{
                              "Warning: MDB export is not available in this version. Please choose another format."}));
  EXPECT_EQ(form_->edtFilename->text(), "ADEXPORT.MDB");
  EXPECT_FALSE(form_->cmdOK->isEnabled());
  EXPECT_FALSE(fs::exists(dir_ + "/ADEXPORT.MDB"));
}

TEST_F(ExportFormWindow, ADraggedItemChangesTheColumnOrderButNotTheCatalogue) {
  QTest::mouseClick(form_->cmdDeselectAll, Qt::LeftButton);
  Tick("Company Name");
  Tick("Contact Name");
  // The drop of a drag within the list: Contact Name (row 13) before
  // Company Name (row 0).
  QListWidget* list = form_->lstFields;
  ASSERT_EQ(list->item(13)->text(), "Contact Name");
  // Moves the row in the model as a drop would. Destination 0 means in front of row 0, so Company
  // Name slides down to row 1.
  list->model()->moveRow(QModelIndex(), 13, QModelIndex(), 0);
  EXPECT_EQ(list->item(0)->text(), "Contact Name");
  // The logic keeps its own list of items, which has to follow the widget; the export takes its
  // columns from that order.
  EXPECT_EQ(form_->Logic().Items()[0].Description, "Contact Name");
  QTest::mouseClick(form_->cmdOK, Qt::LeftButton);
  // Columns come in list order, not in the order of ticking: Company Name was ticked first but is
  // written second.
  EXPECT_EQ(ReadFile(dir_ + "/ADEXPORT.TAB"), "cnname\tconame\r\nAnn\tAcme\r\nCid\tBeta\r\n");
  form_->close();
  // A second window reads the catalogue afresh, and Company Name is back at the top because the
  // dragged order was not stored.
  TfrmExport again(shell::ProgramState(), Mod(), Qry());
  shell::testing::ShowActive(&again);
  EXPECT_EQ(again.lstFields->item(0)->text(), "Company Name");
}

}  // namespace
}  // namespace brask::messaging
