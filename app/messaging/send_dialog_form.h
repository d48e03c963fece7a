// TfrmSendsms, the send dialog over TSendDialogLogic ("Send E-Mail", "Send
// SMS", "Print Mailing Labels"): the message combo with "&Manage" (or the
// label format with "&Format"), "Selection Method" with "Se&lect", the
// recipients grid ("Contact", "Sent"/"Printed" ticks written at once,
// "Company"; several rows may be selected; the pop-up menu marks them
// processed or unprocessed), "S&kip Sent", "To" (labels), "&Start" /
// "&Print" and "Close". Labels print through a report container of the
// dialog's own.
//
// TfrmFselect, the individual/group selector over TRecipientSelectorLogic
// ("Select Individual/Group").
#pragma once

#include <memory>

#include "app/messaging/recipient_selector_logic.h"
#include "app/messaging/send_dialog_logic.h"
#include "ui/kit_dialog.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace brask::ui {
class TQtMarkedField;
class TWaitCursor;
}  // namespace brask::ui

namespace brask::messaging {

class TfrmRepcon;

class TfrmSendsms : public ui::TKitDialog {
 public:
  TfrmSendsms(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry,
              const shell::TFormFactory& forms, QWidget* parent = nullptr);
  ~TfrmSendsms() override;

  TSendDialogLogic& Logic() { return logic_; }
  TfrmRepcon& Container() { return *repcon_; }

  QLabel* lblSelectMsg;
  QComboBox* cboSms;
  QPushButton* cmdMaintain;
  QGroupBox* rdgMethod;
  QRadioButton* rdbIndividual;
  QRadioButton* rdbAdvanced;
  QPushButton* cmdSelect;
  QTableWidget* grdSelect;
  QLabel* lblSendsms;
  QCheckBox* chkSkipsent;
  QGroupBox* rdgOutput;
  QRadioButton* rdbScreen;
  QRadioButton* rdbPrinter;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QMenu* popGrid;
  QAction* mnuProc;
  QAction* mnuUproc;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void FillMessages();
  void FillGrid();
  void LeaveCombo();
  void StartClicked();
  void Mark(bool processed);
  bool PrintLabels(bool toPrinter);
  void DesignLabels();

  TSendDialogLogic logic_;
  std::unique_ptr<TfrmRepcon> repcon_;
  ui::TQtMarkedField* comboMark_ = nullptr;
  bool shown_ = false;
  bool filling_ = false;
  bool closed_ = false;
};

class TfrmFselect : public ui::TKitDialog {
 public:
  TfrmFselect(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry,
              const shell::TFormFactory& forms, QWidget* parent = nullptr);
  ~TfrmFselect() override;

  TRecipientSelectorLogic& Logic() { return logic_; }

  QTableWidget* grdSelect;
  QLabel* lblCount;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QPushButton* cmdDeselectall;
  QPushButton* cmdSelectall;
  QPushButton* cmdGroup;
  QProgressBar* gauPrg;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void FillGrid();
  void Sync();
  void SelectAllClicked(QPushButton* button);

  TRecipientSelectorLogic logic_;
  bool shown_ = false;
  bool filling_ = false;
  bool closed_ = false;
  std::unique_ptr<ui::TWaitCursor> wait_;
};

}  // namespace brask::messaging
