/*
 * Walks the focus chain once round from the form, then all its descendants, and writes a line for
 * each named widget it has not written yet. The value comes from the first widget class that
 * matches, and the state words are added after it in a fixed order, so equal states give equal
 * text.
 */
#include "ui/form_state_text.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include "ui/secret_edit.h"

namespace brask::ui {

namespace {

std::string Quoted(const QString& text) { return "'" + text.toStdString() + "'"; }

}  // namespace

std::string ControlStateText(const QWidget* w) {
  std::string line;
  // Tested before QLineEdit, whose branch would write out the text of a secret edit derived from
  // it.
  if (IsSecretEdit(w)) {
    line = "<secret>";
  } else if (auto* edit = qobject_cast<const QLineEdit*>(w)) {
    line = Quoted(edit->text());
    if (edit->isReadOnly()) line += " read-only";
  } else if (auto* memo = qobject_cast<const QPlainTextEdit*>(w)) {
    line = Quoted(memo->toPlainText());
  } else if (auto* combo = qobject_cast<const QComboBox*>(w)) {
    line = Quoted(combo->currentText());
  } else if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) {
    line = Quoted(spin->text());
  } else if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
    line = Quoted(button->text());
    // A checked box titled Active gives 'Active' checked; a button that is not checkable gives its
    // title alone.
    if (button->isCheckable()) line += button->isChecked() ? " checked" : " unchecked";
  } else if (auto* label = qobject_cast<const QLabel*>(w)) {
    line = Quoted(label->text());
  }
  if (!w->isEnabled()) line += " disabled";
  if (w->property("braskBad").toBool()) line += " bad";
  if (QApplication::focusWidget() == w) line += " focus";
  return line;
}

std::string FormStateText(const QWidget* form) {
  std::string out;
  // Tab order first, then the named controls the chain does not reach.
  QList<const QWidget*> seen;
  auto add = [&](const QWidget* w) {
    if (w == nullptr || w->objectName().isEmpty() || seen.contains(w)) return;
    // Qt gives such names to inner parts of its own widgets, like the line edit inside a spin box.
    if (w->objectName().startsWith(QLatin1String("qt_"))) return;
    seen.append(w);
    out += w->objectName().toStdString() + " " + ControlStateText(w) + "\n";
  };
  const QWidget* w = form;
  do {
    // The chain is a ring through the whole window, so it can pass widgets outside a form that is
    // only part of it.
    if (w != form && form->isAncestorOf(w)) add(w);
    w = w->nextInFocusChain();
  } while (w != nullptr && w != form);
  for (const QWidget* child : form->findChildren<const QWidget*>()) add(child);
  return out;
}

}  // namespace brask::ui
