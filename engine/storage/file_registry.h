// The engine's two registries of shared file objects, one for disk files
// and one for the files of the in-memory database, with the operations that
// open, create, close, rename and delete files by name so that there is
// exactly one shared object per name in the process.
//
// The engine object owns one TFileRegistries. Every operation works in the
// memory registry when inMemory is set, else in the disk registry, and
// holds that registry's lock for its whole run. Nothing here throws: errors
// are returned as negated engine error codes (-BRDB_OSENOENT "does not exist",
// -BRDB_OSEACCES "access denied", or the code of the OS error), which the file
// handles (TEngineFile) raise naming their file.
//
// Names compare after trimming, ignoring case, with "\" and "/" alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "platform/os/env.h"

namespace brdb {

// -1, 0 or 1: the registries' order of names.
int CompareRegisteredFileName(const std::string& name1, const std::string& name2);

// The compression used by compressed file copies: the engine object sets
// it to its hook dispatch. Compress must raise engine error BRDB_COMPRESS and
// Decompress BRDB_UNCOMPRESS on failure; Decompress should stop at maxOut bytes (a
// longer result is refused with BRDB_UNCOMPRESS anyway).
struct TFileCodec {
  std::function<void(const uint8_t* in, int32_t inBytes, int level, std::vector<uint8_t>& out)> Compress;
  std::function<void(const uint8_t* in, int32_t inBytes, int32_t maxOut, std::vector<uint8_t>& out)>
      Decompress;
};

class TFileRegistries {
 public:
  // env: the OS layer of every disk file (nullptr: Env::Default()).
  explicit TFileRegistries(brask::os::Env* env = nullptr);
  TFileRegistries(const TFileRegistries&) = delete;
  TFileRegistries& operator=(const TFileRegistries&) = delete;
  // Frees every shared object and closes their handles.
  ~TFileRegistries();

  brask::os::Env* GetEnv() const { return env_; }

  // Binary search by name; when not found, index is the insert position.
  bool FindFile(const std::string& name, bool inMemory, int* index);
  // Registered, or, for disk files, existing on disk.
  bool FileExists(const std::string& name, bool inMemory);
  // Opens name for one more opener. readOnly is in (requested) and out
  // (obtained); forcedReadOnly is out (the disk file is read-only).
  // Returns the opener id (>= 1) or a negated engine error code.
  int32_t OpenFile(const std::string& name, bool inMemory, bool exclusive, bool temporary,
                   bool hidden, bool* readOnly, bool* forcedReadOnly, TBaseFile** sharedFile);
  // Creates (or empties) name, always open exclusively. Returns the opener
  // id or a negated engine error code (-BRDB_OSEACCES while it is open).
  int32_t CreateFile(const std::string& name, bool inMemory, bool temporary, bool hidden,
                     TBaseFile** sharedFile);
  // Drops one opener. At the last close a temporary file is deleted and
  // unregistered, a disk file is unregistered, and an in-memory file stays
  // registered with its contents. 0, or -BRDB_OSENOENT when the object is not
  // registered or has no openers.
  int32_t CloseFile(TBaseFile* sharedFile, bool inMemory, int32_t openerId);
  // 0 or a negated code; -BRDB_OSEACCES when either name is open/registered.
  int32_t RenameFile(const std::string& name, bool inMemory, const std::string& newName);
  // 0 or a negated code; -BRDB_OSEACCES while the file is open.
  int32_t DeleteFile(const std::string& name, bool inMemory);
  // Clears list and adds the names (without directory, and without the
  // extension unless withExtensions) of the files that fit pattern: for
  // in-memory files the whole registered name against pattern with "*"
  // wildcards (MatchesWildcard, ignoring case); for disk files the files
  // of pattern's directory whose names fit its last component.
  void ListFiles(bool inMemory, const std::string& pattern, std::vector<std::string>* list,
                 bool withExtensions);
  // Frees every registered object of both registries (the in-memory files'
  // contents are lost); used when the engine is deactivated.
  void FreeAll();

  // Registry locks, for callers that combine several operations.
  void LockDiskFiles() { diskLock_.lock(); }
  void UnlockDiskFiles() { diskLock_.unlock(); }
  void LockMemoryFiles() { memoryLock_.lock(); }
  void UnlockMemoryFiles() { memoryLock_.unlock(); }

  // Registered objects (tests and diagnostics).
  int RegisteredCount(bool inMemory);

  // Compression of file copies; empty functions mean the engine's default
  // (EngineCompress / EngineDecompress without a handler).
  void SetCodec(TFileCodec codec) { codec_ = std::move(codec); }
  // Compresses in at level, raising BRDB_COMPRESS on failure.
  void Compress(const uint8_t* in, int32_t inBytes, int level, std::vector<uint8_t>& out);
  // Decompresses in into at most maxOut bytes, raising BRDB_UNCOMPRESS on failure.
  void Decompress(const uint8_t* in, int32_t inBytes, int32_t maxOut, std::vector<uint8_t>& out);

 private:
  using TList = std::vector<std::unique_ptr<TBaseFile>>;
  TList& List(bool inMemory) { return inMemory ? memoryFiles_ : diskFiles_; }
  std::recursive_mutex& Lock(bool inMemory) { return inMemory ? memoryLock_ : diskLock_; }
  bool FindLocked(const TList& list, const std::string& name, int* index) const;

  brask::os::Env* env_;
  std::recursive_mutex diskLock_;
  std::recursive_mutex memoryLock_;
  TList diskFiles_;
  TList memoryFiles_;
  TFileCodec codec_;
};

}  // namespace brdb
