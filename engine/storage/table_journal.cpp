/*
 * Keeps the old bytes of a table's files in a side file, so that an unfinished change can be
 * undone. Begin builds a header around the current data header, AddImage and AddSize append
 * checksummed records in memory, and Write sends what has gathered to the file, which must happen
 * before the table's files are touched. On the way back, HeaderPendingFor compares the stored data
 * header with the present one, and ReadPending returns the records up to the first one that does
 * not check out. The random change number ties the records to their header.
 */
#include "engine/storage/table_journal.h"

#include <cstring>
#include <random>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/path_helpers.h"
#include "engine/storage/format_io.h"

namespace brdb {

namespace {

constexpr uint32_t kMagic = 0x4E4A5242;  // "BRJN"
constexpr uint32_t kVersion = 1;
constexpr size_t kDataHeaderAt = 24;
constexpr size_t kHeaderChecksumAt = kDataHeaderAt + kJournalDataHeaderSize;  // 536
constexpr size_t kRecordHeaderSize = 32;
constexpr size_t kRecordChecksumAt = 24;

// Each step is reversible, so two different inputs never give the same result. Zero stays zero.
uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Zero is never handed out, so a zero-filled stretch of the file cannot pass for a record of the
// current change.
uint64_t NewChangeNumber() {
  static std::mt19937_64 numbers{[] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }()};
  uint64_t n = 0;
  while (n == 0) n = numbers();
  return n;
}

// Rounds up to a multiple of 8: 13 gives 16, 16 stays 16 and 0 stays 0.
size_t Padded(size_t n) { return (n + 7) / 8 * 8; }

}  // namespace

// A count of 45 takes one 32-byte round, one 8-byte word and 5 tail bytes. With a count of 0 the
// pointer is never read, so it may be null.
uint64_t JournalChecksum(const uint8_t* bytes, size_t count, uint64_t seed) {
  // Four independent lanes over 8-byte words, then the tail; each lane
  // multiplies, so a changed or moved word changes the result.
  constexpr uint64_t kP1 = 0x9E3779B185EBCA87ULL, kP2 = 0xC2B2AE3D27D4EB4FULL;
  uint64_t lane[4] = {seed ^ kP1, seed + kP2, seed, seed - kP1};
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (int l = 0; l < 4; ++l) {
      lane[l] += fmt::GetU64(bytes + i + 8 * static_cast<size_t>(l)) * kP2;
      lane[l] = (lane[l] << 31 | lane[l] >> 33) * kP1;
    }
  }
  // Starting from the count tells inputs apart that differ only in zero bytes at the end, which
  // the tail word alone would not show.
  uint64_t h = count;
  for (int l = 0; l < 4; ++l) h = (h ^ Mix(lane[l])) * kP1;
  for (; i + 8 <= count; i += 8) h = (h ^ Mix(fmt::GetU64(bytes + i))) * kP2;
  uint64_t tail = 0;
  for (size_t k = 0; i < count; ++i, ++k) tail |= static_cast<uint64_t>(bytes[i]) << (8 * k);
  return Mix(h ^ Mix(tail + kP1));
}

std::string TableJournalName(const std::string& dataFileName, const std::string& dataExtension) {
  return ChangeTableFileExt(dataFileName, dataExtension, ".jnl");
}

TTableJournal::TTableJournal(TFileRegistries& registries) : file_(registries) {}

TTableJournal::~TTableJournal() { Close(); }

bool TTableJournal::Open(const std::string& name, bool inMemory, bool create) {
  Close();
  file_.Name = name;
  file_.InMemory = inMemory;
  file_.Exclusive = false;
  file_.ReadOnly = false;
  try {
    file_.Open();
  } catch (const EBRDBEngineError& e) {
    // Being made by another process right now: seen at a later look.
    if (e.ErrorCode() == BRDB_OSEACCES) return false;
    // Only a missing file with create set goes on to be made; a missing file without create is an
    // ordinary false.
    if (e.ErrorCode() != BRDB_OSENOENT || !create) {
      if (e.ErrorCode() == BRDB_OSENOENT) return false;
      throw;
    }
    try {
      file_.CreateFile();
      // An all-zero header fails the magic test, so a new journal is pending for no one.
      const std::array<uint8_t, kJournalHeaderSize> zero{};
      file_.WriteBufferAt(0, zero.data(), static_cast<int64_t>(zero.size()));
      file_.Close();
    } catch (const EBRDBEngineError& made) {
      file_.Close();
      if (made.ErrorCode() == BRDB_OSEACCES) return false;
      throw;
    }
    file_.Exclusive = false;
    // Between the close and this open another process can take or remove the file, so both cases
    // count as not there yet.
    try {
      file_.Open();
    } catch (const EBRDBEngineError& again) {
      if (again.ErrorCode() == BRDB_OSEACCES || again.ErrorCode() == BRDB_OSENOENT) return false;
      throw;
    }
  }
  // A journal cut inside its header (made by a process that died at
  // once) gets a whole one, so that its mapping can be read; it holds no
  // change.
  if (!file_.ReadOnly && file_.GetFileSize() < static_cast<int64_t>(kJournalHeaderSize) && create) {
    const std::array<uint8_t, kJournalHeaderSize> zero{};
    file_.WriteBufferAt(0, zero.data(), static_cast<int64_t>(zero.size()));
  }
  return true;
}

const uint8_t* TTableJournal::View() {
  if (!file_.IsOpen()) return nullptr;
  if (!viewAsked_) {
    // A journal shorter than its header (its maker died at once) is read
    // instead: a mapping must not reach past the end of the file.
    if (file_.GetFileSize() >= static_cast<int64_t>(kJournalHeaderSize))
      view_ = file_.StartView(static_cast<int64_t>(kJournalHeaderSize));
    // Set even when no mapping came about, so the question is not repeated until Close resets it;
    // IsPendingFor then reads the file each time.
    viewAsked_ = true;
  }
  return view_;
}

void TTableJournal::Close() {
  view_ = nullptr;
  viewAsked_ = false;
  file_.Close();
  begun_ = false;
  pending_.clear();
}

// --- Writing ---------------------------------------------------------------------------

void TTableJournal::Begin(const uint8_t* dataHeader) {
  change_ = NewChangeNumber();
  header_.fill(0);
  fmt::PutU32(header_.data(), kMagic);
  fmt::PutU32(header_.data() + 4, kVersion);
  fmt::PutU64(header_.data() + 8, change_);
  std::memcpy(header_.data() + kDataHeaderAt, dataHeader, kJournalDataHeaderSize);
  // Must come after every field before it is filled in, the copied data header included.
  fmt::PutU64(header_.data() + kHeaderChecksumAt, JournalChecksum(header_.data(), kHeaderChecksumAt, 0));
  // The header leads the buffer, so the first Write puts it and the records gathered so far at the
  // file's start in one call.
  pending_.assign(header_.begin(), header_.end());
  // Each change overwrites the journal from the start. Longer leftovers of an earlier change may
  // remain behind it and are told apart by their change number.
  end_ = 0;
  begun_ = true;
}

void TTableJournal::AddImage(uint8_t file, int64_t offset, const uint8_t* bytes, size_t count) {
  const size_t at = pending_.size();
  pending_.resize(at + kRecordHeaderSize + Padded(count), 0);
  // Taken only after the resize, which may move the buffer. For 13 bytes the record occupies 32 +
  // 16 = 48.
  uint8_t* r = pending_.data() + at;
  fmt::PutU64(r, change_);
  r[8] = kJournalImage;
  r[9] = file;
  fmt::PutU32(r + 12, static_cast<uint32_t>(count));
  fmt::PutU64(r + 16, static_cast<uint64_t>(offset));
  if (count > 0) std::memcpy(r + kRecordHeaderSize, bytes, count);
  // The checksum of the first 24 bytes seeds that of the region, so one stored value covers both.
  // The padding is left out.
  const uint64_t head = JournalChecksum(r, kRecordChecksumAt, change_);
  fmt::PutU64(r + kRecordChecksumAt, JournalChecksum(r + kRecordHeaderSize, count, head));
}

void TTableJournal::AddSize(uint8_t file, int64_t size) {
  const size_t at = pending_.size();
  pending_.resize(at + kRecordHeaderSize, 0);
  uint8_t* r = pending_.data() + at;
  fmt::PutU64(r, change_);
  r[8] = kJournalSize;
  r[9] = file;
  // The size travels in the offset field; the byte count stays 0 from the resize.
  fmt::PutU64(r + 16, static_cast<uint64_t>(size));
  const uint64_t head = JournalChecksum(r, kRecordChecksumAt, change_);
  fmt::PutU64(r + kRecordChecksumAt, JournalChecksum(nullptr, 0, head));
}

void TTableJournal::Write(bool flush) {
  if (pending_.empty()) return;
  file_.WriteBufferAt(end_, pending_.data(), static_cast<int64_t>(pending_.size()));
  // Reached only when the write did not raise; otherwise position and buffer stay as they were.
  end_ += static_cast<int64_t>(pending_.size());
  pending_.clear();
  if (flush) file_.FlushFile();
}

void TTableJournal::Cancel() {
  begun_ = false;
  pending_.clear();
  // These 8 bytes cover the magic and version. The stored data header stays and may still match,
  // but the magic test then fails.
  const std::array<uint8_t, 8> zero{};
  file_.WriteBufferAt(0, zero.data(), static_cast<int64_t>(zero.size()));
}

// --- Reading ---------------------------------------------------------------------------

bool TTableJournal::HeaderPendingFor(const uint8_t* header, const uint8_t* dataHeader) const {
  // The data header's change counter comes first: it tells a spent
  // journal at the first word.
  if (std::memcmp(header + kDataHeaderAt, dataHeader, kJournalDataHeaderSize) != 0) return false;
  if (fmt::GetU32(header) != kMagic || fmt::GetU32(header + 4) != kVersion) return false;
  return fmt::GetU64(header + kHeaderChecksumAt) == JournalChecksum(header, kHeaderChecksumAt, 0);
}

bool TTableJournal::SeenPendingFor(const uint8_t* dataHeader) {
  const uint8_t* view = View();
  return view != nullptr && HeaderPendingFor(view, dataHeader);
}

bool TTableJournal::IsPendingFor(const uint8_t* dataHeader) {
  if (!file_.IsOpen()) return false;
  if (const uint8_t* view = View()) return HeaderPendingFor(view, dataHeader);
  std::array<uint8_t, kJournalHeaderSize> header{};
  // The read must reach through the checksum, 536 + 8 = 544 bytes; the zeros after it are not
  // needed.
  if (file_.ReadBufferAt(0, header.data(), static_cast<int64_t>(header.size()), true) <
      static_cast<int64_t>(kHeaderChecksumAt + 8))
    return false;
  return HeaderPendingFor(header.data(), dataHeader);
}

bool TTableJournal::ReadPending(const uint8_t* dataHeader, std::vector<TJournalRecord>& records) {
  records.clear();
  if (!file_.IsOpen()) return false;
  const int64_t size = file_.GetFileSize();
  if (size < static_cast<int64_t>(kJournalHeaderSize)) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  const int64_t got = file_.ReadBufferAt(0, bytes.data(), size, true);
  bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  if (bytes.size() < kJournalHeaderSize || !HeaderPendingFor(bytes.data(), dataHeader)) return false;
  const uint64_t change = fmt::GetU64(bytes.data() + 8);
  size_t at = kJournalHeaderSize;
  while (at + kRecordHeaderSize <= bytes.size()) {
    const uint8_t* r = bytes.data() + at;
    if (fmt::GetU64(r) != change) break;
    const uint8_t type = r[8];
    const size_t count = fmt::GetU32(r + 12);
    if ((type != kJournalImage && type != kJournalSize) || r[9] > 2) break;
    // The loop condition guarantees that the subtraction cannot wrap. This bound must hold before
    // the checksum runs over the region's bytes.
    if (count > bytes.size() - at - kRecordHeaderSize) break;
    const uint64_t head = JournalChecksum(r, kRecordChecksumAt, change);
    if (fmt::GetU64(r + kRecordChecksumAt) != JournalChecksum(r + kRecordHeaderSize, count, head)) break;
    TJournalRecord record;
    record.Type = type;
    record.File = r[9];
    record.Offset = static_cast<int64_t>(fmt::GetU64(r + 16));
    // The field is stored unsigned, so a set top bit shows up here as a negative offset.
    if (record.Offset < 0) break;
    record.Bytes.assign(r + kRecordHeaderSize, r + kRecordHeaderSize + count);
    records.push_back(std::move(record));
    // Steps over the padding too: a 13-byte region at 1024 puts the next record at 1072.
    at += kRecordHeaderSize + Padded(count);
  }
  // True even with no records: the header alone makes the journal pending.
  return true;
}

}  // namespace brdb
