// TDataSet: the dataset contract that record sources fill in.
//
// The base owns everything a user of a dataset meets: the state machine,
// the window of record buffers with the active record, navigation,
// editing, bookmarks, fields and field definitions, calculated fields, the
// Before/After events and the data sources and links that show it. A
// record source (an engine table or query, or the vector-backed dataset of
// the tests) fills in the protected abstract operations: record buffers,
// reading a record in a direction, positioning, bookmarks, and the
// internal edit, post, cancel, delete, insert and refresh.
//
// States: dsInactive (closed), dsBrowse, dsEdit, dsInsert, dsSetKey, and
// the temporary states dsCalcFields, dsFilter, dsNewValue, dsOldValue,
// dsCurValue, dsBlockRead and dsInternalCalc, which a TTempState guard
// sets and restores (also on an exception); while one is set no data event
// reaches the data sources.
//
// Events: each Before event may stop its operation by raising (usually
// EAbort through Abort()); nothing is then changed and no After event
// fires. Errors of InternalEdit, InternalPost and InternalDelete go to
// OnEditError, OnPostError and OnDeleteError when assigned, which answer
// daFail (raise the error), daAbort (stop silently: EAbort) or daRetry.
// EAbort itself is never passed to them.
//
// Buffer window: BufferCount buffers (the largest BufferCount of the
// links, at least 1) plus one spare. Buffers 0..RecordCount-1 hold
// consecutive records; ActiveRecord indexes the current one. The cursor
// position of the source ("current record") is kept apart and brought to
// the active record (UpdateCursorPos) before any operation that needs it.
//
// A source closes itself in its own destructor: by the time the base
// destructor runs, the source's operations are gone.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/def_collection.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"
#include "platform/dataset/update_kind.h"
#include "platform/dataset/variant.h"

namespace brask::data {

class TDataSource;
class TParams;
class TStream;

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};
const char* DataSetStateName(TDataSetState state);

enum class TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
enum TResyncMode : uint8_t { rmExact = 1, rmCenter = 2 };

enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;
enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet* dataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* dataSet, const std::exception& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet* dataSet, bool& accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;
  std::string ClassName() const override { return "TDataSet"; }

  // --- Opening and closing -------------------------------------------------
  // Not yet while opening.
  bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool IsEmpty() const { return Active() && record_count_ == 0; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool CanModify() { return GetCanModify(); }

  // --- Navigation ----------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves distance records; returns how many it moved (signed).
  int MoveBy(int distance);
  void Refresh();
  // Reading many records without showing them: a positive size enters
  // dsBlockRead (scrolling then tells no control), 0 returns to browsing.
  int BlockReadSize() const { return block_read_size_; }
  virtual void SetBlockReadSize(int value);
  // Re-reads the buffers around the current record: rmExact demands it,
  // rmCenter puts it in the middle of the window.
  virtual void Resync(uint8_t mode);
  int RecordCount() { return GetRecordCount(); }
  int RecNo() { return GetRecNo(); }
  void SetRecNo(int value) { SetRecNoImpl(value); }

  // --- Editing -------------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Posts or cancels a pending edit so that the dataset browses.
  void CheckBrowseMode();
  // Controls write their pending values into the record (deUpdateRecord).
  void UpdateRecord();
  void ClearFields();

  // --- Bookmarks -----------------------------------------------------------
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // nullptr-like empty bookmarks compare as described by the source.
  virtual int CompareBookmarks(const TBookmark* a, const TBookmark* b);

  // --- Searching (the source decides how) ----------------------------------
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindPrior() { return FindRecord(false, false); }
  // What the last FindFirst, FindNext, FindPrior or FindLast answered.
  bool Found() const { return found_; }
  virtual bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
  virtual TVariant Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields);

  // --- Filtering -----------------------------------------------------------
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  const std::string& Filter() const { return filter_text_; }
  virtual void SetFilterText(const std::string& value);
  TFilterOptions FilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(TFilterOptions value);
  const TFilterRecordEvent& OnFilterRecord() const { return on_filter_record_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);

  // --- Controls --------------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ != 0; }

  // --- Fields ----------------------------------------------------------------
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField* Fields(int index) const;
  TField* FindField(const std::string& name) const;
  // Raises "Field '<name>' not found" (prefixed with the dataset's name).
  TField* FieldByName(const std::string& name) const;
  // The fields named in a ";"-separated list, in order; raises for a
  // missing one.
  std::vector<TField*> GetFieldList(const std::string& names) const;
  TVariant FieldValues(const std::string& names) const;
  TFieldDefs& FieldDefs() { return *field_defs_; }
  // Brings the field definitions up to date from the source.
  virtual void InitFieldDefs();
  bool DefaultFields() const { return default_fields_; }
  bool AutoCalcFields() const { return auto_calc_fields_; }
  void SetAutoCalcFields(bool v) { auto_calc_fields_ = v; }
  int CalcFieldsSize() const { return calc_fields_size_; }

  // --- Links -------------------------------------------------------------------
  // The data source this dataset takes its master values from, if any.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // True when dataSource shows this dataset, directly or through masters.
  bool IsLinkedTo(TDataSource* dataSource) const;
  int BufferCount() const { return buffer_count_; }
  int ActiveRecord() const { return active_record_; }
  int BufferedRecordCount() const { return record_count_; }
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer Buffers(int index) const { return buffers_[static_cast<size_t>(index)]; }
  // Sends a data event to the data sources (unless controls are disabled).
  virtual void DataEvent(TDataEvent event, void* info);

  // --- Events --------------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
      AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

  // Sets a temporary state and restores the previous state and Modified
  // flag when it goes out of scope.
  class TTempState {
   public:
    TTempState(TDataSet& dataSet, TDataSetState state);
    ~TTempState();
    TTempState(const TTempState&) = delete;
    TTempState& operator=(const TTempState&) = delete;
    TDataSetState Saved() const { return saved_; }

   private:
    TDataSet& data_set_;
    TDataSetState saved_;
    bool modified_;
  };

  // Used by fields: the value of a field in a temporary state.
  virtual TVariant GetStateFieldValue(TDataSetState state, TField* field);
  virtual void SetStateFieldValue(TDataSetState state, TField* field, const TVariant& value);
  // The native bytes of field in the buffer the state names; false when
  // null. data may be nullptr to test for null only.
  virtual bool GetFieldData(TField* field, std::vector<uint8_t>* data) = 0;
  // Stores field's new bytes (nullptr: null) in the buffer the state names.
  virtual void SetFieldData(TField* field, const std::vector<uint8_t>* data) = 0;
  // A stream on a BLOB field of the active record. The base streams the
  // field's native bytes through GetFieldData and SetFieldData.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  virtual bool GetIsIndexField(TField* /*field*/) { return false; }
  // Copies the active record into buffer; false when there is none.
  virtual bool GetCurrentRecord(TRecordBuffer /*buffer*/) { return false; }
  // The whole value of the BLOB field numbered fieldNo in the active
  // record; returns its size. The base reads it through CreateBlobStream.
  virtual int GetBlobFieldData(int fieldNo, std::vector<uint8_t>& bytes);
  // Releases what the source keeps open for a BLOB field (nothing here).
  virtual void CloseBlob(TField* /*field*/) {}
  void CheckActive() const;
  void CheckInactive() const;
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }
  // Handles an exception raised by user code that must not propagate
  // (the filter bridge): the application's handler.
  virtual void InternalHandleException();

  // --- Provider support (data_set_provider.cpp) --------------------------------
  // What a data provider asks of the dataset it reads from and applies
  // changes to. The base answers for a dataset that supports none of it:
  // no SQL, no transactions, no key fields beyond the fields marked
  // pfInKey; executing fails with "Operation not supported".
  // The failure e of applying one change as an update error; prev is the
  // failure before it in the same apply, if any.
  virtual std::unique_ptr<EUpdateError> PSGetUpdateException(std::exception_ptr e, const EUpdateError* prev);
  virtual bool PSIsSQLSupported() { return false; }
  virtual bool PSIsSQLBased() { return false; }
  virtual std::string PSGetQuoteChar() { return ""; }
  // Back to the first record of an active dataset.
  virtual void PSReset();
  // Applies one change described by delta's old and new field values;
  // true when it was applied.
  virtual bool PSUpdateRecord(TUpdateKind /*kind*/, TDataSet* /*delta*/) { return false; }
  virtual bool PSInTransaction() { return false; }
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool /*commit*/) {}
  // Runs sql with params (nullptr or empty: none); with resultSet, the
  // dataset showing the statement's rows is handed back there. Answers the
  // rows affected.
  virtual int PSExecuteStatement(const std::string& sql, const TParams* params,
                                 std::unique_ptr<TDataSet>* resultSet);
  virtual void PSExecute();
  // The order the rows come in, as a new definition, or nullptr.
  virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }
  virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions /*types*/) { return nullptr; }
  virtual std::string PSGetTableName() { return ""; }
  // ";"-separated names of the fields marked pfInKey.
  virtual std::string PSGetKeyFields();
  virtual TParams* PSGetParams() { return nullptr; }
  virtual void PSSetParams(const TParams* /*params*/) {}
  virtual void PSSetCommandText(const std::string& /*text*/) {}

 protected:
  // --- What a record source fills in -----------------------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual int GetRecordSize() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalPost();  // the base checks the required fields
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual bool GetCanModify() { return true; }
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNoImpl(int /*value*/) {}
  virtual bool IsSequenced() { return false; }
  virtual bool FindRecord(bool /*restart*/, bool /*goForward*/) { return false; }
  // Set by FindRecord: false when a search starts, true when it found.
  void SetFound(bool value) { found_ = value; }
  int BookmarkSize() const { return bookmark_size_; }
  void SetBookmarkSize(int size) { bookmark_size_ = size; }

  // --- Hooks with a base behaviour -------------------------------------------------
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer buffer);
  // Computes calculated and lookup fields for buffer (dsCalcFields).
  void GetCalcFields(TRecordBuffer buffer);
  virtual void CalculateFields(TRecordBuffer buffer);
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  bool GetNextRecord();
  bool GetPriorRecord();
  void CursorPosChanged() { current_record_ = -1; }
  void UpdateCursorPos();
  void SetState(TDataSetState value);
  void SetModified(bool value) { modified_ = value; }
  void SetBufferCount(int count);
  void CreateFields();
  void DestroyFields();
  // Gives data fields their numbers from the field definitions and lays
  // out the calculated segment (CalcFieldsSize, each field's Offset).
  void BindFields(bool binding);
  void CheckRequiredFields();
  // Drops per-record field state after a post, cancel or delete.
  virtual void FreeFieldBuffers() {}
  void CheckCanModify();
  void ClearBuffers();
  void ActivateBuffers();
  TRecordBuffer TempBuffer() const { return buffers_.empty() ? nullptr : buffers_.back(); }
  TRecordBuffer FilterBuffer() const { return filter_buffer_; }
  void SetFilterBuffer(TRecordBuffer buffer) { filter_buffer_ = buffer; }
  void SetFilterValues(bool filtered, const std::string& text, TFilterOptions options);
  // Stores the filter handler alone (no repositioning), for sources that
  // rebuild their filters around the change.
  void StoreOnFilterRecord(TFilterRecordEvent handler) { on_filter_record_ = std::move(handler); }
  // Frees every record buffer and allocates them again at the source's
  // present size (after its record layout changed); the window is left
  // empty and the cursor position unsynchronised.
  void RebuildBufferList();

  virtual void DoBeforeOpen() { if (BeforeOpen) BeforeOpen(this); }
  virtual void DoAfterOpen() { if (AfterOpen) AfterOpen(this); }
  virtual void DoBeforeClose() { if (BeforeClose) BeforeClose(this); }
  virtual void DoAfterClose() { if (AfterClose) AfterClose(this); }
  virtual void DoBeforeInsert() { if (BeforeInsert) BeforeInsert(this); }
  virtual void DoAfterInsert() { if (AfterInsert) AfterInsert(this); }
  virtual void DoBeforeEdit() { if (BeforeEdit) BeforeEdit(this); }
  virtual void DoAfterEdit() { if (AfterEdit) AfterEdit(this); }
  virtual void DoBeforePost() { if (BeforePost) BeforePost(this); }
  virtual void DoAfterPost() { if (AfterPost) AfterPost(this); }
  virtual void DoBeforeCancel() { if (BeforeCancel) BeforeCancel(this); }
  virtual void DoAfterCancel() { if (AfterCancel) AfterCancel(this); }
  virtual void DoBeforeDelete() { if (BeforeDelete) BeforeDelete(this); }
  virtual void DoAfterDelete() { if (AfterDelete) AfterDelete(this); }
  virtual void DoBeforeScroll() { if (BeforeScroll) BeforeScroll(this); }
  virtual void DoAfterScroll() { if (AfterScroll) AfterScroll(this); }
  virtual void DoBeforeRefresh() { if (BeforeRefresh) BeforeRefresh(this); }
  virtual void DoAfterRefresh() { if (AfterRefresh) AfterRefresh(this); }
  virtual void DoOnCalcFields() { if (OnCalcFields) OnCalcFields(this); }
  virtual void DoOnNewRecord() { if (OnNewRecord) OnNewRecord(this); }
  void Loaded() override;

 private:
  friend class TField;
  friend class TDataSource;
  friend class TDataLink;
  void AddField(TField* field);
  void RemoveField(TField* field);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void UpdateBufferCount();
  void SetBufListSize(int size);
  void BeginInsertAppend();
  void EndInsertAppend();
  void SetCurrentRecord(int index);
  void MoveBuffer(int from, int to);
  void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent);
  void UpdateCalcFields();
  void ComputeCalcFieldOffsets();
  void DoInternalOpen();

  TDataSetState state_ = dsInactive;
  TDataSetState disable_state_ = dsInactive;
  TDataEvent enable_event_ = TDataEvent::deDataSetChange;
  bool modified_ = false;
  bool bof_ = true, eof_ = true;
  bool streamed_active_ = false;
  bool default_fields_ = false;
  bool auto_calc_fields_ = true;
  bool internal_calc_fields_ = false;
  bool filtered_ = false;
  bool found_ = false;
  std::string filter_text_;
  TFilterOptions filter_options_ = 0;
  TFilterRecordEvent on_filter_record_;
  int disable_count_ = 0;
  int buffer_count_ = 0;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  int bookmark_size_ = 0;
  int calc_fields_size_ = 0;
  int block_read_size_ = 0;
  std::vector<TRecordBuffer> buffers_;  // buffer_count_ + 1 while open
  TRecordBuffer calc_buffer_ = nullptr;
  TRecordBuffer filter_buffer_ = nullptr;
  std::vector<TField*> fields_;
  std::vector<TDataSource*> data_sources_;
  std::unique_ptr<TFieldDefs> field_defs_;
};

}  // namespace brask::data
