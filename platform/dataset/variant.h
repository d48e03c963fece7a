// TVariant: the value that parameters, fields, locate keys and events pass
// around. Its kind tells what it holds; code branches on the kind (a
// parameter of unknown type takes its type from the kind of its first
// value).
//
// Unassigned (varEmpty) and Null (varNull) are different: Unassigned is "no
// value was ever given", Null is "the value is null". Conversions between
// kinds follow the rules below and raise EConvertError "Could not convert
// variant of type (<kind>) into type (<kind>)" when a value cannot be
// converted; Null never converts to a number, a date or a boolean.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dataset/value_types.h"

namespace brask::data {

enum TVarKind : uint8_t {
  varEmpty,
  varNull,
  varSmallint,  // int16
  varInteger,   // int32
  varSingle,
  varDouble,
  varCurrency,
  varDate,
  varString,
  varBoolean,
  varByte,      // uint8
  varWord,      // uint16
  varLongWord,  // uint32
  varInt64,
  varBytes,     // an array of bytes
  varArray,     // an array of variants
};

class TVariant {
 public:
  TVariant() = default;  // Unassigned
  static TVariant Null();
  static TVariant Smallint(int16_t v);
  static TVariant Byte(uint8_t v);
  static TVariant Word(uint16_t v);
  static TVariant LongWord(uint32_t v);
  static TVariant Int64(int64_t v);
  static TVariant Single(float v);
  static TVariant Date(TDateTime v);
  static TVariant Bytes(std::vector<uint8_t> v);
  static TVariant Array(std::vector<TVariant> v);
  TVariant(int v);  // varInteger
  TVariant(double v);
  TVariant(TCurrency v);
  TVariant(bool v);
  TVariant(std::string v);
  TVariant(const char* v);

  TVarKind Kind() const { return kind_; }
  bool IsEmpty() const { return kind_ == varEmpty; }
  bool IsNull() const { return kind_ == varNull; }
  // Unassigned or Null.
  bool IsClear() const { return kind_ == varEmpty || kind_ == varNull; }
  bool IsArray() const { return kind_ == varArray; }
  bool IsNumeric() const;

  int64_t AsInt64() const;
  int32_t AsInteger() const;  // raises when out of the 32-bit range
  double AsDouble() const;
  TCurrency AsCurrency() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  // Text form: integers in decimal, floats in shortest round-trip form
  // with "." as separator, dates by DateTimeToText, booleans "True" and
  // "False", bytes as they are, Unassigned and Null as "".
  std::string AsString() const;
  std::vector<uint8_t> AsBytes() const;  // bytes, or the string's bytes
  const std::vector<TVariant>& Elements() const { return array_; }  // varArray only

  // Same kind and same value (arrays element by element).
  friend bool operator==(const TVariant& a, const TVariant& b);
  // A readable form for test output: "Null", "Unassigned", "Integer(5)".
  std::string DebugString() const;

 private:
  [[noreturn]] void ConvertError(const char* target) const;

  TVarKind kind_ = varEmpty;
  int64_t int_ = 0;
  double float_ = 0;
  std::string string_;
  std::vector<uint8_t> bytes_;
  std::vector<TVariant> array_;
};

const char* VarKindName(TVarKind kind);

}  // namespace brask::data
