// TParam / TParams: the platform's list of named, typed values that a data
// provider hands to a dataset and takes back from it (the parameters of a
// query, the key values of a table range, the values of an update
// statement).
//
// Unlike the engine components' parameter list, every item holds its own
// value: two items of one name are two values, and lookups by name find
// the first (case-insensitive).
#pragma once

#include <cstdint>
#include <string>

#include "platform/dataset/collection.h"
#include "platform/dataset/field_type.h"
#include "platform/dataset/variant.h"

namespace brask::data {

class TComponent;
class TField;

enum class TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam : public TCollectionItem {
 public:
  explicit TParam(TCollection* collection) : TCollectionItem(collection) {}
  std::string ClassName() const override { return "TParam"; }
  std::string DisplayName() const override { return name_.empty() ? ClassName() : name_; }

  const std::string& Name() const { return name_; }
  void SetName(const std::string& value);
  TFieldType DataType() const { return data_type_; }
  // A new type drops the value.
  void SetDataType(TFieldType value);
  TParamType ParamType() const { return param_type_; }
  void SetParamType(TParamType value) { param_type_ = value; }
  // Unassigned until a value is given; Null after Clear.
  const TVariant& Value() const { return value_; }
  // Bound once a value other than Unassigned was given.
  void SetValue(const TVariant& value);
  void Clear();
  bool IsNull() const { return value_.IsClear(); }
  bool Bound() const { return bound_; }
  void SetBound(bool value) { bound_ = value; }

  // Type and value of the field, Bound, the field's name.
  void AssignField(TField* field);
  // From another TParam: name, type, value, Bound and parameter type.
  void Assign(const TPersistent* source) override;

 private:
  std::string name_;
  TFieldType data_type_ = ftUnknown;
  TParamType param_type_ = TParamType::ptUnknown;
  TVariant value_;
  bool bound_ = false;
};

class TParams : public TCollection {
 public:
  // owner names the component in error messages (may be nullptr).
  explicit TParams(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TParams"; }

  TParam* Items(int index) const { return static_cast<TParam*>(TCollection::Items(index)); }
  TParam* Add() { return static_cast<TParam*>(TCollection::Add()); }
  // A new parameter with name, type and value.
  TParam* CreateParam(const std::string& name, TFieldType type, const TVariant& value);
  // The first parameter of that name (case-insensitive), or nullptr.
  TParam* FindParam(const std::string& name) const;
  // Raises "Parameter '<name>' not found".
  TParam* ParamByName(const std::string& name) const;
  // Same-named parameters here take over the other list's parameters.
  void AssignValues(const TParams& other);

 private:
  TComponent* owner_;
};

}  // namespace brask::data
