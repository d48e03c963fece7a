// TfrmPrefer, "Change Preferences": the window of the preferences rules
// (preferences_form_logic.h). Three tabs in pgcPrefer (Company, E-Mail,
// SMS) with the edits named after their fields (edtConumber, edtPort,
// spnPausecount, cboSmsgaterecno, edtSmsuserid, ...), the connection
// test's button cmdTest and labels lblPop3/lblSmtp on the E-Mail tab, and
// cmdNext "&Next Tab", cmdOK "Sa&ve" (not the default button) and
// cmdCancel "Cancel" (also Esc). Password edits are secret edits.
//
// The connection test runs each probe on a worker thread while the window
// keeps painting (user input waits until the probe ends, within its
// deadline); the form cannot close meanwhile.
#pragma once

#include <map>

#include "app/shell/preferences_form_logic.h"
#include "ui/kit_dialog.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace brask::shell {

class TfrmPrefer : public ui::TKitDialog, private TPreferFormView {
 public:
  TfrmPrefer(TdtaMod& module, TProgramState& state, QWidget* parent = nullptr);

  TPreferFormLogic& Logic() { return logic_; }

  QTabWidget* pgcPrefer;
  QComboBox* cboSmsgaterecno;
  QSpinBox* spnPausecount;
  QSpinBox* spnPausetime;
  QPushButton* cmdTest;
  QLabel* lblPop3;
  QLabel* lblSmtp;
  QPushButton* cmdNext;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  // The line edit of a control (nullptr for the spin edits and the
  // drop-down).
  QLineEdit* Edit(TControl control) const;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* Control(TControl control) const;
  ui::TMarkedField& Field(TControl control) override;
  std::string Text(TControl control) const override;
  void SetText(TControl control, const std::string& text) override;
  void SetEnabled(TControl control, bool enabled) override;
  void Focus(TControl control) override;
  void SetSaveEnabled(bool enabled) override;
  int Tab() const override;
  void ShowTab(int tab) override;
  void SetGatewayNames(const std::vector<std::string>& names) override;
  void SetGatewayIndex(int index) override;
  void HideProbeLabel(mail::MailProtocol protocol) override;
  void ShowProbeLabel(mail::MailProtocol protocol, const std::string& text, TColour colour,
                      const std::string& hint) override;
  void Close(bool saved) override;
  mail::ProbeResult RunProbe(mail::MailProtocol protocol, const mail::ProbeSettings& settings);

  std::map<TControl, QWidget*> controls_;
  std::map<TControl, ui::TMarkedField*> fields_;
  TPreferFormLogic logic_;
  bool shown_ = false;
  bool closing_ = false;
  bool testing_ = false;
};

}  // namespace brask::shell
