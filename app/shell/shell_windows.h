// The shell's windows in the program's form registry, under the names the
// main window and the shell's routines open them by: "TfrmFormat" (the
// designer password prompt), "TfrmAccess" (module access and the login),
// "TfrmSuper" (the supervisor), "TfrmUsers" (the users), "TfrmModule"
// (the module levels) and "TfrmPrefer" (the preferences).
#pragma once

namespace brask::shell {

class TdtaMod;
class TFormFactory;
struct TProgramState;

// The designer password prompt alone (it needs no tables).
// REQUIRES: state outlives the registrations.
void RegisterShellForms(TFormFactory& factory, TProgramState& state);
// Every shell window. REQUIRES: state and module outlive the
// registrations; the database "MyData" exists when "TfrmModule" opens.
void RegisterShellForms(TFormFactory& factory, TProgramState& state, TdtaMod& module);

}  // namespace brask::shell
