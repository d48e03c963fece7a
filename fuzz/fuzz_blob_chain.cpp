// A hostile BLOB file: the chain walks (loading a value, counting the free
// list, storing over a damaged chain) must end in an engine error or a
// result, bounded by the blocks the file holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/storage/blob_file_format.h"
#include "fuzz/fuzz_reach.h"

namespace {

class FuzzBlobFile : public brdb::TBlockStore {
 public:
  FuzzBlobFile(const uint8_t* data, size_t size, uint32_t blockSize)
      : blockSize_(blockSize), bytes_(data, data + size) {
    header_ = brdb::TBlobHeader::Decode(bytes_.data());
    count_ = static_cast<uint32_t>((bytes_.size() - 512) / blockSize_);
    bytes_.resize(512 + static_cast<size_t>(count_) * blockSize_);
  }
  uint32_t BlockCount() override { return count_; }
  size_t PayloadSize() override { return blockSize_ - 18; }
  void ReadBlock(uint32_t n, brdb::TBlockImage& b) override { b.Load(bytes_.data() + Offset(n), blockSize_, "fuzz"); }
  // Runs of consecutive blocks when asked for; every third block then
  // stands for one only a cache holds (refused, read by itself).
  const uint8_t* ReadBlockImages(uint32_t n, uint32_t count, uint32_t& got) override {
    got = 0;
    if (!runs_ || n == 0 || n > count_) return nullptr;
    while (got < count && n + got <= count_ && !(holes_ && (n + got) % 3 == 0)) ++got;
    return got == 0 ? nullptr : bytes_.data() + Offset(n);
  }
  void UseRuns(bool runs, bool holes) {
    runs_ = runs;
    holes_ = holes;
  }
  void WriteBlock(uint32_t n, const brdb::TBlockImage& b) override { b.Save(bytes_.data() + Offset(n), blockSize_); }
  uint32_t AppendBlock() override {
    if (count_ >= 64) brdb::RaiseEngineError(9479, "fuzz");
    bytes_.resize(bytes_.size() + blockSize_, 0);
    return ++count_;
  }
  uint32_t GetFirstFreeBlock() override { return header_.FirstFreeBlock; }
  void SetFirstFreeBlock(uint32_t n) override { header_.FirstFreeBlock = n; }
  std::string TableName() override { return "fuzz"; }

 private:
  size_t Offset(uint32_t n) const { return 512 + static_cast<size_t>(n - 1) * blockSize_; }
  uint32_t blockSize_;
  uint32_t count_ = 0;
  bool runs_ = false;
  bool holes_ = false;
  std::vector<uint8_t> bytes_;
  brdb::TBlobHeader header_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  using namespace brdb;
  if (size < 512 + 8) return 0;
  // Header bytes 34-41 (reserved on disk) choose the test: block size,
  // first block, stamp, the size stored and how blocks are read.
  const uint32_t blockSize = 64 + (data[34] | (data[35] << 8)) % 1024;
  const uint32_t first = data[36] % 16;
  const uint32_t stamp = static_cast<uint32_t>(data[37] | (data[38] << 8));
  const size_t storeSize = static_cast<size_t>(data[39] | (data[40] << 8)) % 4096;
  FuzzBlobFile file(data, size, blockSize);
  file.UseRuns((data[41] & 1) != 0, (data[41] & 2) != 0);
  try {
    LoadBlobValue(file, first, stamp);
    fuzzreach::Reached();
  } catch (const EBRDBEngineError&) {
  }
  try {
    CountFreeBlobBlocks(file);
  } catch (const EBRDBEngineError&) {
  }
  try {
    std::vector<uint8_t> value(storeSize, 0x5A);
    StoreBlobValue(file, first, stamp + 1, value.data(), value.size());
    CountFreeBlobBlocks(file);
  } catch (const EBRDBEngineError&) {
  }
  return 0;
}
