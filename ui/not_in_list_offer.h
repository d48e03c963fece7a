// The offer to add a value typed into a look-up drop-down that its list
// lacks: the question "<Thing> not found. Do you wish to add?" (a "Confirm"
// box with Yes and No, No the default unless the form says Yes); Yes
// appends the row to the list's table, after which the drop-down reads its
// list again and takes the text; No refuses the text, which stays in the
// drop-down with the focus.
#pragma once

#include <functional>
#include <string>

namespace brask::ui {

struct TNotInListOffer {
  // "Business type", "Town": the start of the question.
  std::string Thing;
  bool YesIsDefault = false;
  // Shows the question; true for Yes.
  std::function<bool(const std::string& question, bool yesIsDefault)> Ask;
  // Appends a row for text to the list's table (posted). Raises what the
  // table raises; the text is then refused.
  std::function<void(const std::string& text)> Append;
};

std::string NotInListQuestion(const std::string& thing);

// What the drop-down's not-in-list handler does with offer: ask, and on
// Yes append and accept.
void AnswerNotInList(const TNotInListOffer& offer, const std::string& text, bool& accept);

}  // namespace brask::ui
