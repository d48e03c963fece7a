/*
 * Presents one engine table as a dataset, covering its name, index choice, definitions and master
 * link. Opening goes through CreateCursor, which opens an engine cursor, resolves the chosen index
 * against it and hands it to the caller. Field and index definitions are read through the table's
 * own cursor when there is one, and otherwise through a temporary cursor. They are cached until a
 * property change marks them stale in DataEvent. The filling flags separate such reads from edits
 * by the program, which alone mark the definitions for storing.
 */
#include "components/brdb_table.h"

#include "components/brdb_database.h"
#include "components/brdb_engine_component.h"
#include "engine/public/cursor.h"
#include "engine/public/engine.h"
#include "engine/public/text.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/database_error.h"

namespace brask::components {

using data::DatabaseErrorFmt;
using data::Msg;

TBRDBTable::TBRDBTable(data::TComponent* owner)
    : TBRDBDBDataSet(owner),
      field_defs_(std::make_unique<TBRDBFieldDefs>(this, this)),
      index_defs_(std::make_unique<TBRDBIndexDefs>(this, this)),
      master_link_(std::make_unique<data::TMasterDataLink>(this)) {
  field_defs_->OnChange = [this](data::TCollectionItem*) { DefinitionsChanged(); };
  index_defs_->OnChange = [this](data::TCollectionItem*) { DefinitionsChanged(); };
  // The link reports movements and loss of the master record, which the table answers in
  // MasterChanged and MasterDisabled.
  master_link_->OnMasterChange = [this](data::TMasterDataLink*) { MasterChanged(); };
  master_link_->OnMasterDisable = [this](data::TMasterDataLink*) { MasterDisabled(); };
}

TBRDBTable::~TBRDBTable() {
  Destroying();
  try {
    // Closing happens here because virtual calls made later, from a base destructor, would no
    // longer reach this class's overrides.
    Close();
  } catch (...) {
    data::HandleException(this);
  }
  master_link_->SetDataSource(nullptr);
}

std::string TBRDBTable::EngineVersion() const { return TBRDBEngine::kEngineVersion; }

// --- Properties -----------------------------------------------------------------------------------

void TBRDBTable::SetTableName(const std::string& value) {
  if (IsLoading()) {
    // While loading, the name is taken as it stands, neither normalized nor split into directory
    // and table.
    table_name_ = value;
    return;
  }
  const std::string name = brdb::NormalizePathDelimiters(value);
  // Compared after normalizing and before CheckInactive, so assigning the same name to an open
  // table is harmless.
  if (name == table_name_) return;
  CheckInactive();
  if (brdb::IsPathName(name)) {
    // Cuts after the last delimiter: "c:/data/orders" has it at position 7, giving database
    // "c:/data/" and table "orders". "c:orders" gives "c:" and "orders".
    const size_t cut = name.find_last_of("/:");
    SetDatabaseName(name.substr(0, cut + 1));
    table_name_ = name.substr(cut + 1);
  } else {
    table_name_ = name;
  }
  DataEvent(data::TDataEvent::dePropertyChange, nullptr);
}

void TBRDBTable::SetExclusive(bool value) {
  if (value == exclusive_) return;
  CheckInactive();
  exclusive_ = value;
}

void TBRDBTable::SetReadOnly(bool value) {
  if (value == read_only_) return;
  // The options are given to a cursor before it opens, so they cannot change on an open table.
  // CreateCursor later overwrites read_only_ with what the engine reports.
  CheckInactive();
  read_only_ = value;
}

bool TBRDBTable::GetCanModify() { return TBRDBDBDataSet::GetCanModify() && !read_only_; }

void TBRDBTable::DefinitionsChanged() {
  // Reading definitions from the engine also fires OnChange. Without the flags, a mere read would
  // look like an edit and set store_defs_.
  if (!filling_field_defs_ && !filling_index_defs_) store_defs_ = true;
}

void TBRDBTable::DataEvent(data::TDataEvent event, void* info) {
  if (event == data::TDataEvent::dePropertyChange) {
    // All three lists are marked stale before the base handles the event, so code that it triggers
    // does not rely on old definitions.
    data::TDataSet::FieldDefs().SetUpdated(false);
    field_defs_->SetUpdated(false);
    index_defs_->SetUpdated(false);
  }
  TBRDBDBDataSet::DataEvent(event, info);
}

// --- Index choice ---------------------------------------------------------------------------------

std::string TBRDBTable::IndexName() const { return index_by_field_names_ ? std::string() : index_text_; }
std::string TBRDBTable::IndexFieldNames() const { return index_by_field_names_ ? index_text_ : std::string(); }

void TBRDBTable::SetIndexName(const std::string& value) { SetIndex(value, false); }

// One text and one flag hold both properties, so setting either replaces the other: field names
// "Id" make IndexName() empty. An empty list passes false, so that "no index chosen" has a single
// form.
void TBRDBTable::SetIndexFieldNames(const std::string& value) { SetIndex(value, !value.empty()); }

void TBRDBTable::SetIndex(const std::string& value, bool byFieldNames) {
  if (Active()) CheckBrowseMode();
  if (value == index_text_ && byFieldNames == index_by_field_names_) return;
  if (Active()) {
    // The new choice must be in the fields before ResolveIndexName reads them, so the old one is
    // saved for a failed switch.
    const bool savedKind = index_by_field_names_;
    const std::string savedText = index_text_;
    index_by_field_names_ = byFieldNames;
    index_text_ = value;
    try {
      SwitchToIndex(ResolveIndexName());
      ApplyMasterRange();
    } catch (...) {
      index_by_field_names_ = savedKind;
      index_text_ = savedText;
      // The switch dropped the range: the master's comes back.
      if (Active()) {
        try {
          ApplyMasterRange();
        } catch (...) {
        }
      }
      throw;
    }
    Resync(0);
    return;
  }
  // On a closed table the choice is only stored; a wrong index name shows up when the table is
  // opened.
  index_by_field_names_ = byFieldNames;
  index_text_ = value;
}

std::string TBRDBTable::ResolveIndexName() {
  if (index_text_.empty()) return {};
  if (!index_by_field_names_) return index_text_;
  // The search below works on index_defs_, so the list has to be current first.
  UpdateIndexDefs();
  return index_defs_->FindIndexForFields(index_text_)->Name();
}

// --- Cursors --------------------------------------------------------------------------------------

std::unique_ptr<brdb::TDataCursor> TBRDBTable::MakeCursor(bool exclusive, bool open) {
  brdb::TDataDirectory* directory = EngineDatabase();
  if (directory == nullptr) DatabaseErrorFmt(Msg::HandleError, this);
  auto cursor = std::make_unique<brdb::TDataCursor>(*directory);
  cursor->SetTableName(table_name_);
  // Starts from the cursor's own options and changes two of them. This must come before
  // OpenCursor.
  brdb::TCursorOpenOptions options = cursor->GetOpenOptions();
  options.Exclusive = exclusive;
  options.ReadOnly = read_only_;
  cursor->SetOpenOptions(options);
  if (open) cursor->OpenCursor();
  return cursor;
}

brdb::TDataCursor* TBRDBTable::CreateCursor() {
  if (table_name_.empty()) DatabaseErrorFmt(Msg::NoTableName, this);
  // Forces the index definitions to be read again from the cursor opened next, not from an earlier
  // opening.
  index_defs_->SetUpdated(false);
  std::unique_ptr<brdb::TDataCursor> cursor = MakeCursor(exclusive_, true);
  // A table whose files cannot be written opens read-only.
  read_only_ = cursor->IsReadOnly();
  // The index is resolved against this cursor: it is the table's own
  // while the definitions are read.
  cursor_ = cursor.get();
  try {
    const std::string index = ResolveIndexName();
    if (!index.empty()) cursor->SetIndexName(index);
  } catch (...) {
    // The unique_ptr frees the cursor as the exception leaves, so the member must not keep
    // pointing at it.
    cursor_ = nullptr;
    throw;
  }
  cursor_ = nullptr;
  // Ownership passes to the caller; cursor_ was only lent for the index lookup.
  return cursor.release();
}

TBRDBTable::TCursorUse::TCursorUse(TBRDBTable& table, bool exclusive, bool open) {
  // Borrows the table's cursor when there is one, and then exclusive and open have no effect. Only
  // a cursor made here is freed by the destructor.
  if (table.cursor_ != nullptr) {
    cursor_ = table.cursor_;
  } else {
    owned_ = table.MakeCursor(exclusive, open);
    cursor_ = owned_.get();
  }
}

TBRDBTable::TCursorUse::~TCursorUse() {
  // The cursor's destructor closes it and never throws.
  owned_.reset();
}

// --- Definitions ----------------------------------------------------------------------------------

void TBRDBTable::InitFieldDefs() {
  WithDBFlag(kFlagFieldDefs, [this] {
    if (table_name_.empty()) DatabaseErrorFmt(Msg::NoTableName, this);
    if (cursor_ != nullptr) {
      InternalInitFieldDefs();
    } else {
      TCursorUse use(*this, false, true);
      // The fill reads the table's cursor: the temporary one stands in for
      // it while the table is closed.
      cursor_ = use.Cursor();
      try {
        InternalInitFieldDefs();
      } catch (...) {
        // Cleared before use goes out of scope and frees the temporary cursor; otherwise cursor_
        // would dangle and the table would seem to have one.
        cursor_ = nullptr;
        throw;
      }
      cursor_ = nullptr;
    }
    // Reached only when the fill succeeded, so a failed one is tried again next time.
    data::TDataSet::FieldDefs().SetUpdated(true);
  });
}

void TBRDBTable::AddFieldDef(const data::TFieldDefValues& v) {
  TBRDBDBDataSet::AddFieldDef(v);
  // A field of unknown type stays in the base list but gets no entry in field_defs_.
  if (v.DataType == data::ftUnknown) return;
  filling_field_defs_ = true;
  try {
    field_defs_->Add(v.FieldNo, v.Name, v.DataType, v.Size, v.Required, v.DefaultValue, v.MinValue, v.MaxValue,
                     v.Description, v.CharCase, v.Compression);
  } catch (...) {
    filling_field_defs_ = false;
    throw;
  }
  filling_field_defs_ = false;
}

void TBRDBTable::ClearFieldDefs() {
  TBRDBDBDataSet::ClearFieldDefs();
  filling_field_defs_ = true;
  field_defs_->Clear();
  filling_field_defs_ = false;
}

void TBRDBTable::UpdateIndexDefs() {
  if (index_defs_->Updated()) return;
  WithDBFlag(kFlagIndexDefs, [this] {
    // AddEngine is given the field definitions, so they must be filled before the indexes are
    // read.
    field_defs_->Update();
    TCursorUse use(*this, false, true);
    brdb::TDataCursor& c = *use.Cursor();
    filling_index_defs_ = true;
    try {
      index_defs_->BeginUpdate();
      try {
        index_defs_->Clear();
        const int32_t secondary = c.GetSecondaryIndexCount();
        // The bound is inclusive because number 0 is not a secondary index: with 2 secondary
        // indexes the loop adds 0, 1 and 2.
        for (int32_t i = 0; i <= secondary; ++i) index_defs_->AddEngine(c.GetIndexDefinition(i), i, *field_defs_);
      } catch (...) {
        index_defs_->EndUpdate();
        throw;
      }
      // EndUpdate may report the changes, so filling_index_defs_ is lowered only afterwards.
      index_defs_->EndUpdate();
    } catch (...) {
      filling_index_defs_ = false;
      throw;
    }
    filling_index_defs_ = false;
    index_defs_->SetUpdated(true);
  });
}

// --- Simple table questions -----------------------------------------------------------------------

bool TBRDBTable::TableExists() {
  // An open table answers at once; a missing name or database directory counts as "does not exist"
  // rather than as an error.
  if (Active()) return true;
  if (table_name_.empty()) return false;
  return WithDBFlag(kFlagTableOperation, [this] {
    brdb::TDataDirectory* directory = EngineDatabase();
    if (directory == nullptr) return false;
    brdb::TCursorOpenOptions defaults;
    return directory->TableExists(table_name_, false, defaults.Temporary);
  });
}

int TBRDBTable::GetTotalRecordCount() {
  // A closed table has no cursor to ask, so this check must come before cursor_ is used. The
  // semaphore calls below rely on the same order.
  CheckActive();
  return static_cast<int>(cursor_->GetTableRecordCount());
}

bool TBRDBTable::LockSemaphore(int32_t slot) {
  CheckActive();
  return cursor_->LockSemaphore(slot);
}

bool TBRDBTable::UnlockSemaphore(int32_t slot) {
  CheckActive();
  return cursor_->UnlockSemaphore(slot);
}

// --- Master and detail ----------------------------------------------------------------------------

data::TDataSource* TBRDBTable::MasterSource() const { return master_link_->DataSource(); }

void TBRDBTable::SetMasterSource(data::TDataSource* value) {
  // Checked before the link is touched, so a refused source leaves the old one in place. A null
  // value skips the check and unlinks the table.
  if (value != nullptr && IsLinkedTo(value)) DatabaseErrorFmt(Msg::CircularDataLink, this);
  master_link_->SetDataSource(value);
}

const std::string& TBRDBTable::MasterFields() const { return master_link_->FieldNames(); }

void TBRDBTable::SetMasterFields(const std::string& value) { master_link_->SetFieldNames(value); }

}  // namespace brask::components
