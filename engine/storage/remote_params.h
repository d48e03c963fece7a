// The parameters of remote requests and replies: each a 32-bit
// little-endian length followed by that many bytes.
//
// TRemoteParamWriter builds a request's (or, in tests, a reply's) data;
// TRemoteParamReader reads a reply's data and raises BRDB_UNCOMPRESS "Error
// uncompressing data" when a parameter runs past the end of the data or a
// fixed-size value does not have its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brdb {

class TRemoteParamWriter {
 public:
  // Drops every parameter.
  void Clear() { data_.clear(); }
  // Appends one parameter. Raises BRDB_COMPRESS when the data would outgrow a
  // 32-bit frame.
  void WriteParam(const void* data, size_t length);
  void WriteBool(bool value) { WriteUInt8(value ? 1 : 0); }
  void WriteUInt8(uint8_t value) { WriteParam(&value, 1); }
  void WriteUInt16(uint16_t value);
  void WriteUInt32(uint32_t value);
  void WriteInt32(int32_t value) { WriteUInt32(static_cast<uint32_t>(value)); }
  void WriteInt64(int64_t value);
  // The bytes of the text, no terminator.
  void WriteText(std::string_view text) { WriteParam(text.data(), text.size()); }

  const std::vector<uint8_t>& Data() const { return data_; }
  std::vector<uint8_t>& Data() { return data_; }

 private:
  std::vector<uint8_t> data_;
};

class TRemoteParamReader {
 public:
  TRemoteParamReader() = default;
  // Reads the size bytes at data; they must outlive the reader.
  TRemoteParamReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next parameter: its bytes and length. Raises BRDB_UNCOMPRESS when its
  // length runs past the end.
  std::string_view ReadParam();
  // Copies the next parameter into buffer (resized); returns its length.
  size_t ReadReplyParam(std::vector<uint8_t>& buffer);
  // Fixed-size values: the parameter must be exactly that long (BRDB_UNCOMPRESS).
  bool ReadBool() { return ReadUInt8() != 0; }
  uint8_t ReadUInt8();
  uint16_t ReadUInt16();
  uint32_t ReadUInt32();
  int32_t ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }
  int64_t ReadInt64();
  // A text parameter cut to maxBytes on a UTF-8 boundary.
  std::string ReadText(size_t maxBytes = 255);

  bool AtEnd() const { return position_ >= size_; }
  size_t Position() const { return position_; }
  size_t Remaining() const { return size_ - position_; }

 private:
  std::string_view ReadFixed(size_t size);

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
};

}  // namespace brdb
