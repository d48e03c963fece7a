// The shared form behaviours on a small form over real program tables
// (company and town), driven only with QtTest keys offscreen: Enter moving
// on and stopping in a memo, Esc closing only from the chosen controls,
// overwrite typing with the Insert key, bad-field marking gating Save,
// the not-in-list offer, the wait cursor and the secret edit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

#include "app/shell/common_routines.h"
#include "app/shell/message_boxes.h"
#include "app/shell/program_tables.h"
#include "app/shell/table_access.h"
#include "components/brdb_table.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "tests/app/shell/windows/windows_fixture.h"
#include "ui/form_keys.h"
#include "ui/form_state_text.h"
#include "ui/kit_dialog.h"
#include "ui/lookup_combo_box.h"
#include "ui/overwrite_mode.h"
#include "ui/overwrite_typing.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"
#include "ui/secret_edit.h"
#include "ui/wait_cursor.h"

namespace brask::shell {
namespace {

using components::TBRDBTable;
using testing::Focused;
using testing::FocusName;
using testing::Key;
using testing::Type;

// A company's name, town, remarks and e-mail; the name may not be blank
// and the e-mail must be valid when given; Save follows the marks. Esc
// closes from the name and the remarks.
class TCompanyForm : public ui::TKitDialog {
 public:
  TCompanyForm(data::TDataSource* company, data::TDataSource* towns) {
    setWindowTitle(QStringLiteral("Company"));
    auto* layout = new QVBoxLayout(this);
    // Qt's default tab order is the order in which the widgets are created, so the order of these
    // Add calls is the path that Enter and Tab follow in the tests.
    edtName = Add<QLineEdit>(layout, "edtName");
    cboTown = Add<ui::TLookupComboBox>(layout, "cboTown");
    memRemarks = Add<QPlainTextEdit>(layout, "memRemarks");
    edtEmail = Add<QLineEdit>(layout, "edtEmail");
    cmdOK = Add<QPushButton>(layout, "cmdOK");
    cmdOK->setText(QStringLiteral("Sa&ve"));
    cmdCancel = Add<QPushButton>(layout, "cmdCancel");
    cmdCancel->setText(QStringLiteral("Cancel"));
    Bind(new ui::TLineEditBinder(edtName), company, "name");
    Bind(new ui::TPlainTextEditBinder(memRemarks), company, "remarks");
    Bind(new ui::TLineEditBinder(edtEmail), company, "email");
    // The combo shows a town's name but stores its number: choosing PETALING JAYA puts 2 into the
    // company's townrecno.
    cboTown->Logic().SetDataSource(company);
    cboTown->Logic().SetDataField("townrecno");
    cboTown->Logic().SetListSource(towns);
    cboTown->Logic().SetKeyField("record");
    cboTown->Logic().SetListField("name");
    ui::TFormKeys::SetEscapeCloses(edtName, true);
    ui::TFormKeys::SetEscapeCloses(memRemarks, true);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The lambdas below capture these references. They refer to the marked fields themselves, not
    // to the local names, so they stay valid after the constructor for as long as those fields
    // exist.
    ui::TQtMarkedField& name = MarkedField(edtName);
    ui::TQtMarkedField& email = MarkedField(edtEmail);
    // The empty second argument leaves gaining the focus without an action. The check runs when
    // the focus leaves, so typing alone changes neither the mark nor Save. A name made only of
    // spaces counts as blank.
    ui::WatchFocus(edtName, {}, [this, &name] {
      Marks().Mark(name, !edtName->text().trimmed().isEmpty(), "Name cannot be blank");
    });
    ui::WatchFocus(edtEmail, {}, [this, &email] {
      const std::string text = edtEmail->text().toStdString();
      Marks().Mark(email, text.empty() || IsValidEmail(text), "Invalid e-mail address");
    });
    // The count is of fields marked bad, not of calls to Mark. With both fields bad, correcting
    // one takes it from 2 to 1 and Save stays disabled.
    Marks().OnCountChanged = [this](int count) { cmdOK->setEnabled(count == 0); };
  }

  // These are children of the dialog, which deletes them; the pointers own nothing.
  QLineEdit* edtName;
  ui::TLookupComboBox* cboTown;
  QPlainTextEdit* memRemarks;
  QLineEdit* edtEmail;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

 private:
  template <class T>
  T* Add(QVBoxLayout* layout, const char* name) {
    auto* w = new T(this);
    // FocusName and findChild know a control by this name, so the tests depend on it.
    w->setObjectName(QString::fromLatin1(name));
    layout->addWidget(w);
    return w;
  }
  static void Bind(ui::TQtFieldEditor* editor, data::TDataSource* source, const char* field) {
    editor->Binder().SetDataSource(source);
    editor->Binder().SetDataField(field);
  }
};

// Each test gets a new form on the company Acme, which has no town yet, and a list of two towns.
// Keys are sent to the form, and their effect is read from the widgets or from the tables.
class FormBehaviour : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    use_ = std::make_unique<TDatabaseUse>(dir_);
    const TInstallationSettings& settings = ProgramState().Settings;
    for (const char* name : {"company", "town"})
      CreateProgramTable(use_->Database(), ProgramTable(name, settings), settings.TablePassword);
    towns_ = OpenTable(use_->Database(), "town");
    towns_->SetIndexName("name");
    // The numbers are set by hand so that tests can expect exact keys; the next free one is 3.
    for (auto [record, name] : {std::pair{1, "KUALA LUMPUR"}, std::pair{2, "PETALING JAYA"}}) {
      towns_->Append();
      towns_->FieldByName("record")->SetAsInteger(record);
      towns_->FieldByName("name")->SetAsString(name);
      towns_->Post();
    }
    // After Post the table stays on the new record, so the form opens showing Acme. townrecno is
    // not set and remains null.
    company_ = OpenTable(use_->Database(), "company");
    company_->Append();
    company_->FieldByName("record")->SetAsInteger(1);
    company_->FieldByName("name")->SetAsString("Acme");
    company_->Post();
    company_source_ = std::make_unique<data::TDataSource>(nullptr);
    company_source_->SetDataSet(company_.get());
    town_source_ = std::make_unique<data::TDataSource>(nullptr);
    town_source_->SetDataSet(towns_.get());
    // Built last because it takes plain pointers to both sources.
    form_ = std::make_unique<TCompanyForm>(company_source_.get(), town_source_.get());
    // Collects the messages of exceptions that the data code hands to the hook while keys are
    // handled, so a test can check them afterwards. The lambda holds this fixture, so it must not
    // stay installed after the test.
    old_hook_ = data::SetUnhandledExceptionHook([this](data::TObject*, std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        errors_.push_back(x.what());
      }
    });
    // The mode belongs to the whole program, so it is reset before and after each test to keep one
    // test from affecting the next.
    ui::SetOverwriteMode(false);
  }
  // The hook is put back first because it refers to this fixture. The rest goes from user to used:
  // the form, the sources, the tables and last the database.
  void TearDown() override {
    ui::SetOverwriteMode(false);
    data::SetUnhandledExceptionHook(std::move(old_hook_));
    form_.reset();
    company_source_.reset();
    town_source_.reset();
    company_.reset();
    towns_.reset();
    use_.reset();
    WindowTest::TearDown();
  }
  void ShowForm() {
    testing::ShowActive(form_.get());
    form_->edtName->setFocus();
    // Lets the pending focus events run, so that the first key reaches the name.
    QApplication::processEvents();
  }

  // Members are destroyed in reverse order, so this one is declared first to outlive the tables,
  // sources and form that depend on it.
  std::unique_ptr<TDatabaseUse> use_;
  std::unique_ptr<TBRDBTable> company_, towns_;
  std::unique_ptr<data::TDataSource> company_source_, town_source_;
  std::unique_ptr<TCompanyForm> form_;
  data::UnhandledExceptionHook old_hook_;
  std::vector<std::string> errors_;
};

TEST_F(FormBehaviour, EnterWalksTheTabOrderAndStopsInAMemo) {
  ShowForm();
  ASSERT_EQ(FocusName(), "edtName");
  std::vector<std::string> walk{FocusName()};
  Key(Qt::Key_Return);
  walk.push_back(FocusName());
  // Qt reports the keypad's Enter as a different key from Return, so both have to move the focus
  // on.
  Key(Qt::Key_Enter, Qt::KeypadModifier);
  walk.push_back(FocusName());
  Key(Qt::Key_Return);  // a new line in the memo
  walk.push_back(FocusName());
  Type("x");
  // QPlainTextEdit by default takes Tab as text. Here it has to leave the memo, so the text
  // checked below holds no tab.
  Key(Qt::Key_Tab);
  walk.push_back(FocusName());
  EXPECT_EQ(walk, (std::vector<std::string>{"edtName", "cboTown", "memRemarks", "memRemarks", "edtEmail"}));
  EXPECT_EQ(form_->memRemarks->toPlainText(), "\nx");
  // A memo set to move on does, and a control set to keep the key does.
  ui::TFormKeys::SetEnterMovesOn(form_->memRemarks, true);
  ui::TFormKeys::SetEnterMovesOn(form_->edtEmail, false);
  form_->memRemarks->setFocus();
  Key(Qt::Key_Return);
  EXPECT_EQ(FocusName(), "edtEmail");
  Key(Qt::Key_Return);
  EXPECT_EQ(FocusName(), "edtEmail");
  // Enter on a button presses it.
  form_->cmdCancel->setFocus();
  Key(Qt::Key_Return);
  EXPECT_FALSE(form_->isVisible());
}

TEST_F(FormBehaviour, EscClosesOnlyFromTheChosenControls) {
  struct Case {
    const char* control;
    bool closes;
  };
  // Every turn shows the form afresh and hides it at the end, so a control that closed the form
  // does not affect the next case.
  for (const Case& c : {Case{"edtName", true}, Case{"cboTown", false}, Case{"memRemarks", true},
                        Case{"edtEmail", false}, Case{"cmdOK", false}}) {
    ShowForm();
    form_->findChild<QWidget*>(c.control)->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(FocusName(), c.control);
    Key(Qt::Key_Escape);
    EXPECT_EQ(!form_->isVisible(), c.closes) << c.control;
    form_->hide();
  }
  // An escape button answers Esc anywhere else.
  form_->Keys().SetEscapeButton(form_->cmdCancel);
  ShowForm();
  form_->edtEmail->setFocus();
  Key(Qt::Key_Escape);
  EXPECT_FALSE(form_->isVisible());
}

TEST_F(FormBehaviour, OverwriteTypingFollowsTheInsertKey) {
  // Kept in scope for the whole test so that overtyping is in force for every key sent.
  ui::TOverwriteTyping typing;
  QLineEdit* edit = form_->edtEmail;
  struct Case {
    const char* text;
    int cursor;
    bool overwrite;
    const char* typed;
    const char* result;
  };
  // With "xyz" and the cursor at 2, A replaces z and B finds nothing left to replace, so it is
  // added: "xyAB". At 3 both letters are added.
  const Case cases[] = {
      {"xyz", 0, true, "AB", "ABz"},   {"xyz", 0, false, "AB", "ABxyz"}, {"xyz", 2, true, "AB", "xyAB"},
      {"xyz", 3, true, "AB", "xyzAB"}, {"", 0, true, "AB", "AB"},
  };
  ShowForm();
  edit->setFocus();
  for (const Case& c : cases) {
    edit->setText(QString::fromUtf8(c.text));
    edit->setCursorPosition(c.cursor);
    // Insert toggles, so it is pressed only when the mode left by the previous case is not the one
    // wanted.
    if (ui::OverwriteMode() != c.overwrite) Key(Qt::Key_Insert);
    ASSERT_EQ(ui::OverwriteMode(), c.overwrite);
    Type(c.typed);
    EXPECT_EQ(edit->text().toStdString(), c.result) << c.text << " at " << c.cursor;
  }
  ui::SetOverwriteMode(true);
  // A selection is replaced as usual; a full edit takes a replacement.
  edit->setText(QStringLiteral("xyz"));
  // Q takes the place of the selected "xy" and must not swallow the z as well, which would leave
  // just "Q".
  edit->setSelection(0, 2);
  Type("Q");
  EXPECT_EQ(edit->text(), QStringLiteral("Qz"));
  // A full QLineEdit refuses an inserted character. Overwriting keeps the length at 3, so the Q
  // has to be accepted in place of the y.
  edit->setMaxLength(3);
  edit->setText(QStringLiteral("xyz"));
  edit->setCursorPosition(1);
  Type("Q");
  EXPECT_EQ(edit->text(), QStringLiteral("xQz"));
  // Characters, not bytes: one typed over one.
  edit->setText(QString::fromUtf8("äöü"));
  // Each of these letters takes two bytes in UTF-8, so replacing by bytes would damage the text.
  edit->setCursorPosition(0);
  Type("A");
  EXPECT_EQ(edit->text(), QString::fromUtf8("Aöü"));
  // Shift+Insert pastes and Ctrl+Insert copies: neither toggles.
  Key(Qt::Key_Insert, Qt::ShiftModifier);
  Key(Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_TRUE(ui::OverwriteMode());
  // An Insert the focused control ignores counts once, not once per parent.
  form_->cmdOK->setEnabled(true);
  form_->cmdOK->setFocus();
  // Qt offers an ignored key to the parent widgets in turn. If each delivery toggled the mode, two
  // of them would cancel out and it would still be on.
  Key(Qt::Key_Insert);
  EXPECT_FALSE(ui::OverwriteMode());
  // The mode is the program's: a spin box's edit follows it too.
  ui::SetOverwriteMode(true);
  QSpinBox spin;
  // The range tells the two modes apart: overwriting gives 9234, which fits, while inserting would
  // give 91234, which does not.
  spin.setRange(0, 9999);
  spin.setValue(1234);
  testing::ShowActive(&spin);
  spin.setFocus();
  // The spin box types through a line edit of its own, found here as its child.
  spin.findChild<QLineEdit*>()->setCursorPosition(0);
  Type("9");
  EXPECT_EQ(spin.text(), QStringLiteral("9234"));
}

TEST_F(FormBehaviour, KeysAloneOverwriteAndGateSave) {
  ui::TOverwriteTyping typing;
  ShowForm();
  // "AB" over "xyz" at position 0 with overwrite on.
  for (int i = 0; i < 4; ++i) Key(Qt::Key_Backspace);
  // Four Backspaces before End and four after remove the letters of "Acme" wherever the caret
  // stood when the name got the focus.
  Key(Qt::Key_End);
  for (int i = 0; i < 4; ++i) Key(Qt::Key_Backspace);
  Type("xyz");
  Key(Qt::Key_Home);
  Key(Qt::Key_Insert);
  // A replaces x and B replaces y; the z stays.
  Type("AB");
  EXPECT_EQ(form_->edtName->text(), QStringLiteral("ABz"));
  // Turns overwriting off again, so the typing below inserts.
  Key(Qt::Key_Insert);

  // A blank name and a bad e-mail: Save waits for both.
  Key(Qt::Key_End);
  for (int i = 0; i < 3; ++i) Key(Qt::Key_Backspace);
  Key(Qt::Key_Return);  // leaves the name blank
  EXPECT_TRUE(form_->edtName->property("braskBad").toBool());
  EXPECT_EQ(form_->edtName->toolTip(), QStringLiteral("Name cannot be blank"));
  EXPECT_FALSE(form_->cmdOK->isEnabled());
  form_->edtEmail->setFocus();
  Type("nobody");
  // Leaving the edit runs the check, and "nobody" is no valid address.
  Key(Qt::Key_Tab);
  EXPECT_EQ(ui::ControlStateText(form_->edtEmail), "'nobody' bad");
  // Marked bad a second time it still counts once.
  form_->edtEmail->setFocus();
  Key(Qt::Key_Tab);
  // One for the name and one for the e-mail, although the e-mail was checked twice.
  EXPECT_EQ(form_->Marks().Count(), 2);
  form_->edtName->setFocus();
  Type("Acme");
  Key(Qt::Key_Tab);
  EXPECT_FALSE(form_->edtName->property("braskBad").toBool());
  EXPECT_EQ(form_->edtName->toolTip(), QString());
  // The name is good again, but the e-mail still counts, so Save has to wait.
  EXPECT_FALSE(form_->cmdOK->isEnabled());
  form_->edtEmail->setFocus();
  Key(Qt::Key_End);
  Type("@acme.com");
  Key(Qt::Key_Tab);
  EXPECT_TRUE(form_->cmdOK->isEnabled());
  EXPECT_EQ(form_->Marks().Count(), 0);
  testing::Screenshot(form_.get(), "form_kit.png");
}

TEST_F(FormBehaviour, NotInListOfferAppendsOnYesAndKeepsTheFocusOnNo) {
  // The false is the yesDefault passed to the first callback, so the box opens with No as its
  // default. The first callback asks the question, and the second adds the town when the answer is
  // yes.
  form_->cboTown->SetNotInListOffer({"Town", false,
                                     [](const std::string& q, bool yesDefault) {
                                       return AskConfirm(q, yesDefault ? TMessageButton::Yes : TMessageButton::No);
                                     },
                                     [this](const std::string& text) {
                                       towns_->Append();
                                       towns_->FieldByName("record")->SetAsInteger(3);
                                       towns_->FieldByName("name")->SetAsString(text);
                                       // The new record has to be posted before the combo can find
                                       // it and store its number.
                                       PostTable(*towns_);
                                     }});
  ShowForm();
  form_->cboTown->setFocus();
  Type("IPOH");
  // The answer is laid ready first, because the box comes up and is answered within the Tab key
  // press.
  boxes_.Answers = {TMessageButton::No};
  Key(Qt::Key_Tab);
  EXPECT_EQ(BoxesShown(), std::vector<std::string>{"Confirm: Town not found. Do you wish to add?"});
  EXPECT_EQ(boxes_.Shown[0].Default, TMessageButton::No);
  // After No nothing is lost or stored: the typed text stays for correction, no town is added and
  // the company's town remains null.
  EXPECT_EQ(FocusName(), "cboTown");
  EXPECT_EQ(form_->cboTown->currentText(), QStringLiteral("IPOH"));
  EXPECT_EQ(towns_->RecordCount(), 2);
  EXPECT_TRUE(company_->FieldByName("townrecno")->IsNull());

  // The text is unchanged, so leaving again asks again. This time the town is added, its number 3
  // goes into the company and the Tab completes its move to the memo.
  boxes_.Answers = {TMessageButton::Yes};
  Key(Qt::Key_Tab);
  EXPECT_EQ(boxes_.Shown.size(), 2u);
  EXPECT_EQ(towns_->RecordCount(), 3);
  EXPECT_EQ(company_->FieldByName("townrecno")->AsInteger(), 3);
  EXPECT_EQ(form_->cboTown->currentText(), QStringLiteral("IPOH"));
  EXPECT_EQ(FocusName(), "memRemarks");
}

TEST_F(FormBehaviour, WaitCursorComesBackAfterAThrow) {
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  try {
    ui::TWaitCursor outer;
    {
      // Qt keeps override cursors on a stack, so the end of the inner one must remove only its own
      // and leave the outer wait cursor showing.
      ui::TWaitCursor inner;
      ASSERT_NE(QApplication::overrideCursor(), nullptr);
      EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    throw std::runtime_error("rule failed");
  } catch (const std::runtime_error&) {
  }
  // Unwinding destroyed the outer object as well, so no override is left although the block ended
  // in a throw.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(FormBehaviour, SecretEditsNeverShowTheirText) {
  // Made a child of the form, so the form owns it and the state dump below includes it.
  auto* secret = new QLineEdit(form_.get());
  secret->setObjectName(QStringLiteral("edtPassword"));
  auto* binder = new ui::TPasswordEditBinder(secret);
  binder->Binder().SetDataSource(company_source_.get());
  binder->Binder().SetDataField("busirecno");  // an integer: "s3cret" is refused
  ShowForm();
  secret->setFocus();
  Type("s3cret");
  // Leaving the edit tries to store the text in the integer field. That fails, and the message
  // arrives in errors_ through the hook.
  Key(Qt::Key_Tab);
  // The test never sets the echo mode on this plain QLineEdit; the binder did.
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
  ASSERT_FALSE(errors_.empty());
  for (const std::string& e : errors_) EXPECT_EQ(e.find("s3cret"), std::string::npos) << e;
  // The message names the field but not the refused value, which for a secret must not be
  // repeated.
  EXPECT_EQ(errors_.back(), "Invalid value for field 'busirecno'");
  const std::string dump = ui::FormStateText(form_.get());
  EXPECT_NE(dump.find("edtPassword <secret>"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("s3cret"), std::string::npos) << dump;
  EXPECT_EQ(secret->toolTip(), QString());
  // Drops any unfinished edit of the company before TearDown closes the table.
  company_->Cancel();
}

}  // namespace
}  // namespace brask::shell
