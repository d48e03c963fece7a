/*
 * Keeps the first limit_ rows in the order of the result cursor's index while rows are offered in
 * any order. They sit in a heap whose front is the last of them, so one comparison decides whether
 * a new row gets in. AppendTo finally sorts them, appends them to a cursor and empties the heap.
 */
#include "engine/sql/exec/top_rows.h"

#include <algorithm>

#include "engine/cursor/data_cursor.h"

namespace brdb::exec {

// A negative limit becomes 0, and Offer then refuses every row.
TTopRows::TTopRows(TDataCursor& result, int64_t limit)
    : result_(result), limit_(std::max<int64_t>(limit, 0)), key_(kKeyBufferSize, 0) {}

bool TTopRows::Before(const TEntry& a, const TEntry& b) const {
  const int r = result_.CompareKeys(a.Key.data(), b.Key.data(), result_.GetKeyLength());
  return r != 0 ? r < 0 : a.Sequence < b.Sequence;
}

bool TTopRows::Offer(const std::vector<uint8_t>& row, const uint8_t* tag, size_t tagLength) {
  if (limit_ == 0) return false;
  std::fill(key_.begin(), key_.end(), 0);
  result_.BuildKey(row.data(), key_.data());
  auto less = [this](const TEntry& a, const TEntry& b) { return Before(a, b); };
  TEntry entry;
  entry.Key.assign(key_.begin(), key_.begin() + result_.GetKeyLength());
  entry.Sequence = sequence_++;
  if (Full()) {
    // A later arrival equal in the order comes after the last kept row.
    if (!Before(entry, heap_.front())) return false;
    // The last kept row moves to the back and its buffers are reused: with a limit of 2 and keys 3
    // and 5 kept, an offered 4 replaces 5.
    std::pop_heap(heap_.begin(), heap_.end(), less);
    TEntry& reused = heap_.back();
    reused.Key.swap(entry.Key);
    reused.Sequence = entry.Sequence;
    reused.Row.assign(row.begin(), row.end());
    reused.Tag.assign(tag, tag + tagLength);
  } else {
    entry.Row = row;
    entry.Tag.assign(tag, tag + tagLength);
    heap_.push_back(std::move(entry));
  }
  std::push_heap(heap_.begin(), heap_.end(), less);
  return true;
}

void TTopRows::AppendTo(TDataCursor& result, const TAppendOptions& options) {
  auto less = [this](const TEntry& a, const TEntry& b) { return Before(a, b); };
  std::sort_heap(heap_.begin(), heap_.end(), less);
  for (TEntry& e : heap_) result.AppendRecord(e.Row.data(), options);
  heap_.clear();
}

}  // namespace brdb::exec
