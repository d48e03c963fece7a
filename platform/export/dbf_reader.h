// Reads dBASE tables (.DBF): files of our DbfWriter, of other dBASE III,
// IV and FoxPro writers, and the debtor table of the DOS bookkeeping
// program the import reads.
//
// Every count, length and offset of the file is checked before it is
// used; a file that is not a dBASE table, or whose header does not agree
// with its size, is an ExchangeError with a message for the user, never a
// read outside the file. What is read:
//   C        -> Text, trailing blanks removed;
//   N, F     -> Integer when the digits have no point or exponent, else
//               Float; blanks or a number that does not read -> Null;
//   D        -> Date from yyyymmdd; blanks or no real date -> Null;
//   L        -> Boolean from T/t/Y/y or F/f/N/n; anything else -> Null;
//   any other type (memo, binary, FoxPro types) -> Null: only the fields
//   above are read.
// A text that is not valid UTF-8 is read in the code page the header names
// (byte 29: 437, 850, 852, 866, 1250, 1251 or 1252; windows-1252 when it
// names none), so every text handed out is UTF-8. Records marked deleted
// are skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export/value.h"

namespace brask::exchange {

class DbfInput;  // where the bytes come from: a file or memory

struct DbfFieldInfo {
  std::string Name;      // as stored (UTF-8)
  char Type = 'C';       // the dBASE type letter
  int Length = 0;        // bytes in the record
  int Decimals = 0;
  int Offset = 0;        // of its first byte in the record
};

class DbfReader {
 public:
  // Opens and checks the file. Throws ExchangeError ("Cannot open file X:
  // ...", "File X is not a dBASE table", "File X is damaged: ...").
  explicit DbfReader(const std::string& path);
  // The same over bytes in memory; name is only used in messages.
  DbfReader(std::string bytes, const std::string& name);
  ~DbfReader();
  DbfReader(const DbfReader&) = delete;
  DbfReader& operator=(const DbfReader&) = delete;

  const std::vector<DbfFieldInfo>& Fields() const { return fields_; }
  // The field of that name, compared without regard to ASCII case; -1
  // when there is none.
  int FieldIndex(std::string_view name) const;
  // Records in the file, those marked deleted included.
  uint32_t RecordCount() const { return count_; }
  // The header's last update date (not checked: it may be invalid).
  const DateParts& LastUpdate() const { return lastUpdate_; }

  // Fills row (one value per field) with the next record not marked
  // deleted; false after the last. Throws ExchangeError when the file
  // cannot be read.
  bool Next(std::vector<Value>& row);
  // Records taken so far (deleted ones included): for progress.
  uint32_t Position() const { return next_; }

 private:
  void Open();
  [[noreturn]] void Damaged(const std::string& why) const;
  void Decode(const char* record, std::vector<Value>& row) const;

  std::unique_ptr<DbfInput> input_;
  std::string name_;
  std::vector<DbfFieldInfo> fields_;
  const char* codePage_ = "windows-1252";
  DateParts lastUpdate_;
  uint32_t count_ = 0;
  uint32_t headerLength_ = 0;
  uint32_t recordLength_ = 0;
  uint32_t next_ = 0;
  std::string block_;          // records read ahead
  uint32_t blockFirst_ = 0;    // record number of block_'s first record
  uint32_t blockCount_ = 0;
};

}  // namespace brask::exchange
