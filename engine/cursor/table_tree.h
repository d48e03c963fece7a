// TTableTree: a TIndexTree over one index of an open cursor's table, for
// code that works an index itself instead of through the cursor's
// operations: the tree's white-box tests and the benchmark that measures
// raw index walks. It has its own key description and position; the
// cursor's are not touched. Changes it makes are the caller's to lock and
// flush, as for any tree change. Pages and records are fetched on the
// tree's behalf: read-ahead follows the run of adjacent record numbers in
// its current leaf, as it does for a cursor.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/index_tree.h"
#include "engine/storage/data_file.h"

namespace brdb {

class TTableTree final : private ITreeHost, private ITableReader {
 public:
  // slot: 0 primary, 1..30 secondary, 31 full text (BRDB_INDEXCORRUPT for a
  // slot that holds no index).
  TTableTree(TDataCursor& cursor, int32_t slot) : c_(cursor), tree_(*this) { Select(slot); }
  TTableTree(const TTableTree&) = delete;
  TTableTree& operator=(const TTableTree&) = delete;

  void Select(int32_t slot) {
    tree_.Select(slot, c_.GetIndexDefinition(slot), c_.GetLocaleId(),
                 [this](uint16_t n) { return c_.TableFieldByNumber(n); });
  }
  TIndexTree& operator*() { return tree_; }
  TIndexTree* operator->() { return &tree_; }

  // The stored record of the current entry (the cursor's record size,
  // zeros past what the file holds), read through the table's cache in
  // direction; false without an entry or local files.
  bool ReadEntryRecord(std::vector<uint8_t>& out, TReadDirection direction) {
    const int32_t n = static_cast<int32_t>(tree_.EntryRecord());
    TDataFile* data = c_.DataFileIfLocal();
    if (n == 0 || data == nullptr) return false;
    const bool ahead = direction != TReadDirection::None;
    TBuffer* buffer = nullptr;
    // One retry when the cache asks for it, as the cursor's reads do.
    if (!data->GetBuffer(this, kNaturalOrder, n, ahead, direction, buffer) &&
        !data->GetBuffer(this, kNaturalOrder, n, ahead, direction, buffer))
      return false;
    out.assign(c_.GetRecordSize(), 0);
    std::memcpy(out.data(), buffer->Data(), std::min<size_t>(out.size(), static_cast<size_t>(std::max(buffer->Size(), 0))));
    TBufferedFile::ReleaseBuffer(buffer);
    return true;
  }

 private:
  int32_t GetReadAheadCount(int32_t count, TReadDirection direction) override {
    if (count <= 1) return 1;
    return std::max(1, TIndexTree::CountAdjacentRecords(tree_.Leaf(), count, direction != TReadDirection::Backward,
                                                        tree_.Entry()));
  }
  bool TableChangedSinceSync() const override { return c_.TableChangedSinceSync(); }

  TIndexFile& TreeIndexFile() const override { return c_.IndexFile(); }
  const TDataFile* TreeDataFile() const override { return c_.DataFileIfLocal(); }
  ITableReader* TreeReader() override { return this; }
  int32_t TreeLastRecord() const override { return c_.GetLastRecordNumber(); }
  std::string TreeTableName() const override { return c_.GetDisplayName(); }

  TDataCursor& c_;
  TIndexTree tree_;
};

}  // namespace brdb
