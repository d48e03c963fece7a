/*
 * Holds one unit's bytes and moves them between callers and file images. Caller copies and
 * comparisons go by size_, while clearing and image transfers are bounded by the whole data block.
 * Changes to Dirty reach the owning file only while the buffer is cached.
 */
#include "engine/storage/buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/buffered_file.h"

namespace brdb {

TDirtyFlag& TDirtyFlag::operator=(bool value) {
  if (value != value_) {
    value_ = value;
    // The new value is stored first because DirtyChanged reads it back to choose between entering
    // and leaving the dirty set.
    if (owner_->cached_) owner_->file_->DirtyChanged(owner_);
  }
  return *this;
}

TBuffer::TBuffer(TBufferedFile* file) : file_(file) { SetSize(file->GetImageSize()); }

TBuffer::~TBuffer() {
  if (dirtyIndex_ >= 0) file_->LeaveDirtySet(this);
}

void TBuffer::SetSize(int32_t size) {
  if (size < 0) size = 0;
  if (static_cast<size_t>(size) > data_.size()) data_.resize(static_cast<size_t>(size), 0);
  size_ = size;
}

void TBuffer::Assign(const TBuffer& source) {
  Dirty = source.Dirty;
  Number = source.Number;
  std::memcpy(data_.data(), source.data_.data(), static_cast<size_t>(std::min(size_, source.size_)));
}

void TBuffer::SetData(const void* bytes) {
  std::memcpy(data_.data(), bytes, static_cast<size_t>(size_));
  Dirty = true;
}

void TBuffer::GetData(void* bytes) const { std::memcpy(bytes, data_.data(), static_cast<size_t>(size_)); }

void TBuffer::Clear(int32_t) {
  std::fill(data_.begin(), data_.end(), 0);
  Dirty = false;
}

void TBuffer::LoadImage(const uint8_t* image, int32_t imageBytes) {
  // A 100-byte image in a 128-byte block gives n = 100 and zeroes the last 28.
  size_t n = std::min(static_cast<size_t>(std::max(imageBytes, 0)), data_.size());
  std::memcpy(data_.data(), image, n);
  std::fill(data_.begin() + static_cast<std::ptrdiff_t>(n), data_.end(), 0);
  Dirty = false;
}

void TBuffer::SaveImage(uint8_t* image, int32_t imageBytes) {
  size_t n = std::min(static_cast<size_t>(std::max(imageBytes, 0)), data_.size());
  std::memcpy(image, data_.data(), n);
  // Cleared before the bytes reach the file; WriteBuffers sets it again if its write throws.
  Dirty = false;
}

bool TBuffer::SameAs(const TBuffer& other) const {
  // Not symmetric: a larger other can still match on the first size_ bytes.
  if (other.size_ < size_) return false;
  return std::memcmp(data_.data(), other.data_.data(), static_cast<size_t>(size_)) == 0;
}

bool TBuffer::SameData(const void* bytes) const {
  return std::memcmp(data_.data(), bytes, static_cast<size_t>(size_)) == 0;
}

}  // namespace brdb
