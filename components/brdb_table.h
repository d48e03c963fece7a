// TBRDBTable: the dataset for direct work on one table of a database:
// rows in an index order, key searches and ranges, a master-detail link,
// and the table's maintenance (create from field and index definitions,
// delete, empty, rename, text import and export, streams).
//
// TableName may be a full path ("/" or "\"): its directory becomes
// DatabaseName. Operations on a closed table make their own cursor and
// free it afterwards; on an open table they use the table's cursor. Each
// holds the database only while it runs.
//
// The index is chosen by name (IndexName, empty: the primary index) or by
// field names (IndexFieldNames, the first index on exactly those fields,
// else the first whose fields begin with them). With a master link
// (MasterSource, MasterFields) the table shows only the rows whose leading
// key fields equal the master's fields, and a new row starts with them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/brdb_db_dataset.h"
#include "components/brdb_defs.h"
#include "platform/dataset/data_link.h"

namespace brask::data {
class TDataSource;
class TStream;
class TStringList;
}  // namespace brask::data

namespace brask::components {

// Settings of CreateTable beyond the field and index definitions.
struct TCreateTableOptions {
  uint32_t LocaleId = 0;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;  // secret: never logged or shown
  std::string Description;
  uint32_t IndexPageSize = 4096;
  uint32_t BlobBlockSize = 512;
  // Negative: none given (the table starts from 0).
  int64_t LastAutoIncValue = -1;
  // ";"-separated fields of the full-text index.
  std::string TextIndexFields;
  // Without a value the engine's default stop words.
  std::optional<std::vector<std::string>> TextIndexStopWords;
  std::string TextIndexSpaceChars;
  std::string TextIndexIncludeChars;
};

class TBRDBTable : public TBRDBDBDataSet {
 public:
  explicit TBRDBTable(data::TComponent* owner);
  ~TBRDBTable() override;
  std::string ClassName() const override { return "TBRDBTable"; }

  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}

  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& value);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  bool StoreDefs() const { return store_defs_; }
  void SetStoreDefs(bool value) { store_defs_ = value; }

  // The table's own definitions (the platform's are TDataSet::FieldDefs).
  TBRDBFieldDefs& FieldDefs() { return *field_defs_; }
  TBRDBIndexDefs& IndexDefs() { return *index_defs_; }

  // Each reads back the text it was set with, else empty.
  std::string IndexName() const;
  void SetIndexName(const std::string& value);
  std::string IndexFieldNames() const;
  void SetIndexFieldNames(const std::string& value);

  data::TDataSource* MasterSource() const;
  // "Circular data links are not allowed" for a source whose dataset
  // follows this table.
  void SetMasterSource(data::TDataSource* value);
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& value);
  data::TDataSource* GetDataSource() const override { return MasterSource(); }
  data::TMasterDataLink& MasterLink() { return *master_link_; }
  // The master's fields named in MasterFields, and the fields of the
  // index that links to them (IndexName, else IndexFieldNames, else the
  // primary index).
  void GetDetailLinkFields(std::vector<data::TField*>& masterFields, std::vector<data::TField*>& detailFields);

  // Key searches and ranges on the current index.
  using TBRDBDBDataSet::ApplyRange;
  using TBRDBDBDataSet::CancelRange;
  using TBRDBDBDataSet::FindKey;
  using TBRDBDBDataSet::FindNearest;
  using TBRDBDBDataSet::GotoKey;
  using TBRDBDBDataSet::GotoNearest;
  using TBRDBDBDataSet::SetRangeEnd;
  using TBRDBDBDataSet::SetRangeStart;
  // The dataset's, and the master link set aside and brought back.
  void SuspendFiltersAndRange() override;
  bool ResumeFiltersAndRange() override;

  void InitFieldDefs() override;
  // Refills IndexDefs from the table unless they are up to date.
  void UpdateIndexDefs();
  // True when active; false without a name; otherwise whether the table's
  // files exist (the database held only for the test).
  bool TableExists();
  // Every stored record, ignoring range and filters. REQUIRES: active.
  int GetTotalRecordCount();
  bool LockSemaphore(int32_t slot);
  // --- Provider support (brdb_table_provider.cpp) --------------------------------
  // IndexName's definition (or IndexFieldNames'), else the first primary,
  // else the first unique definition whose fields the dataset all shows.
  std::unique_ptr<data::TIndexDef> PSGetDefaultOrder() override;
  std::unique_ptr<data::TIndexDefs> PSGetIndexDefs(data::TIndexOptions types) override;
  std::string PSGetTableName() override { return TableName(); }
  // The fields marked as keys, else those of the first unique index whose
  // fields the dataset all shows.
  std::string PSGetKeyFields() override;
  // Restricts the table to the range whose leading key fields equal the
  // values (named ones go to their fields); none cancels the range.
  void PSSetParams(const data::TParams* params) override;
  void PSSetCommandText(const std::string& text) override;

  bool UnlockSemaphore(int32_t slot);

  // Creates the table from FieldDefs and IndexDefs (REQUIRES: inactive).
  // A primary index definition is moved to the front; two primary
  // definitions are refused before anything is written.
  void CreateTable(const TCreateTableOptions& options = {});
  void DeleteTable();
  // REQUIRES: exclusive access (an open shared table fails).
  void EmptyTable();
  // REQUIRES: inactive. TableName takes the new name.
  void RenameTable(const std::string& newName);
  // fields: nullptr for every field of the table, in order. A named field
  // the table lacks fails with "Field '<name>' not found" before the file
  // is read. Answers the records appended.
  uint64_t ImportTable(const std::string& fileName, const TTextFileOptions& options = {},
                       const data::TStringList* fields = nullptr) override;
  // Writes the records visible through the table (order, range, filters).
  uint64_t ExportTable(const std::string& fileName, const TTextFileOptions& options = {},
                       const data::TStringList* fields = nullptr) override;
  // Appends the records of a table stream read from position 0.
  void LoadFromStream(data::TStream& stream) override;
  // Replaces the stream's contents with a table stream of the records.
  void SaveToStream(data::TStream& stream) override;

 protected:
  brdb::TDataCursor* CreateCursor() override;
  void ApplyMasterRange() override;
  void AddFieldDef(const data::TFieldDefValues& values) override;
  void ClearFieldDefs() override;
  void DataEvent(data::TDataEvent event, void* info) override;
  bool GetCanModify() override;
  void DoOnNewRecord() override;

  // Reacts to the master's record changing or the master closing.
  virtual void MasterChanged();
  virtual void MasterDisabled();

 private:
  // A cursor on TableName in the held database; freed on failure.
  std::unique_ptr<brdb::TDataCursor> MakeCursor(bool exclusive, bool open);
  // The table's cursor when open, else a new one; frees only what it made.
  class TCursorUse {
   public:
    TCursorUse(TBRDBTable& table, bool exclusive, bool open);
    ~TCursorUse();
    TCursorUse(const TCursorUse&) = delete;
    TCursorUse& operator=(const TCursorUse&) = delete;
    brdb::TDataCursor* Cursor() const { return cursor_; }
    bool Temporary() const { return owned_ != nullptr; }

   private:
    std::unique_ptr<brdb::TDataCursor> owned_;
    brdb::TDataCursor* cursor_ = nullptr;
  };
  void SetIndex(const std::string& value, bool byFieldNames);
  std::string ResolveIndexName();
  void DefinitionsChanged();
  // Runs work on the table's cursor or a temporary shared one, forcing
  // browse mode first and re-synchronising an active table afterwards.
  template <class Work>
  auto OnTransferCursor(bool resyncBuffers, Work&& work) -> decltype(work(std::declval<brdb::TDataCursor&>()));
  void FillFieldDefsForCreate();

  bool store_defs_ = false;
  bool filling_field_defs_ = false;
  bool filling_index_defs_ = false;
  std::unique_ptr<TBRDBFieldDefs> field_defs_;
  std::unique_ptr<TBRDBIndexDefs> index_defs_;
  std::unique_ptr<data::TMasterDataLink> master_link_;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool index_by_field_names_ = false;
  std::string index_text_;
  std::string table_name_;
  std::string saved_master_fields_;
  data::TDataSource* saved_master_source_ = nullptr;
  // Set while the link is set aside or restored: its notices are ignored.
  bool link_suspended_ = false;
};

}  // namespace brask::components
