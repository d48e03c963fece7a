// The recursive-descent half of TExpressionParser: precedence levels,
// operands, built-in functions and SQL data type names.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/foundation/expr_types.h"
#include "engine/foundation/expression_parser.h"
#include "engine/foundation/path_helpers.h"
#include "engine/foundation/token_tree.h"
#include "engine/foundation/utf8.h"

namespace brdb {
namespace {

// Clears the Star bit. Operands and nested arguments get options masked with this, so a bare * is
// accepted as a whole expression but refused inside one, as in a + *.
constexpr uint8_t kNoStar = static_cast<uint8_t>(~parseopt::Star);

// Strips bytes of value 32 and below from both ends. The casts matter: where char is signed, UTF-8
// bytes of 128 and up would compare as negative and be cut off as blanks. An all-blank string
// leaves b equal to e and gives an empty result.
std::string Trim(std::string s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// The table data-file extension, removed from column qualifiers.
constexpr std::string_view kTableDataExt = ".dat";

// Syntax families of the built-in functions.
enum class Syntax {
  // Each value selects a branch of ParseFunction. TwoFor, TwoWith, TwoIn and TwoTo share one
  // branch and differ just in the keyword that may stand in place of the comma.
  Aggregate, One, TwoFor, TwoWith, TwoIn, TwoTo, TwoComma, Substring, Replace, Cast, Trim,
  TrimOne, Extract, RoundLike, NoArgs, Rand, IfForm, IfNull, NullIf, Coalesce, Case, TextSearch,
  Primary
};

// One row of the built-in table. A size of 0 means ParseFunction leaves the node's data size
// alone; a type of 0 is stored as it is, for functions whose name does not fix the result type.
struct FunctionInfo {
  const char* name;
  uint8_t op;
  Syntax syntax;
  uint8_t type;
  int32_t size;
};

// Searched from the top, first match wins. Aliases such as LCASE and LOWER share an opcode, so
// later stages see no difference. The opcodes given for TRIM and EXTRACT are starting values that
// ParseFunction replaces once it has read the trim side or the date part.
const FunctionInfo kFunctions[] = {
    {"SUM", opcode::Sum, Syntax::Aggregate, 0, 0},
    {"RUNSUM", opcode::RunSum, Syntax::Aggregate, 0, 0},
    {"AVG", opcode::Avg, Syntax::Aggregate, 0, 0},
    {"STDDEV", opcode::StdDev, Syntax::Aggregate, 0, 0},
    {"MIN", opcode::Min, Syntax::Aggregate, 0, 0},
    {"MAX", opcode::Max, Syntax::Aggregate, 0, 0},
    {"COUNT", opcode::Count, Syntax::Aggregate, 0, 0},
    {"LOWER", opcode::Lower, Syntax::One, exptype::String, 0},
    {"LCASE", opcode::Lower, Syntax::One, exptype::String, 0},
    {"UPPER", opcode::Upper, Syntax::One, exptype::String, 0},
    {"UCASE", opcode::Upper, Syntax::One, exptype::String, 0},
    {"LEFT", opcode::Left, Syntax::TwoFor, exptype::String, 0},
    {"RIGHT", opcode::Right, Syntax::TwoFor, exptype::String, 0},
    {"REPEAT", opcode::Repeat, Syntax::TwoFor, exptype::String, 0},
    {"CONCAT", opcode::Concat, Syntax::TwoWith, exptype::String, 0},
    {"LENGTH", opcode::Length, Syntax::One, exptype::Integer, 4},
    {"SUBSTRING", opcode::Substring, Syntax::Substring, exptype::String, 0},
    {"REPLACE", opcode::Replace, Syntax::Replace, exptype::String, 0},
    {"POS", opcode::Position, Syntax::TwoIn, exptype::Integer, 4},
    {"POSITION", opcode::Position, Syntax::TwoIn, exptype::Integer, 4},
    {"OCCURS", opcode::Occurs, Syntax::TwoIn, exptype::Integer, 4},
    {"CAST", opcode::Cast, Syntax::Cast, 0, 0},
    {"TRIM", opcode::AllTrim, Syntax::Trim, exptype::String, 0},
    {"ALLTRIM", opcode::AllTrim, Syntax::TrimOne, exptype::String, 0},
    {"LTRIM", opcode::LTrim, Syntax::TrimOne, exptype::String, 0},
    {"RTRIM", opcode::RTrim, Syntax::TrimOne, exptype::String, 0},
    {"EXTRACT", opcode::Year, Syntax::Extract, exptype::Integer, 4},
    {"YEARSFROMMSECS", opcode::YearsFromMSecs, Syntax::One, exptype::Integer, 4},
    {"DAYSFROMMSECS", opcode::DaysFromMSecs, Syntax::One, exptype::Integer, 4},
    {"HOURSFROMMSECS", opcode::HoursFromMSecs, Syntax::One, exptype::Integer, 4},
    {"MINSFROMMSECS", opcode::MinsFromMSecs, Syntax::One, exptype::Integer, 4},
    {"SECSFROMMSECS", opcode::SecsFromMSecs, Syntax::One, exptype::Integer, 4},
    {"MSECSFROMMSECS", opcode::MSecsFromMSecs, Syntax::One, exptype::Integer, 4},
    {"ABS", opcode::Abs, Syntax::One, 0, 0},
    {"ROUND", opcode::Round, Syntax::RoundLike, 0, 0},
    {"TRUNCATE", opcode::Truncate, Syntax::RoundLike, 0, 0},
    {"TRUNC", opcode::Truncate, Syntax::RoundLike, 0, 0},
    {"MOD", opcode::Mod, Syntax::TwoComma, 0, 0},
    {"ACOS", opcode::ACos, Syntax::One, exptype::Float, 8},
    {"ASIN", opcode::ASin, Syntax::One, exptype::Float, 8},
    {"ATAN", opcode::ATan, Syntax::One, exptype::Float, 8},
    {"COS", opcode::Cos, Syntax::One, exptype::Float, 8},
    {"COT", opcode::Cot, Syntax::One, exptype::Float, 8},
    {"DEGREES", opcode::Degrees, Syntax::One, exptype::Float, 8},
    {"EXP", opcode::Exp, Syntax::One, exptype::Float, 8},
    {"LOG", opcode::Log, Syntax::One, exptype::Float, 8},
    {"LOG10", opcode::Log10, Syntax::One, exptype::Float, 8},
    {"RADIANS", opcode::Radians, Syntax::One, exptype::Float, 8},
    {"SIN", opcode::Sin, Syntax::One, exptype::Float, 8},
    {"SQRT", opcode::Sqrt, Syntax::One, exptype::Float, 8},
    {"TAN", opcode::Tan, Syntax::One, exptype::Float, 8},
    {"ATAN2", opcode::ATan2, Syntax::TwoComma, exptype::Float, 8},
    {"CEILING", opcode::Ceiling, Syntax::One, exptype::LargeInt, 8},
    {"CEIL", opcode::Ceiling, Syntax::One, exptype::LargeInt, 8},
    {"FLOOR", opcode::Floor, Syntax::One, exptype::LargeInt, 8},
    {"PI", opcode::Pi, Syntax::NoArgs, exptype::Float, 8},
    {"POWER", opcode::Power, Syntax::TwoTo, exptype::Float, 8},
    {"RAND", opcode::Rand, Syntax::Rand, exptype::Float, 8},
    {"SIGN", opcode::Sign, Syntax::One, exptype::Integer, 4},
    {"IF", opcode::If, Syntax::IfForm, 0, 0},
    {"IFNULL", opcode::IfNull, Syntax::IfNull, 0, 0},
    {"NULLIF", opcode::NullIf, Syntax::NullIf, 0, 0},
    {"COALESCE", opcode::Coalesce, Syntax::Coalesce, 0, 0},
    {"CASE", opcode::Case, Syntax::Case, 0, 0},
    {"TEXTSEARCH", opcode::TextSearch, Syntax::TextSearch, exptype::Boolean, 2},
    {"TEXTOCCURS", opcode::TextOccurs, Syntax::TextSearch, exptype::Word, 2},
    {"LASTAUTOINC", opcode::LastAutoInc, Syntax::Primary, exptype::Integer, 4},
    {"IDENT_CURRENT", opcode::IdentCurrent, Syntax::Primary, exptype::Integer, 4},
    {"CURRENT_DATE", opcode::CurrentDate, Syntax::NoArgs, exptype::Date, 4},
    {"CURRENT_TIME", opcode::CurrentTime, Syntax::NoArgs, exptype::Time, 4},
    {"CURRENT_TIMESTAMP", opcode::CurrentTimestamp, Syntax::NoArgs, exptype::Timestamp, 8},
    {"CURRENT_GUID", opcode::CurrentGuid, Syntax::NoArgs, exptype::String, 39},
};

// The order must match the run of opcodes starting at opcode::Year, because ParseFunction adds the
// index to it: HOUR is at index 6 and becomes Year + 6. The loop there has the length 10 written
// out, so a new part means changing both places.
const char* const kExtractParts[] = {"YEAR",   "MONTH",  "WEEK",   "DAY",    "DAYOFWEEK",
                                     "DAYOFYEAR", "HOUR", "MINUTE", "SECOND", "MSECOND"};

// RAII counter of nested primaries: every recursion of the grammar
// passes through ParsePrimary.
struct DepthGuard {
  // Refers to the parser's own counter, and the destructor also runs when an error is thrown, so a
  // failed parse leaves the count balanced.
  int& depth;
  explicit DepthGuard(int& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
};

}  // namespace

// Sets a node's height to one more than its tallest child: children of height 3 and 5 give 6. Call
// it after the children are attached and sealed. The limit here catches what the nesting counter
// cannot: in a + b + c + ... each operand returns before the next is read, so recursion stays flat
// while the tree grows a level per operator. Null arguments are skipped.
void TExpressionParser::Seal(TExpToken* t) {
  int32_t h = 0;
  if (t->Left) h = std::max(h, t->Left->Height);
  if (t->Right) h = std::max(h, t->Right->Height);
  for (const TExpToken* a : t->Arguments)
    if (a) h = std::max(h, a->Height);
  t->Height = h + 1;
  if (t->Height > kMaxTokenTreeDepth)
    RaiseErrorAt(t->Line, t->Column, "Expression nested too deeply");
}

// The loosest level, OR. The result is a raw pointer that the caller owns, as with the other
// levels. Each level parses its operands with the next tighter one, and the loop makes chains
// group to the left: a OR b OR c becomes (a OR b) OR c.
TExpToken* TExpressionParser::ParseExpression(uint8_t options) {
  TokenTreePtr left(ParseAnd(options));
  while (IsKeyword("OR")) {
    // The left side was parsed before an operator was seen, with the caller's options, so it may
    // be a bare * and has to be checked now.
    CheckNotStar(left.get());
    MarkToken();
    TokenTreePtr t(NewToken());
    t->Kind = tokkind::Binary;
    t->OpCode = opcode::Or;
    t->DataType = exptype::Boolean;
    NextToken();
    // The left operand moves into the new node before the right one is parsed, so if that parse
    // throws, t still owns it and frees it.
    t->Left = left.release();
    t->Right = ParseAnd(options & kNoStar);
    Seal(t.get());
    left = std::move(t);
  }
  return left.release();
}

// Same loop as for OR, one level tighter, so a AND b OR c becomes (a AND b) OR c.
TExpToken* TExpressionParser::ParseAnd(uint8_t options) {
  TokenTreePtr left(ParseNot(options));
  while (IsKeyword("AND")) {
    CheckNotStar(left.get());
    MarkToken();
    TokenTreePtr t(NewToken());
    t->Kind = tokkind::Binary;
    t->OpCode = opcode::And;
    t->DataType = exptype::Boolean;
    NextToken();
    t->Left = left.release();
    t->Right = ParseNot(options & kNoStar);
    Seal(t.get());
    left = std::move(t);
  }
  return left.release();
}

// The operand is a whole comparison, so NOT a = b means NOT (a = b), and NOT a AND b means (NOT a)
// AND b.
TExpToken* TExpressionParser::ParseNot(uint8_t options) {
  if (!IsKeyword("NOT")) return ParseComparison(options);
  MarkToken();
  TokenTreePtr t(NewToken());
  t->Kind = tokkind::Unary;
  t->OpCode = opcode::Not;
  t->DataType = exptype::Boolean;
  NextToken();
  t->Left = ParseComparison(options & kNoStar);
  Seal(t.get());
  return t.release();
}

// Takes at most one comparison or predicate and does not loop: in a = b = c the second = is left
// for the caller to deal with. Without an operator the additive operand is returned unchanged, so
// no extra node is made.
TExpToken* TExpressionParser::ParseComparison(uint8_t options) {
  TokenTreePtr left(ParseAdditive(options));
  uint8_t op = 0;
  if (IsToken('=') || IsToken('<') || IsToken('>')) {
    CheckNotStar(left.get());
    MarkToken();
    // Two-character operators arrive as two tokens, so the first character is kept while the next
    // token is looked at.
    int first = tokenType_;
    NextToken();
    if (first == '=') {
      op = opcode::Equal;
    } else if (first == '<') {
      if (IsToken('>')) op = opcode::NotEqual;
      else if (IsToken('=')) op = opcode::LessEqual;
      else op = opcode::Less;
    } else {
      // Both <> and >< are read as "not equal".
      if (IsToken('<')) op = opcode::NotEqual;
      else if (IsToken('=')) op = opcode::GreaterEqual;
      else op = opcode::Greater;
    }
    // After =, < or > alone the current token is already the right operand. The two-character
    // forms still have their second character to step over.
    if (op != opcode::Equal && op != opcode::Less && op != opcode::Greater) NextToken();
    // The operator as written ends where the previous token ended.
    TokenTreePtr t(NewToken());
    t->Text = text_.substr(markStart_, prevEnd_ - markStart_);
    t->Kind = tokkind::Binary;
    t->OpCode = op;
    t->DataType = exptype::Boolean;
    t->Left = left.release();
    t->Right = ParseAdditive(options & kNoStar);
    Seal(t.get());
    return t.release();
  }
  // NOT after an operand can only begin NOT BETWEEN, NOT LIKE or NOT IN. The mark is set on NOT
  // before moving on, so the predicate's position starts there.
  if (IsKeyword("NOT")) {
    CheckNotStar(left.get());
    MarkToken();
    NextToken();
    if (!(options & parseopt::Predicates)) InvalidExpressionError(true);
    if (!IsKeyword("BETWEEN") && !IsKeyword("LIKE") && !IsKeyword("IN")) ExpectedError("expression");
    return ParsePredicate(left.release(), options, true);
  }
  if (IsKeyword("LIKE") || IsKeyword("BETWEEN") || IsKeyword("IN")) {
    CheckNotStar(left.get());
    if (!(options & parseopt::Predicates)) InvalidExpressionError(false);
    MarkToken();
    return ParsePredicate(left.release(), options, false);
  }
  // IS NULL has no opcode of its own: it becomes a binary Equal, and IS NOT NULL a NotEqual, with
  // a NULL constant on the right. So x IS NOT NULL gives NotEqual(x, NULL).
  if (IsKeyword("IS")) {
    CheckNotStar(left.get());
    if (!(options & parseopt::Predicates)) InvalidExpressionError(false);
    MarkToken();
    TokenTreePtr t(new TExpToken);
    t->Line = markLine_;
    t->Column = MarkedColumn();
    t->Query = Query;
    t->Kind = tokkind::Binary;
    t->DataType = exptype::Boolean;
    t->Left = left.release();
    NextToken();
    if (IsKeyword("NOT")) {
      NextToken();
      if (!IsKeyword("NULL")) ExpectedError("NULL");
      t->OpCode = opcode::NotEqual;
    } else if (IsKeyword("NULL")) {
      t->OpCode = opcode::Equal;
    } else {
      ExpectedError("NULL or NOT");
    }
    t->Text = MarkedText();
    TExpToken* n = new TExpToken;
    // Attached before its fields are filled, so t frees it if a later step throws.
    t->Right = n;
    n->Text = TokenText();
    n->Line = line_;
    n->Column = TokenColumn();
    n->Query = Query;
    n->Kind = tokkind::Constant;
    n->IsNull = true;
    NextToken();
    Seal(t.get());
    return t.release();
  }
  return left.release();
}

// At the BETWEEN, LIKE or IN keyword; the mark is at NOT for the negated
// forms, at the keyword otherwise.
TExpToken* TExpressionParser::ParsePredicate(TExpToken* leftRaw, uint8_t options, bool negated) {
  // Takes ownership of the left operand at once, so that an error below frees it.
  TokenTreePtr left(leftRaw);
  uint8_t sub = options & kNoStar;
  TokenTreePtr t(new TExpToken);
  t->Line = markLine_;
  t->Column = MarkedColumn();
  t->Query = Query;
  // Predicates are Extended nodes with their operands in Arguments: slot 0 is the tested value and
  // the rest follow in written order, so x BETWEEN 1 AND 5 gives x, 1, 5.
  t->Kind = tokkind::Extended;
  t->DataType = exptype::Boolean;
  t->Text = MarkedText();
  t->Arguments.push_back(left.release());
  if (IsKeyword("BETWEEN")) {
    t->OpCode = negated ? opcode::NotBetween : opcode::Between;
    NextToken();
    // The slot is added first and filled afterwards. If growing the vector fails, no parsed
    // operand is in flight to be lost; if the parse fails, an empty slot is left behind.
    t->Arguments.push_back(nullptr);
    // The bounds are parsed at the additive level, which stops at AND. That keeps x BETWEEN 1 AND
    // 5 AND y as (x BETWEEN 1 AND 5) AND y; a full expression here would swallow the separating
    // AND.
    t->Arguments[1] = ParseAdditive(sub);
    CheckKeyword("AND");
    NextToken();
    t->Arguments.push_back(nullptr);
    t->Arguments[2] = ParseAdditive(sub);
  } else if (IsKeyword("LIKE")) {
    t->OpCode = negated ? opcode::NotLike : opcode::Like;
    NextToken();
    t->Arguments.push_back(nullptr);
    t->Arguments[1] = ParseAdditive(sub);
    if (IsKeyword("ESCAPE")) {
      NextToken();
      t->Arguments.push_back(nullptr);
      t->Arguments[2] = ParsePrimary(sub);
    }
  } else {
    NextToken();
    ExpectToken('(');
    if (IsKeyword("SELECT")) {
      // A subselect needs the option and also an SQL owner, since the owner creates and parses the
      // subquery.
      if (!(options & parseopt::SubSelects) || SqlOwner == nullptr) InvalidExpressionError(false);
      t->OpCode = negated ? opcode::NotInSelect : opcode::InSelect;
      // The subquery appears in the tree as a column placeholder: its Text is what ParseSubQuery
      // returns and its Query is set to the subquery afterwards, replacing whatever it had from
      // the outer query.
      MarkToken();
      TExpToken* placeholder = NewToken();
      t->Arguments.push_back(placeholder);
      placeholder->Kind = tokkind::Column;
      TDataQuery* previous = Query;
      TDataQuery* subQuery = SqlOwner->CreateInSubQuery(previous);
      // Nodes take their Query from this member, so it points at the subquery while that is
      // parsed. It must be put back on both the normal and the error path, or later nodes would
      // belong to the wrong query.
      Query = subQuery;
      try {
        // The owner goes on reading with this same parser and must stop at the closing
        // parenthesis, which is checked below.
        placeholder->Text = SqlOwner->ParseSubQuery(subQuery, previous, *this);
      } catch (...) {
        Query = previous;
        throw;
      }
      Query = previous;
      placeholder->Query = subQuery;
    } else {
      t->OpCode = negated ? opcode::NotInList : opcode::InList;
      // At least one element is needed: IN () fails because ParsePrimary finds no expression at
      // the parenthesis. x IN (1, 2, 3) ends with four arguments, x included.
      for (;;) {
        t->Arguments.push_back(nullptr);
        t->Arguments.back() = ParseAdditive(sub);
        if (!SkipToken(',')) break;
      }
    }
    ExpectToken(')');
  }
  Seal(t.get());
  return t.release();
}

// Handles +, - and the concatenation ||, which shares opcode Add with +. Grouping is to the left,
// so 10 - 4 - 3 is (10 - 4) - 3 = 3, and the operands come from the multiplicative level, so 2 + 3
// * 4 is 2 + 12 = 14.
TExpToken* TExpressionParser::ParseAdditive(uint8_t options) {
  TokenTreePtr left(ParseMultiplicative(options));
  for (;;) {
    uint8_t op;
    if (IsToken('+') || IsToken('|')) op = opcode::Add;
    else if (IsToken('-')) op = opcode::Subtract;
    else break;
    CheckNotStar(left.get());
    MarkToken();
    // The two bars are separate tokens. RequireToken is used here rather than ExpectToken because
    // the second bar has to stay current: the NextToken shared with + and - steps over it.
    if (IsToken('|')) {
      NextToken();
      RequireToken('|');
    }
    TokenTreePtr t(NewToken());
    t->Kind = tokkind::Binary;
    t->OpCode = op;
    // Takes the type of the left operand, and must do so before left.release() empties the
    // pointer.
    t->DataType = left->DataType;
    NextToken();
    t->Left = left.release();
    t->Right = ParseMultiplicative(options & kNoStar);
    Seal(t.get());
    left = std::move(t);
  }
  return left.release();
}

// Works like ParseAdditive, one level tighter: 12 / 6 * 2 is (12 / 6) * 2 = 4. MOD is an operator
// here because it follows an operand; at the start of an operand the same word is the function
// MOD(a, b).
TExpToken* TExpressionParser::ParseMultiplicative(uint8_t options) {
  TokenTreePtr left(ParseUnary(options));
  for (;;) {
    uint8_t op;
    if (IsToken('*')) op = opcode::Multiply;
    else if (IsToken('/')) op = opcode::Divide;
    else if (IsKeyword("MOD")) op = opcode::Mod;
    else break;
    CheckNotStar(left.get());
    MarkToken();
    TokenTreePtr t(NewToken());
    t->Kind = tokkind::Binary;
    t->OpCode = op;
    t->DataType = left->DataType;
    NextToken();
    t->Left = left.release();
    t->Right = ParseUnary(options & kNoStar);
    Seal(t.get());
    left = std::move(t);
  }
  return left.release();
}

// Takes one sign and then a primary, so -2 * 3 is (-2) * 3, and a second sign directly after the
// first is refused unless parenthesised. The sign is a node of its own and not part of a constant.
// Right operands also pass through here, which allows a * -b.
TExpToken* TExpressionParser::ParseUnary(uint8_t options) {
  if (!IsToken('+') && !IsToken('-')) return ParsePrimary(options);
  MarkToken();
  TokenTreePtr t(NewToken());
  t->Kind = tokkind::Unary;
  t->OpCode = IsToken('-') ? opcode::Negate : opcode::Plus;
  NextToken();
  t->Left = ParsePrimary(options & kNoStar);
  // Appends the operand's text to the sign's, and the node takes over the operand's type.
  t->Text += t->Left->Text;
  t->DataType = t->Left->DataType;
  Seal(t.get());
  return t.release();
}

// Gives the constant the first type that holds it: 32-bit, then 64-bit, then floating point.
// 2147483647 is stored in 32 bits, 2147483648 in 64, and 9223372036854775808 becomes a float. As
// the sign is handled by ParseUnary, -2147483648 is a negated 64-bit constant.
TExpToken* TExpressionParser::ParseConstantNumber() {
  MarkToken();
  TokenTreePtr t(NewToken());
  t->Kind = tokkind::Constant;
  std::string s = TokenText();
  const char* b = s.data();
  const char* e = b + s.size();
  bool ok = false;
  if (tokenType_ == toktype::Integer) {
    int32_t i32;
    int64_t i64;
    // The conversion counts only if it used up the whole text, hence the test of r.ptr against the
    // end as well as the error code.
    if (auto r = std::from_chars(b, e, i32); r.ec == std::errc() && r.ptr == e) {
      t->SetInt32Value(i32);
      ok = true;
    } else if (auto r2 = std::from_chars(b, e, i64); r2.ec == std::errc() && r2.ptr == e) {
      t->SetInt64Value(i64);
      ok = true;
    }
  }
  // Reached by float tokens and by integers too large for 64 bits. std::from_chars ignores the
  // locale, so the decimal separator is a point whatever the system settings. A value out of the
  // range of double raises the error.
  if (!ok) {
    double d;
    auto r = std::from_chars(b, e, d);
    if (r.ec != std::errc() || r.ptr != e) ExpectedError("numeric expression");
    t->SetFloatValue(d);
  }
  NextToken();
  return t.release();
}

// Reads one operand: constant, column, function call, parenthesised expression, * or parameter.
// The guard is built before the limit is tested, so the count is also taken back when the error is
// raised.
TExpToken* TExpressionParser::ParsePrimary(uint8_t options) {
  DepthGuard guard(depth_);
  if (depth_ > kMaxParseNesting) RaiseErrorAt(line_, TokenColumn(), "Expression nested too deeply");
  switch (tokenType_) {
    // The order decides what a bare name means: built-in function, then TRUE, FALSE or NULL, then
    // custom function, then column. A custom function therefore cannot replace a built-in one, and
    // a column sharing one of these names must be written quoted or bracketed, which goes straight
    // to ParseColumn.
    case toktype::Identifier: {
      bool matched = false;
      TExpToken* f = ParseFunction(options, matched);
      if (matched) return f;
      if (IsKeyword("TRUE") || IsKeyword("FALSE") || IsKeyword("NULL")) {
        MarkToken();
        TokenTreePtr t(NewToken());
        t->Kind = tokkind::Constant;
        if (IsKeyword("NULL")) t->IsNull = true;
        else t->SetBooleanValue(IsKeyword("TRUE"));
        NextToken();
        return t.release();
      }
      if (CustomFunctions) {
        TCustomFunctionInfo info;
        if (CustomFunctions->FindCustomFunction(TokenText(), info)) return ParseCustomFunction(info, options);
      }
      return ParseColumn(options);
    }
    case toktype::BracketedName:
    case toktype::QuotedName:
      return ParseColumn(options);
    case toktype::String: {
      MarkToken();
      TokenTreePtr t(NewToken());
      t->Kind = tokkind::Constant;
      t->SetStringValue(GetTokenString());
      NextToken();
      return t.release();
    }
    // A character given by its number, after a one-character prefix that is dropped. The number
    // has one to three digits and lies in 0 to 255; code stays at -1 when nothing could be read,
    // which the range test then refuses.
    case toktype::CharCode: {
      std::string s = TokenText().substr(1);
      int code = -1;
      if (!s.empty() && s.size() <= 3) {
        std::from_chars(s.data(), s.data() + s.size(), code);
      }
      if (code < 0 || code > 255) ExpectedError("character constant");
      MarkToken();
      TokenTreePtr t(NewToken());
      t->Kind = tokkind::Constant;
      t->DataType = exptype::String;
      // The size is set before the bytes are written: the character and a closing zero. Code 65 is
      // stored as 65, 0.
      t->SetDataSize(2);
      t->Value()[0] = static_cast<uint8_t>(code);
      t->Value()[1] = 0;
      NextToken();
      return t.release();
    }
    case toktype::Integer:
    case toktype::Float:
      return ParseConstantNumber();
    // Starts again at the loosest level. Parentheses leave no node of their own; the grouping
    // survives in the shape of the tree. The Star bit is cleared, so (*) is refused.
    case '(': {
      NextToken();
      TokenTreePtr t(ParseExpression(options & kNoStar));
      ExpectToken(')');
      return t.release();
    }
    case '*': {
      if (!(options & parseopt::Star)) InvalidExpressionError(false);
      MarkToken();
      TokenTreePtr t(NewToken());
      t->Kind = tokkind::Column;
      t->Name = "*";
      NextToken();
      return t.release();
    }
    // A parameter is a constant that is NULL for now and flagged with IsParameter. The SQL owner
    // is told about it through a plain pointer, while the tree keeps ownership of the node.
    case '?': {
      if (!(options & parseopt::Parameters)) InvalidExpressionError(false);
      MarkToken();
      TokenTreePtr t(NewToken());
      t->Kind = tokkind::Constant;
      t->IsNull = true;
      t->IsParameter = true;
      NextToken();
      if (SqlOwner) SqlOwner->AddParameter(t.get());
      return t.release();
    }
    default:
      ExpectedError("expression");
  }
}

// Reads name or qualifier.name. The first name has to be saved before moving on, since only the
// next token shows whether it was a column or a table qualifier.
TExpToken* TExpressionParser::ParseColumn(uint8_t options) {
  MarkToken();
  std::string first = GetTokenString();
  NextToken();
  if (!IsToken('.')) {
    TExpToken* t = NewToken();
    // The current token is already the one after the name, so the text is cut from the mark to the
    // end of the previous token.
    t->Text = text_.substr(markStart_, prevEnd_ - markStart_);
    t->Kind = tokkind::Column;
    // Cut to a short text before trimming: a name whose cut ends in a
    // blank must read back as the same name once printed.
    t->Name = Trim(ShortText(first));
    return t;
  }
  if (!(options & parseopt::Qualified)) InvalidExpressionError(false);
  NextToken();
  std::string name;
  if (IsToken('*')) {
    if (!(options & parseopt::Star)) InvalidExpressionError(false);
    name = "*";
  } else if (IsNameToken()) {
    name = GetTokenString();
  } else {
    ExpectedError("identifier");
  }
  TokenTreePtr t(NewToken());
  t->Kind = tokkind::Column;
  t->Name = Trim(ShortText(name));
  // The qualifier may be written as a table's file name: for "orders.dat".id the table name is
  // orders.
  t->TableName = ShortText(ExtractBareFileName(first, kTableDataExt));
  NextToken();
  return t.release();
}

// Lets the keyword and the comma form of a call share one path: LEFT(s FOR 3) and LEFT(s, 3) build
// the same tree.
void TExpressionParser::ExpectKeywordOrComma(std::string_view keyword) {
  if (IsKeyword(keyword) || IsToken(',')) {
    NextToken();
    return;
  }
  ExpectedError(std::string(keyword) + " or ,");
}

// Result type, subtype and size come from the registered description, not from the arguments. The
// parentheses are required even without parameters, and exactly the declared number of arguments
// must be given.
TExpToken* TExpressionParser::ParseCustomFunction(const TCustomFunctionInfo& info, uint8_t options) {
  MarkToken();
  TokenTreePtr t(NewToken());
  t->Kind = tokkind::Function;
  t->OpCode = opcode::CustomFunction;
  t->DataType = info.ResultType;
  t->SubType = info.ResultSubType;
  t->SetDataSize(info.ResultSize);
  NextToken();
  ExpectToken('(');
  // Keeps the count within 0 to 64, so a negative count is read as no parameters.
  int32_t count = std::clamp(info.ParamCount, 0, 64);
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) ExpectToken(',');
    t->Arguments.push_back(nullptr);
    t->Arguments.back() = ParseExpression(options & kNoStar);
  }
  ExpectToken(')');
  Seal(t.get());
  return t.release();
}

// Reports through matched whether the current name is a built-in. If not, it returns null with no
// token consumed, so ParsePrimary can try the same name as something else.
TExpToken* TExpressionParser::ParseFunction(uint8_t options, bool& matched) {
  const FunctionInfo* info = nullptr;
  for (const FunctionInfo& f : kFunctions)
    if (IsKeyword(f.name)) {
      info = &f;
      break;
    }
  matched = info != nullptr;
  if (!info) return nullptr;
  if (info->syntax == Syntax::Aggregate && !(options & parseopt::Aggregates)) InvalidExpressionError(false);
  uint8_t sub = options & kNoStar;
  MarkToken();
  TokenTreePtr t(NewToken());
  t->Kind = tokkind::Function;
  t->OpCode = info->op;
  t->DataType = info->type;
  if (info->size) t->SetDataSize(info->size);
  NextToken();
  // Appends one argument, parsed at the given level. The empty slot is added before parsing, for
  // the same ownership reason as in ParsePredicate.
  auto add = [&](TExpToken* (TExpressionParser::*level)(uint8_t), uint8_t opts) {
    t->Arguments.push_back(nullptr);
    t->Arguments.back() = (this->*level)(opts);
  };
  // The level limits what an argument may contain. Additive stops before comparisons and
  // predicates, so in POSITION(a IN b) the IN is left as the separator and not taken for an IN
  // list. Full expressions serve where conditions make sense, such as IF and COALESCE.
  auto a = &TExpressionParser::ParseAdditive;
  auto e = &TExpressionParser::ParseExpression;
  auto p = &TExpressionParser::ParsePrimary;

  if (info->syntax == Syntax::NoArgs) {
    // The parentheses are optional: PI and PI() are the same, while PI(1) is refused.
    if (SkipToken('(')) ExpectToken(')');
    Seal(t.get());
    return t.release();
  }
  // Accepts RAND, RAND(), RAND(10) and RAND(RANGE 10). The last two give the same tree, as the
  // word RANGE is skipped.
  if (info->syntax == Syntax::Rand) {
    if (SkipToken('(')) {
      if (!IsToken(')')) {
        if (IsKeyword("RANGE")) NextToken();
        add(a, sub);
      }
      ExpectToken(')');
    }
    Seal(t.get());
    return t.release();
  }
  // CASE has no parentheses and ends with END, so it leaves before the common handling below.
  // Ownership of the node passes to ParseCase.
  if (info->syntax == Syntax::Case) return ParseCase(t.release(), options);
  ExpectToken('(');
  switch (info->syntax) {
    case Syntax::Aggregate:
      // COUNT puts back the Star bit that sub has cleared, which allows COUNT(*) even where the
      // surrounding expression allows no star.
      add(a, info->op == opcode::Count ? static_cast<uint8_t>(sub | parseopt::Star) : sub);
      break;
    case Syntax::One:
      add(a, sub);
      break;
    case Syntax::TwoFor:
    case Syntax::TwoWith:
    case Syntax::TwoIn:
    case Syntax::TwoTo:
      add(a, sub);
      ExpectKeywordOrComma(info->syntax == Syntax::TwoFor    ? "FOR"
                           : info->syntax == Syntax::TwoWith ? "WITH"
                           : info->syntax == Syntax::TwoIn   ? "IN"
                                                             : "TO");
      add(a, sub);
      break;
    case Syntax::TwoComma:
      add(a, sub);
      ExpectToken(',');
      add(a, sub);
      break;
    case Syntax::Substring:
      add(a, sub);
      ExpectKeywordOrComma("FROM");
      add(a, sub);
      // The length is optional: SUBSTRING(s FROM 2) has two arguments, SUBSTRING(s FROM 2 FOR 3)
      // has three.
      if (IsKeyword("FOR") || IsToken(',')) {
        NextToken();
        add(a, sub);
      }
      break;
    case Syntax::Replace:
      add(a, sub);
      ExpectKeywordOrComma("WITH");
      add(a, sub);
      ExpectKeywordOrComma("IN");
      add(a, sub);
      break;
    case Syntax::Cast:
      add(e, sub);
      ExpectKeywordOrComma("AS");
      // The target type is written to the CAST node itself. A length, or precision and scale,
      // follows the value as further arguments.
      ParseDataType(t.get(), sub, false);
      break;
    case Syntax::Trim:
      // The side must be named and selects the opcode. The characters to trim come first in the
      // arguments, the source text second.
      if (IsKeyword("LEADING")) t->OpCode = opcode::LTrim;
      else if (IsKeyword("TRAILING")) t->OpCode = opcode::RTrim;
      else if (IsKeyword("BOTH")) t->OpCode = opcode::AllTrim;
      else ExpectedError("LEADING, TRAILING, or BOTH");
      NextToken();
      add(p, sub);
      ExpectKeywordOrComma("FROM");
      add(a, sub);
      break;
    // Supplies the blank that these forms imply as the first argument, so LTRIM(s) has the same
    // shape as TRIM(LEADING ' ' FROM s).
    case Syntax::TrimOne: {
      TExpToken* blank = new TExpToken;
      t->Arguments.push_back(blank);
      blank->Text = "' '";
      blank->Line = t->Line;
      blank->Column = t->Column;
      blank->Query = Query;
      blank->Kind = tokkind::Constant;
      blank->SetStringValue(" ");
      add(a, sub);
      break;
    }
    case Syntax::Extract: {
      int part = -1;
      for (int i = 0; i < 10; ++i)
        if (IsKeyword(kExtractParts[i])) part = i;
      if (part < 0)
        ExpectedError("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND");
      t->OpCode = static_cast<uint8_t>(opcode::Year + part);
      NextToken();
      ExpectKeywordOrComma("FROM");
      add(a, sub);
      break;
    }
    // The number of digits is optional and read as a primary, so a negative one needs parentheses:
    // ROUND(x, (-2)).
    case Syntax::RoundLike:
      add(a, sub);
      if (IsKeyword("TO") || IsToken(',')) {
        NextToken();
        add(p, sub);
      }
      break;
    case Syntax::IfForm:
    case Syntax::IfNull: {
      // IF allows predicates such as IS NULL in its arguments even if the surrounding expression
      // does not; IFNULL keeps to the caller's setting.
      uint8_t o = info->syntax == Syntax::IfForm ? static_cast<uint8_t>(options | parseopt::Predicates)
                                                 : sub;
      add(e, o);
      ExpectKeywordOrComma("THEN");
      add(e, o);
      ExpectKeywordOrComma("ELSE");
      add(e, o);
      break;
    }
    case Syntax::NullIf:
      add(e, sub);
      if (!IsToken(',')) ExpectedError(",");
      NextToken();
      add(e, sub);
      break;
    case Syntax::Coalesce:
      add(e, sub);
      while (SkipToken(',')) add(e, sub);
      break;
    case Syntax::TextSearch:
      add(a, sub);
      ExpectKeywordOrComma("IN");
      add(p, sub);
      break;
    case Syntax::Primary:
      add(p, sub);
      break;
    default:
      break;
  }
  ExpectToken(')');
  Seal(t.get());
  return t.release();
}

// Turns both forms of CASE into two parallel lists, conditions and results, with one result more
// than conditions for ELSE. CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END becomes x = 1, x = 2 and
// 'a', 'b', NULL.
TExpToken* TExpressionParser::ParseCase(TExpToken* caseRaw, uint8_t options) {
  TokenTreePtr t(caseRaw);
  uint8_t sub = options & kNoStar;
  TokenTreePtr operand;
  if (!IsKeyword("WHEN")) operand.reset(ParseExpression(sub));
  // Makes at least one WHEN branch compulsory, since the loop below would also accept none.
  CheckKeyword("WHEN");
  auto makeList = [&](uint8_t op) {
    TExpToken* l = new TExpToken;
    l->Text = t->Text;
    l->Line = t->Line;
    l->Column = t->Column;
    l->Query = Query;
    l->Kind = tokkind::Function;
    l->OpCode = op;
    return l;
  };
  t->Arguments.push_back(makeList(opcode::CaseConditions));
  t->Arguments.push_back(makeList(opcode::CaseResults));
  // These pointers stay valid while the branches are read: t owns both lists, and its own argument
  // vector does not grow again.
  TExpToken* conditions = t->Arguments[0];
  TExpToken* results = t->Arguments[1];
  while (IsKeyword("WHEN")) {
    NextToken();
    conditions->Arguments.push_back(nullptr);
    if (operand) {
      // WHEN has been passed, so the generated comparison takes the position of the value that
      // follows it.
      MarkToken();
      TExpToken* eq = new TExpToken;
      conditions->Arguments.back() = eq;
      eq->Text = "=";
      eq->Line = markLine_;
      eq->Column = MarkedColumn();
      eq->Query = Query;
      eq->Kind = tokkind::Binary;
      eq->OpCode = opcode::Equal;
      eq->DataType = exptype::Boolean;
      // A node has a single owner, so each branch gets its own copy of the operand. The original
      // is freed when this method returns.
      eq->Left = CopyTokenTree(operand.get());
      eq->Right = ParseExpression(sub);
      Seal(eq);
    } else {
      conditions->Arguments.back() = ParseExpression(sub);
    }
    CheckKeyword("THEN");
    NextToken();
    results->Arguments.push_back(nullptr);
    results->Arguments.back() = ParseExpression(sub);
  }
  results->Arguments.push_back(nullptr);
  if (IsKeyword("ELSE")) {
    NextToken();
    results->Arguments.back() = ParseExpression(sub);
  } else {
    // Without ELSE a NULL constant is added, so the last result is the default in both cases.
    TExpToken* n = new TExpToken;
    results->Arguments.back() = n;
    n->Text = "NULL";
    n->Line = line_;
    n->Column = TokenColumn();
    n->Query = Query;
    n->Kind = tokkind::Constant;
    n->IsNull = true;
  }
  CheckKeyword("END");
  NextToken();
  // The lists must be sealed before the CASE node, whose height is computed from theirs.
  Seal(conditions);
  Seal(results);
  Seal(t.get());
  return t.release();
}

// Reads an SQL type name into token's DataType and SubType. If the name is unknown and optional is
// set, it returns false with token untouched and nothing consumed; otherwise an unknown name is an
// error.
bool TExpressionParser::ParseDataType(TExpToken* token, uint8_t options, bool optional) {
  struct TypeName {
    const char* name;
    uint8_t type, sub;
    int args;  // 0 none, 1 required (len), 2 optional (p, s)
  };
  static const TypeName kTypes[] = {
      {"SMALLINT", exptype::SmallInt, 0, 0},     {"WORD", exptype::Word, 0, 0},
      {"INTEGER", exptype::Integer, 0, 0},       {"INT", exptype::Integer, 0, 0},
      {"LARGEINT", exptype::LargeInt, 0, 0},     {"AUTOINC", exptype::Integer, expsubtype::AutoInc, 0},
      {"DECIMAL", exptype::BCD, 0, 2},           {"NUMERIC", exptype::BCD, 0, 2},
      {"FLOAT", exptype::Float, 0, 2},           {"MONEY", exptype::Float, expsubtype::Money, 0},
      {"CHARACTER", exptype::String, expsubtype::Fixed, 1},
      {"CHAR", exptype::String, expsubtype::Fixed, 1},
      {"VARCHAR", exptype::String, 0, 1},        {"WIDECHAR", exptype::String, expsubtype::WideChar, 1},
      {"GUID", exptype::String, expsubtype::Guid, 0},
      {"BYTES", exptype::Bytes, 0, 1},           {"BINARY", exptype::Bytes, 0, 1},
      {"VARBYTES", exptype::VarBytes, 0, 1},     {"VARBINARY", exptype::VarBytes, 0, 1},
      {"DATE", exptype::Date, 0, 0},             {"TIME", exptype::Time, 0, 0},
      {"TIMESTAMP", exptype::Timestamp, 0, 0},   {"BOOLEAN", exptype::Boolean, 0, 0},
      {"BOOL", exptype::Boolean, 0, 0},          {"BIT", exptype::Boolean, 0, 0},
      {"BLOB", exptype::Blob, 0, 0},             {"LONGVARBINARY", exptype::Blob, 0, 0},
      {"LONGVARCHAR", exptype::Blob, expsubtype::Memo, 0},
      {"MEMO", exptype::Blob, expsubtype::Memo, 0},
      {"GRAPHIC", exptype::Blob, expsubtype::Graphic, 0},
  };
  const TypeName* found = nullptr;
  for (const TypeName& n : kTypes)
    if (IsKeyword(n.name)) {
      found = &n;
      break;
    }
  if (!found) {
    if (optional) return false;
    ExpectedError("SQL data type");
  }
  token->DataType = found->type;
  token->SubType = found->sub;
  NextToken();
  uint8_t sub = options & kNoStar;
  // INTEGER IDENTITY and INT IDENTITY give the same type as AUTOINC. The subtype test keeps
  // AUTOINC itself from taking the extra word.
  if (found->type == exptype::Integer && found->sub == 0 && IsKeyword("IDENTITY")) {
    token->SubType = expsubtype::AutoInc;
    NextToken();
  }
  if (found->args == 1) {
    ExpectToken('(');
    // Slot 0 belongs to the value that CAST converts. A token without arguments gets a null there,
    // so the length is in slot 1 either way.
    if (token->Arguments.size() < 1) token->Arguments.resize(1, nullptr);
    token->SetArgument(1, ParsePrimary(sub));
    ExpectToken(')');
  } else if (found->args == 2 && SkipToken('(')) {
    // The parentheses may be left out, but once opened they need both numbers: DECIMAL(10, 2) puts
    // 10 in slot 1 and 2 in slot 2, while DECIMAL(10) fails at the missing comma.
    if (token->Arguments.size() < 1) token->Arguments.resize(1, nullptr);
    token->SetArgument(1, ParsePrimary(sub));
    ExpectToken(',');
    token->SetArgument(2, ParsePrimary(sub));
    ExpectToken(')');
  }
  return true;
}

}  // namespace brdb
