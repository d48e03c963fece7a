/*
 * Builds the small dialog and acts as the view for its logic object. Clicks and focus changes go
 * to logic_, which calls back through the view methods to read, fill, mark, focus and close. The
 * fields hold no row until the logic's Show has run, which showEvent sees to; on the way out, done
 * tells the logic, so a pending row edit is dropped.
 */
#include "app/messaging/smserror_form.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/form_keys.h"
#include "ui/qt_marked_field.h"
#include "ui/qt_field_editors.h"

namespace brask::messaging {

TfrmSmserrd::TfrmSmserrd(shell::TdtaMod& module, shell::TdtaQry& queries, QWidget* parent)
    : TKitDialog(parent),
      edtErrorcode(new QLineEdit(this)),
      edtErrordesc(new QLineEdit(this)),
      cmdOK(new QPushButton(QStringLiteral("Sa&ve"), this)),
      cmdCancel(new QPushButton(QStringLiteral("Cancel"), this)),
      code_field_(&MarkedField(edtErrorcode)),
      desc_field_(&MarkedField(edtErrordesc)),
      logic_(*this, module, queries) {
  setObjectName(QStringLiteral("frmSmserrd"));
  setWindowTitle(QStringLiteral("SMS Gateway Error Codes"));
  edtErrorcode->setObjectName(QStringLiteral("edtErrorcode"));
  edtErrordesc->setObjectName(QStringLiteral("edtErrordesc"));
  // Text set by the program is cut at these limits too, so the logic's "New Code", 8 characters,
  // has to fit in the 10.
  edtErrorcode->setMaxLength(10);
  edtErrordesc->setMaxLength(100);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Code:"), edtErrorcode);
  form->addRow(QStringLiteral("&Description:"), edtErrordesc);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* b : {cmdOK, cmdCancel}) {
    // Enter in a QDialog presses an auto-default button, so this is turned off to keep Enter in a
    // field from saving or cancelling.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  setMinimumWidth(420);

  Keys().SetEscapeButton(cmdCancel);
  ui::TFormKeys::SetEscapeCloses(edtErrorcode, true);
  ui::WatchFocus(edtErrorcode, {}, [this] { logic_.FieldLeft(TControl::Code); });
  ui::WatchFocus(edtErrordesc, {}, [this] { logic_.FieldLeft(TControl::Description); });
  connect(cmdOK, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.SavePressed(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.CancelPressed(); }); });
}

void TfrmSmserrd::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // A dialog hidden and shown again gets this event again, and a second Show would append another
  // row in add mode.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(Tag()); });
}

void TfrmSmserrd::done(int result) {
  // Close comes through here, and so does a reject by the dialog itself; the flag makes this call
  // to Closing happen once.
  if (!closing_) {
    closing_ = true;
    ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

ui::TMarkedField& TfrmSmserrd::Field(TControl control) {
  return control == TControl::Code ? *code_field_ : *desc_field_;
}

std::string TfrmSmserrd::Text(TControl control) const { return Edit(control)->text().toStdString(); }

void TfrmSmserrd::SetText(TControl control, const std::string& text) {
  Edit(control)->setText(QString::fromStdString(text));
}

void TfrmSmserrd::SelectText(TControl control) { Edit(control)->selectAll(); }

void TfrmSmserrd::Focus(TControl control) { Edit(control)->setFocus(Qt::OtherFocusReason); }

void TfrmSmserrd::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TfrmSmserrd::SetSaveEnabled(bool enabled) { cmdOK->setEnabled(enabled); }

void TfrmSmserrd::Close(bool saved) { done(saved ? QDialog::Accepted : QDialog::Rejected); }

}  // namespace brask::messaging
