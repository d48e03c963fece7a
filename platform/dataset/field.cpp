/*
 * Moves a field's value between callers and its dataset. Reads go from the typed accessors through
 * Value and GetData to DataToValue; writes go through SetValue and ValueToData to SetData. While
 * Validate runs, GetData answers with the proposed bytes instead of the dataset's. Changes to the
 * attachment, name, kind or size of an attached field require an inactive dataset.
 */
#include "platform/dataset/field.h"

#include <algorithm>
#include <cctype>

#include "platform/dataset/data_set.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/native_value.h"
#include "platform/dataset/stream.h"

namespace brask::data {

TField::TField(TComponent* owner, TFieldType dataType) : TComponent(owner), data_type_(dataType) {}

TField::~TField() {
  Destroying();
  // Takes the field out of the dataset's list, which would otherwise keep a pointer to a destroyed
  // field.
  if (data_set_ != nullptr) data_set_->RemoveField(this);
}

void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == data_set_) return;
  if (data_set_ != nullptr) data_set_->CheckInactive();
  if (dataSet != nullptr) {
    dataSet->CheckInactive();
    // Both datasets have passed their inactive check by now. Adding comes before removal, so if
    // the new dataset refuses the field, it stays attached to the old one.
    dataSet->AddField(this);
  }
  if (data_set_ != nullptr) data_set_->RemoveField(this);
  data_set_ = dataSet;
}

void TField::SetFieldName(const std::string& name) {
  if (name == field_name_) return;
  if (data_set_ != nullptr) {
    data_set_->CheckInactive();
    TField* other = data_set_->FindField(name);
    // Finding this field itself is no clash.
    if (other != nullptr && other != this) DatabaseErrorFmt(Msg::DuplicateFieldName, {name}, data_set_);
  }
  field_name_ = name;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (kind == kind_) return;
  if (data_set_ != nullptr) data_set_->CheckInactive();
  kind_ = kind;
}

void TField::SetSize(int size) {
  // DataSize depends on size_ for strings and bytes, so a change while the dataset is open would
  // no longer fit the record buffers.
  if (data_set_ != nullptr) data_set_->CheckInactive();
  size_ = size;
}

// Labels and visibility change what controls show: a layout change.
void TField::SetDisplayLabel(const std::string& v) {
  if (v == display_label_) return;
  display_label_ = v;
  if (data_set_ != nullptr && data_set_->Active()) data_set_->DataEvent(TDataEvent::deLayoutChange, nullptr);
}

void TField::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  if (data_set_ != nullptr && data_set_->Active()) data_set_->DataEvent(TDataEvent::deLayoutChange, nullptr);
}

int TField::DataSize() const {
  switch (data_type_) {
    // A string of Size 20 takes 21 bytes; the numeric and date types below ignore Size.
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: return size_ + 1;
    case ftBytes: case ftVarBytes: return size_;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: return 8;
    case ftBCD: return 34;
    default: return 0;
  }
}

int TField::Index() const {
  if (data_set_ == nullptr) return -1;
  for (int i = 0; i < data_set_->FieldCount(); ++i) {
    if (data_set_->Fields(i) == this) return i;
  }
  return -1;
}

bool TField::CanModify() const {
  if (read_only_ || data_set_ == nullptr || kind_ == fkLookup || kind_ == fkAggregate) return false;
  // Calculated fields take values only while the dataset is calculating them. Data and internal
  // calculated fields follow the dataset's own answer.
  if (kind_ == fkCalculated) return data_set_->State() == dsCalcFields;
  return data_set_->CanModify();
}

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == lookup_data_set_) lookup_data_set_ = nullptr;
}

bool TField::GetData(std::vector<uint8_t>* data) {
  // Comes first so that OnValidate can read the proposed value through Value or AsString before it
  // is stored.
  if (validating_active_) {
    if (validating_null_) return false;
    if (data != nullptr) *data = *validating_;
    return true;
  }
  if (data_set_ == nullptr) DatabaseErrorFmt(Msg::FieldNotLinked, {DisplayName()});
  if (IsBlob() && data_set_->Active()) {
    // BLOB values come through the dataset's stream so that a source may
    // keep them outside the record buffer.
    if (!data_set_->GetFieldData(this, nullptr)) return false;
    // A null data pointer asks just whether there is a value, so no stream is opened for it.
    if (data != nullptr) {
      std::unique_ptr<TStream> s = data_set_->CreateBlobStream(this, TBlobStreamMode::bmRead);
      const std::string bytes = s->ReadRest();
      data->assign(bytes.begin(), bytes.end());
    }
    return true;
  }
  return data_set_->GetFieldData(this, data);
}

void TField::SetData(const std::vector<uint8_t>* data) {
  if (data_set_ == nullptr) DatabaseErrorFmt(Msg::FieldNotLinked, {DisplayName()});
  data_set_->SetFieldData(this, data);
}

void TField::Validate(const std::vector<uint8_t>* data) {
  if (!OnValidate) return;
  // OnValidate may set the field again and so enter Validate a second time. The outer state is
  // kept here and put back on both ways out. validating_ points at the caller's bytes, so it must
  // not outlive this call.
  const bool wasActive = validating_active_;
  const auto* wasData = validating_;
  const bool wasNull = validating_null_;
  validating_active_ = true;
  validating_ = data;
  validating_null_ = data == nullptr;
  try {
    OnValidate(this);
  } catch (...) {
    validating_active_ = wasActive;
    validating_ = wasData;
    validating_null_ = wasNull;
    // Passing the exception on lets a handler refuse the value by raising.
    throw;
  }
  validating_active_ = wasActive;
  validating_ = wasData;
  validating_null_ = wasNull;
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

void TField::FocusControl() {
  if (data_set_ != nullptr && data_set_->Active()) data_set_->DataEvent(TDataEvent::deFocusControl, this);
}

bool TField::IsNull() {
  // A detached field counts as null here, whereas Value raises FieldNotLinked for it through
  // GetData.
  if (data_set_ == nullptr || (!data_set_->Active() && !validating_active_)) return true;
  return !GetData(nullptr);
}

TVariant TField::Value() {
  if (data_set_ != nullptr && !data_set_->Active() && !validating_active_) return TVariant::Null();
  std::vector<uint8_t> data;
  if (!GetData(&data)) return TVariant::Null();
  return DataToValue(data);
}

void TField::SetValue(const TVariant& v) {
  // Null skips the conversion and reaches the dataset as a null pointer, which differs from an
  // empty byte vector.
  if (v.IsClear()) {
    SetData(nullptr);
    return;
  }
  const std::vector<uint8_t> data = ValueToData(v);
  SetData(&data);
}

std::vector<uint8_t> TField::ValueToData(const TVariant& v) {
  TVariant value = v;
  if (IsStringType(data_type_) || data_type_ == ftMemo) {
    std::string text = v.AsString();
    if (char_case_ == fcUpperCase) {
      // The lambda takes unsigned char because toupper is undefined for negative values, which
      // bytes above 127 can be in a plain char.
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    } else if (char_case_ == fcLowerCase) {
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    }
    // Size 0 means no limit, and memos are not cut. With Size 4, "abcé" has 5 bytes; text[4] is
    // the second byte of "é", so cut steps back to 3 and "abc" remains. Reading text[cut] is in
    // range because the text is longer than size_.
    if (data_type_ != ftMemo && size_ > 0 && static_cast<int>(text.size()) > size_) {
      // Cut to Size bytes without splitting a UTF-8 sequence.
      size_t cut = static_cast<size_t>(size_);
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text.resize(cut);
    }
    value = TVariant(text);
  }
  return ValueToNative(data_type_, value, DisplayName(), data_set_);
}

TVariant TField::DataToValue(const std::vector<uint8_t>& data) {
  return NativeToValue(data_type_, data.data(), data.size(), DisplayName(), data_set_);
}

void TField::ConvertValueError(const std::string& text, Msg msg) {
  throw EConvertError(FormatMessage(MessageText(msg), {text, DisplayName()}));
}

// The null test comes first, so null and detached fields give an empty text instead of raising.
std::string TField::AsString() { return IsNull() ? std::string() : Value().AsString(); }

void TField::SetAsString(const std::string& v) {
  // Empty text means null for types such as numbers and dates. Strings, memos and BLOBs store it
  // as an empty value.
  if (v.empty() && !IsStringType(data_type_) && data_type_ != ftMemo && !IsBlob()) {
    Clear();
    return;
  }
  SetValue(TVariant(v));
}

int32_t TField::AsInteger() {
  const TVariant v = Value();
  // Null reads as 0, so a caller that must tell the two apart needs IsNull. The other typed
  // accessors likewise return zero or false.
  return v.IsClear() ? 0 : v.AsInteger();
}

double TField::AsFloat() {
  const TVariant v = Value();
  return v.IsClear() ? 0 : v.AsDouble();
}

TCurrency TField::AsCurrency() {
  const TVariant v = Value();
  return v.IsClear() ? TCurrency{} : v.AsCurrency();
}

bool TField::AsBoolean() {
  const TVariant v = Value();
  return v.IsClear() ? false : v.AsBoolean();
}

TDateTime TField::AsDateTime() {
  const TVariant v = Value();
  return v.IsClear() ? 0 : v.AsDateTime();
}

std::string TField::DisplayText() { return AsString(); }

TVariant TField::GetStateValue(int state) {
  if (data_set_ == nullptr) DatabaseErrorFmt(Msg::FieldNotLinked, {DisplayName()});
  // The dataset is asked for the value in the given state; the field does not switch the dataset's
  // state itself.
  return data_set_->GetStateFieldValue(static_cast<TDataSetState>(state), this);
}

TVariant TField::OldValue() { return GetStateValue(dsOldValue); }
TVariant TField::NewValue() { return GetStateValue(dsNewValue); }
TVariant TField::CurValue() { return GetStateValue(dsCurValue); }

void TField::SetNewValue(const TVariant& v) {
  if (data_set_ == nullptr) DatabaseErrorFmt(Msg::FieldNotLinked, {DisplayName()});
  // v is passed on unconverted, without the case change and cut to Size that SetValue applies
  // through ValueToData.
  data_set_->SetStateFieldValue(dsNewValue, this, v);
}

}  // namespace brask::data
