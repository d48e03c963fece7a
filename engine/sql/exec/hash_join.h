// The build side of a hash join: rows found by the bytes of their join
// key, built once per statement run from the smaller input and probed once
// per row of the other.
//
// The rows live in memory while the owner's budget (the session's result
// budget, TSpillBudget) has room; a row that would take the budget past its
// limit, and every row after it, goes to a temporary disk file instead
// (Env::CreateTemporaryFile: made exclusively and nameless, so a close, an
// error or a killed process leaves nothing behind) and is read back from
// there when a probe finds it. The key index (the keys and where each row
// is) stays in memory.
//
// Keys are compared as bytes: the caller builds them so that equal values
// give equal bytes (the join column's stored form). A key that holds NULL
// never matches anything unless the table is made with nullKeysMatch (this
// dialect's "NULL = NULL holds"), when NULL is one more key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/os/env.h"

namespace brdb {
struct TSpillBudget;
}

namespace brdb::exec {

class THashJoinTable {
 public:
  // budget: what the rows in memory count against (nullptr: no limit).
  // env: where the spill file is made (nullptr: the default Env).
  THashJoinTable(std::shared_ptr<TSpillBudget> budget, bool nullKeysMatch, brask::os::Env* env = nullptr);
  THashJoinTable(const THashJoinTable&) = delete;
  THashJoinTable& operator=(const THashJoinTable&) = delete;
  ~THashJoinTable();

  // Forgets every row, gives the memory back to the budget and closes the
  // spill file.
  void Clear();
  // Adds a row (copied) under key; a null key (nullopt) is kept only when
  // null keys match. Rows under one key come back in the order they were
  // added. Raises the engine's write error when the spill file cannot be
  // made or written.
  void Add(std::optional<std::string_view> key, const uint8_t* row, size_t size);

  // Starts the rows under key (none for a null key unless null keys
  // match); Next copies each into row in turn (sized to it), false after
  // the last.
  void Find(std::optional<std::string_view> key);
  bool Next(std::vector<uint8_t>& row);

  size_t RowCount() const { return entries_.size(); }
  // Bytes of rows held in memory (counted against the budget).
  int64_t MemoryBytes() const { return held_; }
  bool Spilled() const { return spill_ != brask::os::kInvalidHandle; }

 private:
  struct TEntry {
    uint64_t Offset;    // in rows_ or in the spill file
    uint32_t Size;
    bool OnDisk;
    int64_t Next = -1;  // the next row under the same key
  };
  struct TChain {
    int64_t First = -1, Last = -1;
  };
  void Charge(int64_t bytes);
  void FlushSpill();
  void ReadSpilled(const TEntry& e, uint8_t* into);

  std::shared_ptr<TSpillBudget> budget_;
  bool nullKeysMatch_;
  brask::os::Env* env_;
  struct TKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, TChain, TKeyHash, std::equal_to<>> keys_;
  TChain nullKey_;
  std::vector<TEntry> entries_;
  std::vector<uint8_t> rows_;  // rows kept in memory, back to back
  int64_t held_ = 0;           // bytes counted in budget_
  brask::os::FileHandle spill_ = brask::os::kInvalidHandle;
  uint64_t spillSize_ = 0;         // bytes written to the spill file
  std::vector<uint8_t> spillBuffer_;  // rows not yet written there
  int64_t cursor_ = -1;            // the next row Next gives
};

}  // namespace brdb::exec
