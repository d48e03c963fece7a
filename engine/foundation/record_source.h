// What the expression evaluator needs from the layers above it, as small
// abstract interfaces: the column values of the current row (a cursor's
// filter, an SQL query, or a test's in-memory table) and the services of
// the storage, cursor and SQL layers that a few functions and predicates
// use (sub-queries, full-text search, auto-increment values, custom
// functions). The evaluator itself never includes those layers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/format_settings.h"

namespace brdb {

class TDataQuery;
class TExpToken;

// The owner of a tree reads column values for it.
class IColumnSource {
 public:
  virtual ~IColumnSource() = default;
  // Sets column's Value (through SetDataSize where the size changes),
  // DataSize and IsNull from the row in record (the owner's own record
  // form; may be null when the owner reads its current row). A NULL string
  // is left as an empty text. column carries Name, TableName, FieldNo and
  // Source as the verifier's column lookup set them.
  virtual void ReadColumn(const void* record, TExpToken& column) = 0;
};

// One call of a custom function, as the evaluator builds it.
struct TExpressionFunctionCall {
  std::string Name;                            // upper-cased, at most 255 bytes
  uint16_t ParameterCount = 0;
  const uint8_t* const* Parameters = nullptr;  // 1024 descriptor slots (768-byte field definitions)
  const uint8_t* ParameterBuffer = nullptr;    // per parameter a NULL indicator and its value bytes
  size_t ParameterBufferSize = 0;
  uint8_t ResultType = 0;
};

// Size of a field definition record handed to custom functions, and the
// offsets the evaluator fills.
inline constexpr size_t kFieldDefinitionSize = 768;
namespace fielddef {
inline constexpr size_t FieldNo = 0;         // u16
inline constexpr size_t Name = 2;            // length byte + 60 characters
inline constexpr size_t Type = 164;          // u8
inline constexpr size_t SubType = 165;       // u8
inline constexpr size_t PhysicalSize = 169;  // u16
inline constexpr size_t PhysicalScale = 171; // u8
inline constexpr size_t Offset = 172;        // u16: the NULL indicator's offset in the buffer
}  // namespace fielddef
inline constexpr size_t kCustomFunctionSlots = 1024;

// Services of the higher layers. Every method has a neutral default so
// that an owner implements only what its trees use.
class IExpressionServices {
 public:
  virtual ~IExpressionServices() = default;

  // Runs an IN (SELECT ...) sub-query for the current outer row (inToken is
  // the IN or NOT IN node, its first argument already evaluated for that
  // row) and returns the number of rows of its result that match the
  // tested value. Errors propagate.
  virtual int64_t RunSubQuery(TDataQuery* subQuery, TExpToken& inToken);

  // Full-text search of the words of `words` in a column's value, run by
  // the column's source (a source table or cursor). source may be null.
  virtual bool TextSearch(void* source, uint16_t fieldNo, const std::string& columnName,
                          std::string_view words, std::string_view value);
  virtual int32_t TextOccurs(void* source, uint16_t fieldNo, const std::string& columnName,
                             std::string_view words, std::string_view value);

  // The last auto-increment value of an SQL source table; 0 for anything
  // else.
  virtual int32_t LastAutoIncValue(void* source);

  // The table name of a column's source (source table or cursor).
  virtual std::string SourceTableName(void* source);

  // The engine's custom-function hook: leaves result empty for NULL, or
  // sets it to the value bytes in call.ResultType. Without a handler the
  // result stays empty.
  virtual void CallCustomFunction(const TExpressionFunctionCall& call,
                                  std::optional<std::vector<uint8_t>>& result);

  // Format settings of locale-form texts (CAST of BCD values).
  virtual const TFormatSettings& FormatSettings();
};

// Everything one evaluation needs besides the tree.
struct TEvaluationContext {
  const void* Record = nullptr;          // passed to the column source only
  IColumnSource* Columns = nullptr;      // null: a column node is an error
  uint32_t Locale = 0;                   // string comparison and casing
  IExpressionServices* Services = nullptr;  // null: the neutral defaults
};

}  // namespace brdb
