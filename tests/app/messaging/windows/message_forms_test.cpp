// The message list, editor and spell check windows driven with keys and
// clicks on a data folder made by the program's own table code: an e-mail
// added through the list with a bad template code mended before Save, Add
// From on a sent message, Send opening the send job by name, the SMS
// counter and its limit, the SMS list changing with Enter and deleting
// with Del, and the spell check replacing a word.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/messaging/message_editor_form.h"
#include "app/messaging/message_editor_logic.h"
#include "app/messaging/message_list_form.h"
#include "app/messaging/messaging_windows.h"
#include "app/messaging/spell_check_form.h"
#include "platform/dataset/value_types.h"
#include "platform/spell/spell_checker.h"
#include "tests/app/shell/windows/program_folder_fixture.h"
#include "ui/data_grid.h"
#include "ui/navigator_bar.h"

namespace brask::messaging {
namespace {

using shell::testing::Focused;
using shell::testing::FocusName;
using shell::testing::Key;
using shell::testing::RunKeys;
using Strings = std::vector<std::string>;

class MessageFormsTest : public shell::testing::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    RegisterMessagingForms(forms_, shell::ProgramState(), [this] {
      return TMessagingModules{modules_->Temp.get(), modules_->Mod.get(), modules_->Qry.get()};
    });
    shell::RegisterPlaceholder(forms_, "TfrmMailsend", &opened_);
  }
  void AddMessage(bool sms, const std::string& subject, const std::string& body, bool sent,
                  const std::string& files = "") {
    components::TBRDBTable& t = sms ? *Mod().tblSms : *Mod().tblEmail;
    t.Append();
    t.FieldByName(sms ? "smssubject" : "emailsubject")->SetAsString(subject);
    t.FieldByName(sms ? "smsmess" : "emailmess")->SetAsString(body);
    if (!sms) t.FieldByName("emailfile")->SetAsString(files);
    if (sent)
      t.FieldByName(sms ? "smsdate" : "emaildate")->SetAsDateTime(data::EncodeDate(2024, 5, 6) +
                                                                  data::EncodeTime(9, 30, 0, 0));
    t.Post();
  }
  // Replaces the whole text of the memo that has the focus.
  void TypeInMemo(const std::string& text) {
    Key(Qt::Key_A, Qt::ControlModifier);
    RunKeys(text);
  }
  std::string Tip(QWidget* w) { return w->toolTip().toStdString(); }

  Strings opened_;
};

class MessageList : public MessageFormsTest {};

TEST_F(MessageList, AddAnEmailWhoseTemplateCodeIsMendedBeforeSave) {
  shell::testing::WhenModal([this](QWidget* w) {
    auto* list = static_cast<TfrmEmailbrow*>(w);
    EXPECT_EQ(list->windowTitle().toStdString(), "Manage E-Mail Messages");
    EXPECT_FALSE(list->cmdSend->isVisible());
    shell::testing::WhenModal([this](QWidget* e) {
      auto* editor = static_cast<TfrmEmaildet*>(e);
      EXPECT_EQ(editor->windowTitle().toStdString(), "Adding E-Mail Message (Count: 1)");
      EXPECT_EQ(editor->lblMessage->text().toStdString(), "&Message (F2):");
      EXPECT_EQ(FocusName(), "edtEmailsubject");
      RunKeys("{selectall}Promo{tab}");
      ASSERT_EQ(FocusName(), "memEmailmess");
      TypeInMemo("Dear ^Name^{tab}");
      EXPECT_FALSE(editor->cmdOK->isEnabled());
      EXPECT_EQ(Tip(editor->memEmailmess), "Template codes must be in lowercase and be valid");
      shell::testing::Screenshot(editor, "message_editor.png");
      RunKeys("{focus:memEmailmess}");
      TypeInMemo("Dear ^name^{tab}");
      EXPECT_TRUE(editor->cmdOK->isEnabled());
      EXPECT_EQ(Tip(editor->memEmailmess), "");
      RunKeys("{click:cmdOK}");
      // The editor stays open for the next message.
      EXPECT_EQ(editor->windowTitle().toStdString(), "Adding E-Mail Message (Count: 2)");
      EXPECT_EQ(editor->memEmailmess->toPlainText().toStdString(), "Some message");
      EXPECT_EQ(FocusName(), "edtEmailsubject");
      RunKeys("{esc}");
    });
    RunKeys("{click:cmdAdd}");
    EXPECT_EQ(list->grdEmail->model()->rowCount(), 1);
    RunKeys("{click:cmdCancel}");
  });
  shell::ShowForm(forms_, "TfrmEmailbrow", kEmailManage);
  EXPECT_EQ(Rows("email", {"emailsubject", "emailmess", "html", "emaildate"}),
            Strings{"Promo,Dear ^name^,False,"});
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(MessageList, AddFromASentMessageAndSend) {
  AddMessage(false, "Promo", "Dear ^name^", true, "/data/brochure.pdf");
  AddMessage(false, "Draft", "x", false);
  shell::testing::WhenModal([this](QWidget* w) {
    auto* list = static_cast<TfrmEmailbrow*>(w);
    EXPECT_EQ(list->windowTitle().toStdString(), "Send/Maintain E-Mail Message");
    EXPECT_TRUE(list->cmdSend->isVisible());
    EXPECT_EQ(list->grdEmail->model()->headerData(0, Qt::Horizontal).toString().toStdString(), "Date Sent");
    EXPECT_EQ(list->grdEmail->model()->headerData(1, Qt::Horizontal).toString().toStdString(), "Subject");
    ASSERT_TRUE(Mod().tblEmail->Locate("emailsubject", data::TVariant("Promo"), 0));
    QApplication::processEvents();
    EXPECT_FALSE(list->cmdChange->isEnabled());
    EXPECT_TRUE(list->cmdAddfrom->isEnabled());
    RunKeys("{click:cmdSend}");
    EXPECT_EQ(BoxesShown(), Strings{"Warning: E-mail already sent"});
    shell::testing::Screenshot(list, "message_list.png");
    RunKeys("{click:cmdAddfrom}");
    QApplication::processEvents();
    EXPECT_EQ(list->grdEmail->model()->rowCount(), 3);
    EXPECT_TRUE(list->cmdChange->isEnabled());  // the unsent copy is current
    RunKeys("{click:cmdSend}");
    EXPECT_EQ(opened_, Strings{"TfrmMailsend tag 800030"});
    RunKeys("{esc}");
  });
  shell::ShowForm(forms_, "TfrmEmailbrow", kEmailSend);
  EXPECT_EQ(Rows("email", {"emailsubject", "emailmess", "emailfile"}, "emailsubject='Promo (Re-Send)'"),
            Strings{"Promo (Re-Send),Dear ^name^,/data/brochure.pdf"});
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(MessageList, SmsListChangesWithEnterAndDeletesWithDel) {
  AddMessage(true, "Sent", "x", true);
  AddMessage(true, "Alert", "Hi", false);
  shell::testing::WhenModal([this](QWidget* w) {
    auto* list = static_cast<TfrmEmailbrow*>(w);
    EXPECT_EQ(list->windowTitle().toStdString(), "Manage SMS Messages");
    EXPECT_FALSE(list->cmdSend->isVisible());
    EXPECT_EQ(list->grdEmail->model()->rowCount(), 2);
    // The table runs by send date, unsent first: the last row, current, is
    // the sent one, so Add From and not Change.
    EXPECT_EQ(FocusName(), "grdEmail");
    EXPECT_FALSE(list->cmdChange->isEnabled());
    EXPECT_TRUE(list->cmdAddfrom->isEnabled());
    Key(Qt::Key_Up);
    EXPECT_EQ(Mod().tblSms->FieldByName("smssubject")->AsString(), "Alert");
    EXPECT_TRUE(list->cmdChange->isEnabled());
    EXPECT_FALSE(list->cmdAddfrom->isEnabled());
    shell::testing::Screenshot(list, "message_list_sms.png");
    shell::testing::WhenModal([this](QWidget* e) {
      auto* editor = static_cast<TfrmEmaildet*>(e);
      EXPECT_EQ(editor->windowTitle().toStdString(), "Changing SMS Message");
      EXPECT_FALSE(editor->memEmailfile->isVisible());
      EXPECT_EQ(editor->lblCursms->text().toStdString(), "Cur. 2 chars.");
      RunKeys("{tab}");
      ASSERT_EQ(FocusName(), "memEmailmess");
      TypeInMemo("Hi ^shortname^");
      RunKeys("{click:cmdOK}");
    });
    RunKeys("{enter}");
    EXPECT_EQ(Rows("sms", {"smssubject", "smsmess"}), (Strings{"Sent,x", "Alert,Hi ^shortname^"}));
    // Back in the list (the offscreen platform has no window manager to
    // give it the keyboard again).
    list->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(list));
    boxes_.Answers = {shell::TMessageButton::Yes};
    RunKeys("{focus:grdEmail}{del}");
    EXPECT_EQ(BoxesShown(), Strings{"Confirm: Are you sure you want to delete this SMS message?"});
    EXPECT_EQ(list->grdEmail->model()->rowCount(), 1);
    // The sent one is left: Add From, not Change.
    EXPECT_FALSE(list->cmdChange->isEnabled());
    EXPECT_TRUE(list->cmdAddfrom->isEnabled());
    RunKeys("{esc}");
  });
  shell::ShowForm(forms_, "TfrmEmailbrow", kSmsManage);
  EXPECT_EQ(Rows("sms", {"smssubject", "smsmess"}), Strings{"Sent,x"});
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

class MessageEditor : public MessageFormsTest {
 protected:
  void Open(int tag) {
    editor_ = std::make_unique<TfrmEmaildet>(Mod(), shell::ProgramState());
    editor_->SetTag(tag);
    shell::testing::ShowActive(editor_.get());
    QApplication::processEvents();
  }
  std::unique_ptr<TfrmEmaildet> editor_;
};

TEST_F(MessageEditor, SmsCounterAndLimit) {
  Open(kSmsAdd);
  EXPECT_EQ(editor_->windowTitle().toStdString(), "Adding SMS Message (Count: 1)");
  EXPECT_FALSE(editor_->memEmailfile->isVisible());
  EXPECT_TRUE(editor_->lblCursms->isVisible());
  EXPECT_EQ(editor_->lblCursms->text().toStdString(), "Cur. 12 chars.");
  RunKeys("{selectall}Alert{tab}");
  TypeInMemo(std::string(149, 'a'));
  EXPECT_EQ(editor_->lblCursms->text().toStdString(), "Cur. 149 chars.");
  EXPECT_NE(editor_->lblCursms->styleSheet().indexOf(QStringLiteral("#008000")), -1);
  RunKeys("b");
  EXPECT_NE(editor_->lblCursms->styleSheet().indexOf(QStringLiteral("#800000")), -1);
  RunKeys(std::string(15, 'c'));
  EXPECT_EQ(editor_->lblCursms->text().toStdString(), "Cur. 160 chars.");
  EXPECT_NE(editor_->lblCursms->styleSheet().indexOf(QStringLiteral("#ff0000")), -1);
  EXPECT_EQ(editor_->memEmailmess->toPlainText().size(), 160);
  shell::testing::Screenshot(editor_.get(), "message_editor_sms.png");
  RunKeys("{click:cmdOK}{click:cmdCancel}");
  EXPECT_EQ(Rows("sms", {"smssubject", "smsmess"}), Strings{"Alert," + std::string(149, 'a') + "b" +
                                                             std::string(10, 'c')});
}

TEST_F(MessageEditor, DisplayIsReadOnly) {
  AddMessage(false, "Old", "Hello", true);
  Mod().tblEmail->Last();
  Open(kEmailView);
  EXPECT_EQ(editor_->windowTitle().toStdString(), "Displaying E-Mail Message");
  EXPECT_TRUE(editor_->memEmailmess->isReadOnly());
  EXPECT_FALSE(editor_->cmdOK->isVisible());
  EXPECT_FALSE(editor_->cmdSpell->isVisible());
  EXPECT_FALSE(editor_->navEmail->isVisible());
  EXPECT_TRUE(editor_->cmdNext->isVisible());
  EXPECT_EQ(editor_->cmdCancel->text().toStdString(), "Close");
  RunKeys("{click:cmdNext}");
  EXPECT_EQ(editor_->pgcEmaildet->currentIndex(), 1);
  EXPECT_EQ(FocusName(), "memEmaillog");
  RunKeys("{esc}");
  EXPECT_FALSE(editor_->isVisible());
}

TEST_F(MessageEditor, SpellCheckReplacesAWord) {
  if (!spell::DictionaryPresent(spell::BritishDictionary()))
    GTEST_SKIP() << "the British dictionary (" << spell::BritishDictionary().dic
                 << ") is not installed: scripts/install-deps.sh installs hunspell-en-gb";
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", (dir_ + "/userdata").c_str(), 1);
  Open(kEmailAdd);
  RunKeys("{selectall}Spelling{tab}");
  TypeInMemo("Teh colour is grey");
  shell::testing::WhenModal([](QWidget* w) {
    auto* dialog = static_cast<TfrmSpell*>(w);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Spell Check");
    EXPECT_EQ(dialog->edtWord->text().toStdString(), "Teh");
    EXPECT_EQ(dialog->edtChangeto->text().toStdString(), "The");
    EXPECT_GT(dialog->lstSuggestions->count(), 0);
    shell::testing::Screenshot(dialog, "spell_check.png");
    RunKeys("{click:cmdReplace}");
  });
  RunKeys("{click:cmdSpell}");
  if (old) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(editor_->memEmailmess->toPlainText().toStdString(), "The colour is grey");
  EXPECT_EQ(BoxesShown(), Strings{"Information: The spelling check is complete."});
  QTest::mouseClick(editor_->cmdCancel, Qt::LeftButton);
}

}  // namespace
}  // namespace brask::messaging
