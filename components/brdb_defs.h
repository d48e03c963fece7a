// TBRDBFieldDefs / TBRDBIndexDefs: the structure of an engine table as the
// components describe it, with the engine's own attributes (default,
// limits, description, character case and compression of fields;
// descending fields and compression of indexes), and the conversion of
// these definitions to and from the engine's field and index descriptors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/public/field_types.h"
#include "platform/dataset/def_collection.h"
#include "platform/dataset/field_type_mapping.h"

namespace brask::data {
class TComponent;
}

namespace brask::components {

using data::TFieldCharCase;
using data::TFieldType;
using data::TIndexOptions;

enum class TIndexCompression : uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

class TBRDBFieldDef : public data::TNamedItem {
 public:
  using TNamedItem::TNamedItem;
  std::string ClassName() const override { return "TBRDBFieldDef"; }

  int FieldNo() const { return fieldNo_; }
  void SetFieldNo(int value) { fieldNo_ = value; }
  int Size() const { return size_; }
  // Stores the size, then checks it against the type ("Invalid field size").
  void SetSize(int value);
  TFieldType DataType() const { return dataType_; }
  // Stores the type and resets Size to the type's default size.
  void SetDataType(TFieldType value);
  uint8_t Attributes() const { return attributes_; }
  void SetAttributes(uint8_t value);
  bool Required() const { return (attributes_ & data::faRequired) != 0; }
  void SetRequired(bool value);
  const std::string& DefaultValue() const { return defaultValue_; }
  void SetDefaultValue(const std::string& v) { SetText(defaultValue_, v); }
  const std::string& MinValue() const { return minValue_; }
  void SetMinValue(const std::string& v) { SetText(minValue_, v); }
  const std::string& MaxValue() const { return maxValue_; }
  void SetMaxValue(const std::string& v) { SetText(maxValue_, v); }
  const std::string& Description() const { return description_; }
  void SetDescription(const std::string& v) { SetText(description_, v); }
  TFieldCharCase CharCase() const { return charCase_; }
  void SetCharCase(TFieldCharCase value);
  uint8_t Compression() const { return compression_; }
  void SetCompression(uint8_t value);

  void Assign(const data::TPersistent* source) override;

  // The engine's descriptor of this definition as field number fieldNo.
  brdb::TFieldDefinition ToEngine(uint16_t fieldNo) const;

  static int DefaultSize(TFieldType type);

 protected:
  void AssignTo(data::TPersistent* dest) const override;

 private:
  void SetText(std::string& field, const std::string& value);
  const data::TComponent* ErrorContext() const;

  int fieldNo_ = 0;
  int size_ = 0;
  TFieldType dataType_ = data::ftUnknown;
  uint8_t attributes_ = 0;
  std::string defaultValue_, minValue_, maxValue_, description_;
  TFieldCharCase charCase_ = data::fcNoChange;
  uint8_t compression_ = 0;
};

class TBRDBFieldDefs : public data::TDefCollection {
 public:
  // table: the dataset the definitions describe; errors name owner.
  explicit TBRDBFieldDefs(data::TDataSet* table = nullptr, data::TComponent* owner = nullptr);
  std::string ClassName() const override { return "TBRDBFieldDefs"; }
  data::TComponent* Owner() const { return owner_; }

  TBRDBFieldDef* Items(int index) const { return static_cast<TBRDBFieldDef*>(TCollection::Items(index)); }
  TBRDBFieldDef* AddFieldDef() { return static_cast<TBRDBFieldDef*>(TCollection::Add()); }
  // A new definition (the type before the size, so that the size is the
  // one given); "Field name missing" for an empty name. Nothing is added
  // when a step fails.
  TBRDBFieldDef* Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false,
                     const std::string& defaultValue = {}, const std::string& minValue = {},
                     const std::string& maxValue = {}, const std::string& description = {},
                     TFieldCharCase charCase = data::fcNoChange, uint8_t compression = 0);
  TBRDBFieldDef* Add(int fieldNo, const std::string& name, TFieldType dataType, int size = 0,
                     bool required = false, const std::string& defaultValue = {},
                     const std::string& minValue = {}, const std::string& maxValue = {},
                     const std::string& description = {}, TFieldCharCase charCase = data::fcNoChange,
                     uint8_t compression = 0);
  // Raises "Field '<name>' not found".
  TBRDBFieldDef* FindDef(const std::string& name) const;

  // The engine's descriptors, numbered by position.
  std::vector<brdb::TFieldDefinition> ToEngine() const;
  // Replaces the definitions by the engine's (hidden fields excluded).
  void AssignEngine(const std::vector<brdb::TFieldDefinition>& fields);

  // Brings the definitions up to date with their table: its platform
  // definitions are read again, which refills these as well.
  void Update();

 protected:
  using TDefCollection::Update;

 private:
  data::TComponent* owner_;
};

class TBRDBIndexDef : public data::TNamedItem {
 public:
  using TNamedItem::TNamedItem;
  std::string ClassName() const override { return "TBRDBIndexDef"; }
  std::string DisplayName() const override;

  // Empty for an expression index.
  std::string Fields() const;
  void SetFields(const std::string& value);
  const std::string& DescFields() const { return descFields_; }
  // A non-empty list makes the index descending.
  void SetDescFields(const std::string& value);
  TIndexOptions Options() const { return options_; }
  // ixDescending without DescFields makes every field descending.
  void SetOptions(TIndexOptions value);
  TIndexCompression Compression() const { return compression_; }
  void SetCompression(TIndexCompression value);

  void Assign(const data::TPersistent* source) override;

 protected:
  void AssignTo(data::TPersistent* dest) const override;

 private:
  std::string fields_, descFields_;
  TIndexOptions options_ = 0;
  TIndexCompression compression_ = TIndexCompression::icNone;
};

class TBRDBIndexDefs : public data::TDefCollection {
 public:
  explicit TBRDBIndexDefs(data::TDataSet* table = nullptr, data::TComponent* owner = nullptr);
  std::string ClassName() const override { return "TBRDBIndexDefs"; }
  data::TComponent* Owner() const { return owner_; }

  TBRDBIndexDef* Items(int index) const { return static_cast<TBRDBIndexDef*>(TCollection::Items(index)); }
  TBRDBIndexDef* AddIndexDef() { return static_cast<TBRDBIndexDef*>(TCollection::Add()); }
  // Raises "Duplicate index name '<name>'" for a name already present.
  TBRDBIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options,
                     const std::string& descFields = {},
                     TIndexCompression compression = TIndexCompression::icNone);
  // Raises "Index '<name>' not found".
  TBRDBIndexDef* FindDef(const std::string& name) const;
  // An index usable for the ";"-separated fields: first one on exactly
  // those fields, else one whose fields begin with them; never a
  // descending or expression index; with caseInsensitive only
  // case-insensitive ones. nullptr when none.
  TBRDBIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive) const;
  // Raises "No index for fields '<fields>'" when none.
  TBRDBIndexDef* FindIndexForFields(const std::string& fields) const;

  // The engine's descriptor of index; key names resolve through fieldDefs
  // ("Field '<name>' not found").
  static brdb::TIndexDescriptor ToEngine(const TBRDBIndexDef& index, const TBRDBFieldDefs& fieldDefs);
  // Adds the definition of the engine's index number indexNo (0: the
  // primary index).
  TBRDBIndexDef* AddEngine(const brdb::TIndexDescriptor& descriptor, int indexNo, const TBRDBFieldDefs& fieldDefs);

  // Refills the definitions from their table unless they are up to date
  // (nothing without a table component).
  void Update();

 protected:
  using TDefCollection::Update;

 private:
  data::TComponent* owner_;
};

}  // namespace brask::components
