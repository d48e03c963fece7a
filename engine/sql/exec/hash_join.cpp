/*
 * Stores the rows of one side of a join by key and returns the rows of a looked-up key in the
 * order they were added. Row bytes lie in rows_ or, once the budget is full, in a temporary file,
 * while keys and entries stay in memory. The entries of a key form a chain of indexes into
 * entries_, and a negative index ends it. Rows are added first; then Find sets the cursor and Next
 * follows the chain until it returns false.
 */
#include "engine/sql/exec/hash_join.h"

#include <cerrno>
#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/base_file.h"

namespace brdb::exec {

using brask::os::Env;
using brask::os::kInvalidHandle;

namespace {
// Spilled rows are written in pieces of about this size.
constexpr size_t kSpillBufferSize = 64 * 1024;
// What a key's entry costs besides its bytes (map node, chain, entry).
constexpr int64_t kKeyOverhead = 64;
}  // namespace

// Without a budget, or with a limit of 0, rows stay in memory.
THashJoinTable::THashJoinTable(std::shared_ptr<TSpillBudget> budget, bool nullKeysMatch, Env* env)
    : budget_(std::move(budget)), nullKeysMatch_(nullKeysMatch), env_(env != nullptr ? env : Env::Default()) {}

THashJoinTable::~THashJoinTable() { Clear(); }

void THashJoinTable::Clear() {
  keys_.clear();
  nullKey_ = TChain{};
  entries_.clear();
  entries_.shrink_to_fit();
  rows_.clear();
  rows_.shrink_to_fit();
  spillBuffer_.clear();
  spillBuffer_.shrink_to_fit();
  // Gives back exactly what this table has charged, so that other users of the shared budget keep
  // their part.
  Charge(-held_);
  if (spill_ != kInvalidHandle) env_->CloseFile(spill_);
  spill_ = kInvalidHandle;
  spillSize_ = 0;
  cursor_ = -1;
}

void THashJoinTable::Charge(int64_t bytes) {
  held_ += bytes;
  if (budget_) budget_->Held += bytes;
}

void THashJoinTable::Add(std::optional<std::string_view> key, const uint8_t* row, size_t size) {
  if (!key && !nullKeysMatch_) return;
  // A 100-byte row with an 8-byte key costs 172. If the row goes to disk, only the 72 for key and
  // entry are charged.
  const int64_t cost = static_cast<int64_t>(size) + (key ? static_cast<int64_t>(key->size()) : 0) + kKeyOverhead;
  // Once a row has gone to disk, the rows after it follow (the budget is
  // full, and the probe reads them in one place).
  const bool toDisk = spill_ != kInvalidHandle ||
                      (budget_ && budget_->Limit > 0 && budget_->Held + cost > budget_->Limit);
  TEntry e{0, static_cast<uint32_t>(size), toDisk};
  if (toDisk) {
    if (spill_ == kInvalidHandle) {
      spill_ = env_->CreateTemporaryFile(budget_ ? budget_->Directory : std::string());
      if (spill_ == kInvalidHandle) RaiseEngineError(BRDB_WRITEERR, {}, "the hash join's temporary file");
      if (budget_) ++budget_->Spills;
    }
    // This is the place the row will have once the buffer is written: with 65536 bytes in the file
    // and 200 buffered, the offset is 65736. It must be taken before the row joins the buffer.
    e.Offset = spillSize_ + spillBuffer_.size();
    spillBuffer_.insert(spillBuffer_.end(), row, row + size);
    if (spillBuffer_.size() >= kSpillBufferSize) FlushSpill();
    // The key and its entry stay in memory.
    Charge(cost - static_cast<int64_t>(size));
  } else {
    e.Offset = rows_.size();
    rows_.insert(rows_.end(), row, row + size);
    Charge(cost);
  }
  const int64_t index = static_cast<int64_t>(entries_.size());
  entries_.push_back(e);
  TChain* chain = &nullKey_;
  if (key) {
    auto it = keys_.find(*key);
    if (it == keys_.end()) it = keys_.emplace(std::string(*key), TChain{}).first;
    chain = &it->second;
  }
  // Appending at the tail keeps the order of arrival without walking the chain.
  if (chain->Last >= 0) entries_[static_cast<size_t>(chain->Last)].Next = index;
  else chain->First = index;
  chain->Last = index;
}

void THashJoinTable::FlushSpill() {
  if (spillBuffer_.empty()) return;
  const auto n = static_cast<int64_t>(spillBuffer_.size());
  // A short write counts as a failure. spillSize_ grows only after a full write, so the offsets
  // given out stay true.
  if (env_->WriteFile(spill_, spillBuffer_.data(), n, static_cast<int64_t>(spillSize_)) != n)
    RaiseEngineError(BRDB_WRITEERR, {}, "the hash join's temporary file");
  spillSize_ += static_cast<uint64_t>(n);
  spillBuffer_.clear();
}

void THashJoinTable::ReadSpilled(const TEntry& e, uint8_t* into) {
  const auto n = static_cast<int64_t>(e.Size);
  if (env_->ReadFile(spill_, into, n, static_cast<int64_t>(e.Offset)) != n)
    RaiseEngineError(BRDB_READERR, {}, "the hash join's temporary file");
}

// An unknown key, or a NULL key when NULLs do not match, leaves the cursor at -1, and Next then
// returns false at once.
void THashJoinTable::Find(std::optional<std::string_view> key) {
  cursor_ = -1;
  if (!key) {
    if (nullKeysMatch_) cursor_ = nullKey_.First;
    return;
  }
  // Probing begins: what is still buffered goes to the file first.
  if (spill_ != kInvalidHandle) FlushSpill();
  auto it = keys_.find(*key);
  if (it != keys_.end()) cursor_ = it->second.First;
}

bool THashJoinTable::Next(std::vector<uint8_t>& row) {
  if (cursor_ < 0) return false;
  const TEntry& e = entries_[static_cast<size_t>(cursor_)];
  row.resize(e.Size);
  if (e.OnDisk) {
    // Find returns before its flush for a NULL key, so rows of that chain may still be in the
    // buffer here. With an empty buffer the call does nothing.
    if (spill_ != kInvalidHandle) FlushSpill();
    ReadSpilled(e, row.data());
  } else {
    std::memcpy(row.data(), rows_.data() + e.Offset, e.Size);
  }
  cursor_ = e.Next;
  return true;
}

}  // namespace brdb::exec
