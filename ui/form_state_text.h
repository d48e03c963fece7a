// FormStateText: a form's controls as text, one line per named control in
// tab order, for state tables in tests and for looking at a form by hand:
// the object name, the shown value in quotes, then "disabled", "read-only",
// "bad" (marked yellow) and "focus" where they apply. Secret edits show
// "<secret>" in place of their text, whatever it holds.
#pragma once

#include <string>

class QWidget;

namespace brask::ui {

std::string FormStateText(const QWidget* form);
// One control's line (without its name), for a single check.
std::string ControlStateText(const QWidget* control);

}  // namespace brask::ui
