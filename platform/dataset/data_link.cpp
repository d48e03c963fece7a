/*
 * Follows a data source on behalf of a control or a detail dataset, and keeps a window of records
 * inside the dataset's larger buffer window. Events enter through DataEvent, which brings the
 * link's own state up to date where needed and then calls the matching virtual method. UpdateState
 * derives active_ and editing_ from the source's state, and UpdateRange keeps the dataset's active
 * record inside the link's window. The master and field links build on those virtual methods to
 * resolve field names and run their callbacks.
 */
#include "platform/dataset/data_link.h"

#include <algorithm>

#include "platform/dataset/data_source.h"
#include "platform/dataset/database_error.h"

namespace brask::data {

TDataLink::~TDataLink() {
  if (data_source_ != nullptr) {
    data_source_->RemoveDataLink(this);
    data_source_ = nullptr;
  }
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == data_source_) return;
  if (data_source_ != nullptr) data_source_->RemoveDataLink(this);
  data_source_ = source;
  if (data_source_ != nullptr) data_source_->AddDataLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const { return data_source_ ? data_source_->DataSet() : nullptr; }

void TDataLink::SetReadOnly(bool value) {
  if (value == read_only_) return;
  read_only_ = value;
  UpdateState();
}

void TDataLink::SetBufferCount(int value) {
  if (value < 1) value = 1;
  if (value == buffer_count_) return;
  buffer_count_ = value;
  if (active_ && DataSet() != nullptr) {
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

int TDataLink::ActiveRecord() const {
  if (!active_ || DataSet() == nullptr) return 0;
  return DataSet()->ActiveRecord() - first_record_;
}

void TDataLink::SetActiveRecord(int value) {
  if (!active_ || DataSet() == nullptr) return;
  TDataSet* ds = DataSet();
  // The index is turned into one of the dataset's window and limited to the records loaded. With
  // first_record_ 3, a value of 2 and the dataset at 7, the target is 5 and MoveBy gets -2.
  const int target = std::clamp(value + first_record_, 0, std::max(0, ds->BufferedRecordCount() - 1));
  if (target != ds->ActiveRecord()) ds->MoveBy(target - ds->ActiveRecord());
}

int TDataLink::RecordCount() const {
  if (!active_ || DataSet() == nullptr) return 0;
  return std::clamp(DataSet()->BufferedRecordCount() - first_record_, 0, buffer_count_);
}

bool TDataLink::Edit() {
  if (!read_only_ && data_source_ != nullptr) data_source_->Edit();
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While this is set, DataEvent holds back RecordChanged, so writing a field does not make the
  // control reload in the middle of its own write.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (ds == nullptr) return;
  const int active = ds->ActiveRecord();
  // The active record must lie in the window, so first_record_ is at least active - buffer_count_
  // + 1 and at most active. With 10 dataset buffers, a window of 4 and active 6, the range is 3 to
  // 6, and a first_record_ of 0 becomes 3.
  int lo = active - buffer_count_ + 1;
  if (lo < 0) lo = 0;
  int hi = ds->BufferCount() - buffer_count_;
  if (hi > active) hi = active;
  if (hi < 0) hi = 0;
  first_record_ = std::clamp(first_record_, lo, std::max(lo, hi));
}

void TDataLink::UpdateState() {
  const bool active = data_source_ != nullptr && data_source_->State() != dsInactive;
  if (active != active_) {
    // Set before the call, since overrides of ActiveChanged read Active(). Editing is worked out
    // afterwards, when a field link has found its field.
    active_ = active;
    if (active_) {
      first_record_ = 0;
      UpdateRange();
    }
    ActiveChanged();
  }
  const TDataSetState s = data_source_ ? data_source_->State() : dsInactive;
  const bool editing = active_ && !read_only_ && (s == dsEdit || s == dsInsert || s == dsSetKey);
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent event, void* info) {
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      if (!updating_) RecordChanged(static_cast<TField*>(info));
      break;
    case TDataEvent::deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case TDataEvent::deDataSetScroll: {
      const int shift = info ? *static_cast<int*>(info) : 0;
      // After the dataset's window moves forward by 1, the same record sits one index lower, so
      // first_record_ drops by 1 to stay on the same rows until UpdateRange corrects it.
      first_record_ -= shift;
      UpdateRange();
      DataSetScrolled(shift);
      break;
    }
    case TDataEvent::deLayoutChange:
      UpdateRange();
      LayoutChanged();
      break;
    case TDataEvent::deUpdateRecord:
      UpdateRecord();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case TDataEvent::deFocusControl:
      FocusControl(static_cast<TField*>(info));
      break;
    default:
      break;
  }
}

// --- Master link ---------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (names == field_names_) return;
  field_names_ = names;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active() && DataSet() != nullptr && !field_names_.empty()) fields_ = DataSet()->GetFieldList(field_names_);
  if (data_set_ == nullptr || !data_set_->Active() || data_set_->IsDestroying()) return;
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange(this);
  } else if (OnMasterDisable) {
    OnMasterDisable(this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (data_set_ != nullptr && data_set_->Active()) data_set_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource() == nullptr || DataSource()->State() == dsSetKey) return;
  if (data_set_ == nullptr || !data_set_->Active() || fields_.empty()) return;
  // A null field stands for the whole record and passes this test; a single field counts only when
  // it is one of the master fields.
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange(this);
}

// --- Field link ------------------------------------------------------------------

void TFieldDataLink::SetFieldName(const std::string& name) {
  if (name == field_name_) return;
  field_name_ = name;
  UpdateField();
}

bool TFieldDataLink::CanModify() const { return !ReadOnly() && field_ != nullptr && field_->CanModify(); }

void TFieldDataLink::Reset() { RecordChanged(nullptr); }

void TFieldDataLink::UpdateField() {
  // Dropping the field first makes SetField see a change even when the lookup returns the same
  // pointer, so the control is refreshed. It also leaves no stale field behind if FieldByName
  // throws.
  SetField(nullptr);
  if (Active() && !field_name_.empty() && DataSet() != nullptr) SetField(DataSet()->FieldByName(field_name_));
}

void TFieldDataLink::SetField(TField* field) {
  if (field == field_) return;
  field_ = field;
  EditingChanged();
  RecordChanged(nullptr);
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange(this);
}

void TFieldDataLink::EditingChanged() {
  const bool editing = Editing() && CanModify();
  if (editing == field_editing_) return;
  field_editing_ = editing;
  modified_ = false;
  if (OnEditingChange) OnEditingChange(this);
}

void TFieldDataLink::FocusControl(TField* field) {
  if (field != nullptr && field == field_ && OnFocusControl) OnFocusControl(this);
}

void TFieldDataLink::RecordChanged(TField* field) {
  if (field != nullptr && field != field_) return;
  if (OnDataChange) OnDataChange(this);
  // Cleared after the callback, because filling the control may itself call Modified.
  modified_ = false;
}

void TFieldDataLink::UpdateData() {
  if (!modified_) return;
  if (field_ != nullptr && OnUpdateData) OnUpdateData(this);
  // Not reached when OnUpdateData throws, so the pending value stays marked and is offered again.
  modified_ = false;
}

}  // namespace brask::data
