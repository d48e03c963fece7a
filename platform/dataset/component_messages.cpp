/*
 * Turns message ids and small index numbers into fixed display text. MessageText uses the id
 * itself as the index into kTexts, so the table must follow the order of Msg exactly, which two
 * compile-time checks enforce. FormatMessage is a separate second step that fills the placeholders
 * of a text from strings the caller has already formatted. The two DisplayName functions index
 * arrays of their own, and all three lookups give an empty string for a number outside their
 * table.
 */
#include "platform/dataset/component_messages.h"

#include <cstddef>

namespace brask::data {

namespace {

// One row of the table. The id serves the compile-time order check; the lookup reads only text.
// The number and order of the placeholders in text bind whoever supplies the arguments:
// FieldTypeMismatch names the field first, while FieldOutOfRange takes the value, then the field,
// then the two limits.
struct Entry {
  Msg id;
  const char* text;
};

// In the order of Msg; MessageText checks the order once.
constexpr Entry kTexts[] = {
    {Msg::EngineAlreadyExists, "An engine component already exists"},
    {Msg::EngineActive, "Cannot perform this operation when the engine is active"},
    {Msg::RemoteSessionServerEngine, "Cannot activate a remote session with the server engine"},
    {Msg::DatabaseNameExists, "Database name '%s' already exists"},
    {Msg::SessionNameExists, "Session name '%s' already exists"},
    {Msg::SessionNameInvalid, "Session name '%s' is not valid"},
    {Msg::DatabaseNameMissing, "Database name is missing"},
    {Msg::DatabaseNameInvalid, "Database name '%s' is not valid"},
    {Msg::SessionNameMissing, "Session name is missing"},
    {Msg::DatabaseOpen, "Cannot perform this operation on an open database"},
    {Msg::DatabaseClosed, "Cannot perform this operation on a closed database"},
    {Msg::SessionActive, "Cannot perform this operation on an active session"},
    {Msg::SessionInactive, "Cannot perform this operation on an inactive session"},
    {Msg::AutoSessionActive, "Cannot perform this operation on the active auto-session"},
    {Msg::AutoSessionOnly, "The active auto-session can be the only active session"},
    {Msg::AutoSessionExists, "This auto-session already exists"},
    {Msg::HandleError, "Error creating table handle"},
    {Msg::NoSQLStatement, "No SQL statement available"},
    {Msg::NoParameterType, "No parameter type for parameter '%s'"},
    {Msg::NotEditing, "Table is not in edit or insert mode"},
    {Msg::FieldReadOnly, "Field '%s' cannot be modified"},
    {Msg::NotIndexField, "Field '%s' is not in the current index"},
    {Msg::CircularDataLink, "Circular data links are not allowed"},
    {Msg::FieldIndexError, "Field index out of range"},
    {Msg::NoFieldIndexes, "No fields defined for the current index"},
    {Msg::IndexFieldMissing, "Cannot access index field '%s'"},
    {Msg::DatabaseInTransaction, "Database '%s' already has an active transaction"},
    {Msg::DatabaseNoTransaction, "Database '%s' has no active transaction"},
    {Msg::NoTableName, "Missing table name"},
    {Msg::NoLocateFields, "No fields specified for locate"},
    {Msg::LocateBlobField, "Blob field '%s' not allowed in locate or lookup"},
    {Msg::TooManyLocateFields, "Too many fields for locate"},
    {Msg::LargeIntParameter, "Large integer parameter values cannot be assigned or retrieved"},
    {Msg::OnlyOnePrimaryIndex, "Only one primary index allowed per table"},
    {Msg::NoFunctionResultType, "No function result type for function '%s'"},
    {Msg::FunctionNotFound, "Function '%s' not found"},
    {Msg::FunctionParamTypeMissing, "Function parameter data type missing for function '%s'"},
    {Msg::ParameterLimits, "Too many parameters or parameter values too large (at most 1023 parameters and 65535 bytes of values)"},
    {Msg::TooManyFunctionParams, "Too many parameters for function '%s' (at most 64)"},
    {Msg::TooManyFunctions, "Too many custom functions (at most 1023)"},
    {Msg::FunctionResultTooLarge, "Result of function '%s' is too large"},
    {Msg::InvalidFieldSize, "Invalid field size"},
    {Msg::ParameterNotFound, "Parameter '%s' not found"},
    {Msg::UnknownFieldType, "Field '%s' is of an unknown type"},
    {Msg::UnsupportedFieldType, "Field '%s' is of an unsupported type"},
    {Msg::FieldNameMissing, "Field name missing"},
    {Msg::FieldNotFound, "Field '%s' not found"},
    {Msg::DuplicateIndexName, "Duplicate index name '%s'"},
    {Msg::IndexNotFound, "Index '%s' not found"},
    {Msg::NoIndexForFields, "No index for fields '%s'"},
    {Msg::DuplicateFieldName, "Duplicate field name '%s'"},
    {Msg::DataSetOpen, "Cannot perform this operation on an open dataset"},
    {Msg::DataSetClosed, "Cannot perform this operation on a closed dataset"},
    {Msg::DataSetReadOnly, "Cannot modify a read-only dataset"},
    {Msg::NotEditingNoName, "Dataset not in edit or insert mode"},
    {Msg::DataSetEmpty, "Cannot perform this operation on an empty dataset"},
    {Msg::FieldRequired, "Field '%s' must have a value"},
    {Msg::FieldValueError, "Invalid value for field '%s'"},
    {Msg::FieldTypeMismatch, "Type mismatch for field '%s', expecting: %s actual: %s"},
    {Msg::InvalidBookmark, "Invalid bookmark"},
    {Msg::RecordChanged, "Record changed by another user"},
    {Msg::DataSourceChange, "DataSource cannot be changed"},
    {Msg::SelfReference, "Circular datalinks are not allowed"},
    {Msg::CircularReference, "Circular references not permitted"},
    {Msg::NotLookupField, "Field '%s' is not a valid lookup field"},
    {Msg::FieldNotLinked, "Field '%s' has no dataset"},
    {Msg::FieldOutOfRange, "%s is not a valid value for field '%s'. The allowed range is %s to %s"},
    {Msg::InvalidIntegerValue, "'%s' is not a valid integer value for field '%s'"},
    {Msg::InvalidFloatValue, "'%s' is not a valid floating point value for field '%s'"},
    {Msg::InvalidBoolValue, "'%s' is not a valid boolean value for field '%s'"},
    {Msg::InvalidDateTimeValue, "'%s' is not a valid date and time for field '%s'"},
    {Msg::DuplicateComponentName, "A component named %s already exists"},
    {Msg::InvalidComponentName, "'%s' is not a valid component name"},
    {Msg::AssignError, "Cannot assign a %s to a %s"},
    {Msg::ListIndexError, "List index out of bounds (%d)"},
    {Msg::StreamReadError, "Stream read error"},
    {Msg::StreamWriteError, "Stream write error"},
    {Msg::FileCreateError, "Cannot create file \"%s\""},
    {Msg::FileOpenError, "Cannot open file \"%s\""},
    {Msg::OperationAborted, "Operation aborted"},
    {Msg::TextTrue, "True"},
    {Msg::TextFalse, "False"},
    {Msg::QueryName, "query"},
    {Msg::OperationNotSupported, "Operation not supported"},
};

// Row i must carry the id whose value is i. Msg counts from 0, so row 0 is EngineAlreadyExists and
// row 1 is EngineActive; with those two swapped, the loop would meet id 1 at i = 0 and return
// false.
constexpr bool InOrder() {
  for (size_t i = 0; i < sizeof(kTexts) / sizeof(kTexts[0]); ++i) {
    if (static_cast<size_t>(kTexts[i].id) != i) return false;
  }
  return true;
}
// Stops the build on a misplaced row, which would otherwise show up only as a wrong text at run
// time.
static_assert(InOrder(), "message table out of order");
// InOrder alone accepts a table that lacks its last rows, because the rows present still match.
// Comparing the length with the last id plus one catches that. It relies on OperationNotSupported
// staying the last member of Msg, so add new ids before it and their rows at the same place.
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == static_cast<size_t>(Msg::OperationNotSupported) + 1,
              "every message has a text");

}  // namespace

const char* MessageText(Msg id) {
  // A negative id becomes a huge size_t here, so the one upper bound check covers both ends. The
  // result is never null.
  const auto index = static_cast<size_t>(id);
  return index < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[index].text : "";
}

// Makes one pass over text and appends to out, which is not scanned again, so an argument such as
// "50%s" appears unchanged. For example, "Field '%s' not found" with the argument "Age" gives
// "Field 'Age' not found".
std::string FormatMessage(const std::string& text, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A % that ends the text has no next character to read and is copied as it is; so is a %
    // before a character not handled below.
    if (c == '%' && i + 1 < text.size()) {
      const char conversion = text[i + 1];
      // Both characters are consumed, so the second % cannot start a placeholder: "%%d" gives "%d"
      // and uses up no argument.
      if (conversion == '%') {
        out += '%';
        ++i;
        continue;
      }
      // The three letters act alike because the arguments are already strings; callers convert
      // numbers themselves, as ListIndexError does with std::to_string.
      if (conversion == 's' || conversion == 'd' || conversion == 'u') {
        // With too few arguments the placeholder just disappears, so "Field '%s' not found"
        // without any gives "Field '' not found". Surplus arguments are ignored.
        if (next != args.end()) out += *next++;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

const char* DataTypeDisplayName(int index) {
  // The position is the number, so 0 is "String", 8 is "Integer" and 19 is "Graphic", and a name
  // inserted in the middle shifts those after it. Keep the count in the header in step: one name
  // too many does not compile, but one too few leaves a null pointer in the last place, which the
  // range check would let through.
  static const char* const kNames[kDataTypeDisplayNameCount] = {
      "String", "FixedChar", "GUID",  "Bytes", "VarBytes",  "Boolean", "SmallInt",
      "Word",   "Integer",   "AutoInc", "LargeInt", "Float", "Currency", "BCD",
      "Date",   "Time",      "Timestamp", "BLOB", "Memo",  "Graphic"};
  return index >= 0 && index < kDataTypeDisplayNameCount ? kNames[index] : "";
}

const char* TokenKindDisplayName(int index) {
  // Numbered by position as well, from 0 for "unary operator" to 6 for "function name"; the same
  // care with the count applies.
  static const char* const kNames[kTokenKindDisplayNameCount] = {
      "unary operator",  "binary operator", "compare operator", "extended binary operator",
      "column name",     "constant value",  "function name"};
  return index >= 0 && index < kTokenKindDisplayNameCount ? kNames[index] : "";
}

}  // namespace brask::data
