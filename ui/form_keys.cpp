#include "ui/form_keys.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include "ui/qt_field_editors.h"

namespace brask::ui {

namespace {

const char kEnterMovesOn[] = "braskEnterMovesOn";
const char kEscapeCloses[] = "braskEscapeCloses";

bool IsMemo(const QWidget* w) {
  return qobject_cast<const QPlainTextEdit*>(w) != nullptr || qobject_cast<const QTextEdit*>(w) != nullptr;
}

// The property set on w or on a widget between w and the form; invalid
// when none is.
QVariant InheritedProperty(const QWidget* w, const QWidget* form, const char* name) {
  for (const QWidget* p = w; p != nullptr; p = p->parentWidget()) {
    const QVariant v = p->property(name);
    if (v.isValid()) return v;
    if (p == form) break;
  }
  return {};
}

// A cell editor of a list or grid: its Enter and Esc belong to the view
// (commit, cancel).
bool IsCellEditor(const QWidget* w) {
  for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget())
    if (qobject_cast<const QAbstractItemView*>(p) != nullptr) return true;
  return false;
}

// The number of focus handlers running; while above 0 focus events call
// no handler.
int g_focus_handlers = 0;

class TFocusWatch : public QObject {
 public:
  TFocusWatch(QWidget* control, std::function<void()> onEnter, std::function<void()> onLeave)
      : QObject(control), control_(control), on_enter_(std::move(onEnter)), on_leave_(std::move(onLeave)) {
    control->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::FocusIn && type != QEvent::FocusOut) return false;
    if (watched != control_ || g_focus_handlers > 0) return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return false;
    const bool entering = type == QEvent::FocusIn;
    if (!(entering ? on_enter_ : on_leave_)) return false;
    // After the focus change is complete: a handler that moves the focus
    // then starts a change of its own rather than one inside Qt's.
    QMetaObject::invokeMethod(
        this,
        [this, entering] {
          if (!control_->isVisible()) return;  // the form closed meanwhile
          if (entering && !control_->hasFocus()) return;  // a rule sent the focus elsewhere first
          TFocusHandlerScope scope;
          RunGuarded(entering ? on_enter_ : on_leave_);
        },
        Qt::QueuedConnection);
    return false;
  }

 private:
  QWidget* control_;
  std::function<void()> on_enter_, on_leave_;
};

}  // namespace

TFormKeys::TFormKeys(QWidget* form) : QObject(form), form_(form) { qApp->installEventFilter(this); }

TFormKeys::~TFormKeys() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

void TFormKeys::SetEnterMovesOn(QWidget* control, bool on) { control->setProperty(kEnterMovesOn, on); }

bool TFormKeys::EnterMovesOn(const QWidget* control) {
  const QVariant v = control->property(kEnterMovesOn);
  if (v.isValid()) return v.toBool();
  return !IsMemo(control);
}

void TFormKeys::SetEscapeCloses(QWidget* control, bool on) { control->setProperty(kEscapeCloses, on); }

bool TFormKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* w = static_cast<QWidget*>(watched);
  if (w->window() != form_ || !form_->isVisible()) return false;
  // A key its target leaves alone goes on to the target's parents; only
  // the delivery to the control with the focus counts.
  QWidget* focus = QApplication::focusWidget();
  if (focus != nullptr && focus != w) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  if (mods != Qt::NoModifier || IsCellEditor(w)) return false;
  // A key consumed here is accepted too: an ignored one would go on to
  // the parents of its target.
  auto consumed = [key] {
    key->accept();
    return true;
  };
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      if (auto* button = qobject_cast<QPushButton*>(w)) {
        if (button->isEnabled()) button->click();
        return consumed();
      }
      const QVariant explicitSetting = InheritedProperty(w, form_, kEnterMovesOn);
      const bool moves = explicitSetting.isValid() ? explicitSetting.toBool() : !IsMemo(w);
      if (!moves) return false;
      // The form's own Tab handling walks the focus chain from the focus
      // widget, honouring the tab order.
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      QCoreApplication::sendEvent(form_, &tab);
      return consumed();
    }
    case Qt::Key_Escape: {
      if (InheritedProperty(w, form_, kEscapeCloses).toBool()) {
        form_->close();
        return consumed();
      }
      if (escape_button_ != nullptr && escape_button_->isEnabled() && escape_button_->isVisible()) {
        escape_button_->click();
        return consumed();
      }
      return consumed();
    }
    default:
      return false;
  }
}

TFocusHandlerScope::TFocusHandlerScope() { ++g_focus_handlers; }
TFocusHandlerScope::~TFocusHandlerScope() { --g_focus_handlers; }

void WatchFocus(QWidget* control, std::function<void()> onEnter, std::function<void()> onLeave) {
  new TFocusWatch(control, std::move(onEnter), std::move(onLeave));
}

}  // namespace brask::ui
