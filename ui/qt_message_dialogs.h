// TQtMessageDialogs: TMessageDialogs shown as Qt message boxes over the
// active window, captioned with the application's name (errors) or
// "Confirm" (questions).
#pragma once

#include "ui/message_dialogs.h"

namespace brask::ui {

class TQtMessageDialogs : public TMessageDialogs {
 public:
  void ShowError(const std::string& text) override;
  bool Confirm(const std::string& text) override;
};

}  // namespace brask::ui
