/*
 * Lays out the dialog for moving a contact to another company and hands the user's actions to
 * logic_, which answers through the small view methods at the end. The constructor only builds and
 * connects; the names are loaded and first judged when the window is first shown. The company text
 * is judged both when an entry is chosen and when the focus leaves the box.
 */
#include "app/contacts/move_contact_form.h"

#include <QComboBox>
#include <QCompleter>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/contacts/form_widgets.h"
#include "app/shell/dta_mod.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"

namespace brask::contacts {

namespace {

// An editable drop-down whose text is judged when the focus leaves it; a
// refused text takes the focus back.
class TNameBox : public QComboBox {
 public:
  TNameBox(QWidget* parent, std::function<bool(const std::string&)> left)
      : QComboBox(parent), left_(std::move(left)) {
    // Comes first because an editable box is what has a line edit and a completer; without it
    // completer() is null.
    setEditable(true);
    // Otherwise Enter on a typed name would add it to the list.
    setInsertPolicy(QComboBox::NoInsert);
    if (completer() != nullptr) {
      // The logic compares names exactly, so completion does not offer entries that differ in
      // case.
      completer()->setCaseSensitivity(Qt::CaseSensitive);
      completer()->setCompletionMode(QCompleter::PopupCompletion);
    }
  }

 protected:
  void focusOutEvent(QFocusEvent* event) override {
    QComboBox::focusOutEvent(event);
    // Opening the drop-down or switching to another window is not leaving the box, so the text is
    // not judged and the focus not pulled back.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
    ui::TFocusHandlerScope scope;
    // Starts as true so that a call that ends without an answer does not trap the user in the box.
    bool taken = true;
    ui::RunGuarded([&] { taken = left_(currentText().toStdString()); });
    if (!taken) {
      setFocus();
      // With the refused text selected, the next key typed replaces it.
      lineEdit()->selectAll();
    }
  }

 private:
  std::function<bool(const std::string&)> left_;
};

}  // namespace

TfrmChgco::TfrmChgco(shell::TdtaMod& module, QWidget* parent) : TKitDialog(parent), logic_(*this, module) {
  setObjectName(QStringLiteral("frmChgco"));
  setWindowTitle(QStringLiteral("Change Company Name For Contact"));
  edtContact = NewBoundEdit(this, "edtContact", module.dtsContact, "name");
  edtCompany = NewBoundEdit(this, "edtCompany", module.dtsCompany, "name");
  for (QLineEdit* e : {edtContact, edtCompany}) {
    SetBoundReadOnly(e, true);
    e->setFocusPolicy(Qt::NoFocus);
  }
  cboNewCompany = new TNameBox(this, [this](const std::string& text) { return logic_.CompanyLeft(text); });
  cboNewCompany->setObjectName(QStringLiteral("cboNewCompany"));
  cboNewCompany->lineEdit()->setMaxLength(70);
  cboNewCompany->setMinimumWidth(420);
  edtConfirm = NewBoundEdit(this, "edtConfirm");
  // Just long enough for "YES", the text the logic compares with.
  edtConfirm->setMaxLength(3);
  MakeUpperCase(edtConfirm);
  cmdOK = new QPushButton(QStringLiteral("C&hange"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  // Keeps Enter in an edit box from pressing the button, as it could with a dialog's auto-default
  // buttons.
  cmdOK->setAutoDefault(false);
  cmdOK->setEnabled(false);
  cmdCancel = new QPushButton(QStringLiteral("Close"), this);
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  cmdCancel->setAutoDefault(false);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Contact:"), edtContact);
  form->addRow(QStringLiteral("Existing Company:"), edtCompany);
  form->addRow(NewLabel(this, QStringLiteral("New Compan&y:"), cboNewCompany), cboNewCompany);
  form->addRow(NewLabel(this, QStringLiteral("Type &YES To Confirm:"), edtConfirm), edtConfirm);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  setTabOrder(cboNewCompany, edtConfirm);
  setTabOrder(edtConfirm, cmdOK);
  setTabOrder(cmdOK, cmdCancel);

  // CompanyField() dereferences this pointer, so it must be set before any signal or the first
  // show leads to a judgement.
  company_field_ = &MarkedField(cboNewCompany);
  Keys().SetEscapeButton(cmdCancel);
  // activated comes only from the user's choice, not from the index set in showEvent. The answer
  // can be ignored, since a refusal matters only to the focus.
  connect(cboNewCompany, &QComboBox::activated, this, [this] {
    ui::RunGuarded([this] { logic_.CompanyLeft(cboNewCompany->currentText().toStdString()); });
  });
  connect(edtConfirm, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The text shows in capitals; judged as shown, whichever of the
    // edit's two signals comes first.
    ui::RunGuarded([&] { logic_.ConfirmationChanged(text.toUpper().toStdString()); });
  });
  connect(cmdOK, &QPushButton::clicked, this, [this] {
    ui::RunGuarded([this] { logic_.ChangePressed(cboNewCompany->currentText().toStdString()); });
  });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

void TfrmChgco::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // Qt sends a show event each time the window reappears; filling again would double the names and
  // lose the choice.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] {
    QStringList names;
    for (const std::string& name : logic_.CompanyNames()) names << QString::fromStdString(name);
    cboNewCompany->addItems(names);
    // Adding items to an empty box selects the first one, so the selection and text are emptied
    // before Show judges the box as blank.
    cboNewCompany->setCurrentIndex(-1);
    cboNewCompany->setEditText(QString());
    logic_.Show();
  });
}

void TfrmChgco::SetChangeEnabled(bool enabled) { cmdOK->setEnabled(enabled); }

void TfrmChgco::FocusCompany() { cboNewCompany->setFocus(Qt::OtherFocusReason); }

// Clearing typed text fires textChanged, so the logic hears of it and disables the button.
void TfrmChgco::ClearConfirmation() { edtConfirm->clear(); }

void TfrmChgco::Close() { done(QDialog::Accepted); }

}  // namespace brask::contacts
