// Whole-file copies into another file or into a stream file, plain or
// compressed, and back.
//
// Compressed copy format (levels 1 to 9):
//   offset 0, 16 bytes: the compression tag (kCompressionTag)
//   offset 16, 1 byte:  the compression level
//   offset 17: one chunk per 65536-byte piece of the source, in order (the
//   last piece may be shorter): a u32 little-endian length n, then n bytes
//   of the piece compressed at the level.
// Level 0 is the source's bytes unchanged. A reader decides by the first
// 16 bytes alone. A stream image is the same bytes at a stream file's
// position; its source size is recorded by the caller, not in the image.
//
// Every operation returns 0 or a negated engine error code (registry
// codes, -BRDB_READERR for a failed or short read / a truncated image, -BRDB_WRITEERR for a
// failed or short write); compression failures and chunks that break the
// format's bounds raise BRDB_COMPRESS / BRDB_UNCOMPRESS. Each holds the access lock of every
// file involved for its whole run, source first (a copy file is created
// or opened before any of them is taken).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace brdb {

class TBaseFile;
class TFileRegistries;

// Called with the name of the file the operation serves and a percentage:
// 0 first, then each time the percentage has grown by the step, 100 last.
using TCopyProgress = std::function<void(const std::string& fileName, int percent)>;

// The MD5 digest of "BRDB_COMP".
inline constexpr uint8_t kCompressionTag[16] = {0x66, 0xEB, 0x29, 0xC2, 0x3D, 0x5D, 0x54, 0x40,
                                                0x7F, 0x7C, 0xE2, 0xD9, 0x4D, 0x97, 0x64, 0x5B};
// Source bytes per chunk.
inline constexpr int32_t kCopyPieceSize = 65536;
// The longest stored chunk a reader accepts.
inline constexpr int32_t kMaxStoredChunk = 131072;

// Copies the source into a new file destinationName (in the same kind of
// registry); the destination's opener is closed afterwards and its object
// stays registered without openers.
int32_t CopyToFile(TFileRegistries& registries, TBaseFile* source, int32_t sourceOpener,
                   const std::string& destinationName, bool inMemory, int compressionLevel,
                   int progressStep, const TCopyProgress& progress);
// Overwrites the destination from its start with the copy file copyName and
// cuts it to the restored length.
int32_t CopyFromFile(TFileRegistries& registries, TBaseFile* destination,
                     int32_t destinationOpener, const std::string& copyName, bool inMemory,
                     int progressStep, const TCopyProgress& progress);
// Writes the source as an image at the stream's position.
int32_t CopyToStream(TFileRegistries& registries, TBaseFile* source, int32_t sourceOpener,
                     TBaseFile* stream, int32_t streamOpener, int compressionLevel,
                     int progressStep, const TCopyProgress& progress);
// Replaces the destination with the image of size source bytes at the
// stream's position (cut to size); the stream is left after the image.
int32_t CopyFromStream(TFileRegistries& registries, TBaseFile* destination,
                       int32_t destinationOpener, TBaseFile* stream, int32_t streamOpener,
                       int64_t size, int progressStep, const TCopyProgress& progress);
// Moves the stream past an image of size source bytes.
int32_t SkipStreamImage(TFileRegistries& registries, TBaseFile* stream, int32_t streamOpener,
                        int64_t size);

}  // namespace brdb
