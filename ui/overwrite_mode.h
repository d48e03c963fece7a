// The program-wide typing mode: insert (the start) or overwrite, toggled
// by the Insert key wherever the focus is (TOverwriteTyping, the Qt side,
// watches the keys) and shown by the main window's "Ins" panel. While
// overwrite is on, a character typed into a line edit replaces the one at
// the cursor instead of being inserted; a selection is replaced as usual.
// Used only from the GUI thread.
#pragma once

#include <functional>

namespace brask::ui {

bool OverwriteMode();
void SetOverwriteMode(bool on);
inline void ToggleOverwriteMode() { SetOverwriteMode(!OverwriteMode()); }

// Told the new mode after each change (the "Ins" panel); one listener,
// nullptr removes it. Returns the listener it replaced.
std::function<void(bool overwrite)> SetOverwriteModeListener(std::function<void(bool overwrite)> listener);

}  // namespace brask::ui
