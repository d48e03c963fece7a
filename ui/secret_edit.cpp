/*
 * Masks a line edit, tags it with a dynamic property that can be queried later, and carries its
 * text to and from a data field. The binder masks the edit before it routes Qt's signals into the
 * inherited binder_.
 */
#include "ui/secret_edit.h"

#include <QLineEdit>

#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"

namespace brask::ui {

namespace {

const char kSecret[] = "braskSecret";

}  // namespace

void MakeSecretEdit(QLineEdit* edit) {
  edit->setEchoMode(QLineEdit::Password);
  edit->setInputMethodHints(edit->inputMethodHints() | Qt::ImhHiddenText | Qt::ImhSensitiveData |
                            Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  edit->setContextMenuPolicy(Qt::NoContextMenu);
  edit->setProperty(kSecret, true);
}

// A widget that never got the property yields an invalid QVariant, which converts to false.
bool IsSecretEdit(const QWidget* widget) { return widget != nullptr && widget->property(kSecret).toBool(); }

TPasswordEditBinder::TPasswordEditBinder(QLineEdit* edit) : TQtFieldEditor(edit), edit_(edit) {
  MakeSecretEdit(edit_);
  // textEdited stays silent on setText, so LoadFrom does not count as a user change.
  connect(edit_, &QLineEdit::textEdited, this, [this] { RunGuarded([this] { binder_.UserChanged(); }); });
  connect(edit_, &QLineEdit::editingFinished, this, [this] { RunGuarded([this] { binder_.EditingFinished(); }); });
  binder_.SetEditor(this);
}

void TPasswordEditBinder::LoadFrom(data::TField* field) {
  // The limit must precede setText, which would cut the text to the previous field's limit: after
  // a field of size 8, a 20-character value would lose 12.
  if (field != nullptr && data::IsStringType(field->DataType()) && field->Size() > 0) {
    edit_->setMaxLength(field->Size());
  } else {
    edit_->setMaxLength(32767);
  }
  edit_->setText(field != nullptr ? QString::fromStdString(field->AsString()) : QString());
}

void TPasswordEditBinder::StoreTo(data::TField* field) {
  const QString text = edit_->text();
  try {
    if (text.isEmpty()) {
      field->Clear();
    } else {
      field->SetAsString(text.toStdString());
    }
  } catch (const std::exception&) {
    // The field's own message may quote the value.
    throw data::EDatabaseError("Invalid value for field '" + field->FieldName() + "'");
  }
}

void TPasswordEditBinder::SetReadOnly(bool readOnly) { edit_->setReadOnly(readOnly); }

}  // namespace brask::ui
