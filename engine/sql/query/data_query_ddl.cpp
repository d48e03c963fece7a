// Preparation and execution of the definition, maintenance and
// transaction statements: each ends in one operation of the cursor layer
// on the statement's table, or of the statement's database.
#include <array>
#include <bitset>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/full_text_words.h"
#include "engine/cursor/table_definition_check.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/sql/query/data_query.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/text_import_export.h"

namespace brdb {
namespace {

// Import and export hand over at most this many fields.
constexpr size_t kMaxTransferFieldCount = 1023;

// Closes a cursor on every way out of an operation that opened it.
class TCursorCloser {
 public:
  // Holds only a reference, so the cursor must outlive the closer. Declare the closer after the
  // last step that may need the cursor closed, since it acts at the end of its own scope.
  explicit TCursorCloser(TDataCursor& cursor) : cursor_(cursor) {}
  TCursorCloser(const TCursorCloser&) = delete;
  TCursorCloser& operator=(const TCursorCloser&) = delete;
  ~TCursorCloser() {
    try {
      // A destructor is noexcept by default, so an exception leaving it would end the process,
      // even with no other failure under way. Hence the catch-all around the close.
      cursor_.CloseCursor(false);
    } catch (...) {
      // Closing after a failure must not replace the failure.
    }
  }

 private:
  TDataCursor& cursor_;
};

// Only these types take their length from the statement; for the others ApplyType stores 0 as the
// size.
bool IsSized(uint8_t type) {
  return type == kTypeString || type == kTypeBytes || type == kTypeVarBytes;
}

// Sets type, subtype, size and scale together, so a field that changes type keeps no size or scale
// of its former one: a string of 20 turned into a type without a length ends with Size 0.
void ApplyType(TFieldDefinition& f, const TCreateField& item) {
  f.DataType = item.DataType;
  f.SubType = item.SubType;
  f.Size = IsSized(item.DataType) ? static_cast<uint16_t>(item.Size) : 0;
  // A GUID holds its braced text of 38 characters.
  if (item.DataType == kTypeString && item.SubType == kSubTypeGUID && f.Size == 0) f.Size = 38;
  // Scale has a meaning for BCD alone; a scale given with another type is dropped here.
  f.Scale = item.DataType == kTypeBCD ? item.Scale : 0;
}

// Every attribute the item gives replaces the field's own; answers whether
// any did.
bool ApplyAttributes(TFieldDefinition& f, const TCreateField& item) {
  // The result feeds StructureChanged in PrepareAlterTable, which decides whether the table is
  // rewritten at all. It tells that an attribute was given, not that its value differs from the
  // old one.
  bool changed = false;
  // Type 0 means the item names no type. A REDEFINE that gives only a new name or a default
  // therefore leaves type, size and scale as they were.
  if (item.DataType != 0) {
    ApplyType(f, item);
    changed = true;
  }
  if (!item.NewColumnName.empty()) {
    f.Name = item.NewColumnName;
    changed = true;
  }
  if (item.DescriptionGiven) {
    f.Description = item.Description;
    changed = true;
  }
  if (item.CharCaseGiven) {
    f.CharCase = item.CharCase;
    changed = true;
  }
  if (item.NullabilityGiven) {
    f.Required = item.Required ? 1 : 0;
    changed = true;
  }
  if (item.DefaultGiven) {
    f.DefaultValue = item.DefaultText;
    changed = true;
  }
  if (item.MinGiven) {
    f.MinValue = item.MinText;
    changed = true;
  }
  if (item.MaxGiven) {
    f.MaxValue = item.MaxText;
    changed = true;
  }
  if (item.CompressionGiven) {
    f.Compression = static_cast<uint8_t>(item.Compression);
    changed = true;
  }
  return changed;
}

// Builds a field from nothing, so it copies every attribute without asking whether it was given;
// ApplyAttributes asks, because there an old value could be lost. The caller must pass a number no
// other field of the table has.
TFieldDefinition NewFieldDefinition(const TCreateField& item, uint16_t number) {
  TFieldDefinition f;
  f.FieldNumber = number;
  f.Name = item.ColumnName;
  ApplyType(f, item);
  f.Description = item.Description;
  f.CharCase = item.CharCase;
  f.Required = item.Required ? 1 : 0;
  f.DefaultValue = item.DefaultText;
  f.MinValue = item.MinText;
  f.MaxValue = item.MaxText;
  f.Compression = static_cast<uint8_t>(item.Compression);
  return f;
}

// Position of the field of that name (ignoring case), or -1.
int32_t FindField(const std::vector<TFieldDefinition>& fields, const std::string& name) {
  // The result is a zero-based place in the list. It is neither the field number nor the 1-based
  // position a statement uses, and it goes stale once the list is changed.
  for (size_t i = 0; i < fields.size(); ++i)
    if (CompareShortText(fields[i].Name, name) == 0) return static_cast<int32_t>(i);
  return -1;
}

std::vector<TFieldDefinition> TableFields(TDataCursor& cursor) {
  std::vector<TFieldDefinition> fields;
  // The cursor counts its fields from 1, hence the inclusive upper bound.
  for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) {
    TFieldDefinition f = cursor.GetFieldDefinition(i);
    // The copies are used after the cursor is closed and go into a new table structure, so what
    // this opening left in the area is cleared.
    f.CursorArea.fill(0);
    fields.push_back(std::move(f));
  }
  return fields;
}

}  // namespace

// --- Result target ------------------------------------------------------------------------

void TDataQuery::OpenResultTarget(const std::string& name) {
  // The old cursor was built on the database held by ResultDatabase, so it has to go before that
  // database is opened anew.
  ResultCursor.reset();
  TSourceTable target(this);
  target.SetTableName(name);
  TDataDirectory* own = Owner ? Owner->OwnerDatabase() : nullptr;
  // The code after this dereferences own, so it relies on RaiseExecutionError not returning.
  if (!own) Owner->RaiseExecutionError("Internal error: the statement has no database");
  // A table of the statement's own database needs no second open.
  bool ownDatabase = CompareShortText(target.DatabaseName, Owner->DefaultDatabaseName()) == 0;
  // An empty name stands for the statement's own database; any other name is opened by way of it.
  ResultDatabase.Open(*own, ownDatabase ? std::string() : target.DatabaseName);
  ResultTableName = target.TableName;
  ResultCursor = std::make_unique<TDataCursor>(*ResultDatabase.Get());
  // The options are read, changed and written back, so that those not named here keep the cursor's
  // defaults.
  TCursorOpenOptions options = ResultCursor->GetOpenOptions();
  options.ReadOnly = false;
  options.Temporary = false;
  ResultCursor->SetOpenOptions(options);
  ResultCursor->SetTableName(ResultTableName);
}

// Needs ResultDatabase and ResultTableName, so OpenResultTarget must have run. The Execute methods
// count on Prepare for that.
bool TDataQuery::TargetExists() { return ResultDatabase.Get()->TableExists(ResultTableName, false, false); }

// --- Preparation -------------------------------------------------------------------------

void TDataQuery::Prepare() {
  // The rows an INSERT takes from its SELECT are a copy made before the
  // first row goes in, so that a SELECT on the target itself reads the
  // table as it was.
  if (StatementKind == stmtkind::Insert)
    for (auto& sub : SubQueries) sub->LiveAllowed = false;
  // Nested queries come first, because preparing this statement may need what they deliver, such
  // as their result columns.
  for (auto& sub : SubQueries) sub->Prepare();
  for (auto& member : SetMembers) member->Prepare();
  if (TExpressionVerifier* verifier = Owner ? Owner->OwnerVerifier() : nullptr)
    if (!ErrorContext.empty()) verifier->Context = ErrorContext;
  // Kinds that fall to the default, such as the transaction statements, have no table to prepare
  // and do their work in Execute alone.
  switch (StatementKind) {
    case stmtkind::CreateTable:
      PrepareCreateTable();
      break;
    case stmtkind::CreateIndex:
      PrepareCreateIndex();
      break;
    case stmtkind::AlterTable:
      PrepareAlterTable();
      break;
    // For these kinds preparation only names the table and sets up a closed cursor. Whether the
    // table exists and can be opened shows itself in Execute, where IF EXISTS is looked at as
    // well.
    case stmtkind::EmptyTable:
    case stmtkind::OptimizeTable:
    case stmtkind::ExportTable:
    case stmtkind::ImportTable:
    case stmtkind::VerifyTable:
    case stmtkind::RepairTable:
    case stmtkind::UpgradeTable:
    case stmtkind::DropTable:
    case stmtkind::RenameTable:
    case stmtkind::DropIndex:
      OpenResultTarget(TargetName);
      break;
    case stmtkind::Insert:
      PrepareInsert();
      break;
    case stmtkind::Update:
    case stmtkind::Delete:
      PrepareRowChange();
      break;
    case stmtkind::Select:
      PrepareSelect();
      break;
    default:
      break;
  }
}

// Turns column names into the field numbers an index descriptor stores. The fields passed in must
// already have their final names and numbers, so callers finish the field list before they build
// indexes.
TIndexDescriptor TDataQuery::BuildIndexDefinition(const TCreateIndex& index,
                                                  const std::vector<TFieldDefinition>& fields) {
  TIndexDescriptor d;
  d.Name = index.IndexName;
  d.Unique = index.Unique ? 1 : 0;
  d.CaseInsensitive = index.NoCase ? 1 : 0;
  d.Compression = index.Compression;
  size_t n = 0;
  for (const auto& column : index.Columns) {
    if (n >= kMaxIndexKeyFields) break;
    uint16_t number;
    // These two names are tested before the field list and stand for built-in fields with fixed
    // numbers, which the list of table fields need not contain.
    if (CompareShortText(column->ColumnName, "RecordID") == 0) {
      number = kRecordIDFieldNumber;
    } else if (CompareShortText(column->ColumnName, "RecordHash") == 0) {
      number = kRecordHashFieldNumber;
    } else {
      int32_t at = FindField(fields, column->ColumnName);
      if (at < 0) Owner->OwnerVerifier()->RaiseExpectedKind(column->Column.get(), kindflag::Column);
      // The key stores the field's number, not its place in the list. The two differ after an
      // ALTER: a field added at position 1 of a table with four fields numbered 1 to 4 is first in
      // the list but has number 5.
      number = fields[static_cast<size_t>(at)].FieldNumber;
    }
    d.KeyFields[n] = number;
    // The direction is kept twice: per key column, and once for the index as a whole as soon as
    // one column descends.
    if (column->Descending) {
      d.DescendingFields[n] = 1;
      d.Descending = 1;
    }
    ++n;
  }
  d.KeyFieldCount = static_cast<uint8_t>(n);
  return d;
}

TIndexDescriptor TDataQuery::BuildTextIndexDefinition(const std::vector<TFieldDefinition>& fields) {
  // The shared builder only resolves the columns here; the settings that follow override what it
  // took from the statement, so they must come after it.
  TIndexDescriptor d = BuildIndexDefinition(*TextIndexColumns, fields);
  d.Name = "Sys Text";
  d.Compression = 3;
  d.FullText = 1;
  d.Unique = 0;
  d.CaseInsensitive = 0;
  return d;
}

void TDataQuery::PrepareCreateTable() {
  FieldDefinitions.clear();
  IndexDefinitions.clear();
  OpenResultTarget(TargetName);
  uint16_t number = 0;
  // Numbers run from 1 in the order the columns are written. The indexes are built next because
  // their keys refer to these numbers.
  for (const auto& item : CreateFields) FieldDefinitions.push_back(NewFieldDefinition(*item, ++number));
  for (const auto& index : CreateIndexes) IndexDefinitions.push_back(BuildIndexDefinition(*index, FieldDefinitions));
  // An empty first descriptor is the default primary index on RecordID.
  if (IndexDefinitions.empty()) IndexDefinitions.emplace_back();
  TextIndexDefinition = TextIndexColumns ? BuildTextIndexDefinition(FieldDefinitions) : MakeFullTextDescriptor();
}

void TDataQuery::PrepareCreateIndex() {
  FieldDefinitions.clear();
  IndexDefinitions.clear();
  OpenResultTarget(TargetName);
  // The field list can only be read from an open table, so it is opened here just for preparation.
  // The closer shuts it again on return, and ExecuteCreateIndex opens it anew.
  ResultCursor->SetExclusive(true);
  ResultCursor->OpenCursor();
  TCursorCloser closer(*ResultCursor);
  std::vector<TFieldDefinition> fields = TableFields(*ResultCursor);
  if (!CreateIndexes.empty()) IndexDefinitions.push_back(BuildIndexDefinition(*CreateIndexes.front(), fields));
}

void TDataQuery::PrepareAlterTable() {
  FieldDefinitions.clear();
  IndexDefinitions.clear();
  // Both flags are set afresh because a statement may be prepared more than once, and
  // ExecuteAlterTable decides by them whether to do anything.
  StructureChanged = false;
  TargetMissing = false;
  OpenResultTarget(TargetName);
  if (IfExists && !TargetExists()) {
    // Ends preparation with empty lists. ExecuteAlterTable tests this flag first and so never
    // hands those lists to the cursor.
    TargetMissing = true;
    return;
  }
  TDataCursor& cursor = *ResultCursor;
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  TCursorCloser closer(cursor);

  // Table-wide settings: the table's own unless the statement gives them.
  std::array<uint8_t, kDataHeaderSize> image{};
  std::string password;
  // The password comes back beside the header, so that an ALTER which says nothing of encryption
  // can pass the table's own one on.
  cursor.ReadTableHeader(image, password, 255);
  TDataHeader header = TDataHeader::Decode(image.data());
  // A setting written in the statement counts as a change even when it equals the table's.
  // LastAutoInc has no flag of its own: a negative value means it was not given, while 0 is a real
  // request.
  if (EncryptionGiven || LocaleGiven || IndexPageSizeGiven || BlobBlockSizeGiven || DescriptionGiven ||
      UserMajorVersionGiven || UserMinorVersionGiven || StopWordsGiven || SpaceCharsGiven ||
      IncludeCharsGiven || LastAutoInc >= 0)
    StructureChanged = true;
  if (!EncryptionGiven) {
    Encrypted = header.Encrypted != 0;
    Password = password;
  }
  if (!LocaleGiven) LocaleId = header.LocaleID;
  if (!IndexPageSizeGiven) IndexPageSize = static_cast<int32_t>(header.IndexPageSize);
  if (!BlobBlockSizeGiven) BlobBlockSize = static_cast<int32_t>(header.BlobBlockSize);
  if (!DescriptionGiven) Description = header.Description;
  if (!UserMajorVersionGiven) UserMajorVersion = header.UserMajorVersion;
  if (!UserMinorVersionGiven) UserMinorVersion = header.UserMinorVersion;

  FieldDefinitions = TableFields(cursor);
  uint16_t highest = 0;
  // New fields are numbered above the highest existing number, not by the count of fields: with
  // fields 1, 2 and 5 the next is 6. Existing fields keep their numbers, so the index descriptors
  // taken over from the table still point to the right ones.
  for (const TFieldDefinition& f : FieldDefinitions) highest = std::max(highest, f.FieldNumber);
  TExpressionVerifier& verifier = *Owner->OwnerVerifier();
  for (const auto& item : CreateFields) {
    // Looked up anew for every item, since earlier items may have added, dropped, moved or renamed
    // fields. Items thus work in the order they are written, each on the result of the one before.
    int32_t at = FindField(FieldDefinitions, item->ColumnName);
    if (item->AddItem) {
      if (at >= 0) {
        if (item->IfNotExists) continue;
        verifier.RaiseTokenError(item->Column.get(), "Duplicate " + item->ColumnName + " column not allowed");
      }
      TFieldDefinition f = NewFieldDefinition(*item, ++highest);
      size_t position = FieldDefinitions.size();
      // Positions count from 1. With four fields, position 2 inserts at index 1 and position 5 at
      // index 4, the end; a position outside 1 to 5, or none, appends too.
      if (item->Position >= 1 && static_cast<size_t>(item->Position) <= FieldDefinitions.size() + 1)
        position = static_cast<size_t>(item->Position - 1);
      FieldDefinitions.insert(FieldDefinitions.begin() + static_cast<std::ptrdiff_t>(position), std::move(f));
      StructureChanged = true;
      continue;
    }
    if (at < 0) {
      if (item->IfExists) continue;
      verifier.RaiseExpectedKind(item->Column.get(), kindflag::Column);
    }
    if (item->DropItem) {
      FieldDefinitions.erase(FieldDefinitions.begin() + at);
      StructureChanged = true;
      continue;
    }
    // REDEFINE
    if (item->Position >= 1) {
      // A copy is taken first because erasing destroys the element in the list.
      TFieldDefinition f = FieldDefinitions[static_cast<size_t>(at)];
      FieldDefinitions.erase(FieldDefinitions.begin() + at);
      // The limit is taken after the erase. Of four fields three are left, so position 4 gives
      // index 3, the end, and position 9 is cut to 3 as well.
      size_t position = std::min(static_cast<size_t>(item->Position - 1), FieldDefinitions.size());
      FieldDefinitions.insert(FieldDefinitions.begin() + static_cast<std::ptrdiff_t>(position), std::move(f));
      // The attributes below must go to the moved field, so its place follows the move.
      at = static_cast<int32_t>(position);
      StructureChanged = true;
    }
    if (ApplyAttributes(FieldDefinitions[static_cast<size_t>(at)], *item)) StructureChanged = true;
  }

  // Index 0 is the primary one and the secondary indexes follow from 1, so the loop includes the
  // count itself.
  for (int32_t i = 0; i <= cursor.GetSecondaryIndexCount(); ++i) {
    TIndexDescriptor d = cursor.GetIndexDefinition(i);
    // An empty descriptor is how both CREATE and ALTER TABLE ask for the default primary index.
    if (i == 0 && cursor.IsDefaultPrimaryIndex()) d = TIndexDescriptor();
    IndexDefinitions.push_back(d);
  }
  bool userPrimary = !cursor.IsDefaultPrimaryIndex();
  for (const auto& index : CreateIndexes) {
    StructureChanged = true;
    if (index->DropItem) {
      // Slot 0 always stays in the list; dropping the primary index puts the default one back.
      // With userPrimary cleared, an ADD later in the same statement is accepted.
      IndexDefinitions[0] = TIndexDescriptor();
      userPrimary = false;
      continue;
    }
    if (index->AddItem && userPrimary)
      verifier.RaiseErrorAt(index->Line, index->Column,
                            "Cannot REDEFINE an existing primary index using the ADD keyword");
    IndexDefinitions[0] = BuildIndexDefinition(*index, FieldDefinitions);
    userPrimary = true;
  }
  // The full text index has the last slot, outside the range the loop above runs through, and is
  // carried over unless the statement gives new columns for it.
  TextIndexDefinition = cursor.GetIndexDefinition(static_cast<int32_t>(kIndexSlotCount) - 1);
  if (TextIndexColumns) {
    TextIndexDefinition = BuildTextIndexDefinition(FieldDefinitions);
    StructureChanged = true;
  }
}

// --- Execution ---------------------------------------------------------------------------

void TDataQuery::ConnectCallbacks(TDataCursor& cursor, bool progress, bool dataLost, bool stepped) {
  if (progress && Owner->HasProgressCallback())
    cursor.SetProgressCallback(Owner, [](void* owner, int32_t percent) {
      static_cast<IQueryOwner*>(owner)->ReportProgress(percent);
    });
  if (dataLost && Owner->HasDataLostCallback())
    cursor.SetDataLostCallback(Owner, [](void* owner, int32_t cause, const std::string& context, bool& goOn,
                                         bool& stopAsking) {
      static_cast<IQueryOwner*>(owner)->ReportDataLost(cause, context, goOn, stopAsking);
    });
  if (stepped) {
    if (Owner->HasSteppedProgressCallback())
      cursor.SetStepProgressCallback(Owner, [](void* owner, const std::string& step, int32_t percent) {
        static_cast<IQueryOwner*>(owner)->ReportSteppedProgress(step, percent);
      });
    if (Owner->HasLogCallback())
      cursor.SetLogCallback(Owner, [](void* owner, const std::string& line) {
        static_cast<IQueryOwner*>(owner)->ReportLog(line);
      });
  }
}

void TDataQuery::Execute() {
  // Cleared before anything can fail or be cancelled, so that a repeated run never shows the count
  // of the run before.
  RowsAffected = 0;
  Cancelled = false;
  // INSERT runs its SELECT itself, when its rows are wanted.
  if (StatementKind != stmtkind::Insert && !ExecuteSubQueries()) {
    Cancelled = true;
    return;
  }
  switch (StatementKind) {
    case stmtkind::CreateTable: ExecuteCreateTable(); break;
    case stmtkind::CreateIndex: ExecuteCreateIndex(); break;
    case stmtkind::AlterTable: ExecuteAlterTable(); break;
    case stmtkind::EmptyTable: ExecuteEmptyTable(); break;
    case stmtkind::OptimizeTable: ExecuteOptimizeTable(); break;
    case stmtkind::ExportTable: ExecuteExportTable(); break;
    case stmtkind::ImportTable: ExecuteImportTable(); break;
    case stmtkind::VerifyTable: ExecuteVerifyTable(); break;
    case stmtkind::RepairTable: ExecuteRepairTable(); break;
    case stmtkind::UpgradeTable: ExecuteUpgradeTable(); break;
    case stmtkind::DropTable: ExecuteDropTable(); break;
    case stmtkind::RenameTable: ExecuteRenameTable(); break;
    case stmtkind::DropIndex: ExecuteDropIndex(); break;
    // The three share one method, which tells them apart by StatementKind again.
    case stmtkind::StartTransaction:
    case stmtkind::Rollback:
    case stmtkind::Commit: ExecuteTransactionStatement(); break;
    // Returns instead of breaking, so the Executed flag below is not set from here for a SELECT.
    case stmtkind::Select: ExecuteSelect(); return;
    case stmtkind::Insert:
      if (!SubQueries.empty()) ExecuteInsertSelect();
      else ExecuteInsertValues();
      break;
    case stmtkind::Update:
    case stmtkind::Delete: ExecuteRowChanges(); break;
    default:
      Owner->RaiseExecutionError("Internal error: " + StatementKindName(StatementKind) +
                                 " statements cannot be run yet");
  }
  // Reached only when the statement ran to its end; an exception or a cancelled subquery passes it
  // by.
  Executed = true;
}

namespace {
// The table's layout of a set of word characters.
TTextCharSet ToTextCharSet(const TQueryCharSet& set) {
  TTextCharSet out{};
  // The counter is wider than a byte on purpose: a uint8_t would wrap from 255 to 0 and the loop
  // would not end.
  for (size_t c = 0; c < 256; ++c)
    if (set.test(c)) CharSetAdd(out, static_cast<uint8_t>(c));
  return out;
}
}  // namespace

void TDataQuery::ExecuteCreateTable() {
  // Tested before the cursor is touched, so an existing table is left as it is and the statement
  // still counts as executed.
  if (IfNotExists && TargetExists()) return;
  TDataCursor& cursor = *ResultCursor;
  cursor.SetExclusive(true);
  TCreateTableArgs args;
  args.LocaleId = LocaleId;
  args.UserMajorVersion = UserMajorVersion;
  args.UserMinorVersion = UserMinorVersion;
  args.Encrypted = Encrypted;
  args.Password = Password;
  args.Description = Description;
  args.Fields = FieldDefinitions;
  args.Indexes = IndexDefinitions;
  args.FullText = TextIndexDefinition;
  // Without a page size of its own the table gets one its keys fit.
  args.IndexPageSize = IndexPageSizeGiven ? static_cast<uint32_t>(IndexPageSize)
                                          : CalcIndexPageSize(FieldDefinitions, IndexDefinitions);
  args.BlobBlockSize = static_cast<uint32_t>(BlobBlockSize);
  // The new table takes an unsigned value, so the negative mark for "not given" becomes 0 here.
  args.LastAutoIncValue = LastAutoInc > 0 ? static_cast<uint32_t>(LastAutoInc) : 0;
  args.HasStopWords = StopWordsGiven;
  args.StopWords = StopWords;
  // Without a set in the statement the argument keeps its default; an empty set is not sent in its
  // place.
  if (SpaceCharsGiven) args.SpaceChars = ToTextCharSet(SpaceChars);
  if (IncludeCharsGiven) args.IncludeChars = ToTextCharSet(IncludeChars);
  cursor.CreateTable(args);
}

void TDataQuery::ExecuteCreateIndex() {
  TDataCursor& cursor = *ResultCursor;
  if (IfNotExists && !IndexDefinitions.empty()) {
    // The test for the name needs no exclusive use, so an index that is already there can be found
    // while others have the table open.
    cursor.SetExclusive(false);
    cursor.OpenCursor();
    bool exists = false;
    {
      // The inner block ends the closer's life before the exclusive flag changes: the cursor has
      // to be closed and opened again for the new mode.
      TCursorCloser closer(cursor);
      exists = cursor.IndexExists(IndexDefinitions.front().Name);
    }
    if (exists) return;
  }
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  TCursorCloser closer(cursor);
  ConnectCallbacks(cursor, true, true, false);
  cursor.AddSecondaryIndex(IndexDefinitions.front(), false);
}

void TDataQuery::ExecuteAlterTable() {
  // Nothing to change means no rewrite of the table, which an ALTER without effect would otherwise
  // pay for in full.
  if (TargetMissing || !StructureChanged) return;
  // Asked again although preparation did so, because the table may have been removed between the
  // two.
  if (IfExists && !TargetExists()) return;
  TDataCursor& cursor = *ResultCursor;
  cursor.SetExclusive(true);
  TDataCursor::TAlterTableArgs args;
  args.LocaleId = LocaleId;
  args.UserMajorVersion = UserMajorVersion;
  args.UserMinorVersion = UserMinorVersion;
  args.Encrypted = Encrypted;
  args.Password = Password;
  args.Description = Description;
  args.IndexPageSize = static_cast<uint32_t>(IndexPageSize);
  args.BlobBlockSize = static_cast<uint32_t>(BlobBlockSize);
  // Passed on with its sign, unlike in CREATE TABLE: a negative value tells that the statement
  // gave none.
  args.LastAutoIncValue = LastAutoInc;
  args.NoBackup = NoBackup;
  args.Fields = FieldDefinitions;
  args.Indexes = IndexDefinitions;
  args.FullText = TextIndexDefinition;
  // Settings not written keep the table's own.
  args.HasStopWords = StopWordsGiven;
  args.StopWords = StopWords;
  if (SpaceCharsGiven) args.SpaceChars = ToTextCharSet(SpaceChars);
  if (IncludeCharsGiven) args.IncludeChars = ToTextCharSet(IncludeChars);
  ConnectCallbacks(cursor, true, true, false);
  TCursorCloser closer(cursor);
  cursor.AlterTable(args);
}

void TDataQuery::ExecuteEmptyTable() {
  if (IfExists && !TargetExists()) return;
  TDataCursor& cursor = *ResultCursor;
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  TCursorCloser closer(cursor);
  // Read before the table is emptied, since afterwards the number of removed rows is gone.
  uint32_t count = cursor.GetTableRecordCount();
  cursor.EmptyTable();
  RowsAffected = static_cast<int32_t>(count);
}

void TDataQuery::ExecuteOptimizeTable() {
  if (IfExists && !TargetExists()) return;
  TDataCursor& cursor = *ResultCursor;
  cursor.SetExclusive(true);
  ConnectCallbacks(cursor, true, false, false);
  // The table is not opened here, yet the closer is in place before the operation, so whatever it
  // leaves open is closed, as is the later opening for the count.
  TCursorCloser closer(cursor);
  cursor.OptimizeTable(IndexName, NoBackup);
  // Every live record is copied into the new files.
  cursor.SetExclusive(false);
  // Opened once more just to read the record count, and without exclusive use, so that others may
  // already work with the table.
  cursor.OpenCursor();
  RowsAffected = static_cast<int32_t>(cursor.GetTableRecordCount());
}

std::vector<TFieldDefinition> TDataQuery::TransferFields(TDataCursor& cursor) {
  std::vector<TFieldDefinition> fields;
  if (ColumnNames) {
    // The order of the list in the statement is kept and becomes the order of the fields in the
    // text file.
    for (const std::string& name : *ColumnNames) {
      if (fields.size() >= kMaxTransferFieldCount) break;
      fields.push_back(cursor.GetFieldDefinitionByName(name));
    }
  } else {
    for (int32_t i = 1; i <= cursor.GetFieldCount() && fields.size() < kMaxTransferFieldCount; ++i)
      fields.push_back(cursor.GetFieldDefinition(i));
  }
  return fields;
}

namespace {
TTextTransferOptions TransferOptions(const TDataQuery& q) {
  TTextTransferOptions options;
  options.Delimiter = q.Delimiter;
  options.Headers = q.WithHeaders;
  options.DateFormat = q.DateFormat;
  options.TimeFormat = q.TimeFormat;
  // The options want a string, so the single character is made into one of length 1.
  options.DecimalSeparator = std::string(1, q.DecimalSeparator);
  return options;
}
}  // namespace

void TDataQuery::ExecuteExportTable() {
  if (IfExists && !TargetExists()) return;
  TDataCursor& cursor = *ResultCursor;
  // The statement itself says whether others are shut out during the transfer; the other
  // maintenance operations insist on it.
  cursor.SetExclusive(Exclusive);
  cursor.OpenCursor();
  TCursorCloser closer(cursor);
  ConnectCallbacks(cursor, true, false, false);
  uint64_t written = cursor.ExportTable(FileName, TransferFields(cursor), TransferOptions(*this));
  RowsAffected = static_cast<int32_t>(written);
}

void TDataQuery::ExecuteImportTable() {
  if (IfExists && !TargetExists()) return;
  TDataCursor& cursor = *ResultCursor;
  cursor.SetExclusive(Exclusive);
  cursor.OpenCursor();
  TCursorCloser closer(cursor);
  ConnectCallbacks(cursor, true, false, false);
  // With headers and no column list the first line names the fields.
  std::vector<TFieldDefinition> fields;
  // An empty list tells ImportTable to take the fields from the header line. Given names win over
  // the headers, and without either all fields are taken in table order.
  if (ColumnNames || !WithHeaders) fields = TransferFields(cursor);
  uint64_t appended = cursor.ImportTable(FileName, std::move(fields), TransferOptions(*this));
  RowsAffected = static_cast<int32_t>(appended);
}

void TDataQuery::ExecuteVerifyTable() {
  if (IfExists && !TargetExists()) return;
  TDataCursor& cursor = *ResultCursor;
  cursor.SetExclusive(true);
  ConnectCallbacks(cursor, false, false, true);
  TCursorCloser closer(cursor);
  // Verifying is a repair run told to change nothing, so both statements report through the same
  // stepped progress and log callbacks.
  cursor.RepairTable({.VerifyOnly = true});
}

void TDataQuery::ExecuteRepairTable() {
  if (IfExists && !TargetExists()) return;
  TDataCursor& cursor = *ResultCursor;
  cursor.SetExclusive(true);
  ConnectCallbacks(cursor, false, false, true);
  TCursorCloser closer(cursor);
  cursor.RepairTable({.ForceIndexRebuild = ForceIndexRebuild});
}

void TDataQuery::ExecuteUpgradeTable() {
  if (IfExists && !TargetExists()) return;
  TDataCursor& cursor = *ResultCursor;
  cursor.SetExclusive(true);
  ConnectCallbacks(cursor, false, false, true);
  TCursorCloser closer(cursor);
  cursor.UpgradeTable();
}

void TDataQuery::ExecuteDropTable() {
  if (IfExists && !TargetExists()) return;
  TDataCursor& cursor = *ResultCursor;
  cursor.SetExclusive(true);
  cursor.DeleteTable();
}

void TDataQuery::ExecuteRenameTable() {
  if (IfExists && !TargetExists()) return;
  TDataCursor& cursor = *ResultCursor;
  cursor.SetExclusive(true);
  // The new name goes through the same splitting as a table name in a statement, and only its
  // table part is passed on.
  TSourceTable renamed(this);
  renamed.SetTableName(NewTableName);
  cursor.RenameTable(renamed.TableName);
}

void TDataQuery::ExecuteDropIndex() {
  TDataCursor& cursor = *ResultCursor;
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  TCursorCloser closer(cursor);
  // The primary index has no name of its own, so the word PRIMARY stands for it and the cursor
  // receives an empty name.
  if (CompareShortText(IndexName, "PRIMARY") == 0) {
    // A default primary index counts as none, so IF EXISTS has nothing to drop.
    if (IfExists && cursor.IsDefaultPrimaryIndex()) return;
    cursor.DeleteIndex("");
    return;
  }
  if (IfExists && !cursor.IndexExists(IndexName)) return;
  cursor.DeleteIndex(IndexName);
}

void TDataQuery::ExecuteTransactionStatement() {
  TDataDirectory* database = Owner->OwnerDatabase();
  if (!database) Owner->RaiseExecutionError("Internal error: the statement has no database");
  // Copied now because both error messages further down quote it.
  const std::string name = database->GetDatabaseName();
  if (StatementKind == stmtkind::StartTransaction) {
    if (database->InTransaction())
      Owner->RaiseExecutionError("Transaction already in progress for " + name + " database");
    // Stays empty when the statement lists no tables; the call below then names none.
    std::vector<std::string> tables;
    if (TransactionTables) {
      for (const std::string& table : *TransactionTables) {
        TSourceTable named(this);
        // Reduces each name to its table part, as the database given here is already the
        // statement's own.
        named.SetTableName(table);
        tables.push_back(named.TableName);
      }
    }
    database->StartTransaction(false, tables);
    return;
  }
  // Shared guard of ROLLBACK and COMMIT, which both need a running transaction; START has returned
  // by now and had the opposite test.
  if (!database->InTransaction())
    Owner->RaiseExecutionError("No transaction in progress for " + name + " database");
  if (StatementKind == stmtkind::Rollback) database->Rollback();
  else database->Commit(CommitFlush, true);
}

}  // namespace brdb
