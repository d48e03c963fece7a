// Edits that hold secrets (passwords of accounts, mail servers and
// gateways).
//
// MakeSecretEdit turns a line edit into one: the text shows as "*" (or
// the style's mask), input methods are told the text is sensitive (no
// prediction, no learning), copying and dragging are off (the line edit's
// password mode), and the widget carries the "braskSecret" property, by
// which FormStateText and any other dump of a form leave its text out.
// Nothing in the kit puts such a text into a hint, a message or a log.
//
// TPasswordEditBinder binds a secret edit to a field like TLineEditBinder
// (an empty text is null, written when the edit is left); a value the
// field refuses raises an error naming the field only, never the text.
#pragma once

#include <QObject>

#include "ui/qt_field_editors.h"

class QLineEdit;
class QWidget;

namespace brask::ui {

void MakeSecretEdit(QLineEdit* edit);
bool IsSecretEdit(const QWidget* widget);

class TPasswordEditBinder : public TQtFieldEditor {
 public:
  // Makes edit a secret edit.
  explicit TPasswordEditBinder(QLineEdit* edit);
  void LoadFrom(data::TField* field) override;
  void StoreTo(data::TField* field) override;
  void SetReadOnly(bool readOnly) override;

 private:
  QLineEdit* edit_;
};

}  // namespace brask::ui
