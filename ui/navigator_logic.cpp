/*
 * Works out which record operations are allowed and carries them out on the linked dataset. Link
 * events, a new source and a change of the enabled flag lead to Update, which rebuilds the whole
 * table of allowed buttons and notifies only on a difference. Click consults that stored table,
 * runs the operation and then calls Update again.
 */
#include "ui/navigator_logic.h"

#include "platform/dataset/data_set.h"
#include "platform/dataset/data_source.h"

namespace brask::ui {

using data::TDataSet;

TNavigatorLogic::TNavigatorLogic() : link_(*this) { Update(); }

TNavigatorLogic::~TNavigatorLogic() {
  // If detaching the link below reaches Update, no handler is left for it to call during
  // destruction.
  OnConfirmDelete = nullptr;
  OnClick = nullptr;
  OnStateChanged = nullptr;
  link_.SetDataSource(nullptr);
}

void TNavigatorLogic::SetDataSource(data::TDataSource* source) {
  link_.SetDataSource(source);
  Update();
}

void TNavigatorLogic::SetEnabled(bool value) {
  enabled_ = value;
  Update();
}

void TNavigatorLogic::Update() {
  // All entries start false, so a disabled navigator or an inactive link needs no branch of its
  // own.
  std::array<bool, kNavigateButtonCount> b{};
  TDataSet* ds = link_.DataSet();
  if (enabled_ && link_.Active() && ds != nullptr) {
    const bool editing = link_.Editing();
    const bool canModify = ds->CanModify() && !link_.ReadOnly();
    auto set = [&](TNavigateButton button, bool value) { b[static_cast<size_t>(button)] = value; };
    set(TNavigateButton::nbFirst, !ds->Bof());
    set(TNavigateButton::nbPrior, !ds->Bof());
    set(TNavigateButton::nbNext, !ds->Eof());
    set(TNavigateButton::nbLast, !ds->Eof());
    set(TNavigateButton::nbInsert, canModify);
    set(TNavigateButton::nbEdit, canModify && !editing);
    set(TNavigateButton::nbPost, editing);
    set(TNavigateButton::nbCancel, editing);
    set(TNavigateButton::nbDelete, canModify && !editing && !ds->IsEmpty());
    set(TNavigateButton::nbRefresh, !editing);
  }
  if (b == enabled_buttons_) return;
  // Stored before the call, so that a handler asking ButtonEnabled sees the new state.
  enabled_buttons_ = b;
  if (OnStateChanged) OnStateChanged();
}

void TNavigatorLogic::Click(TNavigateButton button) {
  TDataSet* ds = link_.DataSet();
  if (ds == nullptr || !ButtonEnabled(button)) return;
  switch (button) {
    case TNavigateButton::nbFirst:
      ds->First();
      break;
    case TNavigateButton::nbPrior:
      ds->Prior();
      break;
    case TNavigateButton::nbNext:
      ds->Next();
      break;
    case TNavigateButton::nbLast:
      ds->Last();
      break;
    case TNavigateButton::nbInsert:
      ds->Insert();
      break;
    case TNavigateButton::nbDelete:
      // A no returns before Update and OnClick; with no OnConfirmDelete set, the delete goes
      // ahead.
      if (ConfirmDelete && OnConfirmDelete && !OnConfirmDelete()) return;
      ds->Delete();
      break;
    case TNavigateButton::nbEdit:
      ds->Edit();
      break;
    case TNavigateButton::nbPost:
      ds->Post();
      break;
    case TNavigateButton::nbCancel:
      ds->Cancel();
      break;
    case TNavigateButton::nbRefresh:
      ds->Refresh();
      break;
  }
  Update();
  if (OnClick) OnClick(button);
}

}  // namespace brask::ui
