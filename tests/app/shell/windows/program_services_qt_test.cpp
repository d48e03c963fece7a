// The Qt side of the program's services: message boxes with their exact
// captions, buttons and default button; the data layer's boxes going
// through them; F1 on a control with a help context; the designer
// password prompt opened through the form registry.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/shell/form_factory.h"
#include "app/shell/format_form.h"
#include "app/shell/format_form_logic.h"
#include "app/shell/qt_program_services.h"
#include "app/shell/shell_windows.h"
#include "app/shell/use_html_help.h"
#include "tests/app/shell/windows/windows_fixture.h"
#include "ui/form_state_text.h"
#include "ui/overwrite_mode.h"
#include "ui/secret_edit.h"

namespace brask::shell {
namespace {

using testing::Key;
using testing::Type;

// Keeps a copy of what a message box showed, because the checks run after the modal call has
// returned and the box can no longer be asked. A test first arms AnswerBox with one of these, then
// makes the call that blocks; the callback fills the copy and closes the box, and the call's
// result is compared together with the copy.
struct TSeenBox {
  std::string caption, text, buttons, byDefault;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Goes by the standard button and not by its label, so mnemonics or wording do not matter. Any
// other button becomes "?" and fails the comparison.
std::string ButtonName(QMessageBox* box, QAbstractButton* b) {
  switch (box->standardButton(b)) {
    case QMessageBox::Ok:
      return "OK";
    case QMessageBox::Yes:
      return "Yes";
    case QMessageBox::No:
      return "No";
    default:
      return "?";
  }
}

// Answers the next message box with button (NoButton: Esc) and reports
// what it showed.
void AnswerBox(TSeenBox& seen, QMessageBox::StandardButton button) {
  // AnswerBox returns before the box appears, so button is captured by value, and seen, captured
  // by reference, must outlive the modal call.
  testing::WhenModal([&seen, button](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    // Cleared first because buttons is built by appending; a copy used for a second box would
    // otherwise keep the first one's names.
    seen = {};
    seen.caption = box->windowTitle().toStdString();
    seen.text = box->text().toStdString();
    seen.icon = box->icon();
    for (QAbstractButton* b : box->buttons()) seen.buttons += (seen.buttons.empty() ? "" : ",") + ButtonName(box, b);
    seen.byDefault = box->defaultButton() ? ButtonName(box, box->defaultButton()) : "";
    if (button == QMessageBox::NoButton) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else {
      // button() returns null for a button the box does not have, so the answer must be one that
      // it offers.
      box->button(button)->click();
    }
  });
}

TEST(ProgramServicesQt, MessageBoxesShowTheCaptionsButtonsAndDefaults) {
  TQtProgramServices services;
  struct Case {
    const char* kind;
    QMessageBox::StandardButton answer;
    const char* caption;
    const char* buttons;
    const char* byDefault;
    QMessageBox::Icon icon;
    TMessageButton result;
  };
  // The kind is matched loosely: "information please" still gives Information, "Confirm" and
  // "confirm" act alike, and an unknown word such as "oops" gives the Error box.
  const Case cases[] = {
      {"warning", QMessageBox::Ok, "Warning", "OK", "OK", QMessageBox::Warning, TMessageButton::Ok},
      {"information please", QMessageBox::Ok, "Information", "OK", "OK", QMessageBox::Information, TMessageButton::Ok},
      {"Confirm", QMessageBox::Yes, "Confirm", "Yes,No", "No", QMessageBox::Question, TMessageButton::Yes},
      {"confirm", QMessageBox::NoButton, "Confirm", "Yes,No", "No", QMessageBox::Question, TMessageButton::No},
      {"oops", QMessageBox::Ok, "Error", "OK", "OK", QMessageBox::Critical, TMessageButton::Ok},
  };
  for (const Case& c : cases) {
    TSeenBox seen;
    AnswerBox(seen, c.answer);
    EXPECT_EQ(ShowMessageByKind("Some text", c.kind), c.result) << c.kind;
    EXPECT_EQ(seen.caption, c.caption);
    EXPECT_EQ(seen.text, "Some text");
    EXPECT_EQ(seen.buttons, c.buttons);
    EXPECT_EQ(seen.byDefault, c.byDefault);
    EXPECT_EQ(seen.icon, c.icon);
  }
  // A question whose default is Yes; Esc answers it.
  TSeenBox seen;
  // In the confirm case above Esc gave No, the default there. Here it gives Yes, so Esc follows
  // the default button and not a fixed one.
  AnswerBox(seen, QMessageBox::NoButton);
  EXPECT_TRUE(AskConfirm("Company not found. Do you wish to add?", TMessageButton::Yes));
  EXPECT_EQ(seen.byDefault, "Yes");
  // The data layer's error box is the program's.
  AnswerBox(seen, QMessageBox::Ok);
  TShellMessageDialogs().ShowError("Key violation");
  EXPECT_EQ(seen.caption, "Error");
  EXPECT_EQ(seen.text, "Key violation");
}

TEST(ProgramServicesQt, F1OpensTheControlsHelpTopic) {
  TQtProgramServices services;
  TRecordingDesktop desktop;
  // ProgramHelp() is shared and keeps a pointer to this local object, so the pointer is taken back
  // at the end of the test.
  ProgramHelp().SetDesktop(&desktop);
  ProgramHelp().SetHelpFolder("/opt/brask/help");
  QWidget form;
  auto* layout = new QVBoxLayout(&form);
  auto* withTopic = new QLineEdit(&form);
  auto* without = new QLineEdit(&form);
  layout->addWidget(withTopic);
  layout->addWidget(without);
  SetHelpContext(withTopic, 120);
  testing::ShowActive(&form);
  withTopic->setFocus();
  Key(Qt::Key_F1);
  without->setFocus();
  Key(Qt::Key_F1);
  // The focus is still on the second field, which has no context of its own, so this F1 must find
  // the 7 on its parent.
  SetHelpContext(&form, 7);
  Key(Qt::Key_F1);  // the form's context covers its controls
  // Three presses give two calls: the second one found no context on the field or the form and
  // opened nothing.
  EXPECT_EQ(desktop.Calls, (std::vector<std::string>{"open file:///opt/brask/help/index.html",
                                                     "open file:///opt/brask/help/index.html"}));
  ProgramHelp().SetHelpFolder("");
  ProgramHelp().SetDesktop(nullptr);
}

class DesignerPrompt : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ProgramState().Settings.DesignerPassword = "Rep0rts";
    RegisterShellForms(forms_, ProgramState());
  }
  // Opens the prompt through the registry and types keys once it shows.
  void Prompt(const QString& typed, Qt::Key last) {
    // Armed before ShowForm, which blocks until the last key closes the prompt; after Prompt
    // returns, DesignerAllowed can be read at once.
    testing::WhenModal([typed, last](QWidget* w) {
      auto* edit = w->findChild<QLineEdit*>(QStringLiteral("edtFormatpassword"));
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(QApplication::focusWidget(), edit);
      EXPECT_EQ(w->windowTitle(), QStringLiteral("Access Control"));
      for (const QChar c : typed) QTest::keyClick(edit, c.toLatin1());
      QTest::keyClick(edit, last);
    });
    ShowForm(forms_, "TfrmFormat");
  }
  TFormFactory forms_;
};

// The steps build on each other through the shared DesignerAllowed: the right password grants it,
// Esc keeps whatever it was, and a wrong password takes it away. The second Esc therefore runs
// with it off, to show that a right password typed but not confirmed grants nothing.
TEST_F(DesignerPrompt, RightWrongAndEscThroughTheWindow) {
  Prompt("Rep0rts", Qt::Key_Return);
  EXPECT_TRUE(ProgramState().DesignerAllowed);
  Prompt("Rep0rts", Qt::Key_Escape);  // Esc leaves it
  EXPECT_TRUE(ProgramState().DesignerAllowed);
  Prompt("nope", Qt::Key_Return);
  EXPECT_FALSE(ProgramState().DesignerAllowed);
  Prompt("Rep0rts", Qt::Key_Escape);
  EXPECT_FALSE(ProgramState().DesignerAllowed);
  ProgramState().Settings.DesignerPassword.clear();
  Prompt("", Qt::Key_Return);
  EXPECT_FALSE(ProgramState().DesignerAllowed);
}

TEST_F(DesignerPrompt, ShowFormatFormUsesTheProgramRegistryAndMasks) {
  // ShowFormatForm takes no registry, so the prompt has to be registered in the program's own, not
  // in forms_.
  RegisterShellForms(ProgramForms(), ProgramState());
  testing::WhenModal([](QWidget* w) {
    auto* edit = w->findChild<QLineEdit*>(QStringLiteral("edtFormatpassword"));
    for (const QChar c : QStringLiteral("Rep0rts")) QTest::keyClick(edit, c.toLatin1());
    EXPECT_TRUE(ui::IsSecretEdit(edit));
    // Checked after the whole password has been typed, so its absence shows that the state text
    // masks it.
    EXPECT_EQ(ui::FormStateText(w).find("Rep0rts"), std::string::npos);
    testing::Screenshot(w, "designer_prompt.png");
    // The keypad's Enter is a different key code from Return, which the other prompts use, and
    // must confirm as well.
    QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
  });
  ShowFormatForm();
  EXPECT_TRUE(ProgramState().DesignerAllowed);
  // The program's registry outlives this test, so the prompt's entry is removed again.
  ProgramForms().Unregister("TfrmFormat");
}

}  // namespace
}  // namespace brask::shell
