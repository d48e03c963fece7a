// The parts the supervisor's and the users' windows share: a name or
// password edit of at most 10 characters (a password one masked as a
// secret), the "Name" box (existing and new name) and the "Password" box
// (existing, new and verified password).
#pragma once

#include <QString>

class QGroupBox;
class QLineEdit;
class QWidget;

namespace brask::shell {

QLineEdit* NewAccountEdit(QWidget* parent, const char* name, bool secret);
// existingCaption: the supervisor's window lets the existing name be typed
// ("Exi&sting:"), the users' window only shows it ("Existing:").
QGroupBox* NewNameBox(QWidget* parent, const QString& existingCaption, QLineEdit* existing, QLineEdit* fresh);
QGroupBox* NewPasswordBox(QWidget* parent, QLineEdit* existing, QLineEdit* fresh, QLineEdit* verify);

}  // namespace brask::shell
