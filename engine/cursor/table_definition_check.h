// Validation of the field definitions and index descriptors a table is
// created (or restructured) from, and the index page size the SQL engine
// chooses for its result tables.
//
// Everything here works on copies the caller owns and raises before any
// file is touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"

namespace brdb {

// Field names and index names are cut to this many bytes after trimming.
inline constexpr size_t kMaxDefinitionNameLength = 60;

// Checks and normalises the field definitions, in field order: trimmed
// names (BRDB_INVALIDFIELDNAME), numbers, types and sizes (BRDB_INVALIDFLDTYPE), value texts (BRDB_INVALIDVCHKSTRUCT),
// compression levels (BRDB_INVALIDFLDTYPE); the scale is kept for BCD only, physical size
// and scale are set. With assignOffsets every field gets its record offset
// (25 onwards, physical size + 1 each). computed[i] marks a field carrying
// an expression (an empty vector: none); with allowComputed false such a
// field is BRDB_INVALIDFLDTYPE. table names the table in messages.
void ValidateFieldDefinitions(std::vector<TFieldDefinition>& fields, const std::string& table,
                              bool assignOffsets, bool allowComputed,
                              const std::vector<bool>& computed = {});

// Checks and completes the index descriptors: indexes[0] is the primary
// index (an empty one becomes the default primary index on RecordID), the
// others secondary ones; fullText is the full-text descriptor (slot 31).
// Names (BRDB_INVALIDINDEXNAME, BRDB_INDEXEXISTS), key fields (BRDB_INVALIDIDXDESC, BRDB_SEARCHCOLREQD) and key sizes (BRDB_INVALIDKEY)
// against pageSize; the key field count and key size (RecordID suffix
// included) are stored into each descriptor.
void ValidateIndexDescriptors(std::vector<TIndexDescriptor>& indexes, TIndexDescriptor& fullText,
                              const std::vector<TFieldDefinition>& fields, uint32_t pageSize,
                              const std::string& table);

// The key size of a descriptor's fields (null byte + key bytes each), the
// RecordID suffix not included. Stops at the first field number 0 or after
// 128 fields; fieldCount receives the count. badField receives the first
// number that names no field (0 when all are known); a BLOB field is
// reported through blobField.
struct TKeySizeResult {
  uint32_t Size = 0;
  uint8_t FieldCount = 0;
  bool Gap = false;              // a 0 followed by a non-zero number
  uint16_t UnknownField = 0;     // first number naming no field
  bool HasUnknownField = false;
  const TFieldDefinition* BlobField = nullptr;
};
TKeySizeResult ComputeKeySize(const TIndexDescriptor& d, const std::vector<TFieldDefinition>& fields);

// 4096 when the largest key (suffix included; a descriptor without fields
// counts as the default primary index, 5 bytes) is at most 256 bytes, 8192
// when at most 512, else 16384.
uint32_t CalcIndexPageSize(const std::vector<TFieldDefinition>& fields,
                           const std::vector<TIndexDescriptor>& indexes);

}  // namespace brdb
