// TfrmSpell, "Spell Check": the window of the spell check rules
// (spell_check_logic.h): the word not found (edtWord) in its line
// (edtContext), "Change &To:" (edtChangeto, filled by the first
// suggestion or a suggestion chosen in lstSuggestions, where a double
// click replaces), cmdReplace "&Replace", cmdIgnore "&Ignore", cmdAdd
// "&Add" and cmdClose "Close" (also Esc).
#pragma once

#include <string>

#include "app/messaging/spell_check_logic.h"
#include "ui/kit_dialog.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace brask::messaging {

class TfrmSpell : public ui::TKitDialog, private TSpellCheckView {
 public:
  TfrmSpell(spell::SpellChecker& checker, std::string text, QWidget* parent = nullptr);

  // Starts the check and, unless it ends at once, shows the window
  // modally. Whether the text changed.
  bool Run();
  const std::string& Text() const { return logic_.Text(); }

  QLineEdit* edtWord;
  QLineEdit* edtContext;
  QLineEdit* edtChangeto;
  QListWidget* lstSuggestions;
  QPushButton* cmdReplace;
  QPushButton* cmdIgnore;
  QPushButton* cmdAdd;
  QPushButton* cmdClose;

 private:
  void ShowWord(const std::string& word, const std::string& context,
                const std::vector<std::string>& suggestions) override;
  void Close(bool changed) override;

  TSpellCheckLogic logic_;
  bool ended_ = false;
};

}  // namespace brask::messaging
