// The session's password dialog (buttons enabled by its rules, what each
// does to the session, an encrypted table opened through it) and the
// platform hooks the Qt layer fills in.
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "engine/storage/data_session.h"
#include "platform/dataset/database_error.h"
#include "ui/message_dialogs.h"
#include "ui/password_dialog.h"
#include "ui/ui_application_hooks.h"
#include "tests/ui/ui_fixture.h"

namespace brask::ui::testing {
namespace {

using components::TBRDBSession;

std::string Buttons(const TBRDBPasswordDialog& d) {
  std::string s;
  for (QPushButton* b : {d.AddButton(), d.RemoveButton(), d.RemoveAllButton(), d.OKButton()})
    s += b->isEnabled() ? "1" : "0";
  return s;
}

TEST_F(UiTest, PasswordDialogLayoutAndButtonRules) {
  TBRDBSession* session = components::GetDefaultSession();
  TBRDBPasswordDialog d(*session);
  EXPECT_EQ(d.windowTitle(), "Enter password");
  EXPECT_EQ(d.size(), QSize(275, 131));
  EXPECT_EQ(d.findChild<QGroupBox*>("GroupBox1")->title(), "Password");
  EXPECT_EQ(d.Edit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(d.AddButton()->text(), "&Add");
  EXPECT_EQ(d.RemoveAllButton()->text(), "Re&move all");
  EXPECT_TRUE(d.OKButton()->isDefault());
  EXPECT_EQ(d.RemoveButton()->geometry(), QRect(88, 46, 65, 25));
  d.show();

  // Add, Remove and OK need a text; Remove all always works.
  EXPECT_EQ(Buttons(d), "0010");
  QTest::keyClicks(d.Edit(), "first");
  EXPECT_EQ(Buttons(d), "1111");
  d.AddButton()->click();
  EXPECT_TRUE(session->DataSession()->HasPassword("first"));
  EXPECT_EQ(d.Edit()->text(), "");
  // OK stays enabled: a password was added in this showing.
  EXPECT_EQ(Buttons(d), "0011");
  d.Edit()->setText("first");
  d.RemoveButton()->click();
  EXPECT_FALSE(session->DataSession()->HasPassword("first"));
  EXPECT_EQ(d.Edit()->text(), "");
  session->AddPassword("other");
  d.Edit()->setText("kept");
  d.RemoveAllButton()->click();
  EXPECT_FALSE(session->DataSession()->HasPassword("other"));
  EXPECT_EQ(d.Edit()->text(), "kept");
  d.OKButton()->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_TRUE(session->DataSession()->HasPassword("kept"));
}

TEST_F(UiTest, EncryptedTableOpensThroughTheDialog) {
  CreateTable(*db_->Handle(), "secret", {{"Id", brdb::kTypeInteger, 0, 0}}, {}, "table-pass");
  TBRDBSession* session = components::GetDefaultSession();
  session->SetActive(false);  // forgets the password the creation added
  db_ = session->OpenDatabase(dir_);

  class NoDialogs : public TMessageDialogs {
   public:
    void ShowError(const std::string&) override {}
    bool Confirm(const std::string&) override { return false; }
  } dialogs;
  TUiApplicationHooks hooks(dialogs);
  int shown = 0;
  std::string typed = "wrong";
  // Answers each dialog the engine opens: types the text and presses OK,
  // or Cancel once the wrong text was tried.
  bool watching = true;
  QObject timers;  // its timers end with the test
  std::function<void()> answer = [&] {
    if (!watching) return;
    QTimer::singleShot(5, &timers, answer);  // for the next dialog
    TBRDBPasswordDialog* d = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* candidate = dynamic_cast<TBRDBPasswordDialog*>(w);
      if (candidate != nullptr && candidate->isVisible()) d = candidate;
    }
    if (d == nullptr) return;
    ++shown;
    if (shown == 1) {
      EXPECT_FALSE(d->OKButton()->isEnabled());
      QTest::keyClicks(d->Edit(), QString::fromStdString(typed));
      d->OKButton()->click();
    } else {
      d->CancelButton()->click();
    }
  };
  QTimer::singleShot(0, &timers, answer);
  TTestTable& t = Table("secret", false);
  // A wrong password brings the dialog back; Cancel then fails the open.
  EXPECT_THROW(t.Open(), std::exception);
  EXPECT_EQ(shown, 2);

  shown = 0;
  typed = "table-pass";
  t.Open();
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(t.Active());
  watching = false;
}

TEST_F(UiTest, HooksShowErrorsProcessEventsAndGoAway) {
  class Recording : public TMessageDialogs {
   public:
    std::vector<std::string> errors;
    void ShowError(const std::string& text) override { errors.push_back(text); }
    bool Confirm(const std::string&) override { return false; }
  } dialogs;
  {
    TUiApplicationHooks hooks(dialogs);
    try {
      throw std::runtime_error("Field 'Qty' is required");
    } catch (...) {
      data::HandleException(nullptr);
    }
    try {
      throw data::EAbort();
    } catch (...) {
      data::HandleException(nullptr);  // silent
    }
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{"Field 'Qty' is required"});
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    data::ProcessPendingEvents();
    EXPECT_TRUE(ran);
  }
  // The fixture's recording hook is back.
  try {
    throw std::runtime_error("after");
  } catch (...) {
    data::HandleException(nullptr);
  }
  EXPECT_EQ(dialogs.errors.size(), 1u);
  EXPECT_EQ(errors_, std::vector<std::string>{"after"});
}

}  // namespace
}  // namespace brask::ui::testing
