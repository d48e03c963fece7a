// The rules of the spell check dialog (TfrmSpell, "Spell Check") over a
// message body: it walks the words the checker does not know, in order,
// showing each with its suggestions.
//
// - Start: the first unknown word, or, when there is none, the
//   information "The spelling check is complete." and the dialog closes.
// - Replace (with the text of the "Change To" edit, a suggestion chosen
//   fills it): the word is replaced in the body; on to the next.
// - Ignore: the word is accepted for the rest of this check (every later
//   occurrence too); on to the next.
// - Add: the word goes into the user's word list and is accepted from
//   now on; a list that cannot be written is the warning "The word could
//   not be added to your word list" (the word is still accepted now).
// - Close: the check ends; the replacements made so far stay.
// Text() is the body with the replacements; Changed() whether there are
// any.
#pragma once

#include <string>
#include <vector>

#include "platform/spell/spell_checker.h"

namespace brask::messaging {

class TSpellCheckView {
 public:
  virtual ~TSpellCheckView() = default;
  // The word not found, its line of the body, the suggestions (the first
  // one in the "Change To" edit, or the word itself when there are none).
  virtual void ShowWord(const std::string& word, const std::string& context,
                        const std::vector<std::string>& suggestions) = 0;
  virtual void Close(bool changed) = 0;
};

class TSpellCheckLogic {
 public:
  TSpellCheckLogic(TSpellCheckView& view, spell::SpellChecker& checker, std::string text);

  void Start();
  void ReplacePressed(const std::string& replacement);
  void IgnorePressed();
  void AddPressed();
  void ClosePressed();

  const std::string& Text() const { return text_; }
  bool Changed() const { return changed_; }
  // The word shown; empty when the check has ended.
  std::string CurrentWord() const;

 private:
  // Moves to the next unknown word from next_ and shows it, or ends.
  void Advance();

  TSpellCheckView& view_;
  spell::SpellChecker& checker_;
  std::string text_;
  std::vector<spell::WordSpan> words_;
  size_t next_ = 0;     // index into words_ of the next word to check
  long current_ = -1;   // index of the word shown, -1 none
  bool changed_ = false;
  bool ended_ = false;
};

}  // namespace brask::messaging
