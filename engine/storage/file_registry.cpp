/*
 * Keeps two name-sorted lists of shared file objects, one for disk and one for memory, and opens,
 * creates, closes, renames and deletes files through them. These operations lock the list, search
 * it by name, then act on the object found or on a new one. A failed search yields the insert
 * position, which holds only while the list stays unchanged. The lists own the objects; callers
 * get raw pointers that end when the entry is erased.
 */
#include "engine/storage/file_registry.h"

#include <algorithm>
#include <cerrno>

#include "engine/foundation/compression.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/like_match.h"
#include "engine/foundation/os_services.h"

namespace brdb {
namespace {

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  // This search can't fail, because the one above found a character to keep: " a b " gives b = 1
  // and e = 3, so "a b".
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string Unified(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The directory goes first, so a dot in it is never taken for the extension: "a.b/c" gives "c".
// Only the last extension is cut: "x.tar.gz" gives "x.tar", and ".cfg" gives an empty name.
std::string BareName(const std::string& name, bool withExtension) {
  std::string u = Unified(name);
  size_t slash = u.find_last_of('/');
  std::string bare = slash == std::string::npos ? u : u.substr(slash + 1);
  if (!withExtension) {
    size_t dot = bare.find_last_of('.');
    if (dot != std::string::npos) bare.resize(dot);
  }
  return bare;
}

}  // namespace

// Both lists are sorted and searched by this order, so a change here must keep it a consistent
// ordering or the binary search will miss names.
int CompareRegisteredFileName(const std::string& name1, const std::string& name2) {
  return CompareShortText(Unified(Trimmed(name1)), Unified(Trimmed(name2)));
}

TFileRegistries::TFileRegistries(brask::os::Env* env)
    : env_(env != nullptr ? env : brask::os::Env::Default()) {}

TFileRegistries::~TFileRegistries() { FreeAll(); }

// The caller must hold the list's lock. On a miss, lo ends at the first entry that sorts after
// name: for "b" in a, c, mid 0 moves lo to 1, mid 1 moves hi to 0, and index is 1. An empty list
// gives 0.
bool TFileRegistries::FindLocked(const TList& list, const std::string& name, int* index) const {
  int lo = 0, hi = static_cast<int>(list.size()) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = CompareRegisteredFileName(list[mid]->Name(), name);
    if (c == 0) {
      *index = mid;
      return true;
    }
    if (c < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  *index = lo;
  return false;
}

// The lock is released on return, so a caller that goes on to use index must hold the registry's
// lock around both steps.
bool TFileRegistries::FindFile(const std::string& name, bool inMemory, int* index) {
  std::lock_guard<std::recursive_mutex> guard(Lock(inMemory));
  return FindLocked(List(inMemory), name, index);
}

bool TFileRegistries::FileExists(const std::string& name, bool inMemory) {
  int index = 0;
  if (FindFile(name, inMemory, &index)) return true;
  return !inMemory && env_->FileExists(name);
}

int32_t TFileRegistries::OpenFile(const std::string& name, bool inMemory, bool exclusive,
                                  bool temporary, bool hidden, bool* readOnly,
                                  bool* forcedReadOnly, TBaseFile** sharedFile) {
  // The mutex is recursive, so a thread that already holds it through LockDiskFiles or
  // LockMemoryFiles can still call in here.
  std::lock_guard<std::recursive_mutex> guard(Lock(inMemory));
  TList& list = List(inMemory);
  *sharedFile = nullptr;
  int index = 0;
  if (FindLocked(list, name, &index)) {
    TBaseFile* file = list[index].get();
    if (file->OpenerCount() > 0) {
      // Exclusion works both ways: an exclusive opener keeps later ones out, and an exclusive
      // request fails while anyone has the file open.
      if (file->Exclusive || exclusive) return -static_cast<int32_t>(BRDB_OSEACCES);
      // Later openers share the first opener's system handle: a handle
      // opened read-only keeps every opener read-only.
      auto* physical = dynamic_cast<TPhysicalFile*>(file);
      file->ReadOnly = *readOnly || file->ForcedReadOnly ||
                       (physical != nullptr && physical->HandleReadOnly());
    } else {
      // Without openers, as with a memory file after its last close, the object takes its flags
      // afresh from this opener. Later openers leave these three as they are.
      file->Exclusive = exclusive;
      file->Temporary = temporary;
      file->Hidden = hidden;
      file->ReadOnly = *readOnly;
    }
    int32_t result = file->OpenFile();
    if (result < 0) return result;
    *readOnly = file->ReadOnly;
    *forcedReadOnly = file->ForcedReadOnly;
    *sharedFile = file;
    return result;
  }
  if (inMemory) return -static_cast<int32_t>(BRDB_OSENOENT);
  auto file = std::make_unique<TPhysicalFile>(env_, Trimmed(name));
  file->Exclusive = exclusive;
  file->Temporary = temporary;
  file->Hidden = hidden;
  file->ReadOnly = *readOnly;
  int32_t result = file->OpenFile();
  // The object isn't in the list yet, so a failed open frees it here and leaves no entry behind.
  if (result < 0) return result;
  *readOnly = file->ReadOnly;
  *forcedReadOnly = file->ForcedReadOnly;
  *sharedFile = file.get();
  // Moving the unique_ptr doesn't move the object, so the pointer already stored in sharedFile
  // stays valid, also when later inserts shift the list.
  list.insert(list.begin() + index, std::move(file));
  return result;
}

int32_t TFileRegistries::CreateFile(const std::string& name, bool inMemory, bool temporary,
                                    bool hidden, TBaseFile** sharedFile) {
  std::lock_guard<std::recursive_mutex> guard(Lock(inMemory));
  TList& list = List(inMemory);
  *sharedFile = nullptr;
  int index = 0;
  if (FindLocked(list, name, &index)) {
    TBaseFile* file = list[index].get();
    if (file->OpenerCount() > 0) return -static_cast<int32_t>(BRDB_OSEACCES);
    file->Exclusive = true;
    file->Temporary = temporary;
    file->Hidden = hidden;
    int32_t result = file->CreateFile();
    if (result >= 0) *sharedFile = file;
    return result;
  }
  std::unique_ptr<TBaseFile> file;
  if (inMemory) file = std::make_unique<TMemoryFile>(env_, Trimmed(name));
  else file = std::make_unique<TPhysicalFile>(env_, Trimmed(name));
  file->Exclusive = true;
  file->Temporary = temporary;
  file->Hidden = hidden;
  int32_t result = file->CreateFile();
  if (result < 0) return result;
  *sharedFile = file.get();
  list.insert(list.begin() + index, std::move(file));
  return result;
}

int32_t TFileRegistries::CloseFile(TBaseFile* sharedFile, bool inMemory, int32_t openerId) {
  std::lock_guard<std::recursive_mutex> guard(Lock(inMemory));
  TList& list = List(inMemory);
  if (sharedFile == nullptr) return -static_cast<int32_t>(BRDB_OSENOENT);
  int index = 0;
  // The name finds the slot, and the pointer comparison makes sure it holds this very object and
  // not another one of the same name.
  if (!FindLocked(list, sharedFile->Name(), &index) || list[index].get() != sharedFile ||
      sharedFile->OpenerCount() == 0)
    return -static_cast<int32_t>(BRDB_OSENOENT);
  sharedFile->CloseFile(openerId);
  if (sharedFile->OpenerCount() == 0) {
    if (sharedFile->Temporary) {
      sharedFile->Delete();  // best effort: the file is going away either way
      // Erasing destroys the object, so the caller must not use sharedFile after the last close.
      list.erase(list.begin() + index);
    } else if (!inMemory) {
      list.erase(list.begin() + index);
    }
  }
  return 0;
}

int32_t TFileRegistries::RenameFile(const std::string& name, bool inMemory,
                                    const std::string& newName) {
  std::lock_guard<std::recursive_mutex> guard(Lock(inMemory));
  TList& list = List(inMemory);
  int newIndex = 0;
  // Names that differ only in case or slash direction count as equal, so renaming a registered
  // "A.dat" to "a.dat" is refused too.
  if (FindLocked(list, newName, &newIndex)) return -static_cast<int32_t>(BRDB_OSEACCES);
  int index = 0;
  if (FindLocked(list, name, &index)) {
    if (list[index]->OpenerCount() > 0) return -static_cast<int32_t>(BRDB_OSEACCES);
    // The file is renamed before the list is touched, so a failure leaves the entry where it was.
    int32_t result = list[index]->Rename(Trimmed(newName));
    if (result != 0) return result;
    std::unique_ptr<TBaseFile> file = std::move(list[index]);
    list.erase(list.begin() + index);
    // The position found earlier is stale once the entry is out: renaming b to e in b, c, d first
    // gave 3, but in c, d the place is 2.
    FindLocked(list, newName, &newIndex);
    list.insert(list.begin() + newIndex, std::move(file));
    return 0;
  }
  if (inMemory) return -static_cast<int32_t>(BRDB_OSENOENT);
  // An unregistered file needs no entry; an object that lives only for this call does the rename.
  TPhysicalFile temp(env_, Trimmed(name));
  return temp.Rename(Trimmed(newName));
}

int32_t TFileRegistries::DeleteFile(const std::string& name, bool inMemory) {
  std::lock_guard<std::recursive_mutex> guard(Lock(inMemory));
  TList& list = List(inMemory);
  int index = 0;
  if (FindLocked(list, name, &index)) {
    if (list[index]->OpenerCount() > 0) return -static_cast<int32_t>(BRDB_OSEACCES);
    int32_t result = list[index]->Delete();
    // The entry goes whatever Delete returned; the caller still gets its code.
    list.erase(list.begin() + index);
    return result;
  }
  if (inMemory) return -static_cast<int32_t>(BRDB_OSENOENT);
  TPhysicalFile temp(env_, Trimmed(name));
  return temp.Delete();
}

void TFileRegistries::ListFiles(bool inMemory, const std::string& pattern,
                                std::vector<std::string>* list, bool withExtensions) {
  list->clear();
  if (inMemory) {
    std::lock_guard<std::recursive_mutex> guard(memoryLock_);
    std::string mask = Unified(Trimmed(pattern));
    for (const auto& file : memoryFiles_)
      if (MatchesWildcard(Unified(file->Name()), mask, false, false, {})) list->push_back(BareName(file->Name(), withExtensions));
    return;
  }
  std::string u = Unified(Trimmed(pattern));
  size_t slash = u.find_last_of('/');
  // The directory keeps its trailing slash: "data\*.dat" splits into "data/" and "*.dat", while a
  // bare "*.dat" searches ".".
  std::string directory = slash == std::string::npos ? std::string(".") : u.substr(0, slash + 1);
  std::string mask = slash == std::string::npos ? u : u.substr(slash + 1);
  std::vector<std::string> names;
  // A directory that can't be listed gives an empty list, with no error reported.
  if (!env_->ListFiles(directory, mask, &names)) return;
  for (const auto& n : names) list->push_back(BareName(n, withExtensions));
}

// Objects are destroyed even while they have openers, so pointers handed out earlier must not be
// used afterwards. The inner block releases the disk lock before the memory lock is taken.
void TFileRegistries::FreeAll() {
  {
    std::lock_guard<std::recursive_mutex> guard(diskLock_);
    diskFiles_.clear();
  }
  std::lock_guard<std::recursive_mutex> guard(memoryLock_);
  memoryFiles_.clear();
}

int TFileRegistries::RegisteredCount(bool inMemory) {
  std::lock_guard<std::recursive_mutex> guard(Lock(inMemory));
  return static_cast<int>(List(inMemory).size());
}

void TFileRegistries::Compress(const uint8_t* in, int32_t inBytes, int level,
                               std::vector<uint8_t>& out) {
  if (codec_.Compress) {
    codec_.Compress(in, inBytes, level, out);
    return;
  }
  // The range is checked before the cast to one byte, which would otherwise turn level 256 into 0.
  if (level < 0 || level > 255) RaiseEngineError(BRDB_COMPRESS);
  EngineCompress(nullptr, nullptr, in, inBytes, static_cast<uint8_t>(level), out);
}

void TFileRegistries::Decompress(const uint8_t* in, int32_t inBytes, int32_t maxOut,
                                 std::vector<uint8_t>& out) {
  if (codec_.Decompress) {
    codec_.Decompress(in, inBytes, maxOut, out);
  } else {
    EngineDecompress(nullptr, nullptr, in, inBytes, out, maxOut);
  }
  // Checked after either decoder, since a hook may ignore maxOut. A negative maxOut counts as 0;
  // cast directly, -1 would become a huge limit.
  if (out.size() > static_cast<size_t>(std::max(maxOut, 0))) RaiseEngineError(BRDB_UNCOMPRESS);
}

}  // namespace brdb
