/*
 * Stores typed parameter values and converts them between variants, dataset fields, streams and
 * the engine's parameter block. ParseSQL cuts one statement out of a script and can create the
 * parameters; setters or Assign then fill them, and GetEngineParams writes them out in list order,
 * one entry per occurrence. SetEngineParams and ReadBinaryData go the other way and rebuild the
 * list. The steps within a transfer depend on order: the type goes first because SetDataType wipes
 * the value, the Bound flag follows the value because SetValue changes it, and the name comes last
 * because it selects the parameter being written.
 */
#include "components/brdb_params.h"

#include "components/brdb_dataset.h"

#include <cmath>
#include <cstring>

#include "platform/dataset/component.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"
#include "platform/dataset/field_type_mapping.h"
#include "platform/dataset/native_value.h"
#include "platform/dataset/param.h"
#include "platform/dataset/stream.h"
#include "platform/dataset/string_list.h"
#include "platform/os/name_text.h"

namespace brask::components {

using namespace brask::data;

namespace {

// Strings longer than this travel to the engine as memo BLOBs.
constexpr size_t kMaxEngineString = 512;

// Depends on the BLOB kinds lying next to each other in TFieldType: a kind inserted between ftBlob
// and ftTypedBinary counts as a BLOB from then on.
bool IsBlobKind(TFieldType t) { return t >= ftBlob && t <= ftTypedBinary; }
bool IsStringKind(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftWideString; }

// Takes an unsigned char so that bytes above 127 compare as positive numbers. Bytes 128 to 254 are
// accepted, which lets accented or multi-byte letters stay within a parameter name; 255 ends it.
bool IsIdentChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         (c >= 128 && c <= 254) || c == '!' || c == '$' || c == '@';
}

}  // namespace

// --- TBRDBParam ---------------------------------------------------------------------------

std::string TBRDBParam::DisplayName() const { return name_.empty() ? TCollectionItem::DisplayName() : name_; }

// A parameter outside a TBRDBParams list has no owner to name, so errors are then raised with a
// null context.
const TComponent* TBRDBParam::ErrorContext() const {
  auto* list = dynamic_cast<TBRDBParams*>(Collection());
  return list ? list->Owner() : nullptr;
}

void TBRDBParam::SetName(const std::string& value) {
  if (value == name_) return;
  name_ = value;
  Changed(false);
}

// An unnamed parameter, or one outside a TBRDBParams list, holds its own value. For the rest
// FindParam scans from the start of the list, so each access costs one pass over the names, and
// the first occurrence of a name finds itself.
TBRDBParam* TBRDBParam::ParamRef() {
  auto* list = dynamic_cast<TBRDBParams*>(Collection());
  if (list == nullptr || name_.empty()) return this;
  TBRDBParam* ref = list->FindParam(name_);
  return ref ? ref : this;
}

TFieldType TBRDBParam::DataType() const { return ParamRef()->dataType_; }

void TBRDBParam::SetDataType(TFieldType value) {
  TBRDBParam* ref = ParamRef();
  ref->dataType_ = value;
  // The old value may not suit the new type, so it goes. Callers that set type and value must
  // therefore set the type first.
  ref->Clear();
}

const TVariant& TBRDBParam::Value() const { return ParamRef()->value_; }

void TBRDBParam::SetValue(const TVariant& value) {
  TBRDBParam* ref = ParamRef();
  // Forwarding goes one step deep, since the reference is the first match and resolves to itself.
  // Below this point the private fields used are those of the parameter that really holds the
  // value.
  if (ref != this) {
    ref->SetValue(value);
    return;
  }
  // Bound follows the variant here: an empty one unbinds, anything else binds. Code that needs
  // another Bound state must set it after the value.
  bound_ = !value.IsEmpty();
  null_ = value.IsClear();
  // The kind of the value picks a type only while none is set. An integer variant on an untyped
  // parameter gives ftInteger, but on an ftFloat parameter it leaves ftFloat alone. Kinds not
  // listed leave the type unknown.
  if (dataType_ == ftUnknown) {
    switch (value.Kind()) {
      case varSmallint: case varByte: dataType_ = ftSmallint; break;
      case varInteger: dataType_ = ftInteger; break;
      case varSingle: case varDouble: dataType_ = ftFloat; break;
      case varCurrency: dataType_ = ftBCD; break;
      case varDate: dataType_ = ftDateTime; break;
      case varString: dataType_ = ftString; break;
      case varBoolean: dataType_ = ftBoolean; break;
      default: break;
    }
  }
  value_ = value;
}

// Type and Bound survive, so a cleared parameter can still be sent to the engine as a typed null.
void TBRDBParam::Clear() {
  TBRDBParam* ref = ParamRef();
  ref->null_ = true;
  ref->value_ = TVariant();
}

// Either sign is enough: the flag set by Clear, or a stored variant that is itself clear.
bool TBRDBParam::IsNull() const {
  const TBRDBParam* ref = ParamRef();
  return ref->null_ || ref->value_.IsClear();
}

bool TBRDBParam::Bound() const { return ParamRef()->bound_; }
void TBRDBParam::SetBound(bool value) { ParamRef()->bound_ = value; }

void TBRDBParam::SetAsBoolean(bool v) { ParamRef()->dataType_ = ftBoolean; SetValue(TVariant(v)); }
bool TBRDBParam::AsBoolean() const { return IsNull() ? false : Value().AsBoolean(); }
void TBRDBParam::SetAsFloat(double v) { ParamRef()->dataType_ = ftFloat; SetValue(TVariant(v)); }
double TBRDBParam::AsFloat() const { return IsNull() ? 0.0 : Value().AsDouble(); }
void TBRDBParam::SetAsCurrency(TCurrency v) { ParamRef()->dataType_ = ftCurrency; SetValue(TVariant(v)); }
TCurrency TBRDBParam::AsCurrency() const { return IsNull() ? TCurrency{} : Value().AsCurrency(); }
void TBRDBParam::SetAsBCD(TCurrency v) { ParamRef()->dataType_ = ftBCD; SetValue(TVariant(v)); }
void TBRDBParam::SetAsInteger(int32_t v) { ParamRef()->dataType_ = ftInteger; SetValue(TVariant(v)); }
int32_t TBRDBParam::AsInteger() const { return IsNull() ? 0 : Value().AsInteger(); }
void TBRDBParam::SetAsWord(uint16_t v) { ParamRef()->dataType_ = ftWord; SetValue(TVariant::Word(v)); }
void TBRDBParam::SetAsSmallInt(int16_t v) { ParamRef()->dataType_ = ftSmallint; SetValue(TVariant::Smallint(v)); }
void TBRDBParam::SetAsString(const std::string& v) { ParamRef()->dataType_ = ftString; SetValue(TVariant(v)); }
// Booleans take their text from the message table rather than from the variant, so the words match
// the other texts shown to users.
std::string TBRDBParam::AsString() const {
  if (IsNull()) return {};
  if (DataType() == ftBoolean) return MessageText(Value().AsBoolean() ? Msg::TextTrue : Msg::TextFalse);
  return Value().AsString();
}
// Setting the type beforehand matters for dates and times: the same date variant given to SetValue
// on an untyped parameter would be recorded as ftDateTime instead of ftDate.
void TBRDBParam::SetAsDate(TDateTime v) { ParamRef()->dataType_ = ftDate; SetValue(TVariant::Date(v)); }
void TBRDBParam::SetAsTime(TDateTime v) { ParamRef()->dataType_ = ftTime; SetValue(TVariant::Date(v)); }
void TBRDBParam::SetAsDateTime(TDateTime v) { ParamRef()->dataType_ = ftDateTime; SetValue(TVariant::Date(v)); }
TDateTime TBRDBParam::AsDateTime() const { return IsNull() ? 0.0 : Value().AsDateTime(); }
void TBRDBParam::SetAsMemo(const std::string& v) { ParamRef()->dataType_ = ftMemo; SetValue(TVariant(v)); }
void TBRDBParam::SetAsBlob(const std::string& bytes) { ParamRef()->dataType_ = ftBlob; SetValue(TVariant(bytes)); }
void TBRDBParam::SetAsLargeInt(int64_t) { DatabaseErrorFmt(Msg::LargeIntParameter, ErrorContext()); }
int64_t TBRDBParam::AsLargeInt() const { DatabaseErrorFmt(Msg::LargeIntParameter, ErrorContext()); }

size_t TBRDBParam::GetDataSize() const {
  return NativeSize(DataType(), Value(), name_, ErrorContext());
}

std::vector<uint8_t> TBRDBParam::GetData() const {
  return ValueToNative(DataType(), Value(), name_, ErrorContext());
}

// Converts the bytes by the current type, then stores them through the setter of that type. Where
// a case has its own fallback, a clear result becomes zero, false or empty text; the string kinds
// and ftGuid store the variant as it is and keep their type. ftAutoInc ends up as ftInteger,
// because SetAsInteger sets the type.
void TBRDBParam::SetData(const uint8_t* data, size_t size) {
  const TFieldType type = DataType();
  if (type == ftBytes || type == ftVarBytes) DatabaseErrorFmt(Msg::UnsupportedFieldType, {name_}, ErrorContext());
  CheckNativeType(type, name_, ErrorContext());
  // The type was read into a local before this point, since the setters below may change the
  // stored one.
  const TVariant v = NativeToValue(type, data, size, name_, ErrorContext());
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid:
      SetValue(v);
      break;
    case ftSmallint: SetAsSmallInt(static_cast<int16_t>(v.IsClear() ? 0 : v.AsInteger())); break;
    case ftWord: SetAsWord(static_cast<uint16_t>(v.IsClear() ? 0 : v.AsInteger())); break;
    case ftInteger: case ftAutoInc: SetAsInteger(v.IsClear() ? 0 : v.AsInteger()); break;
    case ftBoolean: SetAsBoolean(!v.IsClear() && v.AsBoolean()); break;
    case ftFloat: SetAsFloat(v.IsClear() ? 0.0 : v.AsDouble()); break;
    case ftCurrency: {
      TCurrency c{};
      if (!v.IsClear()) TCurrency::TryFromDouble(v.AsDouble(), c);
      SetAsCurrency(c);
      break;
    }
    case ftBCD: SetAsBCD(v.IsClear() ? TCurrency{} : v.AsCurrency()); break;
    // The whole part of a date value is the day and the fraction the time, so 45000.75 is stored
    // as 45000.0.
    case ftDate: SetAsDate(v.IsClear() ? 0.0 : std::floor(v.AsDateTime())); break;
    case ftTime: SetAsTime(v.IsClear() ? 0.0 : v.AsDateTime()); break;
    case ftDateTime: SetAsDateTime(v.IsClear() ? 0.0 : v.AsDateTime()); break;
    case ftMemo: SetAsMemo(v.IsClear() ? std::string() : v.AsString()); break;
    default:  // the other BLOB kinds
      // Uses the raw bytes rather than the converted variant. The stored type becomes ftBlob,
      // whichever BLOB kind it was before.
      SetBlobData(data, size);
      break;
  }
}

// A zero length never touches the pointer, so data may be null then.
void TBRDBParam::SetBlobData(const uint8_t* data, size_t length) {
  SetAsBlob(length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), length));
}

// The limit counts bytes of the stored text: 512 still travel as a string, 513 make it a BLOB. The
// answer thus depends on the current value, and engine type and sub-type must be asked for after
// the value is set.
bool TBRDBParam::IsEngineBlob() const {
  const TFieldType type = DataType();
  if (IsBlobKind(type)) return true;
  return IsStringKind(type) && !IsNull() && Value().AsString().size() > kMaxEngineString;
}

uint8_t TBRDBParam::GetEngineType() const {
  if (IsEngineBlob()) return engine_type::kBlob;
  return FieldTypeToEngine(DataType()).Type;
}

uint16_t TBRDBParam::GetEngineSubType() const {
  // A string that has turned into a BLOB would otherwise report its string sub-type, which does
  // not go with the BLOB type GetEngineType returns for it.
  if (IsStringKind(DataType()) && IsEngineBlob()) return engine_subtype::kMemo;
  return FieldTypeToEngine(DataType()).SubType;
}

void TBRDBParam::SetTypeFromEngine(uint8_t type, uint16_t subType) {
  SetDataType(EngineToFieldType(type, subType));
}

// Compares the shared values, not the private fields, so two later occurrences compare by what
// their references hold. Names are compared exactly here, although FindParam ignores case: "Id"
// and "ID" are not equal.
bool TBRDBParam::IsEqual(const TBRDBParam& other) const {
  const TVariant& a = Value();
  const TVariant& b = other.Value();
  // Checking the kind first keeps an integer 1 and a float 1.0 apart instead of letting the
  // variants convert.
  if (a.Kind() != b.Kind()) return false;
  if (!(a.IsEmpty() && b.IsEmpty()) && !(a == b)) return false;
  return name_ == other.name_ && DataType() == other.DataType() && IsNull() == other.IsNull() &&
         Bound() == other.Bound();
}

// Tries the source kinds in turn and leaves unknown ones to the base class. For parameters, the
// type is written straight into the reference, which avoids the clearing of SetDataType and also
// keeps SetValue from guessing a type.
void TBRDBParam::Assign(const TPersistent* source) {
  if (const auto* field = dynamic_cast<const TField*>(source)) {
    AssignField(const_cast<TField*>(field));
    return;
  }
  if (const auto* list = dynamic_cast<const TStringList*>(source)) {
    SetAsMemo(list->Text());
    return;
  }
  if (const auto* dataSet = dynamic_cast<const TBRDBDataSet*>(source)) {
    // A table's rows, or a query's result, as a table stream.
    data::TMemoryStream stream;
    // SaveToStream is not const, hence the cast. The bytes pass through memory as a whole, and
    // LoadFromStream rewinds the stream before reading.
    const_cast<TBRDBDataSet*>(dataSet)->SaveToStream(stream);
    LoadFromStream(stream, data::ftBlob);
    return;
  }
  if (const auto* platform = dynamic_cast<const data::TParam*>(source)) {
    TBRDBParam* ref = ParamRef();
    ref->dataType_ = platform->DataType();
    if (platform->IsNull()) {
      Clear();
    } else {
      SetValue(platform->Value());
    }
    // Has to follow SetValue, which has just set Bound from the value; a source with a value but
    // not bound would otherwise arrive as bound.
    ref->bound_ = platform->Bound();
    // Renaming earlier would make the Clear or SetValue above look up another reference than the
    // one whose type was set.
    SetName(platform->Name());
    return;
  }
  const auto* p = dynamic_cast<const TBRDBParam*>(source);
  if (p == nullptr) {
    TCollectionItem::Assign(source);
    return;
  }
  TBRDBParam* ref = ParamRef();
  ref->dataType_ = p->DataType();
  if (p->IsNull()) {
    Clear();
  } else {
    SetValue(p->Value());
  }
  ref->bound_ = p->Bound();
  SetName(p->Name());
}

void TBRDBParam::AssignTo(TPersistent* dest) const {
  if (auto* field = dynamic_cast<TField*>(dest)) {
    if (IsNull()) {
      field->Clear();
    } else {
      field->SetValue(Value());
    }
    return;
  }
  if (auto* dataSet = dynamic_cast<TBRDBDataSet*>(dest)) {
    // The value's bytes are a table stream for the table (or the query's
    // result) to load.
    const std::string bytes = IsNull() ? std::string() : Value().AsString();
    // A null parameter hands the dataset an empty stream; the load still takes place.
    data::TMemoryStream stream;
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    dataSet->LoadFromStream(stream);
    return;
  }
  if (auto* platform = dynamic_cast<data::TParam*>(dest)) {
    data::TCollection* list = platform->Collection();
    // Groups the four changes into one notification for the target's list. Both the normal and the
    // failing path must end the update, or the list would stay locked.
    if (list != nullptr) list->BeginUpdate();
    try {
      platform->SetDataType(DataType());
      if (IsNull()) {
        platform->Clear();
      } else {
        platform->SetValue(Value());
      }
      platform->SetBound(Bound());
      platform->SetName(Name());
    } catch (...) {
      if (list != nullptr) list->EndUpdate();
      throw;
    }
    if (list != nullptr) list->EndUpdate();
    return;
  }
  TCollectionItem::AssignTo(dest);
}

void TBRDBParam::AssignField(TField* field) {
  AssignFieldValue(field, field->Value());
  SetName(field->FieldName());
}

// Works on the given value rather than the field's current one, so a caller can pass an older or
// changed value and still get the field's type.
void TBRDBParam::AssignFieldValue(TField* field, const TVariant& value) {
  TFieldType type = field->DataType();
  if (type == ftMemo && field->DataSize() > static_cast<int>(kMaxEngineString)) type = ftString;
  SetDataType(type);
  if (value.IsNull()) {
    Clear();
  } else {
    SetValue(value);
  }
  // Comes last so that a null field also counts as bound: Clear leaves the flag alone, whereas
  // SetValue may set it.
  SetBound(true);
}

// The type is set first because SetDataType clears the value. Setting the position to 0 means that
// the whole stream is read, even if it has just been written and stands at its end.
void TBRDBParam::LoadFromStream(TStream& stream, TFieldType blobType) {
  SetDataType(blobType);
  stream.SetPosition(0);
  SetValue(TVariant(stream.ReadRest()));
}

// Writes the same text AsString gives, so a boolean goes out as its word and a null writes no
// bytes.
void TBRDBParam::SaveToStream(TStream& stream) const {
  const std::string text = AsString();
  stream.SetPosition(0);
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// --- TBRDBParams --------------------------------------------------------------------------

TBRDBParams::TBRDBParams(TComponent* owner)
    : TCollection([](TCollection* c) -> std::unique_ptr<TCollectionItem> { return std::make_unique<TBRDBParam>(c); }),
      owner_(owner) {}

// Returning the first match is what makes ParamRef stable: with "a", "b", "A" in the list, both
// spellings of a lead to item 0. A search in another order would split the shared values.
TBRDBParam* TBRDBParams::FindParam(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (os::SameText(Items(i)->Name(), name)) return Items(i);
  }
  return nullptr;
}

TBRDBParam* TBRDBParams::ParamByName(const std::string& name) const {
  TBRDBParam* p = FindParam(name);
  if (p == nullptr) DatabaseErrorFmt(Msg::ParameterNotFound, {name}, owner_);
  return p;
}

// Names without a match here are skipped, and parameters missing from the other list keep what
// they have. Assign copies the name too, so the other list's spelling replaces the one here.
void TBRDBParams::AssignValues(const TBRDBParams& other) {
  for (int i = 0; i < other.Count(); ++i) {
    if (TBRDBParam* p = FindParam(other.Items(i)->Name())) p->Assign(other.Items(i));
  }
}

// Compares by position, so the same parameters in another order are not equal.
bool TBRDBParams::IsEqual(const TBRDBParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    if (!Items(i)->IsEqual(*other.Items(i))) return false;
  }
  return true;
}

// Copies text up to the end of one statement, swapping each parameter for a question mark. For
// "a=:id; b" from position 1, the statement becomes "a=? ", id is added when creating, and
// position becomes 8, the 1-based place of b.
void TBRDBParams::ParseSQL(const std::string& sql, int& position, int& line, int& column, int& startLine,
                           int& startColumn, bool doCreate, std::string& statement) {
  if (doCreate) Clear();
  startLine = line;
  startColumn = column;
  statement.clear();
  const size_t n = sql.size();
  // 0-based cursor; the script ends only past its last character.
  size_t pos = position < 1 ? 0 : static_cast<size_t>(position - 1);
  size_t lineStart = pos;
  // Gives 0 past the end, so the tests that look one character ahead need no bounds check of their
  // own.
  auto at = [&](size_t i) -> unsigned char { return i < n ? static_cast<unsigned char>(sql[i]) : 0; };
  // Copies one line break at pos (CR, LF or CR LF) and counts it.
  auto lineBreak = [&]() {
    if (at(pos) == '\r' && at(pos + 1) == '\n') {
      statement += "\r\n";
      pos += 2;
    } else {
      statement += sql[pos++];
    }
    ++line;
    lineStart = pos;
  };
  auto skipBlanksAndComments = [&]() {
    while (pos < n) {
      const unsigned char c = at(pos);
      if (c == '\r' || c == '\n') {
        lineBreak();
      } else if (c <= 32) {
        statement += sql[pos++];
      } else if (c == '-' && at(pos + 1) == '-') {
        while (pos < n && at(pos) != '\r' && at(pos) != '\n') statement += sql[pos++];
      } else if (c == '/' && at(pos + 1) == '*') {
        statement += "/*";
        pos += 2;
        // An unclosed comment runs to the end of the text; the test after the loop then keeps a
        // closing mark from being made up.
        while (pos < n && !(at(pos) == '*' && at(pos + 1) == '/')) {
          if (at(pos) == '\r' || at(pos) == '\n') {
            lineBreak();
          } else {
            statement += sql[pos++];
          }
        }
        if (pos < n) {
          statement += "*/";
          pos += 2;
        }
      } else {
        return;
      }
    }
  };

  while (pos < n) {
    skipBlanksAndComments();
    if (pos >= n) break;
    const unsigned char c = at(pos);
    if (c == '\'' || c == '"') {
      // Quoted text is copied whole, so a colon or semicolon within it neither starts a parameter
      // nor ends the statement. In 'it''s;' the doubled quote stays inside the literal and the
      // semicolon does too.
      statement += sql[pos++];
      while (pos < n) {
        if (at(pos) == c) {
          if (at(pos + 1) == c) {  // a doubled quote belongs to the literal
            statement += sql[pos++];
            statement += sql[pos++];
            continue;
          }
          statement += sql[pos++];
          break;
        }
        statement += sql[pos++];
      }
    } else if (c == '[') {
      while (pos < n && at(pos) != ']') statement += sql[pos++];
      if (pos < n) statement += sql[pos++];
    } else if (c == ':') {
      ++pos;
      std::string name;
      // A quoted name may hold characters an identifier cannot, with a doubled quote standing for
      // one: :"a ""b""" is named a "b". Brackets serve the same purpose but have no escape for the
      // closing one.
      if (at(pos) == '"') {
        ++pos;
        while (pos < n) {
          if (at(pos) == '"') {
            if (at(pos + 1) == '"') {
              name += '"';
              pos += 2;
              continue;
            }
            ++pos;
            break;
          }
          name += sql[pos++];
        }
      } else if (at(pos) == '[') {
        ++pos;
        while (pos < n && at(pos) != ']') name += sql[pos++];
        if (pos < n) ++pos;
      } else {
        while (pos < n && IsIdentChar(at(pos))) name += sql[pos++];
      }
      // Each occurrence adds its own parameter, even for a name already present, so the list keeps
      // the same order as the question marks.
      if (doCreate && !name.empty()) Add()->SetName(name);
      statement += '?';
    } else if (c == ';') {
      ++pos;
      // Moving past trailing blanks and comments lets callers test for the end by position alone:
      // after a last semicolon followed by blanks, position is already beyond the text.
      skipBlanksAndComments();
      break;
    } else {
      statement += sql[pos++];
    }
  }
  // Back to a 1-based position; a text read to its end gives its length plus one.
  position = static_cast<int>(pos + 1);
  column = static_cast<int>(pos - lineStart + 1);
}

// Same-named parameters each write an entry with the shared value, so the entries line up with the
// question marks of the statement.
size_t TBRDBParams::GetEngineParams(brdb::TParamBlock& block) const {
  block = brdb::TParamBlock{};
  const int count = Count();
  if (count == 0) return 0;
  // Filled apart from the caller's block and moved over only at the end, so an error halfway
  // leaves no partial list behind.
  brdb::TParamBlock built;
  for (int i = 0; i < count; ++i) {
    const TBRDBParam* p = Items(i);
    const uint8_t type = p->GetEngineType();
    // Type 0 means that the field type has no engine counterpart, as with a parameter that was
    // never given a type or value.
    if (type == 0) DatabaseErrorFmt(Msg::NoParameterType, {p->Name()}, owner_);
    const uint8_t sub = static_cast<uint8_t>(p->GetEngineSubType());
    const bool isNull = p->IsNull();
    bool fits;
    if (type == engine_type::kBlob) {
      std::vector<uint8_t> bytes;
      if (!isNull) bytes = p->Value().AsBytes();
      fits = brdb::AppendParamBlob(built, p->Name(), type, sub, std::move(bytes), isNull);
    } else {
      // The type-dependent bytes are built even for a null, and the null flag tells the engine to
      // disregard them.
      std::vector<uint8_t> value = p->GetData();
      bool entryNull = isNull;
      if (type == engine_type::kString && !isNull) {
        // Trailing blanks never reach the engine except for fixed-length
        // strings; a string of blanks only is null there.
        if (sub != engine_subtype::kFixed) {
          // Depends on the string bytes ending in a zero. "ab  " starts with end at 4, loses two
          // blanks and stops at 2; "   " goes down to 0 and is sent as null. The blanks are
          // overwritten with zeros, so the buffer keeps its size.
          size_t end = std::strlen(reinterpret_cast<const char*>(value.data()));
          while (end > 0 && value[end - 1] == ' ') value[--end] = 0;
          if (end == 0) entryNull = true;
        }
      }
      // BCD values come from TCurrency, which carries four decimals.
      const uint8_t scale = type == engine_type::kBCD ? 4 : 0;
      fits = brdb::AppendParamValue(built, p->Name(), type, sub, scale, value, entryNull);
    }
    if (!fits) DatabaseErrorFmt(Msg::ParameterLimits, owner_);
  }
  block = std::move(built);
  return static_cast<size_t>(count);
}

// The name goes in before type and value, so a repeated name writes to the first parameter that
// bears it. The update is ended on failure as well.
void TBRDBParams::SetEngineParams(const brdb::TParamBlock& block) {
  BeginUpdate();
  try {
    Clear();
    for (size_t i = 0; i < block.Count(); ++i) {
      const brdb::TFieldDefinition& def = block.Definitions[i];
      TBRDBParam* p = Add();
      p->SetName(def.Name);
      p->SetTypeFromEngine(def.DataType, def.SubType);
      brdb::TParamValue value;
      // An entry that cannot be read is treated as a null one: the parameter stays in the list
      // with its type.
      if (!brdb::ReadParamValue(block, i, value) || value.IsNull) {
        p->Clear();
        continue;
      }
      if (value.IsBlob) {
        p->SetBlobData(value.Bytes.data(), value.Bytes.size());
      } else {
        p->SetData(value.Bytes.data(), value.Bytes.size());
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace brask::components

namespace brask::components {

namespace {

// Reads n bytes, refusing more than the stream has left (so a hostile
// length never allocates beyond the stream).
std::string ReadBytes(TStream& stream, int64_t n) {
  // The negative test comes first because lengths arrive as signed 32-bit numbers, and a negative
  // one would turn into a huge size in the cast below.
  if (n < 0 || n > stream.Size() - stream.Position()) {
    throw EStreamError(MessageText(Msg::StreamReadError));
  }
  std::string bytes(static_cast<size_t>(n), '\0');
  if (n > 0) stream.ReadBuffer(bytes.data(), n);
  return bytes;
}

// Builds the number byte by byte, so the result does not depend on the machine's byte order: 2C 01
// 00 00 gives 300. Going through uint8_t keeps bytes from 80 up from spreading their sign bit over
// the higher ones.
int32_t ReadInt32(TStream& stream) {
  const std::string b = ReadBytes(stream, 4);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(b[0])) |
                              static_cast<uint32_t>(static_cast<uint8_t>(b[1])) << 8 |
                              static_cast<uint32_t>(static_cast<uint8_t>(b[2])) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24);
}

uint8_t ReadByte(TStream& stream) { return static_cast<uint8_t>(ReadBytes(stream, 1)[0]); }

}  // namespace

// Reads into a separate list and replaces this one only after the last byte has been accepted.
void TBRDBParams::ReadBinaryData(TStream& stream) {
  // Each parameter takes at least a name length, a type, a null and a
  // Bound byte.
  constexpr int64_t kSmallestParam = 7;
  TBRDBParams read(owner_);
  const int32_t count = ReadInt32(stream);
  // Bounds the loop before anything is added: with 20 bytes left, a count of 3 is refused, as 20 /
  // 7 gives 2.
  if (count < 0 || count > (stream.Size() - stream.Position()) / kSmallestParam) {
    throw EStreamError(MessageText(Msg::StreamReadError));
  }
  for (int32_t i = 0; i < count; ++i) {
    TBRDBParam* p = read.Add();
    p->SetName(ReadBytes(stream, ReadInt32(stream)));
    const uint8_t type = ReadByte(stream);
    // Checked while still a plain byte, before the cast turns it into a TFieldType that other code
    // switches on.
    if (type >= kFieldTypeCount) DatabaseErrorFmt(Msg::UnknownFieldType, {p->Name()}, owner_);
    p->SetDataType(static_cast<TFieldType>(type));
    if (type != ftUnknown) {
      const std::string value = ReadBytes(stream, ReadInt32(stream));
      const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
      if (IsBlobKind(static_cast<TFieldType>(type))) {
        p->SetBlobData(bytes, value.size());
      } else {
        p->SetData(bytes, value.size());
      }
    }
    // The null byte follows the value in the stream, so a value already stored is replaced here.
    // SetValue marks the parameter as bound, which the Bound byte read next corrects.
    if (ReadByte(stream) != 0) p->SetValue(TVariant::Null());
    p->SetBound(ReadByte(stream) != 0);
  }
  BeginUpdate();
  try {
    Clear();
    // The new items are still unnamed when Assign runs, so each first fills itself and takes its
    // name last.
    for (int i = 0; i < read.Count(); ++i) Add()->Assign(read.Items(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace brask::components
