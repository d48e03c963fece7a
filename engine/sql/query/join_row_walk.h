// TJoinRowWalk: the nested-loop walk over the combinations of rows of a
// query's joined source tables, in the order of its join tree
// (join_plan.h: the driver first, each table after the tables it may
// read).
//
// For each row of its owner, a joined table is positioned on the rows
// that satisfy its join condition and its row condition:
//   - when the condition holds "target column = expression of earlier
//     tables" and the target has an index whose first key field is that
//     column, the index entries of the expression's value (one lookup per
//     owner row: a descent, then steps along the leaves; no range);
//   - else, when that column is an integer column without such an index,
//     the rows of a hash table built from the target's rows (as its WHERE
//     filters leave them) the first time the table is joined in a walk,
//     found by the expression's value (exec/hash_join.h; NULL finds the
//     null keys, as a NULL equals a NULL in conditions);
//   - otherwise every row of the target (as its WHERE filters leave it)
//     is checked.
// The whole condition is checked on every row either way.
//
// A LEFT OUTER join whose target (with the tables it drives) has no
// combination for the owner row gives that row once with the target's
// columns null (a part of its condition that reads tables the target
// drives is checked once they stand on a row, and counts for the match); the tables joined below a null row are null as well
// (a table joined without a condition, from the FROM list, still meets
// each of its rows). A driver without rows gives no combination at all.
//
// Each table's current row is in its TSourceTable::RecordBuffer; RowOf()
// tells which tables stand on a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sql/exec/hash_join.h"

namespace brdb {

class TDataQuery;
class TJoinPlan;
class TSelectRowSource;
class TSourceTable;
class TExpToken;
struct TJoin;

class TJoinRowWalk {
 public:
  TJoinRowWalk(TDataQuery& query, TJoinPlan& joins, TSelectRowSource& rows);
  TJoinRowWalk(const TJoinRowWalk&) = delete;
  TJoinRowWalk& operator=(const TJoinRowWalk&) = delete;

  // Takes the join tree as it stands now (after ordering); the first
  // Next() gives the first combination. The statement's plan (when one
  // was asked for) receives the entries of each join the first time it
  // is applied.
  void Start();
  // The next combination; false after the last one.
  bool Next();
  // Stops the walk: RowOf answers nullptr for every table.
  void Stop();
  bool Active() const { return active_; }
  // The current row of table (its RecordBuffer), or nullptr when the
  // table stands on no row (the null side of a LEFT OUTER join) or the
  // walk is not active.
  const uint8_t* RowOf(const TSourceTable& table) const;

 private:
  struct TSlot {
    TSourceTable* Table = nullptr;
    TJoin* Join = nullptr;  // nullptr for the driver
    int Owner = -1;         // slot of the join's owner
    bool HasRow = false;
    bool NullRow = false;   // stands on the null row of an outer join
    bool Matched = false;   // its tables had a full combination for this owner row
    bool NullGiven = false;
    // Seek through an index: the target's index and field, and the side
    // of the condition that gives the value.
    int32_t IndexNo = -1;
    uint16_t FieldNo = 0;
    TExpToken* KeySide = nullptr;
    // The current rows come from a lookup of the owner row's key.
    bool Seeking = false;
    // Hash join: the target's rows by the key column FieldNo (built on
    // first use), and whether the current rows come from it.
    bool Hashed = false;
    std::unique_ptr<exec::THashJoinTable> Hash;
    bool HashBuilt = false;
    bool FromHash = false;
    // LEFT OUTER slots whose tables end with this slot.
    std::vector<size_t> EndsHere;
    // LEFT OUTER slots whose deferred condition part (TJoin::Deferred)
    // is checked once this slot stands on a row.
    std::vector<size_t> DeferredHere;
  };
  // The deferred condition parts of slot i hold (true when it has none).
  bool Accept(size_t i);
  bool Open(size_t i);
  bool Advance(size_t i);
  bool ReadNext(TSlot& slot);
  bool Qualifies(TSlot& slot);
  void Positioned(size_t i);
  void FindMethod(TSlot& slot);
  void BuildHash(TSlot& slot);
  // Starts the hash table's rows for the owner row's key (false when the
  // key cannot be looked up there and the target is read whole instead).
  bool FindHashRows(TSlot& slot);
  // Looks the owner row's key up in the slot's index: 1 the first row
  // with the key stands in the slot's buffer, 0 no row has it, -1 the
  // value cannot be looked up (another type) and the target is read whole.
  int StartSeek(TSlot& slot);

  TDataQuery& query_;
  TJoinPlan& joins_;
  TSelectRowSource& rows_;
  std::vector<TSlot> slots_;
  std::vector<uint8_t> keyRecord_;
  std::vector<uint8_t> keyBytes_;
  bool active_ = false;
  bool started_ = false;
};

}  // namespace brdb
