// TMessageDialogs: the message boxes the data layer shows, behind a small
// interface so that rules can be tested with a recording fake and the
// program shows real boxes (TQtMessageDialogs).
#pragma once

#include <string>

namespace brask::ui {

class TMessageDialogs {
 public:
  virtual ~TMessageDialogs() = default;
  // An error box with one OK button.
  virtual void ShowError(const std::string& text) = 0;
  // A question with Yes and No, captioned "Confirm", No the default; true
  // for Yes.
  virtual bool Confirm(const std::string& text) = 0;
};

}  // namespace brask::ui
