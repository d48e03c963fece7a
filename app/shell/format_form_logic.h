// The rules of the designer password prompt (TfrmFormat, "Access
// Control"): the reports form offers its template designer only after
// this prompt received the installation's designer password.
//
// - Enter compares the typed text with the designer password exactly
//   (case and blanks count), sets DesignerAllowed to the outcome (a wrong
//   text clears an earlier grant) and closes the prompt.
// - Esc closes it and leaves DesignerAllowed as it was.
// - An installation without a designer password never grants, not even to
//   an empty text.
// The typed text is compared and dropped: it is never kept, shown or
// logged.
#pragma once

#include <string>

namespace brask::shell {

struct TProgramState;

class TFormatFormLogic {
 public:
  explicit TFormatFormLogic(TProgramState& state) : state_(state) {}

  // Enter with text in the password edit; the prompt closes. (Esc just
  // closes it.)
  void Enter(const std::string& text);

 private:
  TProgramState& state_;
};

// Whether typed is the designer password setting (never for an empty
// setting).
bool DesignerPasswordMatches(const std::string& setting, const std::string& typed);

// Opens the prompt ("TfrmFormat" from the program's form registry)
// modally and frees it, also when it fails.
void ShowFormatForm();

}  // namespace brask::shell
