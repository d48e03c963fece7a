// A file handle: what the rest of the engine holds for one open file.
//
// A handle knows a file name, whether it is in memory, the open mode, its
// opener id and the shared file object. It reads and writes whole buffers,
// raises engine errors naming the file, takes byte-range locks, and copies
// the file to and from another file or a stream, optionally compressed.
// Table files derive from it through TBufferedFile.
//
// The owner sets Name and the mode fields before opening or creating.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/file_copy.h"
#include "engine/storage/file_registry.h"

namespace brdb {

class TEngineFile {
 public:
  explicit TEngineFile(TFileRegistries& registries);
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;
  // Closes the handle when open; never throws.
  virtual ~TEngineFile();

  // The name used in every error raised for the file; table files give
  // the table's name.
  virtual std::string GetFileName() const { return Name; }
  // Opens the file with the handle's mode fields. Raises BRDB_OSENOENT when it
  // does not exist, BRDB_OSEACCES on a share conflict, or the OS error's code.
  virtual void Open();
  // Drops the opener; never throws.
  virtual void Close();
  // Creates (or empties) the file, open exclusively. Raises on failure.
  virtual void CreateFile();
  // Deletes / renames the (closed) file; raise on failure.
  virtual void DeleteFile();
  virtual void RenameFile(const std::string& newName);

  // Copies this open file into a new file fileName of the same kind
  // (compressionLevel 0 plain, 1..9 compressed chunks).
  virtual void BackupToFile(const std::string& fileName, int compressionLevel, int progressStep,
                            const TCopyProgress& progress);
  // Overwrites this open file with the copy fileName and cuts it to the
  // restored length.
  virtual void RestoreFromFile(const std::string& fileName, int progressStep,
                               const TCopyProgress& progress);
  // Writes this file as an image at stream's position.
  virtual void BackupToStream(TEngineFile& stream, int compressionLevel, int progressStep,
                              const TCopyProgress& progress);
  // Replaces this file with the image of size source bytes at stream's
  // position.
  virtual void RestoreFromStream(TEngineFile& stream, int64_t size, int progressStep,
                                 const TCopyProgress& progress);
  // Moves stream's position past an image of size source bytes.
  virtual void SkipStreamImage(TEngineFile& stream, int64_t size);

  // Reads count bytes at the position. Raises BRDB_READERR when fewer were read
  // (unless allowShort) or when the file is not open. Returns the bytes.
  virtual int64_t ReadBuffer(void* buffer, int64_t count, bool allowShort);
  // Writes count bytes at the position (count 0 truncates there). Raises
  // BRDB_WRITEERR on any failure or short write, or when the file is not open.
  virtual void WriteBuffer(const void* buffer, int64_t count);
  // Forces written data to the disk; nothing when not open.
  virtual void FlushFile();

  // Origin 0 from the start, 1 from the position, 2 from the end. Returns
  // the new position; 0 when not open.
  int64_t Seek(int origin, int64_t offset);
  // The file's size; 0 when not open. The position is left unchanged.
  int64_t GetFileSize();
  // Locks (lock true) or unlocks a byte range; false when not open or
  // refused.
  bool LockRegion(bool lock, int64_t offset, int64_t length);
  // TBaseFile::AbsorbRange through the shared file.
  bool AbsorbRegion(int64_t offset, int64_t length, int64_t heldInside);
  // TBaseFile::ShrinkRange through the shared file.
  bool ShrinkRegion(int64_t offset, int64_t length, const std::vector<int64_t>& keep);
  bool FileExists();
  // The shared object's access lock; nothing when not open.
  void BeginAccess();
  void EndAccess();

  // Positioned transfers under the access lock (seek and transfer as one).
  int64_t ReadBufferAt(int64_t offset, void* buffer, int64_t count, bool allowShort);
  // Copies count bytes at offset through the shared file's mapping (see
  // TBaseFile::ReadMapped); false when closed or when they must be read.
  bool ReadMappedAt(int64_t offset, void* buffer, int64_t count) {
    return open_ && sharedFile_ != nullptr && sharedFile_->ReadMapped(offset, buffer, count);
  }
  void WriteBufferAt(int64_t offset, const void* buffer, int64_t count);
  // A view of the file's first length bytes that follows every write to
  // them (TBaseFile::StartView); nullptr when not open or none is given.
  const uint8_t* StartView(int64_t length) {
    return open_ && sharedFile_ != nullptr ? sharedFile_->StartView(length) : nullptr;
  }

  // Raises code naming this file (with the thread's last OS error).
  [[noreturn]] void RaiseError(uint16_t code) const;

  TFileRegistries& Registries() const { return registries_; }
  TBaseFile* SharedFile() const { return sharedFile_; }
  int32_t OpenerId() const { return openerId_; }

  bool InMemory = false;
  std::string Name;
  bool Exclusive = false;
  bool ReadOnly = false;        // in: requested; out: obtained
  bool ForcedReadOnly = false;  // out
  bool Temporary = false;
  bool Hidden = false;

  // True between a successful Open/CreateFile and Close.
  bool IsOpen() const { return open_; }

 protected:
  // Called before every positioned write (count 0: a cut at offset); file
  // kinds that keep a log of their changes see the write here.
  virtual void BeforeWriteAt(int64_t /*offset*/, int64_t /*count*/) {}
  // Raises a negated registry/copy result as its engine code.
  void Check(int32_t result) const;

  TFileRegistries& registries_;
  TBaseFile* sharedFile_ = nullptr;
  int32_t openerId_ = 0;
  bool open_ = false;
};

// Holds a handle's access lock for a scope.
// REQUIRES: the handle is not closed inside the scope.
class TFileAccess {
 public:
  explicit TFileAccess(TEngineFile& file) : file_(file.SharedFile()) {
    if (file_ != nullptr) file_->BeginAccess();
  }
  ~TFileAccess() {
    if (file_ != nullptr) file_->EndAccess();
  }
  TFileAccess(const TFileAccess&) = delete;
  TFileAccess& operator=(const TFileAccess&) = delete;

 private:
  TBaseFile* file_;
};

}  // namespace brdb
