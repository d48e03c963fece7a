#include "app/shell/table_access.h"

#include "components/brdb_database.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/full_text_words.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/index_file_format.h"
#include "platform/dataset/database_error.h"

namespace brask::shell {

using components::TBRDBDatabase;

TDatabaseUse::TDatabaseUse(const std::string& directory) : session_(components::GetDefaultSession()) {
  if (!session_) throw data::EDatabaseError("The session \"Default\" does not exist");
  database_ = session_->OpenDatabase(directory);
}

TDatabaseUse::~TDatabaseUse() {
  try {
    session_->CloseDatabase(database_);
  } catch (...) {
  }
}

namespace {

brdb::TTextCharSet ToCharSet(const std::string& chars) {
  brdb::TTextCharSet set{};
  for (char c : chars) brdb::CharSetAdd(set, static_cast<uint8_t>(c));
  return set;
}

// A dataset over one table cursor of the database.
class TShellTable : public components::TBRDBDataSet {
 public:
  TShellTable(TBRDBDatabase& database, std::string table, bool exclusive)
      : TBRDBDataSet(nullptr), database_(database), table_(std::move(table)), exclusive_(exclusive) {}
  ~TShellTable() override {
    Destroying();
    try {
      Close();
    } catch (...) {
    }
  }

 protected:
  brdb::TDataCursor* CreateCursor() override {
    auto c = std::make_unique<brdb::TDataCursor>(*database_.Handle());
    c->SetTableName(table_);
    c->Options.Exclusive = exclusive_;
    c->OpenCursor();
    return c.release();
  }

 private:
  TBRDBDatabase& database_;
  std::string table_;
  bool exclusive_;
};

}  // namespace

bool TableExists(TBRDBDatabase& database, const std::string& table) {
  return database.Handle() && database.Handle()->TableExists(table, false, false);
}

void CreateTable(TBRDBDatabase& database, const std::string& table, components::TBRDBFieldDefs& fields,
                 components::TBRDBIndexDefs& indexes, const TTableCreateOptions& options) {
  brdb::TCreateTableArgs args;
  args.LocaleId = options.LocaleId;
  args.UserMajorVersion = options.UserMajorVersion;
  args.UserMinorVersion = options.UserMinorVersion;
  args.Encrypted = options.Encrypted;
  args.Password = options.Password;
  args.Description = options.Description;
  args.IndexPageSize = options.IndexPageSize;
  args.BlobBlockSize = options.BlobBlockSize;
  args.LastAutoIncValue = options.LastAutoIncValue;
  args.Fields = fields.ToEngine();
  for (int i = 0; i < indexes.Count(); ++i)
    args.Indexes.push_back(components::TBRDBIndexDefs::ToEngine(*indexes.Items(i), fields));
  if (options.TextIndexFields.empty()) {
    args.FullText = brdb::MakeFullTextDescriptor();
  } else {
    components::TBRDBIndexDefs text;
    components::TBRDBIndexDef* def = text.Add("Sys Text", options.TextIndexFields, 0);
    def->SetCompression(components::TIndexCompression::icFull);
    args.FullText = components::TBRDBIndexDefs::ToEngine(*def, fields);
    args.FullText.FullText = 1;
    args.HasStopWords = true;
    args.StopWords = options.TextIndexStopWords;
    args.SpaceChars = ToCharSet(options.TextIndexSpaceChars);
    args.IncludeChars = ToCharSet(options.TextIndexIncludeChars);
  }
  brdb::TDataCursor cursor(*database.Handle());
  cursor.SetTableName(table);
  cursor.Options.Exclusive = true;
  cursor.CreateTable(args);
}

std::unique_ptr<components::TBRDBDataSet> OpenTable(TBRDBDatabase& database, const std::string& table,
                                                    bool exclusive) {
  auto t = std::make_unique<TShellTable>(database, table, exclusive);
  t->Open();
  return t;
}

}  // namespace brask::shell
