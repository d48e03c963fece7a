/*
 * Asks about adding a missing value and appends it on yes; accept turns true only after Append
 * returns, so a throw leaves it false.
 */
#include "ui/not_in_list_offer.h"

namespace brask::ui {

std::string NotInListQuestion(const std::string& thing) { return thing + " not found. Do you wish to add?"; }

void AnswerNotInList(const TNotInListOffer& offer, const std::string& text, bool& accept) {
  accept = false;
  if (!offer.Ask || !offer.Append) return;
  if (!offer.Ask(NotInListQuestion(offer.Thing), offer.YesIsDefault)) return;
  offer.Append(text);
  accept = true;
}

}  // namespace brask::ui
