/*
 * Supplies what each field class adds to TField: default sizes, range checks, text parsing and
 * display. On a write, a ValueToData override converts or checks the variant, rewords an
 * EConvertError as the field's own message, and mostly hands on to TField::ValueToData for the
 * bytes; TLargeintField makes and reads its bytes itself. The stream methods of TBlobField go
 * through the dataset's BLOB stream instead. CreateFieldOfType chooses the class for a type.
 */
#include "platform/dataset/fields.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/dataset/data_set.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/native_value.h"
#include "platform/dataset/stream.h"
#include "platform/os/name_text.h"

namespace brask::data {

namespace {
}  // namespace

TStringField::TStringField(TComponent* owner, TFieldType type) : TField(owner, type) { SetSize(20); }

// The base constructor has already set 20; this call runs after it, so 38 stands.
TGuidField::TGuidField(TComponent* owner) : TStringField(owner, ftGuid) { SetSize(38); }

TIntegerField::TIntegerField(TComponent* owner, TFieldType type) : TField(owner, type) {
  switch (type) {
    case ftSmallint: type_min_ = INT16_MIN; type_max_ = INT16_MAX; break;
    case ftWord: type_min_ = 0; type_max_ = UINT16_MAX; break;
    default: type_min_ = INT32_MIN; type_max_ = INT32_MAX; break;
  }
  // The allowed range starts as the type's own. The type limits do not change after this, so
  // SetRange can return to them.
  min_ = type_min_;
  max_ = type_max_;
}

void TIntegerField::SetRange(int64_t minValue, int64_t maxValue) {
  if (minValue == 0 && maxValue == 0) {
    min_ = type_min_;
    max_ = type_max_;
    return;
  }
  // Limits can only narrow the type's range: on a word field, SetRange(-5, 100) gives 0 to 100.
  min_ = std::max(minValue, type_min_);
  max_ = std::min(maxValue, type_max_);
}

std::vector<uint8_t> TIntegerField::ValueToData(const TVariant& v) {
  int64_t n = 0;
  try {
    n = v.AsInt64();
  } catch (const EConvertError&) {
    ConvertValueError(v.AsString(), Msg::InvalidIntegerValue);
  }
  // The test is made on the full 64-bit number, so 70000 in a smallint field is refused before it
  // could be cut to 16 bits. It stands outside the try block, so the range error is not reworded
  // as an invalid integer.
  if (n < min_ || n > max_) {
    throw EConvertError(FormatMessage(MessageText(Msg::FieldOutOfRange),
                                      {std::to_string(n), DisplayName(), std::to_string(min_), std::to_string(max_)}));
  }
  return TField::ValueToData(TVariant::Int64(n));
}

std::vector<uint8_t> TLargeintField::ValueToData(const TVariant& v) {
  int64_t n = 0;
  try {
    n = v.AsInt64();
  } catch (const EConvertError&) {
    ConvertValueError(v.AsString(), Msg::InvalidIntegerValue);
  }
  // The native conversion refuses ftLargeint, so the eight bytes are copied here, without going
  // through TField::ValueToData.
  std::vector<uint8_t> out(8);
  std::memcpy(out.data(), &n, 8);
  return out;
}

TVariant TLargeintField::DataToValue(const std::vector<uint8_t>& data) {
  // Empty or short data reads as null; bytes after the eighth are ignored.
  if (data.size() < 8) return TVariant::Null();
  int64_t n;
  std::memcpy(&n, data.data(), 8);
  return TVariant::Int64(n);
}

void TBooleanField::SetDisplayValues(const std::string& values) {
  // Only the first semicolon splits: "Yes;No" gives both texts. With none, the whole string
  // becomes the true text and false is shown as an empty string.
  const size_t sep = values.find(';');
  true_text_ = values.substr(0, sep);
  false_text_ = sep == std::string::npos ? std::string() : values.substr(sep + 1);
}

std::string TBooleanField::DisplayText() {
  if (IsNull()) return "";
  return AsBoolean() ? true_text_ : false_text_;
}

std::vector<uint8_t> TBooleanField::ValueToData(const TVariant& v) {
  if (v.Kind() == varString) {
    const std::string& text = v.AsString();
    // The display texts are tried before the general conversion. An empty one is skipped, or empty
    // input would match it and be stored as a boolean.
    if (!true_text_.empty() && os::SameText(text, true_text_)) return TField::ValueToData(TVariant(true));
    if (!false_text_.empty() && os::SameText(text, false_text_)) return TField::ValueToData(TVariant(false));
  }
  try {
    return TField::ValueToData(TVariant(v.AsBoolean()));
  } catch (const EConvertError&) {
    ConvertValueError(v.AsString(), Msg::InvalidBoolValue);
  }
}

std::vector<uint8_t> TFloatField::ValueToData(const TVariant& v) {
  try {
    // The result is dropped, as the call matters only for its exception. The original variant is
    // passed on, so the currency and BCD fields that inherit this are not forced through a double
    // here.
    if (v.Kind() == varString) v.AsDouble();  // text must be a number
    return TField::ValueToData(v);
  } catch (const EConvertError&) {
    ConvertValueError(v.AsString(), Msg::InvalidFloatValue);
  }
}

// For ftBCD the size is the number of decimal places, not a length.
TBCDField::TBCDField(TComponent* owner) : TFloatField(owner, ftBCD) { SetSize(4); }

std::string TDateTimeField::DisplayText() {
  if (IsNull()) return "";
  const TDateTime value = AsDateTime();
  if (DataType() == ftDate) return DateToText(value);
  if (DataType() == ftTime) return TimeToText(value);
  return DateTimeToText(value);
}

std::vector<uint8_t> TDateTimeField::ValueToData(const TVariant& v) {
  try {
    return TField::ValueToData(TVariant::Date(v.AsDateTime()));
  } catch (const EConvertError&) {
    ConvertValueError(v.AsString(), Msg::InvalidDateTimeValue);
  }
}

TBytesField::TBytesField(TComponent* owner, TFieldType type) : TField(owner, type) { SetSize(16); }

void TBlobField::LoadFromStream(TStream& stream) {
  // Rewinding first loads the whole stream, wherever the caller left it. The source is read before
  // the BLOB stream is opened, so a failed read leaves the field untouched.
  stream.SetPosition(0);
  const std::string bytes = stream.ReadRest();
  std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  blob->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TBlobField::SaveToStream(TStream& stream) {
  std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(this, TBlobStreamMode::bmRead);
  stream.CopyFrom(*blob, 0);
}

// Each call opens a read stream just to ask its size, so keep the result rather than calling this
// in a loop.
int64_t TBlobField::BlobSize() {
  std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(this, TBlobStreamMode::bmRead);
  return blob->Size();
}

TField* CreateFieldOfType(TFieldType type, TComponent* owner, const std::string& fieldName) {
  switch (type) {
    case ftString: case ftFixedChar: return new TStringField(owner, type);
    case ftWideString: return new TWideStringField(owner);
    case ftGuid: return new TGuidField(owner);
    case ftSmallint: return new TSmallintField(owner);
    case ftInteger: return new TIntegerField(owner);
    case ftWord: return new TWordField(owner);
    case ftAutoInc: return new TAutoIncField(owner);
    case ftLargeint: return new TLargeintField(owner);
    case ftBoolean: return new TBooleanField(owner);
    case ftFloat: return new TFloatField(owner);
    case ftCurrency: return new TCurrencyField(owner);
    case ftBCD: return new TBCDField(owner);
    case ftDate: return new TDateField(owner);
    case ftTime: return new TTimeField(owner);
    case ftDateTime: return new TDateTimeField(owner);
    case ftBytes: return new TBytesField(owner);
    case ftVarBytes: return new TVarBytesField(owner);
    // Both types give a field whose DataType is ftMemo; the BLOB types below keep their own type.
    case ftMemo: case ftFmtMemo: return new TMemoField(owner);
    case ftGraphic: return new TGraphicField(owner);
    case ftBlob: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob:
      return new TBlobField(owner, type);
    // This case has no break and relies on DatabaseErrorFmt raising, so control does not reach the
    // default message.
    case ftUnknown:
      DatabaseErrorFmt(Msg::UnknownFieldType, {fieldName});
    default:
      DatabaseErrorFmt(Msg::UnsupportedFieldType, {fieldName});
  }
}

}  // namespace brask::data
