// TRemoteCursor: the half of a cursor that works on a remote session.
//
// A cursor whose session is remote owns one (TDataCursor creates it in its
// constructor) and hands every public operation to it with one dispatch at
// the operation's top. It sends one request per operation instead of
// touching files and takes the server's answer over into the cursor's
// position, record buffers and table object; the server does the work.
//
// Every value taken from a reply is checked against the cursor's buffers
// (BRDB_UNCOMPRESS when it does not fit): a record parameter may be shorter than
// RecordSize (the rest reads as zeros) but never longer, a key at most the
// bookmark size.
//
// The state kept here is the remote half's own: the server's cursor
// handle, the record count the server last reported, the read-ahead count
// and block. Everything else is the cursor's, reached through its owner
// (it is a member class of TDataCursor, TDataCursor::TRemoteCursor).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/storage/remote_connection.h"

namespace brdb {

class TDataCursor::TRemoteCursor {
 public:
  // The public operations below are the remote branches of TDataCursor's
  // operations of the same names: the cursor checks its preconditions
  // (open, exclusive, ...) first and forwards. Unless said otherwise each
  // sends one request under the session's request lock, raises the
  // server's error as its own (the cursor's state then stays as it was),
  // and on success takes over the state the reply carries.
  // noServerCursor: the server's cursor is not created (and never freed
  // or closed); the cursor handle stays 0.
  TRemoteCursor(TDataCursor& cursor, bool noServerCursor) : c_(cursor), noServerCursor_(noServerCursor) {}
  TRemoteCursor(const TRemoteCursor&) = delete;
  TRemoteCursor& operator=(const TRemoteCursor&) = delete;

  // The server's cursor handle (0 before creation or without one).
  uint32_t CursorId() const { return cursorId_; }
  // The cursor's record count as the server last reported it.
  // ClearRecordCount forgets it (the cursor closed).
  int32_t RecordCount() const { return recordCount_; }
  void ClearRecordCount() { recordCount_ = 0; }
  // Records asked for per next/prior request (at least 1 is sent); a new
  // count takes effect at the next request.
  int32_t ReadAhead() const { return readAhead_; }
  void SetReadAhead(int32_t count) { readAhead_ = count; }

  // --- Requests and replies (remote_cursor.cpp) ---
  // The session's connection.
  TRemoteConnection& Connection() const;
  // Under the caller's TRemoteRequestScope(Connection()): reconnects when
  // the connection was dropped, begins request code and writes the
  // server's cursor handle as first parameter. Any request but next/prior
  // discards the read-ahead block.
  TRemoteParamWriter& BeginRequest(uint16_t code);
  // Appends the cursor's current bookmark (CurrentKey, GetBookmarkSize()
  // bytes), Bof, Eof.
  void WritePosition();
  // Sends and receives; answers the cursor's server callbacks (sub-codes 1
  // callback filter, 2 progress, 4 stepped progress, 5 log, 6 data lost, 8
  // trigger) with REQUEST_CALLBACKRESPONSE and waits again; raises a
  // non-zero reply as its engine error. Returns the reply reader positioned
  // at the first parameter.
  TRemoteParamReader& Exchange();
  // Takes over RecordNo, PhysicalRecordNo, the record count, the table's
  // changing data header values, CurrentKey, Bof, Eof from the reply.
  void ReadState();
  // A u16 count, then per field its 768-byte definition, followed by the
  // serialized expression tree when its computed flag is set; replaces
  // the cursor's FieldDefs (and FieldCount). BRDB_UNCOMPRESS for a short or
  // malformed parameter.
  void ReadFieldDefinitions();
  // A result cursor's identity: the cursor handle, TableName, Exclusive,
  // then the open options ReadOnly, Temporary, SqlSource, SqlResult.
  void ReadCursorInfo();
  // Copies a record parameter into buffer (RecordSize bytes; a shorter
  // parameter is zero-filled behind, a longer one is BRDB_UNCOMPRESS). buffer may be
  // null: the parameter is skipped.
  void ReadRecord(TRemoteParamReader& reader, uint8_t* buffer);

  // --- Life cycle (remote_cursor.cpp) ---
  // REQUEST_CREATECURSOR with the database's handle (nothing without a
  // server cursor).
  void CreateCursor();
  // REQUEST_FREECURSOR; nothing for a result cursor, without a server
  // cursor or after logout. Never throws (the server frees its cursors with
  // the session).
  void FreeCursor() noexcept;
  // REQUEST_OPENCURSOR unless noRequest (then the table's definitions must
  // already be known).
  void OpenCursor(bool noRequest);
  // Sends the close request (its failures ignored); the cursor's close
  // releases the rest.
  void CloseCursor();
  // Open cursor only (else nothing): the server re-reads the table and
  // answers the position found again.
  void Refresh();
  // Drops the records read ahead.
  void DiscardBlock() {
    block_.clear();
    blockPos_ = 0;
  }

  // --- Navigation and keys (remote_cursor_nav.cpp) ---
  // Each request carries the cursor's position (WritePosition) where the
  // server needs it and takes back position, flags, record count and, for
  // the reading steps, the record (answering the local codes 0, BRDB_BOF,
  // BRDB_EOF, BRDB_NOCURRREC as the local steps do).
  // SetToBegin (end false) or SetToEnd (end true).
  void SetToBegin(bool end);
  bool SetToRecordNo(int32_t n);
  // forEdit: the server locks and compares as the local edit start does
  // (BRDB_KEYORRECDELETED raised); the edit original takes the record.
  int GetCurrentRecord(uint8_t* buffer, bool forEdit);
  int CloneCurrentRecord(uint8_t* buffer);
  // GetNextRecord (forward) and GetPriorRecord, served from the read-ahead
  // block while it lasts in the same direction.
  int GetNextRecord(uint8_t* buffer, bool forward);
  bool SetToBookmark(const uint8_t* bookmark, bool keepBofEof, bool noChangeCheck);
  // Sends other's position as this process knows it (other may have read
  // ahead of its server cursor).
  void SetToCursor(TDataCursor& other);
  // Found or not, the position is the server's afterwards; the record is
  // copied into OutRecord when asked for.
  bool FindKey(const TFindKeyArgs& args);
  bool Locate(const TLocateArgs& args);
  // The range flag follows the request; the position is the server's.
  void SetRange(const TRangeBound& start, const TRangeBound& end);
  void ResetRange();

  // --- Record editing, locks, flushing, BLOBs (remote_cursor_edit.cpp) ---
  // Each sends one request under the session's request lock and raises the
  // server's error. The record writes and the delete take the cursor state
  // back from the reply. A record buffer sent carries the server's handles
  // in the fields of open BLOBs; one taken back gets the cursor's own
  // handles again.
  void AppendRecord(uint8_t* data, bool resync);
  // Under pessimistic locking the edit's record-lock note is dropped after
  // a modify with releaseLock and after a cancel (the server released the
  // lock itself). Both clear OldRecord.
  void ModifyRecord(uint8_t* data, bool releaseLock, bool resync);
  void DeleteRecord(const uint8_t* data, bool resync);
  void CancelRecord();
  // The server flushes its files; nothing is written here.
  void FlushBuffers(bool force, bool trimCaches, bool data, bool index, bool blob);
  void FlushOSBuffers();
  // Notes the record (0 = current) as locked in the table object, without
  // a request: the server holds the real lock.
  void LockRecord(int32_t recordNo);
  // REQUEST_UNLOCKRECORD with recordNo as given, then drops the note.
  void UnlockRecord(int32_t recordNo);
  // Table lock (lock) or unlock on the server.
  void TableLock(bool lock);
  // Semaphore slot n locked (lock) or unlocked: the server's answer.
  bool Semaphore(bool lock, int32_t n);
  // The server's data + index + BLOB file sizes.
  uint64_t GetTableSize();
  // Opens a BLOB that is not open in the cursor: the request sends the
  // field number, the record buffer, mode, byTableField and temporary; the
  // reply gives the record buffer back (exactly RecordSize bytes, its
  // opened field holding the server's handle) and the value (size, then
  // the bytes when not empty). noRequest opens an empty BLOB over the
  // server handle the field holds. BRDB_UNCOMPRESS for a reply that does not fit.
  void OpenBlob(const TFieldDefinition& f, uint16_t fieldNo, uint8_t* record, uint8_t mode, bool byTableField,
                bool temporary, int32_t& size, bool noRequest);
  // The last reference went: REQUEST_FREEBLOB with the field number, the
  // record buffer (the field holding the server's handle), byTableField and
  // forwardFlag. The BLOB is freed locally also when the request fails.
  void FreeBlob(TBlobBuffer& blob, uint16_t fieldNo, uint8_t* record, bool byTableField, bool forwardFlag);
  // REQUEST_FREEALLBLOBS; the local BLOBs (all, or the temporary ones)
  // are freed also when the request fails.
  void FreeAllBlobs(bool all);
  // TRemoteConnection::WriteFieldValues over a record buffer of the
  // cursor, the BLOB data taken from the BLOBs open in it.
  void WriteFieldValues(TRemoteConnection& connection, const std::vector<TFieldDefinition>& fields,
                        const uint8_t* record);

  // --- Table operations (remote_cursor_tables.cpp) ---
  // The remote branches of index management, filters, table operations,
  // alter, transfers, repair, the data header, upgrade and the full-text
  // parameters. The cursor's public operations run their own precondition
  // checks first and call these; each sends one request and takes over the
  // reply (layouts at the top of the source). Passwords go only into the
  // create and alter requests and come back only from the data header.
  // Selects the index (slot found locally from name) on the server.
  void SetIndexName(const std::string& name, int32_t slot);
  // d: the checked descriptor (key size and field count filled in).
  void AddIndex(const TIndexDescriptor& d, bool primary);
  // Index changes end with AdoptIndexChange: the cursor on the index
  // selected again, before the first record.
  void DeleteIndex(const std::string& name, int32_t slot);
  void DeleteAllIndexes();
  // Sends the new filter (its tree, or the callback kind) and stores the
  // server's handle and optimisation level in it.
  void AddFilter(TFilter& filter);
  // Drop, activate or deactivate (filter nullptr: all) with the current
  // position; takes over the cursor state.
  void FilterRequest(uint16_t code, TFilter* filter);
  // The server's level for the condition tree (no filter is added).
  uint8_t GetFilterOptimizeLevel(TExpToken* node, bool withCosts);
  void CreateTable(const TCreateTableArgs& args);
  // Delete (newName nullptr) or rename: the table name, then the new name.
  void TableRequest(uint16_t code, const std::string* newName);
  void EmptyTable();
  void OptimizeTable(const std::string& indexName, bool noBackup);
  void CopyTable(const std::string& targetDatabase, const std::string& newName, bool copyIndexes);
  TDataCursor::TAlterPath AlterTable(const TDataCursor::TAlterTableArgs& args);
  uint64_t TextTransfer(bool import, const std::string& fileName, const std::vector<TFieldDefinition>& fields,
                        const TTextTransferOptions& options);
  std::vector<uint8_t> SaveToStream(int mode);
  uint64_t LoadFromStream(const uint8_t* data, size_t size, int mode);
  bool RepairTable(bool verifyOnly, bool adoptBlobStamps, bool forceIndexRebuild);
  // The table's 512-byte data header as the server reads it, and the text
  // of the session password that opens it (cut to maxLength bytes).
  void ReadTableHeader(std::array<uint8_t, kDataHeaderSize>& header, std::string& password, size_t maxLength);
  // The remote branch of upgrading a table of an older format.
  void UpgradeTable();
  // The server's full-text parameters become the cursor's (loaded).
  void LoadTextIndexParams();

 private:
  // One cursor state of a reply (see ReadState).
  struct TState {
    int32_t RecordNo = 0;
    int32_t PhysicalRecordNo = 0;
    int32_t RecordCount = 0;
    uint32_t PhysicalRecords = 0;
    uint32_t LastAutoIncValue = 0;
    double LastUpdate = 0;
    uint32_t TableRecordCount = 0;
    TKey Key{};
    bool Bof = false;
    bool Eof = false;
  };
  // One entry of the read-ahead block: a record the server sent ahead of
  // the one asked for, with the cursor state it leaves.
  struct TBlockEntry {
    uint16_t Code = 0;
    TState State;
    std::vector<uint8_t> Record;
  };

  void ReadStateFrom(TRemoteParamReader& reader, TState& state) const;
  void ApplyState(const TState& state);
  // Answers one server callback for the cursor.
  bool AnswerCallback(uint16_t subCode, TRemoteParamReader& params);
  // Find and locate answer alike: found, the cursor state, then the record
  // when one was asked for.
  bool ExchangeFoundReply(std::vector<uint8_t>* outRecord);

  // Appends the modified BLOBs to a record request: a u16 count, then per
  // BLOB its server handle (i32), temporary flag, size (i32) and bytes.
  // BRDB_MEMOCORRUPT when they belong to two records. Returns the BLOBs sent.
  std::vector<TBlobBuffer*> WriteModifiedBlobs(TRemoteParamWriter& w);
  // The record buffer as the server must see it, and the reverse.
  std::vector<uint8_t> RecordImage(const uint8_t* record) const;
  void TakeRecordImage(std::string_view param, uint8_t* record);
  void WriteRecord(TRemoteParamWriter& w, const uint8_t* record) const;
  TBlobBuffer* BlobByServerHandle(int32_t serverHandle) const;
  bool BlobFieldFits(const TFieldDefinition& f) const;
  void FinishRecordWrite(const std::vector<TBlobBuffer*>& sent);
  int32_t EditedRecordNumber() const;
  void DropRecordLockNote(int32_t recordNo);

  // After an index change: the table object's index header takes the
  // change without writing anything, then the index is selected again
  // (indexNo, or the primary index when it is gone) and the cursor state
  // read.
  void AdoptIndexChange();
  void SelectAfterIndexChange(int32_t indexNo);

  TDataCursor& c_;
  const bool noServerCursor_;
  uint32_t cursorId_ = 0;
  int32_t recordCount_ = 0;
  int32_t readAhead_ = 1;
  std::vector<TBlockEntry> block_;
  size_t blockPos_ = 0;
  bool blockForward_ = true;
};

// The name the layers above use for the remote half.
using TRemoteCursor = TDataCursor::TRemoteCursor;

}  // namespace brdb
