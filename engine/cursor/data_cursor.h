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
// The B-tree of the current index is worked through the cursor
// (data_cursor_btree.cpp): positioning on keys, logical positions from
// subtree counts, stepping, range bounds, insertion with page splits and
// deletion with unlinking of empty pages and rebalancing of nodes. Keys
// (data_cursor_keys.cpp) are built from record buffers and compared field
// by field, under the table's locale for string fields.
//
// Every page is bounds-checked before it is fetched (number within the
// file, type fitting its level) and every descent is bounded by the
// maximum tree height, so a damaged index file raises 8965 instead of
// looping or reading outside the file.
//
// A cursor is used by one thread at a time. Reading operations bracket
// their work with CheckTableChanges / UnlockRead; tree changes run under
// the table's write lock, taken by the caller (record editing).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/filter.h"
#include "engine/foundation/records_bitmap.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_file_format.h"

namespace brdb {

class TDataTable;
class TDataSession;
class TLocalTableFiles;
class TDataFile;

// Largest key of any index, and the cursor's key buffers.
inline constexpr size_t kKeyBufferSize = kMaxKeySize;  // 4106
inline constexpr int kMaxTreeLevels = 64;
// Key field numbers of the two system fields.
inline constexpr uint16_t kKeyFieldRecordID = kRecordIDFieldNumber;
inline constexpr uint16_t kKeyFieldRecordHash = kRecordHashFieldNumber;

using TKey = std::array<uint8_t, kKeyBufferSize>;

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

class TDataCursor : public TSafeObject, public IDatabaseCursor {
 public:
  // Registers with the database. Remote cursors are not built: the
  // session's IsRemote() is the seam where a request would be sent.
  explicit TDataCursor(TDataDirectory& directory);
  // Closes (keeping the table open for other users) and unregisters.
  // Never throws.
  ~TDataCursor() override;

  // --- Life cycle -------------------------------------------------------------------
  // Stores the file-name part of name without the data extension, cut to
  // 60 bytes. 10031 when the cursor is open.
  void SetTableName(const std::string& name);
  void SetDisplayName(const std::string& name);
  // DisplayName when set, else TableName.
  std::string GetDisplayName() const;
  // Opens the table (nothing when open): field-definition copies, record
  // buffers, change counters; a recreated index file gets its primary
  // index rebuilt from the records; then (unless RepairMode) selects the
  // primary index (natural order for SqlSource) and positions before the
  // first record. Any failure closes the cursor again and propagates.
  void OpenCursor();
  // Nothing when closed. Hands the table back to the database (closing it
  // unless keepTableOpen or other users hold it).
  void CloseCursor(bool keepTableOpen);
  bool IsRemote() const;
  TDataSession& GetSession() const;
  std::string GetDatabaseName() const;
  bool IsNaturalOrder() const { return CurrentIndex == kNaturalOrder; }

  // --- Change detection ---------------------------------------------------------------
  // Remembers the three files' change counters.
  void SaveChangeCounters();
  // Not exclusive, not read-only media, and a counter differs.
  bool TableChangedSinceSync() const;
  // At the start of every reading step: with strict change detection the
  // table read lock is taken (released by UnlockRead) and the cursor
  // resynchronises when the headers were reloaded or the counters moved;
  // otherwise it resynchronises when the counters moved (nothing with
  // NoChangeCheck).
  void CheckTableChanges();
  void UnlockRead();
  // Counters again, range positions again, the current position found
  // again (by key, or by physical record in natural order) and the
  // current record reloaded.
  void Resynchronize();
  // Read-lock, resynchronise, unlock.
  void Refresh();

  // --- Table properties ------------------------------------------------------------------
  uint32_t GetRecordCount() const;
  // Highest physical record number / index page number.
  int32_t GetLastRecordNumber() const;
  int32_t GetIndexPageCount() const;
  uint32_t GetIndexPageSize() const;
  uint32_t GetIndexPageDataSize() const;
  uint32_t GetLocaleId() const { return LocaleId; }
  int32_t GetProgressStep() const;
  // The table's file set. REQUIRES: open on a local session.
  TLocalTableFiles& Files() const;
  TDataFile& DataFile() const;
  TIndexFile& IndexFile() const;

  // --- Fields and record buffers ---------------------------------------------------------
  // By table field number (RecordID and RecordHash included); nullptr
  // when the table has no such field.
  const TFieldDefinition* FieldByNumber(uint16_t number) const;
  static uint8_t GetRecordStatus(const uint8_t* record);
  static uint32_t GetRecordNumber(const uint8_t* record);
  static void SetRecordNumber(uint8_t* record, uint32_t number);
  static uint32_t GetRecordID(const uint8_t* record);
  static void SetRecordID(uint8_t* record, uint32_t id);
  // Reads the current physical record into CurrentRecord (zeros when there
  // is none). direction: 0 none, 1 forward, 2 backward (read-ahead).
  void ReadCurrentRecord(int direction = 0);
  // Record n when 1 <= n <= the last physical record (bof/eof cleared);
  // otherwise CurrentRecord is cleared.
  void ReadPhysicalRecord(int32_t n);

  // --- Index selection -----------------------------------------------------------------
  // Fills the key description from slot indexNo (0 primary, 1..30
  // secondary, 31 full text, 255 natural order) and recomputes the range
  // positions; does not position. 8965 for a slot that holds no index.
  void SetCurrentIndex(int32_t indexNo);
  bool IsIndexUnique(int32_t indexNo) const;
  bool IndexExists(const std::string& name) const;
  int32_t IndexCount() const;  // primary + secondary

  // --- Keys (data_cursor_keys.cpp) ------------------------------------------------------
  // Builds the current index's key of a record buffer into key (KeyLength
  // bytes, zero-filled first).
  void BuildKey(const uint8_t* record, uint8_t* key) const;
  // -1, 0, 1 over at most length bytes, field by field: descending fields
  // reversed, string fields of a table with a locale compared under it.
  int CompareKeys(const uint8_t* a, const uint8_t* b, int length) const;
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

  // --- Find, locate, ranges (data_cursor_keys.cpp) ------------------------------------------
  bool FindKey(const TFindKeyArgs& args);
  // First key equal without the RecordID suffix; loads the record into out.
  // No change check of its own.
  bool FindKeyExact(const uint8_t* record, std::vector<uint8_t>* out);
  // Nearest key to the record's key over its first fieldCount fields;
  // true when the key reached starts with them.
  bool FindNearestKey(const uint8_t* record, int fieldCount);
  // The key of CurrentRecord equals key over length bytes (0 = KeyLength).
  bool VerifyRecordKey(const uint8_t* key, int length) const;
  bool Locate(const TLocateArgs& args);
  // The first index (primary first) whose leading fields are the given
  // ones (case option matching when a string field is among them).
  bool FindIndexForFields(int fieldCount, const std::vector<uint16_t>& fieldNumbers,
                          bool caseInsensitive, bool compareDescending, int32_t& indexNo) const;
  bool IndexMatchesFields(const TIndexDescriptor& wanted, const TIndexDescriptor& index,
                          bool prefixOnly, bool compareDescending) const;
  void SetRange(const TRangeBound& start, const TRangeBound& end);
  void ResetRange();
  // Turns a condition on the first key field into the key interval [s, e]
  // (s holds the null byte and the encoded value on entry; BETWEEN: s and
  // e hold the two bounds).
  void BuildConditionKeys(TConditionOp op, uint8_t fieldType, uint16_t size, int partial,
                          uint8_t* s, uint8_t* e, bool valueIsNull, bool keepNulls) const;
  // Keys of the current index in [s, e] (full key comparison).
  int64_t CountKeysInInterval(const uint8_t* s, const uint8_t* e);
  // Records satisfying (first key field op value): value is a record
  // buffer holding the value in the first key field's slot (null flag
  // included), nullptr for a null value.
  int64_t EstimateConditionCount(TConditionOp op, const uint8_t* valueRecord, int partial);

  // --- B-tree (data_cursor_btree.cpp) -----------------------------------------------------
  // Pinned page access. GetIndexPage raises 8965 for a number outside the
  // file and answers false when the cache asks for a retry.
  bool GetIndexRootPage(TPage*& page);
  bool GetIndexPage(uint32_t number, TPage*& page);
  static void ReleaseIndexPage(TPage* page);
  TPage* AllocateIndexPage();
  void FreeIndexPage(uint32_t number);

  // The key at the current entry of the current leaf copy.
  const uint8_t* GetCurrentKey() const;
  void ClearPosition();
  // Positions on key (full length). Not found with nearest: on the first
  // key above it (range- and filter-bounded), or on the last such key with
  // eof set; not found without nearest: no move.
  bool SeekKey(const uint8_t* key, bool nearest);
  // First key equal over KeyLength (unique) or KeyLength - 4 (non-unique);
  // when found the cursor is on it with bof/eof cleared.
  bool SeekExactKey(const uint8_t* key);
  bool PositionOnKey(const uint8_t* key);
  // First / last key of the range (of the index when no range); false
  // (position cleared, bof or eof set) when there is none.
  bool SeekFirst();
  bool SeekLast();
  // Logical record n counted from the range start; bof below, eof above.
  bool SeekRecordNo(int32_t n);
  // One key forward / back; false at the end (the cursor does not move).
  bool StepNextKey();
  bool StepPriorKey();
  bool StepNextKeyInRange();
  bool StepPriorKeyInRange();
  bool StepNextFilteredKey();
  bool StepPriorFilteredKey();
  bool StepNextFilteredKeyInRange();
  bool StepPriorFilteredKeyInRange();

  void SetRangeStartKey(const uint8_t* key);
  void SetRangeEndKey(const uint8_t* key);
  void ActivateRange() { RangeActive = true; }
  void ClearRange();
  void CalcRangePositions();

  // Adds key with its record number (uniqueness is the caller's check).
  void InsertKey(const uint8_t* key, uint32_t recordNo);
  // 8965 when the key is not in the index.
  void DeleteKey(const uint8_t* key);
  void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t recordNo);
  bool KeyExists(const uint8_t* key);
  [[noreturn]] void RaiseDuplicateKey() const;
  // Whole-tree check of the current index: separators equal the first key
  // of their child, counts add up, links are consistent, record numbers in
  // 1..last record, keys ascending. False at the first fault.
  bool VerifyIndex(std::string* why = nullptr);
  // From entry, consecutive entries whose record numbers rise (fall) by
  // one, at most max.
  static int CountAdjacentRecords(const TPageImage& page, int max, bool forward, int entry);
  [[noreturn]] void RaiseIndexCorrupt() const;

  // --- Data model (public, as the other cursor parts use it) ---------------------------------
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

  int32_t RecordNo = 0;  // logical position of the current key in the index
  TPageImage CurrentPage;  // copy of the current leaf
  uint32_t CurrentPageNo = 0;
  int32_t CurrentEntry = 0;
  // B-tree path: PathPages[l] is the page at level l (1 = root) and
  // PathEntries[l] the entry chosen in it; PathLevel the deepest level.
  int PathLevel = 1;
  std::array<uint32_t, kMaxTreeLevels + 1> PathPages{};
  std::array<int32_t, kMaxTreeLevels + 1> PathEntries{};
  int32_t PhysicalRecordNo = 0;

  // Key description of the current index.
  std::string IndexName;
  int32_t CurrentIndex = kNoIndexChosen;
  uint16_t KeyLength = 0;
  uint8_t KeyFieldCount = 0;
  std::array<uint16_t, kMaxIndexKeyFields> KeyFields{};
  uint8_t KeyCompression = 0;
  bool IndexDescending = false;
  bool KeyUnique = false;
  bool KeyNoCase = false;
  std::array<TFieldDefinition, kMaxIndexKeyFields> KeyFieldDefs{};
  std::array<uint16_t, kMaxIndexKeyFields> KeyFieldSizes{};  // key size per field
  std::array<bool, kMaxIndexKeyFields> KeyDescending{};
  bool IsTextIndex = false;

  bool Eof = false;
  bool Bof = false;
  int32_t RangeFirstPos = 0;
  int32_t RangeLastPos = 0;
  int32_t FilteredCount = 0;
  TKey RangeStartKey{};
  TKey RangeEndKey{};
  bool RangeActive = false;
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
  TKey CurrentKey{};

  // --- Filters ---
  // Creates an inactive filter from args (text, prepared tree or
  // callback) and returns its handle. 9482 with 64 filters on the cursor;
  // 10051 for a text that does not parse or verify, a condition that is
  // not boolean, or args naming none of the three.
  TFilter* AddFilter(const TFilterArgs& args);
  // filter == nullptr: all filters. 10050 for a handle not on this cursor.
  // Drop frees the filter; activation builds its bitmap (FilterTime);
  // each recombines the filters and re-positions on the current record.
  void DropFilter(TFilter* filter, bool noRemote = false);
  void ActivateFilter(TFilter* filter);
  void DeactivateFilter(TFilter* filter);
  bool HasActiveCallbackFilter() const;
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
  bool CheckRecordVisible(int32_t recordNo, const uint8_t* record);
  void RecheckChangedRecord(int32_t recordNo, const uint8_t* record);
  void UpdateFilterKeyList(int32_t recordNo, const uint8_t* newRecord, const uint8_t* oldRecord);
  void ExcludeDeletedRecord(int32_t recordNo);
  void RemoveFilterKey(const uint8_t* record);
  // Optimisation level of a condition node (0..2); withCosts also fills
  // OptimizeCount and OptimizeCost of every node. The current index is
  // left as it was.
  uint8_t GetFilterOptimizeLevel(TExpToken* node, bool withCosts);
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
  // The verifier's column lookup and the evaluator's column values.
  bool LookupFilterColumn(TExpToken& token) const;
  void GetFilterColumnValue(const uint8_t* record, TExpToken& token);
  // Locate without a usable index: a temporary trailing filter of the
  // located fields, then the first passing record in the current order.
  bool LocateThroughFilter(const TLocateArgs& args);

  std::vector<std::unique_ptr<TFilter>> Filters;
  TRecordsBitmap OptimizeBitmap;  // the range's records while filtered
  // Sorted keys (KeyLength bytes each) of FilterKeyListIndex.
  std::vector<std::vector<uint8_t>> FilterKeyList;
  int32_t FilterKeyListIndex = -1;
  double FilterTime = 0;  // seconds spent building bitmaps at the last activation

 private:
  friend class TTreeOps;
  void LoadFieldDefinitions();
  void RebuildPrimaryIndex();
  void ResetRangePositions();
  bool ReadLocked_ = false;
};

}  // namespace brdb
