/*
 * Inspects, rewrites, copies, compares, frees and serializes trees of expression tokens, mostly by
 * recursion over Left, Right and Arguments. The yes-or-no queries choose the children to visit by
 * the token's Kind, while copying, freeing, comparing and renumbering follow the pointers whatever
 * the Kind. A saved tree is one run of records, each parent before its subtrees, with offsets that
 * the loader checks against its own position. A node must belong to one parent, since freeing
 * deletes each node it reaches.
 */
#include "engine/foundation/token_tree.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/expr_types.h"
#include "engine/foundation/os_services.h"

namespace brdb {
namespace {

bool IsAggregateOp(uint8_t op) { return op >= opcode::Sum && op <= opcode::StdDev; }

// Generic search: pred(node) or a search of the node's children by kind.
template <typename Pred>
bool Search(const TExpToken* t, Pred pred) {
  if (t == nullptr) return false;
  if (pred(t)) return true;
  switch (t->Kind) {
    case tokkind::Unary:
      return Search(t->Left, pred);
    case tokkind::Binary:
    case tokkind::Compare:
      return Search(t->Left, pred) || Search(t->Right, pred);
    case tokkind::Extended:
    case tokkind::Function:
      for (const TExpToken* a : t->Arguments)
        if (Search(a, pred)) return true;
      return false;
    default:
      return false;
  }
}

// Follows the pointers, not Kind, so changing kinds on the way does not alter the walk. Each node
// must be reached once: under toOld a second pass would turn a kind 5, already mapped to 4, into
// 12.
void RenumberKinds(TExpToken* t, const uint8_t (&map)[256]) {
  if (t == nullptr) return;
  RenumberKinds(t->Left, map);
  RenumberKinds(t->Right, map);
  for (TExpToken* a : t->Arguments) RenumberKinds(a, map);
  t->Kind = map[t->Kind];
}

struct KindMaps {
  uint8_t toOld[256];
  uint8_t fromOld[256];
  KindMaps() {
    // Both maps start as the identity, so a kind not listed below passes unchanged. Each toOld
    // entry has its inverse in fromOld: 5 is stored as 4, and 4 is read back as 5.
    for (int i = 0; i < 256; ++i) toOld[i] = fromOld[i] = static_cast<uint8_t>(i);
    toOld[4] = 12; toOld[5] = 4; toOld[6] = 5; toOld[7] = 6; toOld[8] = 10;
    fromOld[12] = 4; fromOld[4] = 5; fromOld[5] = 6; fromOld[6] = 7; fromOld[10] = 8;
  }
};
const KindMaps kKindMaps;

// Returns the offset after the subtree. With records of 40 bytes for the parent, 30 for Left and
// 20 for Right, starting at 0, LeftPos is 40, RightPos 70 and the result 90.
int32_t SaveSubtree(TExpToken* t, int32_t start, std::vector<uint8_t>& buffer) {
  int32_t end = start + t->RecordSize();
  // Absent parts are written as 0 so that a reader never expects them.
  t->LeftPos = t->RightPos = t->ArgsPos = 0;
  if (t->Left) {
    t->LeftPos = end;
    end = SaveSubtree(t->Left, end, buffer);
  }
  if (t->Right) {
    t->RightPos = end;
    end = SaveSubtree(t->Right, end, buffer);
  }
  if (!t->Arguments.empty()) {
    t->ArgsPos = end;
    for (TExpToken* a : t->Arguments) end = SaveSubtree(a, end, buffer);
  }
  t->WritePos = start;
  // Written after the children, because only then are all three positions in the record known.
  t->WriteRecord(buffer, start);
  return end;
}

// Returns the offset after the subtree, or -1 (the partial subtree freed).
int32_t LoadSubtree(const uint8_t* buffer, size_t length, int32_t pos, int depth,
                    TExpToken*& out) {
  // Cleared first, because out may be a child slot of the parent token: after a failure the
  // parent's clean-up must find null there.
  out = nullptr;
  if (depth > kMaxTokenTreeDepth) return -1;
  TokenTreePtr t(new TExpToken);
  t->ReadPos = pos;
  pos = t->ReadRecord(buffer, length, pos);
  if (pos < 0) return -1;
  // Arguments without an offset, or an offset without arguments, make the record inconsistent and
  // end the load.
  if ((t->ArgsPos != 0) != !t->Arguments.empty()) return -1;
  if (t->LeftPos != 0) {
    // Each offset must equal the place where reading stands, so subtrees can neither overlap,
    // leave gaps nor point back to an ancestor. 0 can mean absent because offset 0 belongs to the
    // root.
    if (t->LeftPos != pos) return -1;
    pos = LoadSubtree(buffer, length, pos, depth + 1, t->Left);
    if (pos < 0) return -1;
  }
  if (t->RightPos != 0) {
    if (t->RightPos != pos) return -1;
    pos = LoadSubtree(buffer, length, pos, depth + 1, t->Right);
    if (pos < 0) return -1;
  }
  if (t->ArgsPos != 0) {
    if (t->ArgsPos != pos) return -1;
    for (size_t i = 0; i < t->Arguments.size(); ++i) {
      pos = LoadSubtree(buffer, length, pos, depth + 1, t->Arguments[i]);
      if (pos < 0) return -1;
    }
  }
  out = t.release();
  return pos;
}

}  // namespace

bool ContainsColumnReference(const TExpToken* token) {
  return Search(token, [](const TExpToken* t) { return t->Kind == tokkind::Column; });
}

bool ContainsConstant(const TExpToken* token) {
  return Search(token, [](const TExpToken* t) { return t->Kind == tokkind::Constant; });
}

bool ContainsNotOperator(const TExpToken* t) {
  if (t == nullptr) return false;
  switch (t->Kind) {
    case tokkind::Unary:
      return t->OpCode == opcode::Not;
    case tokkind::Binary:
    case tokkind::Compare:
      return ContainsNotOperator(t->Left) || ContainsNotOperator(t->Right);
    case tokkind::Extended:
    case tokkind::Function:
      for (const TExpToken* a : t->Arguments)
        if (ContainsNotOperator(a)) return true;
      return false;
    default:
      return false;
  }
}

bool HasColumnOutsideAggregate(const TExpToken* t) {
  if (t == nullptr) return false;
  switch (t->Kind) {
    case tokkind::Column:
      return true;
    case tokkind::Unary:
      return HasColumnOutsideAggregate(t->Left);
    case tokkind::Binary:
    case tokkind::Compare:
      return HasColumnOutsideAggregate(t->Left) || HasColumnOutsideAggregate(t->Right);
    case tokkind::Function:
      // Columns inside an aggregate do not count: SUM(a) gives false, SUM(a) + b gives true
      // because of b.
      if (IsAggregateOp(t->OpCode)) return false;
      [[fallthrough]];
    case tokkind::Extended:
      for (const TExpToken* a : t->Arguments)
        if (HasColumnOutsideAggregate(a)) return true;
      return false;
    default:
      return false;
  }
}

bool ContainsAggregate(const TExpToken* t) {
  if (t == nullptr) return false;
  switch (t->Kind) {
    case tokkind::Unary:
      return ContainsAggregate(t->Left);
    case tokkind::Binary:
      return ContainsAggregate(t->Left) || ContainsAggregate(t->Right);
    case tokkind::Function:
      if (IsAggregateOp(t->OpCode)) return true;
      [[fallthrough]];
    case tokkind::Extended:
      for (const TExpToken* a : t->Arguments)
        if (ContainsAggregate(a)) return true;
      return false;
    default:
      return false;
  }
}

bool ContainsTextSearch(const TExpToken* token) {
  return Search(token, [](const TExpToken* t) {
    return t->Kind == tokkind::Function && t->OpCode == opcode::TextSearch;
  });
}

TExpToken* FindColumnToken(TExpToken* t) {
  if (t == nullptr) return nullptr;
  if (t->Kind == tokkind::Column) return t;
  if (TExpToken* c = FindColumnToken(t->Left)) return c;
  if (TExpToken* c = FindColumnToken(t->Right)) return c;
  for (TExpToken* a : t->Arguments)
    if (TExpToken* c = FindColumnToken(a)) return c;
  return nullptr;
}

TExpToken* LastTokenInText(TExpToken* t) {
  if (t == nullptr) return nullptr;
  switch (t->Kind) {
    case tokkind::Unary:
      return t->Left ? LastTokenInText(t->Left) : t;
    case tokkind::Binary:
    case tokkind::Compare: {
      TExpToken* l = t->Left ? LastTokenInText(t->Left) : nullptr;
      TExpToken* r = t->Right ? LastTokenInText(t->Right) : nullptr;
      if (l == nullptr) return r ? r : t;
      if (r == nullptr) return l;
      if (l->Line > r->Line || (l->Line == r->Line && l->Column > r->Column)) return l;
      return r;
    }
    default:
      return t;
  }
}

uint8_t AggregateCode(std::string_view name) {
  static const struct {
    const char* name;
    uint8_t code;
  } kNames[] = {{"SUM", opcode::Sum}, {"RUNSUM", opcode::RunSum}, {"COUNT", opcode::Count},
                {"MIN", opcode::Min}, {"MAX", opcode::Max},       {"AVG", opcode::Avg},
                {"STDDEV", opcode::StdDev}};
  for (const auto& n : kNames)
    if (CompareShortText(name, n.name) == 0) return n.code;
  return 0;
}

// Gives the operator for exchanged operands, not the negation: Less becomes Greater, not
// GreaterEqual. Alone it changes what the comparison means; ReverseComparison also swaps the
// operands, so 3 < x becomes x > 3.
void MirrorComparison(TExpToken* t) {
  switch (t->OpCode) {
    case opcode::Greater: t->OpCode = opcode::Less; break;
    case opcode::Less: t->OpCode = opcode::Greater; break;
    case opcode::GreaterEqual: t->OpCode = opcode::LessEqual; break;
    case opcode::LessEqual: t->OpCode = opcode::GreaterEqual; break;
    default: break;
  }
}

TExpToken* SwapOperands(TExpToken* t) {
  std::swap(t->Left, t->Right);
  return t;
}

void ReverseComparison(TExpToken* t) {
  MirrorComparison(t);
  SwapOperands(t);
}

void ExchangeTreeNodes(TExpToken* a, TExpToken* b) {
  TExpToken* pa = a->Parent;
  TExpToken* pb = b->Parent;
  if (pa) {
    if (pa->Left == a) pa->Left = b;
    else pa->Right = b;
  }
  if (pb) {
    if (pb->Left == b) pb->Left = a;
    else pb->Right = a;
  }
}

// Links condition into the tree without copying it. Adding A, B and C in turn gives (A AND B) AND
// C, with root moved to the new top each time.
void AppendAndCondition(TExpToken*& root, TExpToken* condition) {
  if (root == nullptr) {
    root = condition;
    return;
  }
  TExpToken* t = new TExpToken;
  t->Text = "AND";
  t->Kind = tokkind::Binary;
  t->OpCode = opcode::And;
  t->DataType = exptype::Boolean;
  t->Left = root;
  t->Right = condition;
  root = t;
}

TExpToken* CopyTokenTree(const TExpToken* s) {
  if (s == nullptr) return nullptr;
  TokenTreePtr t(new TExpToken);
  t->Assign(*s);
  t->Line = s->Line;
  t->Column = s->Column;
  // Children are replaced one by one so that a failure frees only copies.
  t->Left = t->Right = nullptr;
  t->Arguments.assign(s->Arguments.size(), nullptr);
  t->Left = CopyTokenTree(s->Left);
  t->Right = CopyTokenTree(s->Right);
  for (size_t i = 0; i < s->Arguments.size(); ++i) t->Arguments[i] = CopyTokenTree(s->Arguments[i]);
  return t.release();
}

// Frees the children before the token that holds their pointers, then sets the caller's pointer to
// null; other pointers into the tree are left dangling.
void FreeTokenTree(TExpToken*& t) {
  if (t == nullptr) return;
  FreeTokenTree(t->Left);
  FreeTokenTree(t->Right);
  for (TExpToken*& a : t->Arguments) FreeTokenTree(a);
  delete t;
  t = nullptr;
}

bool SameTokenTrees(const TExpToken* a, const TExpToken* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (!SameTokenTrees(a->Left, b->Left) || !SameTokenTrees(a->Right, b->Right)) return false;
  if (a->Arguments.size() != b->Arguments.size()) return false;
  for (size_t i = 0; i < a->Arguments.size(); ++i)
    if (!SameTokenTrees(a->Arguments[i], b->Arguments[i])) return false;
  return SameTokens(a, b);
}

// The token is not const because SaveSubtree stores the offsets in the tokens themselves. A null
// token returns 0 and leaves buffer as it was; otherwise buffer ends at exactly the saved length,
// so earlier content does not trail the tree.
int32_t SaveTokenTree(TExpToken* token, std::vector<uint8_t>& buffer) {
  if (token == nullptr) return 0;
  int32_t length = SaveSubtree(token, 0, buffer);
  buffer.resize(static_cast<size_t>(length));
  return length;
}

int32_t LoadTokenTree(const uint8_t* buffer, size_t length, TExpToken*& root) {
  root = nullptr;
  if (buffer == nullptr) return 0;
  if (length > 0x7FFFFFFF) return -1;
  // The result is the offset after the tree, which may be less than length, or -1 with root still
  // null.
  return LoadSubtree(buffer, length, 0, 1, root);
}

void ToOldTokenKinds(TExpToken* token) { RenumberKinds(token, kKindMaps.toOld); }
void FromOldTokenKinds(TExpToken* token) { RenumberKinds(token, kKindMaps.fromOld); }

}  // namespace brdb
