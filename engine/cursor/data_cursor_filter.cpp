// Filters of a cursor: creation from text, trees or callbacks, the
// optimiser that finds the parts of a condition an index can answer, and
// the record bitmaps built from index range scans combined with AND, OR
// and NOT, evaluating record by record only what no index answers and
// only on the records still in question.
//
// Building invariant: BuildConditionBitmap(bitmap = C, node) leaves a set
// S with S ∩ C = (records passing node) ∩ C. Index-answered nodes leave
// their exact answer and ignore C; the combination (RecountFiltered)
// intersects the range and every active filter, so the result is exact.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/read_step.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/index_tree.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/expression_evaluator.h"
#include "engine/foundation/expression_parser.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/token_tree.h"
#include "engine/foundation/value_operators.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_functions.h"
#include "engine/storage/local_table_files.h"

namespace brdb {

namespace {

// Turns filter conditions into bitmaps with one bit per physical record slot and keeps them in
// step with writes. AddFilter parses or takes over a condition, has its tree rated for index use
// and moves the best AND condition to the front. Activation fills the filter's own bitmap through
// TFilterBuilder, or through EvaluateRecords for a callback. RecountFiltered then intersects the
// active bitmaps and the range into FilterBitmap and FilteredCount, from which BuildFilterKeyList
// can make a sorted key list. FollowWrittenRecord later adjusts the same bitmaps, count and list
// for a single record.
constexpr uint8_t kParentAnd = opcode::And;

// A NOT IN list of more than a few members: through an index each member
// would give a bitmap of nearly every record, to be intersected one by one;
// a test of each record against the list's hash set costs less.
bool IsLongNotInList(const TExpToken* n) { return n->OpCode == opcode::NotInList && n->ArgumentCount() > 17; }

}  // namespace

// Switches indexes freely inside its scope and restores the cursor's own
// index, range flag and range positions at the end. The range stays off
// while another index is current, since its keys belong to the own index.
class TDataCursor::TIndexGuard {
 public:
  // The member order matters: the range flag and positions are copied before the body turns the
  // range off. Guards can be nested, as when Live runs inside a comparison; the inner one then
  // brings back the index the outer operation is scanning.
  explicit TIndexGuard(TDataCursor& c)
      : c_(c), index_(c.KeyDesc().Slot), range_(c.RangeActive), first_(c.RangeFirstPos), last_(c.RangeLastPos) {
    c_.RangeActive = false;
  }
  ~TIndexGuard() {
    // A destructor must not let an exception out, so a failed switch back is swallowed. The range
    // fields are restored after the switch, so whatever SetCurrentIndex does to them is
    // overwritten.
    try {
      if (c_.KeyDesc().Slot != index_ && index_ != kNoIndexChosen) c_.SetCurrentIndex(index_);
    } catch (...) {
    }
    c_.RangeActive = range_;
    c_.RangeFirstPos = first_;
    c_.RangeLastPos = last_;
  }
  TIndexGuard(const TIndexGuard&) = delete;
  TIndexGuard& operator=(const TIndexGuard&) = delete;

 private:
  TDataCursor& c_;
  int32_t index_;
  bool range_;
  int32_t first_, last_;
};

namespace {

// TEXTSEARCH and TEXTOCCURS of a column are run by the column's cursor,
// under its text-index parameters and hooks.
class TFilterTextServices : public IExpressionServices {
 public:
  // The source is the pointer that LookupFilterColumn or GetFilterColumnValue stored in the column
  // token. The cast is unchecked, so a token evaluated with these services must carry a
  // TDataCursor or null; null gives no match, and zero occurrences below.
  bool TextSearch(void* source, uint16_t, const std::string& columnName, std::string_view words,
                  std::string_view value) override {
    return source != nullptr && static_cast<TDataCursor*>(source)->TextSearch(columnName, words, value);
  }
  int32_t TextOccurs(void* source, uint16_t, const std::string& columnName, std::string_view words,
                     std::string_view value) override {
    return source != nullptr ? static_cast<TDataCursor*>(source)->TextOccurs(columnName, words, value) : 0;
  }
  // Custom functions go to the engine's hook.
  void CallCustomFunction(const TExpressionFunctionCall& call,
                          std::optional<std::vector<uint8_t>>& result) override {
    CallEngineFunction(call, result);
  }
};

// The custom functions of the engine's table, for filter expressions.
const ICustomFunctionCatalog* FilterFunctions() { return EngineFunctionCatalog(); }

IExpressionServices* FilterServices() {
  // The services object has no state of its own, so one instance can serve every cursor and
  // evaluation.
  static TFilterTextServices services;
  return &services;
}

}  // namespace

// The filter's columns: the evaluator reads them through the cursor.
class TDataCursor::TFilterColumns : public IColumnSource {
 public:
  explicit TFilterColumns(TDataCursor& c) : c_(c) {}
  void ReadColumn(const void* record, TExpToken& column) override {
    c_.GetFilterColumnValue(static_cast<const uint8_t*>(record), column);
  }

 private:
  TDataCursor& c_;
};

namespace {

// Relies on the comparison opcodes being numbered without a gap from Equal to LessEqual. An
// unrelated opcode placed between them would be taken for a comparison.
bool IsComparisonOp(uint8_t op) { return op >= opcode::Equal && op <= opcode::LessEqual; }
bool IsAndNode(const TExpToken* t) { return t != nullptr && t->Kind == tokkind::Binary && t->OpCode == opcode::And; }
bool IsConstantNode(const TExpToken* t) { return t != nullptr && t->Kind == tokkind::Constant; }

// A plain cast: the comparison opcodes and the matching TConditionOp members must keep the same
// numbers. Renumbering one side alone would scan the wrong key interval without any error.
TConditionOp ToConditionOp(uint8_t op) { return static_cast<TConditionOp>(op); }

}  // namespace

// Reads physical record n into buffer; false for a slot outside the file.
bool TDataCursor::ReadSlot(TDataCursor& c, int32_t n, std::vector<uint8_t>& buffer) {
  buffer.assign(c.GetRecordSize(), 0);
  if (n < 1 || n > c.GetLastRecordNumber()) return false;
  TDataFile& data = c.DataFile();
  TBuffer* b = nullptr;
  bool got = data.GetBuffer(&c, kNaturalOrder, n, false, TReadDirection::None, b);
  // A first refusal by GetBuffer is tried once more; after a second one the table is reported as
  // corrupt.
  if (!got) got = data.GetBuffer(&c, kNaturalOrder, n, false, TReadDirection::None, b);
  if (!got || b == nullptr) c.RaiseIndexCorrupt();
  std::memcpy(buffer.data(), b->Data(), std::min<size_t>(c.GetRecordSize(), static_cast<size_t>(b->Capacity())));
  TBufferedFile::ReleaseBuffer(b);
  // Conditions on computed fields see their values.
  if (c.HasComputed() && GetRecordStatus(buffer.data()) != kRecordDeleted) c.EvaluateComputedFields(buffer.data());
  return true;
}

// The optimiser and the bitmap builder of one operation.
class TDataCursor::TFilterBuilder {
 public:
  // The slot count is taken once, so the bitmaps of one build agree in size. A builder is meant
  // for a single operation: it also caches the live records, which a later write would make stale.
  explicit TFilterBuilder(TDataCursor& c) : c_(c), slots_(std::max<int32_t>(0, c.GetLastRecordNumber())) {}

  // --- Columns usable with an index ---------------------------------------------------------

  // The table field behind operand when an index could answer it: a
  // column, or (upperLower allowed) UPPER/LOWER of a column. ci receives
  // the case rule of the index to look for.
  const TFieldDefinition* IndexableColumn(const TExpToken* operand, bool upperLowerAllowed, bool plainCi,
                                          bool& ci) const {
    const TExpToken* column = nullptr;
    if (operand == nullptr) return nullptr;
    if (operand->Kind == tokkind::Column) {
      column = operand;
      ci = plainCi;
    } else if (upperLowerAllowed && IsUpperOrLowerOfColumn(operand)) {
      column = operand->GetArgument(0);
      ci = true;
    }
    // The record hash is refused here, while the RecordID passes and gets its own branch in
    // ValueRecord.
    if (column == nullptr || column->FieldNo == 0 || column->FieldNo == kRecordHashFieldNumber) return nullptr;
    const TFieldDefinition* own = c_.FieldByNumber(column->FieldNo);
    // Indexes know the table's fields: the column's own field may be laid
    // over the cursor under another number, or be computed.
    const TFieldDefinition* f = own != nullptr ? c_.TableFieldBehind(*own) : nullptr;
    if (f == nullptr || f->DataType == kTypeBlob) return nullptr;
    return f;
  }

  // A constant an index key can be built from: NULL, or of the field's own
  // type and (strings) no longer than the field, so that the key holds the
  // whole value.
  bool UsableConstant(const TExpToken* t, const TFieldDefinition& f) const {
    if (!IsConstantNode(t)) return false;
    if (t->IsNull) return true;
    if (t->DataType != f.DataType) return false;
    if (f.DataType == kTypeString) {
      const size_t len = strnlen(reinterpret_cast<const char*>(t->Value()),
                                 static_cast<size_t>(std::max(0, std::min(t->DataSize, t->ValueCapacity()))));
      return len <= f.Size && f.SubType != kSubTypeWideChar;
    }
    return t->DataSize >= static_cast<int32_t>(f.PhysicalSize);
  }

  // A record buffer holding constant in field f's slot (nullptr for NULL).
  const uint8_t* ValueRecord(const TExpToken* constant, const TFieldDefinition& f) {
    if (constant == nullptr || constant->IsNull) return nullptr;
    record_.assign(c_.GetRecordSize(), 0);
    if (f.FieldNumber == kRecordIDFieldNumber) {
      int32_t v = 0;
      std::memcpy(&v, constant->Value(), 4);
      SetRecordIDOf(record_.data(), static_cast<uint32_t>(v));
      return record_.data();
    }
    if (static_cast<size_t>(f.Offset) + 1u + f.PhysicalSize > record_.size()) c_.RaiseIndexCorrupt();
    // A field's slot starts with a flag byte, nonzero for a value that is not NULL, and the value
    // follows it. That is why the size check above adds one byte.
    record_[f.Offset] = 1;
    size_t n = std::min<size_t>(f.PhysicalSize, static_cast<size_t>(std::max(0, constant->DataSize)));
    if (f.DataType == kTypeString) {
      n = std::min<size_t>(strnlen(reinterpret_cast<const char*>(constant->Value()), n), f.Size);
    }
    std::memcpy(&record_[f.Offset + 1u], constant->Value(), n);
    return record_.data();
  }

  // The first key field's key of a constant in the current index: s holds
  // the null byte and the encoded value, the rest zero. True for NULL.
  bool ConstantKey(const TExpToken* constant, const TFieldDefinition& f, uint8_t* s) {
    std::memset(s, 0, kKeyBufferSize);
    const uint8_t* rec = ValueRecord(constant, f);
    if (rec == nullptr) return true;
    c_.BuildKey(rec, s);
    const size_t size = c_.GetKeyFieldSize(0);
    std::memset(s + 1 + size, 0, c_.GetKeyLength() - 1u - size);
    s[0] = 1;
    return false;
  }

  // Bytes of keys to read plus an overhead of 40 percent, or 30 percent for a compressed index.
  // 1000 keys of 20 bytes cost 28000 uncompressed and 26000 compressed, a figure comparable with
  // record size times record count.
  int64_t IndexCost(int64_t count) const {
    const int64_t bytes = static_cast<int64_t>(c_.GetKeyLength()) * count;
    return bytes + (c_.GetKeyCompression() != 0 ? bytes * 3 / 10 : bytes * 4 / 10);
  }

  // Counts through the current index, so SelectIndexForField has to come first. The count is
  // capped because OptimizeCount holds 32 bits.
  int32_t Estimate(TConditionOp op, const TExpToken* constant, const TFieldDefinition& f, int partial) {
    const uint8_t* rec = ValueRecord(constant, f);
    return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, c_.EstimateConditionCount(op, rec, partial)));
  }

  // --- Optimisation level ----------------------------------------------------------------------

  uint8_t Level(TExpToken* n, bool wc) {
    const int64_t rs = c_.GetRecordSize();
    n->OptimizeLevel = kUnoptimized;
    n->OptimizeCount = slots_;
    n->OptimizeCost = rs * slots_;
    // Without a column the answer is the same for every record, so Build evaluates the condition
    // once.
    if (!ContainsColumnReference(n)) {
      n->OptimizeLevel = kFullyOptimized;
      return n->OptimizeLevel;
    }
    auto indexAnswer = [&](int32_t count) {
      n->OptimizeLevel = kFullyOptimized;
      if (wc) {
        n->OptimizeCount = count;
        n->OptimizeCost = IndexCost(count);
      }
    };
    bool ci = false;
    switch (n->Kind) {
      case tokkind::Unary: {
        if (n->Left == nullptr) break;
        const uint8_t l = Level(n->Left, wc);
        if (n->OpCode == opcode::Not) {
          // NOT over an indexed condition is rated partial even when its operand is full, because
          // Build must also remove the slots that hold no live record. The added cost is one
          // record read per counted record.
          if (l >= kPartiallyOptimized) {
            n->OptimizeLevel = kPartiallyOptimized;
            n->OptimizeCount = n->Left->OptimizeCount;
            n->OptimizeCost = n->Left->OptimizeCost + rs * n->OptimizeCount;
          }
        } else {
          n->OptimizeLevel = l;
          n->OptimizeCount = n->Left->OptimizeCount;
          n->OptimizeCost = n->Left->OptimizeCost;
        }
        break;
      }
      case tokkind::Binary: {
        if (n->OpCode == opcode::And || n->OpCode == opcode::Or) {
          if (n->Left == nullptr || n->Right == nullptr) break;
          Level(n->Left, wc);
          Level(n->Right, wc);
          TExpToken* l = n->Left;
          TExpToken* r = n->Right;
          if (n->OpCode == opcode::And) {
            if (wc) {
              if (l->OptimizeCost == r->OptimizeCost) {
                n->OptimizeCount = std::min(l->OptimizeCount, r->OptimizeCount);
                n->OptimizeCost = l->OptimizeCost;
              } else {
                TExpToken* a = l->OptimizeCost < r->OptimizeCost ? l : r;
                TExpToken* other = a == l ? r : l;
                // Testing the cheaper side's survivors one by one may beat a second index scan.
                // With 100-byte records, a left side of 50 records costing 1400 and a right side
                // costing 112000, the test costs 50 * 100 = 5000. The right side is therefore
                // marked unoptimized with count 50 and cost 5000, and the AND costs 6400. Build
                // later sends that side to EvaluateRecords with the left result as candidates.
                if (static_cast<int64_t>(a->OptimizeCount) * rs < other->OptimizeCost) {
                  other->OptimizeLevel = kUnoptimized;
                  other->OptimizeCount = a->OptimizeCount;
                  other->OptimizeCost = static_cast<int64_t>(a->OptimizeCount) * rs;
                }
                n->OptimizeCount = std::min(l->OptimizeCount, r->OptimizeCount);
                n->OptimizeCost = l->OptimizeCost + r->OptimizeCost;
              }
            }
            const uint8_t a = l->OptimizeLevel, b = r->OptimizeLevel;
            n->OptimizeLevel = (a == 0 && b == 0) ? 0 : (a == 2 && b == 2) ? 2 : 1;
          } else {
            const uint8_t a = l->OptimizeLevel, b = r->OptimizeLevel;
            // OR needs both sides: if one has no index, the records must be read for it anyway, so
            // the whole node drops to level 0. AND above keeps level 1 in that case, since the
            // indexed side still narrows the other.
            n->OptimizeLevel = (a == 2 && b == 2) ? 2 : (a >= 1 && b >= 1) ? 1 : 0;
            if (wc && n->OptimizeLevel >= 1) {
              n->OptimizeCount = static_cast<int32_t>(
                  std::min<int64_t>(INT32_MAX, static_cast<int64_t>(l->OptimizeCount) + r->OptimizeCount));
              n->OptimizeCost = l->OptimizeCost + r->OptimizeCost;
            }
          }
          break;
        }
        if (!IsComparisonOp(n->OpCode)) break;
        // An available text search is entered with count 0 and, under wc, cost 0. It therefore
        // looks cheapest in an AND chain, and a partner that has a cost is left to be tested on
        // the records the search finds.
        if (IsTextSearchCall(n->Left) && IsConstantNode(n->Right)) {
          // Full-text conditions are answered by the text index; until it
          // can be searched here they are evaluated record by record.
          if (TextSearchAvailable(n)) indexAnswer(0);
          break;
        }
        const TFieldDefinition* f = IndexableColumn(n->Left, n->CaseInsensitive, false, ci);
        if (f == nullptr || !UsableConstant(n->Right, *f)) break;
        // The guard is declared inside the case so that the cursor's own index is back before the
        // next node is rated. Build has to select the index anew for that reason.
        TIndexGuard guard(c_);
        if (!c_.SelectIndexForField(f->FieldNumber, ci)) break;
        indexAnswer(wc ? Estimate(ToConditionOp(n->OpCode), n->Right, *f, 0) : 0);
        break;
      }
      case tokkind::Compare: {
        const TFieldDefinition* f = IndexableColumn(n->Left, n->CaseInsensitive, n->CaseInsensitive, ci);
        if (f == nullptr || !UsableConstant(n->Right, *f)) break;
        // A prefix longer than the field cannot be expressed in the key, so such a comparison
        // stays unoptimized.
        if (f->DataType == kTypeString && n->PartialLength > f->Size) break;
        TIndexGuard guard(c_);
        if (!c_.SelectIndexForField(f->FieldNumber, ci)) break;
        const int partial = f->DataType == kTypeString ? std::max(0, n->PartialLength) : 0;
        // "Not starting with" is answered by scanning the prefix and inverting the result against
        // the live records, so it is rated partial and charged for record reads as well.
        if (n->OpCode == opcode::NotEqual && partial != 0) {
          const int32_t count = wc ? Estimate(TConditionOp::NotEqual, n->Right, *f, partial) : 0;
          n->OptimizeLevel = kPartiallyOptimized;
          if (wc) {
            n->OptimizeCount = count;
            n->OptimizeCost = IndexCost(count) + rs * count;
          }
        } else if (n->OpCode == opcode::Equal || n->OpCode == opcode::NotEqual) {
          indexAnswer(wc ? Estimate(ToConditionOp(n->OpCode), n->Right, *f, partial) : 0);
        }
        break;
      }
      case tokkind::Extended: {
        const uint8_t op = n->OpCode;
        const bool in = op == opcode::InList || op == opcode::NotInList;
        const bool between = op == opcode::Between || op == opcode::NotBetween;
        if (!in && !between) break;
        if (IsLongNotInList(n)) break;
        const TFieldDefinition* f = IndexableColumn(n->GetArgument(0), n->CaseInsensitive, false, ci);
        if (f == nullptr || n->ArgumentCount() < 2 || (between && n->ArgumentCount() != 3)) break;
        bool constants = true;
        for (size_t i = 1; i < n->ArgumentCount(); ++i) constants = constants && UsableConstant(n->GetArgument(i), *f);
        if (!constants) break;
        TIndexGuard guard(c_);
        if (!c_.SelectIndexForField(f->FieldNumber, ci)) break;
        // Summed in 64 bits: a NOT IN list adds nearly the whole table per member and could
        // overflow 32 bits on a large table.
        int64_t count = 0;
        if (wc && in) {
          for (size_t i = 1; i < n->ArgumentCount(); ++i)
            count += Estimate(op == opcode::InList ? TConditionOp::Equal : TConditionOp::NotEqual, n->GetArgument(i),
                              *f, 0);
        } else if (wc) {
          // The interval can hold no more records than either of its open halves. If 7000 records
          // are at or above the low bound and 4000 at or below the high one, 4000 is used, without
          // counting the interval itself.
          count = std::min(Estimate(TConditionOp::GreaterOrEqual, n->GetArgument(1), *f, 0),
                           Estimate(TConditionOp::LessOrEqual, n->GetArgument(2), *f, 0));
        }
        indexAnswer(static_cast<int32_t>(std::min<int64_t>(INT32_MAX, count)));
        break;
      }
      default:
        break;
    }
    return n->OptimizeLevel;
  }

  // TEXTSEARCH(constant words IN column) compared with a constant TRUE or
  // FALSE by = or <>: the field, the words and whether the answer is the
  // complement of the matching records.
  bool TextSearchParts(const TExpToken* cmp, uint16_t& field, std::string& words, bool& complement) const {
    if (cmp == nullptr || !IsTextSearchCall(cmp->Left) || !IsConstantNode(cmp->Right) || cmp->Right->IsNull) return false;
    if (cmp->OpCode != opcode::Equal && cmp->OpCode != opcode::NotEqual) return false;
    const TExpToken* call = cmp->Left;
    if (call->ArgumentCount() != 2) return false;
    const TExpToken* w = call->GetArgument(0);
    const TExpToken* column = call->GetArgument(1);
    if (!IsConstantNode(w) || w->IsNull || column == nullptr || column->Kind != tokkind::Column) return false;
    // The text index asked is this cursor's own, so a column bound to another source cannot be
    // answered by it.
    if (column->Source != nullptr && column->Source != &c_) return false;
    field = column->FieldNo;
    words = std::string(OperandText(*w));
    // Comparing with = TRUE or <> FALSE wants the matching records, = FALSE or <> TRUE the others.
    // For "= FALSE" both sides of this comparison are false, hence equal, and the complement is
    // taken.
    complement = OperandIsTrue(*cmp->Right) == (cmp->OpCode == opcode::NotEqual);
    return c_.IsTextIndexedField(field);
  }

  // The full-text index can be asked about a TEXTSEARCH comparison on a
  // text-indexed column (it may still decline: see TextSearchBitmap).
  bool TextSearchAvailable(const TExpToken* cmp) const {
    uint16_t field = 0;
    std::string words;
    bool complement = false;
    return TextSearchParts(cmp, field, words, complement);
  }

  // --- Reordering of AND chains --------------------------------------------------------------

  static TExpToken* BetterCondition(TExpToken* a, TExpToken* b, bool wc) {
    if (wc && a->OptimizeCost != b->OptimizeCost) {
      if (b->OptimizeCost < a->OptimizeCost && (b->OptimizeLevel != 0 || a->OptimizeLevel == 0)) return b;
      return a;
    }
    if ((a->OptimizeLevel == 0 && b->OptimizeLevel >= 1) || (a->OptimizeLevel == 1 && b->OptimizeLevel == 2)) return b;
    return a;
  }

  // Descends through nested ANDs only; an OR or a comparison counts as one condition. On the way
  // it sets Parent and AndDepth of the nodes below, which ReorderAnd needs for exchanging two
  // conditions.
  static TExpToken* BestInAndChain(TExpToken* node, bool wc) {
    if (!IsAndNode(node)) return node;
    for (TExpToken* child : {node->Left, node->Right}) {
      child->Parent = node;
      child->AndDepth = node->AndDepth + 1;
    }
    return BetterCondition(BestInAndChain(node->Left, wc), BestInAndChain(node->Right, wc), wc);
  }

  // Puts the best condition of the chain on the left, where Build starts, so that the rest sees
  // fewer candidates. For (A AND B) AND C with C best and no deeper than the best of A and B, the
  // two sides are swapped to C AND (A AND B). Nested ANDs are then ordered the same way, and true
  // tells AddFilter to rate the tree again.
  static bool ReorderAnd(TExpToken* node, bool wc) {
    if (!IsAndNode(node) || node->Left == nullptr || node->Right == nullptr) return false;
    TExpToken* lb = BestInAndChain(node->Left, wc);
    TExpToken* rb = BestInAndChain(node->Right, wc);
    node->Left->Parent = node->Right->Parent = node;
    bool moved = false;
    auto exchange = [&] {
      ExchangeTreeNodes(lb, rb);
      // Parent and AndDepth describe a place in the tree rather than a condition, so they change
      // over when two nodes trade places.
      std::swap(lb->Parent, rb->Parent);
      std::swap(lb->AndDepth, rb->AndDepth);
    };
    if (BetterCondition(lb, rb, wc) == lb) {
      // The winner moves up when the other side's best condition sits nearer the root. It then
      // stands on the right, so the children are swapped to bring it to the left.
      if (rb->AndDepth < lb->AndDepth) {
        exchange();
        std::swap(node->Left, node->Right);
        moved = true;
      }
    } else {
      if (lb->AndDepth < rb->AndDepth) exchange();
      else std::swap(node->Left, node->Right);
      moved = true;
    }
    for (TExpToken* child : {node->Left, node->Right}) {
      child->Parent = node;
      child->AndDepth = node->AndDepth + 1;
      if (IsAndNode(child)) moved = ReorderAnd(child, wc) || moved;
    }
    return moved;
  }

  // --- Bitmaps ------------------------------------------------------------------------------

  // Every live record: the records of the primary index's keys.
  const TRecordsBitmap& Live() {
    // Inverting a bitmap also sets the bits of deleted slots, and intersecting with this set
    // removes them. The primary index is scanned once per builder, however many negations a
    // condition has.
    if (!liveBuilt_) {
      TIndexGuard guard(c_);
      c_.SetCurrentIndex(0);
      TKey s{}, e{};
      c_.LowestKey(s.data());
      c_.HighestKey(e.data());
      c_.ScanIndexRange(s.data(), e.data(), live_);
      liveBuilt_ = true;
    }
    return live_;
  }

  // s goes in as the constant's key and comes back as the start of the interval, with e as its
  // end. Because s is changed, it cannot serve for a second scan.
  void Scan(TConditionOp op, const TFieldDefinition& f, int partial, uint8_t* s, bool isNull, bool keepNulls,
            TRecordsBitmap& out) {
    TKey e{};
    c_.BuildConditionKeys(op, f.DataType, c_.GetKeyFieldSize(0), partial, s, e.data(), isNull, keepNulls);
    c_.ScanIndexRange(s, e.data(), out);
  }

  // Records satisfying (field op constant) through the current index.
  void ComparisonBitmap(TRecordsBitmap& bitmap, uint8_t op, int partial, const TExpToken* constant,
                        const TFieldDefinition& f) {
    // The incoming candidates are dropped: the index gives the full answer, and the caller
    // intersects it with them.
    bitmap.SetSize(slots_);
    bitmap.ClearAll();
    const bool string = f.DataType == kTypeString;
    TKey s{};
    const bool isNull = ConstantKey(constant, f, s.data());
    // Nothing lies above or below NULL for non-string fields. For strings only "less than NULL" is
    // empty at once, while "greater than NULL" goes on to a scan.
    if (isNull && ((!string && (op == opcode::Greater || op == opcode::Less)) || (string && op == opcode::Less)))
      return;
    // These conditions, <> NULL included, cover one interval of keys, so a single scan answers
    // them. Only <> with a real value needs the two steps below.
    if (op != opcode::NotEqual || isNull) {
      Scan(ToConditionOp(op), f, partial, s.data(), isNull, false, bitmap);
      return;
    }
    if (partial > 0) {
      // Every live record outside the prefix.
      Scan(TConditionOp::Equal, f, partial, s.data(), false, false, bitmap);
      bitmap.Invert();
      bitmap.AndWith(Live());
      return;
    }
    // Below and above the value; a NULL value differs from every value.
    TKey s2 = s;
    TRecordsBitmap above;
    Scan(TConditionOp::Less, f, 0, s.data(), false, true, bitmap);
    Scan(TConditionOp::Greater, f, 0, s2.data(), false, true, above);
    bitmap.OrWith(above);
  }

  void BetweenBitmap(TRecordsBitmap& bitmap, bool notBetween, const TExpToken* low, const TExpToken* high,
                     const TFieldDefinition& f) {
    bitmap.SetSize(slots_);
    bitmap.ClearAll();
    TKey s{}, e{};
    // Both keys are complete before any scan: ConstantKey copies each constant out of the shared
    // record buffer, so the second call does not disturb the first key.
    const bool lowNull = ConstantKey(low, f, s.data());
    const bool highNull = ConstantKey(high, f, e.data());
    if (f.DataType != kTypeString && lowNull != highNull) {
      // x >= NULL or x <= NULL fails for every value of x (and a NULL x
      // fails the other bound): BETWEEN holds nowhere, NOT BETWEEN for all.
      if (notBetween) bitmap.Assign(Live());
      return;
    }
    c_.BuildConditionKeys(TConditionOp::Between, f.DataType, c_.GetKeyFieldSize(0), 0, s.data(), e.data(),
                          lowNull && highNull, false);
    c_.ScanIndexRange(s.data(), e.data(), bitmap);
    if (notBetween) {
      // The live records outside the interval (NULL keys included, as a
      // NULL value fails BETWEEN).
      bitmap.Invert();
      bitmap.AndWith(Live());
    }
  }

  // On entry the bitmap holds the candidates, on return the answer, which may have bits outside
  // them. parentOp tells whether the candidates may be used to narrow the work: under AND they are
  // the only records tested, otherwise EvaluateRecords starts from all slots. Level must have
  // rated the tree before.
  void Build(TRecordsBitmap& bitmap, TExpToken* n, uint8_t parentOp) {
    bitmap.SetSize(slots_);
    if (!ContainsColumnReference(n)) {
      TFilterColumns columns(c_);
      TEvaluationContext ctx{nullptr, &columns, c_.GetLocaleId(), FilterServices()};
      EvaluateExpression(n, ctx);
      // False leaves no record. True under AND keeps the candidates as they are; elsewhere there
      // may be no meaningful candidates, so the live records are the answer.
      if (!OperandIsTrue(*n)) bitmap.ClearAll();
      else if (parentOp != kParentAnd) bitmap.Assign(Live());
      return;
    }
    const uint8_t level = n->OptimizeLevel;
    bool ci = false;
    if (level >= kPartiallyOptimized) {
      switch (n->Kind) {
        case tokkind::Unary:
          if (n->OpCode == opcode::Not) {
            // With candidates 1, 2, 3 and an operand that passes record 2, the inverted set holds
            // 1, 3 and slots outside the candidates. The live records take out the deleted slots,
            // and the caller's own intersection takes out the others.
            TRecordsBitmap copy;
            copy.Assign(bitmap);
            Build(copy, n->Left, opcode::Not);
            copy.Invert();
            copy.AndWith(Live());
            bitmap.Assign(copy);
          } else {
            Build(bitmap, n->Left, parentOp);
          }
          return;
        case tokkind::Binary:
          if (n->OpCode == opcode::And) {
            // The left answer becomes the candidate set of the right. With candidates 1 to 6 and
            // an index answer of 2, 4 and 9 on the left, an unindexed right side reads just
            // records 2 and 4. The intersection in between is needed because an index answer
            // ignores the candidates.
            TRecordsBitmap left, right;
            left.Assign(bitmap);
            Build(left, n->Left, kParentAnd);
            left.AndWith(bitmap);
            right.Assign(left);
            Build(right, n->Right, kParentAnd);
            right.AndWith(left);
            bitmap.Assign(right);
            return;
          }
          if (n->OpCode == opcode::Or) {
            // Each side on the candidates: (L ∩ C) ∪ (R ∩ C) = (L ∪ R) ∩ C.
            TRecordsBitmap left, right;
            left.Assign(bitmap);
            Build(left, n->Left, opcode::Or);
            right.Assign(bitmap);
            Build(right, n->Right, opcode::Or);
            left.OrWith(right);
            bitmap.Assign(left);
            return;
          }
          if (IsComparisonOp(n->OpCode)) {
            // No break inside the indexed branches is an error: it leaves the switch for
            // EvaluateRecords at the end, with the bitmap still holding the candidates.
            if (IsTextSearchCall(n->Left)) {
              if (TextSearchBitmap(bitmap, n)) return;
              break;  // the index declined: record by record
            }
            const TFieldDefinition* f = IndexableColumn(n->Left, n->CaseInsensitive, false, ci);
            TIndexGuard guard(c_);
            // The index chosen while rating was given back by its guard, so it is selected again
            // here. If none fits any more, the condition is still answered, from the records.
            if (f != nullptr && c_.SelectIndexForField(f->FieldNumber, ci)) {
              ComparisonBitmap(bitmap, n->OpCode, 0, n->Right, *f);
              return;
            }
          }
          break;
        case tokkind::Compare: {
          const TFieldDefinition* f = IndexableColumn(n->Left, n->CaseInsensitive, n->CaseInsensitive, ci);
          TIndexGuard guard(c_);
          if (f != nullptr && c_.SelectIndexForField(f->FieldNumber, ci)) {
            const int partial = f->DataType == kTypeString ? std::max(0, n->PartialLength) : 0;
            ComparisonBitmap(bitmap, n->OpCode, partial, n->Right, *f);
            return;
          }
          break;
        }
        case tokkind::Extended: {
          const TFieldDefinition* f = IndexableColumn(n->GetArgument(0), n->CaseInsensitive, false, ci);
          TIndexGuard guard(c_);
          if (f == nullptr || IsLongNotInList(n) || !c_.SelectIndexForField(f->FieldNumber, ci)) break;
          if (n->OpCode == opcode::InList || n->OpCode == opcode::NotInList) {
            const bool in = n->OpCode == opcode::InList;
            TRecordsBitmap result, item;
            for (size_t i = 1; i < n->ArgumentCount(); ++i) {
              // ComparisonBitmap sizes and clears item on each round, so it can be reused. IN
              // unites the records equal to a member; NOT IN intersects the records that differ
              // from each member. The first member is assigned, as an empty start would make every
              // intersection empty.
              ComparisonBitmap(item, in ? opcode::Equal : opcode::NotEqual, 0, n->GetArgument(i), *f);
              if (i == 1) result.Assign(item);
              else if (in) result.OrWith(item);
              else result.AndWith(item);
            }
            bitmap.Assign(result);
            return;
          }
          if (n->OpCode == opcode::Between || n->OpCode == opcode::NotBetween) {
            BetweenBitmap(bitmap, n->OpCode == opcode::NotBetween, n->GetArgument(1), n->GetArgument(2), *f);
            return;
          }
          break;
        }
        default:
          break;
      }
    }
    if (n->Kind == tokkind::Extended && (n->OpCode == opcode::InSelect || n->OpCode == opcode::NotInSelect)) {
      // Sub-queries are run by the SQL engine's own pass; evaluated here
      // they need its services, so the records are tested one by one.
    }
    // Reached by conditions of level 0 and by those whose index was not available or declined.
    // parentOp passes on whether the bitmap holds candidates to be tested or is to be filled anew.
    c_.EvaluateRecords(bitmap, nullptr, n, parentOp);
  }

  // Answers a TEXTSEARCH comparison from the full-text index; false
  // (bitmap untouched) when the index cannot answer it.
  bool TextSearchBitmap(TRecordsBitmap& bitmap, const TExpToken* cmp) {
    uint16_t field = 0;
    std::string words;
    bool complement = false;
    if (!TextSearchParts(cmp, field, words, complement)) return false;
    TRecordsBitmap found;
    {
      // The guard ends with this block, before Live switches indexes under a guard of its own. A
      // refused search returns before the caller's bitmap has been written, so its candidates
      // survive for the test by record.
      TIndexGuard guard(c_);
      if (!c_.SearchTextIndex(field, words, found)) return false;
    }
    found.SetSize(slots_);
    if (complement) {
      found.Invert();
      found.AndWith(Live());
    }
    bitmap.Assign(found);
    return true;
  }

  int32_t Slots() const { return slots_; }

 private:
  TDataCursor& c_;
  int32_t slots_;
  std::vector<uint8_t> record_;
  // Filled on the first call of Live and then reused, with liveBuilt_ telling an empty table's
  // result from one not yet built.
  TRecordsBitmap live_;
  bool liveBuilt_ = false;
};

namespace {

// Turns "5 < Qty" into "Qty > 5" at the top of a condition.
void NormalizeComparison(TExpToken* root) {
  TExpToken* n = root;
  while (n != nullptr && n->Kind == tokkind::Unary) n = n->Left;
  if (n == nullptr || n->Kind != tokkind::Binary || !IsComparisonOp(n->OpCode)) return;
  if (n->Left == nullptr || n->Right == nullptr) return;
  if (ContainsColumnReference(n->Right) && !ContainsColumnReference(n->Left)) ReverseComparison(n);
}

}  // namespace

// --- Creating and dropping --------------------------------------------------------------------------------

TFilter* TDataCursor::AddFilter(const TFilterArgs& args) {
  // Takes the caller's tree at once when ownership is passed, so each error raised below frees it.
  // It lets go only in the branch where the filter itself becomes the owner; a borrowed tree
  // leaves this pointer null.
  TokenTreePtr given(args.OwnsExpression ? args.Expression : nullptr);
  if (Filters.size() >= kMaxCursorFilters) {
    TErrorContext e;
    e.Code = BRDB_INTERNALLIMIT;
    e.Table = GetDisplayName();
    e.Message = "Too many filters defined for the table '" + GetDisplayName() + "'";
    RaiseEngineError(e);
  }
  auto raiseFilter = [&](const std::string& text) {
    TErrorContext e;
    e.Code = BRDB_INVALIDFILTER;
    e.Table = GetDisplayName();
    e.Database = GetDatabaseName();
    e.Message = text;
    RaiseEngineError(e);
  };
  auto filter = std::make_unique<TFilter>(*this);
  filter->Trailing = args.Trailing;
  if (!args.FilterText.empty()) {
    TExpressionParser parser(this);
    parser.ErrorCode = BRDB_INVALIDFILTER;
    parser.DatabaseName = GetDatabaseName();
    parser.TableName = GetDisplayName();
    parser.Context = "filter expression";
    parser.CustomFunctions = FilterFunctions();
    parser.SetExpressionText(args.FilterText);
    parser.NextToken();
    TokenTreePtr parsed(parser.ParseExpression(parseopt::Filter));
    // The parser stops where an expression is complete, so anything left in the text, as in "Qty >
    // 5 Name", has to be rejected here.
    if (!parser.IsToken(toktype::End)) parser.InvalidExpressionError();
    TExpressionVerifier verifier(this);
    verifier.ErrorCode = BRDB_INVALIDFILTER;
    verifier.DatabaseName = GetDatabaseName();
    verifier.TableName = GetDisplayName();
    verifier.Context = "filter expression";
    verifier.CustomFunctions = FilterFunctions();
    // The lookup binds each column name to this cursor and fills in its type, which the
    // verification and the later evaluation depend on.
    verifier.SetColumnLookup(this, [](void* owner, TExpToken& t) {
      return static_cast<TDataCursor*>(owner)->LookupFilterColumn(t);
    });
    verifier.Verify(parsed.get(), true, true);
    // Checked before preparation: OperandIsTrue decides on each record later, so a condition such
    // as "Qty + 1" has no place as a filter.
    if (parsed->DataType != kTypeBoolean) raiseFilter("filter expression must be a boolean expression");
    NormalizeComparison(parsed.get());
    TFilterColumns columns(*this);
    TEvaluationContext ctx{nullptr, &columns, LocaleId, FilterServices()};
    TExpToken* prepared = PrepareConditionTree(parsed.get(), ctx, args.CaseInsensitive, args.NoPartialCompare);
    if (prepared == nullptr) raiseFilter("invalid filter specified");
    filter->Expression = prepared;
    filter->OwnsExpression = true;
  } else if (args.Expression != nullptr) {
    filter->Expression = args.Expression;
    filter->OwnsExpression = args.OwnsExpression;
    given.release();
  } else if (args.Callback) {
    filter->IsCallback = true;
    filter->Callback = args.Callback;
    filter->CallbackData = args.CallbackData;
  } else {
    raiseFilter("invalid filter specified");
  }
  // For a remote cursor the filter is handed over and not rated here. Callback filters are not
  // rated either, as there is no tree to look into.
  if (remote_) {
    remote_->AddFilter(*filter);
  } else if (!filter->IsCallback) {
    TReadStep step(*this);
    // The order matters: reordering compares the levels and costs the first rating stored in the
    // nodes. Once conditions have moved, the AND nodes above them hold figures for the old
    // arrangement, so the tree is rated a second time.
    filter->OptimizeLevel = GetFilterOptimizeLevel(filter->Expression, args.WithCosts);
    filter->Reordered = MoveBestConditionFirst(filter->Expression, args.WithCosts);
    if (filter->Reordered) filter->OptimizeLevel = GetFilterOptimizeLevel(filter->Expression, args.WithCosts);
  }
  // The handle is the address of the filter object itself, which stays the same when the owning
  // pointer moves into the vector or the vector grows.
  TFilter* handle = filter.get();
  if (args.Trailing) {
    Filters.push_back(std::move(filter));
  } else {
    // Ordinary filters go in before the first trailing one. ApplyFilter narrows a trailing filter
    // by those that precede it, so the trailing ones have to stay at the end.
    auto at = std::find_if(Filters.begin(), Filters.end(), [](const auto& f) { return f->Trailing; });
    Filters.insert(at, std::move(filter));
  }
  return handle;
}

// The filters an operation acts on: the one given (BRDB_NOSUCHFILTER when it is not
// on the cursor) or all of them.
std::vector<TFilter*> TDataCursor::TargetFilters(TDataCursor& c, TFilter* filter) {
  std::vector<TFilter*> out;
  for (auto& f : c.Filters)
    if (filter == nullptr || f.get() == filter) out.push_back(f.get());
  if (filter != nullptr && out.empty()) {
    TErrorContext e;
    e.Code = BRDB_NOSUCHFILTER;
    e.Table = c.GetDisplayName();
    e.Message = "Invalid filter handle specified for the table '" + c.GetDisplayName() + "'";
    RaiseEngineError(e);
  }
  return out;
}

// A trailing filter narrowed by the filters before it must be rebuilt
// when one of those changes, or its bitmap would keep their records out.
bool TDataCursor::HasNarrowedTrailingFilter(const TDataCursor& c) {
  for (const auto& f : c.Filters)
    if (f->Active && f->Trailing && f->OptimizeLevel != kFullyOptimized) return true;
  return false;
}

void TDataCursor::UpdateFilteredFlag() {
  bool any = false;
  for (const auto& f : Filters) any = any || f->Active;
  // Natural order counts as filtered even without an active filter, so the cursor then has a
  // FilterBitmap to work with. RecountFiltered fills it with all slots in that case.
  Filtered = any || IsNaturalOrder();
}

bool TDataCursor::HasActiveCallbackFilter() const {
  for (const auto& f : Filters)
    if (f->Active && f->IsCallback) return true;
  return false;
}

// After the filter set changed: recombine, then find the current record
// again (which rebuilds the key list).
void TDataCursor::Refilter(TDataCursor& c) {
  c.RecountFiltered();
  c.Resynchronize();
}

void TDataCursor::DropFilter(TFilter* filter, bool noRemote) {
  // The handles are collected first, since the loop below erases from Filters. An unknown handle
  // raises before the remote request and before anything is changed.
  std::vector<TFilter*> targets = TargetFilters(*this, filter);
  if (remote_ && !noRemote) remote_->FilterRequest(REQUEST_DROPFILTER, filter);
  bool rebuild = false;
  for (TFilter* t : targets) {
    // Read before the erase, which destroys the filter behind t. Dropping an inactive or a
    // trailing filter needs no rebuild, as other filters' bitmaps are not narrowed by the first
    // and need not be widened for the second.
    rebuild = rebuild || (t->Active && !t->Trailing);
    auto it = std::find_if(Filters.begin(), Filters.end(), [&](const auto& f) { return f.get() == t; });
    if (it != Filters.end()) Filters.erase(it);
  }
  UpdateFilteredFlag();
  if (!IsOpen || IsRemote()) return;
  TReadStep step(*this);
  if (rebuild && HasNarrowedTrailingFilter(*this)) ApplyAllFilters();
  Refilter(*this);
}

void TDataCursor::ActivateFilter(TFilter* filter) {
  std::vector<TFilter*> targets = TargetFilters(*this, filter);
  if (remote_) remote_->FilterRequest(REQUEST_ACTIVATEFILTER, filter);
  // The flag must be set before the bitmaps are built, because ApplyAllFilters skips inactive
  // filters. A single filter is built alone only while the other bitmaps still match the files;
  // otherwise old and new states would be mixed in one result.
  for (TFilter* t : targets) t->Active = true;
  UpdateFilteredFlag();
  if (!IsOpen || IsRemote()) return;
  TReadStep step(*this);
  const auto start = std::chrono::steady_clock::now();
  // The filters already active are built again too when records changed
  // since they were made.
  if (filter == nullptr || !FilterBitmapsCurrent()) ApplyAllFilters();
  else ApplyFilter(*filter);
  const auto stop = std::chrono::steady_clock::now();
  // The time in seconds covers building the bitmaps, not the recount and repositioning in
  // Refilter.
  FilterTime = stop > start ? std::chrono::duration<double>(stop - start).count() : 0.0;
  Refilter(*this);
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
  std::vector<TFilter*> targets = TargetFilters(*this, filter);
  if (remote_) remote_->FilterRequest(REQUEST_DEACTIVATEFILTER, filter);
  bool rebuild = false;
  for (TFilter* t : targets) {
    rebuild = rebuild || (t->Active && !t->Trailing);
    // The bitmap is kept but no longer read or maintained while the filter is inactive; activating
    // the filter builds it again.
    t->Active = false;
  }
  UpdateFilteredFlag();
  if (!IsOpen || IsRemote()) return;
  TReadStep step(*this);
  if (rebuild && HasNarrowedTrailingFilter(*this)) ApplyAllFilters();
  Refilter(*this);
}

// --- Building bitmaps -----------------------------------------------------------------------------------------

namespace {
// A range is a pair of keys of the cursor's own index, so it means nothing in natural order or
// without an index. Inside a TIndexGuard the answer is no as well, because the guard turns the
// range off.
bool RangeApplies(const TDataCursor& c) {
  return c.IsRangeActive() && !c.IsNaturalOrder() && c.GetCurrentIndex() != kNoIndexChosen;
}
}  // namespace

// Must run while the range's own index is current, as the stored start and end keys are compared
// with that index's keys.
void TDataCursor::BuildRangeBitmap(TDataCursor& c) {
  c.OptimizeBitmap.SetSize(c.GetLastRecordNumber());
  c.ScanIndexRange(c.tree_.RangeStart().data(), c.tree_.RangeEnd().data(), c.OptimizeBitmap);
}

// Prepares the candidates and lets the tree or the callback reduce them. They are the range's
// records when a range applies, otherwise all slots. A bitmap built under a range may therefore
// say nothing about records outside it.
void TDataCursor::ApplyFilter(TFilter& filter) {
  const int32_t slots = GetLastRecordNumber();
  if (slots <= 0) {
    filter.Bitmap.SetSize(0);
    return;
  }
  FilterBitmap.SetSize(slots);
  bool narrowing = false;
  if (RangeApplies(*this)) {
    BuildRangeBitmap(*this);
    filter.Bitmap.Assign(OptimizeBitmap);
    narrowing = true;
  } else {
    filter.Bitmap.SetSize(slots);
    filter.Bitmap.SetAll();
  }
  // A trailing filter that must read records is spared those already rejected by the active
  // filters before it. If these leave 30 of 10000 records, 30 are tested. A fully indexed filter
  // would gain nothing, since its scan ignores the candidates.
  if (filter.Trailing && filter.OptimizeLevel != kFullyOptimized) {
    for (const auto& g : Filters) {
      if (g.get() == &filter) break;
      if (!g->Active) continue;
      if (!narrowing) filter.Bitmap.Assign(g->Bitmap);
      else filter.Bitmap.AndWith(g->Bitmap);
      narrowing = true;
    }
  }
  filter.Bitmap.SetSize(slots);
  // AND tells the builder that the set bits are real candidates. With 0 nothing has narrowed them
  // yet, and EvaluateRecords starts from all slots.
  const uint8_t parentOp = narrowing ? kParentAnd : 0;
  if (filter.IsCallback) {
    filter.OptimizeLevel = kUnoptimized;
    EvaluateRecords(filter.Bitmap, &filter, nullptr, parentOp);
  } else if (filter.Expression != nullptr) {
    TFilterBuilder(*this).Build(filter.Bitmap, filter.Expression, parentOp);
  }
}

void TDataCursor::ApplyAllFilters() {
  // List order is needed here: a trailing filter reads the bitmaps of the filters before it, so
  // those have to be rebuilt first.
  for (const auto& f : Filters)
    if (f->Active) ApplyFilter(*f);
  MarkFilterBitmapsCurrent();
}

bool TDataCursor::FilterBitmapsCurrent() const {
  // For a closed or remote cursor there are no files to compare with, so the flag alone decides.
  if (!FilterBitmapsValid || !IsOpen || IsRemote()) return FilterBitmapsValid;
  TLocalTableFiles& f = Files();
  // A write to the data, index or blob file changes its count and so makes the three numbers
  // differ from those stored at the last full build. MarkFilterBitmapsCurrent must take the same
  // three in the same order, with 0 for a blob file that is not open.
  const std::array<uint32_t, 3> now{static_cast<uint32_t>(f.Data().GetChangeCount()),
                                    static_cast<uint32_t>(f.Index().GetChangeCount()),
                                    f.Blob().IsOpen() ? static_cast<uint32_t>(f.Blob().GetChangeCount()) : 0u};
  return now == FilterBitmapsState;
}

void TDataCursor::MarkFilterBitmapsCurrent() {
  if (!IsOpen || IsRemote()) return;
  TLocalTableFiles& f = Files();
  FilterBitmapsState = {static_cast<uint32_t>(f.Data().GetChangeCount()),
                        static_cast<uint32_t>(f.Index().GetChangeCount()),
                        f.Blob().IsOpen() ? static_cast<uint32_t>(f.Blob().GetChangeCount()) : 0u};
  FilterBitmapsValid = true;
}

// Combines bitmaps that already exist and evaluates no condition, so the active filters must have
// been applied before. Starting from the range or from all slots, each active filter can only take
// records away.
void TDataCursor::RecountFiltered() {
  if (!Filtered) {
    // Nothing filters: every record counts.
    FilteredCount = IsOpen ? static_cast<int32_t>(GetRecordCount()) : 0;
    return;
  }
  const int32_t slots = GetLastRecordNumber();
  if (slots <= 0) {
    FilterBitmap.SetSize(0);
    FilteredCount = 0;
    return;
  }
  FilterBitmap.SetSize(slots);
  bool any = false;
  for (const auto& f : Filters) any = any || f->Active;
  const bool range = RangeApplies(*this);
  if (range) {
    BuildRangeBitmap(*this);
    FilterBitmap.Assign(OptimizeBitmap);
  } else {
    FilterBitmap.SetAll();
  }
  for (const auto& f : Filters)
    if (f->Active) FilterBitmap.AndWith(f->Bitmap);
  // With neither range nor filter all bits are set, those of deleted slots too. Of 10 slots with 2
  // deleted, counting bits would give 10, so the table's record count of 8 is used.
  if (!range && !any) {
    FilteredCount = static_cast<int32_t>(GetRecordCount());
    return;
  }
  FilteredCount = FilterBitmap.CountSet();
  if (range) FilteredCount = std::min<int32_t>(FilteredCount, static_cast<int32_t>(GetRecordCount()));
}

void TDataCursor::BuildFilterKeyList() {
  // An empty list means that there is no list, so each early return below leaves the cursor
  // working from the bitmap alone.
  FilterKeyList.clear();
  const int32_t slots = GetLastRecordNumber();
  if (!Filtered || slots <= 0 || IsNaturalOrder() || KeyDesc().Slot == kNoIndexChosen || RangeActive ||
      FilteredCount <= 0)
    return;
  const double threshold = GetSession().Engine().Settings.TableFilterIndexThreshhold;
  if (threshold > 100) return;  // out-of-range settings are ignored
  // The threshold is a percentage of the slots. With a setting of 5, 500 passing records of 20000
  // give 2.5 percent and a list is built, while 1200 give 6 percent and none is. This bounds the
  // records read and the keys kept in memory.
  if (static_cast<double>(FilteredCount) / static_cast<double>(slots) * 100.0 > threshold) return;
  // The keys are valid for this index alone; UpdateFilterKeyList compares the slot before it
  // touches the list.
  FilterKeyListIndex = KeyDesc().Slot;
  std::vector<uint8_t> record;
  // FindNext moves r to the next set bit after it, so the loop has no step of its own; starting
  // from 0 reaches record 1.
  for (int32_t r = 0; FilterBitmap.FindNext(r);) {
    if (!ReadSlot(*this, r, record) || GetRecordStatus(record.data()) == kRecordDeleted) continue;
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    BuildKey(record.data(), key.data());
    // BuildKey is given a buffer of the full key size, and the key is then cut to the index's
    // length before it is stored.
    key.resize(KeyDesc().Length);
    FilterKeyList.push_back(std::move(key));
  }
  // The bitmap delivers records in physical order, but the later insertions and removals use
  // binary search and need the keys in index order.
  std::sort(FilterKeyList.begin(), FilterKeyList.end(),
            [&](const auto& a, const auto& b) { return CompareKeys(a.data(), b.data(), KeyDesc().Length) < 0; });
}

// --- Optimiser entry points ------------------------------------------------------------------------------------

uint8_t TDataCursor::GetFilterOptimizeLevel(TExpToken* node, bool withCosts) {
  // Besides returning the root's level, the rating is written into the nodes of the tree, which
  // MoveBestConditionFirst and Build then use.
  if (remote_) return remote_->GetFilterOptimizeLevel(node, withCosts);
  if (node == nullptr) return kUnoptimized;
  TIndexGuard guard(*this);
  return TFilterBuilder(*this).Level(node, withCosts);
}

// Needs a tree that GetFilterOptimizeLevel has already rated. The root gets depth 1 and no parent
// as the starting point for the depths below it.
bool TDataCursor::MoveBestConditionFirst(TExpToken* node, bool withCosts) {
  if (node == nullptr) return false;
  node->AndDepth = 1;
  node->Parent = nullptr;
  return TDataCursor::TFilterBuilder::ReorderAnd(node, withCosts);
}

// Among the indexes that start with the field, picks the one with the smallest key, since its scan
// reads the fewest bytes; of equal sizes the first stays. Only the leading key field counts,
// because a condition becomes an interval of keys. On success that index is left current, so
// callers hold a TIndexGuard.
bool TDataCursor::SelectIndexForField(uint16_t fieldNo, bool caseInsensitive) {
  const TFieldDefinition* f = TableFieldByNumber(fieldNo);
  if (f == nullptr) return false;
  const bool string = f->DataType == kTypeString;
  int32_t best = -1;
  uint16_t bestSize = 0;
  for (int32_t i = 0; i < IndexCount(); ++i) {
    const TIndexDescriptor& d = IndexFile().GetIndexDescriptor(static_cast<size_t>(i));
    if (d.IsEmpty() || d.FullText != 0 || d.KeyFieldCount == 0 || d.KeyFields[0] != fieldNo) continue;
    // Case matters for strings alone: an exact comparison cannot be answered by a case-insensitive
    // index, nor the reverse. Other types accept either kind.
    if (string && (d.CaseInsensitive != 0) != caseInsensitive) continue;
    if (best < 0 || d.KeySize < bestSize) {
      best = i;
      bestSize = d.KeySize;
    }
  }
  if (best < 0) return false;
  if (KeyDesc().Slot != best) SetCurrentIndex(best);
  return true;
}

// --- Index scans -------------------------------------------------------------------------------------------------

void TDataCursor::ScanIndexRange(const uint8_t* startKey, const uint8_t* endKey, TRecordsBitmap& bitmap) {
  bitmap.SetSize(GetLastRecordNumber());
  bitmap.ClearAll();
  if (IsNaturalOrder() || KeyDesc().Slot == kNoIndexChosen || CompareKeys(startKey, endKey, KeyDesc().Length) > 0) return;
  struct TRetry {};
  auto fetch = [&](uint32_t number) {
    TPage* page = nullptr;
    // A page that cannot be had abandons the whole attempt, and the scan starts again from the
    // root.
    if (!tree_.GetPage(number, page)) throw TRetry{};
    // The page is copied and released at once, so no buffer stays held while its keys are walked
    // or the next page is fetched.
    TPageImage image = *page;
    TIndexTree::ReleasePage(page);
    if (image.GetKeyCount() == 0 || image.Layout().KeySize != KeyDesc().Length) RaiseIndexCorrupt();
    return image;
  };
  auto lowerBound = [&](const TPageImage& p) { return tree_.LowerBound(p, startKey, KeyDesc().Length); };
  for (int attempt = 1;; ++attempt) {
    try {
      // Drops the bits of an abandoned attempt, which may no longer be right when the scan begins
      // anew.
      bitmap.ClearAll();
      uint32_t number = IndexFile().GetRootPage(static_cast<size_t>(KeyDesc().Slot));
      if (number == 0) return;
      TPageImage page;
      for (int level = 1;; ++level) {
        // Bounds the descent, so that damaged pointers forming a loop end in an error instead of
        // running on.
        if (level > kMaxTreeLevels) RaiseIndexCorrupt();
        page = fetch(number);
        if (page.IsLeaf()) break;
        if (!page.IsNode()) RaiseIndexCorrupt();
        // Follows the entry before the first one not below the start key, as the range may begin
        // inside that child. With node keys 10, 20, 30 and start 25, the lower bound is entry 3
        // and entry 2 is followed. A start below all keys would give 0, which max raises to entry
        // 1.
        number = page.GetKeyPointer(std::max(1, lowerBound(page) - 1));
      }
      int entry = lowerBound(page);
      // A leaf chain cannot be longer than the index has pages, so passing this limit means the
      // chain runs in a circle.
      const int64_t limit = static_cast<int64_t>(GetIndexPageCount()) + 1;
      for (int64_t pages = 0;; ++pages) {
        if (pages > limit) RaiseIndexCorrupt();
        // The lower bound can lie one past the last key of the first leaf. The loop then does
        // nothing, and the scan goes on with the next leaf.
        for (; entry <= page.GetKeyCount(); ++entry) {
          // Keys ascend along the chain, so the first one above the end finishes the scan.
          if (CompareKeys(page.GetKey(entry), endKey, KeyDesc().Length) > 0) return;
          bitmap.SetBit(static_cast<int32_t>(page.GetKeyPointer(entry)));
        }
        const uint32_t next = page.GetNextPage();
        if (next == 0) return;
        page = fetch(next);
        if (!page.IsLeaf()) RaiseIndexCorrupt();
        entry = 1;
      }
    } catch (const TRetry&) {
      if (attempt >= 3) RaiseIndexCorrupt();
    }
  }
}

int64_t TDataCursor::CountKeysInRange(const uint8_t* startKey, const uint8_t* endKey) {
  return CountKeysInInterval(startKey, endKey);
}

// --- Record by record ---------------------------------------------------------------------------------------------

void TDataCursor::EvaluateRecords(TRecordsBitmap& bitmap, TFilter* callbackFilter, TExpToken* condition,
                                  uint8_t parentOp) {
  const int32_t slots = GetLastRecordNumber();
  bitmap.SetSize(slots);
  // Under AND only the bits already set are tested. Otherwise the bitmap may hold nothing usable
  // and testing starts from all slots; records that are deleted or fail lose their bit below.
  if (parentOp != kParentAnd) bitmap.SetAll();
  const int32_t n = parentOp == kParentAnd ? bitmap.CountSet() : slots;
  const int32_t maxLocks = std::max<int32_t>(1, GetSession().Engine().Settings.TableMaxReadLockCount);
  // Spreads the lock releases over the work. With 10000 candidates and a setting of 100, the lock
  // is given up after every 100 records; with 50 candidates the division gives 0, raised to 1, so
  // it happens after each one.
  const int32_t every = std::max<int32_t>(1, n / maxLocks);
  TFilterColumns columns(*this);
  std::vector<uint8_t> record;
  // Records come in runs straight from the file, past the cache: a whole
  // table's worth would only churn it, and a lookup per record costs more
  // than the copy. A record the cache holds is read through it (its image
  // there is the current one); a run never outlives the read lock it was
  // read under.
  TDataFile& data = DataFile();
  const int32_t unitSize = data.GetBufferSize();
  constexpr int32_t kRunRecords = 64;
  std::vector<uint8_t> run;
  int32_t runFirst = 0, runCount = 0;
  auto readRecord = [&](int32_t r) {
    // A record inside the current run is served from memory; any other starts a new run at itself.
    // If no run can be read, ReadSlot fetches the single record.
    if (r < runFirst || r >= runFirst + runCount) {
      runFirst = r;
      runCount = 0;
      if (unitSize > 0 && r >= 1 && r <= GetLastRecordNumber()) {
        // The run ends at the last record the bitmap still asks for.
        int32_t span = 1;
        for (int32_t q = r; bitmap.FindNext(q) && q - r < kRunRecords;) span = q - r + 1;
        // Sized for a full run whatever the span, so the buffer keeps one size. With bits set at
        // r, r + 3 and r + 70, the span is 4, because the third lies beyond the 64 records a run
        // may cover.
        run.resize(static_cast<size_t>(kRunRecords) * static_cast<size_t>(unitSize));
        runCount = data.ReadRecordImages(r, span, run.data());
      }
      if (runCount <= 0) {
        runCount = 0;
        return ReadSlot(*this, r, record);
      }
    }
    record.resize(RecordSize);
    // The stored image may be shorter or longer than the record, so the smaller size is copied and
    // the remainder zeroed, as in ReadSlot.
    const size_t bytes = std::min<size_t>(RecordSize, static_cast<size_t>(unitSize));
    std::memcpy(record.data(), run.data() + static_cast<size_t>(r - runFirst) * static_cast<size_t>(unitSize), bytes);
    if (bytes < RecordSize) std::memset(record.data() + bytes, 0, RecordSize - bytes);
    // Conditions on computed fields see their values.
    if (HasComputed() && GetRecordStatus(record.data()) != kRecordDeleted) EvaluateComputedFields(record.data());
    return true;
  };
  int32_t visited = 0;
  for (int32_t r = 0; bitmap.FindNext(r);) {
    // Starts as failed, so a slot that cannot be read or holds a deleted record loses its bit.
    // Clearing the current bit does not disturb the loop, as FindNext searches on from r.
    bool pass = false;
    if (readRecord(r) && GetRecordStatus(record.data()) != kRecordDeleted) {
      try {
        if (callbackFilter != nullptr) {
          pass = callbackFilter->Callback(callbackFilter->CallbackData, RecordSize, record.data(), r);
        } else if (condition != nullptr) {
          TEvaluationContext ctx{record.data(), &columns, LocaleId, FilterServices()};
          EvaluateExpression(condition, ctx);
          pass = OperandIsTrue(*condition);
        }
      } catch (const EBRDBEngineError& e) {
        // A key or record that was deleted meanwhile makes this record fail; other errors end the
        // whole evaluation.
        if (e.ErrorCode() != BRDB_KEYORRECDELETED) throw;
        pass = false;
      }
    }
    if (!pass) bitmap.ClearBit(r);
    if (++visited % every == 0) {
      // Let other sessions write between batches; the next read takes the
      // lock again.
      UnlockRead();
      CheckTableChanges();
      runCount = 0;
    }
  }
}

void TDataCursor::RemoveDeletedRecords(TRecordsBitmap& bitmap) {
  TFilterBuilder builder(*this);
  // The primary index has keys for live records only, so intersecting with them removes the
  // deleted ones without reading any record.
  bitmap.AndWith(builder.Live());
}

// --- Columns -------------------------------------------------------------------------------------------------------

bool TDataCursor::LookupFilterColumn(TExpToken& token) const {
  const TFieldDefinition* f = nullptr;
  // The two system names are tried before the table's own fields, so a field with the same name
  // cannot hide them. False leaves it to the caller to report an unknown column.
  if (CompareShortText(token.Name, "RecordID") == 0) f = FieldByNumber(kRecordIDFieldNumber);
  else if (CompareShortText(token.Name, "RecordHash") == 0) f = FieldByNumber(kRecordHashFieldNumber);
  else
    for (const TFieldDefinition& d : FieldDefs)
      if (CompareShortText(d.Name, token.Name) == 0) f = &d;
  if (f == nullptr || f->FieldNumber == 0) return false;
  token.FieldNo = f->FieldNumber;
  token.TableName.clear();
  token.DataType = f->DataType;
  token.SubType = f->SubType;
  // A blob gets a nominal size of 8 here; its actual value is read and sized when the column is
  // evaluated.
  token.SetDataSize(f->DataType == kTypeBlob ? 8 : f->PhysicalSize);
  token.Scale = f->Scale;
  // The stored cursor is what TFilterTextServices later casts back to run a text search on this
  // column.
  token.Source = const_cast<TDataCursor*>(this);
  return true;
}

// Loads a column's value from a record buffer into the token, overwriting what the previous record
// left there. A missing field or record counts as NULL. LocateThroughFilter also uses this to turn
// its search values into constants.
void TDataCursor::GetFilterColumnValue(const uint8_t* record, TExpToken& token) {
  if (token.Source == nullptr) token.Source = this;
  const TFieldDefinition* f = FieldByNumber(token.FieldNo);
  if (f == nullptr || record == nullptr) {
    token.SetDataSize(1);
    token.Value()[0] = 0;
    token.IsNull = true;
    return;
  }
  if (f->FieldNumber == kRecordIDFieldNumber) {
    const uint32_t id = GetRecordIDOf(record);
    token.SetDataSize(4);
    std::memcpy(token.Value(), &id, 4);
    token.IsNull = false;
    return;
  }
  if (f->FieldNumber == kRecordHashFieldNumber) {
    token.SetDataSize(16);
    // The hash is not laid out like a field: its 16 bytes start at offset 9 of the record and have
    // no null flag before them.
    std::memcpy(token.Value(), record + 9, 16);
    token.IsNull = false;
    return;
  }
  // The flag byte and the value must fit the record, otherwise the reads below would run past its
  // end.
  if (static_cast<size_t>(f->Offset) + 1u + f->PhysicalSize > RecordSize) RaiseIndexCorrupt();
  token.IsNull = record[f->Offset] == 0;
  const uint8_t* value = record + f->Offset + 1;
  if (f->DataType == kTypeString) {
    // A string that fills its field may have no terminator, so the search is bounded by the field
    // size. The token's size counts the added zero byte: "abc" gives 4, and NULL gives 1.
    const size_t len = token.IsNull ? 0 : strnlen(reinterpret_cast<const char*>(value), f->PhysicalSize);
    token.SetDataSize(static_cast<int32_t>(len + 1));
    if (len > 0) std::memcpy(token.Value(), value, len);
    token.Value()[len] = 0;
    return;
  }
  if (f->DataType == kTypeBlob) {
    ReadBlobColumn(*f, record, token);  // read whole, a memo as text
    return;
  }
  token.SetDataSize(f->PhysicalSize);
  // NULL is stored as zeros, so that the previous record's value does not remain behind the flag.
  if (token.IsNull) std::memset(token.Value(), 0, f->PhysicalSize);
  else std::memcpy(token.Value(), value, f->PhysicalSize);
}

// --- Single records -------------------------------------------------------------------------------------------------

bool TDataCursor::KeyInRange(const TDataCursor& c, const uint8_t* record) {
  TKey key{};
  c.BuildKey(record, key.data());
  return c.CompareKeys(key.data(), c.GetRangeStartKey().data(), c.GetKeyLength()) >= 0 &&
         c.CompareKeys(key.data(), c.GetRangeEndKey().data(), c.GetKeyLength()) <= 0;
}

// Updates the range bitmap and every active filter's bit for a record;
// true when it lies in the range and passes them all.
bool TDataCursor::RecheckRecord(TDataCursor& c, int32_t recordNo, const uint8_t* record) {
  const int32_t slots = c.GetLastRecordNumber();
  bool visible = true;
  if (RangeApplies(c)) {
    c.OptimizeBitmap.SetSize(slots);
    const bool in = KeyInRange(c, record);
    in ? c.OptimizeBitmap.SetBit(recordNo) : c.OptimizeBitmap.ClearBit(recordNo);
    visible = in;
  }
  TFilterColumns columns(c);
  // The loop goes on after a failure, because each active filter needs its own bit right: a later
  // RecountFiltered combines these bitmaps again. FilteredCount is left alone; FollowWrittenRecord
  // adjusts it.
  for (const auto& f : c.Filters) {
    if (!f->Active) continue;
    // A newly added record can lie beyond the old end of the bitmap, so the size is brought up to
    // date before its bit is set.
    f->Bitmap.SetSize(slots);
    f->Bitmap.SetBit(recordNo);
    bool pass = false;
    try {
      if (f->IsCallback) {
        pass = f->Callback(f->CallbackData, c.GetRecordSize(), record, recordNo);
      } else if (f->Expression != nullptr) {
        TEvaluationContext ctx{record, &columns, c.GetLocaleId(), FilterServices()};
        EvaluateExpression(f->Expression, ctx);
        pass = OperandIsTrue(*f->Expression);
      }
    } catch (const EBRDBEngineError& e) {
      if (e.ErrorCode() != BRDB_KEYORRECDELETED) throw;
    }
    if (!pass) f->Bitmap.ClearBit(recordNo);
    visible = visible && pass;
  }
  c.FilterBitmap.SetSize(slots);
  visible ? c.FilterBitmap.SetBit(recordNo) : c.FilterBitmap.ClearBit(recordNo);
  return visible;
}

bool TDataCursor::CheckRecordVisible(int32_t recordNo, const uint8_t* record) {
  if (IsNaturalOrder() && !Filtered) return true;
  if (GetLastRecordNumber() <= 0) return false;
  // A deleted record is taken out of the bitmaps and the count as soon as it is met, so it isn't
  // offered again.
  if (GetRecordStatus(record) == kRecordDeleted) {
    if (Filtered) ExcludeDeletedRecord(recordNo);
    return false;
  }
  if (Filtered) return RecheckRecord(*this, recordNo, record);
  // Without a filter there are no bitmaps to maintain, and comparing the record's key with the
  // range is enough.
  return !RangeActive || KeyInRange(*this, record);
}

// Brings the bits of one record up to date from its present contents; an unfiltered cursor has
// none to keep.
void TDataCursor::RecheckChangedRecord(int32_t recordNo, const uint8_t* record) {
  if (!Filtered || GetLastRecordNumber() <= 0) return;
  if (GetRecordStatus(record) == kRecordDeleted) ExcludeDeletedRecord(recordNo);
  else RecheckRecord(*this, recordNo, record);
}

// Follows an insert, update or delete without rebuilding a bitmap. A null newRecord means the
// record was deleted, and oldRecord supplies the key to take from the key list.
void TDataCursor::FollowWrittenRecord(int32_t recordNo, const uint8_t* newRecord, const uint8_t* oldRecord) {
  if (!Filtered || recordNo < 1 || GetLastRecordNumber() <= 0) return;
  if (newRecord == nullptr) {
    ExcludeDeletedRecord(recordNo);
  } else {
    // Must be read before RecheckRecord rewrites the bit. An update that makes a visible record
    // fail gives true and then false, so the count drops by one; without a change of visibility it
    // stays.
    const bool before = FilterBitmap.GetBit(recordNo);
    const bool after = RecheckRecord(*this, recordNo, newRecord);
    if (before != after) FilteredCount += after ? 1 : -1;
    if (FilteredCount < 0) FilteredCount = 0;
  }
  // Comes last, because it looks at the record's new bit in FilterBitmap to decide whether the key
  // belongs in the list.
  UpdateFilterKeyList(recordNo, newRecord, oldRecord);
}

void TDataCursor::UpdateFilterKeyList(int32_t recordNo, const uint8_t* newRecord, const uint8_t* oldRecord) {
  if (FilterKeyList.empty()) return;
  if (FilterKeyListIndex != KeyDesc().Slot) {
    // A list of another index cannot follow this change: it goes, and
    // the next recalculation builds one for the index then current.
    FilterKeyList.clear();
    return;
  }
  // The old key goes first, even when the record still passes, since an update may have changed
  // it. A record whose key moves from 5 to 9 would otherwise be listed twice.
  if (oldRecord != nullptr) RemoveFilterKey(oldRecord);
  if (newRecord == nullptr || !FilterBitmap.GetBit(recordNo)) return;
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  BuildKey(newRecord, key.data());
  key.resize(KeyDesc().Length);
  // Inserting at the lower bound keeps the list sorted, as the binary search in RemoveFilterKey
  // requires.
  auto at = std::lower_bound(FilterKeyList.begin(), FilterKeyList.end(), key, [&](const auto& a, const auto& b) {
    return CompareKeys(a.data(), b.data(), KeyDesc().Length) < 0;
  });
  FilterKeyList.insert(at, std::move(key));
}

void TDataCursor::ExcludeDeletedRecord(int32_t recordNo) {
  OptimizeBitmap.ClearBit(recordNo);
  for (const auto& f : Filters)
    if (f->Active) f->Bitmap.ClearBit(recordNo);
  // The count drops only if the record was still counted, so excluding the same record twice
  // subtracts it once.
  if (FilterBitmap.GetBit(recordNo)) {
    FilterBitmap.ClearBit(recordNo);
    if (FilteredCount > 0) --FilteredCount;
  }
}

void TDataCursor::RemoveFilterKey(const uint8_t* record) {
  if (FilterKeyList.empty()) return;
  TKey key{};
  BuildKey(record, key.data());
  // The list is sorted: a write through a filtered cursor costs a search,
  // not a walk over every passing key.
  auto it = std::lower_bound(FilterKeyList.begin(), FilterKeyList.end(), key,
                             [&](const auto& a, const TKey& b) { return CompareKeys(a.data(), b.data(), KeyDesc().Length) < 0; });
  // The lower bound may be a neighbouring key when the record was never listed, so the key is
  // compared again before it is erased.
  if (it != FilterKeyList.end() && CompareKeys(it->data(), key.data(), KeyDesc().Length) == 0) FilterKeyList.erase(it);
}

// --- Locate through a filter -------------------------------------------------------------------------------------

bool TDataCursor::LocateThroughFilter(const TLocateArgs& args) {
  // The tree: (field1 = value1) AND (field2 = value2) ..., compare nodes
  // with the case option, the last string field compared over the given
  // prefix.
  TExpToken* root = nullptr;
  TokenTreePtr guardTree;
  for (int i = 0; i < args.FieldCount; ++i) {
    const TFieldDefinition* f = FieldByNumber(args.FieldNumbers[static_cast<size_t>(i)]);
    if (f == nullptr) return false;
    auto* column = new TExpToken();
    column->Kind = tokkind::Column;
    column->Name = f->Name;
    column->FieldNo = f->FieldNumber;
    column->DataType = f->DataType;
    column->SubType = f->SubType;
    column->SetDataSize(f->DataType == kTypeBlob ? 8 : f->PhysicalSize);
    column->Scale = f->Scale;
    column->Source = this;
    auto* constant = new TExpToken();
    constant->Kind = tokkind::Constant;
    constant->FieldNo = f->FieldNumber;
    // The field number and source are lent to the constant so that GetFilterColumnValue reads
    // args.Values like a record. Both are cleared afterwards, as the token must no longer refer to
    // a column.
    constant->Source = this;
    GetFilterColumnValue(args.Values, *constant);
    constant->FieldNo = 0;
    constant->Source = nullptr;
    constant->DataType = f->DataType;
    constant->SubType = f->SubType;
    constant->Scale = f->Scale;
    auto* compare = new TExpToken();
    compare->Kind = tokkind::Compare;
    compare->OpCode = opcode::Equal;
    compare->DataType = kTypeBoolean;
    compare->SetDataSize(2);
    compare->CaseInsensitive = args.CaseInsensitive;
    compare->Left = column;
    compare->Right = constant;
    // Only the last field can be compared by prefix, and only if it is a string; the fields before
    // it must match whole.
    if (i + 1 == args.FieldCount && f->DataType == kTypeString) compare->PartialLength = args.PartialLength;
    // Each further field is joined on the right, so three fields give ((f1 AND f2) AND f3).
    if (root == nullptr) {
      root = compare;
    } else {
      auto* both = new TExpToken();
      both->Kind = tokkind::Binary;
      both->OpCode = opcode::And;
      both->DataType = kTypeBoolean;
      both->SetDataSize(2);
      both->Left = root;
      both->Right = compare;
      root = both;
    }
    // Released before the reset because the new root already contains the old one; a plain reset
    // would delete a tree that is still in use. From here an early return frees the whole tree.
    guardTree.release();
    guardTree.reset(root);
  }
  if (root == nullptr) return false;

  // Saved before the filter is activated, since activation repositions the cursor.
  const TSavedPosition savedPosition = SavePosition();
  const std::vector<uint8_t> savedRecord = CurrentRecord;

  TFilterArgs fa;
  // Ownership passes to AddFilter, which frees the tree itself if it raises.
  fa.Expression = guardTree.release();
  fa.OwnsExpression = true;
  fa.CaseInsensitive = args.CaseInsensitive;
  // As a trailing filter it is tested on what the other filters leave, and dropping it does not
  // force their bitmaps to be rebuilt.
  fa.Trailing = true;
  TFilter* filter = AddFilter(fa);
  bool found = false;
  try {
    ActivateFilter(filter);
    if (FilteredCount > 0) {
      TReadStep step(*this);
      // In natural order there is no index to walk, so the first set bit gives the record.
      // Otherwise SeekFirst finds the first one in index order.
      if (IsNaturalOrder()) {
        int32_t r = 0;
        if (FilterBitmap.FindNext(r)) {
          ReadPhysicalRecord(r);
          found = true;
        }
      } else if (SeekFirst()) {
        Bof = Eof = false;
        ReadCurrentRecord();
        found = true;
      }
    }
  } catch (...) {
    // The temporary filter must not stay on the cursor after an error. A second error while
    // dropping it is swallowed, so that the caller receives the original one.
    try {
      DropFilter(filter);
    } catch (...) {
    }
    throw;
  }
  DropFilter(filter);
  if (!found) {
    // The position is restored after the filter is gone, as dropping it repositions the cursor
    // once more. The record buffer is put back last, so a failed search leaves the caller's record
    // as it was.
    RestorePosition(savedPosition);
    CurrentRecord = savedRecord;
    return false;
  }
  if (args.OutRecord != nullptr) *args.OutRecord = CurrentRecord;
  return true;
}

}  // namespace brdb
