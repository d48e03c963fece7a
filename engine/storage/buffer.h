// One cached unit of a table file (a data record, an index page or a BLOB
// block) held by the file's buffer cache (TBufferedFile).
//
// A buffer handed out by the cache is pinned; a pinned buffer is never
// reused or freed. The data block is at least the unit's image size and
// never shrinks.
#pragma once

#include <cstdint>
#include <vector>

namespace brdb {

class TBufferedFile;
class TBuffer;

// A buffer's dirty mark. Reads and assigns like a bool; while the buffer is
// in its file's cache every change is reported to the file, which keeps the
// set of its dirty buffers so that writing back touches only those.
class TDirtyFlag {
 public:
  explicit TDirtyFlag(TBuffer* owner) : owner_(owner) {}
  TDirtyFlag(const TDirtyFlag&) = delete;
  TDirtyFlag& operator=(bool value);
  TDirtyFlag& operator=(const TDirtyFlag& other) { return *this = static_cast<bool>(other); }
  operator bool() const { return value_; }

 private:
  friend class TBufferedFile;
  TBuffer* owner_;
  bool value_ = false;
};

class TBuffer {
 public:
  // size := the file's image size (zero-filled data).
  explicit TBuffer(TBufferedFile* file);
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;
  // Leaves the file's dirty set when still in it.
  virtual ~TBuffer();

  // Dirty and number from source; copies the smaller of the two sizes.
  virtual void Assign(const TBuffer& source);
  // Copies size bytes in; Dirty := true.
  virtual void SetData(const void* bytes);
  // Copies size bytes out.
  virtual void GetData(void* bytes) const;
  // Zero-fills the whole data block; Dirty := false. Index pages take
  // their index's parameters from indexNo; other kinds ignore it.
  virtual void Clear(int32_t indexNo);
  // Copies imageBytes (at most the data block) from a file image; the rest
  // of the block is zeroed. Dirty := false.
  virtual void LoadImage(const uint8_t* image, int32_t imageBytes);
  // Copies imageBytes (at most the data block) into a file image.
  // Dirty := false.
  virtual void SaveImage(uint8_t* image, int32_t imageBytes);
  // Whether the first size bytes of both data blocks are equal.
  virtual bool SameAs(const TBuffer& other) const;
  // Whether the first size bytes equal bytes.
  virtual bool SameData(const void* bytes) const;

  void SetNumber(int32_t number) { Number = number; }
  // Grows the data block with zeros when needed; never shrinks it.
  void SetSize(int32_t size);
  void Pin() { ++PinCount; }
  void Unpin() {
    if (PinCount > 0) --PinCount;
  }

  uint8_t* Data() { return data_.data(); }
  const uint8_t* Data() const { return data_.data(); }
  int32_t Capacity() const { return static_cast<int32_t>(data_.size()); }
  int32_t Size() const { return size_; }
  TBufferedFile* File() const { return file_; }

  TDirtyFlag Dirty{this};
  uint16_t PinCount = 0;
  int32_t Number = 0;

 private:
  friend class TBufferedFile;
  friend class TDirtyFlag;
  TBufferedFile* file_;
  // In the file's cache (only then does Dirty keep the file's dirty set).
  bool cached_ = false;
  // Position in the file's dirty set; -1 when not in it.
  int32_t dirtyIndex_ = -1;
  // The image was read from or written to the file under this number, so
  // while clean it is what the file holds there.
  bool onDisk_ = false;
  std::vector<uint8_t> data_;
  int32_t size_ = 0;
  // The buffer's place in its file's recency list (-1: none).
  int32_t recencySlot_ = -1;
};

}  // namespace brdb
