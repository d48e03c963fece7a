/*
 * Looks up source tables by correlation name with a binary search. Add only appends, so Sort must
 * run after the last Add and before Find.
 */
#include "engine/sql/query/source_alias_list.h"

#include <algorithm>

#include "engine/foundation/os_services.h"
#include "engine/foundation/utf8.h"

namespace brdb {
namespace {

int Compare(const std::string& a, const std::string& b) { return CompareShortText(ShortText(a), ShortText(b)); }

}  // namespace

void TSourceAliasStringList::Sort() {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return Compare(a.Name, b.Name) < 0; });
}

// With a, b, b, c and duplicates accepted, a search for b matches at index 2, then at 1, and ends
// at 1. Without duplicates the first match met ends the search.
bool TSourceAliasStringList::Find(const std::string& name, size_t& index) const {
  size_t low = 0, high = entries_.size();
  bool found = false;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    int c = Compare(entries_[mid].Name, name);
    if (c < 0) {
      low = mid + 1;
    } else {
      if (c == 0) {
        found = true;
        if (!AcceptDuplicates) {
          low = mid;
          break;
        }
      }
      high = mid;  // keep looking left for the first equal entry
    }
  }
  index = low;
  return found;
}

}  // namespace brdb
