/*
 * Refuses to close a dialog while its job runs, and calls CloseJob before the first done() that is
 * let through.
 */
#include "app/shell/job_dialog.h"

#include <QCloseEvent>

#include "ui/qt_field_editors.h"

namespace brask::shell {

void TJobDialog::closeEvent(QCloseEvent* event) {
  if (JobRunning()) {
    event->ignore();
    return;
  }
  ui::TKitDialog::closeEvent(event);
}

void TJobDialog::done(int result) {
  if (JobRunning()) return;
  if (!closed_) {
    // Set before the call, so a done() reached from within CloseJob does not start it again.
    closed_ = true;
    ui::RunGuarded([this] { CloseJob(); });
  }
  ui::TKitDialog::done(result);
}

}  // namespace brask::shell
