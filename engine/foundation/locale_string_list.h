// A sorted list of strings without duplicates whose order and searches
// use the locale comparison, ignoring case, under a locale of its own
// (0: byte-wise after default upper-casing). Holds text-index stop words
// and filter word lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brdb {

class TLocaleStringList {
 public:
  TLocaleStringList() = default;

  uint32_t GetLocale() const { return locale_; }
  // Set before adding strings; re-sorts what the list holds.
  void SetLocale(uint32_t locale);

  // Inserts s in order; a string equal to one held (ignoring case) is
  // ignored. Returns the index of s or of the equal string.
  size_t Add(const std::string& s);
  void Clear() { items_.clear(); }
  size_t Count() const { return items_.size(); }
  const std::string& operator[](size_t i) const { return items_[i]; }
  void Sort();

  // Binary search; true when an equal string exists. index is its position
  // or where s would be inserted.
  bool Find(const std::string& s, size_t& index) const;
  // As Find, but an entry ending in "*" matches every s that begins with
  // the entry's text before the "*".
  bool FindWildcard(const std::string& s, size_t& index) const;
  // As Find, comparing only the first length bytes; the search starts at
  // index (the lower bound) instead of 0.
  bool FindPrefix(const std::string& s, size_t& index, uint32_t length) const;

 private:
  int Compare(const std::string& entry, const std::string& s, uint32_t maxLength) const;
  template <typename Cmp>
  bool Search(size_t low, const std::string& s, size_t& index, Cmp cmp) const;

  std::vector<std::string> items_;
  uint32_t locale_ = 0;
};

}  // namespace brdb
