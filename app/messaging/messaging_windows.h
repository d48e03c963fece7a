// The messaging windows in the program's form registry, under the names
// the main window and the other forms open them by: "TfrmSmsgateb" (the
// SMS gateway list), "TfrmSmsgated" (a gateway's details) and
// "TfrmSmserrd" (a gateway's error code).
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
