// The shell's windows in the program's form registry, under the names the
// main window and the shell's routines open them by: "TfrmFormat" (the
// designer password prompt).
#pragma once

namespace brask::shell {

class TFormFactory;
struct TProgramState;

// REQUIRES: state outlives the registrations.
void RegisterShellForms(TFormFactory& factory, TProgramState& state);

}  // namespace brask::shell
