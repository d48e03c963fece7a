// The values that the export writers take and the dBASE reader gives:
// null, text (UTF-8 bytes), integer, floating point, date, date and time,
// and boolean; and the typed fields (name, type, width) of a file.
//
// A value is a small plain struct rather than a variant so that a row
// (std::vector<Value>) can be refilled row after row without allocating:
// assigning a text reuses the string's capacity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brask::exchange {

enum class ValueKind : uint8_t { Null, Text, Integer, Float, Date, DateTime, Boolean };

// A calendar date and, for DateTime values, a time of day. Valid when
// IsValid(): year 1..9999, a real day of the month, hour 0..23, minute and
// second 0..59.
struct DateParts {
  int16_t Year = 0;
  uint8_t Month = 0;
  uint8_t Day = 0;
  uint8_t Hour = 0;
  uint8_t Minute = 0;
  uint8_t Second = 0;

  bool IsValid() const;
  friend bool operator==(const DateParts&, const DateParts&) = default;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1..12
// Days since 30 December 1899 (the day before 31 December 1899 is -1).
// REQUIRES: the date part is valid.
int64_t DaySerial(const DateParts& date);

struct Value {
  ValueKind Kind = ValueKind::Null;
  bool Bool = false;          // Boolean
  int64_t Int = 0;            // Integer
  double Float = 0;           // Float
  DateParts Date;             // Date, DateTime
  std::string Text;           // Text

  bool IsNull() const { return Kind == ValueKind::Null; }

  // Setters keep the other members as they are (only Kind and the one
  // member count), so that refilling a row never frees a text buffer.
  void SetNull() { Kind = ValueKind::Null; }
  void SetText(std::string_view text) { Kind = ValueKind::Text; Text.assign(text.data(), text.size()); }
  void SetInteger(int64_t v) { Kind = ValueKind::Integer; Int = v; }
  void SetFloat(double v) { Kind = ValueKind::Float; Float = v; }
  void SetBoolean(bool v) { Kind = ValueKind::Boolean; Bool = v; }
  void SetDate(int year, int month, int day);
  void SetDateTime(int year, int month, int day, int hour, int minute, int second);

  static Value Null() { return Value(); }
  static Value OfText(std::string_view text) { Value v; v.SetText(text); return v; }
  static Value OfInteger(int64_t i) { Value v; v.SetInteger(i); return v; }
  static Value OfFloat(double f) { Value v; v.SetFloat(f); return v; }
  static Value OfBoolean(bool b) { Value v; v.SetBoolean(b); return v; }
  static Value OfDate(int year, int month, int day) { Value v; v.SetDate(year, month, day); return v; }
  static Value OfDateTime(int year, int month, int day, int hour, int minute, int second) {
    Value v; v.SetDateTime(year, month, day, hour, minute, second); return v;
  }

  // Equal kinds and equal meaningful members (texts byte-wise, floats by
  // value); every null equals every other.
  friend bool operator==(const Value& a, const Value& b);
};

// The type of a column in a file. Text, Integer, Date and Boolean are the
// export catalogue's "S", "I", "D" and "L".
enum class FieldType : uint8_t { Text, Integer, Float, Date, DateTime, Boolean };

struct Field {
  std::string Name;
  FieldType Type = FieldType::Text;
  // Width in bytes in the fixed-width and dBASE formats; 0 takes the
  // type's default (DefaultWidth). Ignored by the other formats.
  int Width = 0;
  // Digits after the decimal point of a Float field in the fixed-width
  // and dBASE formats.
  int Decimals = 0;
};

// Widths used where a field's width is 0: text 10, integer 11 (any 32-bit
// value with its sign), float 20, date 10 ("dd/mm/yyyy"), date and time 19,
// boolean 5 ("False").
int DefaultWidth(FieldType type);
inline int EffectiveWidth(const Field& field) {
  return field.Width > 0 ? field.Width : DefaultWidth(field.Type);
}

// Text forms that never depend on the process locale.
// "dd/mm/yyyy"; REQUIRES: a valid date.
void AppendDateText(std::string& out, const DateParts& date);
// "dd/mm/yyyy hh:nn:ss"; REQUIRES: a valid date and time.
void AppendDateTimeText(std::string& out, const DateParts& date);
// The shortest decimal text that reads back as the same double ("0.1",
// "12", "1e+21"). REQUIRES: a finite value (the writers write a float that
// is no number, or infinite, as they write a null).
void AppendFloatText(std::string& out, double value);
void AppendIntegerText(std::string& out, int64_t value);
// A value as the text formats write it: texts as they are, numbers as
// above, dates "dd/mm/yyyy" (with " hh:nn:ss" for DateTime), booleans
// "True" or "False", nothing for a null or a float that is no number.
// Throws ExchangeError (byte_sink.h) naming field for an invalid date.
void AppendValueText(std::string& out, const Value& value, const Field& field);

}  // namespace brask::exchange
