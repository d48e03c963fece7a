// The rules of the message list (TfrmEmailbrow) for e-mail (table email)
// or SMS (table sms), by operation code: 900000 and 900030 list SMS,
// anything else e-mail; 800030 and 900030 offer Send, 800000 and 900000
// hide it.
//
// - Show: the caption ("Send/Maintain E-Mail Message", "Send/Maintain SMS
//   Message", "Manage SMS Messages" or "Manage E-Mail Messages"), the grid
//   ("Date Sent", "Subject") on the medium's table, the last row.
// - Row changes: Change only for an unsent row (no send date), Add From
//   only for a sent one.
// - Add, Change and Display (the latter two for a current row) open the
//   editor ("TfrmEmaildet") with the medium's code after the module check
//   of that code.
// - Delete (module 800025/900025): "Are you sure you want to delete this
//   e-mail message?" / "... SMS message?" (No the default).
// - Add From (module 800005/900005): an unsent row is the warning "E-mail
//   not sent yet" / "SMS not sent yet"; a sent one is copied into a new
//   unsent row: subject + " (Re-Send)", the body and, for e-mail, the
//   attachments and emailto (no date, no log), html set from the body as
//   Save sets it.
// - Send: an unsent row opens the send job ("TfrmMailsend") with the
//   list's own code; a sent one is the warning "E-mail already sent" /
//   "SMS already sent".
#pragma once

#include <string>

namespace brask::components {
class TBRDBTable;
}
namespace brask::data {
class TDataSource;
}
namespace brask::shell {
class TdtaMod;
class TFormFactory;
}  // namespace brask::shell

namespace brask::messaging {

class TEmailbrowView {
 public:
  virtual ~TEmailbrowView() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  // The grid over source, its columns "Date Sent" (dateField) and
  // "Subject" (subjectField).
  virtual void ShowGrid(data::TDataSource* source, const std::string& dateField, const std::string& subjectField) = 0;
  // Hidden: the buttons below move up.
  virtual void SetSendVisible(bool visible) = 0;
  virtual void SetChangeEnabled(bool enabled) = 0;
  virtual void SetAddFromEnabled(bool enabled) = 0;
  virtual void FocusGrid() = 0;
};

class TEmailbrowLogic {
 public:
  // forms: the registry holding "TfrmEmaildet" and "TfrmMailsend".
  TEmailbrowLogic(TEmailbrowView& view, shell::TdtaMod& module, const shell::TFormFactory& forms)
      : view_(view), module_(module), forms_(forms) {}

  void Show(int tag);
  void RowChanged();
  void AddPressed();
  void ChangePressed();
  void DisplayPressed();
  void DeletePressed();
  void AddFromPressed();
  void SendPressed();

  bool Sms() const { return sms_; }
  bool ChangeEnabled() const { return change_enabled_; }

 private:
  components::TBRDBTable& Table() const;
  int CurrentRecord() const;
  bool CurrentSent() const;
  void OpenEditor(int code);

  TEmailbrowView& view_;
  shell::TdtaMod& module_;
  const shell::TFormFactory& forms_;
  int tag_ = 0;
  bool sms_ = false;
  bool change_enabled_ = false;
};

}  // namespace brask::messaging
