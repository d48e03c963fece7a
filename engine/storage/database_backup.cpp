/*
 * Writes tables of a database into one backup file, reads such a file's header, and restores
 * chosen tables from it. The file is a header followed by each table's data, index and, if it has
 * BLOB fields, BLOB image, with no directory of offsets, so reader and writer must agree on the
 * exact sequence. Backup copies each table under its read lock. Restore first unpacks all wanted
 * images into temporary files and only then swaps them in, under the transaction lock and the
 * write locks of all tables. Failures derived from std::exception are logged and become a false
 * result in both operations.
 */
#include "engine/storage/database_backup.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>

#include "engine/foundation/date_time_format.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/engine_signature.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/file_copy.h"
#include "engine/storage/format_io.h"
#include "engine/storage/local_table_files.h"
#include "engine/storage/table_swap.h"
#include "platform/os/env.h"

namespace brdb {

// --- Sources ----------------------------------------------------------------------------

void TMemoryBackupSource::Read(void* buffer, int64_t count) {
  // The end of the memory is not checked here: the caller must first compare count with
  // Remaining(), as TBackupReader::Take does.
  if (count <= 0) return;
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(count));
  position_ += static_cast<size_t>(count);
}

int64_t TFileBackupSource::Remaining() {
  // What is left is the file size less the current position; a position past the end counts as
  // nothing left, so callers never see a negative number.
  int64_t left = file_.GetFileSize() - file_.Seek(1, 0);
  return left < 0 ? 0 : left;
}

void TFileBackupSource::Read(void* buffer, int64_t count) {
  if (count > 0) file_.ReadBuffer(buffer, count, false);
}

// --- Names and fields ---------------------------------------------------------------------

bool IsPlainBackupName(std::string_view name) {
  // Names end up in file paths, so separators, drive colons, control characters and any ".." are
  // refused, the last even inside a name such as "a..b". Bytes from 0x80 up pass, which lets UTF-8
  // names through.
  if (name.empty() || name.size() > kShortTextMax || TrimBlanks(name).empty()) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

void TBackupReader::RaiseBadFile() const {
  TErrorContext context;
  context.Code = BRDB_BADSIGNATURE;
  context.Table = fileName_;
  RaiseEngineError(context);
}

void TBackupReader::Take(void* buffer, int64_t count) {
  // Compared before the read, so a cut-off file or an oversized length raises the bad-file error
  // and the buffer is left untouched.
  if (count < 0 || count > source_.Remaining()) RaiseBadFile();
  source_.Read(buffer, count);
}

// One length byte, then that many characters. A length of 0 gives an empty name, which
// IsPlainBackupName refuses.
std::string TBackupReader::ReadName() {
  uint8_t length = 0;
  Take(&length, 1);
  std::string name(length, '\0');
  Take(name.data(), length);
  if (!IsPlainBackupName(name)) RaiseBadFile();
  return name;
}

uint32_t TBackupReader::ReadBlobFieldCount() {
  uint8_t bytes[4];
  Take(bytes, 4);
  uint32_t count = fmt::GetU32(bytes);
  // The same limit caps the count in BlobFieldCountOf, so a backup written here passes this test.
  if (count > kMaxBackupBlobFields) RaiseBadFile();
  return count;
}

int64_t TBackupReader::ReadImageSize() {
  uint8_t bytes[8];
  Take(bytes, 8);
  auto size = static_cast<int64_t>(fmt::GetU64(bytes));
  // A stored value with the top bit set turns negative in the cast and is refused before any
  // arithmetic uses it.
  if (size < 0) RaiseBadFile();
  // The fewest bytes an image of this size can take.
  int64_t chunks = size / kCopyPieceSize + (size % kCopyPieceSize != 0 ? 1 : 0);
  int64_t needed = size;
  // The smaller of the raw size and 17 + 5 * chunks is required. An image of two pieces and one
  // byte makes 3 chunks, so 32 bytes must remain; a 10-byte image needs only 10. The test on
  // chunks keeps the product from overflowing, and for larger counts needed stays at the full
  // size.
  if (chunks <= (INT64_MAX - 17) / 5) needed = std::min(size, 17 + 5 * chunks);
  if (needed > source_.Remaining()) RaiseBadFile();
  return size;
}

// Lays out 32 fixed bytes (signature, version, time), the description, a 4-byte table count and
// the names. ReadBackupHeader reads the same order, so a change to one needs the same change in
// the other.
std::vector<uint8_t> EncodeBackupHeader(const TBackupHeader& header) {
  std::vector<uint8_t> out(16 + 8 + 8);
  std::memcpy(out.data(), header.Signature.data(), 16);
  fmt::PutU64(out.data() + 16, static_cast<uint64_t>(header.Version));
  fmt::PutF64(out.data() + 24, header.BackupTime);
  auto appendText = [&out](std::string_view text) {
    // The length byte is taken from the shortened text, not from the original, so it agrees with
    // the bytes that follow it.
    std::string cut = ShortText(text);
    out.push_back(static_cast<uint8_t>(cut.size()));
    out.insert(out.end(), cut.begin(), cut.end());
  };
  appendText(header.Description);
  uint8_t count[4];
  fmt::PutU32(count, static_cast<uint32_t>(header.Tables.size()));
  out.insert(out.end(), count, count + 4);
  for (const std::string& name : header.Tables) appendText(name);
  return out;
}

TBackupHeader ReadBackupHeader(TBackupSource& source, const std::string& fileName,
                               const TMD5Digest& currentDigest, const TMD5Digest& defaultDigest) {
  // On success the source stands just behind the last table name, which is where the first table
  // image begins; TRestore::Run continues from there.
  TBackupReader reader(source, fileName);
  TBackupHeader header;
  // The smallest header is 37 bytes: 32 fixed ones, a zero description length and a zero table
  // count. This one test covers the direct reads up to and including the length byte.
  if (source.Remaining() < 16 + 8 + 8 + 1 + 4) reader.RaiseBadFile();
  source.Read(header.Signature.data(), 16);
  // Either the engine's current signature or the default one is accepted; the rest of the header
  // is not looked at otherwise.
  if (header.Signature != currentDigest && header.Signature != defaultDigest) reader.RaiseBadFile();
  uint8_t fixed[16];
  source.Read(fixed, 16);
  header.Version = static_cast<int64_t>(fmt::GetU64(fixed));
  header.BackupTime = fmt::GetF64(fixed + 8);
  uint8_t length = 0;
  source.Read(&length, 1);
  if (length > source.Remaining()) reader.RaiseBadFile();
  header.Description.resize(length);
  source.Read(header.Description.data(), length);
  uint8_t countBytes[4];
  // Checked again because the description may have used up the bytes that the first test counted
  // for the table count.
  if (source.Remaining() < 4) reader.RaiseBadFile();
  source.Read(countBytes, 4);
  auto count = static_cast<int32_t>(fmt::GetU32(countBytes));
  // Bounds the count before memory is reserved for it. A stored value above INT32_MAX turns
  // negative and fails too, and the product is taken in 64 bits so that it cannot wrap.
  if (count < 0 || count > kMaxBackupTables ||
      static_cast<int64_t>(count) * kMinBackupTableBytes > source.Remaining())
    reader.RaiseBadFile();
  header.Tables.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) header.Tables.push_back(reader.ReadName());
  return header;
}

// --- Operations -------------------------------------------------------------------------------

namespace {

constexpr const char* kRestoreTempExtension = ".rst";

std::string NumberText(int64_t value) {
  char digits[24];
  // The longest value, -9223372036854775808, takes 20 characters, so the 24-byte buffer is enough
  // and ec needs no test.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, end);
}

std::string NowText() { return TryFormatDateTime("c", Now()).value_or(""); }

TMD5Digest DefaultSignatureDigest() { return MD5OfString(kEngineSignature); }

// Runs a release at the end of a scope unless it ran already; a failure
// there is dropped (the scope is already failing).
class TRelease {
 public:
  explicit TRelease(std::function<void()> release) : release_(std::move(release)) {}
  ~TRelease() {
    if (!release_) return;
    try {
      release_();
    } catch (...) {
    }
  }
  // Runs the release now; its failure propagates.
  void ReleaseNow() {
    // The function is moved out before it is called, so if it throws, the destructor finds nothing
    // left and does not run it a second time.
    auto release = std::move(release_);
    release_ = nullptr;
    if (release) release();
  }
  TRelease(const TRelease&) = delete;
  TRelease& operator=(const TRelease&) = delete;

 private:
  std::function<void()> release_;
};

// Used in the catch handlers of backup and restore, where a failing log would otherwise escape
// from functions that report errors by returning false.
void LogQuietly(TDataDirectory& database, const std::string& text) {
  try {
    database.DoLog(text);
  } catch (...) {
  }
}

uint32_t BlobFieldCountOf(TDataTable& table) {
  // Only local files give a real count; other kinds report 1 or 0. For the layout of the backup it
  // matters only whether the count is zero.
  if (auto* local = dynamic_cast<TLocalTableFiles*>(&table.Files()))
    return std::min<uint32_t>(local->Data().GetBlobFieldCount(), kMaxBackupBlobFields);
  return table.Files().HasBlobFields() ? 1 : 0;
}

void AppendShortName(std::vector<uint8_t>& out, const std::string& name) {
  // The length must fit in one byte, so callers shorten the name first.
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

void AppendI64(std::vector<uint8_t>& out, int64_t value) {
  uint8_t bytes[8];
  fmt::PutU64(bytes, static_cast<uint64_t>(value));
  out.insert(out.end(), bytes, bytes + 8);
}

// Writes one file part of a table image: name, (BLOB count), size, image.
void BackupFilePart(TDataDirectory& database, TEngineFile& stream, const TTableFileNames& names,
                    const std::string& path, const std::string& tableName, const char* label,
                    const uint32_t* blobFieldCount, int level) {
  TDataEngine& engine = database.Session().Engine();
  TEngineFile file(engine.Files());
  file.Name = path;
  file.InMemory = names.InMemory;
  file.Temporary = names.Temporary;
  file.ReadOnly = true;
  file.Open();
  // The size goes into the stream ahead of the image, so it has to be known now; the comparison at
  // the end of this function catches a file whose length changed during the copy.
  const int64_t size = file.GetFileSize();
  std::vector<uint8_t> part;
  std::string_view last = path;
  // Only the last path component is stored: "/db/orders.dat" becomes "orders.dat". A name with a
  // separator would be refused by ReadName on restore.
  if (size_t delim = last.find_last_of("/\\"); delim != std::string_view::npos)
    last.remove_prefix(delim + 1);
  AppendShortName(part, ShortText(last));
  // Passed for the data part only, matching ReadImage, which expects the count between the data
  // file's name and its size.
  if (blobFieldCount != nullptr) {
    uint8_t count[4];
    fmt::PutU32(count, *blobFieldCount);
    part.insert(part.end(), count, count + 4);
  }
  AppendI64(part, size);
  stream.WriteBuffer(part.data(), static_cast<int64_t>(part.size()));
  database.DoLog("Backing up table " + tableName + label + NumberText(size) + " bytes");
  file.BackupToStream(stream, level, database.GetProgressStep(),
                      [&database](const std::string& name, int percent) {
                        database.DoProgress(name, percent);
                      });
  // The image runs to the file's end; a file that changed meanwhile would
  // make it disagree with the size recorded before it.
  if (file.GetFileSize() != size) file.RaiseError(BRDB_READERR);
}

// Finishes a swap (optimise, alter, restore) that a dead process left
// half done, so that the backup never takes a mix of old and new files.
void RecoverTable(TDataDirectory& database, const std::string& name) {
  // A table that already has an object in this database is left alone, as is an in-memory
  // database; the swap recovery works on files by name, before the table is opened.
  if (database.IsInMemory() || database.FindTableObject(name) != nullptr) return;
  const TEngineSettings& s = database.Session().Engine().Settings;
  const TTableFileSet current = TableFileSetOf(database, name, false);
  const TTableFileSet backup = TableFileSetOf(database, name, true);
  for (const std::string& finding : RecoverTableSwap(database.Session().Engine().Files(), current, backup,
                                                     TableSwapJournalName(current.Data, s.TableDataExtension),
                                                     TableWorkListName(current.Data, s.TableDataExtension)))
    database.DoLog(finding);
}

void BackupTable(TDataDirectory& database, TEngineFile& stream, const std::string& name,
                 int level) {
  database.DoLog("Starting backup of table " + name);
  // Must come before OpenTable, since the recovery may replace the very files that the open would
  // read.
  RecoverTable(database, name);
  TOpenTableOptions options;
  options.ValidateHeaders = true;
  TDataTable* table = database.OpenTable(name, name, options);
  // The guards are destroyed in reverse order, so on a failure the read lock is given back before
  // the table that supplied the lock entry is closed.
  TRelease close([&] { database.CloseTable(table, false, false); });
  TDataTableLocks* entry = table->LockEntry();
  // Remembers whether LockRead succeeded, so that a table without a lock entry, or a lock not
  // obtained, is not unlocked later.
  bool tookRead = entry != nullptr && entry->LockRead();
  TRelease unlockRead([&] {
    if (tookRead) entry->UnlockRead();
  });
  // Nor the half of a change whose writer died.
  table->RecoverPendingChange();
  const TTableFileNames names = table->FileNames(true);
  const uint32_t blobFieldCount = BlobFieldCountOf(*table);
  BackupFilePart(database, stream, names, names.Data, name, " (data) ", &blobFieldCount, level);
  BackupFilePart(database, stream, names, names.Index, name, " (index) ", nullptr, level);
  // The BLOB part is present exactly when the stored count is above zero; ReadImage relies on the
  // same condition to know whether a third image follows.
  if (blobFieldCount > 0)
    BackupFilePart(database, stream, names, names.Blob, name, " (BLOBs) ", nullptr, level);
  // Released by hand on the normal path so that a failing unlock or close makes the backup fail;
  // the destructors would drop the error.
  unlockRead.ReleaseNow();
  close.ReleaseNow();
  database.DoLog("Backup of table " + name + " completed");
}

// The database-wide transaction lock for a scope.
class TTransactionLock {
 public:
  // A null pointer means there is nothing to lock, and the object then does nothing.
  explicit TTransactionLock(TDataDirectoryLocks* locks) : locks_(locks) {
    if (locks_) locks_->LockTransaction();
  }
  ~TTransactionLock() {
    try {
      Release();
    } catch (...) {
    }
  }
  void Release() {
    TDataDirectoryLocks* locks = locks_;
    // Cleared before the unlock, so the destructor does not unlock again after a call to Release,
    // even one that threw.
    locks_ = nullptr;
    if (locks) locks->UnlockTransaction();
  }

 private:
  TDataDirectoryLocks* locks_;
};

}  // namespace

bool BackupDatabase(TDataDirectory& database, const std::string& fileName,
                    const std::string& description, const std::vector<std::string>& tables,
                    int compressionLevel) {
  const std::string databaseName = database.GetDatabaseName();
  try {
    TDataEngine& engine = database.Session().Engine();
    // An open transaction is committed before the transaction lock is taken further down.
    database.CommitOpenTransaction();
    database.DoLog("Backup of database " + databaseName + " started at " + NowText());
    // Only plain table names: each becomes one file name in the backup.
    std::vector<std::string> names;
    for (const std::string& t : tables) {
      std::string name(TrimBlanks(t));
      // All names are checked before the backup file is created, so a bad one leaves no file
      // behind.
      if (!IsPlainBackupName(name)) engine.RaiseError(BRDB_OSENOENT, name);
      names.push_back(name);
    }
    if (names.size() > static_cast<size_t>(kMaxBackupTables))
      engine.RaiseError(BRDB_BADSIGNATURE, fileName);
    // Levels outside the range are pulled in without an error: 12 becomes 9 and -1 becomes 0.
    const int level = std::clamp(compressionLevel, 0, 9);

    TTransactionLock transaction(database.Locks());
    TEngineFile stream(engine.Files());
    stream.Name = fileName;
    // Outside the inner try on purpose of cleanup: if the creation itself fails, nothing is
    // deleted. From the next block on, any failure closes and removes the partial file.
    stream.CreateFile();
    database.DoLog("Backup file " + fileName + " created");
    try {
      TBackupHeader header;
      header.Signature = engine.SignatureDigest();
      header.BackupTime = Now();
      header.Description = description;
      // The header lists the names in the order in which the loop below writes the images; the
      // restore reads as many images as there are names.
      header.Tables = names;
      std::vector<uint8_t> bytes = EncodeBackupHeader(header);
      stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      for (const std::string& name : names) BackupTable(database, stream, name, level);
      stream.FlushFile();
      stream.Close();
    } catch (...) {
      stream.Close();
      try {
        // A failure to delete is dropped so that the rethrow below still carries the error that
        // stopped the backup.
        stream.DeleteFile();
      } catch (...) {
      }
      throw;
    }
    transaction.Release();
    database.DoLog("Backup of database " + databaseName + " completed at " + NowText());
    return true;
  } catch (const std::exception& e) {
    LogQuietly(database, "Error during backup of database " + databaseName + " - " + e.what());
    return false;
  }
}

bool ReadBackupInfo(TDataDirectory& database, const std::string& fileName,
                    std::string& description, std::vector<std::string>& tables,
                    TDateTime& backupTime) {
  // Reads only the header, no table image. The three results are assigned after the whole header
  // has been accepted, so a false return leaves the caller's values as they were; nothing is
  // logged.
  try {
    TDataEngine& engine = database.Session().Engine();
    TEngineFile file(engine.Files());
    file.Name = fileName;
    file.Exclusive = true;
    file.ReadOnly = true;
    file.Open();
    TFileBackupSource source(file);
    TBackupHeader header =
        ReadBackupHeader(source, fileName, engine.SignatureDigest(), DefaultSignatureDigest());
    description = std::move(header.Description);
    tables = std::move(header.Tables);
    backupTime = header.BackupTime;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

enum { kDataPart, kIndexPart, kBlobPart, kPartCount };

// One table taken from the backup: its images sit in temporary files of
// the directory, named in the table's work list before they are created,
// until every image of the backup has been read.
struct TRestoredTable {
  std::string Name;
  std::string Final[kPartCount];
  std::string Backup[kPartCount];
  std::string Temp[kPartCount];  // empty when the backup has no such part
  std::unique_ptr<TTableWorkList> WorkList;
};

// Restores in two phases: ReadImage goes through the stream once and fills temporary files, then
// Install swaps them in. A damaged image found in the first phase therefore leaves the existing
// tables unreplaced. The stream and the database are held by reference and must outlive the
// object.
class TRestore {
 public:
  TRestore(TDataDirectory& database, const std::string& fileName, TEngineFile& stream)
      : database_(database),
        engine_(database.Session().Engine()),
        fileName_(fileName),
        stream_(stream),
        source_(stream),
        reader_(source_, fileName),
        inMemory_(database.IsInMemory()) {}

  // Removes every temporary file left; never throws.
  ~TRestore() {
    // This body runs before the members are destroyed, so the temporary files go while tables_ and
    // its work lists still exist. Files dropped from the list by Forget are not touched.
    for (const std::string& name : temporaries_) DeleteQuietly(name);
  }

  void Run(const std::vector<std::string>& wanted) {
    TBackupHeader header =
        ReadBackupHeader(source_, fileName_, engine_.SignatureDigest(), DefaultSignatureDigest());
    // Each image must be passed over in turn, wanted or not, because the next one's position is
    // known only from reading the one before. The header's names supply just the count; ReadImage
    // takes each table's name from its data file name.
    for (size_t i = 0; i < header.Tables.size(); ++i) ReadImage(wanted);
    Install();
  }

 private:
  void ReadImage(const std::vector<std::string>& wanted) {
    const TEngineSettings& s = engine_.Settings;
    std::string dataName = reader_.ReadName();
    uint32_t blobFieldCount = reader_.ReadBlobFieldCount();
    int64_t dataSize = reader_.ReadImageSize();
    std::string bare = ExtractBareFileName(dataName, s.TableDataExtension);
    // Checked again because removing the extension can leave nothing: a stored name made up of the
    // extension alone passed ReadName.
    if (!IsPlainBackupName(bare)) reader_.RaiseBadFile();
    // The wanted names are trimmed and stripped of the data extension as well, so a table may be
    // asked for with or without it.
    bool restore = std::any_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
      return CompareShortText(ExtractBareFileName(TrimBlanks(w), s.TableDataExtension), bare) == 0;
    });
    // A table listed twice in the backup is taken from its first image.
    for (const TRestoredTable& t : tables_)
      if (CompareShortText(t.Name, bare) == 0) restore = false;
    if (!restore) {
      // An unwanted table is still consumed part by part in the order written, including each name
      // and size; missing one would make the next read start in the middle of an image.
      stream_.SkipStreamImage(stream_, dataSize);
      reader_.ReadName();
      stream_.SkipStreamImage(stream_, reader_.ReadImageSize());
      if (blobFieldCount > 0) {
        reader_.ReadName();
        stream_.SkipStreamImage(stream_, reader_.ReadImageSize());
      }
      return;
    }
    database_.DoLog("Starting restore of table " + bare);
    TRestoredTable table;
    table.Name = bare;
    const std::string base = database_.Path() + bare;
    table.Final[kDataPart] = base + s.TableDataExtension;
    table.Final[kIndexPart] = base + s.TableIndexExtension;
    table.Final[kBlobPart] = base + s.TableBlobExtension;
    table.Backup[kDataPart] = base + s.TableDataBackupExtension;
    table.Backup[kIndexPart] = base + s.TableIndexBackupExtension;
    table.Backup[kBlobPart] = base + s.TableBlobBackupExtension;
    // The directory path counts towards the limit, so a name short enough in the backup can still
    // be refused here, before the existing table is touched.
    for (const std::string& name : table.Final)
      if (name.size() > kShortTextMax) reader_.RaiseBadFile();
    ReleaseTableObject(bare);
    // An earlier operation on the table that died is finished or cleared
    // first; its files are then named by this restore's own list.
    if (!inMemory_)
      for (const std::string& finding : RecoverTableSwap(engine_.Files(), FileSet(table.Final), FileSet(table.Backup),
                                                         JournalOf(table), WorkListOf(table)))
        database_.DoLog(finding);
    table.WorkList = std::make_unique<TTableWorkList>(engine_.Files(), inMemory_, WorkListOf(table));
    // Kept from here on, so that a failure deletes the temporaries before
    // the list naming them.
    tables_.push_back(std::move(table));
    // The local table was moved from, so work goes on with the stored element. The reference stays
    // valid because tables_ does not grow again during this call.
    TRestoredTable& t = tables_.back();
    t.Temp[kDataPart] = RestorePart(t, kDataPart, " (data) ", dataSize);
    // The stored index and BLOB names are checked and then dropped; the final names were all built
    // from the data name above.
    reader_.ReadName();
    t.Temp[kIndexPart] = RestorePart(t, kIndexPart, " (indexes) ", reader_.ReadImageSize());
    if (blobFieldCount > 0) {
      reader_.ReadName();
      t.Temp[kBlobPart] = RestorePart(t, kBlobPart, " (BLOBs) ", reader_.ReadImageSize());
    }
  }

  // A table open in this database cannot be replaced under its users; an
  // idle object kept open lets go of its files.
  void ReleaseTableObject(const std::string& name) {
    TDataTable* table = database_.FindTableObject(name);
    if (table == nullptr) return;
    // Raises while the table has users or a transaction, and checks again after closing, since the
    // object must be gone before its files can be replaced.
    if (table->OpenCount() > 0 || table->InTransaction())
      engine_.RaiseError(BRDB_OSEACCES, table->GetMessageName());
    database_.CloseTable(table, true, true);
    if (database_.FindTableObject(name) != nullptr)
      engine_.RaiseError(BRDB_OSEACCES, name);
  }

  static TTableFileSet FileSet(const std::string (&names)[kPartCount]) {
    return {names[kDataPart], names[kIndexPart], names[kBlobPart]};
  }
  std::string JournalOf(const TRestoredTable& table) const {
    return TableSwapJournalName(table.Final[kDataPart], engine_.Settings.TableDataExtension);
  }
  std::string WorkListOf(const TRestoredTable& table) const {
    return TableWorkListName(table.Final[kDataPart], engine_.Settings.TableDataExtension);
  }

  std::string RestorePart(const TRestoredTable& table, int part, const char* label, int64_t size) {
    TEngineFile file(engine_.Files());
    file.InMemory = inMemory_;
    file.Name = engine_.GetUniqueFileName(database_.Path(), kRestoreTempExtension, inMemory_);
    table.WorkList->Add(file.Name);
    file.CreateFile();
    // Noted only once the file exists, so the destructor does not try to delete a name for which
    // the creation failed.
    temporaries_.push_back(file.Name);
    database_.DoLog("Restoring table " + table.Name + label + NumberText(size) + " bytes");
    // Progress is reported under the table's final file name, as the temporary name would mean
    // nothing to the listener.
    const std::string& finalName = table.Final[part];
    file.RestoreFromStream(stream_, size, database_.GetProgressStep(),
                           [this, &finalName](const std::string&, int percent) {
                             database_.DoProgress(finalName, percent);
                           });
    // The contents are flushed and the handle closed before Install starts moving the file.
    file.FlushFile();
    file.Close();
    return file.Name;
  }

  // Puts every restored table in place, each through the table swap, so
  // that a crash leaves each table wholly old or wholly restored. Before
  // anything moves, every file to be replaced must be free: a table open
  // elsewhere stops the restore with no table changed.
  void Install() {
    for (const TRestoredTable& t : tables_)
      for (const std::string& name : t.Final) CheckReplaceable(name);
    // Tables are swapped one after another, not as a group. If the second of three fails, the
    // first stays restored, the third keeps its old files, and their unused temporaries are
    // deleted by the destructor.
    for (TRestoredTable& t : tables_) {
      try {
        SwapInTableFiles(engine_.Files(), inMemory_, FileSet(t.Final), FileSet(t.Temp), FileSet(t.Backup),
                         false, JournalOf(t));
      } catch (...) {
        // A journal left behind owns the temporaries: the next open of the
        // table finishes the swap with them.
        if (!inMemory_ && EnvOf().FileExists(JournalOf(t))) Forget(t);
        throw;
      }
      // The swap has used the temporary files, so they leave the deletion list before the work
      // list that names them is finished.
      Forget(t);
      t.WorkList->Finish();
    }
    for (const TRestoredTable& t : tables_)
      database_.DoLog("Restore of table " + t.Name + " completed");
  }

  // The temporaries of t are no longer this restore's to delete.
  void Forget(const TRestoredTable& t) {
    for (const std::string& name : t.Temp)
      temporaries_.erase(std::remove(temporaries_.begin(), temporaries_.end(), name), temporaries_.end());
  }

  brask::os::Env& EnvOf() {
    brask::os::Env* env = engine_.Files().GetEnv();
    return env != nullptr ? *env : *brask::os::Env::Default();
  }

  // Raises BRDB_OSEACCES naming the file when someone holds it open.
  void CheckReplaceable(const std::string& name) {
    // A file that does not exist yet blocks nothing, for example when the table is new to this
    // database.
    if (inMemory_ || !engine_.FileExists(name, false)) return;
    brask::os::OpenFlags flags;
    // An exclusive open serves as the test for other users. The handle is closed at once because
    // the swap has to replace the file itself.
    flags.Exclusive = true;
    brask::os::Env& env = EnvOf();
    const brask::os::FileHandle h = env.OpenFile(name, flags);
    // The code raised is derived from the system's last error, read right after the failed open,
    // before another call could change it.
    if (h == brask::os::kInvalidHandle) engine_.RaiseError(OSErrorToErrorCode(brask::os::Env::LastError()), name);
    env.CloseFile(h);
  }

  void DeleteQuietly(const std::string& name) {
    // Called from the destructor, where an exception getting out would end the program; a file
    // that cannot be deleted is left behind.
    try {
      TEngineFile file(engine_.Files());
      file.InMemory = inMemory_;
      file.Name = name;
      file.DeleteFile();
    } catch (...) {
    }
  }

  TDataDirectory& database_;
  TDataEngine& engine_;
  std::string fileName_;
  TEngineFile& stream_;
  // The order of these two matters: members are initialised as declared, and reader_ is built on
  // source_. Both work on stream_, so skipping an image through the stream also moves what the
  // reader sees next.
  TFileBackupSource source_;
  TBackupReader reader_;
  bool inMemory_;
  std::vector<TRestoredTable> tables_;
  std::vector<std::string> temporaries_;
};

}  // namespace

bool RestoreDatabase(TDataDirectory& database, const std::string& fileName,
                     const std::vector<std::string>& tables) {
  const std::string databaseName = database.GetDatabaseName();
  try {
    TDataEngine& engine = database.Session().Engine();
    database.CommitOpenTransaction();
    database.DoLog("Restore of database " + databaseName + " started at " + NowText());
    if (database.ReadOnly()) database.CheckWritable(databaseName);
    // The transaction lock is taken first and the table write locks after it; they are released in
    // the opposite order, on failure as well.
    TTransactionLock transaction(database.Locks());
    TEngineFile stream(engine.Files());
    stream.Name = fileName;
    // Opened exclusively and read-only, so the backup file cannot be opened for writing elsewhere
    // while its images are read.
    stream.Exclusive = true;
    stream.ReadOnly = true;
    stream.Open();
    database.DoLog("Backup file " + fileName + " read");
    TDataDirectoryLocks* locks = database.Locks();
    if (locks) locks->LockAllTablesWrite();
    TRelease unlockWrite([locks] {
      if (locks) locks->UnlockAllTablesWrite();
    });
    {
      // The inner scope destroys the restore object, and with it any leftover temporary files,
      // while the write locks are still held and the stream is still open.
      TRestore restore(database, fileName, stream);
      restore.Run(tables);
    }
    // Released by hand so that a failing unlock is logged and returned as false instead of being
    // dropped by the destructor.
    unlockWrite.ReleaseNow();
    stream.Close();
    transaction.Release();
    database.DoLog("Restore of database " + databaseName + " completed at " + NowText());
    return true;
  } catch (const std::exception& e) {
    // A false result does not mean that nothing changed: tables already swapped in before the
    // failure stay restored.
    LogQuietly(database, "Error during restore of database " + databaseName + " - " + e.what());
    return false;
  }
}

}  // namespace brdb
