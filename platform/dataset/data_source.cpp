/*
 * Keeps a cached copy of the dataset's state and fans its events out to the registered links.
 * Changes of the dataset, of Enabled or of the dataset's own state meet in UpdateState, and
 * SetState tells links and handlers when the result differs from the cached state. Other events go
 * through DataEvent, which drops them while the source is inactive. The links are held as plain
 * pointers, so a link has to be taken out of the list before it goes away.
 */
#include "platform/dataset/data_source.h"

#include <algorithm>

#include "platform/dataset/data_link.h"
#include "platform/dataset/database_error.h"

namespace brask::data {

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  Destroying();
  if (data_set_ != nullptr) {
    data_set_->RemoveDataSource(this);
    RemoveFreeNotification(data_set_);
    data_set_ = nullptr;
  }
  // The state is set directly, not through SetState, so this step raises no state event. The loop
  // after it ends only when each SetDataSource(nullptr) takes its link out of links_.
  state_ = dsInactive;
  while (!links_.empty()) links_.back()->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == data_set_) return;
  // Checked before anything changes, so a refused dataset leaves the present connection as it was.
  if (dataSet != nullptr && IsLinkedTo(dataSet)) DatabaseErrorFmt(Msg::SelfReference, this);
  if (data_set_ != nullptr) {
    data_set_->RemoveDataSource(this);
    RemoveFreeNotification(data_set_);
  }
  data_set_ = dataSet;
  if (data_set_ != nullptr) {
    FreeNotification(data_set_);
    data_set_->AddDataSource(this);
  }
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  // UpdateState yields dsInactive without a dataset, so the dsBrowse test also covers a null
  // data_set_.
  if (auto_edit_ && state_ == dsBrowse) data_set_->Edit();
}

bool TDataSource::IsLinkedTo(TDataSet* dataSet) const {
  // This source would show dataSet's own data back to it when dataSet
  // takes its master values from us, directly or through a chain.
  const TDataSource* source = dataSet != nullptr ? dataSet->GetDataSource() : nullptr;
  // If detail B takes its master values from a source on A, and A takes its own from this source,
  // the second step finds this and returns true. A source without a dataset or a dataset without a
  // source ends the walk.
  while (source != nullptr) {
    if (source == this) return true;
    if (source->data_set_ == nullptr) break;
    source = source->data_set_->GetDataSource();
  }
  return false;
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // The dataset is going away itself, so the pointer is dropped without calling back into it.
  if (operation == TOperation::opRemove && component == data_set_) {
    data_set_ = nullptr;
    UpdateState();
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  links_.push_back(link);
  if (data_set_ != nullptr) data_set_->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (data_set_ != nullptr && !IsDestroying()) data_set_->UpdateBufferCount();
}

void TDataSource::UpdateState() {
  SetState(enabled_ && data_set_ != nullptr ? data_set_->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState value) {
  if (value == state_) return;
  const TDataSetState prior = state_;
  // Stored before the links are told, so that a handler reading State sees the new value. Going
  // from dsInactive to dsBrowse raises both events below, since there are now values to show;
  // going from dsBrowse to dsEdit raises OnStateChange alone.
  state_ = value;
  NotifyLinks(TDataEvent::deUpdateState, nullptr);
  if (IsDestroying()) return;
  if (OnStateChange) OnStateChange(this);
  if (prior == dsInactive && OnDataChange) OnDataChange(this, nullptr);
}

void TDataSource::NotifyLinks(TDataEvent event, void* info) {
  const std::vector<TDataLink*> snapshot = links_;  // a handler may unlink
  for (int pass = 0; pass < 2; ++pass) {
    for (TDataLink* link : snapshot) {
      if (link->VisualControl() != (pass == 0)) continue;
      if (std::find(links_.begin(), links_.end(), link) == links_.end()) continue;
      link->DataEvent(event, info);
    }
  }
}

void TDataSource::DataEvent(TDataEvent event, void* info) {
  // Must come before the inactive test, or a closed source would never learn that its dataset has
  // opened. UpdateState also applies enabled_, so a disabled source stays inactive.
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  NotifyLinks(event, info);
  switch (event) {
    case TDataEvent::deFieldChange:
      // For this event info carries the changed field, which makes the cast valid.
      if (OnDataChange) OnDataChange(this, static_cast<TField*>(info));
      break;
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

}  // namespace brask::data
