// Hash aggregate: GROUP BY with the dialect's aggregates. Each group is
// found by its key (TRowKey of the GROUP BY columns) and keeps its first
// row, the sequence of that row and one accumulator per aggregate call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/sql/exec/aggregates.h"
#include "engine/sql/exec/spill_file.h"

namespace brdb::exec {

// Groups live in memory while the session's result budget allows. Past
// it (and once they hold a quarter of it) every group held so far goes, as a partial state, to one of a number
// of temporary partitions by its key's hash, and the input goes on with
// an empty table; after the input each partition is read back on its own
// and the partial states of a group are combined (Merge) in the order they
// were written, so a group keeps its first row and MIN/MAX their first
// best value. Groups come out in no particular order: callers sort them.
class THashAggregate {
 public:
  THashAggregate(std::vector<TAggregateForm> forms, uint32_t locale, size_t rowSize,
                 std::shared_ptr<TSpillBudget> budget, brask::os::Env* env = nullptr);
  ~THashAggregate();

  // The accumulators of key's group (one per aggregate call), to fold the row's
  // values into. A new group keeps row (rowSize bytes) and sequence. The
  // pointer holds until the next call.
  TAccumulator* Group(const std::string& key, const uint8_t* row, uint64_t sequence);
  size_t GroupsInMemory() const { return groups_.size(); }
  // After the input: the groups one by one; false after the last.
  bool Next(std::vector<uint8_t>& row, uint64_t& sequence, std::vector<TAccumulator>& values);
  bool Spilled() const { return !partitions_.empty(); }

 private:
  static constexpr size_t kPartitions = 32;
  struct TGroup {
    uint64_t Sequence = 0;
    std::vector<uint8_t> Row;
    std::vector<TAccumulator> Values;
  };
  void SpillGroups();
  bool LoadPartition();

  std::vector<TAggregateForm> forms_;
  uint32_t locale_;
  size_t rowSize_;
  TBudgetShare share_;
  brask::os::Env* env_;
  std::unordered_map<std::string, TGroup> groups_;
  std::vector<std::unique_ptr<TSpillFile>> partitions_;
  std::string record_;
  // Reading.
  bool reading_ = false;
  size_t partition_ = 0;
  std::unordered_map<std::string, TGroup>::iterator at_;
};

}  // namespace brdb::exec
