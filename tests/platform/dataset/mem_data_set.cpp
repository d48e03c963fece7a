/*
 * Keeps rows of variants in memory and serves them to the dataset base through flat record
 * buffers. GetRecord moves the cursor pos_ to a row that passes the master range and the filter,
 * and Fill copies that row into a buffer; fields then read and write slots in the buffer, and
 * posting copies the slots back with Store. InternalOpen must run first, since it computes the
 * slot offsets and the buffer size the rest relies on. Rows are identified by an id and not by
 * their index, so bookmarks survive inserts and deletes.
 */
#include "mem_data_set.h"

#include <cstring>

#include "platform/dataset/database_error.h"
#include "platform/dataset/native_value.h"

namespace brask::data {

namespace {
constexpr int kHeader = 12;  // id (4), flag (1), record number at 8 (4)
}

TMemDataSet::TMemDataSet(TComponent* owner, std::vector<Column> columns)
    : TDataSet(owner), columns_(std::move(columns)) {
  master_link_.OnMasterChange = [this](TMasterDataLink*) { MasterChanged(); };
  master_link_.OnMasterDisable = [this](TMasterDataLink*) { MasterDisabled(); };
}

// Closes here, while virtual calls still reach this class's overrides; in the base destructor they
// no longer would. Exceptions are swallowed because one that left a destructor would end the
// program.
TMemDataSet::~TMemDataSet() {
  Destroying();
  master_link_.SetDataSource(nullptr);
  try {
    Close();
  } catch (...) {
  }
}

void TMemDataSet::AddRow(std::vector<TVariant> values) {
  // A short row is padded with clear values and surplus values are dropped, so later code can
  // index values by any column.
  values.resize(columns_.size());
  rows_.push_back({next_id_++, std::move(values)});
}

// An unknown column name gives an empty variant. A bad row index throws std::out_of_range, but
// only once the column has been found.
TVariant TMemDataSet::Stored(int row, const std::string& column) const {
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c].name == column) return rows_.at(static_cast<size_t>(row)).values[c];
  }
  return TVariant();
}

void TMemDataSet::SetMasterSource(TDataSource* source) {
  // Checked before linking, so a refused source leaves the current link in place. A null source
  // skips the check and simply detaches.
  if (source != nullptr && IsLinkedTo(source)) DatabaseErrorFmt(Msg::CircularDataLink, this);
  master_link_.SetDataSource(source);
}

void TMemDataSet::SetMasterFields(const std::string& masterFields, const std::string& detailFields) {
  // Set before the link is told, so that a callback fired by the new names already sees the
  // matching detail fields.
  detail_fields_ = detailFields;
  master_link_.SetFieldNames(masterFields);
}

// Takes a copy of the master's key values and restarts on the first row that matches them. The
// copy must be complete before First() runs, because fetching calls Visible(), which compares
// against it. If CheckBrowseMode() throws, the old range stays in force.
void TMemDataSet::MasterChanged() {
  ++master_changes;
  CheckBrowseMode();
  range_values_.clear();
  for (TField* f : master_link_.Fields()) range_values_.push_back(f->Value());
  range_active_ = true;
  First();
}

void TMemDataSet::MasterDisabled() {
  // The old range values may stay, since Visible() ignores them while the flag is off.
  range_active_ = false;
  if (Active()) First();
}

// Gives the data bytes reserved in a column's slot, not the length of a value. A string column of
// size 10 gets 11 bytes. Fill() cuts longer values to this room, while SetFieldData() refuses
// them.
int TMemDataSet::Capacity(int column) const {
  const Column& c = columns_[static_cast<size_t>(column)];
  if (IsBlobType(c.type)) return 4096;
  if (IsStringType(c.type)) return c.size + 1;
  if (c.type == ftBytes || c.type == ftVarBytes) return c.size;
  return 34;
}

void TMemDataSet::InternalInitFieldDefs() {
  FieldDefs().BeginUpdate();
  FieldDefs().Clear();
  for (size_t i = 0; i < columns_.size(); ++i) {
    TFieldDef* def = FieldDefs().Add(columns_[i].name, columns_[i].type, columns_[i].size, columns_[i].required);
    // Field numbers start at 1 and follow column order, which is why code that maps a field to a
    // column subtracts 1.
    def->SetFieldNo(static_cast<int>(i) + 1);
  }
  FieldDefs().EndUpdate();
}

// Builds the definitions, then the fields, then binds them, and only then lays out the buffer,
// because its size includes CalcFieldsSize(). The cursor starts before the first row.
void TMemDataSet::InternalOpen() {
  InternalInitFieldDefs();
  FieldDefs().SetUpdated(true);
  if (DefaultFields()) CreateFields();
  BindFields(true);
  slot_offsets_.clear();
  int offset = kHeader;
  for (size_t i = 0; i < columns_.size(); ++i) {
    slot_offsets_.push_back(offset);
    // A slot is a presence flag, a 4-byte length and the data. With an integer and a string of
    // size 10, the slots start at 12 and 51 (12 + 1 + 4 + 34), and the calculated fields start at
    // 67 (51 + 1 + 4 + 11).
    offset += 1 + 4 + Capacity(static_cast<int>(i));
  }
  calc_offset_ = offset;
  buffer_size_ = offset + CalcFieldsSize();
  // A bookmark is the 4-byte row id.
  SetBookmarkSize(4);
  old_buffer_.assign(static_cast<size_t>(buffer_size_), 0);
  pos_ = -1;
  open_ = true;
  // Opening under an open master starts on the master's rows.
  range_active_ = false;
  // The values are read directly and not through MasterChanged(), which would also count a change
  // and call First() in the middle of opening.
  if (master_link_.Active() && !master_link_.Fields().empty()) {
    range_values_.clear();
    for (TField* f : master_link_.Fields()) range_values_.push_back(f->Value());
    range_active_ = true;
  }
}

void TMemDataSet::InternalClose() {
  BindFields(false);
  open_ = false;
}

// The trailing parentheses zero the buffer, so each slot starts out as null.
TRecordBuffer TMemDataSet::AllocRecordBuffer() { return new uint8_t[static_cast<size_t>(buffer_size_)](); }

void TMemDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

// Decides whether a row belongs to the current view: first the master range, then the filter
// handler. It leaves pos_ alone, so callers can probe any valid index.
bool TMemDataSet::Visible(int index) {
  const Row& row = rows_[static_cast<size_t>(index)];
  if (range_active_) {
    const std::vector<TField*> detail = GetFieldList(detail_fields_);
    // Fields and values pair up by position, and the shorter list sets how many are compared. The
    // comparison is on text, so the two sides need not have the same type.
    for (size_t i = 0; i < detail.size() && i < range_values_.size(); ++i) {
      const int column = detail[i]->FieldNo() - 1;
      if (row.values[static_cast<size_t>(column)].AsString() != range_values_[i].AsString()) return false;
    }
  }
  if (Filtered() && OnFilterRecord()) {
    // The candidate row goes into a separate buffer so that the active record is not disturbed.
    // Calculated fields read as null in the handler, because Fill() leaves their area zeroed.
    filter_buffer_.resize(static_cast<size_t>(buffer_size_));
    TRecordBuffer temp = filter_buffer_.data();
    Fill(temp, index);
    SetFilterBuffer(temp);
    bool accept = true;
    {
      // In this state CurrentBuffer() returns the filter buffer, so the handler's field reads see
      // the candidate row. The inner block ends the state before the buffer is withdrawn.
      TTempState filtering(*this, dsFilter);
      try {
        OnFilterRecord()(this, accept);
      } catch (...) {
        InternalHandleException();
      }
    }
    SetFilterBuffer(nullptr);
    return accept;
  }
  return true;
}

void TMemDataSet::Fill(TRecordBuffer buffer, int index) {
  const Row& row = rows_[static_cast<size_t>(index)];
  // Zeroing first makes skipped clear values read as null and removes what an earlier row left
  // behind. The record number stays 0 until GetRecord() writes it.
  std::memset(buffer, 0, static_cast<size_t>(buffer_size_));
  std::memcpy(buffer, &row.id, 4);
  buffer[4] = bfCurrent;
  for (size_t c = 0; c < columns_.size(); ++c) {
    const TVariant& v = row.values[c];
    if (v.IsClear()) continue;
    const std::vector<uint8_t> bytes = ValueToNative(columns_[c].type, v, columns_[c].name);
    uint8_t* slot = Slot(buffer, static_cast<int>(c));
    const auto len = static_cast<uint32_t>(std::min<size_t>(bytes.size(), static_cast<size_t>(Capacity(static_cast<int>(c)))));
    slot[0] = 1;
    std::memcpy(slot + 1, &len, 4);
    std::memcpy(slot + 5, bytes.data(), len);
  }
}

// The reverse of Fill(). It rewrites each column, so a value that was merely clear becomes an
// explicit Null after a post.
void TMemDataSet::Store(TRecordBuffer buffer, Row& row) {
  for (size_t c = 0; c < columns_.size(); ++c) {
    const uint8_t* slot = Slot(buffer, static_cast<int>(c));
    if (slot[0] == 0) {
      row.values[c] = TVariant::Null();
      continue;
    }
    uint32_t len;
    std::memcpy(&len, slot + 1, 4);
    row.values[c] = NativeToValue(columns_[c].type, slot + 5, len, columns_[c].name);
  }
}

// Moves the cursor as asked and loads the row found there. Hidden rows are skipped; running out
// parks pos_ just outside the rows, at n or -1, so that a move the other way starts with the
// nearest row. gmCurrent does not move.
TGetResult TMemDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  const int n = static_cast<int>(rows_.size());
  if (mode == gmCurrent) {
    if (pos_ < 0 || pos_ >= n || !Visible(pos_)) {
      if (doCheck) DatabaseError("No current record", this);
      return grError;
    }
  } else if (mode == gmNext) {
    int p = pos_ + 1;
    while (p < n && !Visible(p)) ++p;
    if (p >= n) {
      pos_ = n;
      return grEOF;
    }
    pos_ = p;
  } else {
    // With three rows and pos_ at 3, as InternalLast() leaves it, the search starts at index 2.
    int p = std::min(pos_, n) - 1;
    while (p >= 0 && !Visible(p)) --p;
    if (p < 0) {
      pos_ = -1;
      return grBOF;
    }
    pos_ = p;
  }
  Fill(buffer, pos_);
  // The record number counts visible rows only: if rows 0 and 2 are visible, row 2 is record 2.
  // This calls Visible() for each row up to pos_, so a filter handler runs again for the earlier
  // rows on each fetch.
  int recno = 0;
  for (int i = 0; i <= pos_; ++i) recno += Visible(i) ? 1 : 0;
  std::memcpy(buffer + 8, &recno, 4);
  GetCalcFields(buffer);
  return grOK;
}

int TMemDataSet::IndexOfId(int id) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Finds the row by id and ignores range and filter, so a hidden row can become current; a later
// gmCurrent fetch would then report an error.
void TMemDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  int id;
  std::memcpy(&id, bookmark, 4);
  const int index = IndexOfId(id);
  if (index < 0) DatabaseError("Record not found", this);
  pos_ = index;
}

// Works because a record buffer begins with the row id, exactly as a bookmark does.
void TMemDataSet::InternalSetToRecord(TRecordBuffer buffer) { InternalGotoBookmark(buffer); }

TBookmarkFlag TMemDataSet::GetBookmarkFlag(TRecordBuffer buffer) { return static_cast<TBookmarkFlag>(buffer[4]); }
void TMemDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { buffer[4] = flag; }
void TMemDataSet::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) { std::memcpy(data, buffer, 4); }
void TMemDataSet::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) { std::memcpy(buffer, data, 4); }

bool TMemDataSet::BookmarkValid(const TBookmark& bookmark) {
  // The size is tested first because four bytes are read from the bookmark below.
  if (bookmark.size() != 4) return false;
  int id;
  std::memcpy(&id, bookmark.data(), 4);
  return IndexOfId(id) >= 0;
}

void TMemDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, static_cast<size_t>(buffer_size_));
}

void TMemDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + calc_offset_, 0, static_cast<size_t>(CalcFieldsSize()));
}

void TMemDataSet::DoOnNewRecord() {
  // Taken before any value is set, so old values show the record as it was before the master's
  // values and the base's work.
  std::memcpy(old_buffer_.data(), ActiveBuffer(), old_buffer_.size());
  if (range_active_ && master_link_.Active()) {
    const std::vector<TField*> detail = GetFieldList(detail_fields_);
    for (size_t i = 0; i < detail.size() && i < master_link_.Fields().size(); ++i) {
      // Copies the master's live values, which puts the new row inside the current range. This
      // precedes the base call, so what runs there already finds the keys filled.
      detail[i]->SetValue(master_link_.Fields()[i]->Value());
    }
  }
  TDataSet::DoOnNewRecord();
}

void TMemDataSet::InternalEdit() {
  // This snapshot is what CurrentBuffer() returns for dsOldValue.
  std::memcpy(old_buffer_.data(), ActiveBuffer(), old_buffer_.size());
  if (fail_edit > 0) {
    --fail_edit;
    DatabaseError("Record locked by another user", this);
  }
  if (pos_ < 0 || pos_ >= static_cast<int>(rows_.size())) DatabaseError("No current record", this);
}

void TMemDataSet::InternalPost() {
  // Runs before the forced failure, so a post rejected by the base does not use up fail_post.
  TDataSet::InternalPost();
  if (fail_post > 0) {
    --fail_post;
    DatabaseError("Key violation", this);
  }
  TRecordBuffer buffer = ActiveBuffer();
  // An edit overwrites the row in place and keeps its id, so bookmarks to it stay valid.
  if (State() == dsEdit) {
    Store(buffer, rows_[static_cast<size_t>(pos_)]);
    return;
  }
  Row row{next_id_++, std::vector<TVariant>(columns_.size())};
  Store(buffer, row);
  int at = static_cast<int>(rows_.size());
  // For an inserted record the buffer header holds the id of the row to go in front of. If that
  // row is at index 2, the new one takes index 2 and the old one moves to 3. An id that is not
  // found, such as 0 from a cleared header, puts the row at the end.
  if (GetBookmarkFlag(buffer) == bfInserted) {
    int id;
    std::memcpy(&id, buffer, 4);
    const int before = IndexOfId(id);
    if (before >= 0) at = before;
  }
  rows_.insert(rows_.begin() + at, std::move(row));
  pos_ = at;
}

// Goes to the end whatever the flag says, and does not consume fail_post.
void TMemDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
  Row row{next_id_++, std::vector<TVariant>(columns_.size())};
  Store(buffer, row);
  rows_.push_back(std::move(row));
  pos_ = static_cast<int>(rows_.size()) - 1;
}

void TMemDataSet::InternalDelete() {
  if (fail_delete > 0) {
    --fail_delete;
    DatabaseError("Record locked by another user", this);
  }
  // pos_ is not changed, so it now points at the following row, or just past the end if the last
  // row was deleted.
  rows_.erase(rows_.begin() + pos_);
}

int TMemDataSet::GetRecordCount() {
  CheckActive();
  int count = 0;
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) count += Visible(i) ? 1 : 0;
  return count;
}

int TMemDataSet::GetRecNo() {
  CheckActive();
  // Reads the number GetRecord() stored in the buffer, so a record cleared by InternalInitRecord()
  // reports 0.
  TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (b == nullptr || BufferedRecordCount() == 0) return 0;
  int recno;
  std::memcpy(&recno, b + 8, 4);
  return recno;
}

// Picks the buffer that field access works on in the present state. A null result reads as no
// value in GetFieldData() and is an error in SetFieldData().
TRecordBuffer TMemDataSet::CurrentBuffer() {
  switch (State()) {
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return FilterBuffer();
    case dsOldValue: return old_buffer_.empty() ? nullptr : old_buffer_.data();
    case dsEdit: case dsInsert: case dsNewValue: return ActiveBuffer();
    case dsBrowse: case dsBlockRead: return BufferedRecordCount() == 0 ? nullptr : ActiveBuffer();
    default: return nullptr;  // current value, internal calculation, key editing: nothing here
  }
}

// Returns false for null. Passing no data vector only asks whether a value is present.
bool TMemDataSet::GetFieldData(TField* field, std::vector<uint8_t>* data) {
  TRecordBuffer buffer = CurrentBuffer();
  if (buffer == nullptr) return false;
  if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
    // Calculated and lookup slots have a flag but no length, so the full DataSize() is returned.
    const uint8_t* slot = buffer + calc_offset_ + field->Offset();
    if (slot[0] == 0) return false;
    if (data != nullptr) data->assign(slot + 1, slot + 1 + field->DataSize());
    return true;
  }
  if (field->FieldNo() <= 0) return false;
  const uint8_t* slot = Slot(buffer, field->FieldNo() - 1);
  if (slot[0] == 0) return false;
  if (data != nullptr) {
    uint32_t len;
    std::memcpy(&len, slot + 1, 4);
    data->assign(slot + 5, slot + 5 + len);
  }
  return true;
}

// Null data stores a null. For column fields the checks come before the slot is touched, so a
// refused value leaves the old one intact.
void TMemDataSet::SetFieldData(TField* field, const std::vector<uint8_t>* data) {
  const TDataSetState s = State();
  if (s != dsEdit && s != dsInsert && s != dsCalcFields && s != dsFilter && s != dsNewValue) {
    DatabaseErrorFmt(Msg::NotEditingNoName, this);
  }
  TRecordBuffer buffer = CurrentBuffer();
  if (buffer == nullptr) DatabaseErrorFmt(Msg::NotEditingNoName, this);
  if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
    uint8_t* slot = buffer + calc_offset_ + field->Offset();
    slot[0] = data != nullptr ? 1 : 0;
    // Clears the whole area so that a shorter value leaves no bytes of the previous one.
    std::memset(slot + 1, 0, static_cast<size_t>(field->DataSize()));
    if (data != nullptr) {
      std::memcpy(slot + 1, data->data(), std::min<size_t>(data->size(), static_cast<size_t>(field->DataSize())));
    }
  } else {
    if (s == dsCalcFields) DatabaseErrorFmt(Msg::NotEditingNoName, this);
    if (field->ReadOnly() && s != dsFilter) DatabaseErrorFmt(Msg::FieldReadOnly, {field->DisplayName()}, this);
    field->Validate(data);
    const int column = field->FieldNo() - 1;
    uint8_t* slot = Slot(buffer, column);
    if (data == nullptr) {
      // Clearing the flag is enough, as the length and data are not read while it is 0.
      slot[0] = 0;
    } else {
      if (static_cast<int>(data->size()) > Capacity(column)) DatabaseErrorFmt(Msg::FieldValueError, {field->DisplayName()}, this);
      const auto len = static_cast<uint32_t>(data->size());
      slot[0] = 1;
      std::memcpy(slot + 1, &len, 4);
      std::memcpy(slot + 5, data->data(), len);
    }
  }
  // Of the states let through above, only dsEdit and dsInsert announce the change.
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue) DataEvent(TDataEvent::deFieldChange, field);
}

// Searches visible rows in storage order and compares as exact text; the options are not used. Too
// few values for the keys never match, and surplus values are ignored. The cursor moves only on a
// match.
bool TMemDataSet::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions) {
  CheckBrowseMode();
  const std::vector<TField*> keys = GetFieldList(keyFields);
  const std::vector<TVariant> values = keyValues.IsArray() ? keyValues.Elements() : std::vector<TVariant>{keyValues};
  DoBeforeScroll();
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    if (!Visible(i)) continue;
    bool match = true;
    for (size_t k = 0; k < keys.size() && match; ++k) {
      match = k < values.size() && rows_[static_cast<size_t>(i)].values[static_cast<size_t>(keys[k]->FieldNo() - 1)].AsString() ==
                                       values[k].AsString();
    }
    if (match) {
      pos_ = i;
      Resync(rmExact | rmCenter);
      DoAfterScroll();
      return true;
    }
  }
  return false;
}

// Unlike Locate(), this searches all stored rows regardless of range and filter, and moves
// nothing. Edits not yet posted are not seen. One result field gives a plain value, several give
// an array, and no match gives Null.
TVariant TMemDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields) {
  const std::vector<TField*> keys = GetFieldList(keyFields);
  const std::vector<TField*> results = GetFieldList(resultFields);
  const std::vector<TVariant> values = keyValues.IsArray() ? keyValues.Elements() : std::vector<TVariant>{keyValues};
  for (const Row& row : rows_) {
    bool match = true;
    for (size_t k = 0; k < keys.size() && match; ++k) {
      match = k < values.size() && row.values[static_cast<size_t>(keys[k]->FieldNo() - 1)].AsString() == values[k].AsString();
    }
    if (!match) continue;
    if (results.size() == 1) return row.values[static_cast<size_t>(results[0]->FieldNo() - 1)];
    std::vector<TVariant> out;
    for (TField* f : results) out.push_back(row.values[static_cast<size_t>(f->FieldNo() - 1)]);
    return TVariant::Array(std::move(out));
  }
  return TVariant::Null();
}

}  // namespace brask::data
