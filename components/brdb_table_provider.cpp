// Provider support of TBRDBTable: its order, indexes, key fields, and a
// range set from a provider's parameters.
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/param.h"
#include "platform/os/name_text.h"

namespace brask::components {

namespace {

// Whether the dataset shows every field of the index (never for an
// expression index, which names none).
bool FieldsShown(const data::TDataSet& dataSet, const TBRDBIndexDef& index) {
  const std::vector<std::string> names = os::SplitNames(index.Fields());
  if (names.empty()) return false;
  for (const std::string& name : names) {
    if (dataSet.FindField(name) == nullptr) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<data::TIndexDef> TBRDBTable::PSGetDefaultOrder() {
  const TBRDBIndexDef* chosen = nullptr;
  try {
    UpdateIndexDefs();
    const TBRDBIndexDef* named = nullptr;
    if (!index_by_field_names_ && !index_text_.empty()) {
      named = index_defs_->FindDef(index_text_);
    } else if (index_by_field_names_ && !index_text_.empty()) {
      named = index_defs_->FindIndexForFields(index_text_);
    }
    if (named != nullptr && FieldsShown(*this, *named)) chosen = named;
  } catch (const std::exception&) {
    // An index that cannot be found gives no order of its own.
    chosen = nullptr;
  }
  for (data::TIndexOption kind : {data::ixPrimary, data::ixUnique}) {
    for (int i = 0; chosen == nullptr && i < index_defs_->Count(); ++i) {
      const TBRDBIndexDef* d = index_defs_->Items(i);
      if ((d->Options() & kind) != 0 && FieldsShown(*this, *d)) chosen = d;
    }
  }
  if (chosen == nullptr) return nullptr;
  auto out = std::make_unique<data::TIndexDef>(nullptr);
  out->Assign(chosen);
  return out;
}

std::unique_ptr<data::TIndexDefs> TBRDBTable::PSGetIndexDefs(data::TIndexOptions types) {
  UpdateIndexDefs();
  data::TIndexDefs copy(this);
  for (int i = 0; i < index_defs_->Count(); ++i) copy.AddIndexDef()->Assign(index_defs_->Items(i));
  return data::SelectIndexDefs(copy, types);
}

std::string TBRDBTable::PSGetKeyFields() {
  std::string keys = TBRDBDBDataSet::PSGetKeyFields();
  if (!keys.empty() || !TableExists()) return keys;
  UpdateIndexDefs();
  for (int i = 0; i < index_defs_->Count(); ++i) {
    const TBRDBIndexDef* d = index_defs_->Items(i);
    if ((d->Options() & data::ixUnique) == 0 || d->Fields().empty()) continue;
    // Before any field exists every unique index will do.
    if (FieldCount() == 0 || FieldsShown(*this, *d)) return d->Fields();
  }
  return "";
}

void TBRDBTable::PSSetParams(const data::TParams* params) {
  if (params != nullptr && params->Count() > 0) {
    Open();
    auto assign = [&] {
      for (int i = 0; i < params->Count(); ++i) {
        const data::TParam* p = params->Items(i);
        data::TField* field = p->Name().empty() ? IndexField(i) : FieldByName(p->Name());
        if (p->IsNull()) {
          field->Clear();
        } else {
          field->SetValue(p->Value());
        }
      }
    };
    SetRangeStart();
    assign();
    SetRangeEnd();
    assign();
    CheckBrowseMode();
    // Key editing covers every key field, and an empty trailing one would
    // end the range early: the range is on the fields given.
    SetKeyBufferFieldCount(TKeyIndex::RangeStart, params->Count());
    SetKeyBufferFieldCount(TKeyIndex::RangeEnd, params->Count());
    ApplyRange();
  } else if (Active()) {
    CancelRange();
  }
  PSReset();
}

void TBRDBTable::PSSetCommandText(const std::string& text) {
  if (!text.empty()) SetTableName(text);
}

}  // namespace brask::components
