// TNavigatorBar: a row of buttons over TNavigatorLogic (first, prior,
// next, last, insert, delete, edit, post, cancel, refresh). Buttons follow
// the logic's enabled state; a form hides the ones it does not offer
// (SetVisibleButtons). Delete asks "Delete record?" through the message
// dialogs; failures go to the platform's exception hook.
#pragma once

#include <QWidget>
#include <array>
#include <initializer_list>

#include "ui/navigator_logic.h"

class QToolButton;

namespace brask::ui {

class TMessageDialogs;

class TNavigatorBar : public QWidget {
 public:
  // dialogs (may be nullptr: no question before a delete) must outlive the bar.
  explicit TNavigatorBar(TMessageDialogs* dialogs, QWidget* parent = nullptr);
  ~TNavigatorBar() override;

  TNavigatorLogic& Logic() { return logic_; }
  void SetDataSource(data::TDataSource* source) { logic_.SetDataSource(source); }
  void SetVisibleButtons(std::initializer_list<TNavigateButton> buttons);
  QToolButton* Button(TNavigateButton button) const { return buttons_[static_cast<size_t>(button)]; }

 private:
  void UpdateButtons();

  TNavigatorLogic logic_;
  std::array<QToolButton*, kNavigateButtonCount> buttons_{};
};

}  // namespace brask::ui
