// The SMS gateway windows driven with keys and clicks on a data folder
// made by the program's own table code: a code typed in lower case stored
// in capitals and refused the second time, an error code added through
// its window and written back on Save, the list's delete of the gateway
// in use, and the list opening the details by name.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "app/messaging/messaging_windows.h"
#include "app/messaging/smserror_form.h"
#include "app/messaging/smsgate_details_form.h"
#include "app/messaging/smsgate_list_form.h"
#include "app/messaging/smsgate_list_logic.h"
#include "tests/app/shell/windows/program_folder_fixture.h"
#include "ui/data_grid.h"
#include "ui/navigator_bar.h"
#include "ui/secret_edit.h"

namespace brask::messaging {
namespace {

using shell::testing::RunKeys;
using D = TSmsgatedView::TControl;
using Strings = std::vector<std::string>;

// Works the gateway list, details and error code windows through scripted keys and compares the
// tables afterwards. SetUp registers the forms in forms_, through which one window opens another
// by name. OpenDetails shows the details window directly, with its mode in the tag and its row
// taken from where tblSmsgate stands. The other windows open modally and block the call that opens
// them, so their steps are handed to WhenModal beforehand. Rows changed in the error grid stay in
// the details window until Save.
class GatewayForms : public shell::testing::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // The callback reads the module pointers when it is called, not now. It captures the fixture,
    // so forms must not be created through forms_ after the fixture is gone.
    RegisterMessagingForms(forms_, shell::ProgramState(), [this] {
      return TMessagingModules{modules_->Temp.get(), modules_->Mod.get(), modules_->Qry.get()};
    });
  }
  // The table has to be on the wanted row before this is called for change or display. Pending
  // events are processed so that the keys that follow meet a settled window.
  void OpenDetails(int tag) {
    details_ = std::make_unique<TfrmSmsgated>(Mod(), *modules_->Qry, forms_);
    details_->SetTag(tag);
    shell::testing::ShowActive(details_.get());
    QApplication::processEvents();
  }
  // The tool tip of an edit carries the reason its value is refused.
  std::string Tip(D c) { return details_->Edit(c)->toolTip().toStdString(); }

  std::unique_ptr<TfrmSmsgated> details_;
};

TEST_F(GatewayForms, ACodeSavedTwiceIsStoredInCapitalsAndRefusedTheSecondTime) {
  OpenDetails(kGatewayAdd);
  EXPECT_EQ(details_->windowTitle().toStdString(), "Adding SMS Gateway Data (Count: 1)");
  EXPECT_EQ(shell::testing::FocusName(), "edtCode");
  EXPECT_TRUE(ui::IsSecretEdit(details_->Edit(D::Password)));
  EXPECT_TRUE(ui::IsSecretEdit(details_->Edit(D::Password2)));
  // {selectall} replaces whatever an edit already holds, the doubled {tab} passes one edit
  // unchanged, and {focus:...} jumps by name instead of counting tabs. Both password edits get the
  // same text. The script is kept in a variable because it is run twice.
  const std::string entry =
      "{selectall}ab1{tab}{selectall}Gateway AB{tab}sms.example.com{tab}me{tab}pw{tab}pw{tab}{tab}{selectall}0.1{tab}"
      "{focus:edtSmswalias}/send?to=[hphone]&from=[sendname]{tab}/send?to=[hphone]{tab}";
  RunKeys(entry);
  EXPECT_EQ(details_->Edit(D::Code)->text().toStdString(), "AB1");
  EXPECT_TRUE(details_->cmdOK->isEnabled());
  shell::testing::Screenshot(details_.get(), "gateway_details.png");
  RunKeys("{click:cmdOK}");
  // Rows joins the columns of a row with commas, so one string stands for one row. The code was
  // typed as "ab1".
  EXPECT_EQ(Rows("smsgate", {"code", "name", "smsuserid", "costpersms"}, "code='AB1'"),
            Strings{"AB1,Gateway AB,me,0.1"});
  // Still adding: the next gateway, with the same code, is refused.
  EXPECT_EQ(details_->windowTitle().toStdString(), "Adding SMS Gateway Data (Count : 2)");
  EXPECT_EQ(shell::testing::FocusName(), "edtCode");
  RunKeys(entry);
  // The same script enabled Save the first time, so the repeated code is what disables it now.
  EXPECT_EQ(Tip(D::Code), "Duplicate code found");
  EXPECT_FALSE(details_->cmdOK->isEnabled());
  RunKeys("{click:cmdCancel}");
  EXPECT_FALSE(details_->isVisible());
  // A single entry: the second attempt left no row behind.
  EXPECT_EQ(Rows("smsgate", {"code"}, "code='AB1'"), Strings{"AB1"});
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(GatewayForms, ErrorCodeAddedThroughItsWindowReachesTheTableOnSave) {
  // Change mode edits the row the table stands on, so gateway 2 is made current first.
  ASSERT_TRUE(Mod().tblSmsgate->Locate("record", data::TVariant(2), 0));
  Exec("update smsgate set smsserver='h', smsuserid='u', smsuserpass='p' where record=2");
  // The update went through SQL, past the open table object, which must reread the row before the
  // window shows it.
  Mod().tblSmsgate->Refresh();
  OpenDetails(kGatewayChange);
  EXPECT_EQ(details_->grdSmserror->model()->rowCount(), 8);
  // Registered before the click below, because that click does not return until the error code
  // window has closed.
  shell::testing::WhenModal([this](QWidget* w) {
    EXPECT_EQ(w->windowTitle().toStdString(), "Adding SMS Gateway Error Data (Count: 1)");
    RunKeys("{selectall}403{tab}{selectall}Blocked{tab}{click:cmdOK}");
    // Adding keeps the window open for the next code. The Cancel that follows drops only this
    // blank second entry; the first is already in the grid.
    EXPECT_EQ(w->windowTitle().toStdString(), "Adding SMS Gateway Error Data (Count: 2)");
    shell::testing::Screenshot(w, "gateway_error_code.png");
    RunKeys("{click:cmdCancel}");
  });
  RunKeys("{click:cmdErradd}");
  EXPECT_EQ(details_->grdSmserror->model()->rowCount(), 9);
  // The grid has gone from 8 rows to 9 but the table has no such row yet: leaving without Save
  // must still be possible.
  EXPECT_EQ(Rows("smserror", {"errorcode"}, "smsgaterecno=2 and errorcode='403'"), Strings{});
  QTest::mouseClick(details_->cmdOK, Qt::LeftButton);
  EXPECT_FALSE(details_->isVisible());
  EXPECT_EQ(Rows("smserror", {"errorcode", "errordesc"}, "smsgaterecno=2 and errorcode='403'"),
            Strings{"403,Blocked"});
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(GatewayForms, DisplayShowsTheNavigatorAndNoSave) {
  // Starts at the first row, so that the navigator's Next has a row to move to.
  Mod().tblSmsgate->First();
  OpenDetails(kGatewayDisplay);
  EXPECT_EQ(details_->windowTitle().toStdString(), "Displaying SMS Gateway Data");
  EXPECT_TRUE(details_->navSmsgate->isVisible());
  EXPECT_FALSE(details_->cmdOK->isVisible());
  EXPECT_FALSE(details_->lblSystem->isVisible());
  EXPECT_EQ(details_->cmdCancel->text().toStdString(), "Close");
  EXPECT_TRUE(details_->Edit(D::Name)->isReadOnly());
  EXPECT_FALSE(details_->cmdErradd->isEnabled());
  const std::string first = details_->Edit(D::Code)->text().toStdString();
  QTest::mouseClick(details_->navSmsgate->Button(ui::TNavigateButton::nbNext), Qt::LeftButton);
  // The edits follow the navigator; the code is compared with the copy taken before the click.
  EXPECT_NE(details_->Edit(D::Code)->text().toStdString(), first);
  RunKeys("{esc}");
  EXPECT_FALSE(details_->isVisible());
}

TEST_F(GatewayForms, ListRefusesToDeleteTheGatewayInUseAndOpensTheDetailsByName) {
  // Preferences now point to gateway record 1, whose code is ZNAPS, and that reference is what
  // must stop the delete.
  Exec("update prefer set smsgaterecno=1");
  Mod().tblSmsgate->SetIndexName("code");
  shell::testing::WhenModal([this](QWidget* w) {
    // The cast is unchecked and relies on the list being the window opened by ShowForm below.
    auto* list = static_cast<TfrmSmsgateb*>(w);
    EXPECT_EQ(list->windowTitle().toStdString(), "Manage SMS Gateway Data");
    EXPECT_EQ(list->grdSmsgate->model()->headerData(0, Qt::Horizontal).toString().toStdString(), "Name");
    EXPECT_EQ(shell::testing::FocusName(), "grdSmsgate");
    // Codes in order: INFOBLAST, LVL1, ZNAPS (the one in use).
    ASSERT_TRUE(Mod().tblSmsgate->Locate("code", data::TVariant("ZNAPS"), 0));
    // Lets the grid catch up with the table's move, so that Del acts on ZNAPS.
    QApplication::processEvents();
    RunKeys("{del}");
    EXPECT_EQ(BoxesShown(),
              Strings{"Warning: SMS gateway data cannot be deleted because it is referenced by the Preferences table"});
    shell::testing::Screenshot(list, "gateway_list.png");
    // Enter opens the details in change mode on that row.
    shell::testing::WhenModal([](QWidget* d) {
      EXPECT_EQ(d->windowTitle().toStdString(), "Changing SMS Gateway Data");
      EXPECT_EQ(static_cast<TfrmSmsgated*>(d)->Edit(D::Code)->text().toStdString(), "ZNAPS");
      RunKeys("{esc}");
    });
    // Returns only after the details window has been closed by the Esc in the inner steps. The
    // Cancel on the next line then reaches the list.
    RunKeys("{enter}");
    RunKeys("{click:cmdCancel}");
  });
  // Blocks until the list closes, so the steps above have all run when the table is checked.
  shell::ShowForm(forms_, "TfrmSmsgateb", 900100);
  EXPECT_EQ(Rows("smsgate", {"code"}, "record=1"), Strings{"ZNAPS"});
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

}  // namespace
}  // namespace brask::messaging
