// Helpers shared by the expression tests: parse a text, and dump a tree
// as a compact S-expression that the case files spell out.
#pragma once

#include <charconv>
#include <string>
#include <utility>

#include "engine/foundation/expr_types.h"
#include "engine/foundation/expression_parser.h"
#include "engine/foundation/token_tree.h"

namespace brdb::testing_expr {

// Operators are named by the switch, functions by the number table below it, and a code found in
// neither prints as "op" plus its number, so a dump still shows which code was met.
inline std::string OpName(const TExpToken* t) {
  switch (t->OpCode) {
    case opcode::Equal: return "=";
    case opcode::NotEqual: return "<>";
    case opcode::Greater: return ">";
    case opcode::Less: return "<";
    case opcode::GreaterEqual: return ">=";
    case opcode::LessEqual: return "<=";
    case opcode::Not: return "NOT";
    case opcode::And: return "AND";
    case opcode::Or: return "OR";
    case opcode::Negate: return "NEG";
    case opcode::Plus: return "POS";
    case opcode::Add: return "+";
    case opcode::Subtract: return "-";
    case opcode::Multiply: return "*";
    case opcode::Divide: return "/";
    case opcode::Mod: return "MOD";
    case opcode::Like: return "LIKE";
    case opcode::NotLike: return "NOT-LIKE";
    case opcode::Between: return "BETWEEN";
    case opcode::NotBetween: return "NOT-BETWEEN";
    case opcode::InList: return "IN";
    case opcode::NotInList: return "NOT-IN";
    case opcode::InSelect: return "IN-SELECT";
    case opcode::NotInSelect: return "NOT-IN-SELECT";
    case opcode::CaseConditions: return "WHENS";
    case opcode::CaseResults: return "THENS";
    // Custom functions share one opcode, so the name has to come from the token's text.
    case opcode::CustomFunction: return "FN:" + t->Text;
    default: break;
  }
  // The numbers must equal the engine's opcode values, since they are compared with OpCode
  // directly; code 31, for example, prints as UPPER. A renumbered opcode would change the dumps
  // without a compile error.
  static const std::pair<uint8_t, const char*> kNames[] = {
      {21, "SUM"}, {22, "RUNSUM"}, {23, "COUNT"}, {24, "MIN"}, {25, "MAX"}, {26, "AVG"},
      {27, "STDDEV"}, {31, "UPPER"}, {32, "LOWER"}, {38, "SUBSTRING"}, {39, "REPLACE"},
      {40, "POSITION"}, {41, "OCCURS"}, {42, "LTRIM"}, {43, "RTRIM"}, {44, "ALLTRIM"},
      {45, "LENGTH"}, {46, "LEFT"}, {47, "RIGHT"}, {48, "REPEAT"}, {49, "CONCAT"}, {50, "CAST"},
      {51, "YEAR"}, {52, "MONTH"}, {53, "WEEK"}, {54, "DAY"}, {55, "DAYOFWEEK"},
      {56, "DAYOFYEAR"}, {57, "HOUR"}, {58, "MINUTE"}, {59, "SECOND"}, {60, "MSECOND"},
      {61, "YEARSFROMMSECS"}, {62, "DAYSFROMMSECS"}, {63, "HOURSFROMMSECS"},
      {64, "MINSFROMMSECS"}, {65, "SECSFROMMSECS"}, {66, "MSECSFROMMSECS"}, {67, "IF"},
      {68, "COALESCE"}, {69, "IFNULL"}, {70, "ABS"}, {71, "ROUND"}, {73, "ACOS"}, {74, "ASIN"},
      {75, "ATAN"}, {76, "ATAN2"}, {77, "CEILING"}, {78, "COS"}, {79, "COT"}, {80, "DEGREES"},
      {81, "EXP"}, {82, "FLOOR"}, {83, "LOG"}, {84, "LOG10"}, {85, "PI"}, {86, "POWER"},
      {87, "RADIANS"}, {88, "RAND"}, {89, "SIGN"}, {90, "SIN"}, {91, "SQRT"}, {92, "TAN"},
      {93, "TRUNCATE"}, {94, "TEXTSEARCH"}, {95, "TEXTOCCURS"}, {96, "LASTAUTOINC"},
      {97, "IDENT_CURRENT"}, {99, "CURRENT_DATE"}, {100, "CURRENT_TIME"},
      {101, "CURRENT_TIMESTAMP"}, {102, "CURRENT_GUID"}, {105, "NULLIF"}, {106, "CASE"}};
  for (const auto& [op, name] : kNames)
    if (op == t->OpCode) return name;
  return "op" + std::to_string(t->OpCode);
}

inline std::string DumpConstant(const TExpToken* t) {
  // Strings are handled before the null test, so a string constant prints in quotes or as a number
  // even when its null flag is set.
  if (t->DataType == exptype::String) {
    // Size 2 means one byte plus the terminator. A single control or non-ASCII byte prints as its
    // number, so a tab gives #9 and stays readable in a case file.
    if (t->DataSize == 2 && (t->Value()[0] < 32 || t->Value()[0] >= 127))
      return "#" + std::to_string(t->Value()[0]);
    return "'" + t->GetStringValue() + "'";
  }
  if (t->IsNull) return "NULL";
  switch (t->DataType) {
    case exptype::Boolean: return t->GetIntegerValue() ? "TRUE" : "FALSE";
    case exptype::Integer: return std::to_string(t->GetIntegerValue());
    // The suffix keeps the integer types apart in a dump: 5 is an Integer, 5L a LargeInt.
    case exptype::LargeInt: return std::to_string(t->GetIntegerValue()) + "L";
    case exptype::Float: {
      char buf[64];
      // Without a precision, to_chars writes the shortest digits that read back to the same value,
      // so 2.5 prints as 2.5f. It adds no terminator, hence the string ends at r.ptr.
      auto r = std::to_chars(buf, buf + sizeof buf, t->GetFloatValue());
      return std::string(buf, r.ptr) + "f";
    }
    default: return "?" + t->Text;
  }
}

// Recurses through the children; a missing child prints as nil, so an incomplete node keeps its
// shape in the dump.
inline std::string Dump(const TExpToken* t) {
  if (t == nullptr) return "nil";
  switch (t->Kind) {
    case tokkind::Column: {
      std::string n = t->TableName.empty() ? t->Name : t->TableName + "." + t->Name;
      // Braces keep a name with a blank together, as blanks separate the items of the dump.
      if (n.find(' ') != std::string::npos) n = "{" + n + "}";
      return n;
    }
    case tokkind::Constant:
      return DumpConstant(t);
    case tokkind::Unary:
      return "(" + OpName(t) + " " + Dump(t->Left) + ")";
    case tokkind::Binary:
      return "(" + OpName(t) + " " + Dump(t->Left) + " " + Dump(t->Right) + ")";
    // Other kinds hold their operands in Arguments, not in Left and Right. A cast also shows its
    // target type and subtype, because its arguments alone do not tell them.
    default: {
      std::string s = "(" + OpName(t);
      if (t->OpCode == opcode::Cast)
        s += ":" + std::to_string(t->DataType) + "/" + std::to_string(t->SubType);
      for (const TExpToken* a : t->Arguments) s += " " + Dump(a);
      return s + ")";
    }
  }
}

// Parses text with options; the parser is left at the first token that
// did not continue the expression.
inline TokenTreePtr Parse(TExpressionParser& p, const std::string& text, uint8_t options) {
  p.SetExpressionText(text);
  // ParseExpression starts from the current token, so the first one must be fetched beforehand.
  p.NextToken();
  return TokenTreePtr(p.ParseExpression(options));
}

}  // namespace brdb::testing_expr
