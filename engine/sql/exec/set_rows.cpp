/*
 * Combines the rows of several queries by key. The first query's rows come through Add, then each
 * further query is a Begin, its Offer calls and an End, and Next reads what is left. Entry i
 * describes the row at i * rowSize_ in rows_, and byKey_ lists entry numbers per key. Dropping a
 * row only clears its Alive flag, so those numbers stay valid.
 */
#include "engine/sql/exec/set_rows.h"

#include <cstring>

namespace brdb::exec {
namespace {

constexpr int64_t kKeyOverhead = 96;

}  // namespace

TSetRows::TSetRows(size_t rowSize, std::shared_ptr<TSpillBudget> budget) : rowSize_(rowSize), share_(std::move(budget)) {}

TSetRows::~TSetRows() = default;

void TSetRows::Append(const std::string& key, const uint8_t* row) {
  const auto index = static_cast<uint32_t>(entries_.size());
  entries_.push_back(TEntry{nextSequence_++, true, false});
  const size_t before = rows_.capacity();
  rows_.insert(rows_.end(), row, row + rowSize_);
  auto [it, added] = byKey_.try_emplace(key);
  it->second.push_back(index);
  // The arena is charged by growth in capacity, so a row that fits the space already reserved adds
  // only its entry and, if new, its key.
  share_.Charge(static_cast<int64_t>(rows_.capacity() - before) + static_cast<int64_t>(sizeof(TEntry) + 4) +
                (added ? static_cast<int64_t>(key.size()) + kKeyOverhead : 0));
  ++alive_;
}

void TSetRows::Drop(uint32_t entry) {
  if (!entries_[entry].Alive) return;
  entries_[entry].Alive = false;
  --alive_;
}

void TSetRows::Add(const std::string& key, const uint8_t* row) { Append(key, row); }

void TSetRows::Begin(uint8_t kind) {
  kind_ = kind;
  const bool distinct = kind == setkind::Union || kind == setkind::Intersect || kind == setkind::Except;
  for (auto& [key, list] : byKey_) {
    // Dropped rows leave their key's list; the distinct forms keep the
    // first row of each key.
    size_t kept = 0;
    for (uint32_t e : list) {
      if (!entries_[e].Alive) continue;
      // Lists are in order of arrival, so the live row already kept is the earliest of its key.
      if (distinct && kept > 0) {
        Drop(e);
        continue;
      }
      list[kept++] = e;
    }
    list.resize(kept);
  }
}

void TSetRows::Offer(const std::string& key, const uint8_t* row) {
  switch (kind_) {
    case setkind::UnionAll:
      Append(key, row);
      return;
    case setkind::Union: {
      auto found = byKey_.find(key);
      // A key whose rows were all dropped stays in the map with an empty list, and counts as not
      // collected.
      if (found == byKey_.end() || found->second.empty()) Append(key, row);
      return;
    }
    case setkind::Intersect:
    case setkind::IntersectAll: {
      auto found = byKey_.find(key);
      if (found == byKey_.end()) return;
      // Each offered row marks at most one entry: with three equal rows collected and two offered,
      // INTERSECT ALL marks two and End drops the third.
      for (uint32_t e : found->second)
        if (entries_[e].Alive && !entries_[e].Marked) {
          entries_[e].Marked = true;
          break;
        }
      return;
    }
    case setkind::Except:
    case setkind::ExceptAll: {
      auto found = byKey_.find(key);
      if (found == byKey_.end()) return;
      for (uint32_t e : found->second)
        if (entries_[e].Alive) {
          Drop(e);
          break;
        }
      return;
    }
    default:
      return;
  }
}

void TSetRows::End() {
  if (kind_ == setkind::Intersect || kind_ == setkind::IntersectAll)
    for (uint32_t e = 0; e < entries_.size(); ++e) {
      if (!entries_[e].Marked) Drop(e);
      // Marks are cleared so that a later INTERSECT in the chain starts with none.
      entries_[e].Marked = false;
    }
  kind_ = 0;
}

bool TSetRows::Next(std::vector<uint8_t>& row, uint64_t& sequence) {
  while (reading_ < entries_.size() && !entries_[reading_].Alive) ++reading_;
  if (reading_ >= entries_.size()) return false;
  const uint8_t* from = rows_.data() + reading_ * rowSize_;
  row.assign(from, from + rowSize_);
  sequence = entries_[reading_].Sequence;
  ++reading_;
  return true;
}

}  // namespace brdb::exec
