// TJobDialog: a window of the kit that runs a long job (a backup, an
// import, an export, a send job). While the job runs the window stays
// open: its close box, Esc and done() are refused. When it closes,
// CloseJob runs once (its failure goes to the platform's hook), so the
// rules save what they keep and let go of their tables whichever way the
// window was closed.
#pragma once

#include "ui/kit_dialog.h"

namespace brask::shell {

class TJobDialog : public ui::TKitDialog {
 public:
  using ui::TKitDialog::TKitDialog;

 protected:
  virtual bool JobRunning() const = 0;
  virtual void CloseJob() {}

  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

 private:
  bool closed_ = false;
};

}  // namespace brask::shell
