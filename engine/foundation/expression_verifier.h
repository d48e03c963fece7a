// The second pass over a parsed expression tree: resolves columns through
// the owner's lookup, checks every operand and argument against the type
// rules, works out each node's DataType, SubType, DataSize and Scale,
// turns string constants next to date, time and timestamp operands into
// constants of that type and, when asked, turns a bare boolean or integer
// operand in condition position into a comparison with TRUE.
//
// Every check raises the engine error ErrorCode (filters
// BRDB_INVALIDFILTER, SQL BRDB_SQLPARSE) with a message ending in
// " in " Context and the position of the offending token.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/exp_token.h"
#include "engine/foundation/expression_services.h"

namespace brdb {

// A set of DataTypes (bit n = type n) and of SubTypes (bit n = sub-type n).
struct TTypeSet {
  uint32_t Types = 0;
  uint64_t SubTypes = 0;
};

// Kind flags of RaiseExpectedKind (bit n-1 = kind n).
namespace kindflag {
inline constexpr uint8_t Unary = 1, Binary = 2, Compare = 4, Extended = 8, Column = 16,
                         Constant = 32, Function = 64;
}

class TExpressionVerifier {
 public:
  // Resolves a column-reference token: fills DataType, SubType, DataSize,
  // Scale, FieldNo, TableName and Source and returns true, or returns
  // false for an unknown column.
  using TColumnLookup = std::function<bool(void* lookupOwner, TExpToken& token)>;

  explicit TExpressionVerifier(void* owner = nullptr);

  void* Owner = nullptr;
  // Set when the owner is an SQL statement whose LookupOwner is a query:
  // LASTAUTOINC and IDENT_CURRENT then get source tables.
  IExpressionSqlOwner* SqlOwner = nullptr;
  const ICustomFunctionCatalog* CustomFunctions = nullptr;
  uint16_t ErrorCode = BRDB_INVALIDFILTER;
  std::string DatabaseName;
  std::string TableName;
  std::string Context = "filter expression";

  void SetColumnLookup(void* lookupOwner, TColumnLookup lookup);

  // Checks and types the whole tree. allowNull lets untyped operands (NULL
  // constants, "?" parameters) pass every type check; wrapConditions turns
  // boolean and integer operands in condition position into "= TRUE".
  // Filters pass both true. The root stays the same object.
  void Verify(TExpToken* token, bool wrapConditions, bool allowNull);

  // Passes when allowNull and the token is untyped, or when its DataType
  // and SubType are in the set; else the typed "Expected" error.
  void ExpectTypes(const TExpToken* token, TTypeSet set, bool allowNull);
  void ExpectCompatibleTypes(const TExpToken* left, const TExpToken* right, bool allowNull);
  void ExpectString(const TExpToken* token);
  void ExpectBlob(const TExpToken* token);
  void ExpectMinMaxType(const TExpToken* token);
  void ExpectBoolOrInteger(const TExpToken* token);
  void ExpectNumber(const TExpToken* token);
  void ExpectNumberOrDateTime(const TExpToken* token);
  void ExpectInteger(const TExpToken* token);
  void ExpectDateTime(const TExpToken* token);
  void ExpectColumn(const TExpToken* token);
  void ExpectConstant(const TExpToken* token);
  void ExpectColumnOrConstant(const TExpToken* token);

  [[noreturn]] void RaiseExpected(const TExpToken* token, const std::string& what);
  [[noreturn]] void RaiseExpectedKind(const TExpToken* token, uint8_t kinds);
  [[noreturn]] void RaiseErrorAt(int32_t line, int32_t column, const std::string& message);
  // At the token's position; operators use the later of their operands'.
  [[noreturn]] void RaiseTokenError(TExpToken* token, const std::string& message);

  // Gives a data-type token (a CAST target or a column definition) its
  // DataSize and Scale from its DataType and length/scale arguments.
  void SizeDataType(TExpToken* token);
  // When operand is a date, time or timestamp and other a string constant,
  // converts other's text to that type in place (typed error when it does
  // not convert).
  void CoerceDateConstant(const TExpToken* operand, TExpToken* other);

 private:
  void VerifyNode(TExpToken* token, TExpToken* parent, int depth);
  void VerifyBinary(TExpToken* token);
  void VerifyExtended(TExpToken* token);
  void VerifyFunction(TExpToken* token);
  void CheckAsEqual(TExpToken* left, TExpToken* right);
  void SameTypeRule(TExpToken* token, const char* name, size_t start);
  void WrapCondition(TExpToken* token);
  void CastCheck(TExpToken* token);
  void ConvertDateConstant(TExpToken* constant, uint8_t type);

  void* lookupOwner_ = nullptr;
  TColumnLookup lookup_;
  bool wrap_ = false;
  bool allowNull_ = false;
};

// Token tests used by the optimisers.
bool IsUpperOrLowerCall(const TExpToken* token);
bool IsUpperOrLowerOfColumn(const TExpToken* token);
bool IsTextSearchCall(const TExpToken* token);

}  // namespace brdb
