#include "ui/field_binder.h"

#include "platform/dataset/data_set.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"

namespace brask::ui {

TFieldBinder::TFieldBinder(TFieldEditor* editor) : editor_(editor) {
  link_.OnDataChange = [this](data::TFieldDataLink*) { Load(); };
  link_.OnEditingChange = [this](data::TFieldDataLink*) { UpdateReadOnly(); };
  link_.OnActiveChange = [this](data::TFieldDataLink*) {
    UpdateReadOnly();
    Load();
  };
  link_.OnUpdateData = [this](data::TFieldDataLink*) { Store(); };
  UpdateReadOnly();
}

TFieldBinder::~TFieldBinder() {
  link_.OnDataChange = nullptr;
  link_.OnEditingChange = nullptr;
  link_.OnActiveChange = nullptr;
  link_.OnUpdateData = nullptr;
  link_.SetDataSource(nullptr);
}

void TFieldBinder::SetEditor(TFieldEditor* editor) {
  editor_ = editor;
  UpdateReadOnly();
  Load();
}

void TFieldBinder::SetDataSource(data::TDataSource* source) {
  link_.SetDataSource(source);
  UpdateReadOnly();
  Load();
}

void TFieldBinder::SetDataField(const std::string& name) {
  link_.SetFieldName(name);
  UpdateReadOnly();
  Load();
}

void TFieldBinder::SetReadOnly(bool value) {
  read_only_ = value;
  link_.SetReadOnly(value);
  UpdateReadOnly();
}

bool TFieldBinder::EffectiveReadOnly() const {
  const data::TField* f = link_.Field();
  return read_only_ || !link_.Active() || f == nullptr || !f->CanModify();
}

void TFieldBinder::UpdateReadOnly() {
  if (editor_ != nullptr) editor_->SetReadOnly(EffectiveReadOnly());
}

void TFieldBinder::Load() {
  if (editor_ == nullptr || starting_edit_) return;
  loading_ = true;
  try {
    editor_->LoadFrom(link_.Active() ? link_.Field() : nullptr);
  } catch (...) {
    loading_ = false;
    throw;
  }
  loading_ = false;
}

void TFieldBinder::UserChanged() {
  if (loading_) return;  // the control answering our own load
  if (EffectiveReadOnly()) {
    Load();
    return;
  }
  bool editing = false;
  // Starting the edit tells every control of the record; this one already
  // shows the user's change, which a reload would wipe out.
  starting_edit_ = true;
  try {
    editing = link_.Edit();
  } catch (...) {
    starting_edit_ = false;
    Load();
    throw;
  }
  starting_edit_ = false;
  if (!editing) {
    Load();
    return;
  }
  link_.Modified();
  if (editor_ != nullptr && editor_->WritesAtOnce()) link_.UpdateRecord();
}

void TFieldBinder::EditingFinished() {
  if (link_.IsModified() && link_.Editing()) link_.UpdateRecord();
}

void TFieldBinder::Reset() { link_.Reset(); }

void TFieldBinder::Store() {
  data::TField* f = link_.Field();
  if (editor_ == nullptr || f == nullptr) return;
  // Storing changes the field, whose change event loads the control again;
  // the control already shows what it stores.
  loading_ = true;
  try {
    editor_->StoreTo(f);
  } catch (...) {
    loading_ = false;
    link_.Modified();  // the text stays pending so the user can mend it
    throw;
  }
  loading_ = false;
}

}  // namespace brask::ui
