// The keys every form of the program shares, and the focus moves its
// rules react to.
//
// TFormKeys (one per form, a child of it) watches the keys typed anywhere
// in the form's window:
// - Enter (Return or the keypad's Enter) moves the focus to the next
//   control in tab order and is consumed, as if Tab had been pressed. A
//   control opts out with SetEnterMovesOn(control, false) (it then gets the
//   key itself: a list whose Enter starts a change, an edit whose Enter
//   confirms); memos (plain and rich text edits) are opted out unless set
//   on. Enter on a push button presses the button.
// - Esc in a control chosen with SetEscapeCloses closes the form (the
//   first field and the memo of a data-entry form). Elsewhere it presses
//   the escape button when one is set and enabled (Cancel, Close), and
//   otherwise does nothing: a dialog never closes on Esc by itself.
// - The cell editors of lists and grids keep their Enter and Esc (they
//   commit and cancel the cell).
//
// WatchFocus calls a control's handlers when the focus enters it from, or
// leaves it for, another control of its window (Tab, Enter, a click, a
// rule moving the focus). Switching windows (a message box opening) and
// pop-ups do not count. The handlers run in order right after the focus
// change is complete (from the event loop), never inside Qt's own focus
// change: a handler that sends the focus back then makes an ordinary
// change (a line edit given the focus by Tab has its text selected, as
// it would be when tabbed into). Focus moves made while a handler runs
// call no further handlers, and an enter handler whose control lost the
// focus before it ran is dropped, so a leave handler that sends the focus
// back to its own control keeps the control the user was going to from
// being entered or left. A leave handler whose window has closed is
// dropped too. Handlers run guarded: an exception goes to the platform's
// exception hook. Tests process events after a key that moves the focus.
#pragma once

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace brask::ui {

class TFormKeys : public QObject {
 public:
  // Watches form's window until the form or this object goes.
  explicit TFormKeys(QWidget* form);
  ~TFormKeys() override;

  static void SetEnterMovesOn(QWidget* control, bool on);
  static bool EnterMovesOn(const QWidget* control);
  static void SetEscapeCloses(QWidget* control, bool on);

  // Pressed by Esc outside the controls that close the form; nullptr: none.
  void SetEscapeButton(QAbstractButton* button) { escape_button_ = button; }
  QAbstractButton* EscapeButton() const { return escape_button_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* form_;
  QPointer<QAbstractButton> escape_button_;
};

// See above; either handler may be empty. The watch goes with control.
void WatchFocus(QWidget* control, std::function<void()> onEnter, std::function<void()> onLeave);

// Marks a control's own focus handling (a drop-down committing its text
// on leaving) as a focus handler for its lifetime: focus moves made
// meanwhile call no WatchFocus handlers.
class TFocusHandlerScope {
 public:
  TFocusHandlerScope();
  ~TFocusHandlerScope();
  TFocusHandlerScope(const TFocusHandlerScope&) = delete;
  TFocusHandlerScope& operator=(const TFocusHandlerScope&) = delete;
};

}  // namespace brask::ui
