// The scanner and recursive-descent parser of the expression language.
//
// One parser belongs to one owner (a cursor for its filters, or an SQL
// statement) and is reused: every parse begins with SetExpressionText,
// then NextToken, then an entry point such as ParseExpression. Every
// error is an engine error of ErrorCode (filters BRDB_INVALIDFILTER, SQL
// BRDB_SQLPARSE) whose message ends with " in " Context and which carries
// the 1-based line and column of the offending token.
//
// Positions are byte offsets into the parser's own copy of the text.
// Columns count bytes from the line start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/exp_token.h"
#include "engine/foundation/expression_services.h"

namespace brdb {

// Token types of the scanner; any other value is the code of a single
// punctuation character ('(' 40, ')' 41, ...).
namespace toktype {
inline constexpr int End = 0;
inline constexpr int Identifier = 1;
inline constexpr int BracketedName = 2;
inline constexpr int String = 3;
inline constexpr int QuotedName = 4;
inline constexpr int CharCode = 5;
inline constexpr int Integer = 6;
inline constexpr int Float = 7;
}  // namespace toktype

// Parse options: what the grammar allows.
namespace parseopt {
inline constexpr uint8_t Aggregates = 1;   // SUM, RUNSUM, AVG, STDDEV, MIN, MAX, COUNT
inline constexpr uint8_t Star = 2;         // "*" and t.* as the top operand
inline constexpr uint8_t Predicates = 4;   // LIKE, BETWEEN, IN, IS [NOT] NULL
inline constexpr uint8_t Parameters = 8;   // "?" markers
inline constexpr uint8_t SubSelects = 16;  // IN (SELECT ...)
inline constexpr uint8_t Qualified = 32;   // t.col
inline constexpr uint8_t Filter = Predicates;
}  // namespace parseopt

class TExpressionParser {
 public:
  // owner: the cursor or SQL statement, kept for the caller's use.
  explicit TExpressionParser(void* owner = nullptr);
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  void* Owner = nullptr;
  // Set when the owner is an SQL statement: sub-selects and parameters.
  IExpressionSqlOwner* SqlOwner = nullptr;
  // Custom functions registered with the engine; none when null.
  const ICustomFunctionCatalog* CustomFunctions = nullptr;
  uint16_t ErrorCode = BRDB_INVALIDFILTER;
  std::string DatabaseName;
  std::string TableName;
  std::string Context = "filter expression";
  TDataQuery* Query = nullptr;

  // --- scanner ---
  // Frees the text copy and clears every position, the type and the line.
  void Reset();
  // Reset, then copies text (up to a NUL byte, if any). Does not scan.
  void SetExpressionText(std::string_view text, int32_t firstLine = 1, int32_t firstColumn = 1);
  // Scans the next token and returns its type.
  int NextToken();
  const std::string& GetText() const { return text_; }
  int TokenType() const { return tokenType_; }
  int32_t CurrentLine() const { return line_; }
  int32_t TokenColumn() const;
  int32_t MarkedColumn() const;
  void MarkToken();
  void MarkStatementStart() { statementStart_ = tokenStart_; }
  void MarkClauseStart() { clauseStart_ = tokenStart_; }
  // From the statement mark up to the end of the previous token.
  std::string GetStatementText() const;
  // The same from the clause mark, with every CR and LF removed.
  std::string GetClauseText() const;
  std::string TokenText() const;
  std::string MarkedText() const;
  // Byte offsets into GetText(): where the current token starts and where
  // the previous one ended, so that callers can cut their own texts
  // (nested statements each keep their own start).
  size_t TokenStartOffset() const { return tokenStart_; }
  size_t PreviousTokenEnd() const { return prevEnd_; }
  // The value: quoted tokens without delimiters and with doubled quotes
  // made single; any other token as written.
  std::string GetTokenString() const;
  bool IsNameToken() const;
  bool IsStringToken() const { return tokenType_ == toktype::String; }
  // Identifier equal to word, ignoring ASCII case.
  bool IsKeyword(std::string_view word) const;
  bool IsToken(int type) const { return tokenType_ == type; }
  void RequireToken(int type);
  void CheckKeyword(std::string_view word);
  bool SkipToken(int type);
  void ExpectToken(int type);
  // A token with Text = MarkedText, the mark's position and Query.
  TExpToken* NewToken();
  void CheckNotStar(const TExpToken* token);

  // --- errors ---
  [[noreturn]] void ExpectedError(std::string_view what, bool atMark = false);
  [[noreturn]] void InvalidExpressionError(bool atMark = false);
  [[noreturn]] void ExpectedCharError(char c);
  // Message " in " Context at the given position.
  [[noreturn]] void RaiseErrorAt(int32_t line, int32_t column, const std::string& message);

  // --- grammar --- (each returns a new tree the caller owns; on an error
  // nothing is returned and the partial tree is freed)
  TExpToken* ParseExpression(uint8_t options);
  TExpToken* ParseAnd(uint8_t options);
  TExpToken* ParseNot(uint8_t options);
  TExpToken* ParseComparison(uint8_t options);
  TExpToken* ParseAdditive(uint8_t options);
  TExpToken* ParseMultiplicative(uint8_t options);
  TExpToken* ParseUnary(uint8_t options);
  TExpToken* ParsePrimary(uint8_t options);
  // Reads an SQL data type name into token's DataType and SubType, with
  // length in Arguments[1] and scale in Arguments[2]. False without
  // consuming anything when no type name is there and optional; else
  // ExpectedError("SQL data type").
  bool ParseDataType(TExpToken* token, uint8_t options, bool optional);

 private:
  void SkipBlanks();
  void NewLineAt(size_t next);
  char At(size_t pos) const { return pos < text_.size() ? text_[pos] : '\0'; }
  void ScanQuoted(char close, int type);
  [[noreturn]] void RaiseAt(int32_t line, int32_t column, const std::string& message);
  void Seal(TExpToken* token);
  TExpToken* ParseBinaryTail(TExpToken* left, uint8_t options);
  TExpToken* ParsePredicate(TExpToken* left, uint8_t options, bool negated);
  TExpToken* ParseColumn(uint8_t options);
  TExpToken* ParseFunction(uint8_t options, bool& matched);
  TExpToken* ParseCustomFunction(const TCustomFunctionInfo& info, uint8_t options);
  TExpToken* ParseCase(TExpToken* token, uint8_t options);
  void ExpectKeywordOrComma(std::string_view keyword);
  TExpToken* ParseConstantNumber();

  std::string text_;
  bool hasText_ = false;
  size_t cur_ = 0, tokenStart_ = 0, markStart_ = 0, tokenEnd_ = 0;
  size_t statementStart_ = 0, clauseStart_ = 0, prevEnd_ = 0;
  size_t lineStart_ = 0, markLineStart_ = 0;
  int tokenType_ = 0;
  int32_t line_ = 0, markLine_ = 0, columnBase_ = 1, markColumnBase_ = 1;
  int depth_ = 0;
};

}  // namespace brdb
