// The scanner of delimited import text. The import hands it a buffer and
// reads values, delimiters and line ends; every error carries the line
// and the column (both from 1) of the current token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/engine_error_codes.h"

namespace brdb {

// Token types: a value, or the code of the character itself (the
// delimiter, 13, 10, or 0 for the end of the text).
namespace importtok {
inline constexpr int End = 0;
inline constexpr int Value = 1;
inline constexpr int SingleQuoted = 3;
inline constexpr int DoubleQuoted = 4;
}  // namespace importtok

class TImportParser {
 public:
  explicit TImportParser(void* cursor = nullptr) : Cursor(cursor) {}
  TImportParser(const TImportParser&) = delete;
  TImportParser& operator=(const TImportParser&) = delete;

  void* Cursor = nullptr;
  char Delimiter = ',';
  uint16_t ErrorCode = BRDB_IMPORTERROR;
  std::string DatabaseName;
  std::string TableName;
  std::string Context = "import data";

  // The text is the caller's and must outlive the scan; scanning stops
  // at its end (or at a NUL byte).
  void SetText(std::string_view text);
  // Line + 1 and the line starts at the scan position; called by the
  // caller after it consumed a line end.
  void NextLine();
  int NextToken();
  int TokenType() const { return tokenType_; }
  int32_t Line() const { return line_; }
  int32_t TokenColumn() const { return static_cast<int32_t>(tokenStart_ - lineStart_) + 1; }
  std::string TokenText() const;
  // Quoted values without quotes and with doubled quotes of their kind
  // made single; an unquoted value with doubled ' and " made single.
  std::string GetTokenString() const;
  bool IsToken(int type) const { return tokenType_ == type; }

  [[noreturn]] void ExpectedCharError(char c);
  [[noreturn]] void InvalidTokenError();
  [[noreturn]] void RaiseParseError(const std::string& message);

 private:
  char At(size_t pos) const { return pos < text_.size() ? text_[pos] : '\0'; }
  [[noreturn]] void Raise(const std::string& message);

  std::string_view text_;
  size_t cur_ = 0, tokenStart_ = 0, tokenEnd_ = 0, lineStart_ = 0;
  int tokenType_ = importtok::End;
  int32_t line_ = 1;
};

}  // namespace brdb
