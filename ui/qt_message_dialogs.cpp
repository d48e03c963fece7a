/*
 * Shows errors and yes/no questions in modal Qt boxes, so a call returns after the user has closed
 * the box.
 */
#include "ui/qt_message_dialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace brask::ui {

void TQtMessageDialogs::ShowError(const std::string& text) {
  QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), QString::fromStdString(text));
}

bool TQtMessageDialogs::Confirm(const std::string& text) {
  // No is preselected, and every result but Yes counts as no.
  return QMessageBox::question(QApplication::activeWindow(), QStringLiteral("Confirm"), QString::fromStdString(text),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace brask::ui
