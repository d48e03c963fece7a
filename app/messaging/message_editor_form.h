// TfrmEmaildet: the window of the message editor rules
// (message_editor_logic.h). Tabs "Details  " and "Log  " (pgcEmaildet);
// on Details the subject edtEmailsubject, the body memEmailmess with
// lblMessage, the attachments memEmailfile with "&Attachment(s):" and
// cmdFile "&File(s)", the read-only edtEmaildate "Date/Time Sent:", the
// legend of template codes and, for SMS, lblMaxsms and lblCursms; on Log
// memEmaillog; a navigator (navEmail, display from the list only);
// cmdOK "Sa&ve", cmdNext "&Next", cmdSpell "Spell Check", cmdCancel
// "Cancel". F2 in the subject or the body replaces the body from a file;
// Esc closes from the subject, body, attachments and log.
#pragma once

#include <map>

#include "app/messaging/message_editor_logic.h"
#include "ui/kit_dialog.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace brask::ui {
class TNavigatorBar;
}

namespace brask::messaging {

class TfrmEmaildet : public ui::TKitDialog, private TEmaildetView {
 public:
  TfrmEmaildet(shell::TdtaMod& module, shell::TProgramState& state, QWidget* parent = nullptr);

  QTabWidget* pgcEmaildet;
  QLineEdit* edtEmailsubject;
  QLabel* lblMessage;
  QPlainTextEdit* memEmailmess;
  QLabel* lblAttachments;
  QPlainTextEdit* memEmailfile;
  QPushButton* cmdFile;
  QLineEdit* edtEmaildate;
  QLabel* lblMaxsms;
  QLabel* lblCursms;
  QPlainTextEdit* memEmaillog;
  ui::TNavigatorBar* navEmail;
  QPushButton* cmdOK;
  QPushButton* cmdNext;
  QPushButton* cmdSpell;
  QPushButton* cmdCancel;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* Control(TControl control) const;
  ui::TMarkedField& Field(TControl control) override;
  std::string Text(TControl control) const override;
  void SetText(TControl control, const std::string& text) override;
  void SelectText(TControl control) override;
  void Focus(TControl control) override;
  void SetCaption(const std::string& caption) override;
  void SetSaveEnabled(bool enabled) override;
  void ShowSmsLayout() override;
  void ShowEditLayout() override;
  void ShowDisplayLayout(bool navigator) override;
  void SetCounter(const std::string& text, TColour colour) override;
  int Tab() const override;
  void ShowTab(int tab) override;
  TSize ClientSize() const override;
  void SetClientSize(TSize size) override;
  TSize ScreenSize() const override;
  void Close(bool saved) override;
  void SpellCheck();
  void KeepSmsLength();

  std::map<TControl, ui::TMarkedField*> fields_;
  TEmaildetLogic logic_;
  shell::TdtaMod& module_;
  QWidget* log_tab_ = nullptr;
  QGridLayout* details_grid_ = nullptr;
  bool sms_ = false;
  bool shown_ = false;
  bool closing_ = false;
  bool limiting_ = false;
};

}  // namespace brask::messaging
