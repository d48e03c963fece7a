/*
 * Turns an expression token tree into text in two separate recursive walks that append to one
 * output string. ToText gives the short reading form without parentheses, and Parsable gives a
 * form built to be parsed again, where parentheses carry the shape of the tree. Both write nothing
 * for a null token and leave the tree unchanged. They share the tables for trims and date parts,
 * and TypeWithArgs serves both by taking the walk for its arguments as a parameter. ToText and
 * CastTypeText call each other, which is why ToText is declared ahead of its definition.
 */
#include "engine/foundation/expression_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/foundation/expr_types.h"
#include "engine/foundation/plan_texts.h"

namespace brdb {
namespace {

// Indexed by OpCode - opcode::Year, so the entries have to stay in the order of the opcodes from
// Year to MSecond. Both walks check that range before they index.
const char* const kExtractParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                     "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};

bool IsTrimOp(uint8_t op) { return op == opcode::LTrim || op == opcode::RTrim || op == opcode::AllTrim; }
const char* TrimWord(uint8_t op) {
  return op == opcode::LTrim ? "LEADING" : op == opcode::RTrim ? "TRAILING" : "BOTH";
}

// Succeeds only for a non-null constant of one of the four integer types and leaves value
// untouched otherwise. CastTypeText depends on that to keep its defaults when a call fails.
bool IntegerConstant(const TExpToken* a, int64_t& value) {
  if (a == nullptr || a->Kind != tokkind::Constant || a->IsNull) return false;
  switch (a->DataType) {
    case exptype::SmallInt: case exptype::Integer: case exptype::Word: case exptype::LargeInt:
      value = a->GetIntegerValue();
      return true;
    default:
      return false;
  }
}

void ToText(const TExpToken* t, std::string& out);
void TypeWithArgs(const TExpToken* t, std::string& out, void (*print)(const TExpToken*, std::string&));

// The type of a CAST. A verified node carries its size and scale; a parsed
// one that was not verified yet still has them only as the size and scale
// arguments of its text, so they are taken from there as the verifier
// would (a string of n characters is n + 1 bytes).
void CastTypeText(const TExpToken* t, std::string& out) {
  int64_t size = t->DataSize;
  int64_t scale = t->Scale;
  if (size <= 0) {
    int64_t v = 0;
    // For an unverified VARCHAR(20) argument 1 holds 20, which gives a size of 21. DECIMAL(10, 2)
    // gives size 10 and scale 2.
    if (IntegerConstant(t->GetArgument(1), v)) size = t->DataType == exptype::String ? v + 1 : v;
    if (t->DataType == exptype::BCD && IntegerConstant(t->GetArgument(2), v)) scale = v;
    if (size <= 0 && t->GetArgument(1) != nullptr) {
      // A size that is no constant number (or out of range): print it as written.
      TypeWithArgs(t, out, ToText);
      return;
    }
  }
  // The clamps keep the narrowing casts from wrapping: a size of 70000 becomes 65535 and not 4464.
  out += SQLTypeText(t->DataType, t->SubType, static_cast<uint16_t>(std::clamp<int64_t>(size, 0, 65535)),
                     static_cast<uint8_t>(std::clamp<int64_t>(scale, 0, 255)));
}

void ToText(const TExpToken* t, std::string& out) {
  if (t == nullptr) return;
  switch (t->Kind) {
    case tokkind::Unary:
      out += t->Text;
      if (t->OpCode == opcode::Not) {
        out += ' ';
        ToText(t->Left, out);
      }
      return;
    case tokkind::Binary:
    case tokkind::Compare:
      // No parentheses are written, so the tree of (a + b) * c reads "a + b * c".
      ToText(t->Left, out);
      out += ' ';
      out += t->Text;
      out += ' ';
      ToText(t->Right, out);
      return;
    case tokkind::Extended: {
      ToText(t->GetArgument(0), out);
      out += ' ';
      out += t->Text;
      size_t n = t->Arguments.size();
      if (t->OpCode == opcode::InList || t->OpCode == opcode::NotInList) {
        out += " (";
        for (size_t i = 1; i < n; ++i) {
          if (i > 1) out += " , ";
          ToText(t->Arguments[i], out);
        }
        out += ')';
      } else if (t->OpCode == opcode::Between || t->OpCode == opcode::NotBetween) {
        for (size_t i = 1; i < n; ++i) {
          out += i == 1 ? " " : " AND ";
          ToText(t->Arguments[i], out);
        }
      } else {
        // Takes in LIKE and IN with a sub-select. A LIKE escape argument follows after a blank,
        // without a keyword.
        for (size_t i = 1; i < n; ++i) {
          out += ' ';
          ToText(t->Arguments[i], out);
        }
      }
      return;
    }
    case tokkind::Function:
      out += t->Text;
      out += '(';
      // Argument 0 is the text to strip and argument 1 the text it is stripped from, so the result
      // reads like "TRIM(LEADING x,y)".
      if (IsTrimOp(t->OpCode)) {
        out += TrimWord(t->OpCode);
        out += ' ';
        ToText(t->GetArgument(0), out);
        out += ',';
        ToText(t->GetArgument(1), out);
      } else if (t->OpCode == opcode::Cast) {
        ToText(t->GetArgument(0), out);
        out += ',';
        CastTypeText(t, out);
      } else if (t->OpCode >= opcode::Year && t->OpCode <= opcode::MSecond) {
        out += kExtractParts[t->OpCode - opcode::Year];
        out += ',';
        ToText(t->GetArgument(0), out);
      } else {
        for (size_t i = 0; i < t->Arguments.size(); ++i) {
          if (i > 0) out += ',';
          ToText(t->Arguments[i], out);
        }
      }
      out += ')';
      return;
    default:
      out += t->Text;
  }
}

// --- re-parsable text ---

// A name as a bracketed (or, when it holds "]", double-quoted) name. The
// scanner makes doubled quotes single inside both, so every quote of the
// name is doubled.
std::string Bracketed(const std::string& name) {
  // For example, a]b is written as "a]b" in double quotes, and it's as [it''s].
  bool bracket = name.find(']') == std::string::npos;
  std::string s = bracket ? "[" : "\"";
  for (char c : name) {
    if (c == '"' || c == '\'') s += c;
    s += c;
  }
  return s + (bracket ? "]" : "\"");
}

std::string Quoted(const std::string& value) {
  std::string s = "'";
  for (char c : value) {
    if (c == '\'') s += '\'';
    s += c;
  }
  return s + "'";
}

void ConstantText(const TExpToken* t, std::string& out) {
  // A string constant with a DataSize of 1 has room for the terminator only. It is written as a
  // quoted string even when IsNull is set, while other null constants become the keyword NULL.
  if (t->IsNull && !(t->DataType == exptype::String && t->DataSize == 1)) {
    out += "NULL";
    return;
  }
  switch (t->DataType) {
    case exptype::String: {
      std::string v = t->GetStringValue();
      // A DataSize of 2 is one character and its terminator. A character outside the printable
      // ASCII range is written by its code, so a tab becomes #9.
      if (t->DataSize == 2) {
        unsigned char c = t->Value()[0];
        if (c < 32 || c >= 127) {
          out += '#' + std::to_string(c);
          return;
        }
      }
      out += Quoted(v);
      return;
    }
    case exptype::Boolean:
      out += t->GetIntegerValue() ? "TRUE" : "FALSE";
      return;
    case exptype::SmallInt:
    case exptype::Integer:
    case exptype::Word:
    case exptype::LargeInt:
      out += std::to_string(t->GetIntegerValue());
      return;
    case exptype::Float: {
      char buf[64];
      // Without a precision argument to_chars gives the shortest digits that read back to the same
      // value, with a point whatever the locale.
      auto r = std::to_chars(buf, buf + sizeof buf, t->GetFloatValue());
      std::string s(buf, r.ptr);
      // A whole number such as 5 comes out as "5" and would look like an integer, so it is written
      // "5.0". An exponent already marks a float.
      if (s.find_first_of(".eE") == std::string::npos) s += ".0";
      out += s;
      return;
    }
    default:
      out += t->Text;
  }
}

// Type and sub-type both have to match an entry, and no pair is listed twice, so the order of the
// table does not matter. A pair that is not listed gets no name, only its arguments.
void TypeWithArgs(const TExpToken* t, std::string& out, void (*print)(const TExpToken*, std::string&)) {
  static const struct {
    uint8_t type, sub;
    const char* name;
  } kNames[] = {
      {exptype::String, expsubtype::Fixed, "CHAR"},  {exptype::String, expsubtype::WideChar, "WIDECHAR"},
      {exptype::String, expsubtype::Guid, "GUID"},   {exptype::String, 0, "VARCHAR"},
      {exptype::SmallInt, 0, "SMALLINT"},            {exptype::Word, 0, "WORD"},
      {exptype::Integer, expsubtype::AutoInc, "AUTOINC"}, {exptype::Integer, 0, "INTEGER"},
      {exptype::LargeInt, 0, "LARGEINT"},            {exptype::BCD, 0, "DECIMAL"},
      {exptype::Float, expsubtype::Money, "MONEY"},  {exptype::Float, 0, "FLOAT"},
      {exptype::Bytes, 0, "BYTES"},                  {exptype::VarBytes, 0, "VARBYTES"},
      {exptype::Date, 0, "DATE"},                    {exptype::Time, 0, "TIME"},
      {exptype::Timestamp, 0, "TIMESTAMP"},          {exptype::Boolean, 0, "BOOLEAN"},
      {exptype::Blob, expsubtype::Memo, "MEMO"},     {exptype::Blob, expsubtype::Graphic, "GRAPHIC"},
      {exptype::Blob, 0, "BLOB"},
  };
  for (const auto& n : kNames)
    if (n.type == t->DataType && n.sub == t->SubType) {
      out += n.name;
      break;
    }
  const TExpToken* len = t->GetArgument(1);
  const TExpToken* scale = t->GetArgument(2);
  if (len) {
    out += '(';
    print(len, out);
    if (scale) {
      out += ", ";
      print(scale, out);
    }
    out += ')';
  }
}

// Covers functions written as NAME(args). It returns null for the rest, such as custom functions,
// for which Parsable falls back to the token's Text. CASE, TRIM, EXTRACT and CAST have a syntax of
// their own and are handled before this is called.
const char* FunctionName(uint8_t op) {
  switch (op) {
    case opcode::Sum: return "SUM";
    case opcode::RunSum: return "RUNSUM";
    case opcode::Count: return "COUNT";
    case opcode::Min: return "MIN";
    case opcode::Max: return "MAX";
    case opcode::Avg: return "AVG";
    case opcode::StdDev: return "STDDEV";
    case opcode::Upper: return "UPPER";
    case opcode::Lower: return "LOWER";
    case opcode::Substring: return "SUBSTRING";
    case opcode::Replace: return "REPLACE";
    case opcode::Position: return "POSITION";
    case opcode::Occurs: return "OCCURS";
    case opcode::Length: return "LENGTH";
    case opcode::Left: return "LEFT";
    case opcode::Right: return "RIGHT";
    case opcode::Repeat: return "REPEAT";
    case opcode::Concat: return "CONCAT";
    case opcode::YearsFromMSecs: return "YEARSFROMMSECS";
    case opcode::DaysFromMSecs: return "DAYSFROMMSECS";
    case opcode::HoursFromMSecs: return "HOURSFROMMSECS";
    case opcode::MinsFromMSecs: return "MINSFROMMSECS";
    case opcode::SecsFromMSecs: return "SECSFROMMSECS";
    case opcode::MSecsFromMSecs: return "MSECSFROMMSECS";
    case opcode::If: return "IF";
    case opcode::Coalesce: return "COALESCE";
    case opcode::IfNull: return "IFNULL";
    case opcode::NullIf: return "NULLIF";
    case opcode::Abs: return "ABS";
    case opcode::Round: return "ROUND";
    case opcode::Mod: return "MOD";
    case opcode::ACos: return "ACOS";
    case opcode::ASin: return "ASIN";
    case opcode::ATan: return "ATAN";
    case opcode::ATan2: return "ATAN2";
    case opcode::Ceiling: return "CEILING";
    case opcode::Cos: return "COS";
    case opcode::Cot: return "COT";
    case opcode::Degrees: return "DEGREES";
    case opcode::Exp: return "EXP";
    case opcode::Floor: return "FLOOR";
    case opcode::Log: return "LOG";
    case opcode::Log10: return "LOG10";
    case opcode::Pi: return "PI";
    case opcode::Power: return "POWER";
    case opcode::Radians: return "RADIANS";
    case opcode::Rand: return "RAND";
    case opcode::Sign: return "SIGN";
    case opcode::Sin: return "SIN";
    case opcode::Sqrt: return "SQRT";
    case opcode::Tan: return "TAN";
    case opcode::Truncate: return "TRUNCATE";
    case opcode::TextSearch: return "TEXTSEARCH";
    case opcode::TextOccurs: return "TEXTOCCURS";
    case opcode::LastAutoInc: return "LASTAUTOINC";
    case opcode::IdentCurrent: return "IDENT_CURRENT";
    case opcode::CurrentDate: return "CURRENT_DATE";
    case opcode::CurrentTime: return "CURRENT_TIME";
    case opcode::CurrentTimestamp: return "CURRENT_TIMESTAMP";
    case opcode::CurrentGuid: return "CURRENT_GUID";
    default: return nullptr;
  }
}

// IS and IS NOT share the opcodes Equal and NotEqual with = and <>, so only the token's Text tells
// them apart.
bool StartsWithIs(const std::string& s) {
  return s.size() >= 2 && (s[0] == 'I' || s[0] == 'i') && (s[1] == 'S' || s[1] == 's');
}

const char* BinaryOperator(const TExpToken* t) {
  switch (t->OpCode) {
    case opcode::Equal: return StartsWithIs(t->Text) ? "IS" : "=";
    case opcode::NotEqual: return StartsWithIs(t->Text) ? "IS NOT" : "<>";
    case opcode::Greater: return ">";
    case opcode::Less: return "<";
    case opcode::GreaterEqual: return ">=";
    case opcode::LessEqual: return "<=";
    case opcode::And: return "AND";
    case opcode::Or: return "OR";
    case opcode::Add: return "+";
    case opcode::Subtract: return "-";
    case opcode::Multiply: return "*";
    case opcode::Divide: return "/";
    case opcode::Mod: return "MOD";
    default: return "?";
  }
}

// Each operator node puts itself in parentheses, so the result does not lean on operator
// precedence: a + b * c gives "([a] + ([b] * [c]))".
void Parsable(const TExpToken* t, std::string& out) {
  if (t == nullptr) return;
  switch (t->Kind) {
    case tokkind::Unary:
      // The operand gets parentheses of its own so that signs do not run together: negating the
      // constant -5 gives "(-(-5))".
      out += t->OpCode == opcode::Not ? "(NOT (" : t->OpCode == opcode::Negate ? "(-(" : "(+(";
      Parsable(t->Left, out);
      out += "))";
      return;
    case tokkind::Binary:
    case tokkind::Compare: {
      out += '(';
      Parsable(t->Left, out);
      out += ' ';
      const char* op = BinaryOperator(t);
      out += op;
      out += ' ';
      // Of the operator texts only IS and IS NOT begin with I. Their null operand is written here
      // as the keyword, because ConstantText would turn a null string constant with a DataSize of
      // 1 into a quoted string.
      if (op[0] == 'I' && t->Right && t->Right->Kind == tokkind::Constant && t->Right->IsNull)
        out += "NULL";
      else
        Parsable(t->Right, out);
      out += ')';
      return;
    }
    case tokkind::Extended: {
      out += '(';
      Parsable(t->GetArgument(0), out);
      bool neg = t->OpCode == opcode::NotBetween || t->OpCode == opcode::NotLike ||
                 t->OpCode == opcode::NotInList || t->OpCode == opcode::NotInSelect;
      if (neg) out += " NOT";
      switch (t->OpCode) {
        case opcode::Between:
        case opcode::NotBetween:
          out += " BETWEEN ";
          Parsable(t->GetArgument(1), out);
          out += " AND ";
          Parsable(t->GetArgument(2), out);
          break;
        case opcode::Like:
        case opcode::NotLike:
          out += " LIKE ";
          Parsable(t->GetArgument(1), out);
          if (t->GetArgument(2)) {
            out += " ESCAPE ";
            Parsable(t->GetArgument(2), out);
          }
          break;
        case opcode::InSelect:
        case opcode::NotInSelect:
          out += " IN (";
          // Argument 1 is the placeholder whose Text is the sub-select statement, so it is copied
          // without quotes or brackets.
          if (t->GetArgument(1)) out += t->GetArgument(1)->Text;
          out += ')';
          break;
        default:
          out += " IN (";
          for (size_t i = 1; i < t->Arguments.size(); ++i) {
            if (i > 1) out += ", ";
            Parsable(t->Arguments[i], out);
          }
          out += ')';
      }
      out += ')';
      return;
    }
    case tokkind::Column:
      if (!t->TableName.empty()) out += Bracketed(t->TableName) + ".";
      // An asterisk in brackets would read as a column of that name, so it stays bare.
      out += t->Name == "*" ? std::string("*") : Bracketed(t->Name);
      return;
    case tokkind::Constant:
      ConstantText(t, out);
      return;
    case tokkind::Function:
      break;
    default:
      out += t->Text;
      return;
  }
  // Functions.
  uint8_t op = t->OpCode;
  // Argument 0 holds the list of conditions and argument 1 the list of results, matched by index.
  // One result more than there are conditions is the ELSE: with two conditions, results 0 and 1
  // are the THEN values and result 2 is the ELSE.
  if (op == opcode::Case) {
    const TExpToken* conds = t->GetArgument(0);
    const TExpToken* results = t->GetArgument(1);
    out += "CASE";
    size_t n = conds ? conds->Arguments.size() : 0;
    for (size_t i = 0; i < n; ++i) {
      out += " WHEN ";
      Parsable(conds->Arguments[i], out);
      out += " THEN ";
      Parsable(results ? results->GetArgument(i) : nullptr, out);
    }
    if (results && results->Arguments.size() > n) {
      out += " ELSE ";
      Parsable(results->Arguments[n], out);
    }
    out += " END";
    return;
  }
  if (IsTrimOp(op)) {
    out += "TRIM(";
    out += TrimWord(op);
    out += ' ';
    Parsable(t->GetArgument(0), out);
    out += " FROM ";
    Parsable(t->GetArgument(1), out);
    out += ')';
    return;
  }
  if (op >= opcode::Year && op <= opcode::MSecond) {
    out += "EXTRACT(";
    out += kExtractParts[op - opcode::Year];
    out += " FROM ";
    Parsable(t->GetArgument(0), out);
    out += ')';
    return;
  }
  if (op == opcode::Cast) {
    out += "CAST(";
    Parsable(t->GetArgument(0), out);
    out += " AS ";
    // Written from the size arguments and not from DataSize, so VARCHAR(20) comes back as 20 and
    // not as its 21 bytes.
    TypeWithArgs(t, out, Parsable);
    out += ')';
    return;
  }
  const char* name = FunctionName(op);
  out += name ? std::string(name) : t->Text;
  out += '(';
  for (size_t i = 0; i < t->Arguments.size(); ++i) {
    if (i > 0) out += ", ";
    Parsable(t->Arguments[i], out);
  }
  out += ')';
}

}  // namespace

// The string is cleared before the walk starts, so text must not be a string that belongs to the
// tree being written.
void TokenTreeToText(const TExpToken* token, std::string& text) {
  text.clear();
  ToText(token, text);
}

std::string TokenTreeToText(const TExpToken* token) {
  std::string s;
  ToText(token, s);
  return s;
}

std::string TokenTreeToExpressionText(const TExpToken* token) {
  std::string s;
  Parsable(token, s);
  return s;
}

}  // namespace brdb
