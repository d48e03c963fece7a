// The messaging windows in the program's form registry, under the names
// the main window and the other forms open them by: "TfrmSmsgateb" (the
// SMS gateway list), "TfrmSmsgated" (a gateway's details), "TfrmSmserrd"
// (a gateway's error code), "TfrmEmailbrow" (the e-mail and SMS message
// list) and "TfrmEmaildet" (the message editor, also opened by the send
// job's View). The list's Send opens "TfrmMailsend" (the send job), which
// the send job registers.
#pragma once

namespace brask::shell {
class TdtaMod;
class TdtaQry;
class TFormFactory;
struct TProgramState;
}  // namespace brask::shell

namespace brask::messaging {

// REQUIRES: factory, module, queries and state outlive the registrations
// (the forms open each other through factory).
void RegisterMessagingForms(shell::TFormFactory& factory, shell::TdtaMod& module, shell::TdtaQry& queries,
                            shell::TProgramState& state);

}  // namespace brask::messaging
