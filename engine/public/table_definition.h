// Table definitions as the engine's users give and read them: field
// definitions, index descriptors and their limits. Part of the engine's
// public face (engine/public/): the layers above the engine use these
// types without including a file-layout header. Each structure is stored
// as one 768-byte record of its file (data_file_format.h and
// index_file_format.h hold the offsets and the Encode/Decode bodies).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/record_source.h"  // kFieldDefinitionSize

namespace brdb {

// Field definitions.
inline constexpr size_t kFieldCursorAreaSize = 288;
inline constexpr uint16_t kMaxFieldCount = 1024;
inline constexpr uint16_t kMaxBlobFieldCount = 128;
inline constexpr size_t kMaxFieldNameLength = 60;
inline constexpr size_t kMaxDescriptionLength = 100;
inline constexpr size_t kMaxValueTextLength = 100;

// Field numbers of the two hidden fields every table has.
inline constexpr uint16_t kRecordIDFieldNumber = 65535;
inline constexpr uint16_t kRecordHashFieldNumber = 65534;
inline constexpr char kRecordIDFieldName[] = "RecordID";
inline constexpr char kRecordHashFieldName[] = "RecordHash";

// Character case of string values.
inline constexpr uint8_t kCharCaseNone = 0;
inline constexpr uint8_t kCharCaseLower = 1;
inline constexpr uint8_t kCharCaseUpper = 2;

// Index descriptors.
inline constexpr size_t kIndexSlotCount = 32;
inline constexpr uint8_t kMaxSecondaryIndexes = 30;
inline constexpr size_t kPrimaryIndexSlot = 0;
inline constexpr size_t kFullTextIndexSlot = 31;
inline constexpr uint8_t kMaxIndexKeyFields = 128;
inline constexpr uint16_t kMaxKeySize = 4106;
inline constexpr size_t kMaxIndexNameLength = 60;
inline constexpr char kFullTextIndexName[] = "Sys Text";
inline constexpr uint16_t kFullTextKeySize = 68;

// Leaf compression schemes.
inline constexpr uint8_t kCompressNone = 0;
inline constexpr uint8_t kCompressDuplicateByte = 1;
inline constexpr uint8_t kCompressTrailingByte = 2;
inline constexpr uint8_t kCompressFull = 3;

// One field of a table as the engine keeps it (a 768-byte record of the
// data file).
struct TFieldDefinition {
  uint16_t FieldNumber = 0;
  std::string Name;
  std::string Description;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Size = 0;
  uint8_t Scale = 0;
  uint16_t PhysicalSize = 0;
  uint8_t PhysicalScale = 0;
  uint16_t Offset = 0;  // of the field's null flag inside the record
  uint8_t Required = 0;
  uint8_t CharCase = 0;
  std::string MinValue;
  std::string MaxValue;
  std::string DefaultValue;
  uint8_t Compression = 0;  // BLOB fields: 0 none, 1-9 level
  std::array<uint8_t, kFieldCursorAreaSize> CursorArea{};

  // Writes the 768-byte record; texts are cut to their slots.
  void Encode(uint8_t* out) const;
  // Reads a 768-byte record. A length byte longer than its slot is kept
  // as far as the record reaches, so that verification can report it.
  static TFieldDefinition Decode(const uint8_t* in);
};

// The definitions of the hidden fields: RecordID (number 65535, integer,
// physical size 4, offset 5) and RecordHash (number 65534, bytes sub-type
// 100, size 16, offset 9).
TFieldDefinition MakeRecordIDDefinition();
TFieldDefinition MakeRecordHashDefinition();

// One index of a table (a 768-byte slot of the index file).
struct TIndexDescriptor {
  std::string Name;
  uint16_t KeySize = 0;
  uint8_t Descending = 0;
  uint8_t CaseInsensitive = 0;
  uint8_t Unique = 0;
  uint8_t Compression = 0;
  uint8_t KeyFieldCount = 0;
  std::array<uint8_t, kMaxIndexKeyFields> DescendingFields{};
  std::array<uint16_t, kMaxIndexKeyFields> KeyFields{};
  uint8_t FullText = 0;
  uint8_t Reserved516 = 0;
  uint8_t RepairFlag = 0;

  void Encode(uint8_t* out) const;
  static TIndexDescriptor Decode(const uint8_t* in);
  bool IsEmpty() const { return KeySize == 0; }
};

// True when every field of the descriptor is zero (an unused slot).
bool IsBlankDescriptor(const TIndexDescriptor& d);

// The default primary index: no name, unique, one key field RecordID, key
// size 5.
TIndexDescriptor MakeDefaultPrimaryIndex();
// The full-text descriptor with no text-indexed field: "Sys Text", key
// size 68, full compression, full-text flag.
TIndexDescriptor MakeFullTextDescriptor();

// The next value of a sequence kept in a header (RecordIDs, BLOB stamps):
// value + 1, or 1 when value is 2147483647. A stored value that is not a
// positive signed 32-bit number (only a damaged header has one) also gives
// 1, so the sequence never yields 0 or a negative number.
inline uint32_t NextTableSequence(uint32_t value) {
  return (value >= 0x7FFFFFFFu) ? 1u : value + 1u;
}

}  // namespace brdb
