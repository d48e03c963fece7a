// Provider support of TBRDBDataSet: the update object link, update errors,
// reset, the OnUpdateRecord decision, and the transfers only tables and
// queries carry out.
#include "components/brdb_dataset.h"
#include "components/brdb_update_object.h"
#include "engine/public/cursor.h"
#include "engine/public/errors.h"
#include "platform/dataset/database_error.h"

namespace brask::components {

uint64_t TBRDBDataSet::ImportTable(const std::string&, const TTextFileOptions&, const data::TStringList*) {
  data::DatabaseErrorFmt(data::Msg::OperationNotSupported, this);
}

uint64_t TBRDBDataSet::ExportTable(const std::string&, const TTextFileOptions&, const data::TStringList*) {
  data::DatabaseErrorFmt(data::Msg::OperationNotSupported, this);
}

void TBRDBDataSet::LoadFromStream(data::TStream&) { data::DatabaseErrorFmt(data::Msg::OperationNotSupported, this); }

void TBRDBDataSet::SaveToStream(data::TStream&) { data::DatabaseErrorFmt(data::Msg::OperationNotSupported, this); }

// The link has two ends, this dataset's pointer and the object's own dataset pointer, and both are
// changed together here. Setting the same object again returns at once, so the notifications are
// not registered twice.
void TBRDBDataSet::SetUpdateObject(TBRDBDataSetUpdateObject* value) {
  if (value == update_object_) return;
  TBRDBDataSetUpdateObject* old = update_object_;
  if (old != nullptr) {
    old->RemoveFreeNotification(this);
    // The old object's back link is cleared only if it still names this dataset; it may already
    // serve another one.
    if (old->GetDataSet() == this) old->SetDataSet(nullptr);
  }
  update_object_ = value;
  if (value == nullptr) return;
  // The object serves one dataset at a time: it leaves the one it served.
  TBRDBDataSet* other = value->GetDataSet();
  if (other != nullptr && other != this && other->UpdateObject() == value) {
    // The field is written directly, because the other dataset's setter would also clear the back
    // link of the object being taken over.
    other->update_object_ = nullptr;
    value->RemoveFreeNotification(other);
  }
  value->SetDataSet(this);
  // A reference that outlives the object would dangle.
  value->FreeNotification(this);
}

void TBRDBDataSet::Notification(data::TComponent* component, data::TOperation operation) {
  TBRDBBaseDataSet::Notification(component, operation);
  // Only the pointer is dropped: going through SetUpdateObject would call into an object that is
  // being removed.
  if (operation == data::TOperation::opRemove && component != nullptr && component == update_object_)
    update_object_ = nullptr;
}

std::unique_ptr<data::EUpdateError> TBRDBDataSet::PSGetUpdateException(std::exception_ptr e,
                                                                       const data::EUpdateError* prev) {
  // Rethrowing is how the stored exception's type is found. An engine error keeps its code, with 0
  // as the previous code when there is no earlier error; everything else goes to the base class.
  try {
    if (e) std::rethrow_exception(e);
  } catch (const brdb::EBRDBEngineError& engine) {
    return std::make_unique<data::EUpdateError>(engine.what(), "", engine.ErrorCode(),
                                                prev == nullptr ? 0 : prev->ErrorCode(), e);
  } catch (...) {
  }
  return TBRDBBaseDataSet::PSGetUpdateException(e, prev);
}

void TBRDBDataSet::PSReset() {
  TBRDBBaseDataSet::PSReset();
  if (cursor_ != nullptr) cursor_->Refresh();
}

bool TBRDBDataSet::PSUpdateRecord(data::TUpdateKind kind, data::TDataSet* delta) {
  if (!OnUpdateRecord) return false;
  // The action starts as uaFail, so a handler that leaves it alone gives false, the same answer as
  // having no handler.
  data::TUpdateAction action = data::TUpdateAction::uaFail;
  OnUpdateRecord(delta, kind, action);
  return action == data::TUpdateAction::uaApplied;
}

}  // namespace brask::components
