// Table operations on a cursor: create, delete, rename, empty, optimise
// and copy.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/table_definition_check.h"
#include "engine/storage/table_swap.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/foundation/string_helpers.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"

namespace brdb {

namespace {

// Counted in characters, not bytes: CreateTable compares it with CharCount of the trimmed
// password, so a password of 128 multi-byte characters is still accepted.
constexpr size_t kMaxPasswordLength = 128;

// Blanks are trimmed before the extension is handled, so a name typed with spaces around it gives
// the same bare name. The result can be empty; RenameTable checks for that before using it.
std::string BareTableNameOf(const TDataDirectory& db, const std::string& name) {
  return ExtractBareFileName(TrimBlanks(name), db.Session().Engine().Settings.TableDataExtension);
}

// The definition of a table like the open one of cursor c.
TFormatTableDefinition DefinitionLike(TDataCursor& c, bool withSecondaryIndexes) {
  // Only the structure and settings are gathered here, no records. The full-text index descriptor
  // is not part of the result; callers that want it read it from kFullTextIndexSlot and set it in
  // the new table themselves.
  TFormatTableDefinition def;
  TDataFile& data = c.DataFile();
  const TDataHeader& h = data.Header();
  def.Fields = data.FieldDefinitions();
  for (TFieldDefinition& f : def.Fields) f.CursorArea.fill(0);
  def.LocaleID = h.LocaleID;
  def.UserMajorVersion = h.UserMajorVersion;
  def.UserMinorVersion = h.UserMinorVersion;
  def.Description = h.Description;
  def.IndexPageSize = h.IndexPageSize;
  def.BlobBlockSize = h.BlobBlockSize;
  def.LastAutoIncValue = h.LastAutoIncValue;
  def.Encrypted = c.GetTable()->IsEncrypted();
  // The new table gets the same password, so a copy of an encrypted table is encrypted too.
  if (def.Encrypted) def.Password = c.GetTable()->GetPassword().Text();
  TIndexFile& index = c.IndexFile();
  // Slot 0 goes in first and unconditionally, and the secondary indexes follow in slot order, so
  // positions in def.Indexes match the slots of the source. With three secondary indexes the loop
  // takes slots 1, 2 and 3 and the list ends up with four descriptors.
  def.Indexes.push_back(index.GetIndexDescriptor(0));
  if (withSecondaryIndexes)
    for (int32_t i = 1; i <= index.GetSecondaryIndexCount(); ++i)
      def.Indexes.push_back(index.GetIndexDescriptor(static_cast<size_t>(i)));
  return def;
}

}  // namespace

// Appends a record image (same layout) to the open target cursor and
// inserts its keys into every index of the target.
void TDataCursor::AppendRecordImage(TDataCursor& target, const std::vector<uint8_t>& source) {
  TDataFile& data = target.DataFile();
  // The image starts as zeros in the target's record size and the copy takes the shorter of the
  // two lengths. If the target's record had 40 bytes and the source image 36, the last 4 would
  // stay zero and nothing would be read past the source.
  std::vector<uint8_t> rec(target.GetRecordSize(), 0);
  std::memcpy(rec.data(), source.data(), std::min<size_t>(rec.size(), source.size()));
  TRecord* buffer = nullptr;
  // Allocation comes first because the record's number is needed twice: for the link stored in the
  // image and for the index entries. It can differ from the number in the source, since records
  // are appended in the order they are visited and deleted ones leave no gap.
  const uint32_t number = data.AllocateRecord(&buffer);
  // Status and link still hold the source's values at this point. Both must be replaced before
  // SetData hands the image to the buffer.
  SetRecordStatus(rec.data(), kRecordLive);
  SetRecordLink(rec.data(), number);
  buffer->SetData(rec.data());
  // The buffer came from AllocateRecord and is given back once it is filled; it must not be used
  // after this.
  TBufferedFile::ReleaseBuffer(buffer);
  data.IncRecordCount();
  TKey key{};
  const int32_t count = target.IndexCount();
  for (int32_t i = 0; i < count; ++i) {
    // BuildKey, IsKeyUnique, KeyExists and InsertKey work on the current index, so it is switched
    // before they are called. The target is left on the last index afterwards, and callers should
    // not rely on its earlier index choice.
    target.SetCurrentIndex(i);
    target.BuildKey(rec.data(), key.data());
    // The check must come before InsertKey, otherwise the key just inserted would be found as its
    // own duplicate. By now the record itself is already stored and counted, so an exception here
    // leaves the target incomplete.
    if (target.IsKeyUnique() && target.KeyExists(key.data())) target.RaiseDuplicateKey();
    target.InsertKey(key.data(), number);
  }
}

// The target table takes the source's full-text parameters, written at
// once so that they are on disk with the rest of the new files.
void TDataCursor::CopyTextParams(TDataCursor& source, TDataCursor& target) {
  const TTextIndexParams p = source.GetTextIndexParams();
  target.SetTextIndexParams(p.StopWords, p.SpaceChars, p.IncludeChars);
  target.SaveTextIndexParams();
}

// The full-text keys of every record of the target, whose records were
// copied as images (their memos readable once the BLOB file is there).
void TDataCursor::AddAllTextKeys(TDataCursor& target) {
  // Without full-text fields there are no keys to add, and the pass over all records is saved.
  if (target.TextIndexedFields().empty()) return;
  const int32_t last = target.GetLastRecordNumber();
  // Goes by physical record number, which starts at 1 and includes the last one, so no index order
  // is needed. The target's current record changes with each step.
  for (int32_t n = 1; n <= last; ++n) {
    target.ReadPhysicalRecord(n);
    if (target.GetCurrentRecordBuffer().empty() || GetRecordStatus(target.GetCurrentRecordBuffer().data()) == kRecordDeleted) continue;
    target.AddRecordTextKeys(target.GetCurrentRecordBuffer().data());
  }
}

namespace {

// Replaces the target's (empty) BLOB file by a copy of the source's, so
// that the copied records' BLOB references stay valid.
void CopyBlobFile(TDataCursor& source, TDataCursor& target) {
  TBlobFile& from = source.Files().Blob();
  TBlobFile& to = target.Files().Blob();
  // If either table has no open BLOB file there is nothing to carry over, and the target's BLOB
  // stamp is left alone as well.
  if (!from.IsOpen() || !to.IsOpen()) return;
  // The copy below works on the files, so changes still held in buffers must be written out first
  // or they would be missing from the image.
  source.GetTable()->FlushBuffers(false, false, false, true, false);
  target.GetTable()->FlushBuffers(false, false, false, true, false);
  if (from.InMemory != to.InMemory) {
    // A side copy would be made among the source's files (in memory or on
    // disk) and the target could not read it from among its own: the bytes
    // go straight across as a plain image over the target, cut after it.
    to.Seek(0, 0);
    from.BackupToStream(to, 0, 100, nullptr);
    to.WriteBuffer(nullptr, 0);
  } else {
    const std::string side = to.Name + ".copy";
    TFileRegistries& r = from.Registries();
    // A side file left from an earlier attempt is removed before the backup writes under the same
    // name.
    if (r.FileExists(side, from.InMemory)) r.DeleteFile(side, from.InMemory);
    from.BackupToFile(side, 0, 100, nullptr);
    try {
      to.RestoreFromFile(side, 100, nullptr);
    } catch (...) {
      // The side file is removed on this path too, before the error goes on to the caller.
      r.DeleteFile(side, from.InMemory);
      throw;
    }
    r.DeleteFile(side, from.InMemory);
  }
  // Buffers filled before the replacement describe the old BLOB file. They are dropped so that
  // later reads, such as those of AddAllTextKeys, go to the copied contents.
  target.GetTable()->DiscardBuffers(true, true, false);
  target.DataFile().SetLastBlobStamp(source.DataFile().Header().LastBlobStamp);
}

// The full-text parameters a new table gets: the given stop words (sorted
// and without duplicates under the table's locale) or the engine's, and
// each given set unless it is empty.
TTextIndexParams CreateTextParams(const TCreateTableArgs& args) {
  // The locale is set before any word is added, because sorting and duplicate detection depend on
  // it.
  TLocaleStringList list;
  list.SetLocale(args.LocaleId);
  TTextIndexParams p;
  GetDefaultTextIndexParams(list, p.SpaceChars, p.IncludeChars);
  if (args.HasStopWords) {
    // Given stop words replace the default ones instead of extending them. HasStopWords with an
    // empty list therefore yields a table without stop words, which differs from not giving any.
    list.Clear();
    for (const std::string& w : args.StopWords) list.Add(w);
  }
  for (size_t i = 0; i < list.Count(); ++i) p.StopWords.push_back(list[i]);
  // A character set counts as empty when all its bytes are zero; in that case the default set
  // stays in place.
  const auto empty = [](const TTextCharSet& set) {
    return std::all_of(set.begin(), set.end(), [](uint8_t b) { return b == 0; });
  };
  if (!empty(args.SpaceChars)) p.SpaceChars = args.SpaceChars;
  if (!empty(args.IncludeChars)) p.IncludeChars = args.IncludeChars;
  return p;
}

}  // namespace

// --- Create ------------------------------------------------------------------------------------

void TDataCursor::CreateTable(const TCreateTableArgs& args) {
  // All argument checks run before Directory.CreateTable, so a rejected request creates no files
  // and leaves an existing table of that name untouched. The definition is then built, the table
  // created, its full-text settings written, and the table closed again; the cursor itself stays
  // closed.
  CommitForTableOperation();
  if (!Options.Exclusive) RaiseEngineError(BRDB_NEEDEXCLACCESS, GetDisplayName());
  if (Options.ReadOnly || Directory.ReadOnly()) RaiseEngineError(BRDB_OSEACCES, GetDisplayName());
  if (IsOpen) RaiseEngineError(BRDB_TABLEOPEN, GetDisplayName());
  if (remote_) return remote_->CreateTable(args);
  const std::string table = GetDisplayName();
  // Rounds up to a multiple of 8: 1017 becomes 1024 and passes the lower page limit, while 1016
  // stays 1016 and fails it. Values above 0xFFFFFFF0 are returned unchanged because adding 7 could
  // wrap around to a small number that passes; as they stand, the range checks reject them.
  auto roundUp8 = [](uint32_t v) { return v > 0xFFFFFFF0u ? v : (v + 7u) / 8u * 8u; };
  const uint32_t pageSize = roundUp8(args.IndexPageSize);
  const uint32_t blockSize = roundUp8(args.BlobBlockSize);
  if (args.Encrypted) {
    // Length is judged on the trimmed password, and the same trimmed form goes into the
    // definition, so surrounding blanks never become part of it.
    const std::string_view p = TrimBlanks(args.Password);
    if (p.empty() || CharCount(p) > kMaxPasswordLength) RaiseEngineError(BRDB_INVALIDPASSWORD, table);
  }
  // Locale 0 is accepted without asking whether it is installed.
  if (args.LocaleId != 0 && !IsLocaleInstalled(args.LocaleId)) RaiseEngineError(BRDB_CANNOTLOADLDDRV, table);
  if (args.Fields.empty() || args.Fields.size() > kMaxFieldCount) RaiseEngineError(BRDB_FLDLIMIT, table);
  // The limits apply to the rounded page size. The 1 added to the secondary index limit leaves
  // room for the primary index, which is in the same list.
  if (pageSize < 1024 || pageSize > 16384 || args.Indexes.size() > 1u + kMaxSecondaryIndexes)
    RaiseEngineError(BRDB_INDEXLIMIT, table);
  if (blockSize < 64 || blockSize > 65536) RaiseEngineError(BRDB_BLOBLIMIT, table);
  TFormatTableDefinition def;
  def.Fields = args.Fields;
  ValidateFieldDefinitions(def.Fields, table, true, false);
  def.Indexes = args.Indexes;
  // The full-text descriptor is kept apart from def.Indexes because it has its own slot. It is
  // validated together with the others and stored after the table exists.
  TIndexDescriptor fullText = args.FullText;
  ValidateIndexDescriptors(def.Indexes, fullText, def.Fields, pageSize, table);
  if (Directory.TableExists(TableName, false, Options.Temporary) && !args.Overwrite)
    RaiseEngineError(BRDB_TABLEEXISTS, table);
  def.LocaleID = args.LocaleId;
  def.UserMajorVersion = args.UserMajorVersion;
  def.UserMinorVersion = args.UserMinorVersion;
  def.Encrypted = args.Encrypted;
  def.Password = std::string(TrimBlanks(args.Password));
  def.Description = args.Description;
  def.IndexPageSize = pageSize;
  def.BlobBlockSize = blockSize;
  def.LastAutoIncValue = args.LastAutoIncValue;
  TDataTable* t = Directory.CreateTable(TableName, GetDisplayName(), Options.Temporary, def);
  // The first error is held back so that the table returned by CreateTable is closed in any case.
  // An error while closing is reported only if nothing failed before it.
  std::exception_ptr failure;
  try {
    // The full-text fields are kept; its index is built by full-text
    // indexing.
    if (t->HasFiles()) {
      if (auto* files = dynamic_cast<TLocalTableFiles*>(&t->Files())) {
        if (fullText.KeyFieldCount > 0) {
          // Only the descriptor is stored, and the header is marked as changed so that the flush
          // below writes it.
          files->Index().SetIndexDescriptor(kFullTextIndexSlot, fullText);
          files->Index().SetHeaderChanged();
        }
        WriteTextParamsChain(files->Index(), CreateTextParams(args), table);
      }
    }
    // A temporary table dies with the process: written, not waited for.
    t->FlushBuffers(false, true, true, true, !Options.Temporary);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    Directory.CloseTable(t, false, false);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// Settles a file swap, as done by OptimizeTable, that was cut short, using the swap journal and
// the work list named after the table. In-memory and remote tables are left out, as is a table
// that already has an object in this directory. What was found goes to the log.
void TDataCursor::RecoverInterruptedSwap() {
  if (Directory.IsInMemory() || IsRemote() || Directory.FindTableObject(TableName) != nullptr) return;
  // The last argument selects the file set: false gives the table's own files, true the backup
  // files that a swap may leave.
  const TTableFileSet current = TableFileSetOf(Directory, TableName, false);
  const std::string& ext = GetSession().Engine().Settings.TableDataExtension;
  for (const std::string& finding :
       RecoverTableSwap(GetSession().Engine().Files(), current, TableFileSetOf(Directory, TableName, true),
                        TableSwapJournalName(current.Data, ext), TableWorkListName(current.Data, ext)))
    Directory.DoLog(finding);
}

// --- Delete, rename, empty -------------------------------------------------------------------

void TDataCursor::DeleteTable() {
  CommitForTableOperation();
  if (IsOpen) RaiseEngineError(BRDB_TABLEOPEN, GetDisplayName());
  if (remote_) return remote_->TableRequest(REQUEST_DELETETABLE, nullptr);
  // Must precede the existence test, since an interrupted swap can leave the table's files under
  // other names and the table would seem to be missing. RenameTable keeps the same order.
  RecoverInterruptedSwap();
  if (!Directory.TableExists(TableName, false, Options.Temporary)) RaiseEngineError(BRDB_OSENOENT, GetDisplayName());
  Directory.DeleteTable(TableName);
}

void TDataCursor::RenameTable(const std::string& newName) {
  CommitForTableOperation();
  if (IsOpen) RaiseEngineError(BRDB_TABLEOPEN, GetDisplayName());
  if (remote_) return remote_->TableRequest(REQUEST_RENAMETABLE, &newName);
  RecoverInterruptedSwap();
  if (!Directory.TableExists(TableName, false, Options.Temporary)) RaiseEngineError(BRDB_OSENOENT, GetDisplayName());
  // The new name is reduced to a bare table name, so renaming stays within this directory. A name
  // that is blank after trimming is refused below.
  const std::string target = BareTableNameOf(Directory, newName);
  if (target.empty()) RaiseEngineError(BRDB_OSENOENT, newName);
  Directory.RenameTable(TableName, Directory, false, target);
}

void TDataCursor::EmptyTable() {
  CommitForTableOperation();
  // Unlike deleting and renaming, emptying works through the open table, so the cursor must be
  // open and exclusive.
  if (!IsOpen || !Options.Exclusive) RaiseEngineError(BRDB_NEEDEXCLACCESS, GetDisplayName());
  if (ReadOnly) RaiseEngineError(BRDB_OSEACCES, GetDisplayName());
  if (remote_) return remote_->EmptyTable();
  // Emptying drops the index file's pages, the full-text parameter chain
  // among them: they are loaded first and written into the empty file.
  LoadTextIndexParams();
  Table->EmptyTable();
  // The parameters were only loaded, not altered, so they are marked as changed to have
  // SaveTextIndexParams write them into the emptied index file.
  TextParamsChanged = true;
  SaveTextIndexParams();
  // A temporary table (an SQL result emptied at every run) is this
  // process's alone and does not outlive it: its headers are written
  // with its other changes, when it is flushed or closed.
  if (Options.Temporary) Table->SetHeadersModified(true, true, true);
  else Table->FlushBuffers(false, true, true, true, true);
  // The old position refers to records that are gone. The cursor is positioned anew on the index
  // it had, or on index 0 if none was chosen.
  const int32_t index = KeyDesc().Slot;
  PositionAfterIndexChange(index == kNoIndexChosen ? 0 : index);
}

// --- Optimise -----------------------------------------------------------------------------------

void TDataCursor::OptimizeTable(const std::string& indexName, bool noBackup) {
  CommitForTableOperation();
  if (IsOpen) RaiseEngineError(BRDB_TABLEOPEN, GetDisplayName());
  if (!Options.Exclusive) RaiseEngineError(BRDB_NEEDEXCLACCESS, GetDisplayName());
  if (Options.ReadOnly || Directory.ReadOnly()) RaiseEngineError(BRDB_OSEACCES, GetDisplayName());
  if (remote_) return remote_->OptimizeTable(indexName, noBackup);
  OpenCursor();
  std::unique_ptr<TDataCursor> work;
  std::string workName;
  bool workCreated = false;
  // Tables closed here must really let go of their files.
  const bool keepOpen = Directory.KeepTablesOpen;
  const TEngineSettings& settings = GetSession().Engine().Settings;
  // Names the work table's files before they exist, so that the next open
  // removes them when this process dies before the swap.
  TTableWorkList workList(GetSession().Engine().Files(), Directory.IsInMemory(),
                          TableWorkListName(TableFileSetOf(Directory, TableName, false).Data,
                                            settings.TableDataExtension));
  try {
    // The chosen index decides the order in which the records are visited and therefore their
    // physical order in the new file.
    SetIndexName(indexName);
    workName = BareTableNameOf(Directory, Directory.GetUniqueTableName());
    const TTableFileSet workFiles = TableFileSetOf(Directory, workName, false);
    // The names must be on the work list before CreateTable makes the files, or a crash in between
    // would leave files that nothing points to.
    for (const std::string* n : {&workFiles.Data, &workFiles.Index, &workFiles.Blob}) workList.Add(*n);
    TFormatTableDefinition def = DefinitionLike(*this, true);
    const TIndexDescriptor fullText = IndexFile().GetIndexDescriptor(kFullTextIndexSlot);
    TDataTable* created = Directory.CreateTable(workName, GetDisplayName(), false, def);
    // From here on the error path has a work table to drop.
    workCreated = true;
    Directory.CloseTable(created, false, false);
    work = std::make_unique<TDataCursor>(Directory);
    work->Options.Exclusive = true;
    work->SetTableName(workName);
    // The work table carries the original's display name, so messages about it, such as a
    // duplicate key, name the table the user knows.
    work->SetDisplayName(GetDisplayName());
    work->OpenCursor();
    if (fullText.KeyFieldCount > 0) work->IndexFile().SetIndexDescriptor(kFullTextIndexSlot, fullText);
    CopyTextParams(*this, *work);

    // The records in the order of the chosen index.
    const uint32_t total = GetRecordCount();
    uint32_t done = 0;
    int32_t reported = 0;
    for (bool more = SeekFirst(); more; more = StepNextKey()) {
      ReadCurrentRecord(TReadDirection::Forward);
      AppendRecordImage(*work, CurrentRecord);
      ++done;
      // The product is taken in 64 bits because done * 100 passes the 32-bit range above about
      // 42.9 million records. With 50 of 200 records done the result is 25.
      if (total > 0) ReportProgress(static_cast<int32_t>(static_cast<uint64_t>(done) * 100 / total), reported);
    }
    // The appended images do not advance these counters. They are taken from the source so that
    // numbering continues from there, even if the records with the highest values have since been
    // deleted.
    work->DataFile().SetLastRecordID(DataFile().GetLastRecordID());
    work->DataFile().SetLastAutoIncValue(DataFile().GetLastAutoIncValue());
    work->Table->FlushBuffers(false, true, true, true, true);
    // The order matters: the BLOB file must be in place before AddAllTextKeys reads the memos, and
    // the second flush writes the keys that were added.
    CopyBlobFile(*this, *work);
    AddAllTextKeys(*work);
    work->Table->FlushBuffers(false, true, true, true, true);
    work->Table->FlushFiles();
    // With KeepTablesOpen set, closing a cursor could leave the files open. It is switched off for
    // both closes, since the swap needs the files of both tables released, and is restored
    // afterwards.
    Directory.KeepTablesOpen = false;
    work->CloseCursor(false);
    work.reset();
    CloseCursor(false);
    const TEngineSettings& s = GetSession().Engine().Settings;
    const TTableFileSet current = TableFileSetOf(Directory, TableName, false);
    SwapInTableFiles(GetSession().Engine().Files(), Directory.IsInMemory(), current,
                     ExistingTableFiles(GetSession().Engine().Files(), Directory.IsInMemory(),
                                        TableFileSetOf(Directory, workName, false)),
                     TableFileSetOf(Directory, TableName, true), !noBackup,
                     TableSwapJournalName(current.Data, s.TableDataExtension));
    // The work list is finished only after the swap has succeeded; until then it is what lets the
    // next open clean up.
    workList.Finish();
    Directory.KeepTablesOpen = keepOpen;
    ReportProgress(100, reported);
  } catch (...) {
    // Both cursors are closed before the work files are dropped, and an error while closing is
    // swallowed so that the original one reaches the caller. The work table is dropped only if the
    // swap has not already made use of its files.
    Directory.KeepTablesOpen = false;
    work.reset();
    try {
      CloseCursor(false);
    } catch (...) {
    }
    if (workCreated) DropWorkTableUnlessSwapped(Directory, TableName, workName);
    Directory.KeepTablesOpen = keepOpen;
    throw;
  }
}

// --- Copy --------------------------------------------------------------------------------------------

void TDataCursor::CopyTable(const std::string& targetDatabase, const std::string& newName, bool copyIndexes) {
  CommitForTableOperation();
  if (!IsOpen) RaiseEngineError(BRDB_NEEDEXCLACCESS, GetDisplayName());
  if (remote_) return remote_->CopyTable(targetDatabase, newName, copyIndexes);
  // Target database: this one, the in-memory one by name, or a directory.
  std::string target(TrimBlanks(targetDatabase));
  while (target.size() > 1 && (target.back() == '/' || target.back() == '\\')) target.pop_back();
  TDataDirectory* db = &Directory;
  bool opened = false;
  if (!target.empty()) {
    const bool memory = CompareShortText(target, "Memory") == 0;
    // Any database opened here is closed again by finish; with an empty target name db stays the
    // cursor's own directory, which must not be closed.
    db = GetSession().OpenDatabase(memory ? "Memory" : target, memory ? "" : target, false, false, false);
    opened = true;
  }
  const bool readLocked = !Options.Exclusive && !ReadOnlyMedia && Table->LockRead();
  (void)readLocked;
  const bool tookRead = !Options.Exclusive && !ReadOnlyMedia;
  std::unique_ptr<TDataCursor> copy;
  auto finish = [&] {
    // The copy's cursor goes first because it works on db, which may be closed a few lines further
    // down.
    copy.reset();
    if (tookRead) {
      try {
        Table->UnlockRead();
      } catch (...) {
      }
    }
    if (opened) GetSession().CloseDatabase(db);
  };
  try {
    // Changes by other users since the last synchronisation are taken in before the definition and
    // the records are read.
    if (TableChangedSinceSync()) Resynchronize();
    const std::string name = BareTableNameOf(*db, newName);
    TFormatTableDefinition def = DefinitionLike(*this, copyIndexes);
    // Without the source's indexes the copy still needs a primary index, so the default one
    // replaces the one DefinitionLike put in.
    if (!copyIndexes) def.Indexes = {MakeDefaultPrimaryIndex()};
    TDataTable* created = db->CreateTable(name, name, false, def);
    db->CloseTable(created, false, false);
    copy = std::make_unique<TDataCursor>(*db);
    copy->Options.Exclusive = true;
    copy->SetTableName(name);
    copy->SetDisplayName(GetDisplayName());
    copy->OpenCursor();
    if (copyIndexes) {
      const TIndexDescriptor fullText = IndexFile().GetIndexDescriptor(kFullTextIndexSlot);
      if (fullText.KeyFieldCount > 0) copy->IndexFile().SetIndexDescriptor(kFullTextIndexSlot, fullText);
    }
    CopyTextParams(*this, *copy);
    const uint32_t total = GetRecordCount();
    uint32_t done = 0;
    int32_t reported = 0;
    auto copyCurrent = [&] {
      if (CurrentRecord.empty() || GetRecordStatus(CurrentRecord.data()) == kRecordDeleted) return;
      AppendRecordImage(*copy, CurrentRecord);
      ++done;
      // The total covers the whole table, so with a filter or range the figure stops early: 20
      // copied of 200 gives 10. The final call with 100 completes the display.
      if (total > 0) ReportProgress(static_cast<int32_t>(static_cast<uint64_t>(done) * 100 / total), reported);
    };
    // The cursor's own order, range and position are kept.
    const int32_t savedPhysical = PhysicalRecordNo;
    const bool savedBof = Bof, savedEof = Eof;
    const TKey savedKey = tree_.CurrentKey();
    if (IsNaturalOrder()) {
      for (int32_t n = 1; n <= GetLastRecordNumber(); ++n) {
        // Record numbers beyond the end of the bitmap are not held back by the filter: with 100
        // bits and 120 records, 101 to 120 are read as well.
        if (Filtered && n <= FilterBitmap.Size() && !FilterBitmap.GetBit(n)) continue;
        ReadPhysicalRecord(n);
        copyCurrent();
      }
    } else {
      // In index order the steps stay within the cursor's range and, when a filter is on, skip
      // records outside it.
      for (bool more = SeekFirst(); more; more = Filtered ? StepNextFilteredKeyInRange() : StepNextKeyInRange()) {
        ReadCurrentRecord(TReadDirection::Forward);
        copyCurrent();
      }
    }
    ReportProgress(100, reported);
    copy->DataFile().SetLastRecordID(DataFile().GetLastRecordID());
    copy->DataFile().SetLastAutoIncValue(DataFile().GetLastAutoIncValue());
    copy->Table->FlushBuffers(false, true, true, true, true);
    CopyBlobFile(*this, *copy);
    AddAllTextKeys(*copy);
    copy->Table->FlushBuffers(false, true, true, true, true);
    copy->CloseCursor(false);
    // Back where the cursor was.
    if (savedBof || savedEof || IsNaturalOrder()) {
      ClearPosition();
      Bof = savedBof;
      Eof = savedEof;
      PhysicalRecordNo = savedPhysical;
      if (!Bof && !Eof) {
        Bof = Eof = false;
        ReadCurrentRecord();
      }
    } else {
      SeekKey(savedKey.data(), true);
      ReadCurrentRecord();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace brdb
