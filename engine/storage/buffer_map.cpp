#include "engine/storage/buffer_map.h"

namespace brdb {

bool TBufferMap::Insert(int32_t number, std::unique_ptr<TBuffer> buffer) {
  if (buffer == nullptr) return false;
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  size_t i = Home(number);
  for (; slots_[i].Buffer != nullptr; i = (i + 1) & mask_)
    if (slots_[i].Number == number) return false;
  slots_[i].Number = number;
  slots_[i].Buffer = buffer.release();
  ++count_;
  return true;
}

std::unique_ptr<TBuffer> TBufferMap::Remove(int32_t number, const TBuffer* expected) {
  if (count_ == 0) return nullptr;
  size_t i = Home(number);
  for (;; i = (i + 1) & mask_) {
    if (slots_[i].Buffer == nullptr) return nullptr;
    if (slots_[i].Number == number) break;
  }
  if (slots_[i].Buffer != expected) return nullptr;
  std::unique_ptr<TBuffer> owned(slots_[i].Buffer);
  --count_;
  // Backward-shift deletion: every later entry of the probe run that may
  // live in the freed slot moves up, so that no search stops early.
  for (size_t j = (i + 1) & mask_; slots_[j].Buffer != nullptr; j = (j + 1) & mask_) {
    const size_t home = Home(slots_[j].Number);
    // The entry at j stays when its home lies cyclically in (i, j].
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = TSlot{};
  return owned;
}

void TBufferMap::Clear(std::vector<std::unique_ptr<TBuffer>>* keep) {
  // Detach first: a buffer's destructor may look at its file's cache.
  std::vector<TSlot> slots;
  slots.swap(slots_);
  const size_t count = count_;
  count_ = 0;
  mask_ = 0;
  shift_ = 32;
  if (keep != nullptr) {
    try {
      keep->reserve(keep->size() + count);
    } catch (...) {
      keep = nullptr;  // no room to keep them: they are freed
    }
  }
  for (TSlot& s : slots) {
    if (s.Buffer == nullptr) continue;
    if (keep != nullptr) keep->emplace_back(s.Buffer);
    else delete s.Buffer;
  }
}

void TBufferMap::Grow() {
  const size_t size = slots_.empty() ? 16 : slots_.size() * 2;
  std::vector<TSlot> old(size);
  old.swap(slots_);
  mask_ = size - 1;
  int bits = 0;
  while ((size_t{1} << bits) < size) ++bits;
  shift_ = 32 - bits;
  for (const TSlot& s : old) {
    if (s.Buffer == nullptr) continue;
    size_t i = Home(s.Number);
    while (slots_[i].Buffer != nullptr) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

}  // namespace brdb
