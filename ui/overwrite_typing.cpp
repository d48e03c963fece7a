#include "ui/overwrite_typing.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "ui/overwrite_mode.h"

namespace brask::ui {

namespace {

// The line edit a key sent to w types into, or nullptr.
QLineEdit* TypingTarget(QObject* w) {
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit;
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->isEditable() ? combo->lineEdit() : nullptr;
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) return spin->findChild<QLineEdit*>();
  return nullptr;
}

// Selects the characters the typed text will replace (as many characters,
// not code units, as it holds), when there is no selection.
void SelectTypedOver(QLineEdit* edit, const QString& typed) {
  if (edit->isReadOnly() || edit->hasSelectedText() || !edit->inputMask().isEmpty()) return;
  const QString text = edit->text();
  const int cursor = edit->cursorPosition();
  int end = cursor;
  for (int i = 0; i < typed.size() && end < text.size(); ++i) {
    if (typed[i].isLowSurrogate()) continue;  // counted with its high half
    end += text[end].isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
  }
  if (end > cursor) edit->setSelection(cursor, end - cursor);
}

bool IsTypedText(const QKeyEvent* key) {
  const QString text = key->text();
  if (text.isEmpty()) return false;
  if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  for (const QChar c : text)
    if (!c.isPrint() && !c.isSurrogate()) return false;
  return true;
}

}  // namespace

TOverwriteTyping::TOverwriteTyping(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

TOverwriteTyping::~TOverwriteTyping() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool TOverwriteTyping::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    insert_receiver_ = nullptr;
    return false;
  }
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Insert) {
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    // A key its target leaves alone goes on to the target's parents: the
    // press counts once, until its release.
    auto* w = static_cast<QWidget*>(watched);
    if (insert_receiver_ != nullptr && w->isAncestorOf(insert_receiver_)) return false;
    insert_receiver_ = w;
    ToggleOverwriteMode();
    return false;
  }
  if (auto* memo = qobject_cast<QPlainTextEdit*>(watched)) {
    memo->setOverwriteMode(OverwriteMode());
    return false;
  }
  if (auto* memo = qobject_cast<QTextEdit*>(watched)) {
    memo->setOverwriteMode(OverwriteMode());
    return false;
  }
  if (!OverwriteMode() || !IsTypedText(key)) return false;
  if (QLineEdit* edit = TypingTarget(watched)) SelectTypedOver(edit, key->text());
  return false;
}

}  // namespace brask::ui
