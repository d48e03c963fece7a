/*
 * Implements the named definitions a dataset's fields and indexes are described by. Setters that
 * report through Changed lead to TDefCollection::Update, which clears the updated flag, and
 * TFieldDefs::Update reads the definitions from the dataset again while that flag is clear. The
 * Add methods refuse duplicate names, and lookups by name go through IndexOf. CreateField is the
 * step from a definition to a live field attached to the dataset.
 */
#include "platform/dataset/def_collection.h"

#include "platform/dataset/data_set.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"
#include "platform/dataset/field_type_mapping.h"
#include "platform/dataset/fields.h"
#include "platform/os/name_text.h"

namespace brask::data {

namespace {
}  // namespace

void TNamedItem::SetName(const std::string& name) {
  // The comparison is exact, so changing "id" to "ID" still counts as a change, although IndexOf
  // treats the two as the same name.
  if (name == name_) return;
  name_ = name;
  Changed(false);
}

TNamedItem* TDefCollection::Find(const std::string& name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : static_cast<TNamedItem*>(Items(i));
}

int TDefCollection::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (os::SameText(static_cast<TNamedItem*>(Items(i))->Name(), name)) return i;
  }
  return -1;
}

void TDefCollection::Update(TCollectionItem* item) {
  updated_ = false;
  TCollection::Update(item);
}

void TFieldDef::SetDataType(TFieldType t) {
  data_type_ = t;
  Changed(false);
}

void TFieldDef::SetSize(int v) {
  size_ = v;
  Changed(false);
}

void TFieldDef::SetAttributes(uint8_t a) {
  attributes_ = a;
  Changed(false);
}

void TFieldDef::SetRequired(bool v) {
  // Touches the faRequired bit (4) alone: attributes 3 become 7 when v is true, and 7 goes back to
  // 3 when it is false.
  SetAttributes(v ? static_cast<uint8_t>(attributes_ | faRequired) : static_cast<uint8_t>(attributes_ & ~faRequired));
}

TField* TFieldDef::CreateField(TComponent* owner) {
  // The cast is unchecked, so a definition that creates fields must sit in a TDefCollection or in
  // no collection.
  auto* defs = static_cast<TDefCollection*>(Collection());
  TField* field = CreateFieldOfType(data_type_, owner, Name());
  try {
    field->SetSize(size_);
    field->SetFieldName(Name());
    field->SetRequired(Required());
    field->SetReadOnly((attributes_ & faReadonly) != 0);
    field->SetFieldNo(field_no_);
    if (internal_calc_) field->SetFieldKind(fkInternalCalc);
    // Attached last, so the dataset receives a field whose name, size and kind are already set.
    // While detached, the setters above also skip their checks against the dataset.
    if (defs != nullptr && defs->DataSet() != nullptr) field->SetDataSet(defs->DataSet());
  } catch (...) {
    // The caller gets no pointer when a step raises, so the half-built field is deleted here.
    delete field;
    throw;
  }
  return field;
}

void TFieldDef::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TFieldDef*>(source);
  // A null source or one of another class fails the cast and is left to the base to handle.
  if (other == nullptr) {
    TNamedItem::Assign(source);
    return;
  }
  SetName(other->Name());
  // The members are written directly, so the single Changed below reports them together instead of
  // one by one.
  field_no_ = other->field_no_;
  data_type_ = other->data_type_;
  size_ = other->size_;
  precision_ = other->precision_;
  attributes_ = other->attributes_;
  internal_calc_ = other->internal_calc_;
  Changed(false);
}

TFieldDefs::TFieldDefs(TDataSet* dataSet)
    : TDefCollection(dataSet, [](TCollection* c) -> std::unique_ptr<TCollectionItem> { return std::make_unique<TFieldDef>(c); }) {}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  if (name.empty()) DatabaseErrorFmt(Msg::FieldNameMissing, DataSet());
  // Both checks stand before BeginUpdate, so a refused name neither adds an item nor leaves an
  // update open.
  if (IndexOf(name) >= 0) DatabaseErrorFmt(Msg::DuplicateFieldName, {name}, DataSet());
  BeginUpdate();
  TFieldDef* def = AddFieldDef();
  def->SetName(name);
  def->SetDataType(type);
  def->SetSize(size);
  def->SetRequired(required);
  // Count() already includes the new definition, so numbers start at 1: the third one added gets
  // 3.
  def->SetFieldNo(Count());
  EndUpdate();
  return def;
}

TFieldDef* TFieldDefs::FindDef(const std::string& name) const {
  auto* def = static_cast<TFieldDef*>(Find(name));
  if (def == nullptr) DatabaseErrorFmt(Msg::FieldNotFound, {name}, DataSet());
  return def;
}

void TFieldDefs::Update() {
  // The flag is not set here. While it stays false, each call runs InitFieldDefs again.
  if (DataSet() != nullptr && !Updated()) DataSet()->InitFieldDefs();
}

void TIndexDef::SetFields(const std::string& v) {
  fields_ = v;
  Changed(false);
}

void TIndexDef::SetDescFields(const std::string& v) {
  desc_fields_ = v;
  Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions v) {
  options_ = v;
  Changed(false);
}

void TIndexDef::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TIndexDef*>(source);
  if (other == nullptr) {
    TNamedItem::Assign(source);
    return;
  }
  SetName(other->Name());
  fields_ = other->fields_;
  desc_fields_ = other->desc_fields_;
  options_ = other->options_;
  Changed(false);
}

TIndexDefs::TIndexDefs(TDataSet* dataSet)
    : TDefCollection(dataSet, [](TCollection* c) -> std::unique_ptr<TCollectionItem> { return std::make_unique<TIndexDef>(c); }) {}

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  // An empty name is not refused as it is for fields: one unnamed index can be added, and a second
  // one is a duplicate.
  if (IndexOf(name) >= 0) DatabaseErrorFmt(Msg::DuplicateIndexName, {name}, DataSet());
  BeginUpdate();
  TIndexDef* def = AddIndexDef();
  def->SetName(name);
  def->SetFields(fields);
  def->SetOptions(options);
  EndUpdate();
  return def;
}

TIndexDef* TIndexDefs::FindDef(const std::string& name) const {
  auto* def = static_cast<TIndexDef*>(Find(name));
  if (def == nullptr) DatabaseErrorFmt(Msg::IndexNotFound, {name}, DataSet());
  return def;
}

}  // namespace brask::data
