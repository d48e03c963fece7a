// IStartupView: what start-up and the table check show while they run.
// The splash window implements it; tests and the console program record
// or print what they are told.
#pragma once

#include <string>

namespace brask::shell {

class IStartupView {
 public:
  virtual ~IStartupView() = default;
  // The splash screen appears with the program's version, and goes.
  virtual void ShowSplash(const std::string& version) = 0;
  virtual void CloseSplash() = 0;
  // The splash screen's status line, shown at once.
  virtual void SetStatusText(const std::string& text) = 0;
  // The splash screen's gauge, 0 to 100 (a table being repaired).
  virtual void SetProgress(int percent) = 0;
  // A message box with an OK button: an error, or a warning.
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowWarning(const std::string& text) = 0;
};

}  // namespace brask::shell
