// TfrmSpamchek, "Perform Duplicate Checks": the window of
// duplicate_check_logic.h. The explanation (read-only, never focused:
// entering it moves on to the local-part list, or its "&Change" box when
// the list is disabled), "List Of Local-&Parts To Include (One Per Line;
// Tab To Exit):" with "&Change", "List Of &Domain Names To Exclude (One
// Per Line; Tab To Exit):" with "C&hange", "&Start", "&Results", "Close",
// and "S&top" (shown only while the check runs); a progress bar and a
// status bar.
#pragma once

#include <memory>

#include "app/contacts/duplicate_check_logic.h"
#include "ui/kit_dialog.h"
#include "ui/wait_cursor.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace brask::shell {
class TdtaMod;
class TFormFactory;
}  // namespace brask::shell

namespace brask::contacts {

class TfrmSpamchek : public ui::TKitDialog, private TDuplicateCheckView {
 public:
  TfrmSpamchek(shell::TdtaMod& module, const shell::TFormFactory& forms, QWidget* parent = nullptr);
  ~TfrmSpamchek() override;

  QPlainTextEdit* memMessage;
  QPlainTextEdit* memPrefixspam;
  QPlainTextEdit* memSkipdomain;
  QCheckBox* chkPrefixspam;
  QCheckBox* chkSkipdomain;
  QPushButton* cmdStart;
  QPushButton* cmdResults;
  QPushButton* cmdStop;
  QPushButton* cmdCancel;
  QProgressBar* gauPrg;
  QLabel* lblStatus;

  TDuplicateCheckLogic& Logic() { return logic_; }
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QPlainTextEdit* Memo(TList list) const { return list == TList::Include ? memPrefixspam : memSkipdomain; }
  void SetListText(TList list, const std::string& text) override;
  void SetListEnabled(TList list, bool enabled) override;
  void SetResultsEnabled(bool enabled) override;
  void SetStatus(const std::string& text) override;
  void SetRunning(bool running) override;
  void ProgressStart(int maximum) override;
  void ProgressStep(int position) override;
  void ProgressEnd() override;
  void ProcessEvents() override;
  void FocusFirstChange() override;

  TDuplicateCheckLogic logic_;
  std::unique_ptr<ui::TWaitCursor> wait_;
  bool shown_ = false;
  bool closing_ = false;
};

}  // namespace brask::contacts
