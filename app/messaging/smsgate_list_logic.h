// The rules of the SMS gateway list (TfrmSmsgateb, "Manage SMS Gateway
// Data"): a grid of the gateways' names over tblSmsgate.
//
// - Show: the first row.
// - Add opens the details form ("TfrmSmsgated") with 900105; Change with
//   900110 and Display with 900115, both only for a current row (record
//   above 0).
// - Delete, for a current row: the gateway named in the preferences row
//   is refused with the warning "SMS gateway data cannot be deleted because
//   it is referenced by the Preferences table"; otherwise, after "Are you
//   sure you want to delete this SMS gateway's data and all its error
//   codes?" (No the default), the row goes and so do its error codes
//   (one statement on the table module's scratch query); the reference
//   tables are refreshed.
#pragma once

namespace brask::shell {
class TdtaMod;
class TFormFactory;
}  // namespace brask::shell

namespace brask::messaging {

// Operation codes of the details form and the error-code form.
constexpr int kGatewayAdd = 900105;
constexpr int kGatewayChange = 900110;
constexpr int kGatewayDisplay = 900115;
constexpr int kErrorAdd = 900200;
constexpr int kErrorChange = 900205;

class TSmsgatebLogic {
 public:
  // forms: the registry holding "TfrmSmsgated".
  TSmsgatebLogic(shell::TdtaMod& module, const shell::TFormFactory& forms) : module_(module), forms_(forms) {}

  void Show();
  void AddPressed();
  void ChangePressed();
  void DisplayPressed();
  void DeletePressed();

 private:
  int CurrentRecord() const;
  void OpenDetails(int code);

  shell::TdtaMod& module_;
  const shell::TFormFactory& forms_;
};

}  // namespace brask::messaging
