// Tfrm11K, the e-mail address list import ("Import 11K Email Addresses")
// over TListImportLogic: the source directory with its browse button, the
// fixed labels, "&Start", "Close" and the status bar with its progress
// bar.
#pragma once

#include <memory>

#include "app/messaging/list_import_logic.h"
#include "app/shell/job_dialog.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QToolButton;

namespace brask::ui {
class TQtMarkedField;
class TWaitCursor;
}  // namespace brask::ui

namespace brask::messaging {

class Tfrm11K : public shell::TJobDialog {
 public:
  Tfrm11K(shell::TProgramState& state, shell::TdtaMod& mod, QWidget* parent = nullptr);
  ~Tfrm11K() override;

  TListImportLogic& Logic() { return logic_; }

  QLineEdit* edtDirectory;
  QToolButton* btnBrowse;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QStatusBar* staBar;
  QLabel* staPanel;
  QProgressBar* gauPrg;

 protected:
  void showEvent(QShowEvent* event) override;
  bool JobRunning() const override { return logic_.Running(); }

 private:
  void LeaveDirectory();
  void Sync();

  TListImportLogic logic_;
  ui::TQtMarkedField* directoryMark_ = nullptr;
  bool shown_ = false;
  std::unique_ptr<ui::TWaitCursor> wait_;
};

}  // namespace brask::messaging
