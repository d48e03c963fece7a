// Where a canned SELECT's built rows go: into the set merge of a chain of
// queries, straight into the result table, or through a sort (with TOP)
// whose rows are appended once, in the result's primary order, at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/sql/exec/row_key.h"
#include "engine/sql/exec/set_rows.h"
#include "engine/sql/exec/sort_rows.h"

namespace brdb {

class TResultRows {
 public:
  // result: the open result table, its primary index current. set: the
  // set merge the rows are collected for (nullptr: none). sort: the rows
  // come in another order than the result's primary one; limit: only the
  // first rows of that order are kept (-1: all). keepIds: a row carrying a
  // RecordID keeps it (the result names its source records).
  TResultRows(TDataCursor& result, exec::TSetRows* set, bool sort, int64_t limit, bool keepIds);

  void Put(std::vector<uint8_t>& row, uint64_t sequence);
  // Appends what was held back.
  void Finish();
  // The rows go to the table as they come.
  bool Direct() const { return set_ == nullptr && !sort_; }

 private:
  void Append(std::vector<uint8_t>& row);

  TDataCursor& result_;
  exec::TSetRows* set_;
  std::optional<exec::TRowKey> key_;
  std::string keyBytes_;
  std::optional<exec::TCursorOrder> order_;
  std::optional<exec::TSortRows> sort_;
  int64_t limit_;
  int64_t appended_ = 0;
  bool keepIds_;
};

}  // namespace brdb
