/*
 * Groups rows by key in a hash table and moves partial groups to temporary partitions when memory
 * runs short. The caller folds values into the accumulators that Group returns, then calls Next
 * until it gives false. Without a spill, Next walks the table directly; after one, it rebuilds the
 * table from one partition at a time. Group must not be called once Next has begun, since Next
 * moves the contents out of the groups.
 */
#include "engine/sql/exec/hash_aggregate.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace brdb::exec {
namespace {

constexpr int64_t kGroupOverhead = 96;  // node, bucket, vectors
// Groups go to the partitions only once they hold a quarter of the budget
// (64 KiB to 1 MiB), so that a session whose result tables already fill
// the budget does not write out a group per row.
constexpr int64_t kMinSpillBytes = 64 << 10, kMaxMinSpillBytes = 1 << 20;

}  // namespace

THashAggregate::THashAggregate(std::vector<TAggregateForm> forms, uint32_t locale, size_t rowSize,
                               std::shared_ptr<TSpillBudget> budget, brask::os::Env* env)
    : forms_(std::move(forms)), locale_(locale), rowSize_(rowSize), share_(std::move(budget)), env_(env) {}

THashAggregate::~THashAggregate() = default;

TAccumulator* THashAggregate::Group(const std::string& key, const uint8_t* row, uint64_t sequence) {
  auto found = groups_.find(key);
  if (found != groups_.end()) return found->second.Values.data();
  // Only a new key can cause a spill. With a half limit of 1 MiB the groups must hold 512 KiB
  // first; with 8 MiB the quarter is 4 MiB and is cut to 1 MiB. Spilling before the insertion
  // keeps the new group in the table, so the returned pointer is good.
  if (share_.Over() && share_.Charged() >= std::clamp(share_.HalfLimit() / 2, kMinSpillBytes, kMaxMinSpillBytes))
    SpillGroups();
  TGroup& group = groups_[key];
  group.Sequence = sequence;
  group.Row.assign(row, row + rowSize_);
  group.Values.resize(forms_.size());
  share_.Charge(static_cast<int64_t>(key.size() + rowSize_ + forms_.size() * sizeof(TAccumulator)) + kGroupOverhead);
  return group.Values.data();
}

void THashAggregate::SpillGroups() {
  // Record: key length, key, sequence, row, accumulators.
  if (partitions_.empty()) {
    partitions_.resize(kPartitions);
    for (auto& p : partitions_) p = std::make_unique<TSpillFile>(env_, share_.Directory());
  }
  // A key occurs at most once per spill, so the map's order does no harm. Over several spills a
  // key can leave several partial states, all in the same partition and in order of time.
  for (auto& [key, group] : groups_) {
    record_.clear();
    const auto keySize = static_cast<uint32_t>(key.size());
    record_.append(reinterpret_cast<const char*>(&keySize), sizeof keySize);
    record_.append(key);
    record_.append(reinterpret_cast<const char*>(&group.Sequence), sizeof group.Sequence);
    record_.append(reinterpret_cast<const char*>(group.Row.data()), group.Row.size());
    for (const TAccumulator& acc : group.Values) AppendAccumulator(acc, record_);
    partitions_[std::hash<std::string>()(key) % kPartitions]->Append(record_.data(), record_.size());
  }
  groups_.clear();
  share_.Release();
}

bool THashAggregate::LoadPartition() {
  // Combines the partial states of one partition's groups, in the order
  // they were written.
  groups_.clear();
  share_.Release();
  while (partition_ < partitions_.size()) {
    // Taking the file out of the list lets it go as soon as its records have been combined.
    std::unique_ptr<TSpillFile> file = std::move(partitions_[partition_++]);
    file->Flush();
    TSpillFile::TReader reader(*file, 0, file->Size());
    std::vector<uint8_t> bytes;
    std::vector<TAccumulator> values(forms_.size());
    while (reader.Next(bytes)) {
      const uint8_t* p = bytes.data();
      const uint8_t* end = p + bytes.size();
      uint32_t keySize = 0;
      std::memcpy(&keySize, p, sizeof keySize);
      p += sizeof keySize;
      std::string key(reinterpret_cast<const char*>(p), keySize);
      p += keySize;
      uint64_t sequence = 0;
      std::memcpy(&sequence, p, sizeof sequence);
      p += sizeof sequence;
      const uint8_t* row = p;
      p += rowSize_;
      // The same accumulators serve every record, as ReadAccumulator sets all their fields.
      for (TAccumulator& acc : values) ReadAccumulator(p, end, acc);
      auto [it, added] = groups_.try_emplace(std::move(key));
      TGroup& group = it->second;
      if (added) {
        group.Sequence = sequence;
        group.Row.assign(row, row + rowSize_);
        group.Values = values;
        share_.Charge(static_cast<int64_t>(it->first.size() + rowSize_ + forms_.size() * sizeof(TAccumulator)) +
                      kGroupOverhead);
        continue;
      }
      // The group in the table comes from an earlier record, so it is the first argument and keeps
      // its value on a tie.
      for (size_t i = 0; i < forms_.size(); ++i) Merge(forms_[i], group.Values[i], values[i], locale_);
    }
    // A partition that received no records is passed over.
    if (!groups_.empty()) return true;
  }
  return false;
}

bool THashAggregate::Next(std::vector<uint8_t>& row, uint64_t& sequence, std::vector<TAccumulator>& values) {
  if (!reading_) {
    reading_ = true;
    if (!partitions_.empty()) {
      // Groups still in memory may have earlier partial states on disk, so they are written too.
      // They go last, which keeps the states in order of arrival.
      SpillGroups();
      if (!LoadPartition()) return false;
    }
    at_ = groups_.begin();
  }
  // Loading a partition clears the table and makes at_ invalid, so it is set again after each
  // load.
  while (at_ == groups_.end()) {
    if (partitions_.empty() || !LoadPartition()) return false;
    at_ = groups_.begin();
  }
  // The row and the accumulators are moved, not copied, so a group can be handed out only once.
  row = std::move(at_->second.Row);
  sequence = at_->second.Sequence;
  values = std::move(at_->second.Values);
  ++at_;
  return true;
}

}  // namespace brdb::exec
