/*
 * Checks a parsed expression tree and fills in the type, sub-type, size and scale of its operators
 * and functions, working from the leaves up. Verify stores two options and starts VerifyNode,
 * which visits a node's operands first and then applies the rules for its kind. Nodes are changed
 * in place: string constants beside date operands become date values, and bare conditions can
 * become comparisons with TRUE. Type rules are TTypeSet masks tested by ExpectTypes, and a
 * mismatch raises an engine error at a token's position. The column lookup, SqlOwner and
 * CustomFunctions have to be set before Verify to take part.
 */
#include "engine/foundation/expression_verifier.h"

#include <algorithm>
#include <array>
#include <span>
#include <cstring>
#include <initializer_list>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/expr_types.h"
#include "engine/foundation/import_export_text.h"
#include "engine/foundation/token_tree.h"

namespace brdb {
namespace {

using namespace exptype;
// The type code, not the routine that answers today's date.
constexpr uint8_t kDate = exptype::Date;
namespace st = expsubtype;

// Sets one bit per type code and per sub-type code: Set({2, 5}, {0}) gives Types 36 and SubTypes
// 1. The two masks are independent, so each listed sub-type is accepted with each listed type.
// Type codes must be below 32 and sub-type codes below 64 for the shifts to be defined.
constexpr TTypeSet Set(std::initializer_list<uint8_t> types, std::initializer_list<uint8_t> subs) {
  TTypeSet s;
  for (uint8_t t : types) s.Types |= 1u << t;
  for (uint8_t u : subs) s.SubTypes |= uint64_t{1} << u;
  return s;
}
constexpr uint64_t kAnySub = ~uint64_t{0};
TTypeSet AnySub(std::initializer_list<uint8_t> types) {
  TTypeSet s = Set(types, {});
  s.SubTypes = kAnySub;
  return s;
}

const TTypeSet kString = Set({String}, {0, st::Fixed, st::Guid});
const TTypeSet kText = Set({String, Blob}, {0, st::Memo, st::Fixed, st::Guid});
const TTypeSet kMemo = Set({Blob}, {st::Memo});
const TTypeSet kAnyBlob = Set({Blob}, {0, st::Memo, st::Graphic});
const TTypeSet kInt = Set({SmallInt, Integer, Word, LargeInt}, {0, st::AutoInc});
const TTypeSet kNum = Set({SmallInt, Integer, Float, BCD, Word, LargeInt}, {0, st::Money, st::AutoInc});
const TTypeSet kBoolInt = Set({Boolean, SmallInt, Integer, Word, LargeInt}, {0, st::AutoInc});
const TTypeSet kBoolNum =
    Set({Boolean, SmallInt, Integer, Float, BCD, Word, LargeInt}, {0, st::Money, st::AutoInc});
const TTypeSet kDateTs = Set({kDate, Timestamp}, {0});
const TTypeSet kTime = Set({Time}, {0});
const TTypeSet kBytes = Set({Bytes, VarBytes}, {0});
const TTypeSet kBool = Set({Boolean}, {0});
// Matches no type, so ExpectTypes refuses whatever is tested against it, apart from an untyped
// NULL where nulls are allowed.
const TTypeSet kNothing = {};
const TTypeSet kDateTimeAll = Set({kDate, Time, Timestamp}, {0});
const TTypeSet kComparable = AnySub({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18});

bool In(uint8_t v, std::initializer_list<uint8_t> list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}
bool IsNumber(uint8_t t) { return In(t, {SmallInt, Integer, Float, BCD, Word, LargeInt}); }
bool IsIntType(uint8_t t) { return In(t, {SmallInt, Integer, Word, LargeInt}); }
bool IsMemo(const TExpToken* t) { return t->DataType == Blob && t->SubType == st::Memo; }
bool IsStringConstant(const TExpToken* t) { return t->Kind == tokkind::Constant && t->DataType == String; }

int32_t SizeOfType(uint8_t type) {
  switch (type) {
    case kDate: case Integer: case Time: return 4;
    case Blob: case Float: case Timestamp: case LargeInt: return 8;
    case Boolean: case SmallInt: case Word: return 2;
    case BCD: return kBCDValueSize;
    default: return 0;
  }
}

// Builds the list for error messages: kDateTimeAll gives "NULL, Date, Time, or Timestamp" and
// kTime gives "NULL, Time". NULL is listed whether or not the caller allows it.
std::string TypeList(TTypeSet s) {
  struct Name {
    uint8_t type;
    int sub;  // -1: any sub-type in the set
    const char* text;
  };
  static const Name kNames[] = {
      {String, st::Fixed, "FixedChar"}, {String, st::Guid, "GUID"}, {String, 0, "String"},
      {Bytes, -1, "Bytes"}, {VarBytes, -1, "VarBytes"}, {Boolean, -1, "Boolean"},
      {SmallInt, -1, "SmallInt"}, {Word, -1, "Word"}, {Integer, st::AutoInc, "AutoInc"},
      {Integer, 0, "Integer"}, {LargeInt, -1, "LargeInt"}, {Float, st::Money, "Currency"},
      {Float, 0, "Float"}, {BCD, -1, "BCD"}, {kDate, -1, "Date"}, {Time, -1, "Time"},
      {Timestamp, -1, "Timestamp"}, {Blob, st::Memo, "Memo"}, {Blob, st::Graphic, "Graphic"},
      {Blob, 0, "BLOB"}};
  std::vector<std::string> names;
  for (const Name& n : kNames) {
    if (!(s.Types & (1u << n.type))) continue;
    if (n.sub >= 0 && !(s.SubTypes & (uint64_t{1} << n.sub))) continue;
    if (n.sub < 0 && s.SubTypes == 0) continue;
    names.push_back(n.text);
  }
  std::string out = "NULL";
  for (size_t i = 0; i < names.size(); ++i)
    out += (names.size() > 1 && i + 1 == names.size() ? ", or " : ", ") + names[i];
  return out;
}

// Converts a string constant's text (an SQL date, time or timestamp
// literal) to a value of that type in place; false when it does not read.
bool ConvertText(TExpToken* t, uint8_t type) {
  // Nothing is written to the token until the text has been converted, so after a false return it
  // still holds its string.
  if (t->IsNull) return false;
  std::string text = t->GetStringValue();
  std::array<uint8_t, 512> buffer{};
  // At most 255 bytes go into the zeroed buffer, which leaves a terminator behind the text. The
  // conversion then replaces the text in the buffer with the value.
  size_t n = std::min<size_t>(text.size(), 255);
  std::memcpy(buffer.data(), text.data(), n);
  if (!SQLTextToDateTimeField(std::span<uint8_t>(buffer), type)) return false;
  int32_t size = type == Timestamp ? 8 : 4;
  t->SetDataSize(size);
  std::memcpy(t->Value(), buffer.data(), static_cast<size_t>(size));
  t->DataType = type;
  t->SubType = 0;
  t->Scale = 0;
  return true;
}

// Result type of a binary operator for (l, r); 0 when the pair has none.
uint8_t ResultFor(uint8_t op, uint8_t l, uint8_t r) {
  // The order of the operands matters: Date + Integer has a result type, but Integer + Date gives
  // 0, and VerifyBinary then asks again with the two swapped.
  if (op >= opcode::Equal && op <= opcode::LessEqual) return Boolean;
  if (op == opcode::And || op == opcode::Or) return Boolean;
  bool numbers = IsNumber(l) && IsNumber(r);
  auto either = [&](uint8_t t) { return l == t || r == t; };
  if (numbers) {
    if (op == opcode::Add || op == opcode::Subtract || op == opcode::Multiply) {
      // The first of Float, BCD and LargeInt that takes part decides. Other pairs become Integer,
      // so SmallInt + SmallInt is an Integer.
      if (either(Float)) return Float;
      if (either(BCD)) return BCD;
      if (either(LargeInt)) return LargeInt;
      return Integer;
    }
    if (op == opcode::Divide) return either(BCD) && !either(Float) ? BCD : Float;
  }
  if (op == opcode::Mod && IsIntType(l) && IsIntType(r)) return either(LargeInt) ? LargeInt : Integer;
  if (op == opcode::Add) {
    if (l == String && r == String) return String;
    if (l == String && r == Blob) return Blob;
    if (l == Blob && (r == String || r == Blob)) return Blob;
    if ((l == kDate || l == Time || l == Timestamp) && IsIntType(r)) return l;
  }
  if (op == opcode::Subtract) {
    if ((l == kDate || l == Time || l == Timestamp) && IsIntType(r)) return l;
    if (l == kDate && r == kDate) return Integer;
    if (l == Time && r == Time) return Integer;
    if (l == Timestamp && (r == kDate || r == Time || r == Timestamp)) return Float;
  }
  return 0;
}

void TakeTypeOf(TExpToken* t, const TExpToken* from) {
  t->DataType = from->DataType;
  t->SubType = from->SubType;
  t->SetDataSize(from->DataSize);
  t->Scale = from->Scale;
}

void SetType(TExpToken* t, uint8_t type, int32_t size, uint8_t sub = 0) {
  t->DataType = type;
  t->SubType = sub;
  t->SetDataSize(size);
  t->Scale = 0;
}

// As UPPER: the argument's type (any BLOB becomes memo) and size.
void TextResultFrom(TExpToken* t, const TExpToken* a) {
  t->DataType = a->DataType;
  t->SubType = a->DataType == Blob ? st::Memo : a->SubType;
  t->SetDataSize(a->DataSize);
  t->Scale = 0;
}

// A REPEAT result beyond this many bytes is refused rather than allocated.
constexpr int64_t kMaxRepeatSize = 16 * 1024 * 1024;

}  // namespace

TExpressionVerifier::TExpressionVerifier(void* owner) : Owner(owner) {}

// lookupOwner has two uses: it is handed to the lookup with each column, and VerifyFunction casts
// it to TDataQuery* for LASTAUTOINC and IDENT_CURRENT. With SqlOwner set it therefore has to point
// to a TDataQuery.
void TExpressionVerifier::SetColumnLookup(void* lookupOwner, TColumnLookup lookup) {
  lookupOwner_ = lookupOwner;
  lookup_ = std::move(lookup);
}

// Both options hold for the whole walk. The root gets a null Parent, which makes WrapCondition
// treat it as a condition. It is rewritten in place, so the caller's pointer stays good.
void TExpressionVerifier::Verify(TExpToken* token, bool wrapConditions, bool allowNull) {
  if (token == nullptr) return;
  wrap_ = wrapConditions;
  allowNull_ = allowNull;
  VerifyNode(token, nullptr, 1);
}

// --- errors ---

void TExpressionVerifier::RaiseErrorAt(int32_t line, int32_t column, const std::string& message) {
  // Callers read on as if this never returns: VerifyNode, for one, uses t->Left right after
  // raising an error for a missing one.
  TErrorContext ctx;
  ctx.Code = ErrorCode;
  ctx.Database = DatabaseName;
  ctx.Table = TableName;
  ctx.Message = message + " in " + Context;
  ctx.Line = line;
  ctx.Column = column;
  RaiseEngineError(std::move(ctx));
}

void TExpressionVerifier::RaiseTokenError(TExpToken* token, const std::string& message) {
  const TExpToken* at = LastTokenInText(token);
  RaiseErrorAt(at->Line, at->Column, message);
}

void TExpressionVerifier::RaiseExpected(const TExpToken* token, const std::string& what) {
  RaiseErrorAt(token->Line, token->Column, "Expected " + what + " but instead found " + token->Text);
}

void TExpressionVerifier::RaiseExpectedKind(const TExpToken* token, uint8_t kinds) {
  // Bit i of kinds selects entry i, so the order must follow the kindflag values. Column and
  // Constant together give "column name, or constant value".
  static const char* const kKinds[] = {"unary operator", "binary operator", "compare operator",
                                       "extended binary operator", "column name", "constant value",
                                       "function name"};
  std::vector<std::string> names;
  for (int i = 0; i < 7; ++i)
    if (kinds & (1 << i)) names.push_back(kKinds[i]);
  std::string list;
  for (size_t i = 0; i < names.size(); ++i)
    list += (i == 0 ? "" : (names.size() > 1 && i + 1 == names.size() ? ", or " : ", ")) + names[i];
  RaiseExpected(token, list);
}

// --- single checks ---

void TExpressionVerifier::ExpectTypes(const TExpToken* token, TTypeSet set, bool allowNull) {
  // An operand of type None, an untyped NULL, has no type to test and passes wherever nulls are
  // allowed.
  if (allowNull && token->DataType == None) return;
  if (token->DataType < 32 && (set.Types & (1u << token->DataType)) && token->SubType < 64 &&
      (set.SubTypes & (uint64_t{1} << token->SubType)))
    return;
  RaiseExpected(token, TypeList(set) + " expression");
}

void TExpressionVerifier::ExpectString(const TExpToken* t) {
  // The operand's own type picks the set: strings are tested for their sub-type, and everything
  // else has to be a memo, so other BLOBs are refused.
  ExpectTypes(t, t->DataType == String ? kString : kMemo, allowNull_);
}
void TExpressionVerifier::ExpectBlob(const TExpToken* t) { ExpectTypes(t, kAnyBlob, allowNull_); }
void TExpressionVerifier::ExpectMinMaxType(const TExpToken* t) {
  // Written in raw codes, so a change of numbers in exptype or expsubtype has to be carried over
  // by hand, here and in the other numeric sets.
  ExpectTypes(t, Set({1, 2, 5, 6, 7, 8, 10, 11, 12, 18}, {0, 21, 29, 31, 50}), allowNull_);
}
void TExpressionVerifier::ExpectBoolOrInteger(const TExpToken* t) { ExpectTypes(t, kBoolInt, allowNull_); }
void TExpressionVerifier::ExpectNumber(const TExpToken* t) { ExpectTypes(t, kNum, allowNull_); }
void TExpressionVerifier::ExpectNumberOrDateTime(const TExpToken* t) {
  ExpectTypes(t, Set({2, 5, 6, 7, 8, 10, 11, 12, 18}, {0, 21, 29}), allowNull_);
}
void TExpressionVerifier::ExpectInteger(const TExpToken* t) { ExpectTypes(t, kInt, allowNull_); }
void TExpressionVerifier::ExpectDateTime(const TExpToken* t) { ExpectTypes(t, kDateTimeAll, allowNull_); }
void TExpressionVerifier::ExpectColumn(const TExpToken* t) {
  if (t->Kind != tokkind::Column) RaiseExpectedKind(t, kindflag::Column);
}
void TExpressionVerifier::ExpectConstant(const TExpToken* t) {
  if (t->Kind != tokkind::Constant) RaiseExpectedKind(t, kindflag::Constant);
}
void TExpressionVerifier::ExpectColumnOrConstant(const TExpToken* t) {
  if (t->Kind != tokkind::Column && t->Kind != tokkind::Constant)
    RaiseExpectedKind(t, kindflag::Column | kindflag::Constant);
}

void TExpressionVerifier::ExpectCompatibleTypes(const TExpToken* l, const TExpToken* r, bool allowNull) {
  // The left operand decides what the right may be, so the test is not symmetric: a Boolean on the
  // left takes Booleans and integers, while an integer on the left takes Floats and BCD too. It
  // differs from CheckAsEqual for BLOBs: a left BLOB that is not a memo accepts other BLOBs here
  // and nothing there.
  ExpectTypes(l, kComparable, allowNull);
  if (l->DataType == None) return;
  TTypeSet set;
  switch (l->DataType) {
    case String: set = r->DataType == String ? kString : kText; break;
    case kDate: case Timestamp: set = kDateTs; break;
    case Blob: set = l->SubType == st::Memo ? (r->DataType == String ? kString : kMemo) : kAnyBlob; break;
    case Boolean: set = kBoolInt; break;
    case SmallInt: case Integer: case Word: case LargeInt: set = kBoolNum; break;
    case Float: case BCD: set = kNum; break;
    case Bytes: case VarBytes: set = kBytes; break;
    case Time: set = kTime; break;
    default: set = kNothing;
  }
  ExpectTypes(r, set, allowNull);
}

// --- date constants ---

void TExpressionVerifier::ConvertDateConstant(TExpToken* c, uint8_t type) {
  if (!ConvertText(c, type)) RaiseExpected(c, TypeList(kDateTimeAll) + " expression");
}

void TExpressionVerifier::CoerceDateConstant(const TExpToken* operand, TExpToken* other) {
  // Works one way, on a string constant opposite a date, time or timestamp operand, so callers
  // call it twice with the operands swapped. A converted constant is no longer a String, and the
  // second call leaves it alone. A string constant flagged as null does not convert and raises the
  // error.
  if (!In(operand->DataType, {kDate, Time, Timestamp}) || !IsStringConstant(other)) return;
  ConvertDateConstant(other, operand->DataType);
  other->SetDataSize(operand->DataSize);
  other->Scale = operand->Scale;
}

// --- walk ---

void TExpressionVerifier::VerifyNode(TExpToken* t, TExpToken* parent, int depth) {
  if (t == nullptr) return;
  if (depth > kMaxTokenTreeDepth) RaiseErrorAt(t->Line, t->Column, "Expression nested too deeply");
  // Set before the operands are visited, because WrapCondition reads Parent to tell whether a node
  // stands as a condition.
  t->Parent = parent;
  switch (t->Kind) {
    case tokkind::Unary: {
      // With wrapping on, this may turn the operand into a comparison: under NOT, a bare Active
      // becomes Active = TRUE. That happens in place, so t->Left is still the right pointer
      // afterwards.
      VerifyNode(t->Left, t, depth + 1);
      if (t->Left == nullptr) RaiseExpected(t, "expression");
      if (t->OpCode == opcode::Not) {
        ExpectTypes(t->Left, kBool, allowNull_);
        t->DataType = Boolean;
        t->SubType = 0;
      } else {
        ExpectTypes(t->Left, kNum, allowNull_);
        t->DataType = t->Left->DataType;
        t->SubType = t->Left->SubType;
      }
      t->SetDataSize(t->Left->DataSize);
      t->Scale = t->Left->Scale;
      return;
    }
    case tokkind::Binary:
    case tokkind::Compare:
      VerifyNode(t->Left, t, depth + 1);
      VerifyNode(t->Right, t, depth + 1);
      if (t->Left == nullptr || t->Right == nullptr) RaiseExpected(t, "expression");
      VerifyBinary(t);
      return;
    case tokkind::Extended:
      for (TExpToken* a : t->Arguments) VerifyNode(a, t, depth + 1);
      VerifyExtended(t);
      return;
    case tokkind::Column:
      // The lookup is expected to fill in the column's type, which WrapCondition needs next, and
      // false raises an error. "*" is passed over, and without a lookup the column keeps the type
      // it already has.
      if (t->Name != "*" && lookup_ && !lookup_(lookupOwner_, *t)) RaiseExpectedKind(t, kindflag::Column);
      WrapCondition(t);
      return;
    case tokkind::Constant:
      WrapCondition(t);
      return;
    case tokkind::Function:
      for (TExpToken* a : t->Arguments) VerifyNode(a, t, depth + 1);
      VerifyFunction(t);
      return;
    default:
      return;
  }
}

// The "=" operand rules, also used by IN, BETWEEN and IN (SELECT).
void TExpressionVerifier::CheckAsEqual(TExpToken* l, TExpToken* r) {
  ExpectTypes(l, kComparable, allowNull_);
  if (l->DataType == None) return;
  TTypeSet set;
  switch (l->DataType) {
    case String: set = r->DataType == String ? kString : kText; break;
    case kDate: case Timestamp: set = kDateTs; break;
    case Blob: set = IsMemo(l) ? (r->DataType == String ? kString : kText) : kNothing; break;
    case Boolean: set = kBoolInt; break;
    case SmallInt: case Integer: case Word: case LargeInt: set = kBoolNum; break;
    case Float: case BCD: set = kNum; break;
    case Bytes: case VarBytes: set = kBytes; break;
    case Time: set = kTime; break;
    default: set = kNothing;
  }
  ExpectTypes(r, set, allowNull_);
}

void TExpressionVerifier::VerifyBinary(TExpToken* t) {
  TExpToken* l = t->Left;
  TExpToken* r = t->Right;
  // Done before the type tests, so that a string constant opposite a date operand is tested as a
  // date. The second call covers a constant on the left.
  CoerceDateConstant(l, r);
  CoerceDateConstant(r, l);
  uint8_t op = t->OpCode;
  auto stringRight = [&]() { return r->DataType == String ? kString : kText; };
  switch (op) {
    case opcode::And:
    case opcode::Or:
      ExpectTypes(l, kBool, allowNull_);
      ExpectTypes(r, kBool, allowNull_);
      break;
    case opcode::Equal:
    case opcode::NotEqual:
      CheckAsEqual(l, r);
      break;
    case opcode::Greater: case opcode::Less: case opcode::GreaterEqual: case opcode::LessEqual: {
      ExpectTypes(l, Set({1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18}, {0, 21, 22, 29, 31, 50}), allowNull_);
      if (l->DataType == None) break;
      TTypeSet set = kNothing;
      if (l->DataType == String || IsMemo(l)) set = stringRight();
      else if (In(l->DataType, {kDate, Timestamp})) set = kDateTs;
      else if (IsNumber(l->DataType)) set = kNum;
      else if (l->DataType == Time) set = kTime;
      else if (In(l->DataType, {Bytes, VarBytes})) set = kBytes;  // compared byte-wise: bytes only
      ExpectTypes(r, set, allowNull_);
      break;
    }
    case opcode::Add: {
      ExpectTypes(l, Set({1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 18}, {0, 21, 22, 29, 31, 50}), allowNull_);
      if (l->DataType == None) break;
      TTypeSet set = kNothing;
      if (l->DataType == String || IsMemo(l)) set = stringRight();
      else if (IsIntType(l->DataType)) set = Set({2, 5, 6, 7, 8, 10, 11, 12, 18}, {0, 21, 29});
      else if (In(l->DataType, {Float, BCD})) set = kNum;
      else if (In(l->DataType, {kDate, Time, Timestamp})) set = kInt;
      ExpectTypes(r, set, allowNull_);
      break;
    }
    case opcode::Subtract: {
      ExpectTypes(l, Set({2, 5, 6, 7, 8, 10, 11, 12, 18}, {0, 21, 29}), allowNull_);
      if (l->DataType == None) break;
      TTypeSet set = kNum;
      if (l->DataType == kDate) set = Set({2, 5, 6, 12, 18}, {0, 29});
      else if (l->DataType == Time) set = Set({5, 6, 10, 12, 18}, {0, 29});
      else if (l->DataType == Timestamp) set = Set({2, 5, 6, 10, 11, 12, 18}, {0, 29});
      ExpectTypes(r, set, allowNull_);
      break;
    }
    case opcode::Multiply:
    case opcode::Divide:
      ExpectTypes(l, kNum, allowNull_);
      if (l->DataType != None) ExpectTypes(r, kNum, allowNull_);
      break;
    case opcode::Mod:
      ExpectTypes(l, kInt, allowNull_);
      if (l->DataType != None) ExpectTypes(r, kInt, allowNull_);
      break;
    default:
      break;
  }
  uint8_t type = ResultFor(op, l->DataType, r->DataType);
  // Finds pairs that ResultFor knows in one order only: Integer + Date gives 0 at first and Date
  // when swapped. With an untyped NULL in an arithmetic pair both calls give 0.
  if (type == 0) type = ResultFor(op, r->DataType, l->DataType);
  t->DataType = type;
  uint8_t sub = 0;
  if (op == opcode::Add && ((l->DataType == String && IsMemo(r)) || IsMemo(l))) sub = st::Memo;
  else if (In(op, {opcode::Add, opcode::Subtract, opcode::Multiply, opcode::Divide}) &&
           ((l->SubType == st::Money && IsNumber(r->DataType)) ||
            (r->SubType == st::Money && IsNumber(l->DataType))))
    sub = st::Money;
  t->SubType = sub;
  t->Scale = 0;
  if (op == opcode::Add && In(l->DataType, {String, Blob}) && In(r->DataType, {String, Blob})) {
    // Each size counts a terminator and the result needs just one: strings of 10 and 5 characters
    // have sizes 11 and 6, and 11 + 6 - 1 = 16.
    t->SetDataSize(l->DataSize + r->DataSize - 1);
  } else if (type == String) {
    t->SetDataSize(std::max(l->DataSize, r->DataSize));
  } else {
    t->SetDataSize(SizeOfType(type));
    if (type == BCD) t->Scale = std::max(l->Scale, r->Scale);
  }
}

void TExpressionVerifier::VerifyExtended(TExpToken* t) {
  if (t->Arguments.empty() || t->Arguments[0] == nullptr) RaiseExpected(t, "expression");
  TExpToken* a0 = t->Arguments[0];
  if (t->OpCode == opcode::Like || t->OpCode == opcode::NotLike) {
    for (TExpToken* a : t->Arguments)
      if (a) ExpectString(a);
  } else {
    for (size_t i = 1; i < t->Arguments.size(); ++i) {
      TExpToken* a = t->Arguments[i];
      if (a == nullptr) continue;
      // Each value is held against the tested operand by the rules of "=". The calls go both ways,
      // so a string constant before BETWEEN takes the type of a date bound, and once it is
      // converted, later string constants follow it.
      CoerceDateConstant(a0, a);
      CoerceDateConstant(a, a0);
      CheckAsEqual(a0, a);
    }
  }
  SetType(t, Boolean, 2);
}

void TExpressionVerifier::WrapCondition(TExpToken* t) {
  // Rewrites a bare Boolean or integer condition as a comparison with TRUE, so Active becomes
  // Active = TRUE. This applies to the root and to operands of NOT, AND and OR. Elsewhere the node
  // is used as a value and stays as it is.
  if (!wrap_) return;
  if (!In(t->DataType, {Boolean, SmallInt, Integer, Word, LargeInt})) return;
  // A second pass does not wrap again: the old node then has the new "=" as its parent, which is
  // not among the cases below.
  TExpToken* p = t->Parent;
  if (p != nullptr &&
      !(p->Kind == tokkind::Unary && p->OpCode == opcode::Not) &&
      !(p->Kind == tokkind::Binary && (p->OpCode == opcode::And || p->OpCode == opcode::Or)))
    return;
  // t itself becomes the "=", because its parent and the caller hold pointers to it. Its former
  // content goes to a new node on the left.
  TExpToken* copy = new TExpToken;
  copy->Assign(*t);
  copy->Line = t->Line;
  copy->Column = t->Column;
  copy->Parent = t;
  for (TExpToken* a : copy->Arguments)
    if (a) a->Parent = copy;
  if (copy->Left) copy->Left->Parent = copy;
  if (copy->Right) copy->Right->Parent = copy;
  TExpToken* right = new TExpToken;
  right->Text = "TRUE";
  right->Kind = tokkind::Constant;
  right->SetBooleanValue(true);
  right->Line = t->Line;
  right->Column = t->Column;
  right->Query = t->Query;
  right->Parent = t;
  t->Text = "=";
  t->Kind = tokkind::Binary;
  t->OpCode = opcode::Equal;
  t->Arguments.clear();
  t->Left = copy;
  t->Right = right;
  t->DataType = Boolean;
  t->SubType = 0;
  t->SetDataSize(2);
  t->Scale = 0;
  // A NULL constant would leave its flag behind and a column its names, and neither applies to the
  // comparison.
  t->IsNull = false;
  t->Name.clear();
  t->TableName.clear();
}

void TExpressionVerifier::SameTypeRule(TExpToken* t, const char* name, size_t start) {
  // Gives t one common type from the arguments at start and after, none of which may be a null
  // pointer. name is used only in the error text.
  size_t n = t->Arguments.size();
  if (start >= n) RaiseExpected(t, "expression");
  bool allNull = true;
  for (size_t i = start; i < n; ++i)
    if (!t->Arguments[i]->IsNull) allNull = false;
  if (allNull) {
    TExpToken* a = t->Arguments[start];
    RaiseErrorAt(a->Line, a->Column,
                 std::string("At least one of the ") + name + " expression arguments must be a non-NULL value");
  }
  for (size_t i = start + 1; i < n; ++i) {
    // Neighbours are coerced and compared in pairs. NULL is allowed here even when allowNull_ is
    // off, because only a list made up of NULLs is refused.
    TExpToken* a = t->Arguments[i - 1];
    TExpToken* b = t->Arguments[i];
    CoerceDateConstant(a, b);
    CoerceDateConstant(b, a);
    ExpectCompatibleTypes(a, b, true);
  }
  // The result takes its whole type from one argument. A later one replaces it when its size or
  // its scale is larger, and a tie keeps the earlier. String sizes 11, 21 and 6 give 21, and
  // SmallInt with Float gives Float.
  const TExpToken* best = t->Arguments[start];
  for (size_t i = start + 1; i < n; ++i) {
    const TExpToken* a = t->Arguments[i];
    if (a->DataSize > best->DataSize || a->Scale > best->Scale) best = a;
  }
  TakeTypeOf(t, best);
  WrapCondition(t);
}

void TExpressionVerifier::CastCheck(TExpToken* t) {
  // t already carries the target type, so the source type selects a set and t itself is tested
  // against it. That last test does not allow None, because the target has to be a real type.
  TExpToken* src = t->Arguments[0];
  ExpectTypes(src, kComparable, allowNull_);
  TTypeSet target;
  uint8_t s = src->DataType;
  if (s == kDate) target = Set({1, 2, 9, 11, 15}, {0, 31});
  else if (s == Boolean || IsNumber(s)) target = Set({1, 4, 5, 6, 7, 8, 9, 12, 15, 18}, {0, 21, 29, 31});
  else if (s == Time) target = Set({1, 9, 10, 11, 15}, {0, 31});
  else if (s == Timestamp) target = Set({1, 2, 9, 10, 11, 15}, {0, 31});
  else return;  // strings, BLOBs and bytes cast to anything
  ExpectTypes(t, target, false);
}

void TExpressionVerifier::SizeDataType(TExpToken* t) {
  // Derives DataSize, and Scale for BCD, from the target type in t, the optional length in
  // argument 1 and the optional scale in argument 2. Without a length, bytes and strings other
  // than GUIDs take the size of the source.
  TExpToken* len = t->GetArgument(1);
  TExpToken* src = t->GetArgument(0);
  const std::string lengthMessage = "Length argument must be greater than 0 and less than or equal to 512";
  switch (t->DataType) {
    case String: {
      if (t->SubType == st::Guid) {
        t->SetDataSize(39);
      } else if (len) {
        ExpectInteger(len);
        int64_t n = len->GetIntegerValue();
        int64_t check = t->SubType == st::WideChar ? 2 * n : n;
        if (check < 1 || check > 512) RaiseTokenError(len, lengthMessage);
        // One more than the length, for the terminator: VARCHAR(20) gets 21. The range check above
        // keeps the cast from overflowing.
        t->SetDataSize(static_cast<int32_t>(n + 1));
      } else {
        t->SetDataSize(src ? src->DataSize : 10);
      }
      break;
    }
    case Bytes:
    case VarBytes: {
      int64_t n;
      if (len) {
        ExpectInteger(len);
        n = len->GetIntegerValue();
      } else {
        n = src ? src->DataSize : 10;
      }
      // The test also covers a size taken from the source. There is no length token to point at
      // then, so the error is placed by the CAST itself.
      if (n < 1 || n > 512) RaiseTokenError(len ? len : t, lengthMessage);
      t->SetDataSize(static_cast<int32_t>(n));
      break;
    }
    case BCD: {
      t->SetDataSize(kBCDValueSize);
      TExpToken* scale = t->GetArgument(2);
      // The precision does not change the storage size. A scale is read only together with a
      // length and has to be 0 to 4.
      if (len && scale) {
        ExpectInteger(scale);
        int64_t v = scale->GetIntegerValue();
        if (v < 0 || v > 4)
          RaiseTokenError(scale, "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0");
        t->Scale = static_cast<uint8_t>(v);
      }
      break;
    }
    case Blob:
      if (src) t->SetDataSize(src->DataSize);
      break;
    default:
      if (int32_t size = SizeOfType(t->DataType)) t->SetDataSize(size);
  }
}

void TExpressionVerifier::VerifyFunction(TExpToken* t) {
  // For required arguments: a missing one raises an error, so the result can be used at once.
  // Optional arguments go through GetArgument directly and are tested for null.
  auto arg = [&](size_t i) -> TExpToken* {
    TExpToken* a = t->GetArgument(i);
    if (a == nullptr) RaiseExpected(t, "expression");
    return a;
  };
  uint8_t op = t->OpCode;
  switch (op) {
    case opcode::Count:
      SetType(t, Integer, 4);
      return;
    case opcode::Min:
    case opcode::Max: {
      TExpToken* a = arg(0);
      ExpectMinMaxType(a);
      if (a->DataType == None) {
        SetType(t, Float, 8);
      } else {
        TakeTypeOf(t, a);
        if (t->SubType == st::AutoInc) t->SubType = 0;
      }
      return;
    }
    case opcode::Sum:
    case opcode::RunSum:
    case opcode::Avg: {
      TExpToken* a = arg(0);
      if (op == opcode::Avg) ExpectNumberOrDateTime(a);
      else ExpectNumber(a);
      // SmallInt and Word widen to Integer, and Integer to LargeInt, while LargeInt, Float and BCD
      // keep their type. AVG shares this rule.
      if (a->DataType == SmallInt || a->DataType == Word) SetType(t, Integer, 4);
      else if (a->DataType == Integer) SetType(t, LargeInt, 8);
      else if (a->DataType == None) SetType(t, Float, 8);
      else TakeTypeOf(t, a);
      return;
    }
    case opcode::StdDev:
      ExpectNumber(arg(0));
      SetType(t, Float, 8);
      return;
    case opcode::Upper:
    case opcode::Lower:
      ExpectString(arg(0));
      TextResultFrom(t, arg(0));
      return;
    case opcode::Substring:
      ExpectString(arg(0));
      ExpectInteger(arg(1));
      if (t->GetArgument(2)) ExpectInteger(t->GetArgument(2));
      TextResultFrom(t, arg(0));
      return;
    case opcode::Replace:
      ExpectString(arg(0));
      ExpectString(arg(1));
      ExpectString(arg(2));
      TextResultFrom(t, arg(2));
      return;
    case opcode::Position:
    case opcode::Occurs:
      ExpectString(arg(0));
      ExpectString(arg(1));
      SetType(t, Integer, 4);
      return;
    case opcode::LTrim:
    case opcode::RTrim:
    case opcode::AllTrim:
      ExpectString(arg(0));
      ExpectString(arg(1));
      TextResultFrom(t, arg(1));
      return;
    case opcode::Length:
      ExpectString(arg(0));
      SetType(t, Integer, 4);
      return;
    case opcode::Left:
    case opcode::Right:
    case opcode::Repeat: {
      ExpectString(arg(0));
      ExpectInteger(arg(1));
      TextResultFrom(t, arg(0));
      TExpToken* count = arg(1);
      // A constant count fixes the size: REPEAT('ab', 3) has 2 characters to repeat, so 2 * 3 + 1
      // = 7. A zero or negative count leaves 1, the terminator.
      if (op == opcode::Repeat && count->Kind == tokkind::Constant && !count->IsNull) {
        int64_t c = std::max<int64_t>(count->GetIntegerValue(), 0);
        int64_t each = std::max<int64_t>(arg(0)->DataSize - 1, 0);
        // Dividing the limit by the count avoids the overflow that each * c could run into, and c
        // > 0 rules out a division by zero.
        if (c > 0 && each > kMaxRepeatSize / c) RaiseTokenError(t, "Result of REPEAT is too large");
        t->SetDataSize(static_cast<int32_t>(each * c + 1));
      }
      return;
    }
    case opcode::Concat: {
      TExpToken* a = arg(0);
      TExpToken* b = arg(1);
      ExpectString(a);
      ExpectString(b);
      uint8_t type = ResultFor(opcode::Add, a->DataType, b->DataType);
      t->DataType = type ? type : a->DataType;
      t->SubType = (a->DataType == String && IsMemo(b)) || IsMemo(a) ? st::Memo : 0;
      t->SetDataSize(a->DataSize + b->DataSize - 1);
      t->Scale = 0;
      return;
    }
    case opcode::Cast: {
      TExpToken* a = arg(0);
      // CAST(NULL AS ...) has no source type to check, and CastCheck would refuse it when nulls
      // are not allowed.
      if (!(a->Kind == tokkind::Constant && a->IsNull && a->DataType == None)) CastCheck(t);
      SizeDataType(t);
      WrapCondition(t);
      return;
    }
    case opcode::YearsFromMSecs: case opcode::DaysFromMSecs: case opcode::HoursFromMSecs:
    case opcode::MinsFromMSecs: case opcode::SecsFromMSecs: case opcode::MSecsFromMSecs:
      ExpectNumber(arg(0));
      SetType(t, Integer, 4);
      return;
    case opcode::If:
      ExpectBoolOrInteger(arg(0));
      SameTypeRule(t, "IF", 1);
      return;
    case opcode::IfNull:
      SameTypeRule(t, "IFNULL", 1);
      return;
    case opcode::NullIf: {
      SameTypeRule(t, "NULLIF", 0);
      if (t->Arguments.size() == 2) {
        // Appended after SameTypeRule, which takes in the whole list from its start and would
        // otherwise weigh this Boolean against the two operands.
        TExpToken* scratch = new TExpToken;
        scratch->Kind = tokkind::Constant;
        scratch->SetBooleanValue(false);
        scratch->Parent = t;
        t->Arguments.push_back(scratch);
      }
      return;
    }
    case opcode::Coalesce:
      SameTypeRule(t, "COALESCE", 0);
      return;
    case opcode::Case: {
      TExpToken* conditions = arg(0);
      TExpToken* results = arg(1);
      // The parent of a condition is the list node, so WrapCondition has left it bare and it may
      // be a Boolean or an integer.
      for (TExpToken* c : conditions->Arguments) ExpectBoolOrInteger(c);
      // The results list is typed as if it were the call itself, and the CASE then takes over its
      // type. Its parent is the CASE node, so it is not wrapped.
      SameTypeRule(results, "CASE..THEN", 0);
      TakeTypeOf(t, results);
      return;
    }
    case opcode::CaseConditions:
    case opcode::CaseResults:
      return;  // typed by their CASE
    case opcode::Abs:
      ExpectNumber(arg(0));
      TakeTypeOf(t, arg(0));
      return;
    case opcode::Round:
    case opcode::Truncate:
      ExpectNumber(arg(0));
      if (t->GetArgument(1)) ExpectInteger(t->GetArgument(1));
      TakeTypeOf(t, arg(0));
      return;
    case opcode::Mod: {
      ExpectInteger(arg(0));
      ExpectInteger(arg(1));
      uint8_t type = ResultFor(opcode::Mod, arg(0)->DataType, arg(1)->DataType);
      if (type == 0) type = Integer;
      SetType(t, type, SizeOfType(type));
      return;
    }
    case opcode::ACos: case opcode::ASin: case opcode::ATan: case opcode::Cos: case opcode::Cot:
    case opcode::Degrees: case opcode::Exp: case opcode::Log: case opcode::Log10:
    case opcode::Radians: case opcode::Sin: case opcode::Sqrt: case opcode::Tan:
      ExpectNumber(arg(0));
      SetType(t, Float, 8);
      return;
    case opcode::ATan2:
    case opcode::Power:
      ExpectNumber(arg(0));
      ExpectNumber(arg(1));
      SetType(t, Float, 8);
      return;
    case opcode::Ceiling:
    case opcode::Floor:
      ExpectNumber(arg(0));
      SetType(t, LargeInt, 8);
      return;
    case opcode::Pi:
      SetType(t, Float, 8);
      return;
    case opcode::Rand:
      if (t->GetArgument(0)) ExpectInteger(t->GetArgument(0));
      SetType(t, Float, 8);
      return;
    case opcode::Sign:
      ExpectNumber(arg(0));
      SetType(t, Integer, 4);
      return;
    case opcode::TextSearch:
    case opcode::TextOccurs:
      ExpectString(arg(0));
      ExpectString(arg(1));
      ExpectColumn(arg(1));
      if (op == opcode::TextSearch) SetType(t, Boolean, 2);
      else SetType(t, Integer, 4);
      WrapCondition(t);
      return;
    case opcode::LastAutoInc:
    case opcode::IdentCurrent: {
      TExpToken* name = arg(0);
      ExpectString(name);
      ExpectConstant(name);
      SetType(t, Integer, 4);
      // A Source that is already set is kept, so verifying a tree again does not create a second
      // table for it.
      if (t->Source == nullptr && SqlOwner != nullptr)
        t->Source = SqlOwner->CreateFunctionSourceTable(static_cast<TDataQuery*>(lookupOwner_),
                                                        name->GetStringValue());
      return;
    }
    case opcode::CustomFunction: {
      TCustomFunctionInfo info;
      if (CustomFunctions && CustomFunctions->FindCustomFunction(t->Text, info)) {
        size_t n = std::min<size_t>(std::min(info.ParamCount, 64), t->Arguments.size());
        for (size_t i = 0; i < n; ++i) {
          // Represents the declared parameter as the left operand, which decides what the argument
          // may be. It carries the argument's position and text because the first test is made on
          // it, and an error there has to point at the argument.
          TExpToken scratch;
          scratch.DataType = info.ParamTypes[i];
          scratch.SubType = info.ParamSubTypes[i];
          scratch.Line = t->Arguments[i]->Line;
          scratch.Column = t->Arguments[i]->Column;
          scratch.Text = t->Arguments[i]->Text;
          ExpectCompatibleTypes(&scratch, t->Arguments[i], allowNull_);
        }
      }
      WrapCondition(t);
      return;
    }
    case opcode::Year: case opcode::Month: case opcode::Week: case opcode::Day:
    case opcode::DayOfWeek: case opcode::DayOfYear: case opcode::Hour: case opcode::Minute:
    case opcode::Second: case opcode::MSecond: {
      TExpToken* a = arg(0);
      if (a->DataType == String) {
        // The text is tried as a date, then a time, then a timestamp, and the first that reads
        // decides the type. The attempts run on a copy, so the argument changes only after one has
        // succeeded.
        TExpToken probe;
        probe.AssignValue(*a);
        if (!ConvertText(&probe, kDate) && (probe.AssignValue(*a), !ConvertText(&probe, Time)) &&
            (probe.AssignValue(*a), !ConvertText(&probe, Timestamp)))
          RaiseExpected(a, TypeList(kDateTimeAll) + " expression");
        a->AssignValue(probe);
      }
      ExpectDateTime(a);
      SetType(t, Integer, 4);
      return;
    }
    default:
      return;  // CURRENT_DATE and the like: typed by the parser
  }
}

// Accepts null and returns false for it, as do the two tests below.
bool IsUpperOrLowerCall(const TExpToken* t) {
  return t && t->Kind == tokkind::Function && (t->OpCode == opcode::Upper || t->OpCode == opcode::Lower);
}
bool IsUpperOrLowerOfColumn(const TExpToken* t) {
  return IsUpperOrLowerCall(t) && t->Arguments.size() == 1 && t->Arguments[0] &&
         t->Arguments[0]->Kind == tokkind::Column;
}
bool IsTextSearchCall(const TExpToken* t) {
  return t && t->Kind == tokkind::Function && t->OpCode == opcode::TextSearch;
}

}  // namespace brdb
