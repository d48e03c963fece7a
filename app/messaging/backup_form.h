// TfrmBackup, the backup and restore form ("Backup Data Files" / "Restore
// Data Files") over TBackupFormLogic: the explanation memo, the archive
// name with its browse button, for a restore the "YES" confirmation,
// "&Start" and "Cancel", the warning label, the status memo and the
// status bar with its progress bar.
#pragma once

#include <memory>

#include "app/messaging/backup_form_logic.h"
#include "app/shell/job_dialog.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QToolButton;

namespace brask::ui {
class TWaitCursor;
}

namespace brask::messaging {

class TfrmBackup : public shell::TJobDialog {
 public:
  // The tag (kBackupTag, kRestoreTag) may also be set later, before the
  // form shows.
  TfrmBackup(shell::TProgramState& state, TBackupModules modules, int tag = kBackupTag,
             QWidget* parent = nullptr);
  ~TfrmBackup() override;

  TBackupFormLogic& Logic() { return logic_; }

  QPlainTextEdit* memMessage;
  QLabel* lblFilename;
  QLineEdit* edtFilename;
  QToolButton* btnBrowse;
  QLabel* lblStartrestore;
  QLineEdit* edtStartrestore;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QLabel* lblWarning;
  QPlainTextEdit* memStatus;
  QStatusBar* staBar;
  QLabel* staPanel;
  QProgressBar* gauPrg;

 protected:
  void showEvent(QShowEvent* event) override;
  bool JobRunning() const override { return logic_.Running(); }
  void CloseJob() override;

 private:
  void Browse();
  void StartClicked();
  void Sync();
  void ApplyFocus(TBackupFocus focus);

  TBackupFormLogic logic_;
  bool shown_ = false;
  std::unique_ptr<ui::TWaitCursor> wait_;
  size_t linesShown_ = 0;
};

}  // namespace brask::messaging
