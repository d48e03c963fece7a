// UNION [ALL], INTERSECT [ALL] and EXCEPT [ALL]: the rows of a chain of
// queries combined, in statement order, into the rows of the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/sql/exec/spill_file.h"

namespace brdb::exec {

namespace setkind {
// As the query model numbers them.
inline constexpr uint8_t Union = 1, UnionAll = 2, Intersect = 3, IntersectAll = 4, Except = 5, ExceptAll = 6;
}

// The collected rows, each with its key (TRowKey of every column) and the
// sequence it arrived with. Rows are matched by key alone, so rows equal
// in every column always match. A distinct form first makes the collected
// rows distinct (the first of each key stays); UNION adds a row whose key
// is not collected; INTERSECT keeps, per row of the further query, one
// unmatched collected row of its key and drops the rest; EXCEPT drops one
// collected row of its key per row of the further query. The rows are
// held in memory and counted in the session's result budget.
class TSetRows {
 public:
  TSetRows(size_t rowSize, std::shared_ptr<TSpillBudget> budget);
  ~TSetRows();

  // A row of the first query.
  void Add(const std::string& key, const uint8_t* row);
  // Starts merging a further query with operation kind.
  void Begin(uint8_t kind);
  // A row of the further query, converted to the first query's columns.
  void Offer(const std::string& key, const uint8_t* row);
  // Ends the further query.
  void End();
  // The rows that stay, in order of arrival; false after the last.
  bool Next(std::vector<uint8_t>& row, uint64_t& sequence);
  size_t Count() const { return alive_; }

 private:
  struct TEntry {
    uint64_t Sequence = 0;
    bool Alive = true;
    bool Marked = false;
  };
  void Append(const std::string& key, const uint8_t* row);
  void Drop(uint32_t entry);

  size_t rowSize_;
  TBudgetShare share_;
  std::vector<uint8_t> rows_;
  std::vector<TEntry> entries_;
  std::unordered_map<std::string, std::vector<uint32_t>> byKey_;
  size_t alive_ = 0;
  uint64_t nextSequence_ = 0;
  uint8_t kind_ = 0;
  size_t reading_ = 0;
};

}  // namespace brdb::exec
