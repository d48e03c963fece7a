#include "engine/storage/file_registry.h"

#include "engine/foundation/os_services.h"

namespace brdb {
namespace {

// Drops leading and trailing blanks and control characters.
std::string_view Trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

int CompareRegisteredFileName(std::string_view name1, std::string_view name2) {
  return CompareShortText(Trimmed(name1), Trimmed(name2));
}

bool TFileRegistry::Find(std::string_view name, size_t* index) const {
  size_t lo = 0, hi = files_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = CompareRegisteredFileName(files_[mid]->Name(), name);
    if (c == 0) {
      *index = mid;
      return true;
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  *index = lo;
  return false;
}

TRegisteredFile* TFileRegistry::Insert(size_t index, std::unique_ptr<TRegisteredFile> file) {
  TRegisteredFile* raw = file.get();
  files_.insert(files_.begin() + static_cast<std::ptrdiff_t>(index), std::move(file));
  return raw;
}

std::unique_ptr<TRegisteredFile> TFileRegistry::Remove(size_t index) {
  std::unique_ptr<TRegisteredFile> file = std::move(files_[index]);
  files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
  return file;
}

void TFileRegistry::Rename(size_t index, std::string newName) {
  std::unique_ptr<TRegisteredFile> file = Remove(index);
  file->SetName(std::move(newName));
  size_t at = 0;
  Find(file->Name(), &at);
  Insert(at, std::move(file));
}

void TFileRegistry::Clear() {
  while (!files_.empty()) files_.pop_back();
}

}  // namespace brdb
