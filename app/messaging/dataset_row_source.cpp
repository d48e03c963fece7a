/*
 * Feeds an open dataset to an export writer one row at a time. The constructor binds each column
 * to its dataset field; each call of Next then moves the dataset's own cursor, converts the bound
 * fields of the current record and applies the substitutions last. The column's declared type
 * picks the conversion, and the field's actual type decides whether it applies, with text as the
 * fallback.
 */
#include "app/messaging/dataset_row_source.h"

#include "app/shell/common_routines.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/field.h"
#include "platform/dataset/value_types.h"

namespace brask::messaging {

using exchange::FieldType;
using exchange::Value;

// The comparison is exact, so a small "i" gives Text.
exchange::FieldType CatalogueFieldType(const std::string& letter) {
  if (letter == "I") return FieldType::Integer;
  if (letter == "D") return FieldType::Date;
  if (letter == "L") return FieldType::Boolean;
  return FieldType::Text;
}

TDataSetRowSource::TDataSetRowSource(data::TDataSet& dataset, std::vector<exchange::Field> fields,
                                     bool textToInteger)
    : dataset_(dataset), fields_(std::move(fields)), textToInteger_(textToInteger) {
  // Kept parallel to fields_: source_[i] is the field of column i, which Read relies on.
  for (const exchange::Field& f : fields_) source_.push_back(dataset_.FieldByName(f.Name));
}

bool TDataSetRowSource::Next(std::vector<Value>& row) {
  if (!started_) {
    started_ = true;
    dataset_.First();
  } else {
    dataset_.Next();
  }
  if (dataset_.Eof()) return false;
  row.resize(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) Read(i, row[i]);
  // Runs once the whole row is read, in the order the pairs were added, so a later pair sees what
  // an earlier one wrote: with (1, 2) and then (0, 1), a filled column 2 ends up in columns 1 and
  // 0 too.
  for (const auto& [target, from] : substitutions_) {
    const Value& v = row[from];
    if (!v.IsNull() && !(v.Kind == exchange::ValueKind::Text && v.Text.empty())) row[target] = v;
  }
  ++count_;
  return true;
}

namespace {

bool IsNumeric(data::TFieldType type) {
  switch (type) {
    case data::ftSmallint:
    case data::ftInteger:
    case data::ftWord:
    case data::ftAutoInc:
    case data::ftLargeint:
    case data::ftFloat:
    case data::ftCurrency:
    case data::ftBCD:
      return true;
    default:
      return false;
  }
}

bool IsDate(data::TFieldType type) {
  return type == data::ftDate || type == data::ftDateTime;
}

void SetDate(Value& value, data::TDateTime when, bool withTime) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  data::DecodeDate(when, year, month, day);
  if (!withTime) {
    value.SetDate(year, month, day);
    return;
  }
  data::DecodeTime(when, hour, minute, second, msec);
  value.SetDateTime(year, month, day, hour, minute, second);
}

}  // namespace

void TDataSetRowSource::Read(size_t column, Value& value) {
  data::TField* field = source_[column];
  if (field->IsNull()) {
    value.SetNull();
    return;
  }
  const data::TFieldType type = field->DataType();
  switch (fields_[column].Type) {
    case FieldType::Integer:
      // The value's kind can differ from the column's type: a text field holding "0042" stays that
      // text in an Integer column, or becomes 42 with textToInteger_.
      if (IsNumeric(type))
        value.SetInteger(field->AsInteger());
      else if (textToInteger_)
        value.SetInteger(shell::SafeStrToInt(field->AsString()));
      else
        value.SetText(field->AsString());
      return;
    case FieldType::Float:
      if (IsNumeric(type))
        value.SetFloat(field->AsFloat());
      else
        value.SetText(field->AsString());
      return;
    case FieldType::Date:
    case FieldType::DateTime:
      if (IsDate(type))
        SetDate(value, field->AsDateTime(), fields_[column].Type == FieldType::DateTime);
      else
        value.SetText(field->AsString());
      return;
    case FieldType::Boolean:
      if (type == data::ftBoolean)
        value.SetBoolean(field->AsBoolean());
      else
        value.SetText(field->AsString());
      return;
    case FieldType::Text:
      break;
  }
  // Booleans and dates get their text here, not from AsString.
  if (type == data::ftBoolean) {
    value.SetText(field->AsBoolean() ? "True" : "False");
  } else if (IsDate(type)) {
    value.SetText(type == data::ftDate ? data::DateToText(field->AsDateTime()) : data::DateTimeToText(field->AsDateTime()));
  } else {
    value.SetText(field->AsString());
  }
}

}  // namespace brask::messaging
