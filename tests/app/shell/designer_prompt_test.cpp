// The designer password's rules: an exact comparison that grants or
// clears DesignerAllowed, Esc leaving it alone, and an installation
// without a password never granting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/format_form_logic.h"
#include "app/shell/program_state.h"

namespace brask::shell {
namespace {

TEST(DesignerPromptRules, SequencesOfEntries) {
  struct Step {
    const char* key;  // "enter" or "esc"
    const char* typed;
    bool allowedAfter;
  };
  struct Case {
    const char* setting;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // Right, then wrong clears it, then Esc with the right text leaves it.
      {"Rep0rts", {{"enter", "Rep0rts", true}, {"enter", "rep0rts", false}, {"esc", "Rep0rts", false}}},
      // Esc after a grant keeps it.
      {"Rep0rts", {{"enter", "Rep0rts", true}, {"esc", "wrong", true}}},
      // Blanks count.
      {"Rep0rts", {{"enter", "Rep0rts ", false}, {"enter", " Rep0rts", false}}},
      // No setting never grants, not even to an empty text.
      {"", {{"enter", "", false}, {"enter", "anything", false}}},
  };
  for (const Case& c : cases) {
    TProgramState state;
    state.Settings.DesignerPassword = c.setting;
    TFormatFormLogic logic(state);
    int n = 0;
    for (const Step& s : c.steps) {
      if (std::string(s.key) == "enter") logic.Enter(s.typed);
      EXPECT_EQ(state.DesignerAllowed, s.allowedAfter) << "setting '" << c.setting << "' step " << n;
      ++n;
    }
  }
}

}  // namespace
}  // namespace brask::shell
