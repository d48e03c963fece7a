// The rollback journal of one shared table ("<table>.jnl" beside the data
// file): the old bytes of every region a change of the table's files is
// about to overwrite, written before the change touches the files, so that
// a change cut short (its writer killed, a failed write) can be put back.
//
// A change of a shared table writes the data file's header last; its
// journal names the data header the files held before the change. So a
// journal is pending -- its change began and did not end -- exactly while
// the data file still holds that header: once the change writes its new
// header (with a new change counter) the journal is spent, and nothing has
// to be written to close it. Whoever holds the table's write lock (or the
// table exclusively) and finds a pending journal writes its old bytes back,
// cuts the files to their old sizes and moves the data header's change
// counter on, so that every process drops what it cached.
//
// Layout (little-endian). Header, 1024 bytes:
//   0   u32  magic "BRJN"
//   4   u32  version (1)
//   8   u64  change number (random; every record of the change carries it)
//   16  u32  flags (0)
//   20  u32  reserved
//   24  512  the data file's header before the change
//   536 u64  checksum of bytes 0..535
//   544      zero up to 1024
// Then records, each 8-byte aligned:
//   0   u64  change number
//   8   u8   type (1 old bytes of a region, 2 the size a file had)
//   9   u8   file (0 data, 1 index, 2 BLOB)
//   10  u16  reserved
//   12  u32  byte count of the region (0 for a size)
//   16  i64  file offset of the region, or the file's size
//   24  u64  checksum of bytes 0..23 and the region's bytes
//   32       the region's bytes, padded with zeros to a multiple of 8
// A record is taken only when its checksum and change number are right;
// the first one that is not ends the journal (a write cut short, or an
// older change's records behind this one's).
//
// Nothing is flushed to the disk unless asked: the operating system keeps
// what a killed process wrote, in the order it was written. A journal that
// must survive a power loss is flushed before the change touches the
// table's files (the session's ForceBufferFlush).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/engine_file.h"

namespace brdb {

inline constexpr size_t kJournalHeaderSize = 1024;
inline constexpr size_t kJournalDataHeaderSize = 512;

// One record of a journal, as read back.
struct TJournalRecord {
  uint8_t Type = 0;  // kJournalImage or kJournalSize
  uint8_t File = 0;  // 0 data, 1 index, 2 BLOB
  int64_t Offset = 0;  // region offset, or the size for kJournalSize
  std::vector<uint8_t> Bytes;
};

inline constexpr uint8_t kJournalImage = 1;
inline constexpr uint8_t kJournalSize = 2;

// A checksum for catching records that were not written whole (not a
// protection against deliberate change).
uint64_t JournalChecksum(const uint8_t* bytes, size_t count, uint64_t seed);

class TTableJournal {
 public:
  explicit TTableJournal(TFileRegistries& registries);
  ~TTableJournal();
  TTableJournal(const TTableJournal&) = delete;
  TTableJournal& operator=(const TTableJournal&) = delete;

  // Opens the journal name, shared. With create, a journal that does not
  // exist is made (a zero header, so that it can be seen through a
  // mapping); the caller holds the table's write lock, so that no
  // process is in the middle of a change. False when it does not exist
  // (or is being made by another process); raises other errors naming the
  // journal.
  bool Open(const std::string& name, bool inMemory, bool create);
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& Name() const { return file_.Name; }

  // --- Writing the records of one change ---------------------------------------
  // Starts a change whose files hold dataHeader (512 bytes) now.
  void Begin(const uint8_t* dataHeader);
  bool Begun() const { return begun_; }
  void AddImage(uint8_t file, int64_t offset, const uint8_t* bytes, size_t count);
  void AddSize(uint8_t file, int64_t size);
  // Writes what was added since the last Write (with the header the first
  // time), with flush also to the disk. Raises the write error naming the
  // journal.
  void Write(bool flush);
  // The change ended (or was put back): nothing more is added to it.
  void End() {
    begun_ = false;
    pending_.clear();
  }
  // Spoils the header of the journal, so that it is pending for no one
  // (its change was put back by its own writer, the table's header is as
  // before). Raises the write error naming the journal.
  void Cancel();

  // --- Reading -------------------------------------------------------------------
  // Whether the journal names dataHeader (the data file's 512 header bytes
  // now) as the header before its change: a change that began and did not
  // end. Looks through the journal's mapping when there is one, else reads.
  bool IsPendingFor(const uint8_t* dataHeader);
  // The same through the mapping only; false when there is none.
  bool SeenPendingFor(const uint8_t* dataHeader);
  // The journal's header can be seen through a mapping.
  bool Mapped() { return View() != nullptr; }
  // Reads the journal's records when it is pending for dataHeader (read
  // from the file, not a mapping); false when it is not.
  bool ReadPending(const uint8_t* dataHeader, std::vector<TJournalRecord>& records);

 private:
  bool HeaderPendingFor(const uint8_t* header, const uint8_t* dataHeader) const;
  // The mapping of the header (asked once per open); nullptr when none.
  const uint8_t* View();

  TEngineFile file_;
  bool begun_ = false;
  uint64_t change_ = 0;
  int64_t end_ = 0;              // where the next records go
  std::vector<uint8_t> pending_;  // header (first write) and records not yet written
  std::array<uint8_t, kJournalHeaderSize> header_{};
  const uint8_t* view_ = nullptr;
  bool viewAsked_ = false;
};

// The journal's name for a table's data file name.
std::string TableJournalName(const std::string& dataFileName, const std::string& dataExtension);

}  // namespace brdb
