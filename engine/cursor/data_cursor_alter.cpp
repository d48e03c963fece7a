// Alter table: a new structure for an existing table with its records
// kept. Settings-only changes are written in place; anything that changes
// the stored records or the indexes builds a new table under a temporary
// name, copies every record into it (converting values) and swaps it in
// with the crash-safe file swap of optimise, so that a stopped or failed
// alter leaves the table exactly as it was and a crash leaves either the
// old or the new table complete.
#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/table_definition_check.h"
#include "engine/storage/table_swap.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/foundation/string_helpers.h"
#include "engine/foundation/value_conversion.h"
#include "engine/foundation/value_helpers.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"

namespace brdb {

namespace {

bool SameText(const std::string& a, const std::string& b) { return CompareShortText(a, b) == 0; }

bool IsEmptyCharSet(const TTextCharSet& set) {
  return std::all_of(set.begin(), set.end(), [](uint8_t b) { return b == 0; });
}

// The properties of a field that decide whether stored values must be
// rewritten (names and descriptions do not count).
bool StorageDiffers(const TFieldDefinition& a, const TFieldDefinition& b) {
  // The field number counts as storage because AlterTable puts the given number back before
  // calling this. A field that has merely moved to another place therefore shows up as a
  // difference and sends the table down the copy route.
  if (a.FieldNumber != b.FieldNumber || a.DataType != b.DataType || a.PhysicalSize != b.PhysicalSize ||
      a.PhysicalScale != b.PhysicalScale || a.Required != b.Required || a.CharCase != b.CharCase ||
      a.Compression != b.Compression)
    return true;
  if (!SameText(a.DefaultValue, b.DefaultValue) || !SameText(a.MinValue, b.MinValue) ||
      !SameText(a.MaxValue, b.MaxValue))
    return true;
  // SubType matters here just for integers becoming or ceasing to be AutoInc. Other subtype
  // changes leave the stored bytes alone and are written in place by AlterSettingsOnly.
  const bool aAuto = a.DataType == kTypeInteger && a.SubType == kSubTypeAutoInc;
  const bool bAuto = b.DataType == kTypeInteger && b.SubType == kSubTypeAutoInc;
  return aAuto != bAuto;
}

// Index names are left out on purpose: a renamed index needs no rebuild, and AlterSettingsOnly
// writes the new name. The key loop may stop at a's count because differing counts have already
// returned true.
bool DescriptorDiffers(const TIndexDescriptor& a, const TIndexDescriptor& b) {
  if (a.KeySize != b.KeySize || a.KeyFieldCount != b.KeyFieldCount || a.CaseInsensitive != b.CaseInsensitive ||
      a.Unique != b.Unique || a.Compression != b.Compression)
    return true;
  for (size_t i = 0; i < a.KeyFieldCount && i < kMaxIndexKeyFields; ++i)
    if (a.KeyFields[i] != b.KeyFields[i] || a.DescendingFields[i] != b.DescendingFields[i]) return true;
  return false;
}

}  // namespace

// Picks the route for an alter and runs it. The table must be closed, exclusive and writable, as
// the method opens the cursor itself; a remote cursor gets the arguments unchanged. Otherwise args
// is turned into create, compared with the open table and handed to AlterSettingsOnly or
// AlterRestructure. args keeps the given field numbers while create holds the new positions, and
// both stay in the same order, so entry i of one matches entry i of the other.
TDataCursor::TAlterPath TDataCursor::AlterTable(const TAlterTableArgs& args) {
  CommitForTableOperation();
  if (IsOpen) RaiseEngineError(BRDB_TABLEOPEN, GetDisplayName());
  if (!Options.Exclusive) RaiseEngineError(BRDB_NEEDEXCLACCESS, GetDisplayName());
  if (Options.ReadOnly || Directory.ReadOnly()) RaiseEngineError(BRDB_OSEACCES, GetDisplayName());
  if (remote_) return remote_->AlterTable(args);
  const std::string table = GetDisplayName();

  // The new structure as the new table will have it: fields renumbered
  // 1..n in order, index key fields mapped from the given numbers (those
  // of the existing fields taken over) to those positions.
  TCreateTableArgs create;
  create.LocaleId = args.LocaleId;
  create.UserMajorVersion = args.UserMajorVersion;
  create.UserMinorVersion = args.UserMinorVersion;
  create.Encrypted = args.Encrypted;
  create.Password = args.Password;
  create.Description = args.Description;
  // Rounds up to a multiple of 8: 4096 stays 4096 and 4097 becomes 4104 / 8 * 8 = 4104. Values
  // above 0xFFFFFFF0 are returned as they are, because adding 7 near the top of 32 bits would wrap
  // round to a tiny size.
  auto roundUp8 = [](uint32_t v) { return v > 0xFFFFFFF0u ? v : (v + 7u) / 8u * 8u; };
  create.IndexPageSize = roundUp8(args.IndexPageSize);
  create.BlobBlockSize = roundUp8(args.BlobBlockSize);
  create.Fields = args.Fields;
  std::map<uint16_t, uint16_t> positionOf;  // given number -> new position
  for (size_t i = 0; i < create.Fields.size(); ++i) {
    // Given numbers 3, 1, 5 become positions 1, 2, 3, so an index key on field 5 is later
    // rewritten to 3. The old number has to be recorded before the next line overwrites it.
    positionOf.emplace(create.Fields[i].FieldNumber, static_cast<uint16_t>(i + 1));
    create.Fields[i].FieldNumber = static_cast<uint16_t>(i + 1);
  }
  // Rewrites the keys of one descriptor in place, up to the first zero entry, which ends the key
  // list. It must run once per descriptor, since a second pass would take new positions for given
  // numbers.
  auto mapKeys = [&](TIndexDescriptor& d) {
    for (size_t k = 0; k < kMaxIndexKeyFields && d.KeyFields[k] != 0; ++k) {
      const uint16_t n = d.KeyFields[k];
      // These two constants name the record ID and record hash, not a field of the list, so they
      // have no position to map to.
      if (n == kKeyFieldRecordID || n == kKeyFieldRecordHash) continue;
      auto it = positionOf.find(n);
      if (it == positionOf.end()) {
        // An index keeps a field the new structure drops.
        TErrorContext c;
        c.Code = BRDB_OUTOFRANGE;
        c.Field = std::to_string(n);
        c.Table = table;
        c.Database = GetDatabaseName();
        RaiseEngineError(c);
      }
      d.KeyFields[k] = it->second;
    }
  };
  // Entry 0 is not one of the secondary indexes, so the list needs at least that one entry even
  // when the caller gives no indexes.
  create.Indexes = args.Indexes.empty() ? std::vector<TIndexDescriptor>{TIndexDescriptor()} : args.Indexes;
  for (TIndexDescriptor& d : create.Indexes) mapKeys(d);
  create.FullText = args.FullText;
  mapKeys(create.FullText);
  // Validation before anything changes (CreateTable validates again on a
  // work table; these copies are for the comparison).
  if (create.Fields.empty() || create.Fields.size() > kMaxFieldCount) RaiseEngineError(BRDB_FLDLIMIT, table);
  std::vector<TFieldDefinition> newFields = create.Fields;
  ValidateFieldDefinitions(newFields, table, true, false);
  std::vector<TIndexDescriptor> newIndexes = create.Indexes;
  TIndexDescriptor newFullText = create.FullText;
  ValidateIndexDescriptors(newIndexes, newFullText, newFields, create.IndexPageSize, table);

  OpenCursor();
  TAlterPath path = TAlterPath::SettingsOnly;
  try {
    SetIndexNo(kNaturalOrder);
    const TDataHeader& h = DataFile().Header();
    // Differences that affect the whole table are tested first. An unencrypted side counts as an
    // empty password, so a password given without Encrypted does not force a copy. The field count
    // is part of the test because the loop below indexes FieldDefs by the new position.
    bool restructure = args.Encrypted != Table->IsEncrypted() ||
                       (Table->IsEncrypted() ? Table->GetPassword().Text() : std::string()) !=
                           (args.Encrypted ? std::string(TrimBlanks(args.Password)) : std::string()) ||
                       create.IndexPageSize != h.IndexPageSize || create.BlobBlockSize != h.BlobBlockSize ||
                       args.LocaleId != h.LocaleID || newFields.size() != FieldDefs.size();
    for (size_t i = 0; !restructure && i < newFields.size(); ++i) {
      TFieldDefinition given = newFields[i];
      // Restores the number the renumbering replaced. If fields 1 and 2 are given as 2, 1, the
      // first new field carries 2 again, differs from existing field 1, and the swap is seen; with
      // the renumbered value 1 it could pass as unchanged.
      given.FieldNumber = args.Fields[i].FieldNumber;
      restructure = StorageDiffers(given, FieldDefs[i]);
    }
    // The full-text parameters: the given ones, or the table's where a
    // list is not given or a set is empty.
    const TTextIndexParams current = GetTextIndexParams();
    // The words go through a list set to the new locale before they are compared or stored, so
    // both uses see the same list.
    TLocaleStringList stopWords;
    stopWords.SetLocale(args.LocaleId);
    for (const std::string& w : args.HasStopWords ? args.StopWords : current.StopWords) stopWords.Add(w);
    create.HasStopWords = true;
    create.StopWords.clear();
    for (size_t i = 0; i < stopWords.Count(); ++i) create.StopWords.push_back(stopWords[i]);
    create.SpaceChars = IsEmptyCharSet(args.SpaceChars) ? current.SpaceChars : args.SpaceChars;
    create.IncludeChars = IsEmptyCharSet(args.IncludeChars) ? current.IncludeChars : args.IncludeChars;
    const bool textParamsDiffer = !SameLocaleStringLists(args.LocaleId, &create.StopWords, &current.StopWords) ||
                                  create.SpaceChars != current.SpaceChars ||
                                  create.IncludeChars != current.IncludeChars;
    bool indexes = textParamsDiffer;
    if (!restructure && !indexes) {
      const int32_t count = GetSecondaryIndexCount();
      // The count excludes entry 0, so a table with two secondary indexes needs three descriptors
      // here. A different number already means a rebuild and also keeps the loop below within
      // newIndexes.
      indexes = static_cast<int32_t>(newIndexes.size()) != count + 1;
      for (int32_t i = 0; !indexes && i <= count; ++i)
        indexes = DescriptorDiffers(newIndexes[static_cast<size_t>(i)], GetIndexDefinition(i));
      const TIndexDescriptor fullText = GetIndexDefinition(kFullTextIndexSlot);
      // When neither side has full-text key fields there is no full-text index to rebuild, so the
      // rest of the two descriptors is not compared.
      if (!indexes && (newFullText.KeyFieldCount > 0 || fullText.KeyFieldCount > 0))
        indexes = DescriptorDiffers(newFullText, fullText);
    }
    // A restructure outranks an index change, as the copy builds the new indexes anyway. Except
    // for SettingsOnly the cursor stays open from here on, because AlterRestructure reads the
    // records through it and closes it.
    path = restructure ? TAlterPath::Restructure : indexes ? TAlterPath::IndexRebuild : TAlterPath::SettingsOnly;
    if (path == TAlterPath::SettingsOnly) {
      AlterSettingsOnly(args, newFields, newIndexes);
      CloseCursor(false);
      return path;
    }
  } catch (...) {
    // A failure while closing is swallowed so that the caller receives the error that started
    // this, not a later one.
    try {
      CloseCursor(false);
    } catch (...) {
    }
    throw;
  }
  // Index changes are rebuilt by the same copy as a restructure: the new
  // indexes are filled record by record in the work table, so a stop or a
  // failure never touches the live files and duplicate records are dropped
  // only when the whole table has been built.
  AlterRestructure(args, create, newFields);
  // The value names the route chosen, and is the same when the copy was stopped and the old table
  // kept.
  return path;
}

// Writes names, descriptions, subtypes and header settings into the open table. Fields and indexes
// are matched purely by position, so it may run only after AlterTable has found both lists equal
// in number, order and storage.
void TDataCursor::AlterSettingsOnly(const TAlterTableArgs& args, const std::vector<TFieldDefinition>& newFields,
                                    const std::vector<TIndexDescriptor>& newIndexes) {
  TDataFile& data = DataFile();
  for (size_t i = 0; i < newFields.size(); ++i) {
    // Starting from the existing definition keeps the properties that are not copied below, such
    // as the offset, exactly as the stored records need them.
    TFieldDefinition d = FieldDefs[i];
    d.Name = newFields[i].Name;
    d.Description = newFields[i].Description;
    d.SubType = newFields[i].SubType;
    UpdateFieldDefinition(static_cast<int32_t>(i + 1), d);
  }
  // Index names only (a descriptor write empties its index, so the root
  // page is put back).
  TIndexFile& index = IndexFile();
  for (size_t i = 1; i < newIndexes.size(); ++i) {
    TIndexDescriptor d = index.GetIndexDescriptor(i);
    if (d.Name == newIndexes[i].Name) continue;
    // The root page has to be read before the descriptor is written; afterwards the old value is
    // gone and the index would lose its keys.
    const uint32_t root = index.GetRootPage(i);
    d.Name = newIndexes[i].Name;
    index.SetIndexDescriptor(i, d);
    index.SetRootPage(i, root);
  }
  IndexFile().SetHeaderChanged();
  const TDataHeader& h = data.Header();
  // The AutoInc counter never goes down: numbers already given out could
  // otherwise be handed out again.
  uint32_t lastAutoInc = h.LastAutoIncValue;
  // A negative value means none was given. With a stored counter of 500, asking for 200 leaves 500
  // and asking for 900 gives 900; larger requests are capped at the 32-bit limit before the cast.
  if (args.LastAutoIncValue >= 0)
    lastAutoInc = std::max<uint32_t>(lastAutoInc, static_cast<uint32_t>(std::min<int64_t>(args.LastAutoIncValue, 0xFFFFFFFF)));
  // Locale, encryption, password check and block sizes are passed back from the current header. A
  // change to one of those would have taken the copy route.
  data.SetHeaderInfo(h.LocaleID, args.UserMajorVersion, args.UserMinorVersion, h.Encrypted != 0, h.PasswordCheckValue,
                     args.Description, h.IndexPageSize, h.BlobBlockSize, lastAutoInc);
  data.WriteFieldDefinitions();
  data.SetHeaderChanged();
  Table->FlushBuffers(false, true, true, true, true);
}

// Builds the work table from create, copies the live records in physical order, then closes both
// cursors and swaps the files. The live table is only read until the swap, so a stop or an error
// needs just the work table removed. newFields[j] and args.Fields[j] describe the same field, the
// first by its new position and the second by its given number.
void TDataCursor::AlterRestructure(const TAlterTableArgs& args, TCreateTableArgs create,
                                   const std::vector<TFieldDefinition>& newFields) {
  std::unique_ptr<TDataCursor> work;
  std::string workName;
  bool workCreated = false;
  bool stopped = false;
  bool addedPassword = false;
  // The flag belongs to the directory object, not to this cursor, so it is put back on each way
  // out, by return or by throw.
  const bool keepOpen = Directory.KeepTablesOpen;
  const std::string table = GetDisplayName();
  int32_t reported = 0;
  // Names the work table's files before they exist, so that the next open
  // removes them when this process dies before the swap.
  TTableWorkList workList(GetSession().Engine().Files(), Directory.IsInMemory(),
                          TableWorkListName(TableFileSetOf(Directory, TableName, false).Data,
                                            GetSession().Engine().Settings.TableDataExtension));
  try {
    workName = ExtractBareFileName(TrimBlanks(Directory.GetUniqueTableName()),
                                   GetSession().Engine().Settings.TableDataExtension);
    const TTableFileSet workFiles = TableFileSetOf(Directory, workName, false);
    for (const std::string* n : {&workFiles.Data, &workFiles.Index, &workFiles.Blob}) workList.Add(*n);
    // The flag records that the password was added here, so that one the session already held is
    // not removed at the end.
    if (create.Encrypted && !GetSession().HasPassword(TrimBlanks(create.Password))) {
      GetSession().AddPassword(TrimBlanks(create.Password));
      addedPassword = true;
    }
    const TDataHeader& h = DataFile().Header();
    uint32_t lastAutoInc = h.LastAutoIncValue;
    if (args.LastAutoIncValue >= 0)
      lastAutoInc = std::max<uint32_t>(lastAutoInc,
                                       static_cast<uint32_t>(std::min<int64_t>(args.LastAutoIncValue, 0xFFFFFFFF)));
    // Null AutoInc values are numbered above every value the records
    // already hold, so that a field that just became AutoInc gets no
    // number twice.
    for (size_t j = 0; j < newFields.size(); ++j) {
      if (newFields[j].DataType != kTypeInteger || newFields[j].SubType != kSubTypeAutoInc) continue;
      // args still has the given number, which finds the existing field the values come from. A
      // field that is new, or was not an integer before, is skipped.
      const TFieldDefinition* from = FieldByNumber(args.Fields[j].FieldNumber);
      if (from == nullptr || from->DataType != kTypeInteger) continue;
      for (int32_t r = 1; r <= GetLastRecordNumber(); ++r) {
        ReadPhysicalRecord(r);
        // The byte at Offset is the null flag, zero meaning null, and the value starts one byte
        // later. Short and deleted records are passed over, as in the copy loop below.
        if (CurrentRecord.size() < RecordSize || GetRecordStatus(CurrentRecord.data()) == kRecordDeleted ||
            CurrentRecord[from->Offset] == 0)
          continue;
        int32_t v = 0;
        std::memcpy(&v, CurrentRecord.data() + from->Offset + 1, 4);
        // Negative values must be left out: cast to unsigned, -5 would become 4294967291 and push
        // the counter almost to its limit.
        if (v > 0) lastAutoInc = std::max(lastAutoInc, static_cast<uint32_t>(v));
      }
    }
    create.LastAutoIncValue = lastAutoInc;
    create.Overwrite = true;
    {
      // The inner block destroys the creating cursor before the work cursor opens the same table
      // for exclusive use.
      TDataCursor creator(Directory);
      creator.Options.Exclusive = true;
      creator.SetTableName(workName);
      // Errors raised on the work table then show the name the user knows instead of the temporary
      // one.
      creator.SetDisplayName(table);
      // Set before the call, because a CreateTable that fails halfway may leave files behind for
      // the error path to drop.
      workCreated = true;
      creator.CreateTable(create);
    }
    work = std::make_unique<TDataCursor>(Directory);
    work->Options.Exclusive = true;
    work->SetTableName(workName);
    work->SetDisplayName(table);
    work->OpenCursor();
    work->KeepRecordIds = true;
    work->BulkAppend = true;
    work->SetIndexNo(kNaturalOrder);

    // Existing field i -> new position (0 = dropped).
    std::vector<uint16_t> target(FieldDefs.size(), 0);
    for (size_t i = 0; i < FieldDefs.size(); ++i)
      for (size_t j = 0; j < args.Fields.size(); ++j)
        if (args.Fields[j].FieldNumber == FieldDefs[i].FieldNumber) target[i] = static_cast<uint16_t>(j + 1);

    bool stopAsking = false;
    // Reports a loss and lets the callback decide. Once stopAsking is set, later losses are
    // accepted without a question; a refusal sets stopped, which ends both loops. Callers pass 1
    // for a duplicate key, 2 for a failed field constraint, 3 for a dropped field, 4 for a value
    // that cannot be carried over and 0 for other errors.
    auto lose = [&](int32_t cause, const std::string& context) {
      bool continueWork = true;
      if (!stopAsking) AskDataLost(cause, context, continueWork, stopAsking);
      if (!continueWork) stopped = true;
    };
    const int32_t last = GetLastRecordNumber();
    std::vector<uint8_t> source, rec(work->RecordSize, 0);
    std::vector<uint8_t> value;
    for (int32_t r = 1; r <= last && !stopped; ++r) {
      ReadPhysicalRecord(r);
      source = CurrentRecord;
      if (source.size() < RecordSize || GetRecordStatus(source.data()) == kRecordDeleted) continue;
      // rec is reused for the whole copy, so it is reset here; a field skipped below as lost keeps
      // what InitRecord put there and not the previous record's value.
      work->InitRecord(rec.data());
      for (size_t i = 0; i < FieldDefs.size() && !stopped; ++i) {
        const TFieldDefinition& from = FieldDefs[i];
        if (target[i] == 0) {
          lose(3, from.Name);
          continue;
        }
        const TFieldDefinition& to = newFields[target[i] - 1u];
        if (source[from.Offset] == 0) {
          work->SetFieldData(target[i], rec.data(), nullptr, true);
          continue;
        }
        if (from.DataType == kTypeBlob) {
          if (to.DataType != kTypeBlob) {
            lose(4, from.Name);
            continue;
          }
          int32_t size =
              OpenBlob(static_cast<uint16_t>(i + 1), source.data(), {.Mode = kBlobReadOnly, .Temporary = true});
          value.assign(static_cast<size_t>(std::max(size, 0)), 0);
          if (size > 0) GetBlob(static_cast<uint16_t>(i + 1), source.data(), 0, value.data(), size, false);
          work->OpenBlob(target[i], rec.data(), {.Mode = kBlobReadWrite, .Temporary = true});
          if (size > 0) work->PutBlob(target[i], rec.data(), 0, value.data(), size, false);
          continue;
        }
        if (to.DataType == kTypeBlob) {
          lose(4, from.Name);
          continue;
        }
        // The buffer serves as input and output of the conversion, so it must hold the larger of
        // both sizes, with a minimum of 8. The extra byte stays zero behind the source bytes. A
        // 4-byte field turned into a 20-byte one gets 21 bytes, a 2-byte field turned into a
        // 4-byte one gets 9.
        const size_t capacity = std::max<size_t>(std::max(from.PhysicalSize, to.PhysicalSize), 8) + 1;
        value.assign(capacity, 0);
        std::memcpy(value.data(), source.data() + from.Offset + 1, from.PhysicalSize);
        const bool same = from.DataType == to.DataType && from.PhysicalSize == to.PhysicalSize &&
                          from.PhysicalScale == to.PhysicalScale;
        if (!same && !ConvertFieldValue(from.DataType, from.PhysicalSize, from.PhysicalScale, to.DataType,
                                        to.PhysicalSize, to.PhysicalScale, value.data(), capacity)) {
          lose(4, from.Name);
          continue;
        }
        work->SetFieldData(target[i], rec.data(), value.data(), true);
      }
      // A stop inside the field loop leaves rec half filled, so it must not be appended.
      if (stopped) break;
      // Together with KeepRecordIds this carries the record's old ID into the new table.
      SetRecordIDOf(rec.data(), GetRecordIDOf(source.data()));
      try {
        work->AppendRecord(rec.data(), TAppendOptions{.Resync = false});
      } catch (const EBRDBEngineError& e) {
        // The rejected record's blobs are still open in the work cursor and have to go before the
        // next record opens its own.
        work->FreeAllBlobs(false);
        const uint16_t code = e.ErrorCode();
        if (code == BRDB_KEYVIOL) lose(1, e.Context().Index);
        else if (code == BRDB_REQDERR || code == BRDB_MINVALERR || code == BRDB_MAXVALERR) lose(2, e.Context().Field);
        else lose(0, std::string());
      } catch (const std::exception&) {
        work->FreeAllBlobs(false);
        lose(0, std::string());
      }
      work->FreeAllBlobs(false);
      FreeAllBlobs(false);
      // The product needs 64 bits: at record 30,000,000 it is 3,000,000,000, beyond the range of
      // int32_t.
      if (last > 0) ReportProgress(static_cast<int32_t>(static_cast<int64_t>(r) * 100 / last), reported);
    }
    FreeAllBlobs(false);
    if (!stopped) {
      TDataFile& wd = work->DataFile();
      // Both counters are kept at least as high as in the old table. If record ID 900 was the last
      // given out and that record is deleted, the copied records alone would suggest a lower
      // number and 900 could be used twice.
      wd.SetLastAutoIncValue(std::max(wd.GetLastAutoIncValue(), lastAutoInc));
      wd.SetLastRecordID(std::max(wd.GetLastRecordID(), DataFile().GetLastRecordID()));
      work->Table->FlushBuffers(false, true, true, true, true);
      work->Table->FlushFiles();
    }
    // Turned off before the cursors close, so that the directory does not keep the tables open
    // while their files are swapped or deleted.
    Directory.KeepTablesOpen = false;
    work->CloseCursor(false);
    work.reset();
    CloseCursor(false);
    if (!stopped) {
      const TEngineSettings& s = GetSession().Engine().Settings;
      const TTableFileSet current = TableFileSetOf(Directory, TableName, false);
      // Both cursors must be closed by now, since the swap replaces the files they were using. A
      // backup is requested unless NoBackup is set or the tables are in memory.
      SwapInTableFiles(GetSession().Engine().Files(), Directory.IsInMemory(), current,
                       ExistingTableFiles(GetSession().Engine().Files(), Directory.IsInMemory(),
                                          TableFileSetOf(Directory, workName, false)),
                       TableFileSetOf(Directory, TableName, true), !args.NoBackup && !Directory.IsInMemory(),
                       TableSwapJournalName(current.Data, s.TableDataExtension));
      ReportProgress(100, reported);
    } else {
      Directory.DeleteTable(workName);
    }
    Directory.KeepTablesOpen = keepOpen;
  } catch (...) {
    // The cleanup steps that may throw have their own try blocks, so one failing neither skips the
    // rest nor hides the original error. The work cursor goes first, because its table can be
    // dropped only once it is closed.
    Directory.KeepTablesOpen = false;
    try {
      if (work) work->FreeAllBlobs(true);
    } catch (...) {
    }
    work.reset();
    try {
      FreeAllBlobs(true);
      CloseCursor(false);
    } catch (...) {
    }
    // An error can also arrive after the swap, for instance from the last progress report, so the
    // helper gets both table names and does not delete blindly.
    if (workCreated) DropWorkTableUnlessSwapped(Directory, TableName, workName);
    Directory.KeepTablesOpen = keepOpen;
    if (addedPassword) GetSession().RemovePassword(TrimBlanks(create.Password));
    throw;
  }
  if (addedPassword) GetSession().RemovePassword(TrimBlanks(create.Password));
}

}  // namespace brdb
