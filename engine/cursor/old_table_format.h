// The byte layouts of the table files written by older versions of the
// engine (format versions 0 to 5), as far as the upgrade to the current
// format reads them, and the conversions of their values.
//
// Older data file:
//   0                   data header (127 bytes)
//   127                 field definitions: 265 bytes each (versions 0-2)
//                       or 768 bytes each (versions 3-5)
//   then                physical records 1, 2, 3 ... (old record length each)
// Older index file: a 4096-byte header (versions 3-5) or a 2560-byte one
// (versions 0-2); page N (4096 bytes) at N * 4096.
// Older BLOB file: a 512-byte header, then block N at 512 + (N - 1) * block
// size; versions 0-4 link blocks by byte offsets, version 5 by numbers.
//
// All integers are little-endian. Every decoder reads only inside the
// buffer it is given; counts are checked by the caller against the file
// sizes before any buffer is sized from them. Encoders exist so that old
// tables can be written for tests and fuzzing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/format_settings.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"

namespace brdb {

inline constexpr uint8_t kLastOldTableVersion = 5;
inline constexpr size_t kOldDataHeaderSize = 127;
inline constexpr size_t kOldFieldDefinitionSize = 768;        // versions 3-5
inline constexpr size_t kOldestFieldDefinitionSize = 265;     // versions 0-2
inline constexpr size_t kOldIndexHeaderSize = 4096;           // versions 3-5
inline constexpr size_t kOldestIndexHeaderSize = 2560;        // versions 0-2
inline constexpr size_t kOldIndexPageSize = 4096;
inline constexpr size_t kOldIndexDescriptorSize = 120;        // versions 3-5
inline constexpr size_t kOldestIndexDescriptorSize = 76;      // versions 0-2
inline constexpr size_t kOldIndexKeyFields = 16;
inline constexpr size_t kOldBlobHeaderSize = 512;
// Bytes 0-8 of an old record: status, link or own number, RecordID.
inline constexpr size_t kOldRecordHeaderSize = 9;

// The two fixed seed pairs of the older scrambling: one for the
// description and password of the data header, one for everything else.
inline constexpr uint8_t kOldHeaderSeed1 = 0x5A, kOldHeaderSeed2 = 0xC3;
inline constexpr uint8_t kOldDataSeed1 = 0x3D, kOldDataSeed2 = 0x91;

// Scrambles or unscrambles (the same operation) with the data seeds.
void ScrambleOldData(uint8_t* buffer, size_t length);
// The bytes of the field-definition area that are scrambled: versions 0-3
// scramble only the area length modulo 65536.
size_t OldDefinitionScrambleLength(uint8_t version, size_t areaLength);

// Field definition size, index header size and descriptor size of a version.
size_t OldFieldDefinitionSize(uint8_t version);
size_t OldIndexHeaderSize(uint8_t version);

// The 127-byte older data header. Description and password are held in
// clear; Decode unscrambles and Encode scrambles them when Encrypted.
struct TOldDataHeader {
  uint32_t ChangeCount = 0;
  uint32_t BlobBlockSize = 0;
  uint8_t Version = 0;
  uint32_t FirstFreeRecord = 0;
  uint32_t NextRecordNumber = 0;
  uint32_t RecordIdCounter = 0;
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  double LastUpdate = 0;
  std::string Description;  // at most 50 bytes
  uint8_t Encrypted = 0;
  std::string Password;  // secret, at most 15 bytes
  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  uint32_t LastBlobStamp = 0;  // versions 4 and 5

  static TOldDataHeader Decode(const uint8_t* in);
  void Encode(uint8_t* out) const;
  // Record slots the header announces (next record number - 1, 0 when the
  // number is 0).
  uint32_t RecordSlots() const { return NextRecordNumber == 0 ? 0 : NextRecordNumber - 1; }
  // The last BLOB stamp in the current sense: stored for versions 4 and 5,
  // else one stamp per BLOB field and record slot.
  uint32_t CurrentLastBlobStamp(uint16_t blobFields) const;
};

// The header presented in the current layout without upgrading it: the old
// version byte, the given signature digest, the old record length and the
// BLOB block size as stored, record count 0, index page size 4096, no
// password digest.
TDataHeader PresentOldDataHeader(const TOldDataHeader& old, const TDigest16& signatureDigest);

// One older field definition (265 or 768 bytes by version).
struct TOldFieldDefinition {
  uint16_t FieldNumber = 0;
  std::string Name;         // at most 30 bytes
  std::string Description;  // at most 50 bytes
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t Size = 0;
  uint8_t Scale = 0;
  uint8_t Decimals = 0;  // of the scaled-integer BCD values
  uint16_t Offset = 0;   // of the value in the old record
  uint8_t Required = 0;
  uint8_t CharCase = 0;
  std::string MinValue, MaxValue, DefaultValue;  // at most 50 bytes each

  static TOldFieldDefinition Decode(const uint8_t* in, uint8_t version);
  void Encode(uint8_t* out, uint8_t version) const;
  // The bytes the value takes in an old record of version (null flag
  // included where the version stores one); 0 for a type that has none.
  uint32_t StoredSize(uint8_t version) const;
};

// Converts one older value at old + def.Offset into the new record at
// target (null flag and value). blobStamp is the stamp versions 0-3 give
// a BLOB (later versions keep theirs); blockSize the old BLOB block size.
// Raises EConvertError for a scaled BCD value that does not fit.
// REQUIRES: def.Offset + def.StoredSize(version) inside old; target holds
// 1 + the new physical size.
void ConvertOldValue(const TOldFieldDefinition& def, uint8_t version, const uint8_t* old, uint8_t* target,
                     uint32_t blobStamp, uint32_t blockSize);

// A byte offset of versions 0-4 as a block number: 0 stays 0; an offset
// before the first block gives 0xFFFFFFFF (no block), which a check of the
// result finds out of range.
uint32_t OldBlobOffsetToBlock(uint32_t offset, uint32_t blockSize);

// One older index descriptor.
struct TOldIndexDescriptor {
  std::string Name;  // at most 30 bytes
  uint16_t KeySize = 0;
  uint8_t Descending = 0;
  uint8_t CaseInsensitive = 0;
  uint8_t Unique = 0;
  uint8_t Compression = 0;
  uint8_t KeyFieldCount = 0;
  std::array<uint16_t, kOldIndexKeyFields> KeyFields{};

  // The current descriptor: per-field descending flags follow the index.
  TIndexDescriptor ToCurrent() const;
};

// The older index header (4096 or 2560 bytes by version).
struct TOldIndexHeader {
  uint32_t ChangeCount = 0;
  uint8_t SecondaryIndexCount = 0;
  // Primary, then up to 30 secondary indexes (only SecondaryIndexCount + 1
  // are meaningful).
  std::array<TOldIndexDescriptor, kMaxSecondaryIndexes + 1> Indexes{};
  uint8_t TextFieldCount = 0;                          // version 5
  std::array<uint16_t, kOldIndexKeyFields> TextFields{};  // version 5
  uint32_t TextParamsFirstPage = 0;                    // version 5
  uint8_t NoUserPrimaryIndex = 0;                      // versions 3-5

  // REQUIRES: in holds OldIndexHeaderSize(version) bytes.
  static TOldIndexHeader Decode(const uint8_t* in, uint8_t version);
  void Encode(uint8_t* out, uint8_t version) const;
};

// The older BLOB header: first free and next block are byte offsets in
// versions 0-4, block numbers in version 5.
struct TOldBlobHeader {
  uint32_t ChangeCount = 0;
  uint32_t FirstFreeBlock = 0;
  uint32_t NextBlock = 0;

  static TOldBlobHeader Decode(const uint8_t* in);
  void Encode(uint8_t* out) const;
};

// The current form of an older minimum, maximum or default value text of
// a field of dataType, read in the locale forms of settings. Dates, times
// and timestamps that do not read stay as they are; a float or BCD text
// that does not read raises EConvertError.
std::string UpgradeDefaultValue(const std::string& text, uint8_t dataType, const TFormatSettings& settings);

}  // namespace brdb
