// The shell's windows in the program's form registry, under the names the
// main window and the shell's routines open them by: "TfrmFormat" (the
// designer password prompt), "TfrmAccess" (module access and the login),
// "TfrmSuper" (the supervisor), "TfrmUsers" (the users), "TfrmModule"
// (the module levels), "TfrmPrefer" (the preferences), and with the query
// module "TfrmMaincols" (the column manager) and "TfrmAbout" (the About
// box).
#pragma once

namespace brask::shell {

class TdtaMod;
class TdtaQry;
class TFormFactory;
struct TProgramState;

// The designer password prompt alone (it needs no tables).
// REQUIRES: state outlives the registrations.
void RegisterShellForms(TFormFactory& factory, TProgramState& state);
// Every shell window. REQUIRES: state and module outlive the
// registrations; the database "MyData" exists when "TfrmModule" opens.
void RegisterShellForms(TFormFactory& factory, TProgramState& state, TdtaMod& module);
// Every shell window, the column manager and the About box included.
void RegisterShellForms(TFormFactory& factory, TProgramState& state, TdtaMod& module, TdtaQry& queries);

}  // namespace brask::shell
