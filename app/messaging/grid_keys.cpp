/*
 * Watches the key presses of one list view: Enter and Delete run the stored actions, a double
 * click runs the Enter action, and other keys pass on.
 */
#include "app/messaging/grid_keys.h"

#include <QAbstractItemView>
#include <QKeyEvent>

#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"

namespace brask::messaging {

TGridKeys::TGridKeys(QAbstractItemView* grid, std::function<void()> onEnter, std::function<void()> onDelete)
    : QObject(grid), grid_(grid), on_enter_(std::move(onEnter)), on_delete_(std::move(onDelete)) {
  ui::TFormKeys::SetEnterMovesOn(grid, false);
  ui::TFormKeys::SetEscapeCloses(grid, true);
  grid->installEventFilter(this);
  connect(grid, &QAbstractItemView::doubleClicked, this, [this] {
    if (on_enter_) ui::RunGuarded(on_enter_);
  });
}

bool TGridKeys::eventFilter(QObject* watched, QEvent* event) {
  if (watched != grid_ || event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // The keypad's Enter carries KeypadModifier, so that one is let through; Shift+Del is not
  // handled here.
  if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  const std::function<void()>* action = nullptr;
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) action = &on_enter_;
  if (key->key() == Qt::Key_Delete) action = &on_delete_;
  if (action == nullptr) return false;
  if (*action) ui::RunGuarded(*action);
  // The key is consumed even when its action is empty.
  return true;
}

}  // namespace brask::messaging
