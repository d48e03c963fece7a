/*
 * Keeps the shared state in a function-local static.
 */
#include "app/shell/program_state.h"

namespace brask::shell {

TProgramState& ProgramState() {
  static TProgramState state;
  return state;
}

// Assigns into the same object, so references already held stay valid.
void ResetProgramState() { ProgramState() = TProgramState{}; }

void LoadSettings(const std::string& path) { ProgramState().Settings = TInstallationSettings::Load(path); }

}  // namespace brask::shell
