/*
 * Keeps a dataset's field and index definitions in editable form and converts them to and from the
 * engine's descriptors and the platform's definition classes. Towards the engine, a field's number
 * is its place in the list plus one, and index keys are resolved against the same list by the same
 * rule, so the field order must stay the same between converting fields and indexes. Coming back,
 * descriptors pass through the ordinary setters, whose order matters because some of them
 * overwrite what others set. Setters report edits through Changed, and additions to a list are
 * bracketed by BeginUpdate and EndUpdate.
 */
#include "components/brdb_defs.h"

#include "components/brdb_table.h"

#include <algorithm>

#include "engine/public/text.h"
#include "platform/dataset/database_error.h"
#include "platform/os/name_text.h"

namespace brask::components {

using namespace brask::data;

namespace {

// Folds only a to z, so the bytes of UTF-8 letters outside ASCII pass unchanged, and names that
// differ in the case of such letters stay different.
std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

// The key field number of a name: the hidden fields by their fixed
// numbers, any other name by its definition's place, which is the number
// the field gets in the table (a definition added without a number has
// FieldNo 0, which would silently make the key empty).
uint16_t KeyFieldNumber(const std::string& name, const TBRDBFieldDefs& fieldDefs) {
  const std::string upper = UpperAscii(name);
  if (upper == UpperAscii(brdb::kRecordIDFieldName)) return brdb::kRecordIDFieldNumber;
  if (upper == UpperAscii(brdb::kRecordHashFieldName)) return brdb::kRecordHashFieldNumber;
  // FindDef raises an error for an unknown name, so a misspelt key never turns into a number. The
  // first definition has index 0 and gives 1.
  return static_cast<uint16_t>(fieldDefs.FindDef(name)->Index() + 1);
}

// The name of a key field number; empty for a number without definition.
std::string KeyFieldName(uint16_t number, const TBRDBFieldDefs& fieldDefs) {
  if (number == brdb::kRecordIDFieldNumber) return brdb::kRecordIDFieldName;
  if (number == brdb::kRecordHashFieldNumber) return brdb::kRecordHashFieldName;
  // The upper bound matters because numbers come from engine descriptors and are used as a list
  // position: with three definitions, 3 reads Items(2) and 4 gives an empty name.
  if (number == 0 || number > fieldDefs.Count()) return {};
  return fieldDefs.Items(number - 1)->Name();
}

}  // namespace

// --- TBRDBFieldDef ------------------------------------------------------------------------

int TBRDBFieldDef::DefaultSize(TFieldType type) {
  // The meaning of the size depends on the type: ToEngine writes it as a length for strings and
  // bytes, but as the scale for ftBCD. Types not listed get 0, a size that SetSize accepts
  // unchecked.
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: return 20;
    case ftBCD: return 4;
    case ftBytes: case ftVarBytes: return 16;
    case ftArray: return 10;
    case ftGuid: return 38;
    default: return 0;
  }
}

// The component named in size errors; null when the definition belongs to no list of this kind.
const TComponent* TBRDBFieldDef::ErrorContext() const {
  auto* defs = dynamic_cast<TBRDBFieldDefs*>(Collection());
  return defs ? defs->Owner() : nullptr;
}

void TBRDBFieldDef::SetDataType(TFieldType value) {
  dataType_ = value;
  // Changing the type discards the earlier size, so a caller that wants its own size must call
  // SetSize after this. Setting ftString after a size of 50 leaves 20.
  size_ = DefaultSize(value);
  Changed(false);
}

void TBRDBFieldDef::SetSize(int value) {
  // The size is stored before it is checked, so a refused size still stays in the definition when
  // the error is raised. AssignEngine relies on this. Size 0 and an unknown type are not checked.
  size_ = value;
  Changed(false);
  if (dataType_ != ftUnknown && size_ != 0) CheckFieldSize(dataType_, size_, ErrorContext());
}

void TBRDBFieldDef::SetAttributes(uint8_t value) {
  attributes_ = value;
  Changed(false);
}

void TBRDBFieldDef::SetRequired(bool value) {
  // Only the faRequired bit changes; the other attributes keep their state.
  SetAttributes(value ? static_cast<uint8_t>(attributes_ | faRequired)
                      : static_cast<uint8_t>(attributes_ & ~faRequired));
}

void TBRDBFieldDef::SetText(std::string& field, const std::string& value) {
  // Setting the same text again returns before Changed, so it does not count as an edit. The field
  // passed in must be a member of this definition, since Changed is reported for it.
  if (field == value) return;
  field = value;
  Changed(false);
}

void TBRDBFieldDef::SetCharCase(TFieldCharCase value) {
  if (value == charCase_) return;
  charCase_ = value;
  Changed(false);
}

void TBRDBFieldDef::SetCompression(uint8_t value) {
  if (value == compression_) return;
  compression_ = value;
  Changed(false);
}

void TBRDBFieldDef::Assign(const TPersistent* source) {
  TCollection* list = Collection();
  if (const auto* other = dynamic_cast<const TBRDBFieldDef*>(source)) {
    // The members are copied directly because the setters would interfere: SetDataType would reset
    // the size and SetSize could refuse one that the source already holds. The bracket gathers the
    // name change and the rest into one update of the list.
    if (list) list->BeginUpdate();
    SetName(other->Name());
    fieldNo_ = other->fieldNo_;
    dataType_ = other->dataType_;
    size_ = other->size_;
    attributes_ = other->attributes_;
    defaultValue_ = other->defaultValue_;
    minValue_ = other->minValue_;
    maxValue_ = other->maxValue_;
    description_ = other->description_;
    charCase_ = other->charCase_;
    compression_ = other->compression_;
    Changed(false);
    if (list) list->EndUpdate();
    return;
  }
  // A platform definition supplies only number, name, type, size and attributes. Default, limits,
  // description, character case and compression keep the values this definition had.
  if (const auto* other = dynamic_cast<const TFieldDef*>(source)) {
    if (list) list->BeginUpdate();
    SetName(other->Name());
    fieldNo_ = other->FieldNo();
    dataType_ = other->DataType();
    size_ = other->Size();
    attributes_ = other->Attributes();
    Changed(false);
    if (list) list->EndUpdate();
    return;
  }
  // Any other source is left to the base class.
  TNamedItem::Assign(source);
}

void TBRDBFieldDef::AssignTo(TPersistent* dest) const {
  auto* def = dynamic_cast<TFieldDef*>(dest);
  if (def == nullptr) {
    TNamedItem::AssignTo(dest);
    return;
  }
  // The destination may stand outside a collection, hence the null tests. Default value, limits,
  // description, character case and compression are not passed on, so a round trip through a
  // platform definition does not carry them.
  TCollection* list = def->Collection();
  if (list) list->BeginUpdate();
  def->SetFieldNo(fieldNo_);
  def->SetName(Name());
  def->SetDataType(dataType_);
  def->SetSize(size_);
  def->SetPrecision(0);
  def->SetAttributes(attributes_);
  def->SetInternalCalcField(false);
  if (list) list->EndUpdate();
}

brdb::TFieldDefinition TBRDBFieldDef::ToEngine(uint16_t fieldNo) const {
  brdb::TFieldDefinition def;
  // The number comes from the caller and not from fieldNo_, which may be 0 for a definition added
  // without one.
  def.FieldNumber = fieldNo;
  // Texts are cut to the engine's limits without an error, so two long names that differ only past
  // the limit become equal here.
  def.Name = brdb::Utf8Cut(Name(), brdb::kMaxFieldNameLength);
  const TEngineType engine = FieldTypeToEngine(dataType_);
  def.DataType = engine.Type;
  def.SubType = static_cast<uint8_t>(engine.SubType);
  switch (dataType_) {
    case ftString: case ftBytes: case ftVarBytes: case ftFixedChar: case ftWideString:
      // The engine's size has 16 bits; clamping turns a negative size into 0 and 70000 into 65535
      // instead of letting the cast wrap around.
      def.Size = static_cast<uint16_t>(std::clamp(size_, 0, 65535));
      break;
    // For ftBCD the size is the number of decimals, so the default of 4 becomes Scale 4 and Size
    // is not set here.
    case ftBCD: def.Scale = static_cast<uint8_t>(size_ & 0xFF); break;
    // A GUID gets this length whatever size_ holds.
    case ftGuid: def.Size = 38; break;
    default: break;
  }
  def.Required = Required() ? 1 : 0;
  def.CharCase = static_cast<uint8_t>(charCase_);
  def.Compression = compression_;
  def.DefaultValue = brdb::Utf8Cut(defaultValue_, brdb::kMaxValueTextLength);
  def.MinValue = brdb::Utf8Cut(minValue_, brdb::kMaxValueTextLength);
  def.MaxValue = brdb::Utf8Cut(maxValue_, brdb::kMaxValueTextLength);
  def.Description = brdb::Utf8Cut(description_, brdb::kMaxDescriptionLength);
  return def;
}

// --- TBRDBFieldDefs -----------------------------------------------------------------------

TBRDBFieldDefs::TBRDBFieldDefs(TDataSet* table, TComponent* owner)
    : TDefCollection(table, [](TCollection* c) -> std::unique_ptr<TCollectionItem> {
        // Each item of the list is created here, which is what allows FindDef to cast the found
        // item without a check.
        return std::make_unique<TBRDBFieldDef>(c);
      }),
      owner_(owner) {}

TBRDBFieldDef* TBRDBFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required,
                                   const std::string& defaultValue, const std::string& minValue,
                                   const std::string& maxValue, const std::string& description,
                                   TFieldCharCase charCase, uint8_t compression) {
  // Number 0 means none was given; the conversion to the engine numbers by place anyway.
  return Add(0, name, dataType, size, required, defaultValue, minValue, maxValue, description, charCase,
             compression);
}

TBRDBFieldDef* TBRDBFieldDefs::Add(int fieldNo, const std::string& name, TFieldType dataType, int size,
                                   bool required, const std::string& defaultValue, const std::string& minValue,
                                   const std::string& maxValue, const std::string& description,
                                   TFieldCharCase charCase, uint8_t compression) {
  // Tested before anything is added, so a missing name leaves the list as it was.
  if (name.empty()) DatabaseErrorFmt(Msg::FieldNameMissing, owner_);
  BeginUpdate();
  TBRDBFieldDef* def = AddFieldDef();
  try {
    def->SetFieldNo(fieldNo);
    def->SetName(name);
    // The type must be set before the size, because SetDataType overwrites the size with the
    // type's default.
    def->SetDataType(dataType);
    def->SetSize(size);
    def->SetRequired(required);
    def->SetDefaultValue(defaultValue);
    def->SetMinValue(minValue);
    def->SetMaxValue(maxValue);
    def->SetDescription(description);
    def->SetCharCase(charCase);
    def->SetCompression(compression);
  } catch (...) {
    // A setter may refuse its value, SetSize for one. The half-filled definition is then destroyed
    // and the update bracket closed before the error goes on.
    delete def;
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TBRDBFieldDef* TBRDBFieldDefs::FindDef(const std::string& name) const {
  auto* def = static_cast<TBRDBFieldDef*>(Find(name));
  // Unlike Find, this raises an error for an unknown name, so callers use the result without a
  // null test.
  if (def == nullptr) DatabaseErrorFmt(Msg::FieldNotFound, {name}, owner_);
  return def;
}

std::vector<brdb::TFieldDefinition> TBRDBFieldDefs::ToEngine() const {
  std::vector<brdb::TFieldDefinition> out;
  // Numbers run from 1 without gaps in list order, the same rule KeyFieldNumber follows; changing
  // one without the other would make index keys point at wrong fields.
  for (int i = 0; i < Count(); ++i) out.push_back(Items(i)->ToEngine(static_cast<uint16_t>(i + 1)));
  return out;
}

void TBRDBFieldDefs::AssignEngine(const std::vector<brdb::TFieldDefinition>& fields) {
  // The old definitions are dropped first, so an error halfway leaves only those converted so far.
  // The catch block exists to close the update bracket.
  BeginUpdate();
  try {
    Clear();
    for (const brdb::TFieldDefinition& f : fields) {
      // The hidden record fields get no definition; index keys find them by their fixed numbers
      // instead.
      if (f.FieldNumber == brdb::kRecordIDFieldNumber || f.FieldNumber == brdb::kRecordHashFieldNumber) continue;
      TEngineFieldDescription d;
      d.FieldNo = f.FieldNumber;
      d.Name = f.Name;
      d.DataType = f.DataType;
      d.SubType = f.SubType;
      d.Length = f.Size;
      d.Scale = f.Scale;
      d.Required = f.Required != 0;
      d.DefaultValue = f.DefaultValue;
      d.MinValue = f.MinValue;
      d.MaxValue = f.MaxValue;
      d.Description = f.Description;
      d.CharCase = f.CharCase;
      d.Compression = f.Compression;
      const TFieldDefValues v = ConvertFieldDefinition(d);
      TBRDBFieldDef* def = AddFieldDef();
      def->SetFieldNo(v.FieldNo);
      def->SetName(v.Name);
      def->SetDataType(v.DataType);
      def->SetRequired(v.Required);
      def->SetDefaultValue(v.DefaultValue);
      def->SetMinValue(v.MinValue);
      def->SetMaxValue(v.MaxValue);
      def->SetDescription(v.Description);
      def->SetCharCase(v.CharCase);
      def->SetCompression(v.Compression);
      try {
        // Comes after SetDataType, which would overwrite the size, and last of all, so that a
        // refused size leaves the other properties already set. SetSize has stored the value by
        // the time it raises.
        def->SetSize(v.Size);
      } catch (const EDatabaseError&) {
        // keep the stored size; a table written elsewhere may hold sizes
        // this layer would refuse for new definitions
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// --- TBRDBIndexDef ------------------------------------------------------------------------

std::string TBRDBIndexDef::DisplayName() const {
  // An unnamed primary index gets a placeholder for display; Name itself stays empty.
  if (Name().empty() && (options_ & ixPrimary) != 0) return "<Primary>";
  return Name();
}

// While ixExpression is set the stored field list is hidden, not erased.
std::string TBRDBIndexDef::Fields() const { return (options_ & ixExpression) != 0 ? std::string() : fields_; }

void TBRDBIndexDef::SetFields(const std::string& value) {
  // The same text still counts as a change when the index was an expression, because the call
  // turns it back into a field index.
  if (value == fields_ && (options_ & ixExpression) == 0) return;
  options_ = static_cast<TIndexOptions>(options_ & ~ixExpression);
  fields_ = value;
  Changed(false);
}

void TBRDBIndexDef::SetDescFields(const std::string& value) {
  if (value == descFields_) return;
  // Naming descending fields also makes the index descending. Emptying the list does not clear the
  // option.
  if (!value.empty()) options_ = static_cast<TIndexOptions>(options_ | ixDescending);
  descFields_ = value;
  Changed(false);
}

void TBRDBIndexDef::SetOptions(TIndexOptions value) {
  if (value == options_) return;
  options_ = value;
  // A descending index without a list of descending fields descends on all its fields: with fields
  // "Name;City", setting ixDescending makes the list "Name;City" too. The fields must therefore be
  // set before the options.
  if ((options_ & ixDescending) != 0 && descFields_.empty()) descFields_ = fields_;
  Changed(false);
}

void TBRDBIndexDef::SetCompression(TIndexCompression value) {
  if (value == compression_) return;
  compression_ = value;
  Changed(false);
}

void TBRDBIndexDef::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TBRDBIndexDef*>(source)) {
    SetName(other->Name());
    // Copied directly, because SetFields would clear ixExpression and the other setters would
    // adjust options and descending fields on the way.
    fields_ = other->fields_;
    descFields_ = other->descFields_;
    options_ = other->options_;
    compression_ = other->compression_;
    Changed(false);
    return;
  }
  if (const auto* other = dynamic_cast<const TIndexDef*>(source)) {
    SetName(other->Name());
    fields_ = other->Fields();
    descFields_ = other->DescFields();
    options_ = other->Options();
    // Platform index definitions supply no compression here, so an earlier setting is reset.
    compression_ = TIndexCompression::icNone;
    Changed(false);
    return;
  }
  TNamedItem::Assign(source);
}

void TBRDBIndexDef::AssignTo(TPersistent* dest) const {
  auto* def = dynamic_cast<TIndexDef*>(dest);
  if (def == nullptr) {
    TNamedItem::AssignTo(dest);
    return;
  }
  def->SetName(Name());
  // Passes the stored list itself, not Fields(), so it is not blanked for an expression index.
  // Compression is not passed on.
  def->SetFields(fields_);
  def->SetDescFields(descFields_);
  def->SetOptions(options_);
}

// --- TBRDBIndexDefs -----------------------------------------------------------------------

TBRDBIndexDefs::TBRDBIndexDefs(TDataSet* table, TComponent* owner)
    : TDefCollection(table, [](TCollection* c) -> std::unique_ptr<TCollectionItem> {
        return std::make_unique<TBRDBIndexDef>(c);
      }),
      owner_(owner) {}

TBRDBIndexDef* TBRDBIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options,
                                   const std::string& descFields, TIndexCompression compression) {
  // Names must be unique within the list; the test runs before an item is added.
  if (IndexOf(name) >= 0) DatabaseErrorFmt(Msg::DuplicateIndexName, {name}, owner_);
  BeginUpdate();
  TBRDBIndexDef* def = AddIndexDef();
  def->SetName(name);
  def->SetFields(fields);
  def->SetDescFields(descFields);
  // The order of these setters matters. SetFields clears ixExpression, so the options must follow
  // it. SetDescFields may have turned on ixDescending, which is merged in here because SetOptions
  // would otherwise drop it: options ixUnique with descending fields "City" end as unique and
  // descending.
  def->SetOptions(static_cast<TIndexOptions>(options | (def->Options() & ixDescending)));
  def->SetCompression(compression);
  EndUpdate();
  return def;
}

TBRDBIndexDef* TBRDBIndexDefs::FindDef(const std::string& name) const {
  auto* def = static_cast<TBRDBIndexDef*>(Find(name));
  if (def == nullptr) DatabaseErrorFmt(Msg::IndexNotFound, {name}, owner_);
  return def;
}

// Returns null when no index fits. Descending and expression indexes are never offered. With
// caseInsensitive false, both case-sensitive and case-insensitive indexes qualify.
TBRDBIndexDef* TBRDBIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) const {
  const std::string wanted = UpperAscii(fields);
  auto candidate = [&](const TBRDBIndexDef* d) {
    if ((d->Options() & (ixDescending | ixExpression)) != 0) return false;
    return !caseInsensitive || (d->Options() & ixCaseInsensitive) != 0;
  };
  // A full match is looked for in the whole list first, so that a longer index standing earlier
  // does not win over an exact one.
  for (int i = 0; i < Count(); ++i) {
    TBRDBIndexDef* d = Items(i);
    if (candidate(d) && UpperAscii(d->Fields()) == wanted) return d;
  }
  for (int i = 0; i < Count(); ++i) {
    TBRDBIndexDef* d = Items(i);
    if (!candidate(d)) continue;
    const std::string own = UpperAscii(d->Fields());
    // The wanted fields may also be the leading fields of a longer index. The match must end at a
    // separator: "NAME" fits "NAME;CITY" but not "NAMES;CITY". Order counts, so "CITY" does not
    // fit either.
    if (own.size() >= wanted.size() && own.compare(0, wanted.size(), wanted) == 0 &&
        (own.size() == wanted.size() || own[wanted.size()] == ';')) {
      return d;
    }
  }
  return nullptr;
}

TBRDBIndexDef* TBRDBIndexDefs::FindIndexForFields(const std::string& fields) const {
  TBRDBIndexDef* d = GetIndexForFields(fields, false);
  // The raising form of GetIndexForFields, for callers that cannot go on without an index.
  if (d == nullptr) DatabaseErrorFmt(Msg::NoIndexForFields, {fields}, owner_);
  return d;
}

brdb::TIndexDescriptor TBRDBIndexDefs::ToEngine(const TBRDBIndexDef& index, const TBRDBFieldDefs& fieldDefs) {
  brdb::TIndexDescriptor d;
  d.Name = brdb::Utf8Cut(index.Name(), brdb::kMaxFieldNameLength);
  d.Descending = (index.Options() & ixDescending) != 0 ? 1 : 0;
  d.CaseInsensitive = (index.Options() & ixCaseInsensitive) != 0 ? 1 : 0;
  d.Unique = (index.Options() & ixUnique) != 0 ? 1 : 0;
  std::vector<std::string> names = os::SplitNames(index.Fields());
  // Key fields beyond the engine's limit are dropped without an error, which also keeps the loop
  // below inside the KeyFields array.
  if (names.size() > brdb::kMaxIndexKeyFields) names.resize(brdb::kMaxIndexKeyFields);
  for (size_t i = 0; i < names.size(); ++i) d.KeyFields[i] = KeyFieldNumber(names[i], fieldDefs);
  d.KeyFieldCount = static_cast<uint8_t>(names.size());
  for (const std::string& name : os::SplitNames(index.DescFields())) {
    const uint16_t number = KeyFieldNumber(name, fieldDefs);
    // Marks are set by key position: for "Name;City" with descending "City", only position 1 is
    // marked. A descending field that is not among the keys marks nothing, but an unknown name
    // still raises an error.
    for (size_t i = 0; i < names.size(); ++i) {
      if (d.KeyFields[i] == number) d.DescendingFields[i] = 1;
    }
  }
  d.Compression = static_cast<uint8_t>(index.Compression());
  return d;
}

TBRDBIndexDef* TBRDBIndexDefs::AddEngine(const brdb::TIndexDescriptor& descriptor, int indexNo,
                                         const TBRDBFieldDefs& fieldDefs) {
  // The engine's index number 0 is the primary index.
  TIndexOptions options = indexNo == 0 ? ixPrimary : 0;
  if (descriptor.Descending) options |= ixDescending;
  if (descriptor.CaseInsensitive) options |= ixCaseInsensitive;
  if (descriptor.Unique) options |= ixUnique;
  std::string fields, descFields;
  // Limits the count read from the descriptor to the size of its arrays.
  const size_t count = std::min<size_t>(descriptor.KeyFieldCount, brdb::kMaxIndexKeyFields);
  for (size_t i = 0; i < count; ++i) {
    const std::string name = KeyFieldName(descriptor.KeyFields[i], fieldDefs);
    // A key number without a definition is left out, so the resulting field list can be shorter
    // than the engine's key.
    if (name.empty()) continue;
    fields += (fields.empty() ? "" : ";") + name;
    if (descriptor.DescendingFields[i]) descFields += (descFields.empty() ? "" : ";") + name;
  }
  // Higher values are cut to 3 before the cast to the enumeration.
  const auto compression = static_cast<TIndexCompression>(std::min<uint8_t>(descriptor.Compression, 3));
  // Add reconciles the two descending marks: a descending index without marked fields gets all its
  // fields as descending, and marked fields alone turn on ixDescending.
  return Add(descriptor.Name, fields, options, descFields, compression);
}

// --- Keeping the definitions up to date -------------------------------------------------------------

void TBRDBFieldDefs::Update() {
  data::TDataSet* table = DataSet();
  if (table == nullptr) return;
  data::TFieldDefs& platform = table->FieldDefs();
  // Hands this list's state to the platform list, lets that one update itself, and takes its state
  // back, so both agree on whether they are current.
  platform.SetUpdated(Updated());
  platform.Update();
  SetUpdated(platform.Updated());
}

void TBRDBIndexDefs::Update() {
  auto* table = dynamic_cast<TBRDBTable*>(DataSet());
  // Only a table can read index definitions here; for any other dataset, or when the list is
  // already current, nothing happens.
  if (table != nullptr && !Updated()) table->UpdateIndexDefs();
}

}  // namespace brask::components
