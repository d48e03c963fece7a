/*
 * Keeps a vector of strings sorted and free of duplicates under one locale, so that lookups can be
 * binary searches. Add, Find, FindWildcard and FindPrefix all go through Search and differ only in
 * the comparison or the starting point. Sorting and searching must use the same locale, which is
 * why changing it sorts again.
 */
#include "engine/foundation/locale_string_list.h"

#include <algorithm>
#include <cstddef>

#include "engine/foundation/os_services.h"

namespace brdb {

// Passing c_str() means that an entry with an embedded zero byte is compared only up to that byte.
int TLocaleStringList::Compare(const std::string& entry, const std::string& s, uint32_t maxLength) const {
  return CompareLocaleStrings(locale_, entry.c_str(), s.c_str(), true, maxLength);
}

void TLocaleStringList::SetLocale(uint32_t locale) {
  locale_ = locale;
  // Strings that were distinct may be equal under the new locale, so this can shrink the list and
  // move indexes.
  Sort();
}

void TLocaleStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const std::string& a, const std::string& b) { return Compare(a, b, 0) < 0; });
  // unique removes only neighbours, so the sort must come first. As that sort is stable, the
  // earliest of several equal strings is the one kept.
  items_.erase(std::unique(items_.begin(), items_.end(),
                           [this](const std::string& a, const std::string& b) { return Compare(a, b, 0) == 0; }),
               items_.end());
}

size_t TLocaleStringList::Add(const std::string& s) {
  size_t index;
  if (Find(s, index)) return index;
  items_.insert(items_.begin() + static_cast<ptrdiff_t>(index), s);
  return index;
}

template <typename Cmp>
bool TLocaleStringList::Search(size_t lowStart, const std::string& s, size_t& index, Cmp cmp) const {
  int64_t low = static_cast<int64_t>(lowStart);
  // Signed, because an empty list gives -1 here and the loop must then not run.
  int64_t high = static_cast<int64_t>(items_.size()) - 1;
  bool found = false;
  while (low <= high) {
    int64_t middle = (low + high) / 2;
    int c = cmp(items_[static_cast<size_t>(middle)], s);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) {
        found = true;
        // With high now below middle, this ends the loop at the match. When several entries match,
        // as a prefix search allows, index is the one met first and not necessarily the lowest.
        low = middle;
      }
    }
  }
  index = static_cast<size_t>(low);
  return found;
}

bool TLocaleStringList::Find(const std::string& s, size_t& index) const {
  return Search(0, s, index, [this](const std::string& e, const std::string& x) { return Compare(e, x, 0); });
}

bool TLocaleStringList::FindWildcard(const std::string& s, size_t& index) const {
  return Search(0, s, index, [this](const std::string& e, const std::string& x) {
    if (!e.empty() && e.back() == '*') {
      if (e.size() == 1) return 0;  // "*" alone matches everything
      // The "*" is left out of the length: "ab*" compares 2 bytes. A lone "*" would give 0, which
      // stands for a whole comparison, hence the case above.
      return Compare(e, x, static_cast<uint32_t>(e.size() - 1));
    }
    return Compare(e, x, 0);
  });
}

bool TLocaleStringList::FindPrefix(const std::string& s, size_t& index, uint32_t length) const {
  // index is read as the starting point before Search overwrites it. A start past the end is
  // clamped and finds nothing.
  size_t start = std::min(index, items_.size());
  return Search(start, s, index,
                [this, length](const std::string& e, const std::string& x) { return Compare(e, x, length); });
}

}  // namespace brdb
