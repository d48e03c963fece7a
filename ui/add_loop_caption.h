// TAddLoopCaption: the caption of a detail form that stays open after
// Save to add the next record: the form's head ("Adding Company Data",
// "Adding Town Data") and, in add mode, the running count: " (Count: 1)"
// on opening, then " (Count: 2)", " (Count: 3)" after each Save. Some
// forms write a blank before the colon after a Save (" (Count : 2)"); they
// set SpaceAfterSave.
#pragma once

#include <string>

namespace brask::ui {

class TAddLoopCaption {
 public:
  // head: the whole caption without the count; adding: whether the count
  // shows (change and display modes show the head alone).
  TAddLoopCaption(std::string head, bool adding, bool spaceAfterSave = false)
      : head_(std::move(head)), adding_(adding), space_after_save_(spaceAfterSave) {}

  int Count() const { return count_; }
  // A Save went through: the count rises.
  void Saved() {
    ++count_;
    saved_ = true;
  }
  std::string Text() const {
    if (!adding_) return head_;
    return head_ + (saved_ && space_after_save_ ? " (Count : " : " (Count: ") + std::to_string(count_) + ")";
  }

 private:
  std::string head_;
  bool adding_;
  bool space_after_save_;
  bool saved_ = false;
  int count_ = 1;
};

}  // namespace brask::ui
