/*
 * Splits delimited text into values, quoted values, delimiters and line ends. The caller passes
 * the text to SetText, then calls NextToken repeatedly and queries the current token in between.
 * Lines are counted only when the caller calls NextLine, and errors take their line and column
 * from that shared state.
 */
#include "engine/foundation/import_parser.h"

#include "engine/foundation/engine_error.h"

namespace brdb {

void TImportParser::SetText(std::string_view text) {
  // Cutting at the first NUL makes the '\0' that At returns mean the end of the text and nothing
  // else.
  text_ = text.substr(0, text.find('\0'));
  cur_ = tokenStart_ = tokenEnd_ = lineStart_ = 0;
  tokenType_ = importtok::End;
  line_ = 1;
}

void TImportParser::NextLine() {
  ++line_;
  // CR and LF are separate tokens, so for a CR LF pair the call belongs after the LF; after the
  // CR, columns would count from the LF.
  lineStart_ = cur_;
}

int TImportParser::NextToken() {
  while (At(cur_) == ' ') ++cur_;
  tokenStart_ = cur_;
  char c = At(cur_);
  if (c == '\'' || c == '"') {
    ++cur_;
    for (;;) {
      char d = At(cur_);
      if (d == '\0' || d == '\r' || d == '\n') {
        cur_ = cur_ > tokenStart_ ? cur_ - 1 : cur_;
        tokenEnd_ = cur_;
        tokenType_ = c == '\'' ? importtok::SingleQuoted : importtok::DoubleQuoted;
        // Does not return, which is what ends the loop for an unclosed quote.
        ExpectedCharError(c);
      }
      if (d == c) {
        // A doubled quote belongs to the value: the scan steps over both characters and leaves
        // them in place for GetTokenString to reduce.
        if (At(cur_ + 1) == c) {
          cur_ += 2;
          continue;
        }
        ++cur_;
        break;
      }
      ++cur_;
    }
    tokenEnd_ = cur_;
    tokenType_ = c == '\'' ? importtok::SingleQuoted : importtok::DoubleQuoted;
  } else if (c == Delimiter || c == '\r' || c == '\n' || c == '\0') {
    // The end is not consumed, so further calls keep returning End.
    if (c != '\0') ++cur_;
    tokenType_ = static_cast<unsigned char>(c);
  } else {
    while (At(cur_) != Delimiter && At(cur_) != '\r' && At(cur_) != '\n' && At(cur_) != '\0') ++cur_;
    tokenType_ = importtok::Value;
  }
  return tokenType_;
}

std::string TImportParser::TokenText() const {
  return std::string(text_.substr(tokenStart_, cur_ > tokenStart_ ? cur_ - tokenStart_ : 0));
}

std::string TImportParser::GetTokenString() const {
  std::string out;
  if (tokenType_ == importtok::SingleQuoted || tokenType_ == importtok::DoubleQuoted) {
    char q = tokenType_ == importtok::SingleQuoted ? '\'' : '"';
    std::string_view inner;
    // tokenEnd_ lies after the closing quote, so two characters come off the length: "a""b" has 6,
    // its inner text is a""b and the result a"b.
    if (tokenEnd_ >= tokenStart_ + 2) inner = text_.substr(tokenStart_ + 1, tokenEnd_ - tokenStart_ - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == q && i + 1 < inner.size() && inner[i + 1] == q) ++i;
      out += inner[i];
    }
    return out;
  }
  if (tokenType_ != importtok::Value) return TokenText();
  std::string s = TokenText();
  for (size_t i = 0; i < s.size(); ++i) {
    if ((s[i] == '\'' || s[i] == '"') && i + 1 < s.size() && s[i + 1] == s[i]) ++i;
    out += s[i];
  }
  return out;
}

void TImportParser::Raise(const std::string& message) {
  TErrorContext ctx;
  ctx.Code = ErrorCode;
  ctx.Database = DatabaseName;
  ctx.Table = TableName;
  ctx.Message = message;
  ctx.Line = line_;
  ctx.Column = TokenColumn();
  RaiseEngineError(std::move(ctx));
}

void TImportParser::ExpectedCharError(char c) {
  // An unclosed quote found by NextToken starts with the quote itself and so gets the "Expected"
  // message.
  char first = At(tokenStart_);
  if (first == '\0' || first == '\r' || first == '\n')
    Raise(std::string("Missing ") + c + " in " + Context);
  Raise(std::string("Expected ") + c + " but instead found " + TokenText() + " in " + Context);
}

void TImportParser::InvalidTokenError() {
  Raise("Invalid expression " + TokenText() + " found in " + Context);
}

void TImportParser::RaiseParseError(const std::string& message) { Raise(message + " in " + Context); }

}  // namespace brdb
