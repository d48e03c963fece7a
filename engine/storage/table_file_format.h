// What the data, index and BLOB files of a table have in common: the
// 512-byte header that each starts with (change counter, version and the
// digest of the engine signature), the version and signature check made
// when a file is opened, and the limits that keep a damaged file from
// asking for more memory than a sound one could.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace brdb {

// Every table file starts with a header of this size.
inline constexpr size_t kTableHeaderSize = 512;
// The version byte of the current format (text "4.00").
inline constexpr uint8_t kTableFileVersion = 6;

// Offsets shared by the three headers.
inline constexpr size_t kHeaderChangeCountOffset = 0;
inline constexpr size_t kHeaderVersionOffset = 8;
inline constexpr size_t kHeaderDigestOffset = 9;

// An MD5 digest (of the engine signature or of a password check).
using TDigest16 = std::array<uint8_t, 16>;

// Page and block sizes a table can be created with. A header naming a size
// outside these is corrupt: a sound file never has one, and honouring it
// would size buffers from hostile input.
inline constexpr uint32_t kMinIndexPageSize = 1024;
inline constexpr uint32_t kMaxIndexPageSize = 16384;
inline constexpr uint32_t kMinBlobBlockSize = 64;
inline constexpr uint32_t kMaxBlobBlockSize = 65536;

// Checks the version byte and the signature digest of a table file header.
// Raises BRDB_OLDVERSION when the version is an older format this engine knows
// (0 to 5), BRDB_BADSIGNATURE when the version is unknown or when the digest equals
// neither the digest of the engine's current signature nor that of its
// default signature. Errors name table.
void CheckTableFileIdentity(uint8_t version, const TDigest16& digest, const TDigest16& currentDigest,
                            const TDigest16& defaultDigest, const std::string& table);

// True when number names no unit (0) or one of count units (1..count).
inline bool IsValidUnitReference(uint32_t number, uint32_t count) { return number <= count; }

}  // namespace brdb
