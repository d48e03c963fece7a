// The messaging windows in the program's form registry, under the names
// the main window and the other forms open them by: "TfrmBackup" (tag
// 900300 backup, 900400 restore), "Tfrm11K" (the e-mail address list
// import), "TfrmExport" (export of the selected contacts), "TfrmImport"
// (tag 300115 mail-client CSV file, 300120 other software), "TfrmSmsgateb"
// (the SMS gateway list), "TfrmSmsgated" (a gateway's details),
// "TfrmSmserrd" (a gateway's error code), "TfrmEmailbrow" (the e-mail and
// SMS message list), "TfrmEmaildet" (the message editor, also opened by
// the send job's View) and "TfrmMailsend" (the send job: tag 800030
// e-mail, 900030 SMS, on the message table's current row).
#pragma once

#include <functional>

namespace brask::shell {
class TFormFactory;
struct TProgramState;
class TdtaMod;
class TdtaQry;
class TdtaTemp;
}  // namespace brask::shell

namespace brask::messaging {

// The program's data modules, as the forms find them when they open.
struct TMessagingModules {
  shell::TdtaTemp* Temp = nullptr;
  shell::TdtaMod* Mod = nullptr;
  shell::TdtaQry* Qry = nullptr;
};

// REQUIRES: factory and state outlive the registrations (the forms open
// each other through factory); modules answers the data modules (all three
// made) whenever a form is created.
void RegisterMessagingForms(shell::TFormFactory& factory, shell::TProgramState& state,
                            std::function<TMessagingModules()> modules);

}  // namespace brask::messaging
