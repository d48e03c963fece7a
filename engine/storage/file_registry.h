// The engine's registries of shared file objects: one object per file
// name in the process, kept sorted by name so that every open of a name
// finds the same object.
//
// The engine object owns two registries (disk files and in-memory files).
// The file layer derives its shared file objects from TRegisteredFile and
// implements open, create, close, rename and delete on top of Find,
// Insert and Remove.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brdb {

// A shared file object as the registry sees it: a name and a virtual
// destructor, so that the registry can free what it owns.
class TRegisteredFile {
 public:
  explicit TRegisteredFile(std::string name) : name_(std::move(name)) {}
  TRegisteredFile(const TRegisteredFile&) = delete;
  TRegisteredFile& operator=(const TRegisteredFile&) = delete;
  // Frees the object; a disk file object closes what it still holds.
  virtual ~TRegisteredFile() = default;

  // The full path (disk) or the registry key (memory).
  const std::string& Name() const { return name_; }
  // REQUIRES: the object is not registered, or the caller moves it to the
  // new name's position (TFileRegistry::Rename does both).
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  std::string name_;
};

// -1, 0 or 1: the trimmed names compared ignoring case (the order of a
// registry).
int CompareRegisteredFileName(std::string_view name1, std::string_view name2);

class TFileRegistry {
 public:
  TFileRegistry() = default;
  TFileRegistry(const TFileRegistry&) = delete;
  TFileRegistry& operator=(const TFileRegistry&) = delete;

  // The registry's lock; re-entrant. Every method below REQUIRES it held
  // by the caller (the registry operations of the file layer hold it for
  // their whole run).
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

  // Binary search by name. True and the object's position when found;
  // otherwise false and the position where the name would be inserted.
  bool Find(std::string_view name, size_t* index) const;

  size_t Count() const { return files_.size(); }
  TRegisteredFile* At(size_t index) const { return files_[index].get(); }

  // Takes ownership. REQUIRES: index is the insert position Find gave for
  // the object's name (the list stays sorted).
  TRegisteredFile* Insert(size_t index, std::unique_ptr<TRegisteredFile> file);
  // Gives up ownership of the object at index and unregisters it.
  std::unique_ptr<TRegisteredFile> Remove(size_t index);
  // Renames the object at index and moves it to the new name's position.
  // REQUIRES: newName is not registered.
  void Rename(size_t index, std::string newName);
  // Frees every object and empties the registry, last first.
  void Clear();

 private:
  std::recursive_mutex mutex_;
  std::vector<std::unique_ptr<TRegisteredFile>> files_;
};

// Holds a registry's lock for a scope.
class TFileRegistryLock {
 public:
  explicit TFileRegistryLock(TFileRegistry& registry) : registry_(registry) { registry_.Lock(); }
  ~TFileRegistryLock() { registry_.Unlock(); }
  TFileRegistryLock(const TFileRegistryLock&) = delete;
  TFileRegistryLock& operator=(const TFileRegistryLock&) = delete;

 private:
  TFileRegistry& registry_;
};

}  // namespace brdb
