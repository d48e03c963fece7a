/*
 * Builds the name and password edits and the two boxes that show them. The edits come first, from
 * NewAccountEdit, and become children of the box whose form layout takes them.
 */
#include "app/shell/account_edits.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>

#include "ui/secret_edit.h"

namespace brask::shell {

QLineEdit* NewAccountEdit(QWidget* parent, const char* name, bool secret) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setMaxLength(10);
  if (secret) ui::MakeSecretEdit(edit);
  return edit;
}

QGroupBox* NewNameBox(QWidget* parent, const QString& existingCaption, QLineEdit* existing, QLineEdit* fresh) {
  auto* box = new QGroupBox(QStringLiteral("Name"), parent);
  auto* form = new QFormLayout(box);
  form->addRow(existingCaption, existing);
  form->addRow(QStringLiteral("&New:"), fresh);
  return box;
}

QGroupBox* NewPasswordBox(QWidget* parent, QLineEdit* existing, QLineEdit* fresh, QLineEdit* verify) {
  auto* box = new QGroupBox(QStringLiteral("Password"), parent);
  auto* form = new QFormLayout(box);
  form->addRow(QStringLiteral("&Existing:"), existing);
  // The Alt keys E, W and R differ from the N in NewNameBox, so both boxes can stand in one window
  // without a clash.
  form->addRow(QStringLiteral("Ne&w:"), fresh);
  form->addRow(QStringLiteral("Ve&rify:"), verify);
  return box;
}

}  // namespace brask::shell
