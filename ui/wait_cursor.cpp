/*
 * Pushes a wait cursor onto Qt's override stack and pops it on destruction.
 */
#include "ui/wait_cursor.h"

#include <QApplication>
#include <QCursor>

namespace brask::ui {

TWaitCursor::TWaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

TWaitCursor::~TWaitCursor() { QApplication::restoreOverrideCursor(); }

}  // namespace brask::ui
