// Appends rows to a table of a benchmark's folder through an exclusive
// cursor, field by field by name: how the benchmarks fill the program's
// own tables without going through its windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/public/cursor.h"

namespace brask::bench {

class TTableFiller {
 public:
  TTableFiller(brdb::TDataDirectory& db, const std::string& table) : c_(db) {
    brdb::TCursorOpenOptions options;
    options.Exclusive = true;
    c_.SetOpenOptions(options);
    c_.SetTableName(table);
    c_.OpenCursor();
    record_.resize(c_.GetRecordBufferSize());
  }
  ~TTableFiller() { c_.CloseCursor(false); }
  TTableFiller(const TTableFiller&) = delete;
  TTableFiller& operator=(const TTableFiller&) = delete;

  void Begin() { c_.InitRecord(record_.data()); }
  void Int(const char* field, int32_t v) { c_.SetFieldData(Number(field), record_.data(), &v); }
  void Text(const char* field, const std::string& v) { c_.SetFieldData(Number(field), record_.data(), v.c_str()); }
  void Bool(const char* field, bool v) {
    const uint16_t b = v ? 1 : 0;
    c_.SetFieldData(Number(field), record_.data(), &b);
  }
  void Date(const char* field, int32_t day) { c_.SetFieldData(Number(field), record_.data(), &day); }
  void Append() { c_.AppendRecord(record_.data(), brdb::TAppendOptions{.Resync = false}); }

 private:
  int32_t Number(const char* field) { return c_.GetFieldDefinitionByName(field).FieldNumber; }
  brdb::TDataCursor c_;
  std::vector<uint8_t> record_;
};

}  // namespace brask::bench
