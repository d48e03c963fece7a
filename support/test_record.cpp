/*
 * Reads and writes the fields of one record buffer by name. The typed setters and readers look up
 * the field's definition, test its data type, turn the name into a position counted from 1 and
 * pass the cursor a pointer to a variable of matching width. The buffer gets its size from the
 * cursor in the constructor, so the cursor must be open by then, and it must outlive the object,
 * which keeps a reference to it. Null comes back as a separate flag, which the typed readers turn
 * into 0 or an empty string.
 */
#include "support/test_record.h"

#include <cstring>
#include <stdexcept>

#include "engine/foundation/field_types.h"

namespace brask::testing {

using namespace brdb;

TTestRecord::TTestRecord(TDataCursor& cursor, bool withDefaults)
    : cursor_(cursor), bytes_(cursor.GetRecordSize(), 0) {
  if (withDefaults) cursor_.InitRecord(bytes_.data());
}

TTestRecord::TTestRecord(TDataCursor& cursor, const uint8_t* record)
    : cursor_(cursor), bytes_(record, record + cursor.GetRecordSize()) {}

int32_t TTestRecord::Position(const std::string& field) const {
  const TFieldDefinition& want = cursor_.GetFieldDefinitionByName(field);
  const std::vector<TFieldDefinition>& all = cursor_.GetFieldDefinitions();
  // Matches by address, which needs GetFieldDefinitionByName to return a reference into the same
  // vector as GetFieldDefinitions. A match at index 0 gives position 1.
  for (size_t i = 0; i < all.size(); ++i)
    if (&all[i] == &want) return static_cast<int32_t>(i + 1);
  throw std::invalid_argument(field);
}

const TFieldDefinition& TTestRecord::Definition(const std::string& field) const {
  return cursor_.GetFieldDefinitionByName(field);
}

TTestRecord& TTestRecord::Set(const std::string& field, int64_t value) {
  const TFieldDefinition& f = Definition(field);
  const int32_t n = Position(field);
  switch (f.DataType) {
    // The pointer must lead to a variable of the field's own width, hence one case per width. A
    // larger value is cut without an error: 70000 becomes 4464.
    case kTypeSmallInt: {
      const int16_t v = static_cast<int16_t>(value);
      cursor_.SetFieldData(n, bytes_.data(), &v);
      break;
    }
    case kTypeWord: case kTypeBoolean: {
      const uint16_t v = static_cast<uint16_t>(value);
      cursor_.SetFieldData(n, bytes_.data(), &v);
      break;
    }
    case kTypeInteger: case kTypeDate: case kTypeTime: {
      const int32_t v = static_cast<int32_t>(value);
      cursor_.SetFieldData(n, bytes_.data(), &v);
      break;
    }
    case kTypeLargeInt:
      cursor_.SetFieldData(n, bytes_.data(), &value);
      break;
    // A whole number for one of these types goes on to the double overload, so Set(name, 3) works
    // for them too.
    case kTypeFloat: case kTypeTimestamp:
      return Set(field, static_cast<double>(value));
    default:
      throw std::invalid_argument(field + ": not an integer field");
  }
  return *this;
}

TTestRecord& TTestRecord::Set(const std::string& field, double value) {
  const TFieldDefinition& f = Definition(field);
  if (f.DataType != kTypeFloat && f.DataType != kTypeTimestamp)
    throw std::invalid_argument(field + ": not a floating-point field");
  cursor_.SetFieldData(Position(field), bytes_.data(), &value);
  return *this;
}

TTestRecord& TTestRecord::Set(const std::string& field, const std::string& text) {
  const TFieldDefinition& f = Definition(field);
  if (f.DataType != kTypeString) throw std::invalid_argument(field + ": not a string field");
  cursor_.SetFieldData(Position(field), bytes_.data(), text.c_str());
  return *this;
}

TTestRecord& TTestRecord::SetNull(const std::string& field) {
  // A null value pointer stands for null whatever the field's type, so no type is checked here.
  cursor_.SetFieldData(Position(field), bytes_.data(), nullptr);
  return *this;
}

bool TTestRecord::IsNull(const std::string& field) const {
  bool isNull = true;
  // Without a value buffer the call yields just the null flag.
  cursor_.GetFieldData(Position(field), bytes_.data(), nullptr, isNull);
  return isNull;
}

int64_t TTestRecord::Int(const std::string& field) const {
  const TFieldDefinition& f = Definition(field);
  const int32_t n = Position(field);
  bool isNull = true;
  switch (f.DataType) {
    case kTypeSmallInt: {
      int16_t v = 0;
      cursor_.GetFieldData(n, bytes_.data(), &v, isNull);
      return isNull ? 0 : v;
    }
    case kTypeWord: case kTypeBoolean: {
      uint16_t v = 0;
      cursor_.GetFieldData(n, bytes_.data(), &v, isNull);
      return isNull ? 0 : v;
    }
    case kTypeInteger: case kTypeDate: case kTypeTime: {
      int32_t v = 0;
      cursor_.GetFieldData(n, bytes_.data(), &v, isNull);
      return isNull ? 0 : v;
    }
    case kTypeLargeInt: {
      int64_t v = 0;
      cursor_.GetFieldData(n, bytes_.data(), &v, isNull);
      return isNull ? 0 : v;
    }
    default:
      throw std::invalid_argument(field + ": not an integer field");
  }
}

double TTestRecord::Float(const std::string& field) const {
  const TFieldDefinition& f = Definition(field);
  if (f.DataType != kTypeFloat && f.DataType != kTypeTimestamp)
    throw std::invalid_argument(field + ": not a floating-point field");
  double v = 0;
  bool isNull = true;
  cursor_.GetFieldData(Position(field), bytes_.data(), &v, isNull);
  return isNull ? 0 : v;
}

std::string TTestRecord::Text(const std::string& field) const {
  const TFieldDefinition& f = Definition(field);
  if (f.DataType != kTypeString) throw std::invalid_argument(field + ": not a string field");
  // One byte more than the field's size keeps a closing zero after a full-length text, where the
  // string constructor below stops.
  std::vector<char> v(static_cast<size_t>(f.PhysicalSize) + 1, 0);
  bool isNull = true;
  cursor_.GetFieldData(Position(field), bytes_.data(), v.data(), isNull);
  return isNull ? std::string() : std::string(v.data());
}

}  // namespace brask::testing
