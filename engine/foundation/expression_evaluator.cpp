/*
 * Computes expression trees and rewrites condition trees before their first row.
 * EvaluateExpression switches on the node's kind, evaluates the operands it needs, and lets the
 * operator, LIKE, column or function code write the result into the node itself, so a parent reads
 * its children's buffers. PrepareConditionTree builds a separate tree through Prepare, which calls
 * itself for subtrees with a column and folds the others through EvaluateConstantToken.
 * Comparisons and LIKE patterns that amount to a prefix test become Compare nodes there, and
 * evaluation later hands these to PrefixCompare. The one result kept between rows besides the
 * value buffers is the hash set of an integer IN list, stored on its token.
 */
#include "engine/foundation/expression_evaluator.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/expr_types.h"
#include "engine/foundation/expression_functions.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/foundation/like_match.h"
#include "engine/foundation/token_tree.h"
#include "engine/foundation/value_conversion.h"
#include "engine/foundation/value_operators.h"

namespace brdb {

namespace {

namespace et = exptype;

// BLOBs count as text next to strings, so they take the concatenation and prefix comparison paths
// as well.
bool IsText(const TExpToken* t) { return t->DataType == et::String || t->DataType == et::Blob; }

// The types an IN list set accepts. Boolean is left out although GetIntegerValue reads it too, so
// a list with a boolean member is compared member by member.
bool IsIntegerType(uint8_t type) {
  return type == et::SmallInt || type == et::Integer || type == et::LargeInt || type == et::Word;
}

// The IN list's members as a hash set when every member is an integer
// constant written in the statement (NULL members are left out: a value
// that is not NULL never equals them); nullptr otherwise.
const TInListSet* IntegerInList(TExpToken* t) {
  // An unusable verdict is stored like a usable set, so the members are inspected once per token
  // and not once per row. This relies on the constants keeping their values as long as the token
  // lives.
  if (!t->InSet) {
    auto set = std::make_unique<TInListSet>();
    // The count includes the tested value at index 0, so the set is used from eight members up.
    set->Usable = t->ArgumentCount() > 8;  // a short list is as quick compared one by one
    for (size_t i = 1; i < t->ArgumentCount() && set->Usable; ++i) {
      const TExpToken* m = t->Arguments[i];
      // A parameter changes between runs while the set stays, so a set holding its value would
      // answer for an earlier run.
      if (m == nullptr || m->Kind != tokkind::Constant || m->IsParameter) set->Usable = false;
      else if (m->IsNull) continue;
      else if (!IsIntegerType(m->DataType)) set->Usable = false;
      else set->Integers.insert(m->GetIntegerValue());
    }
    // Members gathered before the unsuitable one are dropped; the empty set remains as the marker
    // that the list was looked at.
    if (!set->Usable) set->Integers.clear();
    t->InSet = std::move(set);
  }
  return t->InSet->Usable ? t->InSet.get() : nullptr;
}

[[noreturn]] void RaiseInternal(const std::string& message) {
  TErrorContext context;
  context.Code = BRDB_SQLPARSE;
  context.Message = message;
  RaiseEngineError(context);
}

// Handles LIKE, IN, sub-select and BETWEEN nodes. The node itself serves as scratch space for the
// intermediate comparisons, so the final answer is gathered in a local and written last.
void EvaluateExtended(TExpToken* t, const TEvaluationContext& ctx) {
  const uint8_t op = t->OpCode;
  TExpToken* a0 = t->GetArgument(0);
  bool result = false;
  switch (op) {
    case opcode::Like:
    case opcode::NotLike: {
      TExpToken* pattern = t->GetArgument(1);
      EvaluateExpression(a0, ctx);
      EvaluateExpression(pattern, ctx);
      std::string_view escape;
      // The escape is read without being evaluated, so its token must already hold its value, as a
      // constant does.
      if (TExpToken* e = t->GetArgument(2)) escape = OperandText(*e);
      // A NULL value or pattern makes the match false, hence LIKE yields false and NOT LIKE yields
      // true.
      bool match = !a0->IsNull && !pattern->IsNull &&
                   MatchesLike(ctx.Locale, OperandText(*a0), OperandText(*pattern), escape);
      result = op == opcode::Like ? match : !match;
      break;
    }
    case opcode::InList:
    case opcode::NotInList: {
      EvaluateExpression(a0, ctx);
      bool found = false;
      // A NULL tested value goes member by member: NULL equals a NULL
      // member here.
      const TInListSet* set = !a0->IsNull && IsIntegerType(a0->DataType) ? IntegerInList(t) : nullptr;
      if (set != nullptr) {
        // Both sides are widened to 64 bits, so a SMALLINT column finds a member written as a
        // LARGEINT.
        found = set->Integers.contains(a0->GetIntegerValue());
        result = op == opcode::InList ? found : !found;
        break;
      }
      // Stops at the first equal member; the ones after it are not evaluated for this row.
      for (size_t i = 1; i < t->ArgumentCount() && !found; ++i) {
        TExpToken* member = t->Arguments[i];
        EvaluateExpression(member, ctx);
        // The comparison result lands in the IN node, is read back at once, and is replaced by
        // SetBooleanResult at the end.
        BinaryOperation(opcode::Equal, *a0, *member, ctx.Locale, *t);
        found = OperandIsTrue(*t);
      }
      result = op == opcode::InList ? found : !found;
      break;
    }
    case opcode::InSelect:
    case opcode::NotInSelect: {
      // The second argument is a placeholder that carries the nested query. Without services this
      // raises, whereas function nodes fall back to neutral services.
      TExpToken* holder = t->GetArgument(1);
      if (holder == nullptr || holder->Query == nullptr || ctx.Services == nullptr)
        RaiseInternal("Internal error: Sub-query specified illegally");
      // The tested value is the outer row's; the sub-query reads it from
      // the node's first argument.
      EvaluateExpression(a0, ctx);
      // Just the number of matching rows matters: none means IN is false and NOT IN is true.
      int64_t count = ctx.Services->RunSubQuery(holder->Query, *t);
      result = op == opcode::InSelect ? count != 0 : count == 0;
      break;
    }
    case opcode::Between:
    case opcode::NotBetween: {
      TExpToken* low = t->GetArgument(1);
      TExpToken* high = t->GetArgument(2);
      EvaluateExpression(a0, ctx);
      EvaluateExpression(low, ctx);
      EvaluateExpression(high, ctx);
      // Both bounds are evaluated, but the upper one is compared only when the lower one holds.
      // For 5 BETWEEN 1 AND 3, 5 >= 1 is true, 5 <= 3 is false, so BETWEEN is false and NOT
      // BETWEEN true.
      BinaryOperation(opcode::GreaterEqual, *a0, *low, ctx.Locale, *t);
      bool in = OperandIsTrue(*t);
      if (in) {
        BinaryOperation(opcode::LessEqual, *a0, *high, ctx.Locale, *t);
        in = OperandIsTrue(*t);
      }
      result = op == opcode::Between ? in : !in;
      break;
    }
    default:
      break;
  }
  SetBooleanResult(*t, result);
}

// ---- preparation ----

TExpToken* Prepare(const TExpToken* t, const TEvaluationContext& ctx, bool ci, bool npc);

// Copies a node without its children. Assign copies child references, and leaving them in place
// would make two trees own the same tokens, so they are cleared and the caller attaches prepared
// ones. Line and Column are set by hand because Assign skips them.
TExpToken* NodeCopy(const TExpToken* t) {
  TExpToken* c = new TExpToken;
  c->Assign(*t);
  c->Left = c->Right = c->Parent = c->Link = nullptr;
  c->Arguments.clear();
  c->Line = t->Line;
  c->Column = t->Column;
  return c;
}

// Passing the token as its own target keeps its type, so no conversion happens. The cast is needed
// because evaluation writes into the value buffers of the input tree; its structure stays as it
// was.
TExpToken* Fold(const TExpToken* t, const TEvaluationContext& ctx) {
  TExpToken* x = const_cast<TExpToken*>(t);
  return EvaluateConstantToken(x, x, ctx);
}

// For operands with no partner whose type they should take, such as the sides of AND or the
// arguments of a function.
TExpToken* PrepareOrFold(const TExpToken* t, const TEvaluationContext& ctx, bool ci, bool npc) {
  if (t == nullptr) return nullptr;
  return ContainsColumnReference(t) ? Prepare(t, ctx, ci, npc) : Fold(t, ctx);
}

// The operand in `typeOf`'s type: prepared when it has a column, else a
// constant folded into that type.
TExpToken* PrepareAgainst(const TExpToken* typeOf, const TExpToken* t,
                          const TEvaluationContext& ctx, bool ci, bool npc) {
  if (t == nullptr) return nullptr;
  if (ContainsColumnReference(t)) return Prepare(t, ctx, ci, npc);
  // Only the declared type, size and scale of typeOf are used, so it need not have been evaluated.
  return EvaluateConstantToken(typeOf, const_cast<TExpToken*>(t), ctx);
}

// True for a pair such as UPPER(Name) and UPPER('abc'). LOWER against UPPER does not qualify,
// since the two sides would then differ in case.
bool SameCaseFunction(const TExpToken* column, const TExpToken* other) {
  return IsUpperOrLowerOfColumn(column) && IsUpperOrLowerCall(other) &&
         column->OpCode == other->OpCode;
}

TExpToken* TrueConstant() {
  TExpToken* c = new TExpToken;
  c->Kind = tokkind::Constant;
  c->SetBooleanValue(true);
  c->Text = "TRUE";
  return c;
}

// Turns node into a binary = or <> of two TRUE constants, freeing its
// operands: a pattern of wildcards only holds for every row.
void MakeAlwaysTrue(TExpToken* node, uint8_t op) {
  // With = the node is true for each row, with <> it is false for each row. The old operands are
  // freed first because the two assignments below overwrite the last pointers to them.
  FreeTokenTree(node->Left);
  FreeTokenTree(node->Right);
  node->Kind = tokkind::Binary;
  node->OpCode = op;
  node->PartialLength = 0;
  node->Left = TrueConstant();
  node->Right = TrueConstant();
}

// DataSize counts the terminating zero, so "abc" gives 4. The text must not point into the token's
// own buffer, which is resized and cleared before the copy; the callers pass a separate string.
void SetConstantText(TExpToken* c, const std::string& text) {
  c->SetDataSize(static_cast<int32_t>(text.size()) + 1);
  std::memset(c->Value(), 0, text.size() + 1);
  std::memcpy(c->Value(), text.data(), text.size());
}

// A NULL constant passes this test too, so callers check IsNull before they read the text.
bool IsStringConstant(const TExpToken* t) {
  return t && t->Kind == tokkind::Constant && t->DataType == et::String;
}

TExpToken* PrepareComparison(const TExpToken* t, const TEvaluationContext& ctx, bool ci, bool npc) {
  TExpToken* c = NodeCopy(t);
  c->CaseInsensitive = SameCaseFunction(t->Left, t->Right);
  c->Left = Prepare(t->Left, ctx, ci, npc);
  // Only the right side is converted to the other side's type; a column-free left side keeps its
  // own.
  c->Right = PrepareAgainst(t->Left, t->Right, ctx, ci, npc);
  if ((c->OpCode == opcode::Equal || c->OpCode == opcode::NotEqual) && IsStringConstant(c->Right) &&
      !c->Right->IsNull) {
    std::string text(OperandText(*c->Right));
    bool prefix = EndsWithWildcardsOnly(text, '*', 0);
    // Ignoring case also needs a Compare node, because that is the kind whose evaluation hands
    // CaseInsensitive to PrefixCompare. In that case PartialLength stays 0.
    if (ci || prefix) {
      c->Kind = tokkind::Compare;
      c->CaseInsensitive = ci;
      c->PartialLength = 0;
      // With noPartialCompare the stars stay in the constant as ordinary characters.
      if (prefix && !npc) {
        size_t n = text.find_last_not_of('*');
        if (n == std::string::npos) {
          MakeAlwaysTrue(c, c->OpCode);
        } else {
          // For "ab**" the last other character is at 1, so the constant becomes "ab" and
          // PartialLength 2, counted in bytes.
          text.resize(n + 1);
          c->PartialLength = static_cast<int32_t>(text.size());
          SetConstantText(c->Right, text);
        }
      }
    }
  }
  return c;
}

// Turns LIKE with a plain prefix pattern into a Compare node and otherwise keeps the LIKE with
// prepared arguments. The CaseInsensitive flag found from the case functions is kept in both
// forms.
TExpToken* PrepareLike(const TExpToken* t, const TEvaluationContext& ctx, bool ci, bool npc) {
  TExpToken* c = NodeCopy(t);
  const TExpToken* a0 = t->GetArgument(0);
  c->CaseInsensitive = SameCaseFunction(a0, t->GetArgument(1));
  TExpToken* value = Prepare(a0, ctx, ci, npc);
  TExpToken* pattern = PrepareAgainst(a0, t->GetArgument(1), ctx, ci, npc);
  TExpToken* escapeTok = t->GetArgument(2) ? PrepareOrFold(t->GetArgument(2), ctx, ci, npc) : nullptr;
  char escape = 0;
  if (escapeTok) {
    std::string_view e = OperandText(*escapeTok);
    if (!e.empty()) escape = e[0];
  }
  if (IsStringConstant(pattern) && !pattern->IsNull) {
    std::string text(OperandText(*pattern));
    // An underscore anywhere, even an escaped one, leaves the pattern to the general matcher.
    if (text.find('_') == std::string::npos && EndsWithWildcardsOnly(text, '%', escape)) {
      // Strip the trailing wildcards; an escaped "%" at the end is a literal.
      std::string tail;
      size_t i = text.size();
      // Walks back over the trailing run. With escape "!" the pattern "ab!%%" first loses its last
      // "%"; the next one is escaped, so it goes to tail and both characters are skipped, leaving
      // i at 2. The prefix is then "ab" plus "%", with length 3.
      while (i > 0 && text[i - 1] == '%') {
        if (escape != 0 && i >= 2 && text[i - 2] == escape) {
          tail.insert(0, "%");
          i -= 2;
        } else {
          i -= 1;
        }
      }
      // The prefix is compared literally, so its escapes are resolved too.
      std::string prefix;
      for (size_t k = 0; k < i; ++k) {
        // An escape character that ends the remaining text has nothing to escape and is kept as a
        // literal.
        if (escape != 0 && text[k] == escape && k + 1 < i) ++k;
        prefix += text[k];
      }
      prefix += tail;
      // The escape has been applied and the new node has no place for it, so it would leak if it
      // were not freed here.
      FreeTokenTree(escapeTok);
      c->Kind = tokkind::Compare;
      c->OpCode = t->OpCode == opcode::Like ? opcode::Equal : opcode::NotEqual;
      // The operands move from the argument layout to Left and Right, where Compare evaluation
      // looks for them and MakeAlwaysTrue frees them.
      c->Left = value;
      c->Right = pattern;
      // Reached for a pattern such as "%%", where nothing is left to compare.
      if (prefix.empty()) {
        MakeAlwaysTrue(c, c->OpCode);
      } else {
        c->PartialLength = static_cast<int32_t>(prefix.size());
        SetConstantText(pattern, prefix);
      }
      return c;
    }
  }
  // EvaluateExtended relies on this order: value, pattern, then the optional escape.
  c->Arguments = {value, pattern};
  if (escapeTok) c->Arguments.push_back(escapeTok);
  return c;
}

TExpToken* Prepare(const TExpToken* t, const TEvaluationContext& ctx, bool ci, bool npc) {
  if (t == nullptr) return nullptr;
  switch (t->Kind) {
    case tokkind::Unary: {
      // A column-free operand makes the whole operation constant, so the node is replaced and not
      // just its operand.
      if (!ContainsColumnReference(t->Left)) return Fold(t, ctx);
      TExpToken* c = NodeCopy(t);
      c->Left = Prepare(t->Left, ctx, ci, npc);
      return c;
    }
    case tokkind::Binary: {
      switch (t->OpCode) {
        case opcode::Equal: case opcode::NotEqual: case opcode::Greater: case opcode::Less:
        case opcode::GreaterEqual: case opcode::LessEqual:
          return PrepareComparison(t, ctx, ci, npc);
        default: {
          TExpToken* c = NodeCopy(t);
          c->Left = PrepareOrFold(t->Left, ctx, ci, npc);
          c->Right = PrepareOrFold(t->Right, ctx, ci, npc);
          return c;
        }
      }
    }
    case tokkind::Extended: {
      if (t->OpCode == opcode::Like || t->OpCode == opcode::NotLike) return PrepareLike(t, ctx, ci, npc);
      TExpToken* c = NodeCopy(t);
      const TExpToken* a0 = t->GetArgument(0);
      if (t->OpCode == opcode::InSelect || t->OpCode == opcode::NotInSelect) {
        // Sub-select arguments are copied unprepared, so the holder keeps its nested query and the
        // tested value its original form.
        for (const TExpToken* a : t->Arguments) c->Arguments.push_back(CopyTokenTree(a));
        return c;
      }
      bool same = IsUpperOrLowerOfColumn(a0) && t->ArgumentCount() > 1;
      // The flag is set only if each member uses the same case function as the tested column.
      for (size_t i = 1; i < t->ArgumentCount() && same; ++i)
        same = SameCaseFunction(a0, t->Arguments[i]);
      c->CaseInsensitive = same;
      c->Arguments.push_back(Prepare(a0, ctx, ci, npc));
      // Folding the members into the tested value's type lets a column-free expression such as 2 +
      // 3 become a plain integer constant, which the IN list set can then hold.
      for (size_t i = 1; i < t->ArgumentCount(); ++i)
        c->Arguments.push_back(PrepareAgainst(a0, t->Arguments[i], ctx, ci, npc));
      return c;
    }
    case tokkind::Column:
    case tokkind::Constant:
      return NodeCopy(t);
    case tokkind::Function: {
      TExpToken* c = NodeCopy(t);
      for (const TExpToken* a : t->Arguments) c->Arguments.push_back(PrepareOrFold(a, ctx, ci, npc));
      return c;
    }
    default:
      return nullptr;
  }
}

}  // namespace

void EvaluateExpression(TExpToken* t, const TEvaluationContext& ctx) {
  if (t == nullptr) return;
  t->Clamped = false;
  switch (t->Kind) {
    case tokkind::Unary:
      t->IsNull = false;
      EvaluateExpression(t->Left, ctx);
      UnaryOperation(t->OpCode, *t->Left, *t);
      return;
    case tokkind::Binary: {
      t->IsNull = false;
      EvaluateExpression(t->Left, ctx);
      // A false left side decides AND, so the right side is not evaluated and its buffer keeps
      // what it held before.
      if (t->OpCode == opcode::And && !OperandIsTrue(*t->Left)) {
        SetBooleanResult(*t, false);
        return;
      }
      if (t->OpCode == opcode::Or && OperandIsTrue(*t->Left)) {
        SetBooleanResult(*t, true);
        return;
      }
      EvaluateExpression(t->Right, ctx);
      if (t->OpCode == opcode::Add && IsText(t->Left) && IsText(t->Right)) {
        // Both sizes include a terminator and the result needs one: 'ab' (3) plus 'cde' (4) gives
        // 6. The sum is taken in 64 bits, and the buffer is sized before the operator writes into
        // it.
        int64_t size = int64_t{t->Left->DataSize} + t->Right->DataSize - 1;
        if (size > kMaxExpressionValueSize) RaiseInternal("Result of concatenation is too large");
        t->SetDataSize(static_cast<int32_t>(std::max<int64_t>(size, 1)));
        t->Scale = 0;
      }
      BinaryOperation(t->OpCode, *t->Left, *t->Right, ctx.Locale, *t);
      return;
    }
    case tokkind::Compare:
      t->IsNull = false;
      EvaluateExpression(t->Left, ctx);
      EvaluateExpression(t->Right, ctx);
      // PrefixCompare takes the constant before the tested value, the reverse of BinaryOperation,
      // and a 16-bit prefix length, hence the clamp. Operands that are not text are compared
      // whole.
      if (IsText(t->Left))
        PrefixCompare(t->OpCode, static_cast<uint16_t>(std::clamp(t->PartialLength, 0, 65535)),
                      t->CaseInsensitive, ctx.Locale, *t, *t->Right, *t->Left);
      else
        BinaryOperation(t->OpCode, *t->Left, *t->Right, ctx.Locale, *t);
      return;
    case tokkind::Extended:
      t->IsNull = false;
      EvaluateExtended(t, ctx);
      return;
    case tokkind::Column:
      if (ctx.Columns == nullptr)
        RaiseInternal("Internal error: Column \"" + t->Name + "\" specified illegally");
      ctx.Columns->ReadColumn(ctx.Record, *t);
      return;
    case tokkind::Function:
      EvaluateFunction(t, ctx);
      return;
    default:
      return;  // constants keep their value
  }
}

TExpToken* PrepareConditionTree(const TExpToken* token, const TEvaluationContext& context,
                                bool caseInsensitive, bool noPartialCompare) {
  // No row is current while folding, so the record is cleared in a copy of the context; locale and
  // services still apply.
  TEvaluationContext folding = context;
  folding.Record = nullptr;
  return Prepare(token, folding, caseInsensitive, noPartialCompare);
}

TExpToken* EvaluateConstantToken(const TExpToken* target, TExpToken* subtree,
                                 const TEvaluationContext& context) {
  EvaluateExpression(subtree, context);
  // The owning pointer frees the new token when a conversion below raises.
  TokenTreePtr c(new TExpToken);
  c->Kind = tokkind::Constant;
  c->Text = subtree->Text;
  c->Line = subtree->Line;
  c->Column = subtree->Column;
  c->AssignValue(*subtree);
  c->Clamped = false;
  // Strings stay strings whatever the target is, which is what lets PrepareComparison and
  // PrepareLike find their text patterns.
  if (c->DataType == et::String || c->DataType == target->DataType) return c.release();
  bool clamped = false;
  const int32_t size = std::max(target->DataSize, 0);
  // The scratch buffer has room for a BCD value even if the target is smaller: a 4-byte integer
  // target still gets 34 + 8 = 42 bytes. It starts as zeros, which is the value a NULL ends up
  // with.
  std::vector<uint8_t> converted(std::max<size_t>(size, kBCDValueSize) + 8, 0);
  if (!c->IsNull)
    ConvertConstantValue(c->DataType, c->Value(), target->DataType, clamped, converted.data(),
                         target->Scale);
  // An untyped NULL also gets here and takes the target's type and size.
  c->DataType = target->DataType;
  c->SubType = target->SubType;
  c->SetDataSize(size);
  c->Scale = target->Scale;
  std::memcpy(c->Value(), converted.data(), size);
  c->Clamped = clamped;
  return c.release();
}

bool EndsWithWildcardsOnly(std::string_view p, char w, char e) {
  if (p.empty()) return false;
  if (p.find_first_not_of(w) == std::string_view::npos) return true;
  if (p[0] == w && e != w) return false;
  // Looks at one preceding character only, so an escape character that is itself escaped still
  // counts as an escape.
  auto escaped = [&](size_t i) { return e != 0 && i > 0 && p[i - 1] == e; };
  size_t j = p.size();
  while (j > 0 && p[j - 1] == w && !escaped(j - 1)) --j;
  if (j == p.size()) return false;  // no wildcard run at the end
  // A wildcard before the final run rules out a prefix: for "a*b*" the run starts at 3 and the
  // star at 1 fails the test, while "ab*" passes.
  for (size_t i = 0; i < j; ++i)
    if (p[i] == w && !escaped(i)) return false;
  return true;
}

}  // namespace brdb
