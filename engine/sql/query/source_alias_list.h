// A sorted list of correlation names, each with the source table it names,
// compared case-insensitively under the locale (texts cut to 255 bytes).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace brdb {

class TSourceTable;

class TSourceAliasStringList {
 public:
  struct Entry {
    std::string Name;
    TSourceTable* Table = nullptr;
  };

  // With duplicates accepted, Find returns the first of equal entries.
  bool AcceptDuplicates = false;

  void Add(const std::string& name, TSourceTable* table) { entries_.push_back({name, table}); }
  void Clear() { entries_.clear(); }
  size_t Count() const { return entries_.size(); }
  const Entry& operator[](size_t i) const { return entries_[i]; }

  // Stable sort by the name comparison.
  void Sort();
  // Binary search of a sorted list: true and the entry's index when name
  // is there, else false and the index where it would be inserted.
  bool Find(const std::string& name, size_t& index) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace brdb
