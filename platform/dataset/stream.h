// Byte streams: the abstract stream, a memory stream and a file stream.
//
// Positions and sizes are 64-bit. Read and Write move as far as they can
// and return the count moved; ReadBuffer and WriteBuffer demand the whole
// count and raise EStreamError ("Stream read error" / "Stream write
// error") otherwise. Seeking before the start is refused (the position
// stays); seeking past the end is allowed, and a write there fills the gap
// with zero bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dataset/persistent.h"
#include "platform/os/env.h"

namespace brask::data {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
 public:
  std::string ClassName() const override { return "TStream"; }
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position; -1 (position unchanged) for a negative target.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes (all from position 0 when count is 0) from source.
  int64_t CopyFrom(TStream& source, int64_t count);
  // The bytes from the current position to the end.
  std::string ReadRest();
};

class TMemoryStream : public TStream {
 public:
  std::string ClassName() const override { return "TMemoryStream"; }
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;
  void Clear();
  const std::vector<uint8_t>& Data() const { return data_; }
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest);

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

enum class TFileMode { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

// A file through the process Env, so names take "/" or "\" and are found
// case-insensitively like every other file of the program. fmCreate
// creates (or empties) the file; the open modes need an existing file.
// Failure to open raises EStreamError naming the file with "/".
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, TFileMode mode);
  ~TFileStream() override;
  std::string ClassName() const override { return "TFileStream"; }
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;
  const std::string& FileName() const { return file_name_; }

 private:
  brask::os::Env* env_;
  brask::os::FileHandle handle_ = brask::os::kInvalidHandle;
  std::string file_name_;
  int64_t position_ = 0;
  bool writable_ = false;
};

}  // namespace brask::data
