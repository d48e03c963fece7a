// TfrmMailsend, the send-job form ("Send E-Mail", tag 800030; "Send SMS",
// tag 900030) over TMailsendLogic: the options (personalised mail, BCC
// per mail) with "View Message", the sender, visible recipient and
// subject, the log memo, the notice, "&Start" and "Close" (which reads
// "Stop" while the job runs), and the status bar with the step and the
// progress bar. The job runs on a worker thread; its reports reach the
// window through queued calls, so the window paints and Stop works
// throughout, a pause included.
#pragma once

#include <memory>

#include "app/messaging/mailsend_logic.h"
#include "app/shell/job_dialog.h"

class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStatusBar;

namespace brask::ui {
class TWaitCursor;
}

namespace brask::messaging {

class TfrmMailsend : public shell::TJobDialog {
 public:
  TfrmMailsend(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry,
               const shell::TFormFactory& forms, QWidget* parent = nullptr);
  ~TfrmMailsend() override;

  TMailsendLogic& Logic() { return logic_; }

  QGroupBox* grpCriteria;
  QCheckBox* chkEmailonebyone;
  QLabel* lblMaxbcc;
  QSpinBox* spnMaxbcc;
  QPushButton* cmdView;
  QLabel* lblEmailfrom;
  QLineEdit* edtEmailfrom;
  QLabel* lblEmailto;
  QLineEdit* edtEmailto;
  QLabel* lblEmailSubject;
  QLineEdit* edtEmailSubject;
  QLabel* lblStatus;
  QPlainTextEdit* memStatus;
  QLabel* staMsg;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QStatusBar* staBar;
  QLabel* staPanel;
  QProgressBar* gauPrg;

 protected:
  void showEvent(QShowEvent* event) override;
  bool JobRunning() const override { return logic_.Running(); }
  void CloseJob() override;

 private:
  void Sync();
  void StartClicked();
  void CancelClicked();

  TMailsendLogic logic_;
  QHBoxLayout* options_row_ = nullptr;
  std::unique_ptr<ui::TWaitCursor> wait_;
  bool shown_ = false;
  bool was_running_ = false;
  size_t lines_shown_ = 0;
};

}  // namespace brask::messaging
