// TDataCursor: one user's handle on one open table of a database.
//
// The cursor owns what is private to its user: its copy of the field
// definitions, the current index and its key description, the current
// position (B-tree path, current leaf copy, logical and physical record
// numbers, bof/eof), the range, the record buffers and the callbacks.
// Everything shared by all users of the table -- files, caches, locks,
// headers -- lives in the shared table object (TDataTable), which the
// cursor takes from its database on open and hands back on close.
//
// The B-tree of the current index is a TIndexTree the cursor owns
// (index_tree.h): its key description, range keys and position in the
// tree, with the tree algorithms (positioning on keys, logical positions
// from subtree counts, stepping, insertion with page splits, deletion with
// unlinking and rebalancing). The cursor adds the range and filter rules
// and takes the position over after each move (data_cursor_btree.cpp).
// Keys (data_cursor_keys.cpp) are built from record buffers and compared
// by the tree field by field, under the table's locale for strings.
//
// Every page is bounds-checked before it is fetched (number within the
// file, type fitting its level) and every descent is bounded by the
// maximum tree height, so a damaged index file raises BRDB_INDEXCORRUPT instead of
// looping or reading outside the file.
//
// A cursor is used by one thread at a time. Reading operations bracket
// their work with CheckTableChanges / UnlockRead (read_step.h); tree
// changes run under the table's write lock, taken by the caller (record
// editing).
//
// The public section is the interface of the layers above and of the
// engine's tools, grouped by subject; every operation states its contract.
// The state and the internal steps are private; the cursor's own parts
// (navigation, filters, full-text walks, repair, upgrade, the remote half)
// are member classes defined in its sources, and the tree of the current
// index is an owned TIndexTree reached through its own interface.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/record_source.h"
#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/full_text_words.h"
#include "engine/cursor/index_tree.h"
#include "engine/cursor/text_params_chain.h"
#include "engine/foundation/locale_string_list.h"
#include "engine/cursor/filter.h"
#include "engine/foundation/records_bitmap.h"
#include "engine/foundation/token_tree.h"
#include "engine/storage/attached_object.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/table_reader.h"
#include "engine/storage/table_stream.h"
#include "engine/storage/text_import_export.h"

namespace brdb {

class TDataTable;
class TDataSession;
class TLocalTableFiles;
class TDataFile;

// Key field numbers of the two system fields.
inline constexpr uint16_t kKeyFieldRecordID = kRecordIDFieldNumber;
inline constexpr uint16_t kKeyFieldRecordHash = kRecordHashFieldNumber;

// Options of OpenCursor that the caller sets before opening.
struct TCursorOpenOptions {
  bool Exclusive = false;
  bool ReadOnly = false;
  bool Temporary = false;
  bool SqlSource = false;
  bool SqlResult = false;
  bool ReuseOpenTable = false;
  bool RepairMode = false;
  bool UpgradeMode = false;
};

// Options of AppendRecord.
struct TAppendOptions {
  // Find the new record's position in the current order afterwards (the
  // cursor ends on it); false leaves the position to the caller.
  bool Resync = true;
  // The caller vouches that no unique key is duplicated.
  bool SkipUniqueCheck = false;
  // Keep AutoInc values the buffer holds instead of assigning new ones.
  bool KeepAutoInc = false;
  // Keep the record number the buffer holds (stream loads of change sets).
  bool KeepRecordNumber = false;
  // Keep the RecordID the buffer holds instead of assigning the next one
  // (SQL result rows that carry their source record's id).
  bool KeepRecordId = false;
};

// Options of ModifyRecord.
struct TModifyOptions {
  // Pessimistic locking: release the edit's record lock afterwards.
  bool ReleaseLock = true;
  // Find the record's position in the current order again afterwards.
  bool Resync = true;
  // The caller vouches that no unique key is duplicated.
  bool SkipUniqueCheck = false;
};

// Options of OpenBlob.
struct TBlobOpenOptions {
  // kBlobReadOnly, kBlobReadWrite or kBlobForTrigger (any other value
  // opens read-only).
  uint8_t Mode = kBlobReadOnly;
  // The field number names a table field, not a field of the cursor's own
  // list.
  bool ByTableField = false;
  // A read/write BLOB that is written only when the record is posted.
  bool Temporary = false;
  // Remote: the field's handle is the server's already; send no request.
  bool NoRequest = false;
};

// Options of RepairTable.
struct TRepairOptions {
  // Examine and report only; write nothing.
  bool VerifyOnly = false;
  // BLOB blocks take their record's stamp instead of counting as damage.
  bool AdoptBlobStamps = false;
  // Repair only: rebuild every index, sound or not.
  bool ForceIndexRebuild = false;
};

// Options of SetToBookmark.
struct TBookmarkOptions {
  // Keep the position flags and answer true whenever a record was reached.
  bool KeepBofEof = false;
  // Skip the change check of the reading step (the caller has just done it).
  bool NoChangeCheck = false;
};

// Options of FlushBuffers: which files' buffers and headers are written.
struct TFlushOptions {
  // Write also for an Exclusive cursor (which otherwise only flags the
  // headers).
  bool Force = false;
  // Shrink the caches to their configured size afterwards.
  bool TrimCaches = false;
  bool Data = true;
  bool Index = true;
  bool Blob = true;
};

// Arguments of FindKey.
struct TFindKeyArgs {
  // true: Key holds KeyLength raw key bytes; false: Record is a record
  // buffer the key is built from.
  bool FromRawKey = false;
  const uint8_t* Key = nullptr;
  const uint8_t* Record = nullptr;
  // Key fields given (0 = all); PartialLength: characters given of the
  // string field that follows them (0 = none).
  int FieldCount = 0;
  int PartialLength = 0;
  bool Nearest = false;
  // Receives a copy of the current record when not null (RecordSize bytes).
  std::vector<uint8_t>* OutRecord = nullptr;
};

// Arguments of Locate.
struct TLocateArgs {
  int FieldCount = 0;
  // Table field numbers of the located fields, in order (at most 128).
  std::vector<uint16_t> FieldNumbers;
  // A record buffer holding the values (null flags included).
  const uint8_t* Values = nullptr;
  bool CaseInsensitive = false;
  // Characters given of the last located field when it is a string (0 =
  // whole values).
  int PartialLength = 0;
  std::vector<uint8_t>* OutRecord = nullptr;
};

// One end of SetRange.
struct TRangeBound {
  bool Present = false;
  bool FromRawKey = false;
  const uint8_t* Key = nullptr;     // raw key (FromRawKey)
  const uint8_t* Record = nullptr;  // record buffer otherwise
  int FieldCount = 0;               // key fields given, 0 = all
};

// Operator codes of a condition turned into a key interval.
enum class TConditionOp : uint8_t {
  Equal = 3,
  NotEqual = 4,
  Greater = 5,
  Less = 6,
  GreaterOrEqual = 7,
  LessOrEqual = 8,
  Between = 33,
  NotBetween = 34,
};

// Arguments of CreateTable (the table settings, fields and indexes).
struct TCreateTableArgs {
  uint32_t LocaleId = 0;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;  // secret: never logged or shown
  std::string Description;
  uint32_t IndexPageSize = 4096;
  uint32_t BlobBlockSize = 512;
  uint32_t LastAutoIncValue = 0;
  bool Overwrite = false;
  std::vector<TFieldDefinition> Fields;
  // [0] primary (empty = default on RecordID), then secondary indexes.
  std::vector<TIndexDescriptor> Indexes;
  TIndexDescriptor FullText;
  // Full-text parameters: HasStopWords false means the engine's default
  // stop words; an empty (all-zero) set means the engine's default set.
  bool HasStopWords = false;
  std::vector<std::string> StopWords;
  TTextCharSet SpaceChars{};
  TTextCharSet IncludeChars{};
};

class TDataCursor : public TSafeObject,
                    public IDatabaseCursor,
                    public IColumnSource,
                    public ITableReader,
                    private ITreeHost {
 public:
  // Conventions of this interface. Unless an operation says otherwise it
  // REQUIRES an open cursor (calling it on a closed one is a caller error
  // that is not checked) and is not safe to call from two threads at once.
  // Record buffers are GetRecordSize() bytes. On a remote session each
  // operation that touches the table is sent to the server through the
  // remote half (one request, the server's error raised as its own) and
  // leaves the same state as the local operation. Errors are engine errors
  // (RaiseEngineError) with the codes named.

  // ===== Construction, open and close ======================================================
  // Registers with the database. On a remote session the server's cursor
  // is created (REQUEST_CREATECURSOR with the database's handle) unless
  // noServerCursor; a refusal unregisters again and raises the reply's
  // error. The cursor starts closed.
  explicit TDataCursor(TDataDirectory& directory, bool noServerCursor = false);
  // Closes (keeping the table open for other users) and unregisters.
  // Never throws.
  ~TDataCursor() override;

  // Closed cursor: stores the file-name part of name without the data
  // extension, cut to 60 bytes. BRDB_TABLEOPEN when the cursor is open.
  void SetTableName(const std::string& name);
  // The table name as SetTableName stored it (no extension).
  const std::string& GetTableName() const { return TableName; }
  // The name messages show: the display name when set, else the table
  // name. Any state.
  void SetDisplayName(const std::string& name);
  std::string GetDisplayName() const;
  // The options OpenCursor uses. Setting them takes effect at the next open
  // (an open cursor keeps what it opened with); nothing is checked here.
  // SetExclusive changes only the Exclusive option (the usual toggle
  // between table operations). Any state.
  const TCursorOpenOptions& GetOpenOptions() const { return Options; }
  void SetOpenOptions(const TCursorOpenOptions& options) { Options = options; }
  void SetExclusive(bool exclusive) { Options.Exclusive = exclusive; }
  bool IsExclusive() const { return Options.Exclusive; }
  // Opens the table (nothing when open): field-definition copies, record
  // buffers, change counters; a recreated index file gets its primary
  // index rebuilt from the records; then (unless RepairMode) selects the
  // primary index (natural order for SqlSource) and positions before the
  // first record. REQUIRES: a table name. Raises the open errors of the
  // table (missing table, password, locks, version); any failure closes
  // the cursor again. Remote: REQUEST_OPENCURSOR unless noRequest (then
  // the table's definitions must already be known).
  void OpenCursor(bool noRequest = false);
  // Nothing when closed. Releases a held read lock, saves changed
  // full-text parameters, frees open BLOBs, filters, range and buffers and
  // hands the table back to the database, which closes it when no other
  // user holds it (keepTableOpen is not used). The cursor is closed
  // afterwards also when saving the parameters failed; that failure is
  // raised then.
  void CloseCursor(bool keepTableOpen);
  // The cursor is open. Any state.
  bool IsCursorOpen() const { return IsOpen; }
  // Writes are refused: opened read-only, or the table could only be opened
  // read-only.
  bool IsReadOnly() const { return ReadOnly; }
  // The table lies on read-only media (locks and change checks are skipped).
  bool IsReadOnlyMedia() const { return ReadOnlyMedia; }

  // The database, its session and name. Any state.
  TDataDirectory& GetDirectory() const { return Directory; }
  TDataSession& GetSession() const;
  std::string GetDatabaseName() const;
  // The component layer's object for this cursor, freed with it.
  TAttachedSlot& Attached() { return attached_; }
  // The cursor works on a remote session; its remote half (remote_cursor.h)
  // then, nullptr on a local one. Any state.
  bool IsRemote() const;
  class TRemoteCursor;
  TRemoteCursor* RemotePart() const { return remote_.get(); }
  // Records a remote cursor asks for per next/prior request (1 when
  // local; setting it on a local cursor does nothing). Any state.
  int32_t GetRemoteReadAhead() const;
  void SetRemoteReadAhead(int32_t count);
  // Settings the owner of the cursor keeps (any state, effective at once):
  // bulk appending skips the record-error hook and the triggers around each
  // append; the update-target flag keeps CheckTableChanges from
  // resynchronising; the apply-error hook decides when a mode-2 stream load
  // fails to apply a record.
  void SetBulkAppend(bool bulk) { BulkAppend = bulk; }
  void SetNoChangeCheck(bool noCheck) { NoChangeCheck = noCheck; }
  void SetApplyErrorHook(TApplyErrorHook hook) { ApplyErrorHook = std::move(hook); }
  // Lays the closed cursor over a table object it did not open (one whose
  // definitions a remote peer sent), taking the table's field layout as an
  // open does; ReleaseTableLayout lets go of it without closing anything.
  // For checking what a peer's definitions make of keys and records.
  void AdoptTableLayout(TDataTable* table) { Table = table; TakeTableLayout(); }
  void ReleaseTableLayout() { Table = nullptr; }

  // ===== Table and files ===================================================================
  // The shared table object of the open cursor; nullptr when closed.
  TDataTable* GetTable() const { return Table; }
  // The table's file set. On a remote session the files are never opened:
  // they hold the server's header images and definitions only (no
  // records, pages or blocks). DataFileIfLocal answers nullptr (never an
  // error) when the table has no local files or the cursor is closed.
  TLocalTableFiles& Files() const;
  TDataFile& DataFile() const;
  TIndexFile& IndexFile() const;
  TDataFile* DataFileIfLocal() const;
  // Records visible through range and filters (all records without them).
  uint32_t GetRecordCount() const;
  // Records stored in the table (data header), regardless of range and
  // filters.
  uint32_t GetTableRecordCount() const;
  // Highest physical record number / index page number.
  int32_t GetLastRecordNumber() const;
  int32_t GetIndexPageCount() const;
  // Table-wide settings: index page size and its payload, the locale.
  uint32_t GetIndexPageSize() const;
  uint32_t GetIndexPageDataSize() const;
  uint32_t GetLocaleId() const { return LocaleId; }
  // Percent between progress reports: 100 div the session's progress
  // steps (100 when these are 0).
  int32_t GetProgressStep() const;
  // The table takes part in a transaction of its database.
  bool InTransaction() const;
  // Data + index + BLOB file sizes; 0 when closed.
  uint64_t GetTableSize() const;

  // ===== Change detection ==================================================================
  // Remembers the three files' change counters.
  void SaveChangeCounters();
  // Not exclusive, not read-only media, and a counter moved since the
  // last SaveChangeCounters.
  bool TableChangedSinceSync() const override;
  // At the start of every reading step: with strict change detection the
  // table read lock is taken (the caller releases it with UnlockRead, also
  // on failure) and the cursor resynchronises when the headers were
  // reloaded or the counters moved; otherwise it resynchronises when the
  // counters moved (nothing with the update-target flag).
  void CheckTableChanges();
  void UnlockRead();
  // After changes the cursor did not make: counters again, range positions
  // again, the current position found again (by key, or by physical record
  // in natural order) and the current record reloaded. No lock taken.
  void Resynchronize();
  // Read-locks the table, re-reads changed headers, resynchronises and
  // unlocks, so that other users' changes become visible.
  void Refresh();

  // ===== Fields and record buffers =========================================================
  // Bytes of this cursor's record buffers: the stored record and, behind
  // it, the values of its computed fields (0 when closed). Both names
  // answer the same.
  uint16_t GetRecordSize() const { return RecordSize; }
  uint16_t GetRecordBufferSize() const { return RecordSize; }
  // Bytes of the stored record alone.
  uint32_t GetPhysicalRecordSize() const;
  // Fields of the table (GetFieldCount) and of this cursor's own list
  // (GetCursorFieldCount: a field list laid over the table may differ);
  // BLOB fields of the table (0 = none).
  uint16_t GetFieldCount() const;
  int32_t GetCursorFieldCount() const { return static_cast<int32_t>(FieldDefs.size()); }
  uint16_t GetBlobFieldCount() const;
  // The cursor's field definitions, by position - 1.
  const std::vector<TFieldDefinition>& GetFieldDefinitions() const { return FieldDefs; }
  // Cursor field n (1-based position), the n-th field of the list, the
  // field of that name (case-insensitive); BRDB_OUTOFRANGE where there is none.
  const TFieldDefinition& GetFieldDefinition(int32_t n) const;
  const TFieldDefinition& GetFieldDefinitionByIndex(int32_t n) const;
  const TFieldDefinition& GetFieldDefinitionByName(const std::string& name) const;
  bool FieldExists(const std::string& name) const;
  // By table field number (RecordID and RecordHash included); BRDB_OUTOFRANGE /
  // nullptr when the table has no such field.
  const TFieldDefinition& GetTableFieldDefinition(int32_t n) const;
  const TFieldDefinition* FieldByNumber(uint16_t number) const;
  // The table's definition of table field number, whatever list is laid
  // over the cursor; nullptr when none.
  const TFieldDefinition* TableFieldByNumber(uint16_t number) const;
  // The table's own definition of the stored field that own (a field of
  // the cursor's list) reads: the field of the same number when the list
  // is the table's, else the table field at the same place (a list laid
  // over the cursor, numbered by its own order). nullptr for a computed
  // field or one the table does not hold. Indexes name these fields.
  const TFieldDefinition* TableFieldBehind(const TFieldDefinition& own) const;
  // By name, RecordID and RecordHash included; nullptr when missing.
  const TFieldDefinition* FindTableFieldDefinition(const std::string& name) const;
  // Table field number of a name: -1 RecordID, -2 RecordHash, 0 when none.
  int32_t GetTableFieldNumber(const std::string& name) const;
  // The table field behind the cursor field of that name; nullptr for a
  // computed field or a missing name.
  const TFieldDefinition* FindSourceFieldDefinition(const std::string& name) const;
  // Replaces the table's (data file's) definition of field n in memory:
  // number, name, subtype, description and the value rules; type, size and
  // offset stay. Nothing for a position outside 1..field count.
  void UpdateFieldDefinition(int32_t n, const TFieldDefinition& definition);

  // The record header of a record buffer: status (0 live, 1 deleted),
  // physical record number and RecordID. Any state.
  static uint8_t GetRecordStatus(const uint8_t* record);
  static uint32_t GetRecordNumber(const uint8_t* record);
  static void SetRecordNumber(uint8_t* record, uint32_t number);
  static uint32_t GetRecordID(const uint8_t* record);
  static void SetRecordID(uint8_t* record, uint32_t id);
  // The RecordHash of a record buffer's stored fields, as a write stores
  // it.
  TDigest16 ComputeRecordHash(const uint8_t* buffer);
  // Zero-fills a record buffer.
  void ClearRecordBuffer(uint8_t* buffer) const;
  void ClearRecordBuffer(uint8_t* buffer);
  // Zero-fills buffer and stores the default values (not for BLOB fields).
  // A default text that does not convert raises the conversion's error.
  void InitRecord(uint8_t* buffer);
  // Field numbers of GetFieldData/SetFieldData are cursor positions
  // (1..GetCursorFieldCount()); the Table variants take table field
  // numbers (65535 RecordID, 65534 RecordHash). BRDB_OUTOFRANGE for a field the
  // cursor does not have.
  // Reading: isNull from the null flag (RecordID and RecordHash are never
  // null); when value is given the value bytes are copied (4 for a BLOB
  // field, the physical size otherwise), also for a null field.
  void GetFieldData(int32_t fieldNo, const uint8_t* buffer, void* value, bool& isNull) const;
  void GetTableFieldData(uint16_t tableFieldNo, const uint8_t* buffer, void* value, bool& isNull) const;
  // Writing: value nullptr stores null. Strings: cut to physical size - 1
  // bytes on a character boundary, trailing blanks dropped (not CHAR),
  // case rule applied, "" stored as null. BLOB: the 4-byte reference (0 =
  // null, a negative open-buffer handle is null with blobNullFlag).
  // Booleans are normalised to 0/1. Computed fields (unless allowComputed)
  // and the two system fields are left alone; the computed fields of
  // buffer are evaluated again.
  void SetFieldData(int32_t fieldNo, uint8_t* buffer, const void* value, bool allowComputed = false,
                    bool blobNullFlag = false);
  void SetTableFieldData(uint16_t tableFieldNo, uint8_t* buffer, const void* value, bool blobNullFlag = false);
  // The current record as last read (zeros when there is none). Writing
  // goes through the caller's own buffers.
  const std::vector<uint8_t>& GetCurrentRecordBuffer() const { return CurrentRecord; }
  // The record an edit started from (BeginRecordEdit / GetCurrentRecord
  // forEdit), empty or zeros when no edit is under way.
  const std::vector<uint8_t>& GetEditOriginal() const { return OldRecord; }
  // IColumnSource: the columns of record (a record buffer of this table),
  // or of the current record when record is null. Columns are found by
  // FieldNo, else by name.
  void ReadColumn(const void* record, TExpToken& column) override;

  // ===== Computed fields (data_cursor_computed.cpp) ========================================
  bool HasComputed() const { return HasComputedFields; }
  // The expression of cursor field n (1-based); nullptr for a stored field.
  const TExpToken* GetFieldExpression(int32_t n) const {
    const size_t i = static_cast<size_t>(n - 1);
    return n >= 1 && i < FieldExpressions.size() ? FieldExpressions[i].get() : nullptr;
  }
  // Installs the cursor's own field definitions (the SQL engine's result
  // fields): defs[i] is cursor field i + 1, expressions[i] its expression
  // (null or missing: a stored field of the table, whose offset must lie
  // inside the stored record). The list is checked as table creation
  // checks fields, without placing them and with computed fields allowed
  // (BRDB_FLDLIMIT, BRDB_INVALIDFIELDNAME, BRDB_INVALIDFLDTYPE, BRDB_INVALIDVCHKSTRUCT; a BLOB-typed computed field is BRDB_INVALIDFLDTYPE);
  // computed fields get buffer space after the stored record (RecordSize
  // grows by physical size + 1 each; BRDB_FLDLIMIT beyond 65535 bytes) and no
  // source field. The record buffers take the new size and the current
  // record's computed fields are evaluated. REQUIRES: open (BRDB_INVALIDFLDTYPE
  // otherwise). A failed check changes nothing.
  void SetCursorFieldDefinitions(std::vector<TFieldDefinition> defs, std::vector<TokenTreePtr> expressions);
  // The same placement for the cursor's present definitions and
  // expressions, then every stored field's origin (table and field name,
  // source field number = its position, origin database) as an open sets
  // it.
  void SetFieldOrigins();

  // ===== Navigation ========================================================================
  // Reading operations answer one of these codes instead of raising; a
  // reading step checks for other users' changes first (CheckTableChanges).
  static constexpr int kReadOk = 0;
  static constexpr int kReadBof = 8705;
  static constexpr int kReadEof = 8706;
  static constexpr int kReadNoCurrent = 8709;

  // Before the first (after the last) visible record of the current order
  // within range and filters: on that record with Bof (Eof) set, or no
  // current record when nothing is visible.
  void SetToBegin();
  void SetToEnd();
  // Leaves the cursor with no current record (Bof and Eof) without moving
  // anywhere, so that the resynchronisations of a filter or range change
  // that follows find no position again (each would cost a search). The
  // next SetToBegin, SetToEnd or search positions it. Nothing remotely.
  void ForgetPosition();
  // Moves one visible record and copies it into buffer (may be null: only
  // the position moves). BRDB_EOF (BRDB_BOF) with buffer cleared at the end
  // (beginning); the position then stays on the last (first) record with
  // Eof (Bof) set.
  int GetNextRecord(uint8_t* buffer);
  int GetPriorRecord(uint8_t* buffer);
  // Re-reads the record under the cursor into buffer: 0, or BRDB_NOCURRREC / BRDB_BOF /
  // BRDB_EOF with buffer cleared. forEdit starts an edit (see BeginRecordEdit):
  // buffer must hold the record as the caller last read it; BRDB_KEYORRECDELETED is raised
  // when the stored record's RecordHash differs from it or the record is
  // deleted (the edit original then holds the record being edited).
  // Pessimistic locking locks the record (lock errors raise).
  int GetCurrentRecord(uint8_t* buffer, bool forEdit);
  // Positions on logical record n of the current order counted from the
  // range start (natural order: the n-th visible physical record); true
  // when the cursor reached it.
  bool SetToRecordNo(int32_t n);
  // Logical number of the current record inside the range (1 = first);
  // 0 with no records and always 0 in natural order.
  int32_t GetRecordNo() const;
  // Physical record of the position; 0 when nothing is visible.
  int32_t GetPhysicalRecordNo() const;
  // Natural order only: goes to physical record n clamped to 1..last
  // (0 does nothing), or to the nearest visible record after (else
  // before) it.
  void GoToPhysicalRecord(int32_t n);
  // Position flags: before the first / after the last visible record.
  bool IsBof() const { return Bof; }
  bool IsEof() const { return Eof; }
  // The raw position the cursor holds, without a reading step: the logical
  // position of the current key in the whole index (GetRecordNo counts from
  // the range start) and the physical record of the position state
  // (GetPhysicalRecordNo answers 0 when nothing is visible).
  int32_t GetIndexPosition() const { return RecordNo; }
  int32_t GetPhysicalPosition() const { return PhysicalRecordNo; }
  // Index keys stepped over since the cursor was created, one per key
  // (the work of index-order navigation, for tests and diagnostics).
  uint64_t GetKeyStepCount() const { return tree_.StepCount(); }
  // Raises code (BRDB_BOF, BRDB_EOF, BRDB_NOCURRREC, ...) naming the table; nothing for 0.
  // Any state.
  void RaiseIfError(int code, const std::string& extraText = std::string()) const;

  // Bookmarks: the current key (GetKeyLength() bytes) in index order, the
  // physical record number (4 bytes, little-endian) in natural order.
  size_t GetBookmarkSize() const;
  // Writes GetBookmarkSize() bytes (zeros when there is no position).
  void GetBookmark(uint8_t* bookmark) const;
  std::vector<uint8_t> GetBookmark() const;
  void ClearBookmark(uint8_t* bookmark) const;
  // -1 when b1 sorts first, 1 when b2 does, 0 when equal.
  int CompareBookmarks(const uint8_t* b1, const uint8_t* b2) const;
  // Goes to the bookmarked record, or to its successor when it is gone.
  // True when keepBofEof and a record was reached, else true only when the
  // reached position's bookmark equals bookmark.
  bool SetToBookmark(const uint8_t* bookmark, const TBookmarkOptions& options = {});
  // Goes to other's current record (another cursor of the same table);
  // BRDB_RECNOTFOUND when this cursor cannot find it.
  void SetToCursor(TDataCursor& other);

  // ITableReader: read-ahead counts for the buffer cache. Never above
  // count; backward never above the current record. Statistics: calls that
  // asked for records, records asked.
  int32_t GetReadAheadCount(int32_t count, TReadDirection direction) override;
  int64_t GetReadAheadCalls() const { return ReadAheadCalls; }
  int64_t GetReadAheadRecords() const { return ReadAheadRecords; }

  // ===== Indexes, keys and ranges ==========================================================
  // Selects an index (0 primary, 1..30 secondary, 255 natural order): the
  // range is cleared and the current record found again in the new order.
  // BRDB_INDEXCORRUPT for a slot that holds no index.
  void SetIndexNo(int32_t indexNo);
  // Case-insensitive name of the primary (empty) or a secondary index, as
  // SetIndexNo; BRDB_INVALIDINDEXNAME when there is none (the cursor stays as it was).
  void SetIndexName(const std::string& name);
  // Fills the key description from slot indexNo (0 primary, 1..30
  // secondary, 31 full text, 255 natural order) and recomputes the range
  // positions; does not position (the caller does). BRDB_INDEXCORRUPT for a slot that
  // holds no index.
  void SetCurrentIndex(int32_t indexNo);
  // Slot of the current index (0 primary, 1..30 secondary, 255 natural
  // order, 128 none chosen yet); both names answer the same.
  int32_t GetCurrentIndex() const { return tree_.Slot(); }
  int32_t GetCurrentIndexNo() const { return tree_.Slot(); }
  bool IsNaturalOrder() const { return tree_.Slot() == kNaturalOrder; }
  // Name of the current index (empty for the primary index).
  const std::string& GetIndexName() const { return KeyDesc().Name; }
  // Key description of the current index: key length, key fields (table
  // field numbers, in key order), unique, key compression, key size per
  // field. position is 0-based and below GetKeyFieldCount().
  uint16_t GetKeyLength() const { return KeyDesc().Length; }
  int GetKeyFieldCount() const { return KeyDesc().FieldCount; }
  uint16_t GetKeyField(int position) const { return KeyDesc().Fields[static_cast<size_t>(position)]; }
  std::vector<uint16_t> GetKeyFieldNumbers() const {
    return std::vector<uint16_t>(KeyDesc().Fields.begin(), KeyDesc().Fields.begin() + KeyDesc().FieldCount);
  }
  bool IsKeyUnique() const { return KeyDesc().Unique; }
  uint8_t GetKeyCompression() const { return KeyDesc().Compression; }
  uint16_t GetKeyFieldSize(int position) const { return KeyDesc().FieldSizes[static_cast<size_t>(position)]; }
  // The indexes of the table: slot unique, name present (case-insensitive),
  // primary + secondary count, descriptor of slot 0..31 (BRDB_INDEXCORRUPT outside),
  // the primary index is the default one on RecordID, secondary count.
  bool IsIndexUnique(int32_t indexNo) const;
  bool IndexExists(const std::string& name) const;
  int32_t IndexCount() const;
  TIndexDescriptor GetIndexDefinition(int32_t indexNo) const;
  bool IsDefaultPrimaryIndex() const;
  int32_t GetSecondaryIndexCount() const;
  // The first index (primary first) whose leading fields are the given
  // ones (case option matching when a string field is among them); false,
  // indexNo untouched, when there is none.
  bool FindIndexForFields(int fieldCount, const std::vector<uint16_t>& fieldNumbers,
                          bool caseInsensitive, bool compareDescending, int32_t& indexNo) const;
  // index starts with (prefixOnly) or equals the wanted key fields.
  bool IndexMatchesFields(const TIndexDescriptor& wanted, const TIndexDescriptor& index,
                          bool prefixOnly, bool compareDescending) const;

  // Builds the current index's key of a record buffer into key (GetKeyLength()
  // bytes, zero-filled first).
  void BuildKey(const uint8_t* record, uint8_t* key) const;
  // -1, 0, 1 over at most length bytes of two keys of the current index,
  // field by field: descending fields reversed, string fields of a table
  // with a locale compared under it.
  int CompareKeys(const uint8_t* a, const uint8_t* b, int length) const { return tree_.CompareKeys(a, b, length); }
  // Searches the current index (range and filters bounded) for a key, or
  // the key of a record buffer, over its first FieldCount fields (and
  // PartialLength characters of the next string field); exact, or with
  // Nearest the first key at or above it. True and positioned on the
  // record when found. Not found: a nearest, partial or non-unique search
  // ends on the next key above (Eof past the end); an exact whole-key
  // search on a unique index leaves the position.
  bool FindKey(const TFindKeyArgs& args);
  // First key equal to the record buffer's key without the RecordID suffix;
  // positions there and copies the record into out (when given). No change
  // check of its own (the caller's reading step has done it).
  bool FindKeyExact(const uint8_t* record, std::vector<uint8_t>* out);
  // Positions on the nearest key to the record's key over its first
  // fieldCount fields; true when the key reached starts with them.
  bool FindNearestKey(const uint8_t* record, int fieldCount);
  // The first record (in the current order) whose given table fields equal
  // the values of a record buffer (case-insensitive and prefix matching of
  // the last string field on request), through a matching index when there
  // is one, else through a temporary filter. True and positioned on it when
  // found (copied into OutRecord when given). Not found: false; the index
  // search may leave the cursor on a neighbouring key (the filter search
  // restores the position).
  bool Locate(const TLocateArgs& args);
  // Exact-key lookups, for a caller that reads the records of one key
  // value after another (a join finding the rows of each owner row)
  // without setting a range per value. SeekEqualFirst positions on the
  // first record of the current index whose key equals the key of record
  // (a record buffer) over its first fieldCount key fields (0 = all), as
  // SetRange(bound, bound) with that bound would show them: within the
  // range, if any, and the filters. SeekEqualNext moves to the next such
  // record. Each answers kReadOk with the record copied into buffer
  // (may be null), or kReadEof with buffer cleared when there is none
  // (more): the cursor then keeps its position with Eof set. Natural
  // order finds nothing. One descent per lookup, then steps
  // along the leaves; the range and its positions stay as they were.
  // SeekEqualNext continues from the cursor's position, and answers
  // kReadEof when no lookup was made or the cursor has moved out of its
  // keys since. Remotely a range on the key is set (ResetRange lifts it).
  int SeekEqualFirst(const uint8_t* record, int fieldCount, uint8_t* buffer);
  int SeekEqualNext(uint8_t* buffer);
  // Restricts the cursor to the keys between start and end (an absent
  // bound is open; partial bounds are widened over the fields given) and
  // positions on the current key or the nearest one in the range (the
  // first of the range when there is no position). ResetRange lifts the
  // restriction and finds the current key again. Both read the record
  // reached. Nothing in natural order.
  void SetRange(const TRangeBound& start, const TRangeBound& end);
  void ResetRange();
  // A range restricts the cursor; both names answer the same. Its logical
  // bounds within the index (1-based).
  bool HasRange() const { return RangeActive; }
  bool IsRangeActive() const { return RangeActive; }
  int32_t GetRangeFirstPos() const { return RangeFirstPos; }
  int32_t GetRangeLastPos() const { return RangeLastPos; }
  // Records satisfying (first key field op value) in the current index,
  // from key counts: value is a record buffer holding the value in the
  // first key field's slot (null flag included), nullptr for a null value.
  // Position and range stay.
  int64_t EstimateConditionCount(TConditionOp op, const uint8_t* valueRecord, int partial);

  // ===== Filters (data_cursor_filter.cpp) ==================================================
  // Creates an inactive filter from args (text, prepared tree or
  // callback) and returns its handle, owned by the cursor until
  // DropFilter or close. BRDB_INTERNALLIMIT with 64 filters on the cursor; BRDB_INVALIDFILTER for a
  // text that does not parse or verify, a condition that is not boolean,
  // or args naming none of the three.
  TFilter* AddFilter(const TFilterArgs& args);
  // What AddFilter found for a filter of this cursor: its optimisation
  // level, and whether it rewrote the condition (best condition first).
  uint8_t FilterOptimizeLevel(const TFilter* filter) const { return filter->OptimizeLevel; }
  bool FilterRewritten(const TFilter* filter) const { return filter->Reordered; }
  // filter == nullptr: all filters. BRDB_NOSUCHFILTER for a handle not on this cursor.
  // Drop frees the filter; activation builds its bitmap (GetFilterTime);
  // deactivation keeps the handle. Each recombines the filters and
  // re-positions on the current record (or the nearest visible one).
  void DropFilter(TFilter* filter, bool noRemote = false);
  void ActivateFilter(TFilter* filter);
  void DeactivateFilter(TFilter* filter);
  // Some active filter is a record callback.
  bool HasActiveCallbackFilter() const;
  // Optimisation level of a condition node on this table (0 none, 1
  // partial, 2 full); withCosts also fills OptimizeCount and OptimizeCost
  // of every node. Index, position and range stay as they were.
  uint8_t GetFilterOptimizeLevel(TExpToken* node, bool withCosts);
  // The verifier's column lookup for conditions on this cursor: true when
  // token names a field of it (RecordID and RecordHash included); token
  // then carries the field's number, type, size and the cursor as source.
  bool LookupFilterColumn(TExpToken& token) const;
  // Filter state: some filter is active (or natural order walks the
  // live-record bitmap); records passing range and filters; their combined
  // bitmap; the filters, active or not, in the order added (non-trailing
  // before trailing; i below GetFilterCount()); the sorted key list of the
  // passing records in the current index (empty when the filter is too
  // wide for one); seconds the last activation spent building bitmaps.
  bool IsFiltered() const { return Filtered; }
  int32_t GetFilteredCount() const { return FilteredCount; }
  const TRecordsBitmap& GetFilterBitmap() const { return FilterBitmap; }
  size_t GetFilterCount() const { return Filters.size(); }
  TFilter* GetFilter(size_t i) const { return Filters[i].get(); }
  const std::vector<std::vector<uint8_t>>& GetFilterKeyList() const { return FilterKeyList; }
  double GetFilterTime() const { return FilterTime; }

  // ===== Record editing (data_cursor_edit.cpp) =============================================
  // Edits run under the table's write lock (not in a transaction) and the
  // record lock, both taken and released by the operation. Unless
  // BulkAppend, triggers run around each write and the record-error hook
  // (0 fail, 1 abort, 2 retry) is asked on failure. A failed write leaves
  // the table, its keys, BLOBs and counts as they were.

  // Writes a new record from data (triggers and hook kind 0/1). Raises
  // BRDB_OSEACCES (read-only), BRDB_REQDERR/BRDB_MINVALERR/BRDB_MAXVALERR (constraints), BRDB_KEYVIOL (duplicate key,
  // nothing written), lock errors. On success data's record number is the
  // new record's, the current record holds it and (with Resync) the cursor
  // is on it.
  void AppendRecord(uint8_t* data, const TAppendOptions& options = {});
  // Writes data over the record the edit original was taken from (see
  // BeginRecordEdit). Optimistic locking: BRDB_KEYORRECDELETED when the stored record's
  // hash differs from the original's or it was deleted. BLOB fields whose
  // reference data did not change keep the stored record's reference.
  // Only keys that changed are replaced (hook kind 1). The edit ends; with
  // Resync the cursor is on the record in the current order.
  void ModifyRecord(uint8_t* data, const TModifyOptions& options = {});
  // Deletes the current record; data is the caller's copy (BRDB_KEYORRECDELETED when its
  // RecordHash no longer matches or the record is gone). Keys, BLOB chains
  // and text keys go with it (hook kind 3); with resync the cursor is
  // placed where the record stood in the current order.
  void DeleteRecord(const uint8_t* data, bool resync = true);
  // Ends an edit without writing: pessimistic locking releases the edit's
  // record lock. Clears the edit original.
  void CancelRecord();
  // The edit-start step: the edit original := the current record;
  // pessimistic locking locks the record (re-reading it when the table
  // changed) and, unless Exclusive, raises BRDB_KEYORRECDELETED (lock released) when
  // buffer's RecordHash no longer matches or the record is deleted;
  // optimistic locking only compares. buffer nullptr skips the comparison.
  void BeginRecordEdit(const uint8_t* buffer);
  // Starts a new record as a copy of the current one: every non-null
  // field copied except AutoInc fields (left null for a new value); BLOB
  // contents go into new BLOBs of buffer. BRDB_NOCURRREC (buffer untouched) when
  // there is no current record.
  int CloneCurrentRecord(uint8_t* buffer);

  // ===== Locks, flushing and transactions ==================================================
  // Record and table locks and the write lock do nothing for Exclusive or
  // read-only-media cursors. recordNo 0 = the current record. A lock that
  // saw another writer's changes resynchronises the cursor. Lock errors
  // raise after the session's retries; every lock is released by its
  // Unlock counterpart (a record lock also by the edit's end).
  void LockRecord(int32_t recordNo);
  void UnlockRecord(int32_t recordNo);
  void LockWrite();
  void UnlockWrite();
  void LockTable();
  // One attempt at the table lock without waiting, for a statement that
  // changes many rows: true when taken (released by UnlockTable). False,
  // holding nothing, when anyone holds a record of the table (this
  // table object's own edits and transaction included) or the table lock
  // is held already; the caller then locks record by record. Always false
  // for Exclusive, read-only-media and remote cursors.
  bool TryLockTable();
  void UnlockTable();
  // The table read lock across several reading steps, for a reader that
  // must meet no writer mid-write between them (a reading step takes it
  // itself only under strict change detection). Taken unless this table
  // object holds it already: true when taken here, and the caller gives it
  // back with UnlockTableRead. False, taking nothing, for a table without a
  // lock entry (exclusive, read-only media) and for remote cursors. Lock
  // errors raise (BRDB_READLOCK when the retries run out).
  bool LockTableRead();
  void UnlockTableRead();
  // Semaphore slot n of the table: true when taken / released.
  bool LockSemaphore(int32_t n);
  bool UnlockSemaphore(int32_t n);
  // Not Exclusive, or Force: writes the dirty buffers and the flagged
  // headers (fdatasync when the session forces flushes); an Exclusive
  // cursor without Force only flags the headers. Change counters again.
  void FlushBuffers(const TFlushOptions& options = {});
  // Asks the operating system to write the table's files to the device.
  void FlushOSBuffers();

  // ===== BLOBs (data_cursor_blob.cpp) ======================================================
  // BLOB fields hold in the record buffer a null flag, a signed 32-bit
  // reference (> 0 first block of the stored chain, 0 none, < 0 the negated
  // handle of a BLOB open in this cursor) and the u32 stamp of the chain.
  // fieldNo is a table field number when byTableField, else a cursor field
  // number (1-based position); a field that is not a BLOB raises BRDB_NOTABLOB.
  // An open BLOB lives until its last reference is freed or the cursor
  // closes.
  static constexpr size_t kMaxOpenBlobs = 128;

  // Opens the BLOB of the field (mode kBlobReadOnly, kBlobReadWrite or
  // kBlobForTrigger): a field holding an open handle shares that BLOB
  // (one more reference; a read/write open of a read-only BLOB makes it
  // read/write; a non-temporary read/write open of a temporary BLOB makes it
  // non-temporary instead). Otherwise the chain is loaded: a chain whose
  // stamp differs from the record's is taken again from the stored record
  // (BRDB_KEYORRECDELETED when that record is deleted or is another record, BRDB_MEMOCORRUPT when it
  // still differs). The field then holds the negated handle (null when the
  // value is empty). Returns the value's size.
  // Raises BRDB_INVALIDBLOBOFFSET for a handle that is not open here, BRDB_OPENBLOBLIMIT when 128 BLOBs are
  // open, BRDB_MEMOCORRUPT / BRDB_ENDOFBLOB for a damaged chain, BRDB_UNCOMPRESS when decompression fails.
  int32_t OpenBlob(uint16_t fieldNo, uint8_t* record, const TBlobOpenOptions& options);
  // Copies up to count bytes from offset: all when they fit, the rest of
  // the value when offset lies inside it, else none; returns the count.
  // BRDB_INVALIDBLOBHANDLE when the field holds no open handle.
  int32_t GetBlob(uint16_t fieldNo, const uint8_t* record, int32_t offset, void* dest, int32_t count,
                  bool byTableField);
  // Read/write BLOBs only (others: ignored): writes count bytes at offset,
  // growing the value with zeros to offset + count. BRDB_INVALIDBLOBHANDLE without an open
  // handle, BRDB_INVALIDBLOBOFFSET for a negative offset, BRDB_INVALIDBLOBLEN for a negative count or a
  // value above 2^31 - 1 bytes.
  void PutBlob(uint16_t fieldNo, uint8_t* record, int32_t offset, const void* source, int32_t count,
               bool byTableField);
  // Read/write BLOBs only: sets the size (growing with zeros or cutting).
  // BRDB_INVALIDBLOBHANDLE without an open handle, BRDB_INVALIDBLOBLEN for a negative size.
  void TruncateBlob(uint16_t fieldNo, uint8_t* record, int32_t newSize, bool byTableField);
  // The open value's size. BRDB_INVALIDBLOBHANDLE without an open handle.
  int32_t GetBlobSize(uint16_t fieldNo, const uint8_t* record, bool byTableField);
  // Drops one reference; the last one frees the BLOB (changes not written
  // are lost) and puts the first block number and stamp back into the
  // field (null when there is no chain). BRDB_INVALIDBLOBHANDLE without an open handle.
  void FreeBlob(uint16_t fieldNo, uint8_t* record, bool byTableField, bool forwardFlag = false);
  // Frees every open BLOB (all) or every temporary one. Record buffers
  // that still hold their handles are not touched.
  void FreeAllBlobs(bool all, bool noRequest = false);
  // Cancel: frees every open BLOB of the record whose value is not
  // modified or that is temporary.
  void FreeUnmodifiedBlobs(uint8_t* record);
  // Drops one reference of every BLOB whose handle record holds, without
  // any request; the last puts the first block number back.
  void ReleaseRecordBlobs(uint8_t* record, bool byTableField);
  // Opens every BLOB field of the record for a trigger (never written).
  void OpenRecordBlobsForTrigger(uint8_t* record, bool byTableField);
  // The open BLOB whose handle the field holds; nullptr when none.
  TBlobBuffer* FindOpenBlob(uint16_t fieldNo, const uint8_t* record, bool byTableField);
  // BLOBs open in this cursor (every handle not yet freed); open BLOB i
  // (0-based, below GetOpenBlobCount()), for inspection.
  size_t GetOpenBlobCount() const { return OpenBlobs.size(); }
  const TBlobBuffer& GetOpenBlob(size_t i) const { return *OpenBlobs[i]; }
  // The whole value of BLOB field f (a table field) of record: the open
  // BLOB's current value when the field holds a handle, else the stored
  // chain (empty for none). A stored chain is read through a temporary
  // BLOB that is freed again.
  void ReadBlobValue(const TFieldDefinition& f, const uint8_t* record, std::vector<uint8_t>& out);
  // Puts f's value of record into an expression token: a memo as text
  // (zero-terminated), any other BLOB as its bytes; null when empty.
  void ReadBlobColumn(const TFieldDefinition& f, const uint8_t* record, TExpToken& token);

  // ===== Full-text index (data_cursor_fulltext.cpp) ========================================
  // Slot 31 holds one 68-byte key per distinct word of each text-indexed
  // field of each record: 1, the field number (u16 big-endian), the word
  // upper-cased under the table's locale (at most 60 bytes, zero-padded to
  // 61), the RecordID. Stop words are never indexed. Record editing keeps
  // the keys; the operations here read them.

  // A memo field's texts for the per-record key maintenance. Memo values
  // live in BLOBs, so the caller (record editing, over the open BLOBs)
  // hands them in: OldText is the value as loaded, NewText the current
  // value. A text-indexed memo that is not listed is left alone (its keys
  // stay).
  struct TTextMemoValue {
    uint16_t FieldNumber = 0;
    bool OldNull = true;
    std::string OldText;
    bool NewNull = true;
    std::string NewText;
  };

  // Loads the parameters once: the chain of the index file's full-text
  // slot when it has one (BRDB_INDEXCORRUPT when it does not read), else the engine
  // defaults; the stop-word list takes the table's locale.
  void LoadTextIndexParams();
  bool AreTextParamsLoaded() const { return TextParamsLoaded; }
  // A copy of the loaded parameters; the stop words, space and include
  // characters in force (after LoadTextIndexParams).
  TTextIndexParams GetTextIndexParams();
  const TLocaleStringList& GetStopWords() const { return StopWords; }
  const TTextCharSet& GetSpaceChars() const { return SpaceChars; }
  const TTextCharSet& GetIncludeChars() const { return IncludeChars; }
  // Replaces the parameters and marks them changed (written at close).
  void SetTextIndexParams(const std::vector<std::string>& stopWords, const TTextCharSet& spaceChars,
                          const TTextCharSet& includeChars);
  // The field is text-indexed; the text-indexed fields in descriptor order
  // (up to the first 0, at most 128).
  bool IsTextIndexedField(uint16_t fieldNumber) const;
  std::vector<uint16_t> TextIndexedFields() const;
  // The TEXTSEARCH and TEXTOCCURS predicates on one field text, under the
  // cursor's parameters and the table's locale.
  bool TextSearch(const std::string& fieldName, std::string_view searchText, std::string_view fieldText);
  int32_t TextOccurs(const std::string& fieldName, std::string_view searchText, std::string_view fieldText);
  // Answers TEXTSEARCH(searchText IN field) for every record from the
  // index: result is sized to the last record number and holds exactly the
  // matching live records. False (result untouched) when the index cannot
  // answer: the field is not text-indexed, or a prefix word ("th*", "*")
  // could match a stop word, which has no keys; the caller then evaluates
  // TextSearch record by record. Index, position and range stay.
  bool SearchTextIndex(uint16_t fieldNumber, std::string_view searchText, TRecordsBitmap& result);
  // An upper bound of the records SearchTextIndex would answer, from key
  // counts (the smallest over the search words; the record count when
  // nothing restricts it or the index cannot answer); -1 when the field is
  // not text-indexed.
  int64_t EstimateTextSearchCount(uint16_t fieldNumber, std::string_view searchText);

  // ===== Table operations and their callbacks ==============================================
  // Callbacks (a routine plus user data; nullptr routine = none; any
  // state). Progress gets a percentage; data-lost gets a cause (see
  // AlterTable), a context text and Continue / StopAsking to answer.
  using TProgressRoutine = void (*)(void* userData, int32_t percent);
  using TDataLostRoutine = void (*)(void* userData, int32_t cause, const std::string& context,
                                    bool& continueWork, bool& stopAsking);
  void SetProgressCallback(void* userData, TProgressRoutine routine);
  void SetDataLostCallback(void* userData, TDataLostRoutine routine);

  // Indexes of the open table (data_cursor_indexes.cpp).
  // Add an index and fill it from the records. REQUIRES: Exclusive (BRDB_NEEDEXCLACCESS),
  // not ReadOnly (BRDB_OSEACCES). Key size limits BRDB_INVALIDKEY; descriptor errors of the
  // index file (BRDB_INDEXLIMIT, BRDB_PRIMARYKEYREDEFINE, BRDB_INDEXNAMEREQUIRED, BRDB_INVALIDINDEXNAME, BRDB_INDEXEXISTS, BRDB_SEARCHCOLREQD) before anything is
  // written. A record whose key is already in a unique index is removed
  // from the table (after asking the data-lost callback unless
  // dropDuplicates or StopAsking); removals take effect only when the build
  // completes. A callback answering Continue = false stops the build: the
  // index file is restored from its backup and no record is removed. The
  // cursor ends before the first record.
  void AddPrimaryIndex(TIndexDescriptor descriptor, bool dropDuplicates);
  void AddSecondaryIndex(TIndexDescriptor descriptor, bool dropDuplicates);
  // Deletes the index of that name (the primary index by its empty name:
  // the default primary index is rebuilt from the records). BRDB_NEEDEXCLACCESS, BRDB_OSEACCES,
  // BRDB_INVALIDINDEXNAME. DeleteAllIndexes leaves only the default primary index. The
  // cursor ends on the primary index before the first record.
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();

  // Whole-table operations (data_cursor_tables.cpp). The table name must
  // be set.
  // Creates the table (Exclusive BRDB_NEEDEXCLACCESS, not ReadOnly BRDB_OSEACCES; BRDB_OUTOFRANGE and the
  // other structure errors before any file is written); see
  // TCreateTableArgs. The cursor is closed afterwards.
  void CreateTable(const TCreateTableArgs& args);
  // Closed cursor (BRDB_TABLEOPEN): deletes the table's files / renames them.
  void DeleteTable();
  void RenameTable(const std::string& newName);
  // Open Exclusive cursor (BRDB_NEEDEXCLACCESS, BRDB_OSEACCES): removes every record, then goes
  // to the beginning.
  void EmptyTable();
  // Rebuilds the table's files in the order of indexName (closed BRDB_TABLEOPEN,
  // Exclusive BRDB_NEEDEXCLACCESS, not ReadOnly BRDB_OSEACCES). The new files are written and
  // flushed under a temporary name and swapped in so that a crash at any
  // point leaves either the old or the new table complete (see
  // table_swap.h). Without noBackup the old files stay as backups.
  void OptimizeTable(const std::string& indexName, bool noBackup);
  // Copies the records of the open cursor (its order, range and filter)
  // into a new table newName of targetDatabase (empty: this database; a
  // directory; or the in-memory database's name). BRDB_NEEDEXCLACCESS when the cursor is
  // closed. The source's records are not changed; its position is not
  // kept.
  void CopyTable(const std::string& targetDatabase, const std::string& newName, bool copyIndexes);

  // Transfers (data_cursor_transfer.cpp); a closed cursor is opened first.
  // Progress goes to the progress callback unless options carry their own.
  // Imports delimited text from fileName (a path of the file layer): one
  // AppendRecord per line with data; answers the records appended. fields:
  // cursor field definitions (by name) or empty entries (skipped columns);
  // empty with options.Headers: the first line names them. Errors BRDB_IMPORTERROR,
  // BRDB_OUTOFRANGE and the record-level errors of AppendRecord; records appended
  // before a failure stay. The cursor is resynchronised, also on failure.
  uint64_t ImportTable(const std::string& fileName, std::vector<TFieldDefinition> fields,
                       TTextTransferOptions options);
  // Writes the records visible through the cursor (its order, range and
  // filters) to fileName, replacing it; answers the record lines. BRDB_EXPORTERROR.
  // The cursor ends after the last record.
  uint64_t ExportTable(const std::string& fileName, const std::vector<TFieldDefinition>& fields,
                       TTextTransferOptions options);
  // Table stream of the records (table_stream.h). Mode 2 (change set)
  // works in natural order without the range, restored afterwards.
  std::vector<uint8_t> SaveToStream(int mode);
  // Loads a stream: mode 0 appends new records, mode 1 keeps RecordIDs and
  // hashes, mode 2 applies insertions, modifications and deletions (a
  // modification or deletion of a record that is gone or was changed since
  // is BRDB_KEYORRECDELETED; the apply-error hook decides when set). Answers the records
  // read. BRDB_LOADSTREAMERROR, BRDB_OUTOFRANGE and record-level errors; records applied before a
  // failure stay.
  uint64_t LoadFromStream(const uint8_t* data, size_t size, int mode);
  // The progress the transfers report through (the progress callback).
  TTransferProgress TransferProgress() const;

  // (data_cursor_alter.cpp) A new structure for the table with its records
  // kept. Fields: the complete new list; each carries in FieldNumber the
  // number of the existing field whose values it takes over (a new field a
  // number no existing field has). Indexes ([0] primary, empty = default)
  // and FullText refer to fields by those numbers. LastAutoIncValue -1
  // keeps the counter; the counter never goes down.
  struct TAlterTableArgs {
    uint32_t LocaleId = 0;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;  // secret: never logged or shown
    std::string Description;
    uint32_t IndexPageSize = 4096;
    uint32_t BlobBlockSize = 512;
    int64_t LastAutoIncValue = -1;
    bool NoBackup = false;
    std::vector<TFieldDefinition> Fields;
    std::vector<TIndexDescriptor> Indexes;
    TIndexDescriptor FullText;
    // Full-text parameters: HasStopWords false keeps the table's stop
    // words; an empty (all-zero) set keeps the table's set.
    bool HasStopWords = false;
    std::vector<std::string> StopWords;
    TTextCharSet SpaceChars{};
    TTextCharSet IncludeChars{};
  };
  enum class TAlterPath { SettingsOnly, IndexRebuild, Restructure };
  // Closed cursor (BRDB_TABLEOPEN), Exclusive (BRDB_NEEDEXCLACCESS), not ReadOnly (BRDB_OSEACCES); the
  // new structure is validated as CreateTable does (a key field number that
  // names no new field: BRDB_OUTOFRANGE) before anything changes. Names, descriptions,
  // versions and the AutoInc counter alone are written in place. Otherwise
  // the records are copied into a new table (values converted; AutoInc
  // fields that are null get numbers; RecordIDs kept) that replaces the
  // table's files with the crash-safe swap of OptimizeTable (old files kept
  // as backups unless NoBackup). Records that cannot be carried over go to
  // the data-lost callback: cause 0 other failure, 1 duplicate key (index
  // name), 2 required / minimum / maximum (field name), 3 field dropped, 4
  // value does not convert (field name); Continue = false stops, and a
  // stopped or failed alter leaves the table exactly as it was. Answers the
  // kind of change found (an index change is rebuilt by the same copy).
  TAlterPath AlterTable(const TAlterTableArgs& args);

  // ===== Tools: verify, repair, upgrade, headers ===========================================
  // One log line of a verification or repair (at most 255 bytes); progress
  // of a named step ("Verifying headers", ...) in percent. Any state.
  using TLogRoutine = void (*)(void* userData, const std::string& line);
  using TStepProgressRoutine = void (*)(void* userData, const std::string& step, int32_t percent);
  void SetLogCallback(void* userData, TLogRoutine routine);
  void SetStepProgressCallback(void* userData, TStepProgressRoutine routine);
  // (data_cursor_repair.cpp) Examines the closed table (headers, every
  // physical record, RecordIDs, RecordHashes, BLOB references and chains,
  // index agreement and trees, full-text keys, the data header's counters)
  // and, unless VerifyOnly, mends what it finds; a missing, unreadable or
  // disagreeing index file is rebuilt from the records. A verification
  // writes nothing: an index file that is missing (BRDB_OSENOENT) or cannot be
  // opened raises the open error. Every other finding is one log line;
  // damage never raises. True when nothing was found. REQUIRES: closed
  // (BRDB_TABLEOPEN), Exclusive (BRDB_NEEDEXCLACCESS), not ReadOnly unless VerifyOnly (BRDB_OSEACCES).
  // The cursor is closed afterwards.
  bool RepairTable(const TRepairOptions& options);
  // (data_cursor_upgrade.cpp) Rewrites the closed table, written in an
  // older format (versions 0 to 5), into the current one: data, index and
  // BLOB files one after the other, each built under a temporary name and
  // switched in by two renames, the old file kept under the engine's
  // upgrade extension (".dup", ".iup", ".bup"); then a repair that adopts
  // the BLOB stamps and forces the index rebuild rebuilds every index and
  // fixes the counters. A table of the current or a newer version is no
  // error: the abort line is logged and nothing changes. Lines go to the
  // log callback, progress to the step callback; both callbacks are
  // removed at the end. REQUIRES: closed (BRDB_TABLEOPEN), Exclusive (BRDB_NEEDEXCLACCESS), not
  // ReadOnly (BRDB_OSEACCES). An encrypted table needs its password in the session
  // (BRDB_NOTSUFFTABLERIGHTS). Old files whose counts or offsets do not fit them raise BRDB_HEADERCORRUPT
  // before anything is written, leaving every file as it was.
  void UpgradeTable();
  // The table's data header in the current layout (512 bytes) and the text
  // of the session password that opens it (cut to maxLength bytes; empty
  // for a table without one). Any state: an open table gives its header; a
  // closed one is read from its data file, an older-format header
  // presented in the current layout with its old version byte. BRDB_BADSIGNATURE for
  // an unknown version, a foreign signature or a file too short for its
  // header; BRDB_NOTSUFFTABLERIGHTS when the session lacks the password.
  void ReadTableHeader(std::array<uint8_t, kDataHeaderSize>& header, std::string& password, size_t maxLength);
  // Whole-tree check of the current index: separators equal the first key
  // of their child, counts add up, links are consistent, record numbers in
  // 1..last record, keys ascending. False at the first fault (why tells
  // which). Reads only; the position stays.
  bool VerifyIndex(std::string* why = nullptr);

 private:
  // The cursor's own parts, member classes that live in its sources: the
  // navigation step bracket (data_cursor_nav.cpp), verify and repair
  // (data_cursor_repair.cpp), upgrade (data_cursor_upgrade.cpp), the
  // filter optimiser and bitmap builder and the columns it evaluates
  // (data_cursor_filter.cpp), the full-text index's key walks and word
  // steps (data_cursor_fulltext.cpp), the cursor's rows as the whole-table
  // transfers read and write them (data_cursor_transfer.cpp), and the
  // scopes that switch the index and range for their work and give the
  // caller's back afterwards. The remote half (TRemoteCursor, declared
  // above) is one of them too.
  class TNavStep;
  class TTableRepair;
  class TTableUpgrade;
  class TIndexGuard;
  class TIndexSlotScope;
  class TNaturalOrderScope;
  class TFilterBuilder;
  class TFilterColumns;
  class TTextIndexOps;
  class TCursorRows;

  // ===== Record steps of the edits, transfers and repair =====================================
  // Steps the operations above are built of; they skip the change check,
  // the locks and the record side of an edit, which their callers own.
  // Reads physical record n into the current record buffer when 1 <= n <=
  // the last physical record (bof/eof cleared); otherwise the buffer is
  // cleared. The record is read as stored, deleted or not.
  void ReadPhysicalRecord(int32_t n);
  // What record editing calls, under the table write lock, on the record
  // image being stored: new stamps, chains written, first block numbers
  // into the image, temporary BLOBs freed. Returns whether any BLOB was
  // written (the caller then flushes the BLOB file with the others).
  bool WriteChangedBlobs(uint8_t* record);
  // Writes every modified BLOB (not opened for a trigger) as a chain,
  // reusing its old chain and freeing the surplus; an empty value frees
  // its chain. BRDB_MEMOCORRUPT when modified BLOBs of two records are open. Returns
  // whether any BLOB was written. REQUIRES: the table write lock.
  bool WriteModifiedBlobs();
  // Before a record is deleted, under the table write lock: frees the
  // chains of every BLOB field of the stored record image, which then
  // holds 0 in each BLOB field.
  void FreeRecordBlobs(uint8_t* record);
  // Full-text key maintenance of one record (record buffers; RecordID and
  // record number from the buffer), under the table write lock; each
  // selects slot 31 itself and restores the caller's index. The key of
  // word in field for a record (BuildTextIndexKey under the table's
  // locale). Modify: only the keys of words that left or entered a text
  // change; true when any key changed; a missing old key raises
  // BRDB_INDEXCORRUPT. Verify: every key of the record is present and
  // points to its record number. UpdateTextIndexes: oldRecord null =
  // append, newRecord null = delete, both = modify (answers whether a key
  // changed). RemoveTextWords: the keys of one field text.
  void BuildTextKey(uint16_t fieldNumber, const std::string& word, uint32_t recordId, uint8_t* key) const;
  bool UpdateRecordTextKeys(const uint8_t* newRecord, const uint8_t* oldRecord,
                            const std::vector<TTextMemoValue>& memos = {});
  bool VerifyRecordTextKeys(const uint8_t* record, const std::vector<TTextMemoValue>& memos = {});
  bool UpdateTextIndexes(const uint8_t* oldRecord, const uint8_t* newRecord,
                         const std::vector<TTextMemoValue>& memos = {});
  void RemoveTextWords(uint16_t keyField, const TFieldDefinition& field, std::string_view text, uint32_t recordId);

  // ===== Internal steps ====================================================================
  // Positioning on the current index within the range and the filters
  // (data_cursor_btree.cpp).
  // Positions on key (full length). Not found with nearest: on the first
  // key above it (range- and filter-bounded), or on the last such key with
  // eof set; not found without nearest: no move.
  bool SeekKey(const uint8_t* key, bool nearest);
  // First key equal over the key length (unique) or the key length - 4
  // (non-unique); when found the cursor is on it with bof/eof cleared.
  bool SeekExactKey(const uint8_t* key);
  // First / last key of the range (of the index when no range); false
  // (position cleared, bof or eof set) when there is none.
  bool SeekFirst();
  bool SeekLast();
  // Logical record n counted from the range start; bof below, eof above.
  bool SeekRecordNo(int32_t n);
  // One key forward / back (within the range); false at the end (the
  // cursor does not move).
  bool StepNextKey();
  bool StepPriorKey();
  bool StepNextKeyInRange();
  // Adds key with its record number (uniqueness is the caller's check);
  // DeleteKey raises BRDB_INDEXCORRUPT when the key is not in the index.
  // Under the table write lock.
  void InsertKey(const uint8_t* key, uint32_t recordNo);
  void DeleteKey(const uint8_t* key);
  bool KeyExists(const uint8_t* key) { return tree_.Contains(key); }
  [[noreturn]] void RaiseDuplicateKey() const;
  // Reads the current physical record into the current record buffer
  // (zeros when there is none). direction: the way the cursor moves, for
  // read-ahead. A record reached through an index entry must be live and
  // carry that entry's key; otherwise the entry is stale and
  // BRDB_INDEXCORRUPT is raised (never the other row's values).
  void ReadCurrentRecord(TReadDirection direction = TReadDirection::None);
  // Moves |n| visible records; false when the end was met (Eof / Bof set,
  // the cursor on the last visible record reached).
  bool MoveBy(int32_t n);
  // Read-ahead run of the filter bitmap from the current record.
  int32_t CountAdjacentBitmapRecords(int32_t count, TReadDirection direction) const;
  // B-tree (data_cursor_btree.cpp): page allocation, position, range keys,
  // the remaining steps and key replacement. The tree changes run under
  // the table's write lock, taken by the caller.
  void ClearPosition();
  // After the tree moved: the logical and physical position, the entry's
  // index, no bof/eof.
  void AdoptTreePosition();
  void MoveTo(TLeafPos& p);
  // The records a walk may stop on (filtered: the active filters' bitmap
  // and, without a range, their key list of this index).
  TTreeFilter StepFilter(bool filtered) const;
  bool TreeStep(bool forward, bool ranged, bool filtered);
  bool PassesFilter() const;
  // The tree's host (ITreeHost).
  TIndexFile& TreeIndexFile() const override;
  const TDataFile* TreeDataFile() const override;
  ITableReader* TreeReader() override;
  int32_t TreeLastRecord() const override;
  std::string TreeTableName() const override;
  const TKeyDescription& KeyDesc() const { return tree_.Key(); }
  // Positions on key (full length) wherever it is in the index; false when
  // it is not there.
  bool PositionOnKey(const uint8_t* key);
  bool StepPriorKeyInRange();
  bool StepNextFilteredKey();
  bool StepPriorFilteredKey();
  bool StepNextFilteredKeyInRange();
  bool StepPriorFilteredKeyInRange();
  void SetRangeStartKey(const uint8_t* key) { tree_.SetRangeStart(key); }
  void SetRangeEndKey(const uint8_t* key) { tree_.SetRangeEnd(key); }
  void ActivateRange() { RangeActive = true; }
  void ClearRange();
  void CalcRangePositions();
  // The range bounds as full keys of the current index.
  const TKey& GetRangeStartKey() const { return tree_.RangeStart(); }
  const TKey& GetRangeEndKey() const { return tree_.RangeEnd(); }
  void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t recordNo);
  [[noreturn]] void RaiseIndexCorrupt() const;

  // Keys (data_cursor_keys.cpp).
  // Compare length of the first n key fields (plus partial characters of
  // the next string field when partial > 0).
  int CompareLength(int n, int partial = 0) const;
  void FillKeyLow(uint8_t* key, int position) const;
  void FillKeyHigh(uint8_t* key, int position) const;
  void LowestKey(uint8_t* key) const;
  void HighestKey(uint8_t* key) const;
  // Steps key to the next greater (smaller) key over the first length
  // bytes of the first key field; copy receives the original.
  void KeySuccessor(uint8_t* key, uint8_t* copy, uint8_t fieldType, int length) const;
  void KeyPredecessor(uint8_t* key, uint8_t* copy, uint8_t fieldType, int length) const;
  // The key of the current record equals key over length bytes (0 =
  // KeyLength).
  bool VerifyRecordKey(const uint8_t* key, int length) const;
  // Turns a condition on the first key field into the key interval [s, e]
  // (s holds the null byte and the encoded value on entry; BETWEEN: s and
  // e hold the two bounds).
  void BuildConditionKeys(TConditionOp op, uint8_t fieldType, uint16_t size, int partial,
                          uint8_t* s, uint8_t* e, bool valueIsNull, bool keepNulls) const;
  // Keys of the current index in [s, e] (full key comparison).
  int64_t CountKeysInInterval(const uint8_t* s, const uint8_t* e) { return tree_.CountInInterval(s, e); }
  // The partial or exact key search that FindKey and Locate share.
  struct TSearchResult;
  static TSearchResult SearchKey(TDataCursor& c, uint8_t* key, int n, int partial, bool nearest);

  // Navigation (data_cursor_nav.cpp).
  // Recomputes the range positions; in natural order (which always walks
  // FilterBitmap) rebuilds the bitmap of live records; FilteredCount.
  void RecalcRangeAndFilters();
  // The table's live records (natural order), read from the records only
  // when the data file does not know them.
  const TRecordsBitmap& LiveRecords();
  // Finds the position again after the table changed: natural order the
  // first visible record at or after PhysicalRecordNo (else before it);
  // index order by the key of CurrentRecord. Then reads and skips.
  void ResyncPosition();
  void ResyncNaturalPosition();
  void ResyncIndexPosition();
  // direction 0 / 1 forward first, 2 backward first; ends on a visible
  // record or with Bof and Eof both set.
  void SkipInvisibleRecords(int direction);
  bool IsCurrentRecordVisible() const;
  // Records stored in the table (data header); the setters flag the
  // header as modified.
  void SetTableRecordCount(uint32_t count);
  void IncTableRecordCount();
  void DecTableRecordCount();

  // Steps of the writes (data_cursor_edit.cpp) that the table operations
  // share.
  void CheckConstraints(const uint8_t* buffer) const;
  void AssignAutoIncValues(uint8_t* buffer, bool update);
  void AssignRecordId(uint8_t* buffer, bool update);

  // Index management (data_cursor_indexes.cpp).
  void DeleteIndexSlot(int32_t slot, bool rebuildPrimary, bool removeDescriptor);
  // Returns the pages of the tree rooted at page to the free-page list.
  void FreeIndexPages(uint32_t page);
  // Recounts the records and fills index 0 with their RecordIDs.
  void RebuildDefaultPrimaryIndex();
  // Default primary and full-text descriptors, primary index rebuilt,
  // under the table write lock.
  void ResetIndexFile();

  // BLOBs (data_cursor_blob.cpp).
  // Gives every modified BLOB (not opened for a trigger) a new stamp from
  // the table and stores it into its field of record.
  void StampModifiedBlobs(uint8_t* record, bool byTableField);
  // Stores every open BLOB's first block number (not opened for a trigger)
  // into its field of record, replacing the handle.
  void StoreBlobBlockNumbers(uint8_t* record, bool byTableField);
  // Opens every BLOB field of the record read/write as a temporary BLOB and
  // truncates it to 0, so that WriteModifiedBlobs frees its chain.
  void TruncateRecordBlobs(uint8_t* record);
  // Checks one BLOB chain of a live record (repair); repairing may set
  // firstBlock to 0 or cut the chain. Every walk ends after at most as many
  // blocks as the BLOB file holds. True when the chain is sound.
  bool CheckBlobChain(bool verifyOnly, int32_t& firstBlock, bool adoptStamps, uint32_t recordId,
                      uint32_t physicalRecordNo, uint32_t stamp);

  // Full-text keys (data_cursor_fulltext.cpp); the key operations run
  // under the caller's table write lock, select slot 31 themselves and
  // restore the caller's index.
  // The engine defaults, marked changed (repair of an unreadable chain).
  void SetDefaultTextIndexParams();
  // Writes changed parameters into the index file (under the table write
  // lock unless exclusive) and flushes it; close calls it.
  void SaveTextIndexParams();
  // SplitWords with the cursor's parameters, the table's locale and its
  // name (for the token filter hook).
  void SplitTextWords(const std::string& fieldName, std::string_view text, TTextWordList& list,
                      bool countMode, bool wildcard);
  // The text filter hook's replacement of a field's text, or the text.
  std::string FilterTextForIndex(const std::string& fieldName, std::string_view text) const;
  bool IsTextStopWord(const std::string& word);
  // Append: keys of every non-null text field; a stored record (repair,
  // alter, index builds) as append; delete: removes the record's keys
  // (missing keys are passed over).
  void AddNewRecordTextKeys(const uint8_t* record, const std::vector<TTextMemoValue>& memos = {});
  void AddRecordTextKeys(const uint8_t* record, const std::vector<TTextMemoValue>& memos = {});
  void RemoveRecordTextKeys(const uint8_t* record, const std::vector<TTextMemoValue>& memos = {});
  // Per field text (keyField: the number put into the keys).
  void AddTextWords(uint16_t keyField, const TFieldDefinition& field, std::string_view text, uint32_t recordId,
                    uint32_t recordNo);
  bool UpdateTextWords(uint16_t keyField, const TFieldDefinition& field, std::string_view newText,
                       std::string_view oldText, uint32_t newRecordId, uint32_t oldRecordId, uint32_t recordNo);
  bool VerifyTextWords(uint16_t keyField, const TFieldDefinition& field, std::string_view text, uint32_t recordId,
                       uint32_t recordNo);

  // Table operations (data_cursor_tables.cpp): the full-text parameters
  // and keys of a table built as a copy.
  static void CopyTextParams(TDataCursor& source, TDataCursor& target);
  // A record image (same layout) appended to the open target, its keys
  // inserted into every index of the target.
  static void AppendRecordImage(TDataCursor& target, const std::vector<uint8_t>& source);
  static void AddAllTextKeys(TDataCursor& target);

  // Computed fields (data_cursor_computed.cpp).
  // With computed fields and not already Computing: evaluates each
  // computed field against record (a RecordSize buffer) under the table's
  // locale, columns read by table field number (a BLOB whole, a memo as
  // text), and stores the result converted to the field's type, or null
  // when it is null or does not convert.
  void EvaluateComputedFields(uint8_t* record);

  // Filters (data_cursor_filter.cpp).
  // Filtered := some filter active, or natural order.
  void UpdateFilteredFlag();
  // Rebuild the bitmaps of every active filter / of one filter.
  void ApplyAllFilters();
  void ApplyFilter(TFilter& filter);
  // FilterBitmap := range bitmap and active filters combined; FilteredCount.
  void RecountFiltered();
  // The sorted keys of the passing records in the current index, when
  // they are at most TableFilterIndexThreshhold percent of the slots.
  void BuildFilterKeyList();
  // Keeping the bitmaps current for records the cursor itself touches.
  // After this cursor appended (oldRecord null), modified or deleted
  // (newRecord null) record recordNo: every active filter's bit, the
  // combined bitmap, the visible count and the key list follow it.
  void FollowWrittenRecord(int32_t recordNo, const uint8_t* newRecord, const uint8_t* oldRecord);
  // The filters' bitmaps describe the records as the change counters now
  // stand (built, or kept up by this cursor's own writes, since the last
  // change). Records changed otherwise (another cursor or user, a table
  // operation) make them stale: Resynchronize builds them again.
  bool FilterBitmapsCurrent() const;
  void FollowOwnWrite(bool filtersWereCurrent, int32_t recordNo, const uint8_t* newRecord, const uint8_t* oldRecord);
  void MarkFilterBitmapsCurrent();
  bool CheckRecordVisible(int32_t recordNo, const uint8_t* record);
  void RecheckChangedRecord(int32_t recordNo, const uint8_t* record);
  void UpdateFilterKeyList(int32_t recordNo, const uint8_t* newRecord, const uint8_t* oldRecord);
  void ExcludeDeletedRecord(int32_t recordNo);
  void RemoveFilterKey(const uint8_t* record);
  // Moves the best condition of each AND chain to the front; true when
  // anything moved.
  bool MoveBestConditionFirst(TExpToken* node, bool withCosts);
  // Makes current the primary or secondary index with the smallest key
  // whose first key field is fieldNo (with the given case rule for string
  // fields); false, current index unchanged, when there is none.
  bool SelectIndexForField(uint16_t fieldNo, bool caseInsensitive);
  // The records of the current index's keys in [startKey, endKey].
  void ScanIndexRange(const uint8_t* startKey, const uint8_t* endKey, TRecordsBitmap& bitmap);
  int64_t CountKeysInRange(const uint8_t* startKey, const uint8_t* endKey);
  // Record-by-record evaluation of a callback filter or a condition:
  // under an AND (parentOp 10) only the members are visited, otherwise
  // every record slot.
  void EvaluateRecords(TRecordsBitmap& bitmap, TFilter* callbackFilter, TExpToken* condition, uint8_t parentOp);
  // Removes the deleted record slots (every live record has a key in the
  // primary index, so no record is read).
  void RemoveDeletedRecords(TRecordsBitmap& bitmap);
  // The evaluator's column values.
  void GetFilterColumnValue(const uint8_t* record, TExpToken& token);
  // Locate without a usable index: a temporary trailing filter of the
  // located fields, then the first passing record in the current order.
  bool LocateThroughFilter(const TLocateArgs& args);


  // ===== State ==========================================================================
  // Only the cursor's own parts (its sources and the member classes
  // declared above) read or write these; everything else goes through the
  // operations and accessors of the public section.
  // Filter bitmap maintenance shared by the filter operations
  // (data_cursor_filter.cpp).
  static std::vector<TFilter*> TargetFilters(TDataCursor& c, TFilter* filter);
  static bool HasNarrowedTrailingFilter(const TDataCursor& c);
  static void BuildRangeBitmap(TDataCursor& c);
  static bool RecheckRecord(TDataCursor& c, int32_t recordNo, const uint8_t* record);
  static void Refilter(TDataCursor& c);
  static bool KeyInRange(const TDataCursor& c, const uint8_t* record);
  static bool ReadSlot(TDataCursor& c, int32_t n, std::vector<uint8_t>& buffer);

  TDataDirectory& Directory;
  TDataTable* Table = nullptr;
  std::string TableName;
  std::string DisplayName;
  uint32_t DataChangeCount = 0;
  uint32_t IndexChangeCount = 0;
  uint32_t BlobChangeCount = 0;
  bool IsOpen = false;
  TCursorOpenOptions Options;
  bool ReadOnly = false;
  bool ReadOnlyMedia = false;
  bool KeepRecordIds = false;
  bool BulkAppend = false;
  bool NoChangeCheck = false;

  std::vector<uint8_t> CurrentRecord, OldRecord, NewRecord, HashRecord;

  // The current index: key description, range keys, tree position.
  TIndexTree tree_{*this};
  int32_t RecordNo = 0;  // logical position of the current key in the index
  int32_t PhysicalRecordNo = 0;

  bool Eof = false;
  bool Bof = false;
  int32_t RangeFirstPos = 0;
  int32_t RangeLastPos = 0;
  int32_t FilteredCount = 0;
  bool RangeActive = false;
  // The lookup of SeekEqualFirst/SeekEqualNext: its first and last keys
  // (full length), whether it may go on, and whether its first record was
  // the only one possible (a whole key of a unique index).
  TKey EqualFirst_{};
  TKey EqualLast_{};
  bool EqualWalk_ = false;
  bool EqualSingle_ = false;
  // Filters are built later; until then Filtered stays false and the
  // filtered steps behave as the plain ones over FilterBitmap.
  bool Filtered = false;
  TRecordsBitmap FilterBitmap;

  std::vector<TFieldDefinition> FieldDefs;
  uint32_t LocaleId = 0;
  const uint8_t* SortOrder = nullptr;
  uint16_t FieldCount = 0;
  uint16_t RecordSize = 0;
  bool HasConstraints = false;
  bool HasDefaults = false;
  bool HasComputedFields = false;
  bool HasAutoInc = false;

  // Computed fields.
  // Expressions of the computed fields, by cursor field position - 1
  // (null entries for stored fields); a computed field's value lives in
  // the record buffer behind the stored fields.
  std::vector<TokenTreePtr> FieldExpressions;
  // Set while the computed fields of a record are evaluated, so that
  // nothing the evaluation does starts another evaluation.
  bool Computing = false;

  // Read-ahead statistics.
  int64_t ReadAheadCalls = 0;
  int64_t ReadAheadRecords = 0;

  // Last AutoInc value assigned through this cursor's session view.
  uint32_t LastAutoIncValue = 0;

  // BLOBs open in this cursor.
  std::vector<std::unique_ptr<TBlobBuffer>> OpenBlobs;
  int32_t LastBlobHandle = 0;

  // Full-text parameters.
  TLocaleStringList StopWords;
  TTextCharSet SpaceChars{};
  TTextCharSet IncludeChars{};
  bool TextParamsLoaded = false;
  bool TextParamsChanged = false;

  // Filters.
  std::vector<std::unique_ptr<TFilter>> Filters;
  TRecordsBitmap OptimizeBitmap;  // the range's records while filtered
  // Sorted keys (KeyLength bytes each) of FilterKeyListIndex.
  std::vector<std::vector<uint8_t>> FilterKeyList;
  int32_t FilterKeyListIndex = -1;
  double FilterTime = 0;  // seconds spent building bitmaps at the last activation
  // The change counters (data, index, BLOB) the filters' bitmaps were
  // last made current at (FilterBitmapsCurrent).
  std::array<uint32_t, 3> FilterBitmapsState{};
  bool FilterBitmapsValid = false;

  // Mode-2 loads consult it when applying a record fails (a server sets it).
  TApplyErrorHook ApplyErrorHook;
  std::unique_ptr<TRemoteCursor> remote_;
  // Locale, sort order, field count, record size and the field
  // definitions, from the open table's data file.
  void TakeTableLayout();
  void LoadFieldDefinitions();
  // Origin, source field number and origin database of a field (not for a
  // cursor that is both SQL source and result; only the number for an SQL
  // result).
  void SetFieldOrigin(TFieldDefinition& f, uint16_t number, const std::string& database) const;
  void RebuildPrimaryIndex();
  void ResetRangePositions();
  bool ReadLocked_ = false;
  // The index whose entry gave the current record number (set when the
  // position is taken from the tree); -1 when it came from elsewhere.
  int32_t EntryIndex_ = -1;

  // --- Index management and table operations ---
  void ReportProgress(int32_t percent, int32_t& lastReported);
  void AskDataLost(int32_t cause, const std::string& context, bool& continueWork, bool& stopAsking);
  void AddIndex(TIndexDescriptor descriptor, bool primary, bool dropDuplicates);
  // Removes a record found to be a duplicate while an index was built: its
  // keys in every other index, the record count, its BLOB chains and the
  // record itself (no locks, no hooks).
  void RemoveRecordForIndexBuild(uint32_t recordNo, int32_t builtIndex);
  void CheckExclusiveWritable() const;
  void CommitForTableOperation();
  void PositionAfterIndexChange(int32_t indexNo);
  // Finishes a file swap of this table that a crash interrupted.
  void RecoverInterruptedSwap();
  void* progressUserData_ = nullptr;
  TProgressRoutine progressRoutine_ = nullptr;
  void* dataLostUserData_ = nullptr;
  TDataLostRoutine dataLostRoutine_ = nullptr;
  // --- Navigation ---
  bool SeekFirstNatural();
  bool SeekLastNatural();
  bool SeekRecordNoNatural(int32_t n);
  bool MoveByIndex(int32_t n);
  void EnsureNaturalBitmap();
  // --- Record editing -----------------------------------------------------------------
  struct TSavedPosition {
    TIndexTree::TPosition Tree;
    int32_t RecordNo;
    int32_t PhysicalRecordNo;
    bool Bof, Eof;
  };
  TSavedPosition SavePosition() const;
  void RestorePosition(const TSavedPosition& saved);
  void RequireWritable() const;
  bool IsPessimistic() const;
  // Write lock (or, in a transaction, the change check); answers whether
  // the write lock was taken.
  bool BeginWrite();
  void ReadRecordImage(uint32_t n, std::vector<uint8_t>& out);
  void WriteRecordImage(uint32_t n, const uint8_t* image);
  void CheckUniqueKeys(const uint8_t* record, const uint8_t* oldRecord);
  void RestoreIndex(int32_t index, bool rangeActive);
  void ReleaseAfterFailedWrite(int32_t savedIndex, bool savedRange, const TSavedPosition& savedPosition,
                               bool recordLocked, uint32_t n, bool writeLocked) noexcept;
  void PositionOnWritten(const uint8_t* record, uint32_t n);
  void FireTrigger(int32_t kind, int32_t recordNo, const uint8_t* newRecord, const uint8_t* oldRecord);
  // Answers the action of the record-error hook (0 fail, 1 abort, 2 retry).
  uint8_t AskRecordError(int32_t kind, int32_t recordNo, const uint8_t* record, const std::exception& e);
  uint32_t DoAppend(uint8_t* data, bool skipUniqueCheck, bool keepAutoInc, bool keepRecordNumber,
                    bool resync);
  void DoModify(uint8_t* data, bool releaseLock, bool skipUniqueCheck, bool resync);
  void DoDelete(const uint8_t* data, bool resync);
  bool CheckLimit(const TFieldDefinition& f, const std::string& limit, bool minimum, const uint8_t* value) const;
  void StoreDefault(const TFieldDefinition& f, uint8_t* buffer);
  // Writes a value (nullptr: null) into f's slot of buffer, as
  // SetTableFieldData does, without evaluating computed fields.
  void StoreFieldValue(const TFieldDefinition& f, uint8_t* buffer, const void* value, bool blobNullFlag);
  // BLOB and full-text maintenance of a write. The BLOB writer stamps and
  // writes the record's modified open BLOBs, stores their first block
  // numbers in record and frees temporaries; it answers whether it wrote.
  // The memo texts are those the text index needs (modified open BLOBs of a
  // record being written / the stored values of a record being deleted).
  bool WriteRecordBlobs(uint8_t* record);
  bool TruncateBlobsForDelete(uint8_t* record);
  void ReleaseRecordBlobs(const uint8_t* record);
  std::vector<TTextMemoValue> OpenMemoTexts(const uint8_t* record, std::vector<TBlobBuffer*>* kept);
  std::vector<TTextMemoValue> StoredMemoTexts(const uint8_t* stored);
  // One post taken back whole when it fails (data_cursor_edit.cpp).
  class TPostSavepoint;
  // BRDB_INDEXCORRUPT when the current record was reached through an index entry that
  // does not name it (see ReadCurrentRecord).
  void CheckRecordAgainstEntry();
  // --- BLOB access ---
  const TFieldDefinition& BlobFieldDef(uint16_t fieldNo, bool byTableField) const;
  TBlobBuffer* BlobByHandle(int32_t handle) const;
  TBlobBuffer& ResolveBlob(uint16_t fieldNo, const uint8_t* record, bool byTableField);
  int32_t NewBlobHandle();
  void LoadBlob(TBlobBuffer& blob, uint8_t* record);
  void WriteBlobChain(TBlobBuffer& blob);
  void RemoveBlob(TBlobBuffer* blob);
  bool FieldInTextIndex(uint16_t fieldNumber) const;
  // --- Alter table and transfers ---
  void AlterSettingsOnly(const TAlterTableArgs& args, const std::vector<TFieldDefinition>& newFields,
                         const std::vector<TIndexDescriptor>& newIndexes);
  void AlterRestructure(const TAlterTableArgs& args, TCreateTableArgs create,
                        const std::vector<TFieldDefinition>& newFields);
  // --- Verify and repair ---
  void LogRepairLine(const std::string& line);
  void ReportStep(const std::string& step, int32_t percent, int32_t& lastReported);
  void* logUserData_ = nullptr;
  TLogRoutine logRoutine_ = nullptr;
  void* stepUserData_ = nullptr;
  TStepProgressRoutine stepRoutine_ = nullptr;
  // Last, so that it is freed first.
  TAttachedSlot attached_;
};

}  // namespace brdb
