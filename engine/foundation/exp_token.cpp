/*
 * Implements the expression token: a typed value held in a byte buffer, links to other tokens, and
 * a flat record form for streams. DataType and DataSize say how the buffer is to be read, so the
 * setters change them together with the bytes and the getters choose their reading by type.
 * WriteRecord and ReadRecord use the same sequence of length-prefixed items, which RecordSize
 * counts; a change to one needs the same change in the other two. Links travel as stored
 * positions, not as pointers.
 */
#include "engine/foundation/exp_token.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/expr_types.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/utf8.h"

namespace brdb {

TExpToken::TExpToken() : value_(kMinValueCapacity, 0) {}

// Zero or less frees the buffer, a small size sets it to exactly kMinValueCapacity, and a larger
// size only grows it. Going from 5000 to 4000 bytes, both above the minimum, therefore keeps 5000,
// so the capacity can exceed DataSize.
void TExpToken::SetValueCapacity(int32_t size) {
  if (size <= 0) {
    value_.clear();
    value_.shrink_to_fit();
  } else if (size <= kMinValueCapacity) {
    if (value_.size() != static_cast<size_t>(kMinValueCapacity)) {
      value_.resize(kMinValueCapacity, 0);
      value_.shrink_to_fit();
    }
  } else if (static_cast<size_t>(size) > value_.size()) {
    value_.resize(static_cast<size_t>(size), 0);
  }
}

void TExpToken::SetDataSize(int32_t size) {
  if (size != DataSize) {
    SetValueCapacity(size);
    DataSize = size;
  }
}

TExpToken* TExpToken::GetArgument(size_t index) const {
  return index < Arguments.size() ? Arguments[index] : nullptr;
}

void TExpToken::SetArgument(size_t index, TExpToken* token) {
  // Skipped places are filled with null: setting index 2 in an empty list gives three entries, the
  // first two null, so readers must expect null arguments.
  if (index >= Arguments.size()) Arguments.resize(index + 1, nullptr);
  Arguments[index] = token;
}

// Parent, Left, Right and Arguments are copied as pointers, so afterwards both tokens refer to the
// same relatives. LeftPos, RightPos and ArgsPos are not copied.
void TExpToken::Assign(const TExpToken& s) {
  if (&s == this) return;
  Text = s.Text;
  Kind = s.Kind;
  OpCode = s.OpCode;
  OptimizeLevel = s.OptimizeLevel;
  OptimizeCount = s.OptimizeCount;
  OptimizeCost = s.OptimizeCost;
  AndDepth = s.AndDepth;
  Name = s.Name;
  FieldNo = s.FieldNo;
  TableName = s.TableName;
  Source = s.Source;
  Query = s.Query;
  value_ = s.value_;
  IsNull = s.IsNull;
  Clamped = s.Clamped;
  PartialLength = s.PartialLength;
  CaseInsensitive = s.CaseInsensitive;
  Reserved = s.Reserved;
  DataType = s.DataType;
  SubType = s.SubType;
  DataSize = s.DataSize;
  Scale = s.Scale;
  Parent = s.Parent;
  Left = s.Left;
  Right = s.Right;
  Arguments = s.Arguments;
  Height = s.Height;
  IsParameter = s.IsParameter;
}

// Takes over only the value and its type description; this token keeps its own kind, name and
// links.
void TExpToken::AssignValue(const TExpToken& s) {
  if (&s == this) return;
  value_ = s.value_;
  IsNull = s.IsNull;
  Clamped = s.Clamped;
  DataType = s.DataType;
  SubType = s.SubType;
  DataSize = s.DataSize;
  Scale = s.Scale;
}

void TExpToken::SetStringValue(std::string_view text) {
  DataType = exptype::String;
  // The size includes the terminator: "abc" gives DataSize 4, and an empty text gives DataSize 1
  // and counts as null. The text must not lie in this token's own buffer, which may be reallocated
  // here.
  SetDataSize(static_cast<int32_t>(text.size()) + 1);
  std::memcpy(value_.data(), text.data(), text.size());
  value_[text.size()] = 0;
  IsNull = text.empty();
}

void TExpToken::SetBooleanValue(bool value) {
  DataType = exptype::Boolean;
  SetDataSize(2);
  // Stored in two bytes because GetIntegerValue reads a Boolean as a 16-bit word.
  uint16_t v = value ? 1 : 0;
  std::memcpy(value_.data(), &v, 2);
  IsNull = false;
}

void TExpToken::SetInt32Value(int32_t value) {
  DataType = exptype::Integer;
  SetDataSize(4);
  std::memcpy(value_.data(), &value, 4);
  IsNull = false;
}

void TExpToken::SetInt64Value(int64_t value) {
  DataType = exptype::LargeInt;
  SetDataSize(8);
  std::memcpy(value_.data(), &value, 8);
  IsNull = false;
}

void TExpToken::SetFloatValue(double value) {
  DataType = exptype::Float;
  SetDataSize(8);
  std::memcpy(value_.data(), &value, 8);
  IsNull = false;
}

std::string TExpToken::GetStringValue() const {
  if (DataType != exptype::String && DataType != exptype::Blob) return {};
  // Bounded by both the buffer and DataSize, then cut at the first zero byte, so "abc" with
  // DataSize 4 returns three characters. A negative DataSize counts as 0.
  size_t limit = std::min(value_.size(), static_cast<size_t>(std::max(DataSize, 0)));
  if (limit == 0) return {};
  const char* p = reinterpret_cast<const char*>(value_.data());
  return std::string(p, strnlen(p, limit));
}

int64_t TExpToken::GetIntegerValue() const {
  // The type decides width and sign: bytes FF FF give 65535 as Word but -1 as SmallInt. Other
  // types, Float included, give 0, and IsNull is not consulted.
  switch (DataType) {
    case exptype::Boolean:
    case exptype::Word: {
      uint16_t v;
      std::memcpy(&v, value_.data(), 2);
      return v;
    }
    case exptype::SmallInt: {
      int16_t v;
      std::memcpy(&v, value_.data(), 2);
      return v;
    }
    case exptype::Integer: {
      int32_t v;
      std::memcpy(&v, value_.data(), 4);
      return v;
    }
    case exptype::LargeInt: {
      int64_t v;
      std::memcpy(&v, value_.data(), 8);
      return v;
    }
    default:
      return 0;
  }
}

double TExpToken::GetFloatValue() const {
  // Integers beyond 2^53 may lose their low digits here, and types without an integer reading give
  // 0.
  if (DataType != exptype::Float) return static_cast<double>(GetIntegerValue());
  double v;
  std::memcpy(&v, value_.data(), 8);
  return v;
}

void TExpToken::GetRecordType(uint8_t& dataType, uint8_t& subType, int32_t& dataSize) const {
  // A String of DataSize 513, which is 512 bytes and a terminator, keeps its type; from 514 on it
  // is described as a memo BLOB of size 8. The token itself is unchanged.
  if ((DataType == exptype::String && DataSize > 513) || DataType == exptype::Blob) {
    dataType = exptype::Blob;
    subType = expsubtype::Memo;
    dataSize = 8;
  } else {
    dataType = DataType;
    subType = SubType;
    dataSize = DataSize;
  }
}

namespace {

void PutItem(std::vector<uint8_t>& buffer, int32_t& pos, const void* data, uint32_t length) {
  size_t need = static_cast<size_t>(pos) + 4 + length;
  // At least doubles the buffer when it is short, so it may end up longer than the data. The
  // returned position, not the buffer's size, marks the end of what was written.
  if (buffer.size() < need) buffer.resize(std::max(need, buffer.size() * 2), 0);
  std::memcpy(buffer.data() + pos, &length, 4);  // little-endian host
  if (length) std::memcpy(buffer.data() + pos + 4, data, length);
  pos += 4 + static_cast<int32_t>(length);
}

template <typename T>
void PutFixed(std::vector<uint8_t>& buffer, int32_t& pos, T value) {
  PutItem(buffer, pos, &value, sizeof(T));
}

// Reads one item: its length must fit the rest of the buffer.
bool GetItem(const uint8_t* buffer, size_t length, int32_t& pos, const uint8_t*& data,
             uint32_t& itemLength) {
  // The order matters: the subtraction is unsigned and would wrap if pos were negative or past the
  // end.
  if (pos < 0 || static_cast<size_t>(pos) > length || length - pos < 4) return false;
  std::memcpy(&itemLength, buffer + pos, 4);
  size_t rest = length - pos - 4;
  if (itemLength > rest) return false;
  // Points into the caller's buffer without copying, so it is valid only as long as that buffer.
  data = buffer + pos + 4;
  pos += 4 + static_cast<int32_t>(itemLength);
  return true;
}

template <typename T>
bool GetFixed(const uint8_t* buffer, size_t length, int32_t& pos, T& value) {
  const uint8_t* data;
  uint32_t n;
  if (!GetItem(buffer, length, pos, data, n) || n != sizeof(T)) return false;
  std::memcpy(&value, data, sizeof(T));
  return true;
}

}  // namespace

int32_t TExpToken::RecordSize() const {
  // Nineteen items with a 4-byte length each make 76 bytes, and the fixed fields add 35. A token
  // with empty Text and Name and DataSize 4 thus takes 115 bytes.
  return 19 * 4 + static_cast<int32_t>(Text.size()) + 3 + static_cast<int32_t>(Name.size()) + 2 +
         4 + std::max(DataSize, 0) + 1 + 4 + 1 + 1 + 1 + 1 + 1 + 4 + 4 + 4 + 4;
}

// LeftPos, RightPos and ArgsPos are written as they stand, so they must be set beforehand. Returns
// the position after the record.
int32_t TExpToken::WriteRecord(std::vector<uint8_t>& buffer, int32_t pos) const {
  int32_t size = std::max(DataSize, 0);
  PutItem(buffer, pos, Text.data(), static_cast<uint32_t>(Text.size()));
  PutFixed<uint8_t>(buffer, pos, Kind);
  PutFixed<uint8_t>(buffer, pos, OpCode);
  PutFixed<uint8_t>(buffer, pos, OptimizeLevel);
  PutItem(buffer, pos, Name.data(), static_cast<uint32_t>(Name.size()));
  PutFixed<uint16_t>(buffer, pos, FieldNo);
  PutFixed<int32_t>(buffer, pos, size);
  // The value buffer may be smaller than DataSize only for a token whose
  // buffer was freed; write zeros for what it lacks.
  if (static_cast<size_t>(size) <= value_.size()) {
    PutItem(buffer, pos, value_.data(), static_cast<uint32_t>(size));
  } else {
    std::vector<uint8_t> padded(value_);
    padded.resize(size, 0);
    PutItem(buffer, pos, padded.data(), static_cast<uint32_t>(size));
  }
  PutFixed<uint8_t>(buffer, pos, IsNull ? 1 : 0);
  PutFixed<int32_t>(buffer, pos, PartialLength);
  PutFixed<uint8_t>(buffer, pos, CaseInsensitive ? 1 : 0);
  PutFixed<uint8_t>(buffer, pos, Reserved);
  PutFixed<uint8_t>(buffer, pos, DataType);
  PutFixed<uint8_t>(buffer, pos, SubType);
  PutFixed<uint8_t>(buffer, pos, Scale);
  PutFixed<int32_t>(buffer, pos, LeftPos);
  PutFixed<int32_t>(buffer, pos, RightPos);
  PutFixed<int32_t>(buffer, pos, static_cast<int32_t>(Arguments.size()));
  PutFixed<int32_t>(buffer, pos, ArgsPos);
  return pos;
}

// Returns the position after the record, or -1 on malformed input, when fields read so far are
// already overwritten. Left and Right are not touched; the caller gets their positions only.
int32_t TExpToken::ReadRecord(const uint8_t* buffer, size_t length, int32_t pos) {
  if (buffer == nullptr) return -1;
  const uint8_t* data;
  uint32_t n;
  if (!GetItem(buffer, length, pos, data, n)) return -1;
  Text.assign(reinterpret_cast<const char*>(data), n);
  uint8_t b;
  if (!GetFixed(buffer, length, pos, Kind) || !GetFixed(buffer, length, pos, OpCode) ||
      !GetFixed(buffer, length, pos, OptimizeLevel))
    return -1;
  if (!GetItem(buffer, length, pos, data, n) || n > kShortTextMax) return -1;
  Name.assign(reinterpret_cast<const char*>(data), n);
  int32_t size;
  if (!GetFixed(buffer, length, pos, FieldNo) || !GetFixed(buffer, length, pos, size) || size < 0)
    return -1;
  // The value's own length must repeat the size read just before, or the copy below would not
  // match DataSize.
  if (!GetItem(buffer, length, pos, data, n) || n != static_cast<uint32_t>(size)) return -1;
  SetDataSize(size);
  if (size) std::memcpy(value_.data(), data, size);
  if (!GetFixed(buffer, length, pos, b)) return -1;
  IsNull = b != 0;
  if (!GetFixed(buffer, length, pos, PartialLength) || PartialLength < 0) return -1;
  if (!GetFixed(buffer, length, pos, b)) return -1;
  CaseInsensitive = b != 0;
  if (!GetFixed(buffer, length, pos, Reserved) || !GetFixed(buffer, length, pos, DataType) ||
      !GetFixed(buffer, length, pos, SubType) || !GetFixed(buffer, length, pos, Scale))
    return -1;
  int32_t count;
  if (!GetFixed(buffer, length, pos, LeftPos) || !GetFixed(buffer, length, pos, RightPos) ||
      !GetFixed(buffer, length, pos, count) || !GetFixed(buffer, length, pos, ArgsPos))
    return -1;
  // Checked before the list is allocated, so a bad count cannot request a huge one.
  if (count < 0 || count > kMaxStreamArguments) return -1;
  // A string value is read up to its terminator: it must hold one.
  if (DataType == exptype::String && !IsNull && size > 0 &&
      std::memchr(value_.data(), 0, static_cast<size_t>(size)) == nullptr)
    return -1;
  // Gives the list its length with null entries; the tokens themselves are not read here.
  Arguments.assign(static_cast<size_t>(count), nullptr);
  return pos;
}

// Compares the two tokens alone, not their children, Text or FieldNo. Neither pointer may be null.
bool SameTokens(const TExpToken* a, const TExpToken* b) {
  if (a->Kind != b->Kind || a->OpCode != b->OpCode) return false;
  if (CompareShortText(a->Name, b->Name) != 0 || CompareShortText(a->TableName, b->TableName) != 0)
    return false;
  if (a->PartialLength != b->PartialLength || a->CaseInsensitive != b->CaseInsensitive ||
      a->Reserved != b->Reserved || a->DataType != b->DataType || a->SubType != b->SubType ||
      a->DataSize != b->DataSize || a->Scale != b->Scale)
    return false;
  // Constants must also match byte for byte, so the floats 0.0 and -0.0 count as different.
  if (a->Kind == tokkind::Constant) {
    if (a->IsNull != b->IsNull) return false;
    size_t n = static_cast<size_t>(std::max(a->DataSize, 0));
    // DataSize can exceed a freed buffer; such tokens count as different, which keeps memcmp
    // within both buffers.
    if (n > static_cast<size_t>(a->ValueCapacity()) || n > static_cast<size_t>(b->ValueCapacity()))
      return false;
    if (n && std::memcmp(a->Value(), b->Value(), n) != 0) return false;
  }
  return true;
}

}  // namespace brdb
