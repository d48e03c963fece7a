/*
 * Lets the first row of each key through, deciding in memory while the budget lasts and by hash
 * partitions afterwards. Offer writes a row to a partition only when its key is not in seen_, so
 * NextKept need not consult seen_ again. All calls of Offer must come before the first call of
 * NextKept, which reads and drops the partitions one after another.
 */
#include "engine/sql/exec/distinct_rows.h"

#include <cstring>
#include <functional>

namespace brdb::exec {
namespace {

// What one key held in memory costs beyond its bytes (node, bucket).
constexpr int64_t kEntryOverhead = 64;

// A partition record: sequence, key length, key, row.
void Pack(std::vector<uint8_t>& out, uint64_t sequence, const std::string& key, const uint8_t* row, size_t rowSize) {
  // The row's length is not stored: it is whatever follows the key in the record.
  out.resize(sizeof sequence + sizeof(uint32_t) + key.size() + rowSize);
  uint8_t* p = out.data();
  std::memcpy(p, &sequence, sizeof sequence);
  p += sizeof sequence;
  const auto keySize = static_cast<uint32_t>(key.size());
  std::memcpy(p, &keySize, sizeof keySize);
  p += sizeof keySize;
  std::memcpy(p, key.data(), key.size());
  p += key.size();
  std::memcpy(p, row, rowSize);
}

}  // namespace

TDistinctRows::TDistinctRows(std::shared_ptr<TSpillBudget> budget, brask::os::Env* env)
    : share_(std::move(budget)), env_(env) {}

TDistinctRows::~TDistinctRows() = default;

bool TDistinctRows::Offer(const std::string& key, const uint8_t* row, size_t rowSize, uint64_t sequence) {
  if (seen_.count(key) != 0) return false;
  // Once partitions exist, no key may join seen_, even if the budget has room again: an earlier
  // row with that key may already lie in a partition, and the key would pass twice.
  if (partitions_.empty() && !share_.Over()) {
    seen_.insert(key);
    share_.Charge(static_cast<int64_t>(key.size()) + kEntryOverhead);
    return true;
  }
  if (partitions_.empty()) {
    partitions_.resize(kPartitions);
    for (auto& p : partitions_) p = std::make_unique<TSpillFile>(env_, share_.Directory());
  }
  Pack(record_, sequence, key, row, rowSize);
  // Equal keys hash to the same partition, so duplicates meet there.
  partitions_[std::hash<std::string>()(key) % kPartitions]->Append(record_.data(), record_.size());
  return false;
}

bool TDistinctRows::LoadPartition() {
  if (partition_ >= partitions_.size()) return false;
  TSpillFile& file = *partitions_[partition_];
  // Buffered records must reach the file before the reader is given its size.
  file.Flush();
  reader_ = std::make_unique<TSpillFile::TReader>(file, 0, file.Size());
  return true;
}

bool TDistinctRows::NextKept(std::vector<uint8_t>& row, uint64_t& sequence) {
  std::string key;
  for (;;) {
    if (!reader_ && !LoadPartition()) return false;
    if (!reader_->Next(record_)) {
      // Every key of this partition is decided; the next starts afresh.
      partitionSeen_.clear();
      share_.Charge(-partitionCharge_);
      partitionCharge_ = 0;
      reader_.reset();
      partitions_[partition_].reset();
      ++partition_;
      continue;
    }
    const uint8_t* p = record_.data();
    std::memcpy(&sequence, p, sizeof sequence);
    p += sizeof sequence;
    uint32_t keySize = 0;
    std::memcpy(&keySize, p, sizeof keySize);
    p += sizeof keySize;
    key.assign(reinterpret_cast<const char*>(p), keySize);
    p += keySize;
    // Records come back in the order they were appended, so the first one with a key is its
    // earliest row.
    if (!partitionSeen_.insert(key).second) continue;
    partitionCharge_ += static_cast<int64_t>(keySize) + kEntryOverhead;
    share_.Charge(static_cast<int64_t>(keySize) + kEntryOverhead);
    // A 30-byte record with a 10-byte key leaves 30 - 8 - 4 - 10 = 8 bytes of row.
    row.assign(p, static_cast<const uint8_t*>(record_.data() + record_.size()));
    return true;
  }
}

}  // namespace brdb::exec
