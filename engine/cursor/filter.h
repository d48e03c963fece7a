// TFilter: one filter of a cursor -- a condition tree or a record
// callback -- and the set of physical records that pass it.
//
// Filters are created, activated, deactivated and dropped through the
// owning TDataCursor (data_cursor_filter.cpp); the cursor holds them in
// its Filters list (non-trailing filters before trailing ones) and hands
// out raw pointers as filter handles.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/foundation/records_bitmap.h"

namespace brdb {

class TDataCursor;
class TExpToken;

// A record callback: (CallbackData, record size, record buffer, physical
// record number) -> true when the record passes.
using TFilterCallback = std::function<bool(void* data, uint16_t recordSize, const uint8_t* record,
                                           int32_t recordNo)>;

// Optimisation levels of a filter or of a node of its condition.
inline constexpr uint8_t kUnoptimized = 0;
inline constexpr uint8_t kPartiallyOptimized = 1;
inline constexpr uint8_t kFullyOptimized = 2;

// The most filters one cursor carries.
inline constexpr size_t kMaxCursorFilters = 64;

// What AddFilter builds a filter from: FilterText (parsed and prepared
// here), else Expression (a prepared condition tree, used as it is), else
// Callback.
struct TFilterArgs {
  std::string FilterText;
  TExpToken* Expression = nullptr;
  // The filter frees Expression when it is dropped (also when AddFilter
  // fails after taking it).
  bool OwnsExpression = false;
  TFilterCallback Callback;
  void* CallbackData = nullptr;
  // "*" at the end of a compared text is an ordinary character.
  bool NoPartialCompare = false;
  // String equality ignores case (and needs a case-insensitive index).
  bool CaseInsensitive = false;
  // Estimate record counts and bytes read through the indexes, demote
  // index conditions that cost more than reading the few records another
  // condition leaves, and put the cheapest condition of an AND chain first.
  bool WithCosts = true;
  // Stands behind every non-trailing filter and, unless fully optimised,
  // is evaluated only on the records the filters before it pass.
  bool Trailing = false;
};

class TFilter {
 public:
  explicit TFilter(TDataCursor& cursor) : Cursor(&cursor) {}
  // Frees Expression when owned. Never throws.
  ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  TDataCursor* Cursor;
  bool OwnsExpression = false;
  TExpToken* Expression = nullptr;
  void* CallbackData = nullptr;
  TFilterCallback Callback;
  TRecordsBitmap Bitmap;
  bool Active = false;
  bool IsCallback = false;
  uint8_t OptimizeLevel = kUnoptimized;
  bool Trailing = false;
  int32_t RemoteHandle = 0;
  bool Reordered = false;
};

}  // namespace brdb
