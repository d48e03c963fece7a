// TTestRecord: a record buffer of one cursor with typed access by field
// name, for tests and the command-line drivers. Values go through the
// cursor's own field access (SetFieldData / GetFieldData), so strings are
// cut and cased, booleans normalised and computed fields evaluated as for
// any other caller; nothing is placed at byte offsets by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"

namespace brask::testing {

class TTestRecord {
 public:
  // A zero-filled buffer of the open cursor's record size; withDefaults
  // stores the fields' default values (InitRecord).
  explicit TTestRecord(brdb::TDataCursor& cursor, bool withDefaults = true);
  // A copy of a record the cursor filled elsewhere (its current record
  // buffer, a caller's read buffer): the cursor's record size from record.
  TTestRecord(brdb::TDataCursor& cursor, const uint8_t* record);

  // Sets a field by name: integers for every integer-like type (small
  // integer, word, integer, large integer, date, time, boolean), doubles
  // for float and timestamp, text for string fields. std::invalid_argument
  // for a value of the wrong kind for the field; the cursor's 9985 for a
  // name it does not have.
  TTestRecord& Set(const std::string& field, int64_t value);
  TTestRecord& Set(const std::string& field, int value) { return Set(field, static_cast<int64_t>(value)); }
  TTestRecord& Set(const std::string& field, double value);
  TTestRecord& Set(const std::string& field, const std::string& text);
  TTestRecord& Set(const std::string& field, const char* text) { return Set(field, std::string(text)); }
  TTestRecord& SetNull(const std::string& field);

  bool IsNull(const std::string& field) const;
  // Values as Set stores them; a null field reads as 0 / 0.0 / "".
  int64_t Int(const std::string& field) const;
  double Float(const std::string& field) const;
  std::string Text(const std::string& field) const;
  uint32_t RecordId() const { return brdb::TDataCursor::GetRecordID(bytes_.data()); }

  // Record editing with this buffer.
  void Append() { cursor_.AppendRecord(bytes_.data()); }
  // Re-reads the cursor's current record into the buffer: 0 or the read code.
  int ReadCurrent() { return cursor_.GetCurrentRecord(bytes_.data(), false); }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  // Cursor field position and definition of a field name.
  int32_t Position(const std::string& field) const;
  const brdb::TFieldDefinition& Definition(const std::string& field) const;

  brdb::TDataCursor& cursor_;
  std::vector<uint8_t> bytes_;
};

}  // namespace brask::testing
