// DISTINCT: the first row of each key passes, later rows with its key do
// not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/sql/exec/spill_file.h"

namespace brdb::exec {

// The keys seen so far are held in memory while the session's result
// budget allows. Past it, a row whose key is not among them is not
// decided at once: it goes, with its sequence, to one of a number of
// temporary partitions by its key's hash, and after the input each
// partition is read back on its own and gives its first rows of each key
// (in their order of arrival within the partition). Callers that need the
// order of arrival sort by the sequence (TSortRows does).
class TDistinctRows {
 public:
  explicit TDistinctRows(std::shared_ptr<TSpillBudget> budget, brask::os::Env* env = nullptr);
  ~TDistinctRows();

  // True when the row is the first of its key and passes now; false when
  // it is a duplicate or was kept back for after the input.
  bool Offer(const std::string& key, const uint8_t* row, size_t rowSize, uint64_t sequence);
  // After the input: the kept-back rows that are the first of their key,
  // one by one; false after the last.
  bool NextKept(std::vector<uint8_t>& row, uint64_t& sequence);
  bool Spilled() const { return !partitions_.empty(); }

 private:
  static constexpr size_t kPartitions = 32;
  bool LoadPartition();

  TBudgetShare share_;
  brask::os::Env* env_;
  std::unordered_set<std::string> seen_;
  std::vector<std::unique_ptr<TSpillFile>> partitions_;
  std::vector<uint8_t> record_;
  // Reading the partitions back.
  size_t partition_ = 0;
  std::unique_ptr<TSpillFile::TReader> reader_;
  std::unordered_set<std::string> partitionSeen_;
  int64_t partitionCharge_ = 0;
};

}  // namespace brdb::exec
