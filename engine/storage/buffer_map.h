// TBufferMap: the buffers of one file's cache by unit number.
//
// An open-addressing hash table (linear probing, at most half full) that
// owns its buffers. A cache may hold a few hundred thousand units; finding
// one costs a probe or two in one contiguous array instead of a binary
// search that touches a buffer per step, and adding or removing one moves
// no other entries' memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/buffer.h"

namespace brdb {

class TBufferMap {
 public:
  TBufferMap() = default;
  TBufferMap(const TBufferMap&) = delete;
  TBufferMap& operator=(const TBufferMap&) = delete;
  // Frees every buffer.
  ~TBufferMap() { Clear(); }

  // The buffer stored under number; nullptr when there is none.
  TBuffer* Find(int32_t number) const {
    if (count_ == 0) return nullptr;
    for (size_t i = Home(number);; i = (i + 1) & mask_) {
      const TSlot& s = slots_[i];
      if (s.Buffer == nullptr) return nullptr;
      if (s.Number == number) return s.Buffer;
    }
  }
  // A hint only: asks the processor to bring the table slot where a
  // search for number starts closer, ahead of a Find a little later.
  void PrefetchSlot(int32_t number) const {
    if (count_ != 0) __builtin_prefetch(&slots_[Home(number)]);
  }
  // Stores buffer (not null) under number and takes it over; false (the
  // buffer is freed) when number is already taken.
  bool Insert(int32_t number, std::unique_ptr<TBuffer> buffer);
  // Hands back the buffer stored under number when it is expected;
  // nullptr (nothing changes) otherwise.
  std::unique_ptr<TBuffer> Remove(int32_t number, const TBuffer* expected);
  // Frees every buffer and the table's memory; with keep, the buffers are
  // handed over to it instead of freed.
  void Clear(std::vector<std::unique_ptr<TBuffer>>* keep = nullptr);
  size_t Size() const { return count_; }

 private:
  struct TSlot {
    int32_t Number = 0;
    TBuffer* Buffer = nullptr;  // owned; nullptr: empty slot
  };
  size_t Home(int32_t number) const {
    // Fibonacci hashing spreads consecutive unit numbers over the table.
    return static_cast<size_t>((static_cast<uint32_t>(number) * 0x9E3779B9u) >> shift_) & mask_;
  }
  void Grow();

  std::vector<TSlot> slots_;
  size_t mask_ = 0;
  int shift_ = 32;
  size_t count_ = 0;
};

}  // namespace brdb
