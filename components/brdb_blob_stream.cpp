/*
 * Presents a BLOB field as a platform stream on top of the cursor's BLOB calls. The constructor
 * finds the dataset and record buffer, opens the BLOB unless an earlier change left it open, and
 * empties it for a write stream. Reads and writes then go to the cursor at position_. The
 * destructor notes a change in the dataset, frees the BLOB if this stream opened it and it need
 * not stay open, and announces the change last. Field, dataset and record buffer are held as plain
 * pointers, so they must outlive the stream.
 */
#include "components/brdb_blob_stream.h"

#include <algorithm>
#include <limits>

#include "components/brdb_base_dataset.h"
#include "engine/public/cursor.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"

namespace brask::components {

namespace {
// The cursor takes 32-bit offsets and lengths, so the narrowing casts below depend on checks
// against this limit.
constexpr int64_t kMaxBlobSize = std::numeric_limits<int32_t>::max();

bool IsEditingState(data::TDataSetState s) { return s == data::dsEdit || s == data::dsInsert || s == data::dsSetKey; }
// In these states a stream opens and frees a BLOB of its own, whatever BlobModified says about the
// field.
bool KeepsOwnOpen(data::TDataSetState s) { return s == data::dsFilter || s == data::dsOldValue; }
}  // namespace

TBRDBBlobStream::TBRDBBlobStream(data::TField* field, data::TBlobStreamMode mode)
    : field_(field), data_set_(dynamic_cast<TBRDBBaseDataSet*>(field->DataSet())) {
  // Returning here leaves opened_ false, which turns reads, writes and size changes into no-ops
  // instead of errors. The cast gives null when the field belongs to another kind of dataset.
  if (data_set_ == nullptr || data_set_->Cursor() == nullptr || field->FieldNo() <= 0) return;
  field_no_ = static_cast<uint16_t>(field->FieldNo());
  by_table_field_ = data_set_->UsesTableFieldNumbers();
  data::TRecordBuffer record = nullptr;
  if (!data_set_->GetActiveRecordBuffer(record) || record == nullptr) return;
  buffer_ = record;
  const data::TDataSetState state = data_set_->State();
  read_only_ = mode == data::TBlobStreamMode::bmRead;
  if (KeepsOwnOpen(state) || !data_set_->BlobModified(field)) {
    uint8_t cursorMode = brdb::kBlobReadOnly;
    if (mode != data::TBlobStreamMode::bmRead) {
      if (field->ReadOnly()) data::DatabaseErrorFmt(data::Msg::FieldReadOnly, {field->DisplayName()}, data_set_);
      cursorMode = brdb::kBlobReadWrite;
      if (!IsEditingState(state)) {
        if (data_set_->RequiresEditForBlobWrite()) data::DatabaseErrorFmt(data::Msg::NotEditing, data_set_);
        // The write request is quietly lowered to reading. Writable is then false, so the Truncate
        // further down leaves the stored value alone.
        cursorMode = brdb::kBlobReadOnly;
        read_only_ = true;
      }
    }
    data_set_->Cursor()->OpenBlob(field_no_, buffer_, {.Mode = cursorMode, .ByTableField = by_table_field_});
    opened_here_ = true;
  }
  // Must be set before Truncate, which does nothing while Writable is false.
  opened_ = true;
  // Just bmWrite starts from an empty BLOB; other modes keep the content.
  if (mode != data::TBlobStreamMode::bmWrite) return;
  try {
    Truncate();
  } catch (...) {
    // No destructor runs for a stream that failed to construct.
    if (opened_here_) data_set_->Cursor()->FreeBlob(field_no_, buffer_, by_table_field_);
    throw;
  }
}

TBRDBBlobStream::~TBRDBBlobStream() {
  if (!opened_) return;
  try {
    // Has to come before the test below. After a write the field counts as modified and the BLOB
    // stays open; after mere reading it is freed, unless another stream has changed the same
    // field.
    if (modified_) data_set_->SetBlobModified(field_);
    if (opened_here_ && (KeepsOwnOpen(data_set_->State()) || !data_set_->BlobModified(field_))) {
      data_set_->Cursor()->FreeBlob(field_no_, buffer_, by_table_field_);
    }
  } catch (...) {
    // An exception must not leave a destructor, so it is handed to the dataset instead.
    data_set_->InternalHandleException();
  }
  if (modified_) {
    try {
      // Sent from a separate try block, so listeners hear of the change even if freeing the BLOB
      // failed, and after the field has been noted as modified.
      data_set_->DataEvent(data::TDataEvent::deFieldChange, field_);
    } catch (...) {
      data_set_->InternalHandleException();
    }
  }
}

int64_t TBRDBBlobStream::Read(void* buffer, int64_t count) {
  if (!opened_ || count <= 0 || position_ < 0 || position_ > kMaxBlobSize) return 0;
  const auto n = static_cast<int32_t>(std::min(count, kMaxBlobSize));
  const int32_t got = data_set_->Cursor()->GetBlob(field_no_, buffer_, static_cast<int32_t>(position_), buffer, n,
                                                   by_table_field_);
  // Advances by what was delivered, not by what was asked for, so a short read leaves the position
  // right behind the last byte read.
  if (got > 0) position_ += got;
  return got > 0 ? got : 0;
}

int64_t TBRDBBlobStream::Write(const void* buffer, int64_t count) {
  if (!Writable() || count <= 0 || position_ < 0) return 0;
  // Subtracting avoids an overflow that position_ + count could cause. At position 2147483000, 647
  // bytes still fit and 648 are refused as a whole, with no partial write.
  if (count > kMaxBlobSize - position_) return 0;
  data_set_->Cursor()->PutBlob(field_no_, buffer_, static_cast<int32_t>(position_), buffer,
                               static_cast<int32_t>(count), by_table_field_);
  position_ += count;
  modified_ = true;
  return count;
}

int64_t TBRDBBlobStream::Seek(int64_t offset, data::TSeekOrigin origin) {
  int64_t target = position_;
  switch (origin) {
    case data::TSeekOrigin::soBeginning: target = offset; break;
    case data::TSeekOrigin::soCurrent: target = position_ + offset; break;
    case data::TSeekOrigin::soEnd: target = GetBlobSize() + offset; break;
  }
  // The stream contract: a target before the start is refused.
  if (target < 0) return -1;
  // A target past the end is accepted and does not change the BLOB. With a size of 10, soEnd with
  // -3 gives 7 and soBeginning with 20 gives 20; a refused seek keeps the old position.
  position_ = target;
  return position_;
}

void TBRDBBlobStream::SetSize(int64_t size) {
  if (!Writable() || size < 0 || size > kMaxBlobSize) return;
  const int64_t current = GetBlobSize();
  // An unchanged size returns before modified_ is set, so no change is reported.
  if (size == current) return;
  if (size > current) {
    // Growth is requested as a write of zero bytes at the new end. Neither branch moves position_.
    data_set_->Cursor()->PutBlob(field_no_, buffer_, static_cast<int32_t>(size), nullptr, 0, by_table_field_);
  } else {
    data_set_->Cursor()->TruncateBlob(field_no_, buffer_, static_cast<int32_t>(size), by_table_field_);
  }
  modified_ = true;
}

void TBRDBBlobStream::Truncate() {
  if (!Writable() || position_ < 0) return;
  // Cutting at a position past the end would grow the value with zeros
  // that nobody wrote; the value stays as it is then.
  if (position_ > GetBlobSize()) return;
  data_set_->Cursor()->TruncateBlob(field_no_, buffer_, static_cast<int32_t>(position_), by_table_field_);
  // Set even when the cut removes nothing, so opening a write stream on an empty BLOB also counts
  // as a change.
  modified_ = true;
}

int64_t TBRDBBlobStream::GetBlobSize() {
  if (!opened_) return 0;
  return data_set_->Cursor()->GetBlobSize(field_no_, buffer_, by_table_field_);
}

}  // namespace brask::components
