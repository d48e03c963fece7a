// TBRDBBlobStream: reads and writes one BLOB field (memo, graphic,
// binary) of the active record of an engine dataset straight through the
// cursor's BLOB operations; the stream keeps only its position.
//
// A write stream empties the BLOB first. A stream made while the dataset
// has no active record is not opened: it reads and writes nothing and its
// size is 0. Positions are kept within what the cursor can address: a
// negative position reads and writes nothing, a write of nothing or a cut
// at a position past the end never grows the value, and a write that
// would end beyond the largest BLOB writes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dataset/data_set.h"
#include "platform/dataset/stream.h"

namespace brask::components {

class TBRDBBaseDataSet;

class TBRDBBlobStream : public data::TStream {
 public:
  TBRDBBlobStream(data::TField* field, data::TBlobStreamMode mode);
  ~TBRDBBlobStream() override;
  TBRDBBlobStream(const TBRDBBlobStream&) = delete;
  TBRDBBlobStream& operator=(const TBRDBBlobStream&) = delete;
  std::string ClassName() const override { return "TBRDBBlobStream"; }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, data::TSeekOrigin origin) override;
  int64_t Size() override { return GetBlobSize(); }
  void SetSize(int64_t size) override;
  // Cuts the BLOB at the current position (never grows it).
  void Truncate();
  int64_t GetBlobSize();

  bool Opened() const { return opened_; }
  bool Modified() const { return modified_; }

 private:
  bool Writable() const { return opened_ && !read_only_; }

  data::TField* field_;
  TBRDBBaseDataSet* data_set_;
  uint16_t field_no_ = 0;
  uint8_t* buffer_ = nullptr;
  bool by_table_field_ = false;
  int64_t position_ = 0;
  bool opened_ = false;
  bool read_only_ = true;
  bool modified_ = false;
  // This stream opened the BLOB in the cursor (and so frees it).
  bool opened_here_ = false;
};

}  // namespace brask::components
