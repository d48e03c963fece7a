/*
 * Ties a window's placement to an INI file by watching the window's events. The constructor checks
 * the owner, takes its object name as the key and installs the event filter; Load then places the
 * window, and Save writes it back, at the latest from the destructor. The filter also records that
 * the window was shown, which Save requires, and does the snapping and dragging.
 */
#include "app/shell/form_size.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "app/shell/ini_file.h"

namespace brask::shell {

namespace {

// Right and bottom lie one past the last pixel: x 10 with width 100 gives 110, where
// QRect::right() would give 109.
TPlaceRect ToRect(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

}  // namespace

// Runs before the QObject base is attached to the owner, so the search cannot find the new object
// itself, and a throw leaves the window untouched.
QWidget* TFormSize::CheckedOwner(QWidget* owner) {
  if (owner == nullptr || !owner->isWindow()) throw EFormSizeError("Control parent must be a form!");
  for (QObject* child : owner->children())
    if (dynamic_cast<TFormSize*>(child) != nullptr)
      throw EFormSizeError("The form already contains a TFormSize component");
  return owner;
}

TFormSize::TFormSize(QWidget* owner) : QObject(CheckedOwner(owner)), owner_(owner) {
  SaveKey = owner->objectName().toStdString();
  owner->installEventFilter(this);
}

TFormSize::~TFormSize() {
  // The window is going (this object goes with its children): its last
  // placement is written now.
  try {
    // An exception must not leave a destructor, so a failed write is dropped here; a direct call
    // to Save reports it.
    Save();
  } catch (...) {
  }
  if (owner_ != nullptr) owner_->removeEventFilter(this);
}

TPlaceSize TFormSize::DesktopSize() const {
  if (desktop_.Width > 0 && desktop_.Height > 0) return desktop_;
  if (QScreen* screen = QGuiApplication::primaryScreen()) return {screen->geometry().width(), screen->geometry().height()};
  return {0, 0};
}

void TFormSize::Load() {
  if (owner_ == nullptr || !Active()) return;
  const TIniFile ini(FilePath());
  const std::optional<TPlacement> p =
      TWindowPlacement::Load(ini, SectionName(), ToRect(owner_->geometry()), owner_->isMaximized(), DesktopSize());
  if (!p) return;
  // The normal rectangle is set before maximising, so that restoring the window later returns to
  // it.
  owner_->setGeometry(p->Rect.Left, p->Rect.Top, p->Rect.Width(), p->Rect.Height());
  if (p->Maximized) owner_->setWindowState(owner_->windowState() | Qt::WindowMaximized);
}

void TFormSize::Save() {
  if (owner_ == nullptr || !shown_ || !Active()) return;
  // The file is read again first, so other sections in it survive the write.
  TIniFile ini(FilePath());
  TWindowPlacement::Save(ini, SectionName(), ToRect(owner_->normalGeometry()), owner_->isMaximized());
  ini.UpdateFile();
}

bool TFormSize::eventFilter(QObject* watched, QEvent* event) {
  if (watched != owner_) return false;
  switch (event->type()) {
    case QEvent::Show:
      shown_ = true;
      break;
    case QEvent::Move:
      // move() below raises another Move event; snapping_ stops that one from snapping again.
      if (Magnet && !snapping_ && owner_->isVisible()) {
        const QScreen* screen = owner_->screen();
        if (screen != nullptr) {
          const QRect frame = owner_->frameGeometry();
          const TPoint to = Snap({frame.x(), frame.y()}, {frame.width(), frame.height()},
                                 ToRect(screen->availableGeometry()));
          if (to.X != frame.x() || to.Y != frame.y()) {
            snapping_ = true;
            owner_->move(to.X, to.Y);
            snapping_ = false;
          }
        }
      }
      break;
    case QEvent::MouseButtonPress:
      // A press on the form itself (not on one of its controls) moves the
      // window, as a press on its caption would.
      if (DragAlways && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Once the system has taken over the move the press is consumed; otherwise it goes on to
        // the window as usual.
        if (QWindow* window = owner_->windowHandle(); window != nullptr && window->startSystemMove()) return true;
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace brask::shell
