/*
 * Every setter except the one for an unchanged name ends in Changed(false), which the item
 * inherits from its collection base. Copying goes through Assign: another parameter is copied
 * member by member, a field is passed to AssignField, and other sources go to the base class. The
 * list finds items by a linear search in item order.
 */
#include "platform/dataset/param.h"

#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"
#include "platform/os/name_text.h"

namespace brask::data {

void TParam::SetName(const std::string& value) {
  if (value == name_) return;
  name_ = value;
  Changed(false);
}

void TParam::SetDataType(TFieldType value) {
  data_type_ = value;
  value_ = TVariant();
  bound_ = false;
  Changed(false);
}

void TParam::SetValue(const TVariant& value) {
  value_ = value;
  bound_ = !value.IsEmpty();
  Changed(false);
}

// The bound flag stays as it was, so a parameter that was never bound is still unbound after this.
void TParam::Clear() {
  value_ = TVariant::Null();
  Changed(false);
}

void TParam::AssignField(TField* field) {
  data_type_ = field->DataType();
  name_ = field->FieldName();
  const TVariant v = field->Value();
  // A clear field value is stored as Null, and the parameter still counts as bound.
  value_ = v.IsClear() ? TVariant::Null() : v;
  bound_ = true;
  Changed(false);
}

void TParam::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TParam*>(source)) {
    if (other == this) return;
    name_ = other->name_;
    data_type_ = other->data_type_;
    param_type_ = other->param_type_;
    value_ = other->value_;
    bound_ = other->bound_;
    Changed(false);
    return;
  }
  if (const auto* field = dynamic_cast<const TField*>(source)) {
    AssignField(const_cast<TField*>(field));
    return;
  }
  TCollectionItem::Assign(source);
}

TParams::TParams(TComponent* owner)
    : TCollection([](TCollection* c) -> std::unique_ptr<TCollectionItem> { return std::make_unique<TParam>(c); }),
      owner_(owner) {}

TParam* TParams::CreateParam(const std::string& name, TFieldType type, const TVariant& value) {
  TParam* p = Add();
  p->SetName(name);
  // The type must come first, because SetDataType drops the value and the bound flag.
  p->SetDataType(type);
  if (!value.IsEmpty()) p->SetValue(value);
  return p;
}

TParam* TParams::FindParam(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (os::SameText(Items(i)->Name(), name)) return Items(i);
  }
  return nullptr;
}

TParam* TParams::ParamByName(const std::string& name) const {
  TParam* p = FindParam(name);
  if (p == nullptr) DatabaseErrorFmt(Msg::ParameterNotFound, {name}, owner_);
  return p;
}

void TParams::AssignValues(const TParams& other) {
  for (int i = 0; i < other.Count(); ++i) {
    // When other holds two items of one name, both land on the first match here and the later one
    // wins.
    if (TParam* p = FindParam(other.Items(i)->Name())) p->Assign(other.Items(i));
  }
}

}  // namespace brask::data
