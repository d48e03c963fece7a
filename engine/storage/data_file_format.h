// The byte layout of a table's data file: the 512-byte data header, the
// 768-byte field definition records that follow it, and the fixed-length
// physical records after them.
//
//   0                          data header
//   512                        field definitions, 768 bytes each, in field order
//   512 + 768 * field count    physical records 1, 2, 3 ... (record length each)
//
// All integers are little-endian. Texts are length-prefixed: one length
// byte, then up to the slot's maximum of bytes, in a slot one byte longer.
// Every structure here is encoded and decoded field by field at its
// offsets; decoding never reads outside the buffer it is given, whatever
// the bytes say.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/record_source.h"  // kFieldDefinitionSize, shared with custom functions
#include "engine/public/table_definition.h"
#include "engine/storage/table_file_format.h"

namespace brdb {

inline constexpr size_t kDataHeaderSize = 512;
// Where the header image keeps its in-memory modified flag.
inline constexpr size_t kDataHeaderModifiedOffset = 197;
// The end of the last-update stamp (offset 63, 8 bytes): the counter and
// every value a write of records changes lie before it.
inline constexpr size_t kDataHeaderStampEnd = 71;
// Status byte, link or own number, RecordID, RecordHash.
inline constexpr size_t kRecordHeaderSize = 25;
// The record length must stay below this.
inline constexpr uint32_t kRecordLengthLimit = 65535;
// Record lengths are rounded up to a multiple of this.
inline constexpr uint32_t kRecordLengthGranularity = 8;

inline constexpr uint16_t kRecordIDOffset = 5;
inline constexpr uint16_t kRecordHashOffset = 9;
inline constexpr uint16_t kRecordHashSize = 16;

// Record status byte values (any value but 1 reads as live).
inline constexpr uint8_t kRecordLive = 0;
inline constexpr uint8_t kRecordDeleted = 1;

// The last-update value is stored as the day count since 1899-12-30 minus
// this; readers add it back.
inline constexpr double kLastUpdateBias = 693594.0;

// The data header. Offsets in the file: change count 0, version 8,
// signature digest 9, first free record 25, next record number 29, last
// RecordID 33, last auto-increment value 37, record count 41, record
// length 45, field count 47, BLOB field count 49, BLOB block size 51, last
// BLOB stamp 55, index page size 59, last update 63 (double), description
// 71 (1 + 100), encrypted 172, password check value 173 (16), locale id
// 189, user major version 193, user minor version 195, header-modified
// flag 197; bytes 4-7 and 198-511 are reserved (zero).
struct TDataHeader {
  uint32_t ChangeCount = 0;
  uint8_t Version = 0;
  TDigest16 SignatureDigest{};
  uint32_t FirstFreeRecord = 0;   // 0 = free list empty
  uint32_t NextRecordNumber = 0;  // physical records + 1
  uint32_t LastRecordID = 0;
  uint32_t LastAutoIncValue = 0;
  uint32_t RecordCount = 0;  // live records
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  uint32_t BlobBlockSize = 0;
  uint32_t LastBlobStamp = 0;
  uint32_t IndexPageSize = 0;
  double LastUpdate = 0;  // as stored: day count since 1899-12-30 minus 693594
  std::string Description;
  uint8_t Encrypted = 0;
  TDigest16 PasswordCheckValue{};
  uint32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  uint8_t Modified = 0;  // in-memory flag; written as it is, cleared on reading

  // Writes the 512-byte image (reserved bytes zero; the description cut to
  // 100 bytes on a character boundary).
  void Encode(uint8_t* out) const;
  // Reads a 512-byte image; the modified flag always reads as 0.
  static TDataHeader Decode(const uint8_t* in);
  // Writes only the image's first kDataHeaderStampEnd bytes.
  void EncodeStart(uint8_t* out) const;
};

// The field definition record (TFieldDefinition, 768 bytes). Offsets:
// field number 0, name 2 (1 + 60), description 63 (1 + 100), type 164,
// sub-type 165, size 166, scale 168, physical size 169, physical scale
// 171, offset 172, required 174, character case 175, minimum 176
// (1 + 100), maximum 277 (1 + 100), default 378 (1 + 100), compression
// 479, cursor area 480 (288 bytes).

// The bytes a value of the field takes in the record (without its null
// flag), from its type, sub-type and declared size; 32-bit so that an
// oversized declaration does not wrap.
uint32_t ComputePhysicalSize(const TFieldDefinition& def);

// 25 plus, per field, physical size + 1, rounded up to a multiple of 8.
// 64-bit so that callers can compare it with the limit of 65535.
uint64_t ComputeRecordLength(const std::vector<TFieldDefinition>& defs);

// File offset of the field definitions' end, where record 1 starts.
inline int64_t DataStartFor(uint32_t fieldCount) {
  return static_cast<int64_t>(kDataHeaderSize) + static_cast<int64_t>(kFieldDefinitionSize) * fieldCount;
}

// Checks made when a data file is opened, in this order: version and
// signature (BRDB_OLDVERSION / BRDB_BADSIGNATURE), then BRDB_HEADERCORRUPT for a field count above 1024 or a
// record length too short to hold the record header (25 bytes).
void CheckDataHeaderOnOpen(const TDataHeader& header, const TDigest16& currentDigest,
                           const TDigest16& defaultDigest, const std::string& table);

// Physical record accessors over a record image of at least 25 bytes.
uint8_t GetRecordStatus(const uint8_t* record);
void SetRecordStatus(uint8_t* record, uint8_t status);
// The offset-1 word: the record's own number when live, the next deleted
// record when on the free list.
uint32_t GetRecordLink(const uint8_t* record);
void SetRecordLink(uint8_t* record, uint32_t value);
// The link when the status is 1 (deleted), else 0.
uint32_t GetRecordNextFree(const uint8_t* record);
uint32_t GetRecordIDOf(const uint8_t* record);
void SetRecordIDOf(uint8_t* record, uint32_t id);
TDigest16 GetRecordHashOf(const uint8_t* record);
void SetRecordHashOf(uint8_t* record, const TDigest16& hash);

// Free list of deleted records. LinkFreeRecord marks record (number) as
// deleted and puts it in front of the header's free list.
void LinkFreeRecord(TDataHeader& header, uint8_t* record, uint32_t number);
// Takes the head of the free list: head is the head's record image. The
// header's first free record moves on to the head's link, which must name
// an existing record (BRDB_HEADERCORRUPT otherwise, naming table); the head record is
// marked live and its link set to its own number. Returns its number.
// REQUIRES: header.FirstFreeRecord != 0.
uint32_t TakeFreeRecord(TDataHeader& header, uint8_t* head, const std::string& table);

// One finding of a header check, as logged: the message is complete
// (ending included) for the mode it was produced in.
using THeaderLog = std::function<void(const std::string& message)>;
// Whether a text may be stored as default, minimum or maximum of a type.
using TValueTextCheck = std::function<bool(const std::string& text, uint8_t dataType)>;

// Result of examining a data header.
struct TDataHeaderExamination {
  bool Sound = true;        // nothing found
  int64_t TruncateBy = 0;   // bytes of a trailing partial record (mended: cut these)
};

// Examines the header, the definitions and the file size (logical checks
// of the data file). With mend false nothing is changed; with mend true
// every finding is mended in header and defs as far as it can be, and the
// caller cuts TruncateBy bytes off the file. Every finding goes to log
// (nullptr: not logged). valueTextOk (nullptr: all texts accepted) judges
// default, minimum and maximum texts. Physical size and scale are
// recomputed in defs in both modes. checkCursorArea: a definition's cursor
// area (zero in the file) is examined too.
TDataHeaderExamination ExamineDataHeader(TDataHeader& header, std::vector<TFieldDefinition>& defs,
                                         int64_t fileSize, bool mend, const THeaderLog& log,
                                         const TValueTextCheck& valueTextOk, bool checkCursorArea = true);

// Verification: raises BRDB_CANNOTLOADLDDRV for a locale that is not installed, else BRDB_HEADERCORRUPT
// (naming table) at the first inconsistency that ExamineDataHeader finds
// (physical sizes are recomputed in defs, nothing else changes).
void VerifyDataHeader(TDataHeader& header, std::vector<TFieldDefinition>& defs, int64_t fileSize,
                      const std::string& table, const TValueTextCheck& valueTextOk);

}  // namespace brdb
