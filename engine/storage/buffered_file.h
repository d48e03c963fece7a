// A table file with a buffer cache: the file is a header followed by
// fixed-size units (records, index pages, BLOB blocks); unit n (from 1)
// starts at GetDataStart() + (n - 1) * GetBufferSize().
//
// The cache is searched first among the few most recently used buffers,
// then in a table by number; misses read several consecutive units
// in one read in the cursor's direction; dirty units are written back in
// runs of consecutive numbers, one write per run. When the cache is full
// the least recently used buffer that is neither dirty nor pinned is
// reused; when there is none, dirty buffers are written first outside a
// transaction, and the cache grows inside one. Clean buffers are kept in a
// recency list of their own, so finding that buffer never walks past the
// dirty ones a transaction piles up.
//
// The file kinds supply the unit geometry, the buffer class, the limits
// and the header handling; the owning table answers the questions about
// transactions, change detection and flushing through the virtual hooks
// under "Table", whose defaults suit a file without a table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/storage/buffer.h"
#include "engine/storage/buffer_map.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/table_reader.h"

namespace brdb {

class TBufferedFile;

// Sees every write of a table file before it is made (the owning table's
// change log, TLocalTableFiles), so that the bytes a change overwrites can
// be kept first and the change put back when it cannot complete.
class TFileWriteLog {
 public:
  virtual ~TFileWriteLog() = default;
  // The dirty units a write-back is about to write (clean units written
  // along to join two runs are not named: their bytes do not change).
  virtual void BeforeUnitWrites(TBufferedFile& file, const std::vector<TBuffer*>& units) = 0;
  // Any other write: count bytes at offset (count 0: the file is cut there).
  virtual void BeforeRawWrite(TBufferedFile& file, int64_t offset, int64_t count) = 0;
};

class TBufferedFile : public TEngineFile {
 public:
  explicit TBufferedFile(TFileRegistries& registries);
  // Frees every buffer and closes the file; never throws.
  ~TBufferedFile() override;

  // Opens only when not already open.
  void Open() override;
  // When open: frees every buffer (dirty data is lost), then closes.
  void Close() override;

  // Hands out unit number pinned in buffer. Returns false with no buffer
  // when the table changed under the cursor (its headers and caches were
  // refreshed) and the caller must ask again. Read-ahead only with
  // readAhead and a direction other than None.
  // Unit GetBufferCount() + 1 is a new zero-filled unit at the end (not
  // read; the header's count grows). Raises the kind's corrupt-buffers
  // error for unit 0 or an inconsistent cache, BRDB_TABLEFULL when a new unit does
  // not fit, BRDB_READERR when the file is shorter than the units asked for.
  bool GetBuffer(ITableReader* cursor, int32_t indexNo, int32_t number, bool readAhead,
                 TReadDirection direction, TBuffer*& buffer);
  // Unpins the buffer; nothing for nullptr.
  static void ReleaseBuffer(TBuffer* buffer) {
    if (buffer != nullptr) buffer->Unpin();
  }
  // A hint only: nothing changes and nothing is read from the file. Brings
  // the cache's memory for unit number closer to the processor ahead of a
  // GetBuffer some steps later, one dependent level per stage, so that a
  // caller that knows the units it will ask for (a cursor walking an index)
  // overlaps their memory latency: stage 0 the table slot, 1 the buffer
  // (when cached), 2 its data and recency links, 3 its recency neighbours.
  // Each stage expects the earlier ones a step or more before.
  void PrefetchUnit(int32_t number, int stage) const;
  // Reads up to count consecutive units from number on straight into out
  // (room for count units), past the cache: nothing is cached, no buffer
  // is reused or written. Stops before the first unit the cache holds (its
  // cached image is the current one), past the units that exist and at
  // the end of the file. Returns the units read; 0 when unit number itself
  // is cached, does not exist, is not in the file, or the table changed
  // under the cursor (the caller then goes through GetBuffer).
  int32_t ReadUncachedUnits(int32_t number, int32_t count, uint8_t* out);
  // Writes dirty, unpinned buffers back, one write per run of consecutive
  // numbers; true when anything was written. With partial false a dirty
  // pinned buffer is a corrupt cache. A failed write raises BRDB_WRITEERR and
  // leaves that run and the later ones dirty.
  bool WriteBuffers(bool partial);
  // Frees every buffer (dirty data is lost); their memory is kept for
  // the units read next, until the file closes.
  void FreeAllBuffers();
  // Some cached buffer holds a change not yet written.
  bool HasDirtyBuffers() const { return !dirty_.empty(); }
  // The numbers of the cached units that hold changes not yet written.
  std::vector<int32_t> DirtyUnitNumbers() const {
    std::vector<int32_t> numbers;
    numbers.reserve(dirty_.size());
    for (const TBuffer* b : dirty_) numbers.push_back(b->Number);
    return numbers;
  }
  // Frees least recently used buffers (writing dirty ones when needed)
  // until at most GetMaxBuffers() remain; capacity := max(count, limit).
  void TrimCache();
  // GetDataStart() + GetBufferCount() * GetBufferSize().
  int64_t GetLogicalSize();

  // --- Supplied by the file kinds -------------------------------------------
  virtual std::unique_ptr<TBuffer> CreateBuffer() = 0;
  [[noreturn]] virtual void RaiseBufferCorrupt() = 0;
  // Raises BRDB_TABLEFULL when one more unit would exceed the engine's limits.
  virtual void CheckFileCapacity() = 0;
  // The header's unit count + 1, header modified.
  virtual void AddBufferNumber() = 0;
  virtual int32_t GetMaxBuffers() = 0;
  virtual int32_t GetReadAheadSize() = 0;
  virtual int32_t GetBufferSize() = 0;
  virtual int32_t GetImageSize() = 0;
  virtual int64_t GetDataStart() = 0;
  virtual int32_t GetBufferCount() = 0;
  virtual int32_t GetChangeCount() = 0;
  virtual int32_t GetProbeDepth() = 0;
  virtual int32_t GetCapacityGrowth() = 0;
  // Units to read for a cursor moving in direction.
  virtual int32_t GetCursorReadAhead(ITableReader* cursor, TReadDirection direction);
  // Zeroes the statistics and sizes the cache; the kinds call it on open.
  virtual void PrepareCache();
  virtual void ReadHeader() = 0;
  virtual void WriteHeader(bool force) = 0;
  virtual void SetHeaderChanged() = 0;
  // Cuts the file at GetDataStart() (flushing when the table asks for
  // it) and marks the table changed; the kinds extend it.
  virtual void EmptyFile();

  // --- Table ------------------------------------------------------------------
  // The owning table's name and its database's name, for errors.
  virtual std::string GetTableName() const { return GetFileName(); }
  virtual std::string GetDatabaseName() const { return {}; }
  // The table is in a transaction: the cache grows instead of writing.
  virtual bool InTransaction() const { return false; }
  // The table has changed since its last flush (units at the end may
  // exist only in the cache).
  virtual bool TableChanged() const { return false; }
  virtual void SetTableChanged() {}
  // The session checks for changes itself before every step.
  virtual bool StrictChangeDetection() const { return false; }
  // Asks the cursor whether another writer changed the table since it last
  // looked; when it did, the table has refreshed its headers and caches
  // and the caller must ask again.
  virtual bool TableChangedForCursor(ITableReader*) { return false; }
  // The session flushes to disk after each write.
  virtual bool ForceBufferFlush() const { return false; }
  // Called before the cache writes changed units to make room (outside a
  // flush): a file whose units name units of another file writes those
  // first here, so that no unit on disk names one that is not.
  virtual void BeforeWritingForSpace() {}

  // --- Changes that can be put back -----------------------------------------
  // The log that sees every write before it is made; nullptr: none.
  void SetWriteLog(TFileWriteLog* log) { writeLog_ = log; }
  // From here until EndSavepoint or RollbackSavepoint, the cache notes
  // each unit the first time it is handed out dirty, becomes dirty or is
  // written while dirty, with the image it had when it was dirty before
  // (a copy made then), so that the cache can be put back.
  void BeginSavepoint();
  // Forgets the notes: the changes stay.
  void EndSavepoint();
  // Puts the cache back as it was at BeginSavepoint, for a file that
  // holds again what it held then: every noted unit that was dirty gets
  // its image back (dirty), every other noted unit leaves the cache (a
  // pinned one is read again), and so does every unit above unitCount.
  void RollbackSavepoint(int32_t unitCount);
  bool InSavepoint() const { return savepoint_; }

  // --- Statistics and state -------------------------------------------------
  int32_t Hits() const { return hits_; }
  int32_t Misses() const { return misses_; }
  int32_t Reads() const { return reads_; }
  int64_t BytesRead() const { return bytesRead_; }
  int32_t Writes() const { return writes_; }
  int32_t CachedCount() const { return static_cast<int32_t>(cache_.Size()); }
  int32_t CacheCapacity() const { return capacity_; }
  // The cached buffer of number, nullptr when not cached (no pin).
  TBuffer* FindCached(int32_t number) const { return cache_.Find(number); }
  // Buffer numbers from the most to the least recently used.
  std::vector<int32_t> RecencyOrder() const;

 protected:
  void BeforeWriteAt(int64_t offset, int64_t count) override;

 private:
  TBuffer* ObtainBuffer(int32_t indexNo, int32_t number);
  TBuffer* FindVictim() const;
  void InsertCached(std::unique_ptr<TBuffer> buffer);
  std::unique_ptr<TBuffer> RemoveCached(TBuffer* buffer);
  // A buffer for a unit not cached: a spare one when there is one of the
  // image size, else a new one.
  std::unique_ptr<TBuffer> TakeBuffer();
  // Keeps a buffer that left the cache for reuse (freed when the spares
  // already match the cache's capacity).
  void KeepSpare(std::unique_ptr<TBuffer> buffer);
  void LoadBuffers(int32_t indexNo, int32_t number, TBuffer*& buffer, TReadDirection direction, int32_t count);
  bool FreeOneBuffer();
  void AddRecent(TBuffer* buffer);
  void MoveToRecent(TBuffer* buffer);
  void Unlink(TBuffer* buffer);
  // Gives the buffer's recency slot back (the buffer leaves the cache).
  void ReleaseRecencySlot(TBuffer* buffer);
  void AddClean(int32_t slot);
  void UnlinkClean(int32_t slot);
  // The dirty set holds exactly the cached buffers marked dirty.
  friend class TDirtyFlag;
  friend class TBuffer;
  void DirtyChanged(TBuffer* buffer);
  void EnterDirtySet(TBuffer* buffer);
  void LeaveDirtySet(TBuffer* buffer);
  // In a savepoint: notes a dirty unit not noted yet with a copy of its
  // image (it was dirty when the savepoint began).
  void NoteDirtyUnit(TBuffer* buffer);
  // Puts a unit into the cache without making room (a savepoint's
  // rollback must not write).
  void InsertRestored(std::unique_ptr<TBuffer> buffer);

  std::vector<uint8_t> readBlock_;
  int32_t readSize_ = 0;
  int64_t readOffset_ = 0;
  std::vector<uint8_t> writeBlock_;
  // The recency list, most recent first, over small slot numbers: the
  // links live in compact arrays rather than in the buffers, so that moving
  // a buffer to the front does not touch two other, cold buffers.
  // Each slot is also in the clean list while its buffer is cached and
  // not dirty: the same order, except that a buffer written back enters
  // it at the most recent end.
  struct TRecencyLinks {
    int32_t Prev = -1;  // towards the most recent end
    int32_t Next = -1;  // towards the least recent end
    int32_t CleanPrev = -1;
    int32_t CleanNext = -1;
    bool InClean = false;
  };
  std::vector<TRecencyLinks> links_;
  std::vector<TBuffer*> slotBuffers_;
  std::vector<int32_t> freeSlots_;
  int32_t mostRecent_ = -1;
  int32_t leastRecent_ = -1;
  int32_t cleanMostRecent_ = -1;
  int32_t cleanLeastRecent_ = -1;
  // Declared before cache_: buffers freed with the cache leave it.
  std::vector<TBuffer*> dirty_;
  TBufferMap cache_;
  // Buffers that left the cache (a refresh drops every cached unit, a trim
  // the oldest ones): they serve the next misses without an allocation
  // each. Released when the file closes.
  std::vector<std::unique_ptr<TBuffer>> spare_;
  int32_t capacity_ = 0;
  int32_t hits_ = 0;
  int32_t misses_ = 0;
  int32_t reads_ = 0;
  int64_t bytesRead_ = 0;
  int32_t writes_ = 0;
  int32_t readAheadSize_ = 1;
  TFileWriteLog* writeLog_ = nullptr;
  // A write-back's runs are being written (the log saw their units).
  bool writingUnits_ = false;
  bool savepoint_ = false;
  // Units noted in the savepoint: the image of a unit that was dirty
  // when the savepoint began, nullptr for one that was clean (or not
  // cached).
  std::unordered_map<int32_t, std::unique_ptr<TBuffer>> noted_;
  // Copies an ended savepoint noted, for the next one's notes (never in
  // the cache); freed when the file closes.
  static constexpr size_t kKeptNoteCopies = 8;
  std::vector<std::unique_ptr<TBuffer>> noteSpares_;
};

}  // namespace brdb
