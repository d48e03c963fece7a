// TNavigatorLogic: the rules of a record navigator, without the buttons.
//
// Buttons: First, Prior, Next, Last (moves), Insert, Delete, Edit, Post,
// Cancel, Refresh. Which are enabled follows the data source:
// - First and Prior while the dataset is active and not at its beginning;
//   Next and Last while it is active and not at its end;
// - Insert while the dataset can be modified; Edit while it can and is
//   not editing; Post and Cancel while it is editing; Delete while it can
//   be modified, is not editing and has a record; Refresh while it is
//   active and not editing;
// - nothing while the source is inactive or the navigator is disabled.
// Click does the button's operation (Delete first asks OnConfirmDelete
// when ConfirmDelete is set; a no leaves the record), then calls OnClick
// with the button. Failures propagate to the caller.
#pragma once

#include <array>
#include <functional>

#include "platform/dataset/data_link.h"

namespace brask::ui {

enum class TNavigateButton { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
constexpr int kNavigateButtonCount = 10;

class TNavigatorLogic {
 public:
  TNavigatorLogic();
  ~TNavigatorLogic();
  TNavigatorLogic(const TNavigatorLogic&) = delete;
  TNavigatorLogic& operator=(const TNavigatorLogic&) = delete;

  data::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(data::TDataSource* source);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool ConfirmDelete = true;

  bool ButtonEnabled(TNavigateButton button) const {
    return enabled_buttons_[static_cast<size_t>(button)];
  }
  void Click(TNavigateButton button);

  // Asked before a delete when ConfirmDelete is set; true deletes.
  std::function<bool()> OnConfirmDelete;
  // After a button's operation.
  std::function<void(TNavigateButton)> OnClick;
  // The enabled buttons may have changed.
  std::function<void()> OnStateChanged;

 private:
  class TLink : public data::TDataLink {
   public:
    explicit TLink(TNavigatorLogic& owner) : owner_(owner) {}

   protected:
    void ActiveChanged() override { owner_.Update(); }
    void EditingChanged() override { owner_.Update(); }
    void DataSetChanged() override { owner_.Update(); }
    void DataSetScrolled(int) override { owner_.Update(); }

   private:
    TNavigatorLogic& owner_;
  };

  void Update();

  TLink link_;
  bool enabled_ = true;
  std::array<bool, kNavigateButtonCount> enabled_buttons_{};
};

}  // namespace brask::ui
