// Database backup files: the header, the table images, and the backup,
// backup-information and restore operations a database (TDataDirectory)
// runs through this unit.
//
// Backup file (all integers little-endian):
//   16  signature: the MD5 digest of the engine signature
//    8  version: signed 64-bit, kBackupVersion
//    8  backup time: a date-time value (double, days since 1899-12-30)
//  1+n  description: length byte and text
//    4  table count c: signed 32-bit
//       c table names, each a length byte and the name
//       c table images, in the same order, each:
//         1+n data file name (no directory), u32 BLOB field count (0..128),
//         i64 data file size, the data file's stream image (file_copy.h);
//         1+n index file name, i64 size, image;
//         when the BLOB field count is above 0: 1+n BLOB file name, i64
//         size, image.
//
// Reading trusts nothing of the file: every count, length and size is
// checked against the bytes left before it is used, names must be plain
// file names (IsPlainBackupName), and any violation is BRDB_BADSIGNATURE naming the
// backup file. A restore writes only into the database's own directory,
// under names it builds from the plain base name, and replaces a table
// only after every image of the file has been read completely.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/date_time.h"
#include "engine/foundation/md5.h"

namespace brdb {

class TDataDirectory;
class TEngineFile;

// The engine version 4.26 times 10000.
inline constexpr int64_t kBackupVersion = 42600;
// At most as many tables as a lock file can list.
inline constexpr int32_t kMaxBackupTables = 4096;
inline constexpr uint32_t kMaxBackupBlobFields = 128;
// The fewest bytes a table takes in a backup file: its listed name (two
// bytes) and an image of empty files with one-character names (1 + 1 +
// 4 + 8 for the data part, 1 + 1 + 8 for the index part).
inline constexpr int64_t kMinBackupTableBytes = 2 + 14 + 10;

struct TBackupHeader {
  TMD5Digest Signature{};
  int64_t Version = kBackupVersion;
  TDateTime BackupTime = 0;
  std::string Description;        // at most 255 bytes
  std::vector<std::string> Tables;
};

// The bytes of a backup file read in order, with the count still unread.
class TBackupSource {
 public:
  virtual ~TBackupSource() = default;
  virtual int64_t Remaining() = 0;
  // Reads exactly count bytes. REQUIRES: count <= Remaining().
  virtual void Read(void* buffer, int64_t count) = 0;
};

// A backup held in memory (tests and fuzzing).
class TMemoryBackupSource : public TBackupSource {
 public:
  TMemoryBackupSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t Remaining() override { return static_cast<int64_t>(size_ - position_); }
  void Read(void* buffer, int64_t count) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// An open backup file from its position; the position moves with reads.
class TFileBackupSource : public TBackupSource {
 public:
  explicit TFileBackupSource(TEngineFile& file) : file_(file) {}
  int64_t Remaining() override;
  void Read(void* buffer, int64_t count) override;

 private:
  TEngineFile& file_;
};

// True for a name that is one file name and nothing else: not empty (also
// after trimming blanks), at most 255 bytes, without "/", "\", ":", "..",
// and without control characters.
bool IsPlainBackupName(std::string_view name);

// The header's bytes. REQUIRES: description at most 255 bytes, table
// names plain, at most kMaxBackupTables of them.
std::vector<uint8_t> EncodeBackupHeader(const TBackupHeader& header);

// Reads and checks the header at the source's position. Raises BRDB_BADSIGNATURE
// naming fileName when the signature is neither accepted digest, or when a
// count, a length or a name breaks the format or claims more bytes than
// are left (at least kMinBackupTableBytes per listed table).
TBackupHeader ReadBackupHeader(TBackupSource& source, const std::string& fileName,
                               const TMD5Digest& currentDigest, const TMD5Digest& defaultDigest);

// Field readers of a table image; each raises BRDB_BADSIGNATURE naming fileName when
// the field does not fit the bytes left or breaks the format.
class TBackupReader {
 public:
  TBackupReader(TBackupSource& source, std::string fileName)
      : source_(source), fileName_(std::move(fileName)) {}
  // A length byte and a plain name.
  std::string ReadName();
  uint32_t ReadBlobFieldCount();
  // A file size that a stream image at the position can hold: an image
  // of s source bytes needs at least min(s, 17 + 5 * ceil(s / 65536))
  // bytes (plain, or compressed chunks of at least one byte).
  int64_t ReadImageSize();
  [[noreturn]] void RaiseBadFile() const;

 private:
  void Take(void* buffer, int64_t count);
  TBackupSource& source_;
  std::string fileName_;
};

// The operations of a local database (TDataDirectory::Backup,
// GetBackupInfo, Restore call them). They log through the database, never
// let an engine or OS failure escape, and answer success.
bool BackupDatabase(TDataDirectory& database, const std::string& fileName,
                    const std::string& description, const std::vector<std::string>& tables,
                    int compressionLevel);
bool ReadBackupInfo(TDataDirectory& database, const std::string& fileName,
                    std::string& description, std::vector<std::string>& tables,
                    TDateTime& backupTime);
bool RestoreDatabase(TDataDirectory& database, const std::string& fileName,
                     const std::vector<std::string>& tables);

}  // namespace brdb
