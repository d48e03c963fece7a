/*
 * Edits the name of one master row in a dialog whose field is bound to the table chosen by
 * TableSelector. Typing, focus changes and Save go to logic_, which answers through the view
 * methods further down. The dialog reports its closing to the logic once, in done, where Cancel,
 * Escape and the logic's own Close all end.
 */
#include "app/contacts/master_detail_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/contacts/form_widgets.h"
#include "app/contacts/master_browse_logic.h"
#include "app/shell/program_state.h"
#include "app/shell/qt_program_services.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"

namespace brask::contacts {

TfrmBusidet::TfrmBusidet(shell::TdtaMod& module, shell::TProgramState& state, QWidget* parent)
    : TKitDialog(parent), module_(module), logic_(*this, module, state) {
  setObjectName(QStringLiteral("frmBusidet"));
  // The table follows TableSelector, read when the form is made.
  const TMasterTable& master = MasterBySelector(state.TableSelector);
  edtName = NewBoundEdit(this, "edtName", MasterSource(module, master), "name");
  edtName->setMinimumWidth(320);
  lblMessage = new QLabel(this);
  lblMessage->setObjectName(QStringLiteral("lblMessage"));
  lblMessage->hide();
  cmdOK = new QPushButton(QStringLiteral("Sa&ve"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  // Buttons in a QDialog are auto-default, so without this Enter in the name field could press
  // one.
  cmdOK->setAutoDefault(false);
  cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  cmdCancel->setAutoDefault(false);
  auto* row = new QHBoxLayout;
  row->addWidget(NewLabel(this, QStringLiteral("&Name:"), edtName));
  row->addWidget(edtName, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblMessage);
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addLayout(buttons);
  name_field_ = &MarkedField(edtName);
  ui::TFormKeys::SetEscapeCloses(edtName, true);
  ui::WatchFocus(
      edtName, [this] { logic_.NameEntered(); }, [this] { logic_.NameLeft(edtName->text().toStdString()); });
  // textEdited fires for typing but not for setText, so putting the capitals in does not call this
  // again.
  connect(edtName, &QLineEdit::textEdited, this, [this](const QString& text) {
    // The capitals come first when the table wants them.
    const QString shown = upper_ ? text.toUpper() : text;
    if (shown != text) {
      // setText moves the cursor to the end. Typing x inside AB gives AxB with the cursor at 2; it
      // would jump to 3 and is put back.
      const int cursor = edtName->cursorPosition();
      edtName->setText(shown);
      edtName->setCursorPosition(cursor);
    }
    ui::RunGuarded([&] { logic_.NameEdited(shown.toStdString()); });
  });
  connect(cmdOK, &QPushButton::clicked, this,
          [this] { ui::RunGuarded([this] { logic_.SavePressed(edtName->text().toStdString()); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

void TfrmBusidet::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // Later show events must not start the logic again over a name being edited.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(Tag()); });
}

void TfrmBusidet::done(int result) {
  // closing_ is set before the call, so a done reached from within Closing, such as through Close,
  // does not run it a second time.
  if (!closing_) {
    closing_ = true;
    ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

void TfrmBusidet::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TfrmBusidet::SetHelpContext(int context) { shell::SetHelpContext(this, context); }

void TfrmBusidet::SetUpperCase(bool upper) {
  upper_ = upper;
  if (upper && edtName->text() != edtName->text().toUpper()) edtName->setText(edtName->text().toUpper());
}

void TfrmBusidet::SetSaveEnabled(bool enabled) { cmdOK->setEnabled(enabled); }

bool TfrmBusidet::SaveEnabled() const { return cmdOK->isEnabled(); }

void TfrmBusidet::SelectName() {
  // The capitals go in first because setText drops the selection made below.
  if (upper_) edtName->setText(edtName->text().toUpper());
  edtName->setFocus(Qt::TabFocusReason);
  edtName->selectAll();
}

void TfrmBusidet::FocusName() { edtName->setFocus(Qt::TabFocusReason); }

void TfrmBusidet::ShowMessage(const std::string& text) {
  lblMessage->setText(QString::fromStdString(text));
  lblMessage->setVisible(!text.empty());
  // Painted at once, so the text shows even if the caller goes on working without returning to the
  // event loop.
  if (!text.empty()) lblMessage->repaint();
}

void TfrmBusidet::SetBusy(bool busy) {
  SetWaitCursor(wait_, busy);
}

// Goes through done so that the logic's Closing runs here as well.
void TfrmBusidet::Close() { done(QDialog::Accepted); }

}  // namespace brask::contacts
