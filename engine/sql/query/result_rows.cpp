/*
 * Sends each built row down one of three routes fixed in the constructor: a set merge, a sort, or
 * the result table itself. Finish must follow the last Put, because sorted rows reach the table
 * only then; on the other routes it does nothing.
 */
#include "engine/sql/query/result_rows.h"

#include "engine/storage/data_file_format.h"
#include "engine/storage/data_session.h"

namespace brdb {

TResultRows::TResultRows(TDataCursor& result, exec::TSetRows* set, bool sort, int64_t limit, bool keepIds)
    : result_(result), set_(set), limit_(limit), keepIds_(keepIds) {
  if (set_ != nullptr) {
    key_.emplace(result_);
    // The set route ignores sort and limit.
    return;
  }
  if (sort) {
    order_.emplace(result_);
    sort_.emplace(*order_, std::max<size_t>(result_.GetRecordBufferSize(), 1), result_.GetSession().ResultBudget(),
                  limit_);
  }
}

void TResultRows::Append(std::vector<uint8_t>& row) {
  result_.AppendRecord(row.data(), TAppendOptions{.Resync = false, .SkipUniqueCheck = true, .KeepAutoInc = true,
                                                  .KeepRecordId = keepIds_ && GetRecordIDOf(row.data()) != 0});
  ++appended_;
}

void TResultRows::Put(std::vector<uint8_t>& row, uint64_t sequence) {
  if (set_ != nullptr) {
    key_->Make(row.data(), keyBytes_);
    set_->Add(keyBytes_, row.data());
    return;
  }
  if (sort_) {
    sort_->Add(row.data(), sequence);
    return;
  }
  // With limit 3 the fourth row is dropped here, and limit 0 keeps none.
  if (limit_ >= 0 && appended_ >= limit_) return;
  Append(row);
}

void TResultRows::Finish() {
  if (!sort_) return;
  std::vector<uint8_t> row;
  while (sort_->Next(row)) Append(row);
  sort_.reset();
}

}  // namespace brdb
