// Master-detail link of TBRDBTable.
#include "components/brdb_table.h"

#include "platform/dataset/data_source.h"

namespace brask::components {

void TBRDBTable::ApplyMasterRange() {
  // Resolving validates the index choice even without a master.
  ResolveIndexName();
  // With no active master or no linked fields the cursor keeps whatever range it had.
  if (master_link_->Active() && !master_link_->Fields().empty()) {
    SetLinkRanges(master_link_->Fields());
    SetCursorRange();
  }
}

void TBRDBTable::MasterChanged() {
  if (link_suspended_) return;
  // Any pending edit has to be settled before the range moves, since the detail row being edited
  // may fall outside the new master's key.
  CheckBrowseMode();
  SetLinkRanges(master_link_->Fields());
  ApplyRange();
}

void TBRDBTable::MasterDisabled() {
  if (link_suspended_) return;
  CancelRange();
}

void TBRDBTable::DoOnNewRecord() {
  // A new detail row starts with the master's key.
  if (master_link_->Active()) {
    const std::vector<data::TField*>& fields = master_link_->Fields();
    // Pairs by position: the first linked master field fills the first key field of the index, the
    // second the second, so MasterFields must be in the index's key order.
    for (size_t i = 0; i < fields.size(); ++i) IndexField(static_cast<int>(i))->SetValue(fields[i]->Value());
  }
  TBRDBDBDataSet::DoOnNewRecord();
}

void TBRDBTable::SuspendFiltersAndRange() {
  TBRDBDBDataSet::SuspendFiltersAndRange();
  // Both are read before the link is cleared, because these getters report the link's current
  // settings.
  saved_master_fields_ = MasterFields();
  saved_master_source_ = MasterSource();
  // The link is set aside without touching the cursor's range.
  link_suspended_ = true;
  try {
    master_link_->SetFieldNames("");
    master_link_->SetDataSource(nullptr);
  } catch (...) {
    // Left set, the flag would make the table ignore later changes of the master.
    link_suspended_ = false;
    throw;
  }
  link_suspended_ = false;
}

bool TBRDBTable::ResumeFiltersAndRange() {
  link_suspended_ = true;
  try {
    // The link comes back before the base class resumes, and the saved copies are dropped only
    // once both setters have succeeded.
    master_link_->SetDataSource(saved_master_source_);
    master_link_->SetFieldNames(saved_master_fields_);
  } catch (...) {
    link_suspended_ = false;
    throw;
  }
  link_suspended_ = false;
  saved_master_source_ = nullptr;
  saved_master_fields_.clear();
  return TBRDBDBDataSet::ResumeFiltersAndRange();
}

void TBRDBTable::GetDetailLinkFields(std::vector<data::TField*>& masterFields,
                                     std::vector<data::TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  data::TDataSource* source = MasterSource();
  if (source == nullptr || source->DataSet() == nullptr || MasterFields().empty()) return;
  masterFields = source->DataSet()->GetFieldList(MasterFields());
  UpdateIndexDefs();
  const TBRDBIndexDef* index = nullptr;
  if (!IndexName().empty()) {
    index = static_cast<const TBRDBIndexDef*>(index_defs_->Find(IndexName()));
  } else if (!IndexFieldNames().empty()) {
    index = index_defs_->GetIndexForFields(IndexFieldNames(), false);
  } else {
    for (int i = 0; i < index_defs_->Count() && index == nullptr; ++i)
      if ((index_defs_->Items(i)->Options() & data::ixPrimary) != 0) index = index_defs_->Items(i);
  }
  // Without a matching index masterFields is filled while detailFields stays empty, so the two
  // lists can differ in length.
  if (index != nullptr && !index->Fields().empty()) detailFields = GetFieldList(index->Fields());
}

}  // namespace brask::components
