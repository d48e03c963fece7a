/*
 * Implements a value tagged with a kind, where the kind decides which storage field counts.
 * Integers, booleans and currency share int_, singles, doubles and dates share float_, and
 * strings, bytes and arrays have their own fields. Each conversion branches on the kind and ends
 * in ConvertError, which throws, when the value does not fit. Some build on others: AsInteger
 * narrows AsInt64, AsCurrency and AsDateTime fall back on AsDouble, and AsBytes on AsString, so a
 * change in one reaches its callers.
 */
#include "platform/dataset/variant.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/dataset/component_messages.h"
#include "platform/dataset/database_error.h"
#include "platform/os/name_text.h"

namespace brask::data {

namespace {

std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool ParseInt(const std::string& text, int64_t& out) {
  const std::string t = Trimmed(text);
  if (t.empty()) return false;
  const char* first = t.data();
  // std::from_chars accepts a minus sign but no leading plus, so the plus is stepped over.
  if (*first == '+') ++first;
  const auto r = std::from_chars(first, t.data() + t.size(), out);
  // The whole text must be consumed: "12a" stops early and fails, as does a number beyond 64 bits.
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

bool ParseFloat(const std::string& text, double& out) {
  const std::string t = Trimmed(text);
  if (t.empty()) return false;
  const char* first = t.data();
  if (*first == '+') ++first;
  const auto r = std::from_chars(first, t.data() + t.size(), out);
  // std::from_chars also reads "inf" and "nan"; the finite test refuses them.
  return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(out);
}

std::string FloatText(double v) {
  char buf[32];
  // Writes no terminating zero; r.ptr marks the end of the text.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

const char* VarKindName(TVarKind kind) {
  switch (kind) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varString: return "String";
    case varBoolean: return "Boolean";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varBytes: return "Array Byte";
    case varArray: return "Array Variant";
  }
  return "Unknown";
}

TVariant TVariant::Null() {
  TVariant v;
  v.kind_ = varNull;
  return v;
}
// The narrow integer kinds need named factories, since an int argument gives varInteger. Equality
// compares kinds, so Smallint(5) and TVariant(5) differ.
TVariant TVariant::Smallint(int16_t x) {
  TVariant v;
  v.kind_ = varSmallint;
  v.int_ = x;
  return v;
}
TVariant TVariant::Byte(uint8_t x) {
  TVariant v;
  v.kind_ = varByte;
  v.int_ = x;
  return v;
}
TVariant TVariant::Word(uint16_t x) {
  TVariant v;
  v.kind_ = varWord;
  v.int_ = x;
  return v;
}
TVariant TVariant::LongWord(uint32_t x) {
  TVariant v;
  v.kind_ = varLongWord;
  v.int_ = x;
  return v;
}
TVariant TVariant::Int64(int64_t x) {
  TVariant v;
  v.kind_ = varInt64;
  v.int_ = x;
  return v;
}
TVariant TVariant::Single(float x) {
  TVariant v;
  v.kind_ = varSingle;
  v.float_ = x;
  return v;
}
TVariant TVariant::Date(TDateTime x) {
  TVariant v;
  v.kind_ = varDate;
  v.float_ = x;
  return v;
}
TVariant TVariant::Bytes(std::vector<uint8_t> x) {
  TVariant v;
  v.kind_ = varBytes;
  v.bytes_ = std::move(x);
  return v;
}
TVariant TVariant::Array(std::vector<TVariant> x) {
  TVariant v;
  v.kind_ = varArray;
  v.array_ = std::move(x);
  return v;
}
TVariant::TVariant(int x) : kind_(varInteger), int_(x) {}
TVariant::TVariant(double x) : kind_(varDouble), float_(x) {}
// Keeps the raw ten-thousandths, 12.5 as 125000, so code that reads int_ must treat varCurrency
// apart from the integer kinds.
TVariant::TVariant(TCurrency x) : kind_(varCurrency), int_(x.Value) {}
TVariant::TVariant(bool x) : kind_(varBoolean), int_(x ? 1 : 0) {}
TVariant::TVariant(std::string x) : kind_(varString), string_(std::move(x)) {}
// A null pointer gives an empty string, not the Null kind. Without this overload a string literal
// would convert to bool and pick that constructor.
TVariant::TVariant(const char* x) : kind_(varString), string_(x ? x : "") {}

// Dates and booleans do not count as numeric, although AsDouble converts both.
bool TVariant::IsNumeric() const {
  switch (kind_) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency:
    case varByte: case varWord: case varLongWord: case varInt64:
      return true;
    default:
      return false;
  }
}

void TVariant::ConvertError(const char* target) const {
  throw EConvertError("Could not convert variant of type (" + std::string(VarKindName(kind_)) +
                      ") into type (" + target + ")");
}

int64_t TVariant::AsInt64() const {
  switch (kind_) {
    // Unassigned reads as 0, while Null reaches the default branch and raises.
    case varEmpty: return 0;
    case varSmallint: case varInteger: case varByte: case varWord: case varLongWord: case varInt64:
    case varBoolean:
      return int_;
    case varCurrency: {
      // Round half away from zero to a whole number.
      const int64_t whole = int_ / 10000, rest = int_ % 10000;
      if (rest >= 5000) return whole + 1;
      if (rest <= -5000) return whole - 1;
      return whole;
    }
    case varSingle: case varDouble: case varDate: {
      // Under the default rounding mode halves go to the even number, so a double 2.5 gives 2
      // where a currency 2.5 gives 3.
      const double r = std::nearbyint(float_);
      // Negated so that NaN is refused too; the upper limit, 2^63, no longer fits.
      if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) ConvertError("Int64");
      return static_cast<int64_t>(r);
    }
    case varString: {
      int64_t v;
      // Tried as an integer first, because a double loses exact whole numbers above 2^53. Text
      // such as "1e3" takes the second way.
      if (ParseInt(string_, v)) return v;
      double d;
      if (ParseFloat(string_, d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) {
        return static_cast<int64_t>(std::nearbyint(d));
      }
      ConvertError("Int64");
    }
    default:
      ConvertError("Int64");
  }
}

int32_t TVariant::AsInteger() const {
  const int64_t v = AsInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) ConvertError("Integer");
  return static_cast<int32_t>(v);
}

double TVariant::AsDouble() const {
  switch (kind_) {
    case varEmpty: return 0;
    case varSmallint: case varInteger: case varByte: case varWord: case varLongWord: case varInt64:
    case varBoolean:
      return static_cast<double>(int_);
    case varCurrency: return static_cast<double>(int_) / 10000.0;
    case varSingle: case varDouble: case varDate: return float_;
    case varString: {
      double d;
      if (ParseFloat(string_, d)) return d;
      TDateTime dt;
      // Text that is no number may still be a date or time: "06:00" gives 0.25. The two parsers
      // cannot both accept a text, since a date or time needs a slash or colon.
      if (TryTextToDateTime(string_, dt)) return dt;
      ConvertError("Double");
    }
    default:
      ConvertError("Double");
  }
}

TCurrency TVariant::AsCurrency() const {
  // Returned directly to stay exact; large amounts would lose digits on the way through a double.
  if (kind_ == varCurrency) return TCurrency{int_};
  if (kind_ == varSmallint || kind_ == varInteger || kind_ == varByte || kind_ == varWord ||
      kind_ == varLongWord || kind_ == varInt64 || kind_ == varBoolean) {
    // Tested before multiplying, because signed overflow is undefined. The largest whole amount is
    // 922337203685477.
    if (int_ > std::numeric_limits<int64_t>::max() / 10000 || int_ < std::numeric_limits<int64_t>::min() / 10000) {
      ConvertError("Currency");
    }
    return TCurrency{int_ * 10000};
  }
  TCurrency c;
  if (!TCurrency::TryFromDouble(AsDouble(), c)) ConvertError("Currency");
  return c;
}

TDateTime TVariant::AsDateTime() const {
  if (kind_ == varString) {
    TDateTime dt;
    if (TryTextToDateTime(string_, dt)) return dt;
    double d;
    if (ParseFloat(string_, d)) return d;
    ConvertError("Date");
  }
  // AsDouble would raise for these kinds as well, but its message would name Double as the target.
  if (kind_ == varNull || kind_ == varBytes || kind_ == varArray) ConvertError("Date");
  // Numbers count as days, so the integer 2 is 1 January 1900.
  return AsDouble();
}

bool TVariant::AsBoolean() const {
  switch (kind_) {
    case varEmpty: return false;
    case varSingle: case varDouble: case varDate: return float_ != 0;
    case varString: {
      if (os::SameText(Trimmed(string_), "true")) return true;
      if (os::SameText(Trimmed(string_), "false")) return false;
      // After the two words, numeric text counts as true unless it is zero: "2.5" is true, "0"
      // false.
      double d;
      if (ParseFloat(string_, d)) return d != 0;
      ConvertError("Boolean");
    }
    case varNull: case varBytes: case varArray:
      ConvertError("Boolean");
    default:
      // Covers the integer kinds, booleans and currency; 0.0001 is stored as 1 and so is true.
      return int_ != 0;
  }
}

std::string TVariant::AsString() const {
  switch (kind_) {
    case varEmpty: case varNull: return "";
    case varSmallint: case varInteger: case varByte: case varWord: case varLongWord: case varInt64:
      return std::to_string(int_);
    case varBoolean: return MessageText(int_ ? Msg::TextTrue : Msg::TextFalse);
    case varCurrency: return TCurrency{int_}.ToString();
    case varSingle: return FloatText(static_cast<float>(float_));
    case varDouble: return FloatText(float_);
    case varDate: return DateTimeToText(float_);
    case varString: return string_;
    case varBytes: return std::string(bytes_.begin(), bytes_.end());
    case varArray: ConvertError("String");
  }
  return "";
}

std::vector<uint8_t> TVariant::AsBytes() const {
  if (kind_ == varBytes) return bytes_;
  if (kind_ == varEmpty || kind_ == varNull) return {};
  // Other kinds give the characters of their text, not their binary form: the integer 5 becomes
  // the single byte "5". An array raises in AsString.
  const std::string s = AsString();
  return std::vector<uint8_t>(s.begin(), s.end());
}

bool operator==(const TVariant& a, const TVariant& b) {
  // No conversion takes place: integer 5 and double 5 are unequal.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case varEmpty: case varNull: return true;
    case varSingle: case varDouble: case varDate: return a.float_ == b.float_;
    case varString: return a.string_ == b.string_;
    case varBytes: return a.bytes_ == b.bytes_;
    case varArray: return a.array_ == b.array_;
    default: return a.int_ == b.int_;
  }
}

std::string TVariant::DebugString() const {
  if (kind_ == varEmpty) return "Unassigned";
  if (kind_ == varNull) return "Null";
  // Handled before AsString, which raises for arrays. Elements recurse, giving for example
  // "[Integer(5), Null]".
  if (kind_ == varArray) {
    std::string s = "[";
    for (size_t i = 0; i < array_.size(); ++i) s += (i ? ", " : "") + array_[i].DebugString();
    return s + "]";
  }
  return std::string(VarKindName(kind_)) + "(" + AsString() + ")";
}

}  // namespace brask::data
