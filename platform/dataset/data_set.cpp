/*
 * Runs a dataset as a state machine over a sliding window of record buffers, leaving storage
 * access to GetRecord and the Internal operations. buffers_ holds buffer_count_ buffers plus one
 * spare; the first record_count_ are filled, active_record_ is the row the user is on, and
 * current_record_ is the row the source's cursor stands on, -1 when unknown. Moves and new edits
 * first call CheckBrowseMode to settle a pending edit, then change the window through
 * GetNextRecord, GetPriorRecord or Resync. State and data changes leave through DataEvent, which
 * reaches the data sources unless controls are disabled.
 */
#include "platform/dataset/data_set.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/dataset/application_hooks.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/stream.h"
#include "platform/os/name_text.h"

namespace brask::data {

namespace {

bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert; }

}  // namespace

const char* DataSetStateName(TDataSetState state) {
  static const char* const kNames[] = {"dsInactive", "dsBrowse",   "dsEdit",     "dsInsert",    "dsSetKey",
                                       "dsCalcFields", "dsFilter", "dsNewValue", "dsOldValue",  "dsCurValue",
                                       "dsBlockRead", "dsInternalCalc", "dsOpening"};
  // The state is used as an index, so kNames must keep the order of the enumerators; a value past
  // dsOpening gives "?".
  return state <= dsOpening ? kNames[state] : "?";
}

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), field_defs_(std::make_unique<TFieldDefs>(this)) {}

TDataSet::~TDataSet() {
  // A derived source closes itself in its own destructor (its Internal*
  // operations are gone here); this only drops what the base holds.
  Destroying();
  while (!data_sources_.empty()) data_sources_.back()->SetDataSet(nullptr);
  // Fields that are still alive after this point must not keep a pointer to the dataset.
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) (*it)->data_set_ = nullptr;
  fields_.clear();
}

// --- Temporary states --------------------------------------------------------

TDataSet::TTempState::TTempState(TDataSet& dataSet, TDataSetState state)
    : data_set_(dataSet), saved_(dataSet.state_), modified_(dataSet.modified_) {
  // The state is assigned directly and the disable count raised, so neither the switch nor what
  // happens during it reaches the data sources. The destructor also puts modified_ back, so values
  // set in a temporary state do not count as an edit of the record.
  data_set_.state_ = state;
  ++data_set_.disable_count_;
}

TDataSet::TTempState::~TTempState() {
  data_set_.state_ = saved_;
  data_set_.modified_ = modified_;
  --data_set_.disable_count_;
}

// --- Opening and closing -----------------------------------------------------

void TDataSet::SetActive(bool value) {
  if (IsLoading()) {
    streamed_active_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    DoBeforeOpen();
    try {
      // Assigned without SetState, so this step sends no deUpdateState; the sources are told by
      // SetState(dsBrowse) once the cursor is open and the first records are read.
      state_ = dsOpening;
      OpenCursor(false);
    } catch (...) {
      state_ = dsInactive;
      // An error from this cleanup is dropped, so the caller receives the one that stopped the
      // opening.
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    state_ = dsInactive;
    SetState(dsBrowse);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    if (!IsDestroying()) DoBeforeClose();
    // The state change goes out while the buffers and default fields still exist, which gives
    // links the chance to let go of them before CloseCursor frees both.
    SetState(dsInactive);
    CloseCursor();
    if (!IsDestroying()) DoAfterClose();
  }
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (streamed_active_) {
    streamed_active_ = false;
    SetActive(true);
  }
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery) {
    InternalInitFieldDefs();
  } else {
    DoInternalOpen();
  }
}

void TDataSet::DoInternalOpen() {
  // Must be read before InternalOpen, which may add fields. An empty list here means that the
  // fields of this opening are default ones, and CloseCursor destroys them again.
  default_fields_ = fields_.empty();
  InternalOpen();
  // Allocates the buffers and reads the first window, so it has to follow InternalOpen: without an
  // open cursor it returns at once.
  UpdateBufferCount();
  bof_ = true;
}

void TDataSet::CloseCursor() {
  block_read_size_ = 0;
  FreeFieldBuffers();
  ClearBuffers();
  // Record buffers are handed back through FreeRecordBuffer before InternalClose, while the source
  // is still open.
  SetBufListSize(0);
  buffer_count_ = 0;
  InternalClose();
  if (default_fields_) DestroyFields();
  default_fields_ = false;
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseErrorFmt(Msg::DataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseErrorFmt(Msg::DataSetOpen, this);
}

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  // Each new state starts without unsaved changes. CheckBrowseMode later reads this flag to choose
  // between Post and Cancel.
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState, nullptr);
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
  } else {
    // A closed dataset is opened only far enough to read its field definitions, and the cursor is
    // closed again whether that works or throws.
    try {
      OpenCursor(true);
    } catch (...) {
      CloseCursor();
      throw;
    }
    CloseCursor();
  }
  field_defs_->SetUpdated(true);
}

// --- Fields --------------------------------------------------------------------

TField* TDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) DatabaseErrorFmt(Msg::FieldIndexError, this);
  return fields_[static_cast<size_t>(index)];
}

TField* TDataSet::FindField(const std::string& name) const {
  for (TField* f : fields_) {
    if (os::SameText(f->FieldName(), name)) return f;
  }
  return nullptr;
}

TField* TDataSet::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt(Msg::FieldNotFound, {name}, this);
  return f;
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
  std::vector<TField*> list;
  for (const std::string& name : os::SplitNames(names)) list.push_back(FieldByName(name));
  return list;
}

TVariant TDataSet::FieldValues(const std::string& names) const {
  const std::vector<TField*> list = GetFieldList(names);
  // One name gives the bare value, while two or more give an array in the order of the names.
  // Lookup keys in CalculateFields take this form too.
  if (list.size() == 1) return list[0]->Value();
  std::vector<TVariant> values;
  for (TField* f : list) values.push_back(f->Value());
  return TVariant::Array(std::move(values));
}

void TDataSet::AddField(TField* field) {
  CheckInactive();
  // Unnamed fields are exempt, so several fields can be added before they get their names.
  if (FindField(field->FieldName()) != nullptr && !field->FieldName().empty()) {
    DatabaseErrorFmt(Msg::DuplicateFieldName, {field->FieldName()}, this);
  }
  fields_.push_back(field);
}

void TDataSet::RemoveField(TField* field) {
  fields_.erase(std::remove(fields_.begin(), fields_.end(), field), fields_.end());
}

void TDataSet::CreateFields() {
  field_defs_->Update();
  for (int i = 0; i < field_defs_->Count(); ++i) {
    TFieldDef* def = field_defs_->Items(i);
    if (def->DataType() != ftUnknown && !IsUnsupportedType(def->DataType())) def->CreateField(this);
  }
}

void TDataSet::DestroyFields() {
  // Default fields are owned by the dataset; persistent fields stay.
  std::vector<TField*> owned;
  // The fields to delete are gathered first, because deleting one may change fields_ while it is
  // being walked.
  for (TField* f : fields_) {
    if (f->Owner() == this) owned.push_back(f);
  }
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) delete *it;
}

void TDataSet::BindFields(bool binding) {
  internal_calc_fields_ = false;
  for (TField* f : fields_) {
    // A field number of 0 means not bound yet, and only such data fields are looked up by name. A
    // persistent field that has no matching definition makes the opening fail here.
    if (binding && f->FieldKind() == fkData && f->FieldNo() == 0) {
      const int i = field_defs_->IndexOf(f->FieldName());
      if (i < 0) DatabaseErrorFmt(Msg::FieldNotFound, {f->FieldName()}, this);
      f->SetFieldNo(field_defs_->Items(i)->FieldNo());
    }
    if (f->FieldKind() == fkInternalCalc) internal_calc_fields_ = true;
  }
  // Sources size their buffers after binding, so the calculated segment
  // is laid out here.
  if (binding) ComputeCalcFieldOffsets();
}

void TDataSet::ComputeCalcFieldOffsets() {
  calc_fields_size_ = 0;
  for (TField* f : fields_) {
    if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) {
      // Each field takes its data size plus one byte. Sizes 4 and 10 give offsets 0 and 5 and a
      // segment of 16 bytes.
      f->SetOffset(calc_fields_size_);
      calc_fields_size_ += f->DataSize() + 1;
    }
  }
}

void TDataSet::ClearFields() {
  if (!IsEditState(state_)) DatabaseErrorFmt(Msg::NotEditingNoName, this);
  for (TField* f : fields_) {
    if (f->FieldKind() == fkData && !f->ReadOnly()) f->SetData(nullptr);
  }
}

void TDataSet::CheckRequiredFields() {
  for (TField* f : fields_) {
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
      // The control gets the focus before the throw, so the user lands on the first field that is
      // missing a value.
      f->FocusControl();
      DatabaseErrorFmt(Msg::FieldRequired, {f->DisplayName()}, this);
    }
  }
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseErrorFmt(Msg::DataSetReadOnly, this);
}

// --- Buffers -------------------------------------------------------------------

TRecordBuffer TDataSet::ActiveBuffer() const {
  return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(active_record_)];
}

void TDataSet::SetBufListSize(int size) {
  const auto target = static_cast<size_t>(size);
  while (buffers_.size() > target) {
    TRecordBuffer b = buffers_.back();
    // Taken off the list before it is freed, so buffers_ never holds a freed buffer.
    buffers_.pop_back();
    FreeRecordBuffer(b);
  }
  while (buffers_.size() < target) buffers_.push_back(AllocRecordBuffer());
}

void TDataSet::SetBufferCount(int count) {
  if (count < 1) count = 1;
  if (count == buffer_count_) return;
  // With the cursor closed there is nothing to allocate or read, and only the number is kept.
  if (buffers_.empty() && !IsCursorOpen()) {
    buffer_count_ = count;
    return;
  }
  // Keep the active record; the window is refilled around it.
  const bool hadRecords = record_count_ > 0;
  if (hadRecords) UpdateCursorPos();
  // The spare buffer is the last one; growing or shrinking keeps buffer 0
  // .. count-1 and the new spare.
  const int oldCount = buffer_count_;
  // Shrinking from 10 to 4 with the active record at 6 would free its buffer. It is moved to index
  // 0 and becomes the only record of the window; the rest are read again below.
  if (count < oldCount && active_record_ >= count) {
    // Move the active record to the front so it survives the cut.
    MoveBuffer(active_record_, 0);
    active_record_ = 0;
    record_count_ = 1;
  }
  SetBufListSize(count + 1);
  buffer_count_ = count;
  if (record_count_ > buffer_count_) record_count_ = buffer_count_;
  if (active_record_ >= record_count_) active_record_ = record_count_ > 0 ? record_count_ - 1 : 0;
  // The indexes may now name other rows, so the cursor position counts as unknown and the next
  // SetCurrentRecord moves the source for certain.
  current_record_ = -1;
  if (hadRecords) {
    GetNextRecords();
    GetPriorRecords();
    DataEvent(TDataEvent::deDataSetChange, nullptr);
  }
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  int count = 1;
  // The window must satisfy the most demanding link: links asking for 1, 5 and 12 records give 12
  // buffers, and 13 with the spare.
  for (TDataSource* source : data_sources_) {
    for (TDataLink* link : source->links_) count = std::max(count, link->BufferCount());
  }
  // First call after opening: there is no active record to keep, so the window is filled forward
  // from where InternalOpen left the cursor.
  if (buffers_.empty()) {
    buffer_count_ = count;
    SetBufListSize(count + 1);
    ClearBuffers();
    GetNextRecords();
    return;
  }
  SetBufferCount(count);
}

void TDataSet::RebuildBufferList() {
  // Replaces the buffers with the same number of new ones, for when their layout has changed. The
  // window is empty afterwards and the caller has to read the records again.
  const auto size = buffers_.size();
  ClearBuffers();
  SetBufListSize(0);
  SetBufListSize(static_cast<int>(size));
}

void TDataSet::ClearBuffers() {
  // Empties the window without freeing buffers. With no record loaded, both bof_ and eof_ are
  // true.
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  // Declares buffer 0 the only loaded record, so a record must already have been read into it.
  record_count_ = 1;
  active_record_ = 0;
  bof_ = false;
  eof_ = false;
}

void TDataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  // Only the pointer moves; the record data stays where it is, and the buffers between the two
  // places shift by one.
  TRecordBuffer b = buffers_[static_cast<size_t>(from)];
  buffers_.erase(buffers_.begin() + from);
  buffers_.insert(buffers_.begin() + to, b);
}

void TDataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  TRecordBuffer buffer = buffers_[static_cast<size_t>(index)];
  // Puts the source's cursor where this buffer's record is. A record inserted into an empty
  // dataset (bfBOF) or appended (bfEOF) has no position of its own, so the cursor goes to that end
  // instead.
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (record_count_ > 0) {
    SetCurrentRecord(record_count_ - 1);
    // An inserted record that the source placed at the cursor is read as
    // the current one.
    if (state_ == dsInsert && current_record_ == active_record_ && GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
      mode = gmCurrent;
    }
  }
  // Index record_count_ is the first unused buffer, or the spare when the window is full. Reading
  // there leaves the visible records intact if there is no next record.
  const bool ok = GetRecord(buffers_[static_cast<size_t>(record_count_)], mode, true) == grOK;
  if (ok) {
    if (record_count_ == 0) {
      ActivateBuffers();
    } else if (record_count_ < buffer_count_) {
      ++record_count_;
    } else {
      // In a full window of three, buffers A B C with the new record in spare D become B C D, and
      // A is the next spare. active_record_ keeps its index and so names the following record.
      MoveBuffer(0, record_count_);
    }
    current_record_ = record_count_ - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(buffers_[static_cast<size_t>(record_count_)], gmPrior, true) == grOK;
  if (ok) {
    if (record_count_ == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(record_count_, 0);
      // With room left, the old rows move down by one and active_record_ follows its record. In a
      // full window the last row drops into the spare and the index stays, so it now names the
      // record before.
      if (record_count_ < buffer_count_) {
        ++record_count_;
        ++active_record_;
      }
    }
    current_record_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int TDataSet::GetNextRecords() {
  // Stops when the window is full or the source has no further record, and returns how many were
  // read, which is 0 for a window already full.
  int n = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++n;
  return n;
}

// --- Navigation ------------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    // The old window is already gone when reading fails, so the sources are told to show what is
    // left before the error goes on.
    bof_ = true;
    DataEvent(TDataEvent::deDataSetChange, nullptr);
    throw;
  }
  // Set after reading, because ActivateBuffers cleared it when the first record arrived.
  bof_ = true;
  DataEvent(TDataEvent::deDataSetChange, nullptr);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(TDataEvent::deDataSetChange, nullptr);
    throw;
  }
  // As with bof_ in First, this has to come after the reads that clear it.
  eof_ = true;
  DataEvent(TDataEvent::deDataSetChange, nullptr);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  // The flags are set again only when a read fails, so eof_ becomes true on the attempt to pass
  // the last record and not on reaching it. The result is signed and counts the steps really made,
  // which can be fewer than asked.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    const int oldRecordCount = record_count_;
    int shift = 0;  // how far the window moved (positive: forward)
    auto finish = [&]() {
      if (state_ == dsBlockRead) return;  // nothing is shown while reading a block
      // A window that gained records needs a full redraw. Otherwise the rows only slid, and the
      // shift, possibly 0, is enough for the links.
      if (record_count_ != oldRecordCount) {
        DataEvent(TDataEvent::deDataSetChange, nullptr);
      } else {
        DataEvent(TDataEvent::deDataSetScroll, &shift);
      }
    };
    try {
      while (distance > 0) {
        if (active_record_ < record_count_ - 1) {
          ++active_record_;
        } else {
          // Must be taken before the read, which may raise record_count_. With three full buffers
          // and the active record at 2, MoveBy(2) reads twice, shift becomes 2 and active_record_
          // stays 2.
          const bool full = record_count_ >= buffer_count_;
          if (!GetNextRecord()) {
            eof_ = true;
            break;
          }
          if (full) {
            ++shift;
          } else {
            ++active_record_;
          }
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (active_record_ > 0) {
          --active_record_;
        } else {
          const bool full = record_count_ >= buffer_count_;
          if (!GetPriorRecord()) {
            bof_ = true;
            break;
          }
          if (full) {
            --shift;
          } else {
            // GetPriorRecord raised the index to keep it on the old record, so it is set back to
            // the new one at the front.
            active_record_ = 0;
          }
        }
        ++distance;
        --moved;
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
  }
  DoAfterScroll();
  return moved;
}

void TDataSet::Resync(uint8_t mode) {
  // Rebuilds the window around the source's cursor. Without rmExact the current record, the next
  // and the prior are tried in turn, and only when all three fail is the dataset shown as empty;
  // with rmExact a missing current record is an error.
  TRecordBuffer spare = buffers_[static_cast<size_t>(record_count_)];
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError("Record not found", this);
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange, nullptr);
    return;
  }
  // The number of records wanted above the active one: half the window when centering, 4 for 9
  // buffers, or else as many as before, so the row stays at the same height on screen.
  int count = (mode & rmCenter) ? (buffer_count_ - 1) / 2 : active_record_;
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    // With 10 buffers and 3 records read above, this reads up to 6 below. If the data ends early,
    // GetPriorRecords fills the remaining buffers from above.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(TDataEvent::deDataSetChange, nullptr);
    throw;
  }
  DataEvent(TDataEvent::deDataSetChange, nullptr);
}

void TDataSet::SetBlockReadSize(int value) {
  if (value > 0) {
    // A pending edit is settled before the state changes. In dsBlockRead, MoveBy sends no events,
    // which is why leaving the state sends a full change.
    CheckBrowseMode();
    SetState(dsBlockRead);
  } else if (state_ == dsBlockRead) {
    SetState(dsBrowse);
    // Show where the block read left the dataset.
    DataEvent(TDataEvent::deDataSetChange, nullptr);
  }
  block_read_size_ = value > 0 ? value : 0;
}

int TDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& bytes) {
  bytes.clear();
  for (TField* f : fields_) {
    // The first data field with this number is read; without a match the bytes stay empty and the
    // result is 0.
    if (f->FieldNo() != fieldNo || f->FieldKind() != fkData) continue;
    std::unique_ptr<TStream> s = CreateBlobStream(f, TBlobStreamMode::bmRead);
    const std::string data = s->ReadRest();
    bytes.assign(data.begin(), data.end());
    break;
  }
  return static_cast<int>(bytes.size());
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoBeforeRefresh();
  // The source's cursor may stand on another row of the window, and Resync starts from the cursor.
  // Placing it on the active record keeps the user there, or on a neighbor if that record is gone.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  DoAfterRefresh();
}

// --- Editing ---------------------------------------------------------------------

void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      // Repeated for each attempt, since an error handler may have moved the cursor before asking
      // for a retry.
      UpdateCursorPos();
      (this->*operation)();
      return;
    } catch (const EAbort&) {
      // A silent abort goes straight to the caller, without asking the error handler.
      throw;
    } catch (const std::exception& e) {
      // Without a handler, or with one that leaves the action alone, the error is thrown on.
      TDataAction action = daFail;
      if (errorEvent) errorEvent(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
      // daRetry: run the operation again.
    }
  }
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode, nullptr);
  switch (state_) {
    case dsBlockRead:
      break;
    case dsEdit:
    case dsInsert:
      // Pulls the pending values out of the controls first, which may set modified_. Testing the
      // flag before this would cancel a change that is still only in a control.
      UpdateRecord();
      if (modified_) {
        Post();
      } else {
        // An untouched record is not written, so an insert that nobody filled in simply
        // disappears.
        Cancel();
      }
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (!IsEditState(state_) && state_ != dsSetKey) DatabaseErrorFmt(Msg::NotEditingNoName, this);
  DataEvent(TDataEvent::deUpdateRecord, nullptr);
}

void TDataSet::Edit() {
  if (IsEditState(state_)) return;
  // There is no record to edit in an empty dataset, so a new one is started instead.
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  // Runs while the state is still dsBrowse, so an edit the source refuses leaves the dataset
  // browsing.
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(TDataEvent::deRecordChange, nullptr);
  DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A failing new-record handler undoes the insert: the dataset goes back to browsing and the
    // window is read again without the new buffer.
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // Defaults filled in by the new-record handler are not user changes. If nothing else is entered,
  // CheckBrowseMode cancels the record.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange, nullptr);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // Insert and Append may replace this flag, so they must do so after calling InitRecord.
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the new buffer enters the active slot, when ActiveBuffer still is the record to
  // insert in front of.
  const TBookmark oldCurrent = GetBookmark();
  // The unused buffer goes into the active slot and the old rows from there move down by one. In a
  // full window the last row becomes the spare.
  MoveBuffer(record_count_, active_record_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (record_count_ == 0) {
    SetBookmarkFlag(buffer, bfBOF);
  } else if (!oldCurrent.empty()) {
    // The new buffer carries the bookmark of the record it precedes, so the source can find the
    // place of the insert.
    SetBookmarkData(buffer, oldCurrent.data());
  }
  if (record_count_ < buffer_count_) ++record_count_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  // The flag sends the cursor to the end when GetPriorRecords starts from this buffer. With 10
  // buffers, up to nine of the last records appear above the new one, which moves down to index 9.
  SetBookmarkFlag(buffer, bfEOF);
  record_count_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::Post() {
  UpdateRecord();
  // Key editing ends here: UpdateRecord accepts dsSetKey, but the base has no record to post for
  // it.
  if (!IsEditState(state_)) return;
  DataEvent(TDataEvent::deCheckBrowseMode, nullptr);
  DoBeforePost();
  // If this throws, the lines below are skipped, so the dataset stays in its edit state with the
  // user's values.
  CheckOperation(&TDataSet::InternalPost, OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  // The posted record may have moved or may no longer pass the filter, so the window is built anew
  // from the cursor.
  Resync(0);
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (!IsEditState(state_)) return;
  DataEvent(TDataEvent::deCheckBrowseMode, nullptr);
  DoBeforeCancel();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  DoAfterCancel();
}

void TDataSet::Delete() {
  CheckActive();
  // A record being inserted is not stored yet, so deleting it means dropping the insert.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (record_count_ == 0) DatabaseErrorFmt(Msg::DataSetEmpty, this);
  CheckCanModify();
  DataEvent(TDataEvent::deCheckBrowseMode, nullptr);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  // The cursor's own record is gone, so Resync settles on the following record, or on the one
  // before when the last was deleted.
  Resync(0);
  DoAfterDelete();
  DoAfterScroll();
}

// --- Bookmarks --------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  if (!Active() || record_count_ == 0 || bookmark_size_ <= 0) return {};
  // A record that is not stored yet has no position to return to, so the result is empty, as it is
  // for a closed or empty dataset.
  if (GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return {};
  TBookmark b(static_cast<size_t>(bookmark_size_));
  GetBookmarkData(ActiveBuffer(), b.data());
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  // Accepts the empty result of GetBookmark, so saving and restoring a position needs no test by
  // the caller.
  if (bookmark.empty()) return;
  // Only a raw pointer is passed on, so the length has to be checked here.
  if (static_cast<int>(bookmark.size()) != bookmark_size_) DatabaseErrorFmt(Msg::InvalidBookmark, this);
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// The base cannot compare positions or search. This and the next three methods answer invalid,
// equal, not found and null.
bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int TDataSet::CompareBookmarks(const TBookmark*, const TBookmark*) { return 0; }

bool TDataSet::Locate(const std::string&, const TVariant&, TLocateOptions) { return false; }

TVariant TDataSet::Lookup(const std::string&, const TVariant&, const std::string&) { return TVariant::Null(); }

// --- Filtering --------------------------------------------------------------------

void TDataSet::SetFilterValues(bool filtered, const std::string& text, TFilterOptions options) {
  // Stores the three values without reading records again, unlike the setters below, which call
  // First on an active dataset.
  filtered_ = filtered;
  filter_text_ = text;
  filter_options_ = options;
}

void TDataSet::SetFiltered(bool value) {
  if (Active()) {
    // Settles a pending edit under the old filter before the new setting takes effect.
    CheckBrowseMode();
    filtered_ = value;
    First();
  } else {
    filtered_ = value;
  }
}

void TDataSet::SetFilterText(const std::string& value) {
  filter_text_ = value;
  if (Active() && filtered_) First();
}

void TDataSet::SetFilterOptions(TFilterOptions value) {
  filter_options_ = value;
  if (Active() && filtered_) First();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  on_filter_record_ = std::move(handler);
  if (Active() && filtered_) First();
}

// --- Calculated fields --------------------------------------------------------------

void TDataSet::ClearCalcFields(TRecordBuffer) {}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calc_fields_size_ == 0 && !internal_calc_fields_) return;
  // The temporary state keeps the calculated values from being reported to the sources or marking
  // the record as modified.
  TTempState temp(*this, dsCalcFields);
  CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  calc_buffer_ = buffer;
  // Internal calculation: the source computes its own columns and the
  // calculated segment is not touched.
  if (state_ != dsInternalCalc) {
    ClearCalcFields(buffer);
    for (TField* f : fields_) {
      // Lookup fields are filled before DoOnCalcFields, so a handler can use their results. Those
      // without an open lookup dataset stay as ClearCalcFields left them.
      if (f->FieldKind() != fkLookup || f->LookupDataSet() == nullptr || !f->LookupDataSet()->Active()) continue;
      const TVariant keys = FieldValues(f->KeyFields);
      f->SetValue(f->LookupDataSet()->Lookup(f->LookupKeyFields, keys, f->LookupResultField));
    }
  }
  DoOnCalcFields();
}

void TDataSet::UpdateCalcFields() {
  if (calc_fields_size_ == 0 || !auto_calc_fields_ || !IsEditState(state_)) return;
  GetCalcFields(ActiveBuffer());
}

// --- Field values in temporary states --------------------------------------------------

TVariant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  if (state == state_) return field->Value();
  // The field is read with state_ switched for this one call; the guard restores it even when
  // Value() throws.
  TTempState temp(*this, state);
  return field->Value();
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const TVariant& value) {
  if (state == state_) {
    field->SetValue(value);
    return;
  }
  // The guard restores modified_ as well, so a write in another state does not mark the record as
  // changed.
  TTempState temp(*this, state);
  field->SetValue(value);
}

// --- BLOBs -------------------------------------------------------------------------------

namespace {

// A stream over a field's native bytes: loads them when opened, writes
// them back when destroyed after a change. A memo's native form is
// zero-terminated text; the stream shows the text alone.
class TFieldBytesStream : public TMemoryStream {
 public:
  TFieldBytesStream(TDataSet* dataSet, TField* field, TBlobStreamMode mode) : data_set_(dataSet), field_(field) {
    if (mode != TBlobStreamMode::bmWrite) {
      std::vector<uint8_t> bytes;
      if (dataSet->GetFieldData(field, &bytes) && !bytes.empty()) {
        if (field->DataType() == ftMemo) {
          const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
          bytes.erase(end, bytes.end());
        }
        // Calls the base Write directly, because the override would mark the stream as modified
        // and write the loaded value back.
        TMemoryStream::Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        Seek(0, TSeekOrigin::soBeginning);
      }
    } else {
      modified_ = true;  // a write stream starts by emptying the value
    }
  }
  ~TFieldBytesStream() override {
    if (!modified_) return;
    std::vector<uint8_t> bytes = Data();
    if (field_->DataType() == ftMemo) bytes.push_back(0);
    // An exception must not leave a destructor, so a failed write is handed to HandleException.
    // The dataset and the field must still exist at this point.
    try {
      data_set_->SetFieldData(field_, &bytes);
    } catch (...) {
      HandleException(data_set_);
    }
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count > 0) modified_ = true;
    return TMemoryStream::Write(buffer, count);
  }
  void SetSize(int64_t size) override {
    if (size != Size()) modified_ = true;
    TMemoryStream::SetSize(size);
  }

 private:
  TDataSet* data_set_;
  TField* field_;
  bool modified_ = false;
};

}  // namespace

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  if (mode != TBlobStreamMode::bmRead) {
    if (field->ReadOnly()) DatabaseErrorFmt(Msg::FieldReadOnly, {field->DisplayName()}, this);
    // The state is checked only now, but the value reaches the field when the stream is destroyed.
    // The caller has to release the stream before posting the record.
    if (!IsEditState(state_)) DatabaseErrorFmt(Msg::NotEditingNoName, this);
  }
  return std::make_unique<TFieldBytesStream>(this, field, mode);
}

// --- Controls and data events ---------------------------------------------------------------

void TDataSet::DisableControls() {
  // Only the outermost call records the state; nested calls just raise the count.
  if (disable_count_ == 0) {
    disable_state_ = state_;
    enable_event_ = TDataEvent::deDataSetChange;
  }
  ++disable_count_;
}

void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  --disable_count_;
  if (disable_count_ == 0) {
    // Changes made while disabled are summed up: one state event if the state differs, then one
    // data event if the dataset was open at both ends.
    if (disable_state_ != state_) DataEvent(TDataEvent::deUpdateState, nullptr);
    if (disable_state_ != dsInactive && state_ != dsInactive) DataEvent(enable_event_, nullptr);
  }
}

void TDataSet::DataEvent(TDataEvent event, void* info) {
  switch (event) {
    case TDataEvent::deFieldChange: {
      auto* field = static_cast<TField*>(info);
      // Changing a calculated or lookup field does not make the record count as edited.
      if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
      // Calculated fields are brought up to date before Change runs, so its handlers see matching
      // values.
      UpdateCalcFields();
      field->Change();
      break;
    }
    case TDataEvent::dePropertyChange:
      field_defs_->SetUpdated(false);
      break;
    default:
      break;
  }
  if (disable_count_ == 0) {
    // The loop runs over a copy, since a handler may add or remove data sources.
    const std::vector<TDataSource*> sources = data_sources_;
    for (TDataSource* source : sources) source->DataEvent(event, info);
  } else if ((event == TDataEvent::deUpdateState && state_ == dsInactive) || event == TDataEvent::deLayoutChange) {
    // A dataset closed while disabled may come back with other field objects. Layout change makes
    // the field links look up their fields again, which a plain data change would not do.
    enable_event_ = TDataEvent::deLayoutChange;
  }
}

void TDataSet::AddDataSource(TDataSource* source) {
  data_sources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  data_sources_.erase(std::remove(data_sources_.begin(), data_sources_.end(), source), data_sources_.end());
  // While the dataset is being destroyed the source's operations are gone, so no records may be
  // read.
  if (!IsDestroying()) UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(TDataSource* dataSource) const {
  // Climbs from a source to its dataset and on to that dataset's own source. Meeting this dataset
  // means that following the given source would close a circle.
  while (dataSource != nullptr) {
    TDataSet* ds = dataSource->DataSet();
    if (ds == nullptr) break;
    if (ds == this) return true;
    dataSource = ds->GetDataSource();
  }
  return false;
}

void TDataSet::InternalHandleException() { HandleException(this); }

}  // namespace brask::data
