// Filters, searching, key buffers and ranges of TBRDBDataSet. The cursor
// does the filtering and the restricting; this keeps the handles and the
// key buffers and decides when to hand them over.
#include <algorithm>
#include <cstring>
#include <exception>

#include "components/brdb_dataset.h"
#include "engine/public/cursor.h"
#include "engine/public/engine.h"
#include "engine/public/errors.h"
#include "engine/public/field_types.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"

namespace brask::components {

using data::TVariant;

namespace {

// Field numbers that IndexField turns into the names RecordID and RecordHash for its error
// message.
constexpr uint16_t kNoRecordIdKey = 65535;
constexpr uint16_t kNoRecordHashKey = 65534;

// A key buffer starts with a header of kKeyHeaderSize bytes: byte 0 is the modified flag and bytes
// 4 to 7 hold the field count. A record image follows the header. An empty buffer counts as
// unmodified.
bool KeyModified(const std::vector<uint8_t>& buffer) { return !buffer.empty() && buffer[0] != 0; }

void SetKeyModified(std::vector<uint8_t>& buffer, bool value) {
  if (!buffer.empty()) buffer[0] = value ? 1 : 0;
}

int32_t KeyFieldCountOf(const std::vector<uint8_t>& buffer) {
  // A buffer too short to hold the header reports 0 fields. The copy avoids reading an int32_t
  // through a byte pointer.
  int32_t n = 0;
  if (buffer.size() >= kKeyHeaderSize) std::memcpy(&n, buffer.data() + 4, 4);
  return n;
}

void SetKeyFieldCount(std::vector<uint8_t>& buffer, int32_t n) {
  if (buffer.size() >= kKeyHeaderSize) std::memcpy(buffer.data() + 4, &n, 4);
}

bool IsNoCurrentRecord(const std::exception& e) {
  return brdb::TDataEngine::GetExceptionErrorCode(e) == brdb::TDataCursor::kReadNoCurrent;
}

}  // namespace

// --- Filters ---------------------------------------------------------------------------------

brdb::TFilter* TBRDBDataSet::CreateExpressionFilter(const std::string& text, data::TFilterOptions options) {
  // This only adds the filter to the cursor and returns its handle; InstallFilter decides whether
  // it is activated and stores it.
  brdb::TFilterArgs args;
  args.FilterText = text;
  args.CaseInsensitive = (options & data::foCaseInsensitive) != 0;
  args.NoPartialCompare = (options & data::foNoPartialCompare) != 0;
  return cursor_->AddFilter(args);
}

brdb::TFilter* TBRDBDataSet::CreateCallbackFilter() {
  brdb::TFilterArgs args;
  args.CallbackData = this;
  // The lambda captures nothing and gets the dataset back through CallbackData, so the filter must
  // not be run after the dataset is gone.
  args.Callback = [](void* data, uint16_t recordSize, const uint8_t* record, int32_t) {
    return static_cast<TBRDBDataSet*>(data)->FilterBridge(record, recordSize);
  };
  return cursor_->AddFilter(args);
}

bool TBRDBDataSet::FilterBridge(const uint8_t* record, uint16_t recordSize) {
  // The handler sees a copy: a field it writes can never reach the
  // cursor's own record, and the calculated segment reads as null.
  std::vector<uint8_t> candidate(std::max<size_t>(buffer_size_, record_size_), 0);
  if (record != nullptr) std::memcpy(candidate.data(), record, std::min<size_t>(recordSize, record_size_));
  // A record is accepted unless the handler says otherwise. If the handler throws before changing
  // this and InternalHandleException returns, the record stays in.
  bool accept = true;
  const data::TRecordBuffer saved = FilterBuffer();
  {
    // Field reads in the handler have to resolve to the candidate, hence the dsFilter state
    // together with the swapped filter buffer. The previous buffer is put back afterwards because
    // a filter can run while LocateRecord has its own buffer set.
    TTempState temp(*this, data::dsFilter);
    SetFilterBuffer(candidate.data());
    try {
      if (OnFilterRecord()) OnFilterRecord()(this, accept);
    } catch (...) {
      InternalHandleException();
    }
  }
  SetFilterBuffer(saved);
  return accept;
}

// Puts a new handle, or null for none, into the slot and drops the one it replaces. The new filter
// is activated only if Filtered() or filter_active_ is already set, so callers that want it
// running must set one of them first.
void TBRDBDataSet::InstallFilter(brdb::TFilter*& slot, brdb::TFilter* filter) {
  if (Filtered() || filter_active_) {
    CursorPosChanged();
    // The new filter is running before the old one goes, so a failure
    // leaves the old one in place.
    if (filter != nullptr) {
      try {
        cursor_->ActivateFilter(filter);
      } catch (...) {
        try {
          // The new handle is not in a slot yet, so it would be lost on the cursor if it were not
          // dropped here. A second failure is swallowed so that the first one reaches the caller.
          cursor_->DropFilter(filter);
        } catch (...) {
        }
        throw;
      }
    }
    brdb::TFilter* old = slot;
    // The slot changes before the drop, so it does not keep a dropped handle if the drop throws.
    slot = filter;
    if (old != nullptr) cursor_->DropFilter(old);
  } else {
    brdb::TFilter* old = slot;
    slot = filter;
    if (old != nullptr) cursor_->DropFilter(old);
  }
}

void TBRDBDataSet::ActivateFilters() {
  if (cursor_ == nullptr) return;
  // Both filters are built anew from the current text and handler. An empty text or a missing
  // handler passes null, which just drops what the slot held.
  InstallFilter(expression_filter_, Filter().empty() ? nullptr : CreateExpressionFilter(Filter(), FilterOptions()));
  InstallFilter(callback_filter_, OnFilterRecord() ? CreateCallbackFilter() : nullptr);
}

void TBRDBDataSet::DeactivateFilters() {
  if (cursor_ == nullptr) return;
  // The handles stay in their slots, merely switched off. The next ActivateFilters replaces and
  // drops them.
  if (callback_filter_ != nullptr) cursor_->DeactivateFilter(callback_filter_);
  if (expression_filter_ != nullptr) cursor_->DeactivateFilter(expression_filter_);
}

void TBRDBDataSet::SetFilterData(const std::string& text, data::TFilterOptions options) {
  // On a closed or unfiltered dataset the text and options are just stored; the filter is built
  // from them when ActivateFilters runs.
  const bool live = Active() && Filtered();
  if (live) {
    CheckBrowseMode();
    if (text != Filter() || options != FilterOptions()) {
      // The filter is built before the new text is stored, so an expression that cannot be built
      // throws while the old text, options and filter are still in force.
      InstallFilter(expression_filter_, text.empty() ? nullptr : CreateExpressionFilter(text, options));
    }
  }
  SetFilterValues(Filtered(), text, options);
  if (live) First();
}

void TBRDBDataSet::SetFilterText(const std::string& value) { SetFilterData(value, FilterOptions()); }

void TBRDBDataSet::SetFilterOptions(data::TFilterOptions value) { SetFilterData(Filter(), value); }

void TBRDBDataSet::SetFiltered(bool value) {
  if (!Active()) {
    SetFilterValues(value, Filter(), FilterOptions());
    return;
  }
  CheckBrowseMode();
  if (value != Filtered()) {
    // The flag has to be set before ActivateFilters, since InstallFilter looks at Filtered() to
    // decide whether to activate what it is given.
    SetFilterValues(value, Filter(), FilterOptions());
    try {
      if (value) {
        ActivateFilters();
      } else {
        DeactivateFilters();
      }
    } catch (...) {
      // A filter that cannot be built leaves the dataset as it was.
      if (value) {
        try {
          DeactivateFilters();
        } catch (...) {
        }
      }
      SetFilterValues(!value, Filter(), FilterOptions());
      CursorPosChanged();
      throw;
    }
  }
  // The dataset goes to its first record even when the value did not change.
  First();
}

void TBRDBDataSet::SetOnFilterRecord(data::TFilterRecordEvent handler) {
  if (!Active() || !Filtered()) {
    StoreOnFilterRecord(std::move(handler));
    return;
  }
  CheckBrowseMode();
  data::TFilterRecordEvent previous = OnFilterRecord();
  // The handler is stored first because the test below and FilterBridge both read it through
  // OnFilterRecord(). If installing fails, the previous handler is put back.
  StoreOnFilterRecord(std::move(handler));
  try {
    InstallFilter(callback_filter_, OnFilterRecord() ? CreateCallbackFilter() : nullptr);
  } catch (...) {
    StoreOnFilterRecord(std::move(previous));
    throw;
  }
  First();
}

// --- Find first, next, prior, last --------------------------------------------------------------

bool TBRDBDataSet::ResyncOnCursor(uint8_t mode) {
  try {
    Resync(mode);
  } catch (const std::exception& e) {
    // Having no current record is an ordinary outcome here and becomes false; other errors go on
    // to the caller.
    if (!IsNoCurrentRecord(e)) throw;
    return false;
  }
  return true;
}

bool TBRDBDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = false;
  UpdateCursorPos();
  CursorPosChanged();
  // On an unfiltered dataset the filters are switched on just for this one search. filter_active_
  // stands in for Filtered(), so that InstallFilter activates them.
  const bool searchFilters = !Filtered();
  int code = 0;
  try {
    if (searchFilters) {
      filter_active_ = true;
      ActivateFilters();
    }
    if (goForward) {
      // Without a restart the search goes on from the dataset's current record, to which
      // UpdateCursorPos has moved the cursor.
      if (restart) cursor_->SetToBegin();
      code = cursor_->GetNextRecord(nullptr);
    } else {
      if (restart) cursor_->SetToEnd();
      code = cursor_->GetPriorRecord(nullptr);
    }
  } catch (...) {
    if (searchFilters) {
      filter_active_ = false;
      try {
        DeactivateFilters();
      } catch (...) {
      }
    }
    throw;
  }
  if (searchFilters) {
    // This has to come before the resync, which would otherwise load only records that pass the
    // filter.
    filter_active_ = false;
    DeactivateFilters();
  }
  // The found record is shown among its unfiltered neighbours when the
  // dataset itself is not filtered.
  if (code == brdb::TDataCursor::kReadOk) found = ResyncOnCursor(data::rmExact | data::rmCenter);
  if (found) DoAfterScroll();
  return found;
}

// --- Locate and lookup ----------------------------------------------------------------------------

bool TBRDBDataSet::LocateRecord(const std::string& keyFields, const TVariant& keyValues, data::TLocateOptions options,
                                const std::function<void()>& onFound) {
  CheckBrowseMode();
  CursorPosChanged();
  const std::vector<data::TField*> fields = GetFieldList(keyFields);
  if (fields.empty()) data::DatabaseErrorFmt(data::Msg::NoLocateFields, this);
  if (fields.size() > static_cast<size_t>(kMaxKeyFields)) data::DatabaseErrorFmt(data::Msg::TooManyLocateFields, this);
  // The temporary buffer does two jobs. The search values are written into it through the fields,
  // with the filter buffer pointing at it, and after a hit it receives the found record.
  data::TRecordBuffer buffer = TempBuffer();
  if (buffer == nullptr) data::DatabaseErrorFmt(data::Msg::DataSetClosed, this);
  std::memset(buffer, 0, buffer_size_);
  const data::TRecordBuffer savedFilterBuffer = FilterBuffer();
  TTempState temp(*this, data::dsFilter);
  SetFilterBuffer(buffer);
  // Restores the filter buffer on every way out, including the exceptions below. It is declared
  // after temp, so it runs before the state is put back.
  struct TRestore {
    TBRDBDataSet* self;
    data::TRecordBuffer saved;
    ~TRestore() { self->SetFilterBuffer(saved); }
  } restore{this, savedFilterBuffer};

  for (size_t i = 0; i < fields.size(); ++i) {
    data::TField* f = fields[i];
    if (f->IsBlob()) data::DatabaseErrorFmt(data::Msg::LocateBlobField, {f->FieldName()}, this);
    // A single value serves the first field only, and fields without a value keep the default
    // variant. With two fields, both the array {5} and the plain value 5 give 5 to the first field
    // and nothing to the second.
    TVariant value;
    if (keyValues.IsArray()) {
      if (i < keyValues.Elements().size()) value = keyValues.Elements()[i];
    } else if (i == 0) {
      value = keyValues;
    }
    if (value.IsClear()) {
      f->Clear();
    } else {
      f->SetValue(value);
    }
  }
  int partial = 0;
  if ((options & data::loPartialKey) != 0 && fields.back()->DataType() == data::ftString) {
    // Partial matching applies to the last field alone, and only if it is a string. The length is
    // taken after assignment, so "Smi" gives 3; in other cases it stays 0.
    partial = static_cast<int>(fields.back()->AsString().size());
  }
  brdb::TLocateArgs args;
  args.FieldCount = static_cast<int>(fields.size());
  for (data::TField* f : fields) {
    // The cursor searches by its source field numbers, so each field is looked up by name there. A
    // field the source does not have, such as a calculated one, is an error.
    const brdb::TFieldDefinition* source = cursor_->FindSourceFieldDefinition(f->FieldName());
    if (source == nullptr) data::DatabaseErrorFmt(data::Msg::FieldNotFound, {f->FieldName()}, this);
    args.FieldNumbers.push_back(source->FieldNumber);
  }
  args.Values = buffer;
  args.CaseInsensitive = (options & data::loCaseInsensitive) != 0;
  args.PartialLength = partial;
  std::vector<uint8_t> found;
  args.OutRecord = &found;
  if (!cursor_->Locate(args)) return false;
  // The search values are wiped before the found record is copied in, so a shorter record leaves
  // zeros behind it rather than remains of the key.
  std::memset(buffer, 0, record_size_);
  std::memcpy(buffer, found.data(), std::min<size_t>(found.size(), record_size_));
  // The callback must run here: on return the guards restore the state and filter buffer, and
  // field reads no longer see the found record.
  if (onFound) onFound();
  return true;
}

bool TBRDBDataSet::Locate(const std::string& keyFields, const TVariant& keyValues, data::TLocateOptions options) {
  CheckBrowseMode();
  DoBeforeScroll();
  if (!LocateRecord(keyFields, keyValues, options, nullptr)) return false;
  // The scroll is announced as done only once the found record is loaded; a record that is gone by
  // then makes the call return false.
  if (!ResyncOnCursor(data::rmExact | data::rmCenter)) return false;
  DoAfterScroll();
  return true;
}

TVariant TBRDBDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields) {
  // The result stays null when nothing is found. Unlike Locate, this does not resync, so the
  // dataset's own record buffers keep showing the record they showed before.
  TVariant result = TVariant::Null();
  LocateRecord(keyFields, keyValues, 0, [&] {
    data::TRecordBuffer buffer = TempBuffer();
    // Calculated fields are worked out on the found record first, so that resultFields may name
    // them too.
    GetCalcFields(buffer);
    result = FieldValues(resultFields);
  });
  return result;
}

// --- Index description -----------------------------------------------------------------------------

void TBRDBDataSet::ReadIndexDescription() {
  // The count is cleared first, so each early return leaves no index fields and SetKeyFields then
  // refuses to work.
  index_field_count_ = 0;
  index_field_numbers_.fill(0);
  if (cursor_ == nullptr || CursorIsShared()) return;
  int32_t n = cursor_->GetCurrentIndexNo();
  // Natural order is described by index slot 0.
  if (n == brdb::kNaturalOrder) n = 0;
  if (n < 0 || n >= static_cast<int32_t>(brdb::kIndexSlotCount)) return;
  const brdb::TIndexDescriptor d = cursor_->GetIndexDefinition(n);
  // The smallest of the stated count, the size of the descriptor's field list and kMaxKeyFields
  // wins, so neither array is read or written past its end.
  const int count = std::min<int>({d.KeyFieldCount, static_cast<int>(d.KeyFields.size()), kMaxKeyFields});
  for (int i = 0; i < count; ++i) index_field_numbers_[static_cast<size_t>(i)] = d.KeyFields[static_cast<size_t>(i)];
  index_field_count_ = count;
}

void TBRDBDataSet::SwitchToIndex(const std::string& indexName) {
  // A pending edit is posted first: the buffers are about to be rebuilt.
  CheckBrowseMode();
  // The range was built from keys of the old index and means nothing under the new one.
  ResetCursorRange();
  UpdateCursorPos();
  cursor_->SetIndexName(indexName);
  index_field_count_ = 0;
  try {
    // A bookmark is the current key, so its size follows the index.
    SetBookmarkSize(static_cast<int>(cursor_->GetBookmarkSize()));
    // The bookmark sits at the end of the record buffer, so a new bookmark size changes the whole
    // buffer's size. With an offset of 200 and a bookmark of 12 bytes, the buffer takes 212.
    buffer_size_ = bookmark_offset_ + static_cast<uint32_t>(BookmarkSize());
    old_value_buffer_.assign(buffer_size_, 0);
    RebuildBufferList();
  } catch (...) {
    // The buffers may no longer match the bookmark size, so the dataset is closed rather than left
    // half rebuilt.
    SetState(data::dsInactive);
    try {
      CloseCursor();
    } catch (...) {
    }
    throw;
  }
  ReadIndexDescription();
  Resync(0);
}

// --- Key buffers ---------------------------------------------------------------------------------

void TBRDBDataSet::InitKeyBuffer(std::vector<uint8_t>& buffer) const {
  // Zeroing the header also clears the modified flag and the field count.
  buffer.assign(kKeyHeaderSize + record_size_, 0);
}

data::TField* TBRDBDataSet::IndexField(int i) {
  if (i < 0 || i >= index_field_count_) data::DatabaseErrorFmt(data::Msg::FieldIndexError, this);
  const uint16_t number = index_field_numbers_[static_cast<size_t>(i)];
  for (int k = 0; k < FieldCount(); ++k) {
    data::TField* f = Fields(k);
    // Only data fields qualify, because the number is that of a stored field.
    if (f->FieldNo() == number && f->FieldKind() == data::fkData) return f;
  }
  // From here on the call fails; the name is searched for just to make the message useful.
  std::string name;
  if (number == kNoRecordIdKey) {
    name = "RecordID";
  } else if (number == kNoRecordHashKey) {
    name = "RecordHash";
  } else {
    for (int k = 0; k < FieldDefs().Count(); ++k) {
      if (FieldDefs().Items(k)->FieldNo() == number) name = FieldDefs().Items(k)->Name();
    }
    if (name.empty() && cursor_ != nullptr) {
      if (const brdb::TFieldDefinition* d = cursor_->FieldByNumber(number)) name = d->Name;
    }
  }
  data::DatabaseErrorFmt(data::Msg::IndexFieldMissing, {name}, this);
}

void TBRDBDataSet::SetKeyBuffer(TKeyIndex kind, bool clear) {
  CheckBrowseMode();
  std::vector<uint8_t>& buffer = KeyBuffer(kind);
  current_key_buffer_ = &buffer;
  // The copy is taken before the buffer is cleared, so that Cancel brings back the values from
  // before this edit.
  KeyBuffer(TKeyIndex::Save) = buffer;
  if (clear) InitKeyBuffer(buffer);
  SetState(data::dsSetKey);
  SetModified(KeyModified(buffer));
  DataEvent(data::TDataEvent::deDataSetChange, nullptr);
}

void TBRDBDataSet::EndKeyEdit(bool commit) {
  DataEvent(data::TDataEvent::deCheckBrowseMode, nullptr);
  if (current_key_buffer_ != nullptr) {
    if (commit) {
      // The flag decides whether the buffer counts later: SetCursorRange treats a range bound that
      // was posted unmodified as absent.
      SetKeyModified(*current_key_buffer_, Modified());
    } else {
      *current_key_buffer_ = KeyBuffer(TKeyIndex::Save);
    }
  }
  SetState(data::dsBrowse);
  DataEvent(data::TDataEvent::deDataSetChange, nullptr);
}

void TBRDBDataSet::Post() {
  TBRDBBaseDataSet::Post();
  // In dsSetKey, posting ends the key edit and keeps the buffer; Cancel does the same but takes
  // back the saved copy.
  if (State() == data::dsSetKey) EndKeyEdit(true);
}

void TBRDBDataSet::Cancel() {
  TBRDBBaseDataSet::Cancel();
  if (State() == data::dsSetKey) EndKeyEdit(false);
}

void TBRDBDataSet::SetKeyBufferFieldCount(TKeyIndex kind, int count) {
  // A negative count is stored as 0.
  SetKeyFieldCount(KeyBuffer(kind), static_cast<int32_t>(std::max(count, 0)));
}

void TBRDBDataSet::SetKeyFields(TKeyIndex kind, const std::vector<TVariant>& values) {
  // Without index fields there is nothing to assign the values to. More values than index fields
  // fail later, in IndexField.
  if (index_field_count_ == 0) data::DatabaseErrorFmt(data::Msg::NoFieldIndexes, this);
  std::vector<uint8_t>& buffer = KeyBuffer(kind);
  std::vector<uint8_t>* savedCurrent = current_key_buffer_;
  current_key_buffer_ = &buffer;
  struct TRestore {
    TBRDBDataSet* self;
    std::vector<uint8_t>* saved;
    ~TRestore() { self->current_key_buffer_ = saved; }
  } restore{this, savedCurrent};
  // Assignments reach the key buffer through current_key_buffer_ and the dsSetKey state. Both are
  // set just for this call, so no key edit is opened that would need a Post.
  TTempState temp(*this, data::dsSetKey);
  InitKeyBuffer(buffer);
  for (size_t i = 0; i < values.size(); ++i) IndexField(static_cast<int>(i))->SetValue(values[i]);
  SetKeyFieldCount(buffer, static_cast<int32_t>(values.size()));
  SetKeyModified(buffer, Modified());
}

// --- Searching by key ------------------------------------------------------------------------------

bool TBRDBDataSet::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  std::vector<uint8_t>& lookup = KeyBuffer(TKeyIndex::Lookup);
  brdb::TKey key{};
  // The record image behind the header is turned into a key of the current index. The header's
  // count says how many fields to compare: FindKey with two values on a three-field index stores
  // 2.
  cursor_->BuildKey(lookup.data() + kKeyHeaderSize, key.data());
  brdb::TFindKeyArgs args;
  args.FromRawKey = true;
  args.Key = key.data();
  args.FieldCount = KeyFieldCountOf(lookup);
  args.Nearest = false;
  if (!cursor_->FindKey(args)) return false;
  if (!ResyncOnCursor(data::rmExact | data::rmCenter)) return false;
  DoAfterScroll();
  return true;
}

void TBRDBDataSet::GotoNearest() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  std::vector<uint8_t>& lookup = KeyBuffer(TKeyIndex::Lookup);
  brdb::TKey key{};
  cursor_->BuildKey(lookup.data() + kKeyHeaderSize, key.data());
  brdb::TFindKeyArgs args;
  args.FromRawKey = true;
  args.Key = key.data();
  args.FieldCount = KeyFieldCountOf(lookup);
  args.Nearest = true;
  // The result is not needed: the dataset is resynced wherever the cursor ended up, and without
  // rmExact.
  cursor_->FindKey(args);
  Resync(data::rmCenter);
  DoAfterScroll();
}

bool TBRDBDataSet::FindKey(const std::vector<TVariant>& values) {
  CheckBrowseMode();
  // This overwrites the lookup buffer, including values entered there earlier through
  // SetKeyBuffer.
  SetKeyFields(TKeyIndex::Lookup, values);
  return GotoKey();
}

void TBRDBDataSet::FindNearest(const std::vector<TVariant>& values) {
  CheckBrowseMode();
  SetKeyFields(TKeyIndex::Lookup, values);
  GotoNearest();
}

// --- Ranges -------------------------------------------------------------------------------------------

void TBRDBDataSet::SetRangeStart() { SetKeyBuffer(TKeyIndex::RangeStart, true); }

// Editing a bound changes only its key buffer; the cursor gets it when SetCursorRange runs, for
// instance from ApplyRange.
void TBRDBDataSet::SetRangeEnd() { SetKeyBuffer(TKeyIndex::RangeEnd, true); }

// Hands the two range buffers to the cursor and returns true only if it did so, which tells
// callers whether they must reposition.
bool TBRDBDataSet::SetCursorRange() {
  if (cursor_ == nullptr) return false;
  std::vector<uint8_t>& start = KeyBuffer(TKeyIndex::RangeStart);
  std::vector<uint8_t>& end = KeyBuffer(TKeyIndex::RangeEnd);
  // The comparison covers the headers as well, so a change in the field count alone is enough to
  // set the range again.
  if (start == KeyBuffer(TKeyIndex::CurRangeStart) && end == KeyBuffer(TKeyIndex::CurRangeEnd)) return false;
  // The bounds point into these keys, so they must live until SetRange has returned.
  brdb::TKey startKey{}, endKey{};
  brdb::TRangeBound s, e;
  if (KeyModified(start)) {
    cursor_->BuildKey(start.data() + kKeyHeaderSize, startKey.data());
    s.Present = true;
    s.FromRawKey = true;
    s.Key = startKey.data();
    s.FieldCount = KeyFieldCountOf(start);
  }
  if (KeyModified(end)) {
    cursor_->BuildKey(end.data() + kKeyHeaderSize, endKey.data());
    e.Present = true;
    e.FromRawKey = true;
    e.Key = endKey.data();
    e.FieldCount = KeyFieldCountOf(end);
  }
  cursor_->SetRange(s, e);
  // Noted after SetRange, so a range that failed to set is not mistaken for the current one next
  // time.
  KeyBuffer(TKeyIndex::CurRangeStart) = start;
  KeyBuffer(TKeyIndex::CurRangeEnd) = end;
  return true;
}

bool TBRDBDataSet::ResetCursorRange() {
  if (cursor_ == nullptr || !cursor_->HasRange()) return false;
  cursor_->ResetRange();
  // Only the record of what the cursor runs is blanked. RangeStart and RangeEnd keep their values,
  // so ApplyRange can set the same range again.
  InitKeyBuffer(KeyBuffer(TKeyIndex::CurRangeStart));
  InitKeyBuffer(KeyBuffer(TKeyIndex::CurRangeEnd));
  return true;
}

void TBRDBDataSet::ApplyRange() {
  CheckBrowseMode();
  if (SetCursorRange()) First();
}

void TBRDBDataSet::CancelRange() {
  CheckBrowseMode();
  // The cursor is moved to the current record while the range still holds, so the resync starts
  // from that record.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync(0);
}

void TBRDBDataSet::SetLinkRanges(const std::vector<data::TField*>& masterFields) {
  std::vector<uint8_t>& start = KeyBuffer(TKeyIndex::RangeStart);
  {
    std::vector<uint8_t>* savedCurrent = current_key_buffer_;
    current_key_buffer_ = &start;
    struct TRestore {
      TBRDBDataSet* self;
      std::vector<uint8_t>* saved;
      ~TRestore() { self->current_key_buffer_ = saved; }
    } restore{this, savedCurrent};
    TTempState temp(*this, data::dsSetKey);
    InitKeyBuffer(start);
    // Set outright instead of from Modified(), so the link bound counts whatever the master values
    // are.
    SetKeyModified(start, true);
    for (size_t i = 0; i < masterFields.size(); ++i) IndexField(static_cast<int>(i))->SetValue(masterFields[i]->Value());
    SetKeyFieldCount(start, static_cast<int32_t>(masterFields.size()));
  }
  // Equal bounds select the detail records that match the master. Two master fields on a
  // three-field index give both bounds a count of 2 and leave the third field open.
  KeyBuffer(TKeyIndex::RangeEnd) = start;
}

// --- Setting filters and ranges aside ------------------------------------------------------------------

void TBRDBDataSet::SuspendFiltersAndRange() {
  saved_filters_.Filtered = Filtered();
  saved_filters_.FilterActive = filter_active_;
  saved_filters_.Filter = Filter();
  saved_filters_.Options = FilterOptions();
  saved_filters_.Expression = expression_filter_;
  saved_filters_.Callback = callback_filter_;
  saved_filters_.Handler = OnFilterRecord();
  saved_filters_.Deactivated = false;
  // The handles now belong to saved_filters_. Emptying the slots keeps later filter changes from
  // dropping them.
  expression_filter_ = callback_filter_ = nullptr;
  filter_active_ = false;
  SetFilterValues(false, std::string(), 0);
  for (size_t i = 0; i < kKeyBufferCount; ++i) {
    saved_key_buffers_[i] = key_buffers_[i];
    if (!key_buffers_[i].empty()) InitKeyBuffer(key_buffers_[i]);
  }
}

bool TBRDBDataSet::ClearFiltersAndRange() {
  // The dataset forgot the suspended filters, but the cursor still runs
  // them: they come off the cursor here and back on when resumed.
  if (cursor_ != nullptr && (saved_filters_.Filtered || saved_filters_.FilterActive) &&
      (saved_filters_.Callback != nullptr || saved_filters_.Expression != nullptr) && !saved_filters_.Deactivated) {
    CursorPosChanged();
    if (saved_filters_.Callback != nullptr) cursor_->DeactivateFilter(saved_filters_.Callback);
    if (saved_filters_.Expression != nullptr) cursor_->DeactivateFilter(saved_filters_.Expression);
    // Keeps a second call from switching them off again, and tells ResumeFiltersAndRange to switch
    // them back on.
    saved_filters_.Deactivated = true;
  }
  // Filtering goes off first, so the setters below merely store their values instead of rebuilding
  // a filter and moving to the first record each time.
  SetFiltered(false);
  filter_active_ = false;
  if (Active()) DeactivateFilters();
  SetOnFilterRecord(nullptr);
  SetFilterText(std::string());
  SetFilterOptions(0);
  if (!Active()) return false;
  return ResetCursorRange();
}

bool TBRDBDataSet::ResumeFiltersAndRange() {
  // Filters the dataset made since the suspension are replaced.
  auto drop = [this](brdb::TFilter*& slot) {
    if (cursor_ == nullptr || slot == nullptr) return;
    brdb::TFilter* old = slot;
    slot = nullptr;
    CursorPosChanged();
    cursor_->DropFilter(old);
  };
  drop(callback_filter_);
  drop(expression_filter_);
  // The saved handles are still on the cursor, so they go straight back into their slots without
  // being built or installed again.
  expression_filter_ = saved_filters_.Expression;
  callback_filter_ = saved_filters_.Callback;
  filter_active_ = saved_filters_.FilterActive;
  StoreOnFilterRecord(saved_filters_.Handler);
  SetFilterValues(saved_filters_.Filtered, saved_filters_.Filter, saved_filters_.Options);
  if (saved_filters_.Deactivated && cursor_ != nullptr) {
    CursorPosChanged();
    if (expression_filter_ != nullptr) cursor_->ActivateFilter(expression_filter_);
    if (callback_filter_ != nullptr) cursor_->ActivateFilter(callback_filter_);
  }
  saved_filters_ = TSavedFilters();
  for (size_t i = 0; i < kKeyBufferCount; ++i) key_buffers_[i] = saved_key_buffers_[i];
  // The restored notes on the current range may no longer match the cursor. Blanking them makes
  // SetCursorRange see a difference and send the saved range again, while bounds that are blank
  // themselves compare equal and send nothing.
  if (!KeyBuffer(TKeyIndex::CurRangeStart).empty()) InitKeyBuffer(KeyBuffer(TKeyIndex::CurRangeStart));
  if (!KeyBuffer(TKeyIndex::CurRangeEnd).empty()) InitKeyBuffer(KeyBuffer(TKeyIndex::CurRangeEnd));
  return SetCursorRange();
}

}  // namespace brask::components
