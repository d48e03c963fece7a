// Sort and top-n: rows put into the order of a result table's primary
// index (ORDER BY, else GROUP BY, else the source's key columns, ended by
// RecordID), rows equal in that order keeping the order they came in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/sql/exec/spill_file.h"

namespace brdb {
class TDataCursor;
}

namespace brdb::exec {

// An order of rows by a key built from each row.
class IRowOrder {
 public:
  virtual ~IRowOrder() = default;
  virtual size_t KeyLength() const = 0;
  // key: KeyLength() bytes.
  virtual void BuildKey(const uint8_t* row, uint8_t* key) const = 0;
  // -1, 0, 1.
  virtual int Compare(const uint8_t* a, const uint8_t* b) const = 0;
};

// The order of a cursor's current index, with its collation and
// descending fields (the result table's primary index when it is the
// current one). Rows not yet stored all carry RecordID 0, so the ending
// RecordID never decides: the order of arrival does.
class TCursorOrder : public IRowOrder {
 public:
  explicit TCursorOrder(const TDataCursor& cursor);
  size_t KeyLength() const override { return length_; }
  void BuildKey(const uint8_t* row, uint8_t* key) const override;
  int Compare(const uint8_t* a, const uint8_t* b) const override;

 private:
  const TDataCursor& cursor_;
  size_t length_;
};

// Rows added one by one come out in order. They are held in memory while
// the session's result budget allows; past it each sorted run goes to a
// temporary file and the runs are merged as the rows are read. With a
// limit only the first `limit` rows of the order are kept (a row that
// cannot be among them costs one key compare) and come out.
class TSortRows {
 public:
  TSortRows(const IRowOrder& order, size_t rowSize, std::shared_ptr<TSpillBudget> budget,
            int64_t limit = -1, brask::os::Env* env = nullptr);
  ~TSortRows();

  // Adds a row of rowSize bytes; sequence (by default the count of rows
  // added so far) orders rows equal in the order.
  void Add(const uint8_t* row);
  void Add(const uint8_t* row, uint64_t sequence);
  // Ends the input; the rows can then be read.
  void Finish();
  // The next row in order, with its sequence; false after the last.
  bool Next(std::vector<uint8_t>& row, uint64_t* sequence = nullptr);
  // Some rows went to the temporary file.
  bool Spilled() const { return !runs_.empty(); }
  int64_t Added() const { return added_; }

 private:
  struct TRun {
    int64_t From = 0, To = 0;
  };
  struct TSource;
  bool EntryBefore(const uint8_t* a, const uint8_t* b) const;
  void SortMemory();
  void Trim();
  void SpillRun();
  uint8_t* EntryAt(size_t i) { return arena_.data() + i * entrySize_; }

  const IRowOrder& order_;
  size_t rowSize_, keySize_, entrySize_;
  int64_t limit_;
  bool smallLimit_;
  int64_t minRun_;
  TBudgetShare share_;
  brask::os::Env* env_;
  std::vector<uint8_t> arena_;  // entries: key, sequence, row
  size_t count_ = 0;
  std::vector<uint32_t> sorted_;
  std::vector<uint8_t> threshold_;  // the last kept entry once the kept rows were trimmed
  uint64_t nextSequence_ = 0;
  int64_t added_ = 0;
  std::unique_ptr<TSpillFile> file_;
  std::vector<TRun> runs_;
  // Reading.
  bool finished_ = false;
  std::vector<std::unique_ptr<TSource>> sources_;
  std::vector<size_t> heap_;
  int64_t emitted_ = 0;
};

}  // namespace brdb::exec
