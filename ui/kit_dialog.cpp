#include "ui/kit_dialog.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QScreen>

#include "ui/qt_marked_field.h"

namespace brask::ui {

TKitDialog::TKitDialog(QWidget* parent) : QDialog(parent), keys_(new TFormKeys(this)) {}

TKitDialog::~TKitDialog() {
  // The marked fields are children of the controls, which go after this
  // body; the marks go with the dialog first.
  for (const QPointer<QObject>& f : marked_)
    if (f != nullptr) static_cast<TQtMarkedField*>(f.data())->SetMarks(nullptr);
}

TQtMarkedField& TKitDialog::MarkedField(QWidget* control) {
  auto* field = new TQtMarkedField(control);
  field->SetMarks(&marks_);
  marked_.emplace_back(field);
  return *field;
}

void TKitDialog::showEvent(QShowEvent* event) {
  if (!placed_) {
    placed_ = true;
    // Tab leaves a memo as it leaves any control.
    for (QPlainTextEdit* memo : findChildren<QPlainTextEdit*>()) memo->setTabChangesFocus(true);
    for (QTextEdit* memo : findChildren<QTextEdit*>()) memo->setTabChangesFocus(true);
    // A form that chose its size keeps it.
    if (!testAttribute(Qt::WA_Resized)) adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QDialog::showEvent(event);
}

}  // namespace brask::ui
