/*
 * Builds one tool button for each navigator action and ties it to a TNavigatorLogic. A click goes
 * into the logic under RunGuarded; when the logic reports a new state, UpdateButtons asks it again
 * about every button. Visibility is separate from this and set only by SetVisibleButtons.
 */
#include "ui/navigator_bar.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "ui/message_dialogs.h"
#include "ui/qt_field_editors.h"

namespace brask::ui {

namespace {

struct ButtonLook {
  const char* name;
  const char* text;
  const char* hint;
};

// The index is the TNavigateButton value: entry 5, "Delete", describes the button that clicks
// value 5. Reordering the entries or the enumeration alone would put the wrong caption on an
// action.
constexpr std::array<ButtonLook, kNavigateButtonCount> kLooks{{
    {"First", "|\u25C0", "First record"},
    {"Prior", "\u25C0", "Prior record"},
    {"Next", "\u25B6", "Next record"},
    {"Last", "\u25B6|", "Last record"},
    {"Insert", "+", "Insert record"},
    {"Delete", "\u2212", "Delete record"},
    {"Edit", "\u270E", "Edit record"},
    {"Post", "\u2714", "Post edit"},
    {"Cancel", "\u2716", "Cancel edit"},
    {"Refresh", "\u21BB", "Refresh data"},
}};

}  // namespace

TNavigatorBar::TNavigatorBar(TMessageDialogs* dialogs, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  for (int i = 0; i < kNavigateButtonCount; ++i) {
    auto* b = new QToolButton(this);
    const ButtonLook& look = kLooks[static_cast<size_t>(i)];
    b->setObjectName(QString::fromUtf8(look.name));
    b->setText(QString::fromUtf8(look.text));
    b->setToolTip(QString::fromUtf8(look.hint));
    b->setMinimumWidth(28);
    const auto button = static_cast<TNavigateButton>(i);
    connect(b, &QToolButton::clicked, this, [this, button] { RunGuarded([&] { logic_.Click(button); }); });
    layout->addWidget(b);
    buttons_[static_cast<size_t>(i)] = b;
  }
  layout->addStretch();
  if (dialogs != nullptr) logic_.OnConfirmDelete = [dialogs] { return dialogs->Confirm("Delete record?"); };
  logic_.OnStateChanged = [this] { UpdateButtons(); };
  // Sets the starting state. It has to follow the loop, since it uses every pointer in buttons_.
  UpdateButtons();
}

TNavigatorBar::~TNavigatorBar() {
  // logic_ is destroyed after this body, and a state change it reports then must not reach the
  // bar.
  logic_.OnStateChanged = nullptr;
  logic_.OnConfirmDelete = nullptr;
}

void TNavigatorBar::SetVisibleButtons(std::initializer_list<TNavigateButton> buttons) {
  // Hiding all first makes each call replace the previous choice; an empty list leaves no button
  // showing.
  for (QToolButton* b : buttons_) b->setVisible(false);
  for (TNavigateButton b : buttons) Button(b)->setVisible(true);
}

void TNavigatorBar::UpdateButtons() {
  for (int i = 0; i < kNavigateButtonCount; ++i)
    buttons_[static_cast<size_t>(i)]->setEnabled(logic_.ButtonEnabled(static_cast<TNavigateButton>(i)));
}

}  // namespace brask::ui
