// TFormSize: a form's memory of where it was. A non-visual object owned by
// the form (a child QObject of the window) that restores the window's
// position, size and maximised state from an INI file (Load, which the
// form calls once its own properties are set, before it is shown) and
// writes them back when the window goes (the object's destruction with the
// window, or Save). The rules are TWindowPlacement (window_placement.h);
// the desktop is the primary screen's size, or the one injected.
//
// Magnet snaps the window to the edges of the screen's work area while it
// is moved; DragAlways lets a press on the form's bare client area move
// the window. The main window uses neither.
#pragma once

#include <QObject>
#include <QPointer>
#include <stdexcept>

#include "app/shell/window_placement.h"

class QWidget;

namespace brask::shell {

class EFormSizeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TFormSize : public QObject, public TWindowPlacement {
 public:
  // owner must be a window ("Control parent must be a form!") holding no
  // other TFormSize ("The form already contains a TFormSize component");
  // both raise EFormSizeError. SaveKey starts as the owner's object name.
  explicit TFormSize(QWidget* owner);
  ~TFormSize() override;

  // Reads the file and places the window (nothing when not Active()).
  void Load();
  // Writes the window's normal rectangle and maximised state (nothing
  // when not Active(), or when the window was never shown). A file that
  // cannot be written is left as it was.
  void Save();

  // The desktop size for Load (tests); {0, 0}: the primary screen's.
  void SetDesktopSize(TPlaceSize size) { desktop_ = size; }
  TPlaceSize DesktopSize() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static QWidget* CheckedOwner(QWidget* owner);

  QPointer<QWidget> owner_;
  TPlaceSize desktop_{};
  bool shown_ = false;
  bool snapping_ = false;
};

}  // namespace brask::shell
