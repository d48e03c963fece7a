// Table maintenance of TBRDBTable: create, delete, empty, rename, text
// import and export, table streams.
#include <algorithm>
#include <cstring>

#include "components/brdb_table.h"
#include "engine/public/cursor.h"
#include "engine/public/errors.h"
#include "engine/public/field_types.h"
#include "engine/public/text.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"
#include "platform/dataset/stream.h"
#include "platform/dataset/string_list.h"
#include "platform/os/name_text.h"

namespace brask::components {

using data::DatabaseErrorFmt;
using data::Msg;

namespace {

// The room of the descriptor lists handed to the engine.
constexpr size_t kMaxFieldDescriptors = brdb::kMaxFieldCount;
// The extra slot is for the primary index, which sits in slot 0 ahead of the secondary ones.
constexpr size_t kMaxIndexDescriptors = 1 + brdb::kMaxSecondaryIndexes;

// Copies only as many bytes as the smaller of the two sets holds, so neither is overrun; whatever
// is not filled stays zero.
brdb::TTextCharSet CharSetOf(const std::string& text) {
  const brdb::TCharSet set = brdb::StringToCharSet(text);
  brdb::TTextCharSet out{};
  std::memcpy(out.data(), set.Bits.data(), std::min(out.size(), set.Bits.size()));
  return out;
}

}  // namespace

// --- Create ---------------------------------------------------------------------------------------

void TBRDBTable::FillFieldDefsForCreate() {
  // Definitions already given are used as they are; nothing from the dataset is merged into them.
  if (field_defs_->Count() > 0) return;
  field_defs_->BeginUpdate();
  try {
    // The persistent data fields first, else the platform's definitions.
    for (int i = 0; i < FieldCount(); ++i) {
      data::TField* f = Fields(i);
      // Only stored fields belong in the table, so calculated and lookup fields are passed over.
      if (f->FieldKind() != data::fkData) continue;
      field_defs_->Add(f->FieldNo(), f->FieldName(), f->DataType(), f->Size(), f->Required());
    }
    if (field_defs_->Count() == 0) {
      data::TFieldDefs& platform = data::TDataSet::FieldDefs();
      for (int i = 0; i < platform.Count(); ++i) {
        const data::TFieldDef* d = platform.Items(i);
        field_defs_->Add(d->FieldNo(), d->Name(), d->DataType(), d->Size(), d->Required());
      }
    }
  } catch (...) {
    field_defs_->EndUpdate();
    throw;
  }
  field_defs_->EndUpdate();
}

// Gathers the definitions and options into one argument record and hands it to the engine in a
// single call at the end. Fields are numbered first because the full-text keys use the same
// numbers, and the primary index is moved before the descriptors are built because slot 0 is
// reserved for it. The definition lists keep the new numbering and order afterwards.
void TBRDBTable::CreateTable(const TCreateTableOptions& o) {
  CheckInactive();
  FillFieldDefsForCreate();
  const std::string table = table_name_;
  // The lists have fixed room; more definitions are refused before any
  // is converted.
  if (static_cast<size_t>(field_defs_->Count()) > kMaxFieldDescriptors)
    brdb::RaiseEngineError(brdb::BRDB_FLDLIMIT, table);
  // This counts definitions only. Without a primary one an empty slot is added later, so exactly
  // kMaxIndexDescriptors definitions pass here and are refused by the second check below.
  if (static_cast<size_t>(index_defs_->Count()) > kMaxIndexDescriptors)
    brdb::RaiseEngineError(brdb::BRDB_INDEXLIMIT, table);
  WithDBFlag(kFlagTableOperation, [&] {
    // Exclusive but not opened, as there is no table to open yet.
    std::unique_ptr<brdb::TDataCursor> cursor = MakeCursor(true, false);
    {
      brdb::TCursorOpenOptions options = cursor->GetOpenOptions();
      // Creating has to write, so read-only is lifted on this temporary cursor; the table's
      // ReadOnly property is not touched.
      options.ReadOnly = false;
      cursor->SetOpenOptions(options);
    }

    brdb::TCreateTableArgs args;
    for (int i = 0; i < field_defs_->Count(); ++i) field_defs_->Items(i)->SetFieldNo(i + 1);
    args.Fields = field_defs_->ToEngine();

    // One primary index at most, and it goes first.
    int primaries = 0, primaryAt = -1;
    for (int i = 0; i < index_defs_->Count(); ++i) {
      if ((index_defs_->Items(i)->Options() & data::ixPrimary) != 0) {
        ++primaries;
        if (primaryAt < 0) primaryAt = i;
      }
    }
    if (primaries > 1) DatabaseErrorFmt(Msg::OnlyOnePrimaryIndex, this);
    // If the primary definition is third, primaryAt is 2 and it moves to position 0. At 0, or at
    // -1 for none, nothing has to move.
    if (primaryAt > 0) index_defs_->Items(primaryAt)->SetIndex(0);

    args.FullText = brdb::MakeFullTextDescriptor();
    const std::vector<std::string> textFields = os::SplitNames(o.TextIndexFields);
    for (size_t i = 0; i < textFields.size() && i < brdb::kMaxIndexKeyFields; ++i) {
      field_defs_->FindDef(textFields[i]);
      // Key fields are numbered from 1 like SetFieldNo above: a field at list position 2 is stored
      // as 3.
      args.FullText.KeyFields[i] = static_cast<uint16_t>(field_defs_->IndexOf(textFields[i]) + 1);
    }
    // Capped like the loop, so the count never exceeds the slots that were filled.
    args.FullText.KeyFieldCount = static_cast<uint8_t>(std::min<size_t>(textFields.size(), brdb::kMaxIndexKeyFields));

    const bool firstIsPrimary =
        index_defs_->Count() > 0 && (index_defs_->Items(0)->Options() & data::ixPrimary) != 0;
    // Without a primary definition slot 0 stays empty: the engine keeps its
    // default primary index on RecordID.
    if (!firstIsPrimary) args.Indexes.emplace_back();
    for (int i = 0; i < index_defs_->Count(); ++i)
      args.Indexes.push_back(TBRDBIndexDefs::ToEngine(*index_defs_->Items(i), *field_defs_));
    if (args.Indexes.size() > kMaxIndexDescriptors) brdb::RaiseEngineError(brdb::BRDB_INDEXLIMIT, table);

    args.LocaleId = o.LocaleId;
    args.UserMajorVersion = o.UserMajorVersion;
    args.UserMinorVersion = o.UserMinorVersion;
    args.Encrypted = o.Encrypted;
    args.Password = brdb::ShortText(o.Password);
    args.Description = brdb::ShortText(o.Description);
    args.IndexPageSize = o.IndexPageSize;
    args.BlobBlockSize = o.BlobBlockSize;
    // A negative value becomes 0 and a large one is capped before narrowing: 5000000000 gives
    // 4294967295, where a bare cast would wrap to 705032704.
    args.LastAutoIncValue = o.LastAutoIncValue < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(o.LastAutoIncValue, 0xFFFFFFFF));
    // A list that is given but empty still counts as given; only a missing value selects the
    // default stop words.
    args.HasStopWords = o.TextIndexStopWords.has_value();
    if (args.HasStopWords) args.StopWords = *o.TextIndexStopWords;
    args.SpaceChars = CharSetOf(o.TextIndexSpaceChars);
    args.IncludeChars = CharSetOf(o.TextIndexIncludeChars);
    cursor->CreateTable(args);
  });
}

// --- Delete, empty, rename ------------------------------------------------------------------------

void TBRDBTable::DeleteTable() {
  CheckInactive();
  WithDBFlag(kFlagTableOperation, [this] { MakeCursor(true, false)->DeleteTable(); });
}

void TBRDBTable::EmptyTable() {
  WithDBFlag(kFlagTableOperation, [this] {
    if (Active()) {
      CheckBrowseMode();
      cursor_->EmptyTable();
      // The buffers still hold rows that no longer exist, so they are cleared before the event
      // makes attached controls read again.
      ClearBuffers();
      DataEvent(data::TDataEvent::deDataSetChange, nullptr);
    } else {
      MakeCursor(true, true)->EmptyTable();
    }
  });
}

void TBRDBTable::RenameTable(const std::string& newName) {
  CheckInactive();
  // The engine renames first; if it fails, the exception leaves table_name_ at the old name.
  WithDBFlag(kFlagTableOperation, [&] { MakeCursor(true, false)->RenameTable(newName); });
  const std::string name = brdb::NormalizePathDelimiters(newName);
  // Keeps only the part after the last delimiter: "data/orders" becomes "orders", and a name
  // without one is kept whole.
  table_name_ = name.substr(name.find_last_of("/:") == std::string::npos ? 0 : name.find_last_of("/:") + 1);
  DataEvent(data::TDataEvent::dePropertyChange, nullptr);
}

// --- Text files and streams -----------------------------------------------------------------------

template <class Work>
auto TBRDBTable::OnTransferCursor(bool resyncBuffers, Work&& work)
    -> decltype(work(std::declval<brdb::TDataCursor&>())) {
  return WithDBFlag(kFlagTableOperation, [&] {
    if (Active()) CheckBrowseMode();
    // Declared inside the held-database scope and outside the transfer, so a temporary cursor
    // lives through the work and is freed before the database is let go.
    TCursorUse use(*this, false, true);
    return TransferThenResync(resyncBuffers, [&] { return work(*use.Cursor()); });
  });
}

uint64_t TBRDBTable::ImportTable(const std::string& fileName, const TTextFileOptions& options,
                                 const data::TStringList* fields) {
  // Asks for the resync because the import adds rows that the table's buffers do not show;
  // exporting and saving pass false since they only read.
  return OnTransferCursor(true, [&](brdb::TDataCursor& c) { return ImportOnCursor(c, fileName, options, fields); });
}

uint64_t TBRDBTable::ExportTable(const std::string& fileName, const TTextFileOptions& options,
                                 const data::TStringList* fields) {
  return OnTransferCursor(false, [&](brdb::TDataCursor& c) { return ExportOnCursor(c, fileName, options, fields); });
}

void TBRDBTable::LoadFromStream(data::TStream& stream) {
  OnTransferCursor(true, [&](brdb::TDataCursor& c) { LoadStreamOnCursor(c, stream); });
}

void TBRDBTable::SaveToStream(data::TStream& stream) {
  OnTransferCursor(false, [&](brdb::TDataCursor& c) { SaveStreamOnCursor(c, stream); });
}

}  // namespace brask::components
