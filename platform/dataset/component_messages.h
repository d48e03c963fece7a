// The fixed texts of the data platform and of the database components.
//
// Every misuse message lives in this one table so that the texts stay
// exact; code raises them by id (database_error.h), never by literal.
// "%s" marks the place of the named item; FormatMessage fills it without
// ever treating the item as a format.
#pragma once

#include <initializer_list>
#include <string>

namespace brask::data {

enum class Msg {
  // Database components.
  EngineAlreadyExists,
  EngineActive,
  RemoteSessionServerEngine,
  DatabaseNameExists,
  SessionNameExists,
  SessionNameInvalid,
  DatabaseNameMissing,
  DatabaseNameInvalid,
  SessionNameMissing,
  DatabaseOpen,
  DatabaseClosed,
  SessionActive,
  SessionInactive,
  AutoSessionActive,
  AutoSessionOnly,
  AutoSessionExists,
  HandleError,
  NoSQLStatement,
  NoParameterType,
  NotEditing,
  FieldReadOnly,
  NotIndexField,
  CircularDataLink,
  FieldIndexError,
  NoFieldIndexes,
  IndexFieldMissing,
  DatabaseInTransaction,
  DatabaseNoTransaction,
  NoTableName,
  NoLocateFields,
  LocateBlobField,
  TooManyLocateFields,
  LargeIntParameter,
  OnlyOnePrimaryIndex,
  NoFunctionResultType,
  FunctionNotFound,
  FunctionParamTypeMissing,
  ParameterLimits,
  TooManyFunctionParams,
  TooManyFunctions,
  FunctionResultTooLarge,
  // The platform's database layer.
  InvalidFieldSize,
  ParameterNotFound,
  UnknownFieldType,
  UnsupportedFieldType,
  FieldNameMissing,
  FieldNotFound,
  DuplicateIndexName,
  IndexNotFound,
  NoIndexForFields,
  DuplicateFieldName,
  DataSetOpen,
  DataSetClosed,
  DataSetReadOnly,
  NotEditingNoName,
  DataSetEmpty,
  FieldRequired,
  FieldValueError,
  FieldTypeMismatch,
  InvalidBookmark,
  RecordChanged,
  DataSourceChange,
  SelfReference,
  CircularReference,
  NotLookupField,
  FieldNotLinked,
  FieldOutOfRange,
  InvalidIntegerValue,
  InvalidFloatValue,
  InvalidBoolValue,
  InvalidDateTimeValue,
  DuplicateComponentName,
  InvalidComponentName,
  AssignError,
  ListIndexError,
  StreamReadError,
  StreamWriteError,
  FileCreateError,
  FileOpenError,
  OperationAborted,
  TextTrue,
  TextFalse,
  QueryName,
  OperationNotSupported,
};

// The fixed text of id.
const char* MessageText(Msg id);

// text with each "%s", "%d" or "%u" replaced by the next argument, in
// order; "%%" is a single "%". Arguments are inserted as they are.
std::string FormatMessage(const std::string& text, std::initializer_list<std::string> args);

// The names of the data types in the order the engine's type-check
// messages number them ("String" .. "Graphic").
const char* DataTypeDisplayName(int index);
inline constexpr int kDataTypeDisplayNameCount = 20;

// The names of the expression token kinds ("unary operator" ..).
const char* TokenKindDisplayName(int index);
inline constexpr int kTokenKindDisplayNameCount = 7;

}  // namespace brask::data
