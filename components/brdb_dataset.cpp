/*
 * Connects the generic dataset machinery of the base class to one engine cursor: opening builds
 * field definitions and buffers from the cursor, reading copies engine records into window
 * buffers, and posting hands them back. InternalOpen fixes the offsets that the buffer accessors
 * rely on, so those accessors are meaningful only after it has run. GetRecord fills a buffer
 * together with its record number, flag and bookmark, and the bookmark later brings the cursor
 * back to that row. Field access goes through GetActiveRecordBuffer, which picks the buffer that
 * matches the dataset state. Edits keep a copy of the record in old_value_buffer_, and each
 * successful post reloads the buffer from what the cursor stored.
 */
#include "components/brdb_dataset.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>

#include "components/brdb_engine_component.h"
#include "components/components_unit.h"
#include "engine/public/cursor.h"
#include "engine/public/engine.h"
#include "engine/public/errors.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"
#include "platform/dataset/stream.h"

namespace brask::components {

using data::TRecordBuffer;

namespace {

constexpr uint32_t kRecordInfoSize = 8;

// Kinds that may be backed by a cursor field. Callers still check FieldNo against the cursor's
// range before asking for a definition, because the kind alone does not prove there is one.
bool IsDataLike(const data::TField* f) {
  return f->FieldKind() == data::fkData || f->FieldKind() == data::fkInternalCalc ||
         f->FieldKind() == data::fkAggregate;
}

// Cursor fields are numbered from 1, so zero or a negative number means the value lives in the
// calculated segment of the buffer and not in the engine record.
bool IsCalculated(const data::TField* f) { return f->FieldNo() <= 0; }

// Text of a length-prefixed slot of the cursor area (at most max bytes).
std::string CursorAreaText(const brdb::TFieldDefinition& d, size_t at, size_t max) {
  // Positions are given relative to a base of 480. For at = 486 the offset is 6: byte 6 holds the
  // length and the text starts at byte 7.
  const size_t offset = at - 480;
  if (offset >= d.CursorArea.size()) return {};
  // The stored length is capped twice, by max and by the bytes left after the length byte, so a
  // length byte that is too large cannot read past CursorArea.
  const size_t length = std::min<size_t>({d.CursorArea[offset], max, d.CursorArea.size() - offset - 1});
  return std::string(reinterpret_cast<const char*>(&d.CursorArea[offset + 1]), length);
}

// Without an engine component the answer is true, so counts then respect filters.
bool FilterRecordCounts() {
  TBRDBEngine* engine = GetEngine();
  return engine == nullptr || engine->FilterRecordCounts;
}

bool IsLiveResult(const brdb::TDataCursor& c) { return c.GetOpenOptions().SqlResult && c.GetOpenOptions().SqlSource; }

}  // namespace

TBRDBDataSet::TBRDBDataSet(data::TComponent* owner) : TBRDBBaseDataSet(owner) {}

TBRDBDataSet::~TBRDBDataSet() {
  // Each cleanup step has its own try block: a destructor must not let an exception out, and a
  // failure in one step must not skip the next. Virtual calls made from here no longer reach
  // overrides in derived classes, so CursorIsShared answers false; a derived component that shares
  // its cursor has to let go of it in its own destructor.
  Destroying();
  try {
    SetUpdateObject(nullptr);
  } catch (...) {
    data::HandleException(this);
  }
  try {
    Close();
  } catch (...) {
    data::HandleException(this);
  }
  // Reached with a cursor only when Close did not get as far as releasing it, for example because
  // it threw.
  if (cursor_ != nullptr) {
    try {
      DestroyCursor();
    } catch (...) {
      data::HandleException(this);
    }
    cursor_ = nullptr;
  }
}

void TBRDBDataSet::SetAutoDisplayLabels(bool value) {
  if (value == auto_display_labels_) return;
  // The flag is set first because SetFieldDisplayLabels tests it. Switching it off therefore
  // leaves labels that were already assigned as they are.
  auto_display_labels_ = value;
  SetFieldDisplayLabels();
}

// --- Opening and closing ----------------------------------------------------------------------

void TBRDBDataSet::OpenCursor(bool infoQuery) {
  // The cursor has to exist before the base class continues, since InternalOpen uses cursor_
  // without a null check.
  cursor_ = CreateCursor();
  if (cursor_ == nullptr) data::DatabaseErrorFmt(data::Msg::HandleError, this);
  TBRDBBaseDataSet::OpenCursor(infoQuery);
}

void TBRDBDataSet::CloseCursor() {
  // The base close runs first, with cursor_ still set, because InternalClose needs it to take
  // filters off a shared cursor. Afterwards a shared cursor is only forgotten, while an owned one
  // is closed and freed by DestroyCursor.
  TBRDBBaseDataSet::CloseCursor();
  if (cursor_ != nullptr) {
    DestroyCursor();
    cursor_ = nullptr;
  }
}

void TBRDBDataSet::DestroyCursor() {
  if (cursor_ == nullptr || CursorIsShared()) return;
  brdb::TDataCursor* c = cursor_;
  // The member is cleared before the close, so a throwing CloseCursor cannot leave a pointer to a
  // freed cursor behind. The object is deleted on both paths and the exception still reaches the
  // caller.
  cursor_ = nullptr;
  try {
    c->CloseCursor(false);
  } catch (...) {
    delete c;
    throw;
  }
  delete c;
}

void TBRDBDataSet::InternalOpen() {
  record_size_ = cursor_->GetRecordSize();
  SetBookmarkSize(static_cast<int>(cursor_->GetBookmarkSize()));
  can_modify_ = !cursor_->IsReadOnly();
  // Definitions come first, since default fields are created from them and binding needs the
  // fields. Labels and origins are set last because they walk the finished field list.
  InternalInitFieldDefs();
  FieldDefs().SetUpdated(true);
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetFieldDisplayLabels();
  AssignFieldOrigins();
  // The layout is derived once the fields are bound, as it includes CalcFieldsSize. With a
  // 100-byte record, 12 bytes of calculated fields and a 16-byte bookmark, the record info starts
  // at 112, the bookmark at 120, and the buffer is 136 bytes long.
  record_info_offset_ = record_size_ + static_cast<uint32_t>(CalcFieldsSize());
  bookmark_offset_ = record_info_offset_ + kRecordInfoSize;
  buffer_size_ = bookmark_offset_ + static_cast<uint32_t>(BookmarkSize());
  old_value_buffer_.assign(buffer_size_, 0);
  cursor_->SetRemoteReadAhead(read_ahead_count_);
  ReadIndexDescription();
  // Key buffers depend on the record size, so they are sized here, before ApplyMasterRange may
  // fill them.
  for (size_t i = 0; i < kKeyBufferCount; ++i) {
    key_buffers_[i].assign(kKeyHeaderSize + record_size_, 0);
    saved_key_buffers_[i].assign(kKeyHeaderSize + record_size_, 0);
  }
  current_key_buffer_ = nullptr;
  ApplyMasterRange();
  if (Filtered()) ActivateFilters();
  // Positioning comes last, so that the beginning is that of the set left by the range and filters
  // applied above.
  cursor_->SetToBegin();
}

void TBRDBDataSet::InternalClose() {
  // The cursor frees its filters when it closes; a live result it shares
  // with its statement stays open, so ours are taken off it here.
  if (cursor_ != nullptr && CursorIsShared()) {
    for (brdb::TFilter* f : {callback_filter_, expression_filter_}) {
      if (f == nullptr) continue;
      try {
        cursor_->DropFilter(f);
      } catch (...) {
        data::HandleException(this);
      }
    }
  }
  // The handles are only forgotten, not deleted, because the cursor owns the filters.
  expression_filter_ = callback_filter_ = nullptr;
  filter_active_ = false;
  saved_filters_ = TSavedFilters();
  index_field_count_ = 0;
  current_key_buffer_ = nullptr;
  for (size_t i = 0; i < kKeyBufferCount; ++i) {
    key_buffers_[i].clear();
    saved_key_buffers_[i].clear();
  }
  old_value_buffer_.clear();
  append_source_.clear();
  BindFields(false);
  can_modify_ = false;
}

void TBRDBDataSet::InternalInitFieldDefs() {
  if (cursor_ == nullptr) return;
  // BeginUpdate must be matched by EndUpdate on the error path too, hence the catch that rethrows.
  FieldDefs().BeginUpdate();
  try {
    ClearFieldDefs();
    const uint16_t count = cursor_->GetFieldCount();
    for (uint16_t i = 1; i <= count; ++i) {
      const brdb::TFieldDefinition& d = cursor_->GetFieldDefinition(i);
      // Hidden fields are skipped but still use up a position. With three cursor fields and the
      // second hidden, the definitions get FieldNo 1 and 3, so FieldNo must not be taken for an
      // index into the field list.
      if (IsHiddenField(d)) continue;
      data::TFieldDefValues v = DescribeField(d);
      v.FieldNo = i;  // the cursor's position, which field data uses
      AddFieldDef(v);
    }
  } catch (...) {
    FieldDefs().EndUpdate();
    throw;
  }
  FieldDefs().EndUpdate();
}

void TBRDBDataSet::SetFieldDisplayLabels() {
  if (!auto_display_labels_ || cursor_ == nullptr) return;
  for (int i = 0; i < FieldCount(); ++i) {
    data::TField* f = Fields(i);
    // Calculated fields and numbers beyond the cursor's field count have no definition to read.
    if (!IsDataLike(f) || f->FieldNo() <= 0 || f->FieldNo() > cursor_->GetFieldCount()) continue;
    const std::string& description = cursor_->GetFieldDefinition(f->FieldNo()).Description;
    // An empty description leaves the field's present label alone.
    if (!description.empty()) f->SetDisplayLabel(description);
  }
}

void TBRDBDataSet::AssignFieldOrigins() {
  if (cursor_ == nullptr) return;
  for (int i = 0; i < FieldCount(); ++i) {
    data::TField* f = Fields(i);
    if (!IsDataLike(f) || f->FieldNo() <= 0 || f->FieldNo() > cursor_->GetFieldCount()) continue;
    f->SetOrigin(CursorAreaText(cursor_->GetFieldDefinition(f->FieldNo()), 486, 100));
  }
}

void TBRDBDataSet::DoBeforeClose() {
  const data::TDataSetState s = State();
  // An unfinished edit, insert or key edit is cancelled, not posted, so closing discards its
  // changes.
  if (s == data::dsEdit || s == data::dsInsert || s == data::dsSetKey) Cancel();
  TBRDBBaseDataSet::DoBeforeClose();
}

// --- Buffers ----------------------------------------------------------------------------------

TRecordBuffer TBRDBDataSet::AllocRecordBuffer() { return new uint8_t[buffer_size_](); }

// The buffer comes from new[] in AllocRecordBuffer and needs delete[]. The caller's pointer is
// cleared through the reference.
void TBRDBDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

int32_t TBRDBDataSet::RecordNumberOf(TRecordBuffer buffer) const {
  int32_t n = 0;
  // Copied bytewise because the offset follows from record and calculated field sizes and need not
  // be aligned for an int32.
  std::memcpy(&n, buffer + record_info_offset_, 4);
  return n;
}

void TBRDBDataSet::SetRecordNumber(TRecordBuffer buffer, int32_t number) const {
  std::memcpy(buffer + record_info_offset_, &number, 4);
}

data::TBookmarkFlag TBRDBDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  // The flag is the byte right after the four-byte record number.
  return static_cast<data::TBookmarkFlag>(buffer[record_info_offset_ + 4]);
}

void TBRDBDataSet::SetBookmarkFlag(TRecordBuffer buffer, data::TBookmarkFlag flag) {
  buffer[record_info_offset_ + 4] = flag;
}

void TBRDBDataSet::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
  // data must have room for BookmarkSize bytes; nothing here checks it.
  std::memcpy(data, buffer + bookmark_offset_, static_cast<size_t>(BookmarkSize()));
}

void TBRDBDataSet::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  std::memcpy(buffer + bookmark_offset_, data, static_cast<size_t>(BookmarkSize()));
}

void TBRDBDataSet::InternalInitRecord(TRecordBuffer buffer) {
  // Fills only the engine part of the buffer; the flag and record number are set by InitRecord.
  if (cursor_ != nullptr) cursor_->InitRecord(buffer);
}

void TBRDBDataSet::InitRecord(TRecordBuffer buffer) {
  TBRDBBaseDataSet::InitRecord(buffer);
  // Marks the row as not yet stored. GetCurrentRecord and DoBeforeInsert require bfCurrent and so
  // will not treat it as a record the cursor can return to.
  SetBookmarkFlag(buffer, data::bfInserted);
  SetRecordNumber(buffer, 0);
}

void TBRDBDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // A zero not-null byte means null, so clearing the segment makes all calculated fields null.
  std::memset(buffer + record_size_, 0, static_cast<size_t>(CalcFieldsSize()));
}

bool TBRDBDataSet::GetActiveRecordBuffer(TRecordBuffer& buffer) {
  buffer = nullptr;
  switch (State()) {
    case data::dsSetKey:
      // The pointer is moved past the key header, so field code sees an ordinary engine record at
      // offset 0. Such a buffer ends with the record: there is no calculated segment, record info
      // or bookmark behind it.
      if (current_key_buffer_ != nullptr && current_key_buffer_->size() >= kKeyHeaderSize + record_size_) {
        buffer = current_key_buffer_->data() + kKeyHeaderSize;
      }
      break;
    case data::dsCalcFields: buffer = CalcBuffer(); break;
    case data::dsFilter: buffer = FilterBuffer(); break;
    case data::dsOldValue: buffer = old_value_buffer_.empty() ? nullptr : old_value_buffer_.data(); break;
    case data::dsEdit: case data::dsInsert: case data::dsNewValue: buffer = ActiveBuffer(); break;
    // These states have no buffer here: GetFieldData then answers false and SetFieldData raises an
    // error.
    case data::dsCurValue: case data::dsInternalCalc: break;
    // With no buffered records the active buffer holds no row, so the answer is null and fields
    // read as null.
    default: buffer = BufferedRecordCount() == 0 ? nullptr : ActiveBuffer(); break;
  }
  return buffer != nullptr;
}

// --- Reading ----------------------------------------------------------------------------------

data::TGetResult TBRDBDataSet::GetRecord(TRecordBuffer buffer, data::TGetMode mode, bool doCheck) {
  if (cursor_ == nullptr) return data::grError;
  int code = 0;
  std::string message;
  try {
    switch (mode) {
      case data::gmCurrent: code = cursor_->GetCurrentRecord(buffer, false); break;
      case data::gmNext: code = cursor_->GetNextRecord(buffer); break;
      case data::gmPrior: code = cursor_->GetPriorRecord(buffer); break;
    }
  } catch (const std::exception& e) {
    // Exceptions are turned into codes, so a table end or missing record reported by a throw takes
    // the same path below as one reported by a return value.
    code = brdb::TDataEngine::GetExceptionErrorCode(e);
    message = e.what();
  }
  switch (code) {
    case brdb::TDataCursor::kReadOk:
      SetRecordNumber(buffer, cursor_->GetRecordNo());
      SetBookmarkFlag(buffer, data::bfCurrent);
      // Calculated fields are filled once the engine record is in the buffer, since their values
      // may depend on it. The bookmark belongs to the row just read, so it has to be taken before
      // the cursor moves on.
      GetCalcFields(buffer);
      cursor_->GetBookmark(buffer + bookmark_offset_);
      return data::grOK;
    case brdb::TDataCursor::kReadBof:
      SetRecordNumber(buffer, cursor_->GetRecordNo());
      return data::grBOF;
    case brdb::TDataCursor::kReadEof:
      SetRecordNumber(buffer, cursor_->GetRecordNo());
      return data::grEOF;
    case brdb::TDataCursor::kReadNoCurrent:
      SetRecordNumber(buffer, cursor_->GetRecordNo());
      break;
    default:
      break;
  }
  // Begin and end of table have returned by now. What remains raises an error only when the caller
  // asked for checks; otherwise it is just grError.
  if (doCheck) cursor_->RaiseIfError(code, message);
  return data::grError;
}

bool TBRDBDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (cursor_ == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != data::bfCurrent) return false;
  // The cursor may stand on another row than the active one, for example after the window was
  // filled, so it is moved back before reading.
  UpdateCursorPos();
  return cursor_->GetCurrentRecord(buffer, false) == 0;
}

void TBRDBDataSet::InternalFirst() { cursor_->SetToBegin(); }
void TBRDBDataSet::InternalLast() { cursor_->SetToEnd(); }
void TBRDBDataSet::InternalGotoBookmark(const uint8_t* bookmark) { cursor_->SetToBookmark(bookmark); }
void TBRDBDataSet::InternalSetToRecord(TRecordBuffer buffer) { InternalGotoBookmark(buffer + bookmark_offset_); }
void TBRDBDataSet::InternalRefresh() { cursor_->Refresh(); }

bool TBRDBDataSet::BookmarkValid(const data::TBookmark& bookmark) {
  // The size must match exactly because the cursor receives a bare pointer without a length.
  if (cursor_ == nullptr || static_cast<int>(bookmark.size()) != BookmarkSize() || bookmark.empty()) return false;
  // The check works by moving the cursor to the bookmark, so the base class is told that its idea
  // of the position no longer holds.
  CursorPosChanged();
  return cursor_->SetToBookmark(bookmark.data());
}

int TBRDBDataSet::CompareBookmarks(const data::TBookmark* a, const data::TBookmark* b) {
  // A null and an empty bookmark count as the same thing. They sort after real ones: an empty a
  // against a filled b gives 1, the reverse gives -1.
  const bool noA = a == nullptr || a->empty(), noB = b == nullptr || b->empty();
  if (noA && noB) return 0;
  if (noA) return 1;
  if (noB) return -1;
  if (cursor_ == nullptr) return 0;
  // Bookmarks of another layout are not this cursor's to compare.
  const auto size = static_cast<size_t>(BookmarkSize());
  if (a->size() != size || b->size() != size) return a->size() < b->size() ? -1 : a->size() > b->size() ? 1 : 0;
  const int c = cursor_->CompareBookmarks(a->data(), b->data());
  // Callers get an ordering of -1, 0 or 1, so the cursor's answer 2 is reported as equal.
  return c == 2 ? 0 : c;
}

int TBRDBDataSet::WithReadAhead(const std::function<int()>& fill) {
  if (cursor_ == nullptr) return fill();
  const int32_t saved = cursor_->GetRemoteReadAhead();
  // Read-ahead is only ever raised: a window of 20 with a setting of 1 reads 20 ahead, while a
  // setting of 50 stays 50. The old value is put back on success and on failure, so the change
  // lasts for one fill.
  cursor_->SetRemoteReadAhead(std::max<int32_t>(BufferCount(), saved));
  try {
    const int n = fill();
    cursor_->SetRemoteReadAhead(saved);
    return n;
  } catch (...) {
    cursor_->SetRemoteReadAhead(saved);
    throw;
  }
}

int TBRDBDataSet::GetNextRecords() {
  return WithReadAhead([this] { return TBRDBBaseDataSet::GetNextRecords(); });
}
int TBRDBDataSet::GetPriorRecords() {
  return WithReadAhead([this] { return TBRDBBaseDataSet::GetPriorRecords(); });
}

void TBRDBDataSet::SetBlockReadSize(int value) {
  TBRDBBaseDataSet::SetBlockReadSize(value);
  // Zero or a negative value leaves the read-ahead unchanged. A positive one is kept even while
  // closed, and InternalOpen hands it to the next cursor.
  if (value > 0 && value != read_ahead_count_) {
    read_ahead_count_ = value;
    if (cursor_ != nullptr) cursor_->SetRemoteReadAhead(value);
  }
}

// --- Counts and numbers -----------------------------------------------------------------------

int TBRDBDataSet::GetRecordCount() {
  CheckActive();
  if (FilterRecordCounts()) return static_cast<int>(cursor_->GetRecordCount());
  // Reached when counts are to ignore filters: a filtered cursor or a live result then reports the
  // count of the table.
  if (cursor_->IsFiltered() || IsLiveResult(*cursor_)) return static_cast<int>(cursor_->GetTableRecordCount());
  return static_cast<int>(cursor_->GetRecordCount());
}

int TBRDBDataSet::GetExactRecordCount() {
  CheckActive();
  return static_cast<int>(cursor_->GetRecordCount());
}

bool TBRDBDataSet::IsSequenced() {
  // When counts ignore filters, any open cursor counts as sequenced. Otherwise a filter or a live
  // result rules it out.
  if (!FilterRecordCounts()) return cursor_ != nullptr;
  return cursor_ != nullptr && !cursor_->IsFiltered() && !IsLiveResult(*cursor_);
}

int TBRDBDataSet::GetRecNo() {
  CheckActive();
  // While calculated fields are being computed, the row in question is in the calculation buffer,
  // which need not be the active one.
  TRecordBuffer b = State() == data::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (b == nullptr) return 0;
  return RecordNumberOf(b);
}

void TBRDBDataSet::SetRecNoImpl(int value) {
  CheckBrowseMode();
  // Compared after CheckBrowseMode, since leaving an edit may change the current row. An equal
  // number returns without scroll events.
  if (value == GetRecNo()) return;
  DoBeforeScroll();
  cursor_->SetToRecordNo(value);
  // The cursor has moved but the window has not, so the buffers are read again around the new
  // record.
  Resync(data::rmCenter);
  DoAfterScroll();
}

// --- Editing ----------------------------------------------------------------------------------

void TBRDBDataSet::InternalEdit() {
  TRecordBuffer buffer = ActiveBuffer();
  int code = 0;
  try {
    code = cursor_->GetCurrentRecord(buffer, true);
    // Takes the record lock under pessimistic locking and checks the
    // record once more under it.
    if (code == 0) cursor_->BeginRecordEdit(buffer);
  } catch (...) {
    // The old values are kept on failure too, so they match whatever the buffer holds at that
    // point.
    std::memcpy(old_value_buffer_.data(), buffer, record_size_);
    throw;
  }
  // Copied after BeginRecordEdit, which looks at the record again under the lock, and before the
  // code is checked. The engine part alone is copied; calculated fields are not included.
  std::memcpy(old_value_buffer_.data(), buffer, record_size_);
  cursor_->RaiseIfError(code);
}

void TBRDBDataSet::InternalPost() {
  TBRDBBaseDataSet::InternalPost();
  TRecordBuffer buffer = ActiveBuffer();
  // Any state other than dsEdit is stored as a new record.
  if (State() == data::dsEdit) {
    cursor_->ModifyRecord(buffer);
  } else {
    cursor_->AppendRecord(buffer);
  }
  TakeStoredRecord(buffer);
}

// The append flag is ignored: both ways of adding use AppendRecord, and the cursor decides where
// the record goes.
void TBRDBDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
  cursor_->AppendRecord(buffer);
  TakeStoredRecord(buffer);
}

void TBRDBDataSet::TakeStoredRecord(TRecordBuffer buffer) {
  // The BLOBs the record's streams held open are stored now; the buffer's
  // handles are dropped before the stored record replaces it, so no BLOB
  // stays open in the cursor after a post.
  cursor_->ReleaseRecordBlobs(buffer, false);
  // Only the engine part is replaced with what the cursor stored, which can differ from what was
  // sent. Record info and bookmark stay as they were, and the size test prevents reading past a
  // shorter cursor buffer.
  if (cursor_->GetCurrentRecordBuffer().size() >= record_size_) std::memcpy(buffer, cursor_->GetCurrentRecordBuffer().data(), record_size_);
}

void TBRDBDataSet::InternalCancel() {
  // Only an edit was announced to the cursor through BeginRecordEdit; an insert has nothing there
  // to cancel.
  if (State() == data::dsEdit) cursor_->CancelRecord();
  TRecordBuffer buffer = ActiveBuffer();
  if (buffer == nullptr) return;
  cursor_->FreeUnmodifiedBlobs(buffer);
  // What the record's streams changed is dropped as well: the buffer is
  // read again after the cancel, and a BLOB left open would hold one of
  // the cursor's BLOB slots until the table closes.
  cursor_->ReleaseRecordBlobs(buffer, false);
}

void TBRDBDataSet::InternalDelete() {
  // Reused for its cleanup: it releases BLOBs the active buffer still holds before the record is
  // deleted.
  InternalCancel();
  FreeFieldBuffers();
  cursor_->DeleteRecord(ActiveBuffer());
}

void TBRDBDataSet::DoBeforeInsert() {
  append_source_.clear();
  if (copy_on_append_ && !IsEmpty() && GetBookmarkFlag(ActiveBuffer()) == data::bfCurrent) {
    // The bookmark is saved, not the record, because the active buffer will be a different one by
    // the time DoOnNewRecord runs. Rows without bfCurrent have no usable bookmark and are not
    // copied.
    append_source_.assign(ActiveBuffer() + bookmark_offset_, ActiveBuffer() + bookmark_offset_ + BookmarkSize());
  }
  TBRDBBaseDataSet::DoBeforeInsert();
}

void TBRDBDataSet::DoOnNewRecord() {
  TRecordBuffer buffer = ActiveBuffer();
  bool copied = false;
  if (copy_on_append_ && buffer != nullptr && !append_source_.empty()) {
    cursor_->SetToBookmark(append_source_.data());
    // The cursor was moved to the source record behind the base class's back, so it has to be
    // told.
    CursorPosChanged();
    copied = cursor_->CloneCurrentRecord(buffer) == 0;
  }
  // Cleared whether or not the copy worked, so a later insert cannot start from an outdated
  // record.
  append_source_.clear();
  if (copied) {
    // The old values of a new row are its starting values: the copied record, or a blank one when
    // nothing was copied or cloning failed.
    std::memcpy(old_value_buffer_.data(), buffer, record_size_);
  } else {
    cursor_->InitRecord(old_value_buffer_.data());
  }
  TBRDBBaseDataSet::DoOnNewRecord();
}

void TBRDBDataSet::FlushBuffers() {
  CheckActive();
  if (cursor_->GetOpenOptions().Exclusive && !cursor_->InTransaction()) cursor_->FlushBuffers(brdb::TFlushOptions{.Force = true});
  cursor_->FlushOSBuffers();
}

// --- Field data -------------------------------------------------------------------------------

bool TBRDBDataSet::GetIsIndexField(data::TField* field) {
  if (field->FieldNo() <= 0) return false;
  // Only the first index_field_count_ entries are valid; InternalClose resets the count and leaves
  // the array as it is.
  for (int i = 0; i < index_field_count_; ++i) {
    if (index_field_numbers_[static_cast<size_t>(i)] == field->FieldNo()) return true;
  }
  return false;
}

bool TBRDBDataSet::GetFieldData(data::TField* field, std::vector<uint8_t>* data) {
  if (cursor_ == nullptr) return false;
  TRecordBuffer buffer = nullptr;
  if (!IsCalculated(field)) {
    // A false result means null or no buffer. data may be null when the caller only wants to know
    // whether there is a value.
    if (!GetActiveRecordBuffer(buffer)) return false;
    return ReadFieldValue(field, buffer, data);
  }
  // Calculated and lookup fields have their segment only in the buffers
  // of the window and the calculation buffer; other states read null.
  switch (State()) {
    case data::dsBrowse: case data::dsEdit: case data::dsInsert: case data::dsCalcFields: case data::dsBlockRead:
    case data::dsFilter:
      break;
    default: return false;
  }
  if (!GetActiveRecordBuffer(buffer)) return false;
  // Offset counts from the start of the calculated segment. With a 100-byte record, offset 5 and a
  // 4-byte value, byte 105 is the not-null flag and bytes 106 to 109 hold the value.
  const uint8_t* slot = buffer + record_size_ + field->Offset();
  if (slot[0] == 0) return false;
  if (data != nullptr) data->assign(slot + 1, slot + 1 + field->DataSize());
  return true;
}

void TBRDBDataSet::SetFieldData(data::TField* field, const std::vector<uint8_t>* data) {
  const data::TDataSetState s = State();
  switch (s) {
    case data::dsEdit: case data::dsInsert: case data::dsSetKey: case data::dsCalcFields: case data::dsFilter:
    case data::dsNewValue: case data::dsInternalCalc:
      break;
    default:
      data::DatabaseErrorFmt(data::Msg::NotEditing, this);
  }
  // A key buffer holds the engine record only: calculated fields have no
  // place there.
  if (s == data::dsSetKey && (field->FieldNo() <= 0 || (index_field_count_ > 0 && !GetIsIndexField(field)))) {
    data::DatabaseErrorFmt(data::Msg::NotIndexField, {field->DisplayName()}, this);
  }
  TRecordBuffer buffer = nullptr;
  if (!GetActiveRecordBuffer(buffer)) data::DatabaseErrorFmt(data::Msg::NotEditing, this);
  if (IsCalculated(field)) {
    uint8_t* slot = buffer + record_size_ + field->Offset();
    const auto size = static_cast<size_t>(field->DataSize());
    slot[0] = data != nullptr ? 1 : 0;
    // The slot is zeroed first, so null leaves no old value behind and a short value is padded:
    // two bytes written to a 4-byte field leave the last two zero. Longer data is cut to the field
    // size.
    std::memset(slot + 1, 0, size);
    if (data != nullptr) std::memcpy(slot + 1, data->data(), std::min(size, data->size()));
  } else {
    // While calculated fields are being computed, only they may be written; the engine record is
    // off limits.
    if (s == data::dsCalcFields) data::DatabaseErrorFmt(data::Msg::NotEditing, this);
    // A read-only field still accepts values in a key or filter buffer, since those never become a
    // stored record.
    if (field->ReadOnly() && s != data::dsSetKey && s != data::dsFilter) {
      data::DatabaseErrorFmt(data::Msg::FieldReadOnly, {field->DisplayName()}, this);
    }
    // Validation runs before the buffer is touched, so an exception thrown by it leaves the old
    // value in place.
    field->Validate(data);
    if (field->IsBlob()) {
      // BLOB values take their own write path and return here, ahead of the change events below.
      WriteBlobValue(field, data);
      return;
    }
    if (field->FieldKind() != data::fkInternalCalc) WriteFieldValue(field, buffer, data);
  }
  // Writes in these states do not change the row being shown as an edit would, so no change event
  // is sent.
  if (s == data::dsCalcFields || s == data::dsFilter || s == data::dsNewValue) return;
  DataEvent(data::TDataEvent::deFieldChange, field);
  // Computed fields may depend on the one just written, so each of them gets a change event as
  // well. Writing a calculated field skips this, since it does not touch the engine record.
  if (!IsCalculated(field) && cursor_->HasComputed()) {
    for (int i = 0; i < FieldCount(); ++i) {
      data::TField* f = Fields(i);
      if (f == field || !IsDataLike(f) || f->FieldNo() <= 0 || f->FieldNo() > cursor_->GetFieldCount()) continue;
      if (IsComputedField(cursor_->GetFieldDefinition(f->FieldNo()))) DataEvent(data::TDataEvent::deFieldChange, f);
    }
  }
}

void TBRDBDataSet::SetStateFieldValue(data::TDataSetState state, data::TField* field, const data::TVariant& value) {
  // Old values are the reference an edit is compared with, so writing them is refused before the
  // base class switches state.
  if (state == data::dsOldValue) data::DatabaseErrorFmt(data::Msg::FieldReadOnly, {field->DisplayName()}, this);
  TBRDBBaseDataSet::SetStateFieldValue(state, field, value);
}

}  // namespace brask::components
