// The import window driven with keys and clicks offscreen: the CSV file
// of four rows imported twice, another installation imported after a
// location holding a double quote was refused, the mapping dialog of the
// other sources, and the messaging forms in the form registry.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "app/messaging/import_form.h"
#include "app/messaging/messaging_windows.h"
#include "app/messaging/text_mapping_form.h"
#include "app/shell/form_factory.h"
#include "tests/app/messaging/messaging_fixture.h"
#include "tests/app/shell/windows/windows_fixture.h"

namespace brask::messaging {
namespace {

namespace fs = std::filesystem;
using shell::testing::FocusName;
using shell::testing::Key;
using shell::testing::Type;

// Takes the import window through its two modes, chosen by the tag in Open: a CSV file, or the
// data folder of another installation. Start carries out the confirmation both modes need and
// returns the final message, whose counts the tests compare with the rows in the tables. The
// location and file name checks are tried with YES already typed, to show that the word alone does
// not enable the button. The mapping dialog is tested by itself, without an import, and the last
// test creates the forms by name.
class ImportFormWindow : public testing::ProgramFolderTest {
 protected:
  std::unique_ptr<TfrmImport> Open(int tag) {
    auto form = std::make_unique<TfrmImport>(shell::ProgramState(), Mod());
    form->SetTag(tag);
    shell::testing::ShowActive(form.get());
    return form;
  }
  // Types YES, clicks Start and answers Yes to the backup question.
  std::string Start(TfrmImport& form) {
    // The confirmation edit must be empty on entry, since the text is typed at the cursor and
    // compared with exactly "YES".
    form.edtYes->setFocus();
    Type("yes");
    EXPECT_EQ(form.edtYes->text(), "YES");
    EXPECT_TRUE(form.cmdOK->isEnabled());
    boxes_.Shown.clear();
    // Has to be in place before the click, as the backup question comes up while the click is
    // handled.
    boxes_.Answers = {shell::TMessageButton::Yes};
    QTest::mouseClick(form.cmdOK, Qt::LeftButton);
    // The word is wiped after a run, so each further import has to be confirmed anew.
    EXPECT_EQ(form.edtYes->text(), "");
    EXPECT_FALSE(form.cmdOK->isEnabled());
    // The backup question is recorded too, so the result is the last box. An empty string means no
    // box appeared.
    return BoxesShown().empty() ? std::string() : BoxesShown().back();
  }
};

TEST_F(ImportFormWindow, CsvImportOfFourRowsTwice) {
  // Ann's street holds a line break inside quotes and must not split her record, so the file
  // counts as four records. The third has only a last name and yields no contact. All four name
  // Acme, which gives 1 company and 3 contacts.
  WriteFile(dir_ + "/OUTIMP.CSV",
            "Title,First Name,Middle Name,Last Name,Mobile,E-mail Address,Job Title,Company,Street,Zip Code,"
            "Business Phone,Business Fax\r\n"
            "Mr.,Ann,,Lee,012,ann@acme.com,,Acme,\"1 Road\r\nTown\",,,\r\n"
            ",Bob,,Tan,,,,Acme,,,,\r\n"
            ",,,Nobody,,,,Acme,,,,\r\n"
            ",Cid,,Wong,,,,Acme,,,,\r\n");
  auto form = Open(kCsvImportTag);
  EXPECT_EQ(form->windowTitle(), "Import Contacts From Outlook (Express)");
  EXPECT_FALSE(form->cboSoftware->isVisible());
  EXPECT_EQ(FocusName(), "lstBox");
  ASSERT_EQ(form->lstBox->count(), 12);
  EXPECT_EQ(form->lstBox->item(0)->text(), "Title");
  EXPECT_EQ(form->edtFilename->text(), "OUTIMP.CSV");  // the stored name, in the data folder
  EXPECT_EQ(form->edtSource->text(), "OUTLOOK");
  EXPECT_FALSE(form->cmdOK->isEnabled());
  shell::testing::Screenshot(form.get(), "import_form_csv.png");
  EXPECT_EQ(Start(*form), "Information: 4 records imported. 1 company and 3 contacts added.");
  EXPECT_EQ(form->staPanel->text(), "Ready");
  // The same file again: the records are read and counted, but the company and contacts are
  // recognised and not added twice.
  EXPECT_EQ(Start(*form), "Information: 4 records imported. 0 companies and 0 contacts added.");
  EXPECT_EQ(Rows("contact", {"name"}, "name"), (std::vector<std::string>{"Ann Lee", "Bob Tan", "Cid Wong"}));
  // A missing file marks the box and keeps Start disabled.
  form->edtFilename->setFocus();
  form->edtFilename->selectAll();
  Type("NONE.CSV");
  Key(Qt::Key_Tab);
  EXPECT_EQ(form->edtFilename->toolTip(), "File not found");
  form->edtYes->setFocus();
  // Confirmation without a usable file is not enough.
  Type("YES");
  EXPECT_FALSE(form->cmdOK->isEnabled());
  // Esc in the file name closes the form; the settings are kept.
  form->edtFilename->setFocus();
  Key(Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
  // Closing stores the name as it stands, even one whose file was not found.
  EXPECT_EQ(Rows("prefer", {"outimpfile", "impsrce"}), (std::vector<std::string>{"NONE.CSV,OUTLOOK"}));
}

TEST_F(ImportFormWindow, AnotherInstallationAfterARefusedLocation) {
  const std::string other = root_ + "/other";
  fs::create_directory(other);
  // Gives the second folder its own set of tables, made by the program's code, so that it passes
  // for a real installation.
  shell::CreateBaseTables(other);
  shell::CreateSeededTables(other);
  // The quoted path as table name reaches the other folder's file through this connection.
  Exec("insert into \"" + other + "/company.dat\" (record, name) values (1, 'Far Away Ltd')");
  Exec("insert into \"" + other + "/contact.dat\" (record, corecno, name, email) values (1, 1, 'Fay', 'fay@far.com')");
  auto form = Open(kOtherImportTag);
  EXPECT_EQ(form->windowTitle(), "Import Contacts From Other Software");
  EXPECT_FALSE(form->lstBox->isVisible());
  EXPECT_EQ(FocusName(), "cboSoftware");
  EXPECT_EQ(form->dirEdit->text().toStdString(), dir_);
  form->cboSoftware->setCurrentIndex(2);
  EXPECT_EQ(form->Logic().KeyFile(), "CONTACT.DAT");
  // The location starts as the program's own folder, which is refused once a source is chosen:
  // importing from it would read the tables being written.
  EXPECT_EQ(form->dirEdit->toolTip(), "Source location cannot be the same as the target directory");
  // A marker row. If a refused location still started an import, this source table or the company
  // table would change; the counts below show neither did.
  AddRow("oimpsrce", {{"coname", "untouched"}});
  form->dirEdit->setFocus();
  form->dirEdit->selectAll();
  // A double quote would end a quoted table path like those in the inserts above, so this location
  // must be refused when the edit is left.
  Type("/tmp/x\" or 1=1");
  Key(Qt::Key_Tab);
  EXPECT_EQ(form->dirEdit->toolTip(), "Location is not valid");
  form->edtYes->setFocus();
  Type("YES");
  EXPECT_FALSE(form->cmdOK->isEnabled());
  EXPECT_EQ(Count("oimpsrce"), 1);
  EXPECT_EQ(Count("company"), 0);
  form->dirEdit->setFocus();
  form->dirEdit->selectAll();
  Type(QString::fromStdString(other));
  Key(Qt::Key_Tab);
  form->edtSource->setFocus();
  form->edtSource->selectAll();
  Type("far");
  Key(Qt::Key_Tab);
  EXPECT_EQ(form->edtSource->text(), "FAR");
  // The YES typed during the refused attempt is still there, and Start would add a second one
  // after it.
  form->edtYes->clear();
  shell::testing::Screenshot(form.get(), "import_form_other.png");
  EXPECT_EQ(Start(*form), "Information: 0 previous contacts cleared\n1 contact added/updated");
  // The join proves that the contact is linked to the record number its company received here, and
  // both rows carry the source typed as "far".
  EXPECT_EQ(Select("select a.name, a.impsrce, b.name, b.email, b.impsrce from company a join contact b on "
                   "(a.record=b.corecno)"),
            (std::vector<std::string>{"Far Away Ltd,FAR,Fay,fay@far.com,FAR"}));
  EXPECT_EQ(FocusName(), "cboSoftware");
  form->close();
  // The settings are written on closing: the index of the chosen software, the location and the
  // source.
  EXPECT_EQ(Rows("prefer", {"impsoftware", "implocation", "impsrce"}),
            (std::vector<std::string>{"2," + other + ",FAR"}));
}

TEST_F(ImportFormWindow, TheMappingDialogReadsTheFileWithTheChosenSeparator) {
  // The rows differ in length, four values and then three. The preview takes its width from the
  // longer one, so the semicolon gives 4 columns.
  WriteFile(root_ + "/import.txt", "Acme;Ann;ann@x.com;012\r\nBeta;Bob;bob@x.com\r\n");
  TfrmTextMapping dialog(root_ + "/import.txt");
  shell::testing::ShowActive(&dialog);
  EXPECT_EQ(dialog.windowTitle(), "Delimited Text Mapping");
  EXPECT_EQ(dialog.grdPreview->columnCount(), 1);  // commas: one column
  dialog.cboSeparator->setCurrentIndex(1);
  EXPECT_EQ(dialog.grdPreview->columnCount(), 4);
  // Row and column count from 0 and no line is taken as a heading, so (1, 1) is the second value
  // of the second line.
  EXPECT_EQ(dialog.grdPreview->item(1, 1)->text(), "Bob");
  EXPECT_EQ(dialog.cboColumns[2]->currentText(), "Field3");
  // Entry 0 of a column box means no column. The mapping counts columns from 1, so Company stays 1
  // and Handphone becomes 0.
  dialog.cboColumns[3]->setCurrentIndex(0);
  shell::testing::Screenshot(&dialog, "text_mapping.png");
  const TTextMapping m = dialog.Logic().Mapping();
  EXPECT_EQ(m.Separator, ';');
  EXPECT_EQ(m.Company, 1);
  EXPECT_EQ(m.Handphone, 0);
}

TEST_F(ImportFormWindow, TheFormsAreRegisteredByName) {
  shell::TFormFactory factory;
  RegisterMessagingForms(factory, shell::ProgramState(), [this] { return Modules(); });
  for (const char* name : {"TfrmBackup", "Tfrm11K", "TfrmExport", "TfrmImport"}) {
    EXPECT_TRUE(factory.Contains(name)) << name;
    EXPECT_NE(factory.Create(name), nullptr) << name;
  }
  shell::TFormFactory notReady;
  // Registering with an empty callback is accepted; the exception comes only when a form is
  // created and its modules are needed.
  RegisterMessagingForms(notReady, shell::ProgramState(), {});
  EXPECT_THROW(notReady.Create("TfrmExport"), std::runtime_error);
}

}  // namespace
}  // namespace brask::messaging
