// The scanner half of TExpressionParser: text, tokens, positions, marks
// and the parse-error messages.
#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/expression_parser.h"
#include "platform/os/name_text.h"

namespace brdb {
namespace {

// Takes an unsigned char because bytes 128 to 254 count as letters; passed through a signed char
// they would be negative and fail every range test. Byte 255 is left out and scans as punctuation.
bool IsIdentStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
bool IsIdentChar(unsigned char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '!' || c == '$' || c == '@';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

TExpressionParser::TExpressionParser(void* owner) : Owner(owner) {}

// Tests hasText_ rather than an empty text_, so a parser that was given an empty expression is
// still cleared.
void TExpressionParser::Reset() {
  if (!hasText_) return;
  text_.clear();
  text_.shrink_to_fit();
  hasText_ = false;
  cur_ = tokenStart_ = markStart_ = tokenEnd_ = 0;
  statementStart_ = clauseStart_ = prevEnd_ = lineStart_ = markLineStart_ = 0;
  tokenType_ = 0;
  line_ = markLine_ = 0;
}

// text must not be a view into this parser's own copy, because Reset frees that copy before text
// is read. Until NextToken runs, the token type is End, so a grammar method called too early sees
// an empty expression.
void TExpressionParser::SetExpressionText(std::string_view text, int32_t firstLine,
                                          int32_t firstColumn) {
  Reset();
  // At() returns NUL past the end and the scanner takes that as end of text, so the copy has to
  // stop at the first NUL. Without one, substr takes the whole text.
  size_t nul = text.find('\0');
  text_.assign(text.substr(0, nul));
  hasText_ = true;
  cur_ = tokenStart_ = markStart_ = tokenEnd_ = 0;
  statementStart_ = clauseStart_ = prevEnd_ = lineStart_ = markLineStart_ = 0;
  tokenType_ = toktype::End;
  line_ = markLine_ = firstLine;
  columnBase_ = markColumnBase_ = firstColumn;
  depth_ = 0;
}

// next is the offset of the new line's first byte. firstColumn shifts only the first line, so the
// base drops back to 1 here.
void TExpressionParser::NewLineAt(size_t next) {
  ++line_;
  columnBase_ = 1;
  lineStart_ = next;
}

// Skips blanks, "--" comments and block comments, counting CR LF as one line break. A "--" comment
// stops before its line break, which the next pass consumes and counts.
void TExpressionParser::SkipBlanks() {
  for (;;) {
    char c = At(cur_);
    if (c >= 1 && c <= 32) {
      if (c == '\r') {
        cur_ += At(cur_ + 1) == '\n' ? 2 : 1;
        NewLineAt(cur_);
      } else if (c == '\n') {
        ++cur_;
        NewLineAt(cur_);
      } else {
        ++cur_;
      }
    } else if (c == '-' && At(cur_ + 1) == '-') {
      while (At(cur_) != '\0' && At(cur_) != '\r' && At(cur_) != '\n') ++cur_;
    } else if (c == '/' && At(cur_ + 1) == '*') {
      cur_ += 2;
      for (;;) {
        char d = At(cur_);
        if (d == '\0') {
          // An empty End token at the end of the text makes ExpectedCharError report a missing "/"
          // there, not at the previous token.
          tokenStart_ = tokenEnd_ = cur_;
          tokenType_ = toktype::End;
          ExpectedCharError('/');
        }
        if (d == '*' && At(cur_ + 1) == '/') {
          cur_ += 2;
          break;
        }
        if (d == '\r') {
          cur_ += At(cur_ + 1) == '\n' ? 2 : 1;
          NewLineAt(cur_);
        } else if (d == '\n') {
          ++cur_;
          NewLineAt(cur_);
        } else {
          ++cur_;
        }
      }
    } else {
      return;
    }
  }
}

// Scans from the opening delimiter to just past the closing one. A line break ends the scan with
// an error, so no token spans lines and line_ stays correct for the whole token.
void TExpressionParser::ScanQuoted(char close, int type) {
  ++cur_;
  for (;;) {
    char c = At(cur_);
    if (c == '\0' || c == '\r' || c == '\n') {
      // The token as scanned so far, without its last character.
      cur_ = cur_ > tokenStart_ ? cur_ - 1 : cur_;
      tokenEnd_ = cur_;
      tokenType_ = type;
      ExpectedCharError(close);
    }
    if (c == close) {
      // A doubled quote is content, so 'it''s' is one token. "]" has no such escape: the first one
      // closes the name.
      if (close != ']' && At(cur_ + 1) == close) {
        cur_ += 2;
        continue;
      }
      ++cur_;
      break;
    }
    ++cur_;
  }
  tokenEnd_ = cur_;
  tokenType_ = type;
}

int TExpressionParser::NextToken() {
  // Saved before blanks and comments are skipped, so statement and clause texts end right after
  // the previous token.
  prevEnd_ = cur_;
  SkipBlanks();
  tokenStart_ = cur_;
  unsigned char c = static_cast<unsigned char>(At(cur_));
  if (IsIdentStart(c)) {
    while (IsIdentChar(static_cast<unsigned char>(At(cur_)))) ++cur_;
    tokenType_ = toktype::Identifier;
  } else if (c == '#') {
    ++cur_;
    while (IsDigit(At(cur_))) ++cur_;
    tokenType_ = toktype::CharCode;
  } else if (c == '\'') {
    ScanQuoted('\'', toktype::String);
  } else if (c == '"') {
    ScanQuoted('"', toktype::QuotedName);
  } else if (c == '[') {
    ScanQuoted(']', toktype::BracketedName);
  } else if (IsDigit(static_cast<char>(c))) {
    while (IsDigit(At(cur_))) ++cur_;
    tokenType_ = toktype::Integer;
    // 12 stays Integer; taking any further character here makes it Float, as in 1.5E-3. A sign is
    // taken only right after E, so 1E5-2 stops before the minus.
    for (;;) {
      char d = At(cur_);
      char prev = At(cur_ - 1);
      if (IsDigit(d) || d == '.' || d == 'E' || d == 'e' ||
          ((d == '+' || d == '-') && (prev == 'E' || prev == 'e'))) {
        ++cur_;
        tokenType_ = toktype::Float;
      } else {
        break;
      }
    }
  } else if (c == '.' && IsDigit(At(cur_ + 1))) {
    ++cur_;
    for (;;) {
      char d = At(cur_);
      char prev = At(cur_ - 1);
      if (IsDigit(d) || d == 'E' || d == 'e' ||
          ((d == '+' || d == '-') && (prev == 'E' || prev == 'e')))
        ++cur_;
      else
        break;
    }
    tokenType_ = toktype::Float;
  } else if (c == 0) {
    // cur_ does not move, so further calls keep returning End.
    tokenType_ = toktype::End;
  } else {
    ++cur_;
    // Codes 1 to 32 were skipped as blanks, so a punctuation code cannot collide with the toktype
    // values.
    tokenType_ = c;
  }
  return tokenType_;
}

// With firstColumn 5, a token at offset 3 of the first line is in column 8; on later lines the
// first byte is column 1.
int32_t TExpressionParser::TokenColumn() const {
  return static_cast<int32_t>(tokenStart_ - lineStart_) + columnBase_;
}

int32_t TExpressionParser::MarkedColumn() const {
  return static_cast<int32_t>(markStart_ - markLineStart_) + markColumnBase_;
}

// Copies the line data along with the offset, since the scanner may be lines further on when the
// mark is reported.
void TExpressionParser::MarkToken() {
  markStart_ = tokenStart_;
  markLine_ = line_;
  markLineStart_ = lineStart_;
  markColumnBase_ = columnBase_;
}

// Leaves out the current token, which is only lookahead: with "SELECT a ;" marked at SELECT and
// ";" current, the result is "SELECT a".
std::string TExpressionParser::GetStatementText() const {
  if (prevEnd_ <= statementStart_) return {};
  return text_.substr(statementStart_, prevEnd_ - statementStart_);
}

std::string TExpressionParser::GetClauseText() const {
  std::string s;
  for (size_t i = clauseStart_; i < prevEnd_ && i < text_.size(); ++i)
    if (text_[i] != '\r' && text_[i] != '\n') s += text_[i];
  return s;
}

std::string TExpressionParser::TokenText() const {
  if (cur_ <= tokenStart_) return {};
  return text_.substr(tokenStart_, cur_ - tokenStart_);
}

// Unlike GetStatementText, this includes the current token, so the result depends on how far the
// caller has scanned.
std::string TExpressionParser::MarkedText() const {
  if (cur_ <= markStart_) return {};
  return text_.substr(markStart_, cur_ - markStart_);
}

std::string TExpressionParser::GetTokenString() const {
  if (tokenType_ != toktype::String && tokenType_ != toktype::BracketedName &&
      tokenType_ != toktype::QuotedName)
    return TokenText();
  std::string inner;
  if (tokenEnd_ >= tokenStart_ + 2) inner = text_.substr(tokenStart_ + 1, tokenEnd_ - tokenStart_ - 2);
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    bool doubled = i + 1 < inner.size() && inner[i + 1] == c;
    // Skips the first of a pair, so 'it''s' yields it's. Inside a String, a doubled " is kept as
    // written.
    if (doubled && (c == '\'' || (c == '"' && tokenType_ != toktype::String))) ++i;
    out += c;
  }
  return out;
}

bool TExpressionParser::IsNameToken() const {
  return tokenType_ == toktype::Identifier || tokenType_ == toktype::BracketedName ||
         tokenType_ == toktype::QuotedName;
}

// Only plain identifiers match, so a bracketed or quoted name can spell a keyword and still be a
// name.
bool TExpressionParser::IsKeyword(std::string_view word) const {
  return tokenType_ == toktype::Identifier &&
         brask::os::SameText(std::string_view(text_).substr(tokenStart_, cur_ - tokenStart_), word);
}

// The message shows type as a character, so it reads properly only for punctuation codes. Nothing
// is consumed.
void TExpressionParser::RequireToken(int type) {
  if (!IsToken(type)) ExpectedCharError(static_cast<char>(type));
}

void TExpressionParser::CheckKeyword(std::string_view word) {
  if (!IsKeyword(word)) ExpectedError(word);
}

bool TExpressionParser::SkipToken(int type) {
  if (tokenType_ != type) return false;
  NextToken();
  return true;
}

// Checks before advancing, so the error points at the offending token.
void TExpressionParser::ExpectToken(int type) {
  RequireToken(type);
  NextToken();
}

// Call MarkToken at the construct's first token beforehand; text and position come from that mark.
// The caller owns the result.
TExpToken* TExpressionParser::NewToken() {
  TExpToken* t = new TExpToken;
  t->Text = MarkedText();
  t->Line = markLine_;
  t->Column = MarkedColumn();
  t->Query = Query;
  return t;
}

// Accepts null. Reports at the mark because the star has already been scanned into a tree.
void TExpressionParser::CheckNotStar(const TExpToken* token) {
  if (token && token->Kind == tokkind::Column && token->Name == "*") InvalidExpressionError(true);
}

// Sends message unchanged, so callers append the context themselves; RaiseErrorAt does it for
// them.
void TExpressionParser::RaiseAt(int32_t line, int32_t column, const std::string& message) {
  TErrorContext ctx;
  ctx.Code = ErrorCode;
  ctx.Database = DatabaseName;
  ctx.Table = TableName;
  ctx.Message = message;
  ctx.Line = line;
  ctx.Column = column;
  RaiseEngineError(std::move(ctx));
}

void TExpressionParser::RaiseErrorAt(int32_t line, int32_t column, const std::string& message) {
  RaiseAt(line, column, message + " in " + Context);
}

void TExpressionParser::ExpectedError(std::string_view what, bool atMark) {
  std::string w(what);
  int32_t line = atMark ? markLine_ : line_;
  int32_t column = atMark ? MarkedColumn() : TokenColumn();
  // The current token decides this even with atMark, so running out of text always reads as
  // "Missing".
  if (tokenType_ == toktype::End) RaiseAt(line, column, "Missing " + w + " in " + Context);
  RaiseAt(line, column,
          "Expected " + w + " but instead found " + (atMark ? MarkedText() : TokenText()) + " in " +
              Context);
}

void TExpressionParser::InvalidExpressionError(bool atMark) {
  if (atMark)
    RaiseAt(markLine_, MarkedColumn(), "Invalid expression " + MarkedText() + " found in " + Context);
  RaiseAt(line_, TokenColumn(), "Invalid expression " + TokenText() + " found in " + Context);
}

// Looks at the byte where the token starts, not at its type, as the scanner also calls this in
// mid-token. An unclosed 'abc gives: Expected ' but instead found 'ab.
void TExpressionParser::ExpectedCharError(char c) {
  char first = At(tokenStart_);
  std::string cs(1, c);
  if (first == '\0' || first == '\r' || first == '\n')
    RaiseAt(line_, TokenColumn(), "Missing " + cs + " in " + Context);
  RaiseAt(line_, TokenColumn(), "Expected " + cs + " but instead found " + TokenText() + " in " + Context);
}

}  // namespace brdb
