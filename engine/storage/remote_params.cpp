/*
 * Packs values into length-prefixed parameters and unpacks them in the same order. The integer
 * writers defined here funnel into WriteParam and the typed readers into ReadParam, so the bounds
 * checks sit in those two places. Parameters carry no type, so reader and writer must agree on the
 * sequence.
 */
#include "engine/storage/remote_params.h"

#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/format_io.h"

namespace brdb {
namespace {

// A request frame is described by 32-bit sizes; keep well inside them.
constexpr size_t kMaxRequestData = 0x7FFF0000u;

const uint8_t* Bytes(std::string_view p) { return reinterpret_cast<const uint8_t*>(p.data()); }

}  // namespace

void TRemoteParamWriter::WriteParam(const void* data, size_t length) {
  if (length > kMaxRequestData || data_.size() > kMaxRequestData - length - 4) {
    RaiseEngineError(BRDB_COMPRESS);
  }
  // WriteUInt16(5) thus appends six bytes: 2, 0, 0, 0, then 5, 0.
  uint8_t prefix[4];
  fmt::PutU32(prefix, static_cast<uint32_t>(length));
  data_.insert(data_.end(), prefix, prefix + 4);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // An empty parameter is just its prefix, and data may then be null.
  if (length > 0) data_.insert(data_.end(), bytes, bytes + length);
}

void TRemoteParamWriter::WriteUInt16(uint16_t value) {
  uint8_t b[2];
  fmt::PutU16(b, value);
  WriteParam(b, 2);
}

void TRemoteParamWriter::WriteUInt32(uint32_t value) {
  uint8_t b[4];
  fmt::PutU32(b, value);
  WriteParam(b, 4);
}

void TRemoteParamWriter::WriteInt64(int64_t value) {
  uint8_t b[8];
  fmt::PutU64(b, static_cast<uint64_t>(value));
  WriteParam(b, 8);
}

// The view points into the reader's data without copying, so it lives only as long as that data.
std::string_view TRemoteParamReader::ReadParam() {
  if (Remaining() < 4) RaiseEngineError(BRDB_UNCOMPRESS);
  const uint32_t length = fmt::GetU32(data_ + position_);
  position_ += 4;
  // Compared with what remains, not added to the position, so a huge length cannot overflow.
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
  // Guarantees that the integer readers below find all the bytes they fetch.
  if (p.size() != size) RaiseEngineError(BRDB_UNCOMPRESS);
  return p;
}

uint8_t TRemoteParamReader::ReadUInt8() { return static_cast<uint8_t>(ReadFixed(1)[0]); }
uint16_t TRemoteParamReader::ReadUInt16() { return fmt::GetU16(Bytes(ReadFixed(2))); }
uint32_t TRemoteParamReader::ReadUInt32() { return fmt::GetU32(Bytes(ReadFixed(4))); }
int64_t TRemoteParamReader::ReadInt64() { return static_cast<int64_t>(fmt::GetU64(Bytes(ReadFixed(8)))); }

// The whole parameter is consumed even when the text is cut, so the next read starts correctly.
std::string TRemoteParamReader::ReadText(size_t maxBytes) { return Utf8Cut(ReadParam(), maxBytes); }

}  // namespace brdb
