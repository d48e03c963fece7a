// Definition collections: named items (field and index definitions) with
// an "updated" flag that says whether they still describe their dataset,
// and the platform's field and index definitions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dataset/collection.h"
#include "platform/dataset/field_type.h"

namespace brask::data {

class TDataSet;
class TField;
class TComponent;

class TNamedItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  std::string ClassName() const override { return "TNamedItem"; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  std::string DisplayName() const override { return name_; }

 private:
  std::string name_;
};

// A collection of named definitions belonging to a dataset.
class TDefCollection : public TCollection {
 public:
  TDefCollection(TDataSet* dataSet, ItemFactory factory) : TCollection(std::move(factory)), data_set_(dataSet) {}
  std::string ClassName() const override { return "TDefCollection"; }
  TDataSet* DataSet() const { return data_set_; }
  // The first item of that name (case-insensitive), or nullptr.
  TNamedItem* Find(const std::string& name) const;
  int IndexOf(const std::string& name) const;
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }

 protected:
  // A change of the definitions makes them differ from the dataset's
  // state: they no longer count as read from it.
  void Update(TCollectionItem* item) override;

 private:
  TDataSet* data_set_;
  bool updated_ = false;
};

enum TFieldAttribute : uint8_t { faHiddenCol = 1, faReadonly = 2, faRequired = 4, faFixed = 8 };

class TFieldDef : public TNamedItem {
 public:
  using TNamedItem::TNamedItem;
  std::string ClassName() const override { return "TFieldDef"; }
  int FieldNo() const { return field_no_; }
  void SetFieldNo(int v) { field_no_ = v; }
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType t);
  int Size() const { return size_; }
  void SetSize(int v);
  int Precision() const { return precision_; }
  void SetPrecision(int v) { precision_ = v; }
  uint8_t Attributes() const { return attributes_; }
  void SetAttributes(uint8_t a);
  bool Required() const { return (attributes_ & faRequired) != 0; }
  void SetRequired(bool v);
  bool InternalCalcField() const { return internal_calc_; }
  void SetInternalCalcField(bool v) { internal_calc_ = v; }
  // A new field of the class for DataType, owned by owner and attached to
  // the definitions' dataset, with name, size, required flag and number.
  TField* CreateField(TComponent* owner);
  void Assign(const TPersistent* source) override;

 private:
  int field_no_ = 0;
  TFieldType data_type_ = ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  uint8_t attributes_ = 0;
  bool internal_calc_ = false;
};

class TFieldDefs : public TDefCollection {
 public:
  explicit TFieldDefs(TDataSet* dataSet);
  std::string ClassName() const override { return "TFieldDefs"; }
  TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(TCollection::Items(index)); }
  TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }
  TFieldDef* Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  // The definition of that name; raises "Field '<name>' not found".
  TFieldDef* FindDef(const std::string& name) const;
  // Brings the definitions up to date with the dataset (its InitFieldDefs).
  void Update();

 protected:
  using TDefCollection::Update;
};

enum TIndexOption : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};
using TIndexOptions = uint8_t;

class TIndexDef : public TNamedItem {
 public:
  using TNamedItem::TNamedItem;
  std::string ClassName() const override { return "TIndexDef"; }
  const std::string& Fields() const { return fields_; }
  void SetFields(const std::string& v);
  const std::string& DescFields() const { return desc_fields_; }
  void SetDescFields(const std::string& v);
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions v);
  void Assign(const TPersistent* source) override;

 private:
  std::string fields_, desc_fields_;
  TIndexOptions options_ = 0;
};

class TIndexDefs : public TDefCollection {
 public:
  explicit TIndexDefs(TDataSet* dataSet);
  std::string ClassName() const override { return "TIndexDefs"; }
  TIndexDef* Items(int index) const { return static_cast<TIndexDef*>(TCollection::Items(index)); }
  TIndexDef* AddIndexDef() { return static_cast<TIndexDef*>(TCollection::Add()); }
  // Raises "Duplicate index name '<name>'" for a name already present.
  TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  // Raises "Index '<name>' not found".
  TIndexDef* FindDef(const std::string& name) const;
};

// A copy of the definitions whose options share a flag with types (all of
// them when types is empty), for a caller that keeps it.
std::unique_ptr<TIndexDefs> SelectIndexDefs(const TIndexDefs& defs, TIndexOptions types);

}  // namespace brask::data
