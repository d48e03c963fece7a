/*
 * Decides whether a typed password grants the designer and stores the answer in the shared program
 * state; also opens the prompt through the form registry, which throws when "TfrmFormat" is not
 * registered.
 */
#include "app/shell/format_form_logic.h"

#include "app/shell/form_factory.h"
#include "app/shell/program_state.h"

namespace brask::shell {

bool DesignerPasswordMatches(const std::string& setting, const std::string& typed) {
  if (setting.empty() || typed.size() != setting.size()) return false;
  // Every byte is looked at, whatever the first difference.
  unsigned char diff = 0;
  // Differing bits gather in diff: "ab" against "aB" leaves 0x20, so the result is false.
  for (size_t i = 0; i < setting.size(); ++i)
    diff |= static_cast<unsigned char>(setting[i] ^ typed[i]);
  return diff == 0;
}

void TFormatFormLogic::Enter(const std::string& text) {
  state_.DesignerAllowed = DesignerPasswordMatches(state_.Settings.DesignerPassword, text);
}

void ShowFormatForm() { ShowForm("TfrmFormat"); }

}  // namespace brask::shell
