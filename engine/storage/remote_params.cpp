#include "engine/storage/remote_params.h"

#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/utf8.h"

namespace brdb {
namespace {

// A request frame is described by 32-bit sizes; keep well inside them.
constexpr size_t kMaxRequestData = 0x7FFF0000u;

void PutLE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t GetLE(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}

}  // namespace

void TRemoteParamWriter::WriteParam(const void* data, size_t length) {
  if (length > kMaxRequestData || data_.size() > kMaxRequestData - length - 4) {
    RaiseEngineError(BRDB_COMPRESS);
  }
  PutLE(data_, length, 4);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (length > 0) data_.insert(data_.end(), bytes, bytes + length);
}

void TRemoteParamWriter::WriteUInt16(uint16_t value) {
  uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  WriteParam(b, 2);
}

void TRemoteParamWriter::WriteUInt32(uint32_t value) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  WriteParam(b, 4);
}

void TRemoteParamWriter::WriteInt64(int64_t value) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  WriteParam(b, 8);
}

std::string_view TRemoteParamReader::ReadParam() {
  if (Remaining() < 4) RaiseEngineError(BRDB_UNCOMPRESS);
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(data_[position_ + i]) << (8 * i);
  position_ += 4;
  if (length > Remaining()) RaiseEngineError(BRDB_UNCOMPRESS);
  std::string_view result(reinterpret_cast<const char*>(data_ + position_), length);
  position_ += length;
  return result;
}

size_t TRemoteParamReader::ReadReplyParam(std::vector<uint8_t>& buffer) {
  std::string_view p = ReadParam();
  buffer.assign(p.begin(), p.end());
  return p.size();
}

std::string_view TRemoteParamReader::ReadFixed(size_t size) {
  std::string_view p = ReadParam();
  if (p.size() != size) RaiseEngineError(BRDB_UNCOMPRESS);
  return p;
}

uint8_t TRemoteParamReader::ReadUInt8() { return static_cast<uint8_t>(ReadFixed(1)[0]); }
uint16_t TRemoteParamReader::ReadUInt16() { return static_cast<uint16_t>(GetLE(ReadFixed(2).data(), 2)); }
uint32_t TRemoteParamReader::ReadUInt32() { return static_cast<uint32_t>(GetLE(ReadFixed(4).data(), 4)); }
int64_t TRemoteParamReader::ReadInt64() { return static_cast<int64_t>(GetLE(ReadFixed(8).data(), 8)); }

std::string TRemoteParamReader::ReadText(size_t maxBytes) { return Utf8Cut(ReadParam(), maxBytes); }

}  // namespace brdb
