// TOP n over an order no index gives: the n first rows of the result's
// primary order, kept in memory as they come (a bounded heap), so that a
// row that cannot be among them costs one key compare and no table work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brdb {
class TDataCursor;
struct TAppendOptions;
}

namespace brdb::exec {

class TTopRows {
 public:
  // result: the open result table whose primary index (ORDER BY columns,
  // then RecordID) is the order, as its current index. limit >= 0.
  TTopRows(TDataCursor& result, int64_t limit);

  // Offers a built result row with a tag of the caller's (copied, kept
  // with the row). False when the row cannot be among the first: the set
  // is full and the row does not come before its last. Rows equal in the
  // order keep their order of arrival, as appends in that order would.
  bool Offer(const std::vector<uint8_t>& row, const uint8_t* tag, size_t tagLength);
  bool Full() const { return limit_ == 0 || static_cast<int64_t>(heap_.size()) >= limit_; }
  // The tag of the row that is last in the order now. REQUIRES: a row kept.
  const std::vector<uint8_t>& LastTag() const { return heap_.front().Tag; }
  int64_t Count() const { return static_cast<int64_t>(heap_.size()); }
  // Appends the kept rows to the result in their order and forgets them.
  void AppendTo(TDataCursor& result, const TAppendOptions& options);

 private:
  struct TEntry {
    std::vector<uint8_t> Key;
    uint64_t Sequence = 0;
    std::vector<uint8_t> Row;
    std::vector<uint8_t> Tag;
  };
  // a comes before b in the order.
  bool Before(const TEntry& a, const TEntry& b) const;

  TDataCursor& result_;
  int64_t limit_;
  uint64_t sequence_ = 0;
  std::vector<TEntry> heap_;  // a max-heap: the last row in the order at the front
  std::vector<uint8_t> key_;
};

}  // namespace brdb::exec
