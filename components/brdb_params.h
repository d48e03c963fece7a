// TBRDBParams / TBRDBParam: the named, typed parameter values of an SQL
// text, and the arguments of a custom function.
//
// Several occurrences of one name share one value: every parameter reads
// and writes through its value reference, the first parameter of the list
// with the same name (case-insensitive). The reference is looked up on
// each use, so renaming, adding or deleting parameters never leaves a
// stale reference behind.
//
// The engine side of a list is the parameter block of engine/sql
// (param_block.h): GetEngineParams fills one, SetEngineParams reads one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/public/sql.h"
#include "platform/dataset/collection.h"
#include "platform/dataset/field_type.h"
#include "platform/dataset/value_types.h"
#include "platform/dataset/variant.h"

namespace brask::data {
class TComponent;
class TField;
class TStream;
}

namespace brask::components {

using data::TFieldType;
using data::TVariant;

class TBRDBParams;

class TBRDBParam : public data::TCollectionItem {
 public:
  explicit TBRDBParam(data::TCollection* collection) : TCollectionItem(collection) {}
  std::string ClassName() const override { return "TBRDBParam"; }
  std::string DisplayName() const override;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& value);
  TFieldType DataType() const;
  // The reference takes the type and loses its value.
  void SetDataType(TFieldType value);
  const TVariant& Value() const;
  void SetValue(const TVariant& value);
  void Clear();
  bool IsNull() const;
  bool Bound() const;
  void SetBound(bool value);
  // The parameter that holds type and value for this one.
  TBRDBParam* ParamRef();
  const TBRDBParam* ParamRef() const { return const_cast<TBRDBParam*>(this)->ParamRef(); }

  // Typed accessors: a setter gives the parameter its type first (without
  // clearing) and then the value; a getter of a null parameter gives the
  // neutral value.
  void SetAsBoolean(bool v);
  bool AsBoolean() const;
  void SetAsFloat(double v);
  double AsFloat() const;
  void SetAsCurrency(data::TCurrency v);
  data::TCurrency AsCurrency() const;
  void SetAsBCD(data::TCurrency v);
  data::TCurrency AsBCD() const { return AsCurrency(); }
  void SetAsInteger(int32_t v);
  int32_t AsInteger() const;
  void SetAsWord(uint16_t v);
  int32_t AsWord() const { return AsInteger(); }
  void SetAsSmallInt(int16_t v);
  int32_t AsSmallInt() const { return AsInteger(); }
  void SetAsString(const std::string& v);
  std::string AsString() const;
  void SetAsDate(data::TDateTime v);
  void SetAsTime(data::TDateTime v);
  void SetAsDateTime(data::TDateTime v);
  data::TDateTime AsDateTime() const;
  void SetAsMemo(const std::string& v);
  void SetAsBlob(const std::string& bytes);
  // Large integers are refused both ways.
  [[noreturn]] void SetAsLargeInt(int64_t v);
  [[noreturn]] int64_t AsLargeInt() const;

  // The native value format (native_value.h).
  size_t GetDataSize() const;
  std::vector<uint8_t> GetData() const;
  // Reads a native value of the parameter's type from size bytes.
  void SetData(const uint8_t* data, size_t size);
  void SetBlobData(const uint8_t* data, size_t length);

  // Engine type and sub-type; long strings (above 512 characters) travel
  // as memo BLOBs.
  uint8_t GetEngineType() const;
  uint16_t GetEngineSubType() const;
  bool IsEngineBlob() const;
  void SetTypeFromEngine(uint8_t type, uint16_t subType);

  bool IsEqual(const TBRDBParam& other) const;
  // From another parameter (type, value, Bound, name), a field
  // (AssignField) or a string list (its text as a memo).
  void Assign(const data::TPersistent* source) override;
  // The field's value with a type fitting it; Name := the field's name.
  void AssignField(data::TField* field);
  // The field's type (fixed-length strings as ftFixedChar, memos above
  // 512 bytes as ftString), then value (Null clears); Bound := True.
  void AssignFieldValue(data::TField* field, const TVariant& value);
  // DataType := blobType, value := the stream's bytes from its start.
  void LoadFromStream(data::TStream& stream, TFieldType blobType);
  // Writes the value's text at the stream's start.
  void SaveToStream(data::TStream& stream) const;

 protected:
  // Into a field: the field takes the value (a null parameter clears it).
  void AssignTo(data::TPersistent* dest) const override;

 private:
  const data::TComponent* ErrorContext() const;
  std::string name_;
  TFieldType dataType_ = data::ftUnknown;
  TVariant value_;
  bool null_ = true;
  bool bound_ = false;
};

class TBRDBParams : public data::TCollection {
 public:
  explicit TBRDBParams(data::TComponent* owner = nullptr);
  std::string ClassName() const override { return "TBRDBParams"; }
  data::TComponent* Owner() const { return owner_; }

  TBRDBParam* Items(int index) const { return static_cast<TBRDBParam*>(TCollection::Items(index)); }
  TBRDBParam* Add() { return static_cast<TBRDBParam*>(TCollection::Add()); }
  // The value reference of the parameter at index.
  TBRDBParam* GetItem(int index) const { return Items(index)->ParamRef(); }
  TBRDBParam* FindParam(const std::string& name) const;
  // Raises "Parameter '<name>' not found".
  TBRDBParam* ParamByName(const std::string& name) const;
  // Same-named parameters here take over the other list's parameters.
  void AssignValues(const TBRDBParams& other);
  bool IsEqual(const TBRDBParams& other) const;

  // Reads one statement of a script from position (1-based), creating a
  // parameter per ":name" when doCreate (the list is cleared first), and
  // returns it in statement with each parameter written as "?". A ";"
  // ends the statement; it is left out, the blanks and comments after it
  // are kept, and position then points past them. Line and column count
  // from the caller's start; startLine/startColumn receive where the
  // statement began.
  void ParseSQL(const std::string& sql, int& position, int& line, int& column, int& startLine,
                int& startColumn, bool doCreate, std::string& statement);

  // The list as the engine's parameter block; the count of parameters.
  // Raises, with the block left empty, for a parameter without type and
  // when the parameters do not fit the block's limits.
  size_t GetEngineParams(brdb::TParamBlock& block) const;
  // Replaces the list by the parameters of block (names, types, values).
  void SetEngineParams(const brdb::TParamBlock& block);
  // Reads the older binary form of a parameter list (little-endian: a
  // 32-bit count; per parameter a 32-bit name length and the name, a type
  // byte, for a known type a 32-bit value size and the native value, a
  // null byte and a Bound byte). Every count and size is checked against
  // the bytes left; a stream that does not read leaves the list as it was.
  void ReadBinaryData(data::TStream& stream);

 private:
  data::TComponent* owner_;
};

}  // namespace brask::components
