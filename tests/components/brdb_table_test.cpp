// The table component on real table files: binding by database and table
// name, holding the database only while needed, index choice, table
// creation (checked by opening the files with a cursor), delete, empty,
// rename, text import and export, streams, definitions read back from the
// table, and a master-detail pair.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "components/brdb_database.h"
#include "components/brdb_engine_component.h"
#include "components/brdb_params.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "components/components_unit.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/dataset/stream.h"
#include "platform/dataset/string_list.h"
#include "tests/components/component_test.h"

namespace brask::components {
namespace {

using testing::ErrorText;
using testing::TComponentTest;

namespace fs = std::filesystem;
using data::ixCaseInsensitive;
using data::ixPrimary;
using data::ixUnique;

// Gives back the file's whole text, or an empty string when it cannot be opened. No line ends are
// translated here, so the export test can compare them as "\r\n".
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture owns the components a test makes. Tests hold plain references to them, and these
// stay good while the vector grows, because only the owning pointers move and not the tables.
class TableTest : public TComponentTest {
 protected:
  void SetUp() override {
    TComponentTest::SetUp();
  }
  void TearDown() override {
    // The tables are destroyed before the base class tears down, while everything its SetUp
    // prepared still stands.
    tables_.clear();
    TComponentTest::TearDown();
  }

  // Makes a new, closed component each time. Two calls with the same name give two independent
  // components on the same files, which the tests use to look at a table from a second side.
  TBRDBTable& Table(const std::string& name) {
    tables_.push_back(std::make_unique<TBRDBTable>(nullptr));
    TBRDBTable& t = *tables_.back();
    t.SetDatabaseName(dir_);
    t.SetTableName(name);
    return t;
  }
  // "people": Id integer, Name string(20), Notes memo; index ByName.
  TBRDBTable& CreatePeople(const std::string& name = "people") {
    TBRDBTable& t = Table(name);
    // The last argument marks the field as required; DefinitionsAreReadFromTheTable expects to
    // read it back from the stored table.
    t.FieldDefs().Add("Id", data::ftInteger, 0, true);
    t.FieldDefs().Add("Name", data::ftString, 20);
    t.FieldDefs().Add("Notes", data::ftMemo);
    t.IndexDefs().Add("", "Id", ixPrimary | ixUnique);
    t.IndexDefs().Add("ByName", "Name", ixCaseInsensitive);
    t.CreateTable();
    return t;
  }
  // Needs an open table and leaves it on the new row, so a caller can go straight on with Edit.
  // Fields other than Id and Name are not set.
  void Add(TBRDBTable& t, int id, const std::string& name) {
    t.Append();
    t.FieldByName("Id")->SetAsInteger(id);
    t.FieldByName("Name")->SetAsString(name);
    t.Post();
  }
  // Joins one field's values in the order and through the filter the table has at that moment, for
  // example "1,2" for two rows. It walks to the end, so the caller's position is lost; a table
  // that shows no rows gives "".
  std::string Column(TBRDBTable& t, const std::string& field) {
    std::string s;
    for (t.First(); !t.Eof(); t.Next()) s += (s.empty() ? "" : ",") + t.FieldByName(field)->AsString();
    return s;
  }
  // A cursor of the engine's own on the table's files.
  std::unique_ptr<brdb::TDataCursor> EngineCursor(const std::string& table) {
    // The database stays open in db_ after the cursor is returned, since the cursor is built on
    // its handle. Destroy the cursor first and then call ReleaseEngineDatabase; db_ remembers just
    // one open database.
    db_ = GetDefaultSession()->OpenDatabase(dir_);
    auto c = std::make_unique<brdb::TDataCursor>(*db_->Handle());
    c->SetTableName(table);
    c->OpenCursor();
    return c;
  }
  void ReleaseEngineDatabase() {
    if (db_ != nullptr) GetDefaultSession()->CloseDatabase(db_);
    // Clearing the pointer makes a second call, or one without any earlier cursor, do nothing.
    db_ = nullptr;
  }
  // True only when both files are there. A false result therefore says that at least one is gone,
  // not that both are.
  bool FilesExist(const std::string& table) {
    return fs::exists(dir_ + "/" + table + ".dat") && fs::exists(dir_ + "/" + table + ".idx");
  }

  std::vector<std::unique_ptr<TBRDBTable>> tables_;
  TBRDBDatabase* db_ = nullptr;
};

// --- Binding ------------------------------------------------------------------------------------

TEST_F(TableTest, TableNameAsPathSetsDatabaseName) {
  // Both kinds of slash split the path, and the database part comes out with forward slashes and a
  // trailing one. An extension stays part of the table name. A name without a slash leaves
  // DatabaseName alone, which is why each case starts from "/keep".
  struct Case {
    const char* name;
    const char* database;  // expected DatabaseName
    const char* table;
  } cases[] = {
      {"/data/crm/contacts", "/data/crm/", "contacts"},
      {"\\data\\crm\\contacts", "/data/crm/", "contacts"},
      {"/data/crm\\contacts.dat", "/data/crm/", "contacts.dat"},
      {"contacts", "/keep", "contacts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBRDBTable t(nullptr);
    t.SetDatabaseName("/keep");
    t.SetTableName(c.name);
    EXPECT_EQ(t.DatabaseName(), c.database);
    EXPECT_EQ(t.TableName(), c.table);
  }
}

TEST_F(TableTest, DatabaseIsHeldOnlyWhileNeeded) {
  CreatePeople();
  TBRDBTable& t = Table(dir_ + "/people");
  EXPECT_EQ(t.Database(), nullptr);
  t.Open();
  ASSERT_NE(t.Database(), nullptr);
  EXPECT_EQ(t.Database()->UseCount(), 1);
  EXPECT_EQ(t.Database()->DataSetCount(), 1);
  // Kept because t.Database() turns null on Close, while the database component itself lives on in
  // the session with a use count of 0.
  TBRDBDatabase* database = t.Database();
  t.Close();
  EXPECT_EQ(t.Database(), nullptr);
  EXPECT_EQ(database->UseCount(), 0);

  // Operations on a closed table let go of it again, also when they fail.
  EXPECT_TRUE(t.TableExists());
  EXPECT_EQ(t.Database(), nullptr);
  TBRDBTable& missing = Table("nothere");
  // Asking for a missing table is an answer, not an error; opening it is an error. Either way the
  // database is let go again.
  EXPECT_FALSE(missing.TableExists());
  EXPECT_NE(ErrorText([&] { missing.Open(); }), "(no error)");
  EXPECT_EQ(missing.Database(), nullptr);
  EXPECT_EQ(database->UseCount(), 0);

  // The database closing closes the table.
  t.Open();
  database->Close();
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.Database(), nullptr);

  // A database the session made for the path is freed with its last use
  // when connections are not kept.
  TBRDBSession* session = GetDefaultSession();
  session->KeepConnections = false;
  // The kept database has to go before the count is taken. The next Open then finds none for the
  // path and must have the session make one, which shows as databases + 1 and goes back to
  // databases on Close. The pointer is not used after this.
  delete database;
  const int databases = session->DatabaseCount();
  t.Open();
  EXPECT_EQ(session->DatabaseCount(), databases + 1);
  EXPECT_EQ(Column(t, "Name"), "");
  t.Close();
  EXPECT_EQ(session->DatabaseCount(), databases);
  // A closed table needs the database for this check too, so one is made and freed within the call
  // and the count ends unchanged.
  EXPECT_TRUE(t.TableExists());
  EXPECT_EQ(session->DatabaseCount(), databases);
}

TEST_F(TableTest, NamesAndFlagsErrors) {
  CreatePeople();
  TBRDBTable& t = Table("people");
  // The setter accepts an unknown session name; it is the Open that looks the name up and fails.
  // An empty name afterwards leads to a session that works again.
  t.SetSessionName("Nowhere");
  EXPECT_EQ(ErrorText([&] { t.Open(); }), "Session name 'Nowhere' is not valid");
  EXPECT_EQ(t.Database(), nullptr);
  t.SetSessionName("");

  // While any reason holds the database its name stays.
  EXPECT_FALSE(t.SetDBFlag(TBRDBDBDataSet::kFlagIndexDefs, true));
  EXPECT_EQ(ErrorText([&] { t.SetDatabaseName("/elsewhere"); }),
            "Cannot perform this operation on an open database");
  EXPECT_TRUE(t.SetDBFlag(TBRDBDBDataSet::kFlagIndexDefs, false));
  // Flag 16 takes no hold of the database: the call returns false and Database() is null
  // afterwards.
  EXPECT_FALSE(t.SetDBFlag(16, true));
  EXPECT_EQ(t.Database(), nullptr);

  TBRDBTable& unnamed = Table("");
  EXPECT_EQ(ErrorText([&] { unnamed.Open(); }), "Missing table name");
  EXPECT_EQ(ErrorText([&] { unnamed.InitFieldDefs(); }), "Missing table name");
  EXPECT_EQ(unnamed.Database(), nullptr);

  t.Open();
  // The table name and the exclusive setting belong to the open cursor, so both are refused until
  // the table is closed.
  EXPECT_NE(ErrorText([&] { t.SetTableName("other"); }), "(no error)");
  EXPECT_NE(ErrorText([&] { t.SetExclusive(true); }), "(no error)");
  EXPECT_EQ(t.EngineVersion(), "4.26 Build 3");
}

// --- Creating tables ------------------------------------------------------------------------------

TEST_F(TableTest, CreateTablePlacesThePrimaryIndex) {
  struct Index {
    const char* name;
    const char* fields;
    data::TIndexOptions options;
  };
  struct Case {
    const char* table;
    std::vector<Index> indexes;
    const char* error;            // nullptr: created
    // Fields are numbered from 1, so a primary index on Id gives 1. In "primarysecond" the primary
    // index is defined last and still lands in slot 0, with ByName in slot 1.
    uint16_t primaryField;        // key field of slot 0 (65535: RecordID)
    int32_t secondaryCount;
  } cases[] = {
      {"noindex", {}, nullptr, 65535, 0},
      {"secondonly", {{"ByName", "Name", 0}}, nullptr, 65535, 1},
      {"primaryfirst", {{"", "Id", ixPrimary}, {"ByName", "Name", 0}}, nullptr, 1, 1},
      {"primarysecond", {{"ByName", "Name", 0}, {"", "Id", ixPrimary}}, nullptr, 1, 1},
      {"twoprimaries",
       {{"ByName", "Name", 0}, {"P1", "Id", ixPrimary}, {"P2", "Name", ixPrimary}},
       "Only one primary index allowed per table", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TBRDBTable& t = Table(c.table);
    t.FieldDefs().Add("Id", data::ftInteger, 0, true);
    t.FieldDefs().Add("Name", data::ftString, 20);
    for (const Index& i : c.indexes) t.IndexDefs().Add(i.name, i.fields, i.options);
    // Two primary indexes are refused before a data file appears on disk, and the failed call
    // leaves no database held.
    if (c.error != nullptr) {
      EXPECT_EQ(ErrorText([&] { t.CreateTable(); }), c.error);
      EXPECT_FALSE(fs::exists(dir_ + "/" + c.table + ".dat"));
      EXPECT_EQ(t.Database(), nullptr);
      continue;
    }
    t.CreateTable();
    EXPECT_EQ(t.Database(), nullptr);
    ASSERT_TRUE(FilesExist(c.table));
    auto cursor = EngineCursor(c.table);
    EXPECT_EQ(cursor->GetFieldCount(), 2);
    EXPECT_EQ(cursor->GetFieldDefinition(2).Name, "Name");
    EXPECT_EQ(cursor->GetIndexDefinition(0).KeyFields[0], c.primaryField);
    EXPECT_EQ(cursor->GetSecondaryIndexCount(), c.secondaryCount);
    if (c.secondaryCount > 0) {
      EXPECT_EQ(cursor->GetIndexDefinition(1).Name, "ByName");
    }
    // The cursor works on the database's handle, so it has to be gone before the database is
    // closed.
    cursor.reset();
    ReleaseEngineDatabase();
  }
  // Creating over an existing table is the engine's error.
  TBRDBTable& again = Table("noindex");
  again.FieldDefs().Add("Id", data::ftInteger);
  EXPECT_NE(ErrorText([&] { again.CreateTable(); }).find("already exists"), std::string::npos);
}

TEST_F(TableTest, CreateTableSettingsReachTheFiles) {
  TBRDBTable& t = Table("notes");
  t.FieldDefs().Add("Id", data::ftAutoInc);
  t.FieldDefs().Add("Body", data::ftMemo);
  TCreateTableOptions o;
  o.Description = "Meeting notes";
  o.TextIndexFields = "Body";
  // This is the last value counted as used, so the first row appended gets 41 + 1 = 42.
  o.LastAutoIncValue = 41;
  t.CreateTable(o);
  t.Open();
  t.Append();
  t.FieldByName("Body")->SetAsString("quarterly figures");
  t.Post();
  EXPECT_EQ(t.FieldByName("Id")->AsInteger(), 42);
  t.Close();
  auto cursor = EngineCursor("notes");
  EXPECT_EQ(cursor->GetIndexDefinition(31).KeyFields[0], 2);  // full-text index on Body
  EXPECT_EQ(cursor->GetTableRecordCount(), 1u);

  TBRDBTable& bad = Table("badtext");
  bad.FieldDefs().Add("Id", data::ftInteger);
  TCreateTableOptions o2;
  // The name is checked against the field definitions before anything is written, so the failure
  // leaves no data file behind.
  o2.TextIndexFields = "Nowhere";
  EXPECT_EQ(ErrorText([&] { bad.CreateTable(o2); }), "Field 'Nowhere' not found");
  EXPECT_FALSE(fs::exists(dir_ + "/badtext.dat"));
}

// --- Definitions and index choice -----------------------------------------------------------------

TEST_F(TableTest, DefinitionsAreReadFromTheTable) {
  CreatePeople();
  TBRDBTable& t = Table("people");
  // Update works on a closed table: it takes the database for the reading and releases it, as the
  // null Database() below shows.
  t.FieldDefs().Update();
  ASSERT_EQ(t.FieldDefs().Count(), 3);
  EXPECT_EQ(t.FieldDefs().Items(1)->Name(), "Name");
  EXPECT_EQ(t.FieldDefs().Items(1)->Size(), 20);
  EXPECT_TRUE(t.FieldDefs().Items(0)->Required());
  t.IndexDefs().Update();
  ASSERT_EQ(t.IndexDefs().Count(), 2);
  EXPECT_EQ(t.IndexDefs().Items(0)->Fields(), "Id");
  EXPECT_EQ(t.IndexDefs().Items(1)->Name(), "ByName");
  // Filling from the table is no change of the definitions.
  EXPECT_FALSE(t.StoreDefs());
  EXPECT_EQ(t.Database(), nullptr);
  // A definition added by hand does count as a change, unlike the ones filled in by Update, and
  // turns StoreDefs on.
  t.FieldDefs().Add("Extra", data::ftInteger);
  EXPECT_TRUE(t.StoreDefs());
}

TEST_F(TableTest, IndexChoiceByNameOrFields) {
  TBRDBTable& c = Table("contacts");
  c.FieldDefs().Add("Id", data::ftInteger);
  c.FieldDefs().Add("CoRecNo", data::ftInteger);
  c.FieldDefs().Add("Name", data::ftString, 20);
  c.IndexDefs().Add("", "Id", ixPrimary);
  c.IndexDefs().Add("ByCompanyName", "CoRecNo;Name", 0);
  c.IndexDefs().Add("ByCompany", "CoRecNo", 0);
  c.CreateTable();
  c.Open();
  Add(c, 1, "b");
  // Add leaves the new row current, so this edits it. The end result is row 1 with CoRecNo 2 and
  // row 2 with CoRecNo 1, so the order by Id is "1,2" and the order by CoRecNo is "2,1".
  c.Edit();
  c.FieldByName("CoRecNo")->SetAsInteger(2);
  c.Post();
  Add(c, 2, "a");
  c.Edit();
  c.FieldByName("CoRecNo")->SetAsInteger(1);
  c.Post();
  c.Close();

  // Index and field names match without regard to case, as "bycompany" and "corecno" show, while
  // the properties give back the text as it was set. A wrong name or field list is accepted by the
  // setter on a closed table and fails at Open.
  struct Case {
    bool byFields;
    const char* text;
    const char* error;  // nullptr: opens
    const char* ids;    // order of the rows
  } cases[] = {
      {false, "", nullptr, "1,2"},
      {false, "bycompany", nullptr, "2,1"},
      {true, "corecno", nullptr, "2,1"},          // exact list wins over the longer one
      {true, "CoRecNo;Name", nullptr, "2,1"},
      {true, "Name", "No index for fields 'Name'", ""},
      {false, "Nowhere", "Invalid secondary index name", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    TBRDBTable& t = Table("contacts");
    if (k.byFields) {
      t.SetIndexFieldNames(k.text);
      EXPECT_EQ(t.IndexFieldNames(), k.text);
      // An index is chosen either by name or by fields; after a choice by fields the name reads as
      // empty.
      EXPECT_EQ(t.IndexName(), "");
    } else {
      t.SetIndexName(k.text);
      EXPECT_EQ(t.IndexName(), k.text);
    }
    if (k.error != nullptr) {
      EXPECT_NE(ErrorText([&] { t.Open(); }).find(k.error), std::string::npos);
      EXPECT_EQ(t.Database(), nullptr);
      continue;
    }
    t.Open();
    EXPECT_EQ(Column(t, "Id"), k.ids);
    t.Close();
  }
  // Switching an open table: the rows follow the new order; a bad name
  // keeps the old choice.
  TBRDBTable& t = Table("contacts");
  t.Open();
  EXPECT_EQ(Column(t, "Id"), "1,2");
  t.SetIndexFieldNames("CoRecNo");
  EXPECT_EQ(Column(t, "Id"), "2,1");
  // FindKey searches the index in use. CoRecNo 2 belongs to the row with Id 1; a search in the
  // primary index would have stopped at Id 2 instead.
  EXPECT_TRUE(t.FindKey({data::TVariant(2)}));
  EXPECT_EQ(t.FieldByName("Id")->AsInteger(), 1);
  t.SetIndexName("");
  EXPECT_EQ(Column(t, "Id"), "1,2");
  EXPECT_NE(ErrorText([&] { t.SetIndexName("Nowhere"); }), "(no error)");
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(Column(t, "Id"), "1,2");
}

TEST_F(TableTest, ReadOnlyFilesOpenReadOnly) {
  CreatePeople();
  // The component is never told to be read-only. It takes that from the mode of the files when it
  // opens them, and then refuses changes.
  for (const char* ext : {".dat", ".idx"}) ::chmod((dir_ + "/people" + ext).c_str(), 0444);
  TBRDBTable& t = Table("people");
  t.Open();
  EXPECT_TRUE(t.ReadOnly());
  EXPECT_FALSE(t.CanModify());
  EXPECT_NE(ErrorText([&] { t.Append(); }), "(no error)");
  for (const char* ext : {".dat", ".idx"}) ::chmod((dir_ + "/people" + ext).c_str(), 0644);
}

// --- Delete, empty, rename ------------------------------------------------------------------------

TEST_F(TableTest, DeleteEmptyRename) {
  TBRDBTable& t = CreatePeople();
  t.Open();
  Add(t, 1, "Ann");
  Add(t, 2, "Bob");
  EXPECT_EQ(t.GetTotalRecordCount(), 2);
  // A shared table cannot be emptied.
  EXPECT_NE(ErrorText([&] { t.EmptyTable(); }).find("exclusively"), std::string::npos);
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_NE(ErrorText([&] { t.DeleteTable(); }), "(no error)");
  t.Close();
  // Exclusive can only be changed while the table is closed, hence the Close before it.
  t.SetExclusive(true);
  t.Open();
  t.EmptyTable();
  EXPECT_TRUE(t.IsEmpty());
  Add(t, 3, "Cy");
  t.Close();

  // The component follows its files: TableName becomes "folks", and the later calls on t work on
  // the renamed table.
  t.RenameTable("folks");
  EXPECT_EQ(t.TableName(), "folks");
  EXPECT_FALSE(FilesExist("people"));
  ASSERT_TRUE(FilesExist("folks"));
  {
    // The block ends the cursor's life before the database is released. The EmptyTable after it
    // needs the table exclusively, so no other cursor may still be on it.
    auto cursor = EngineCursor("folks");
    EXPECT_EQ(cursor->GetTableRecordCount(), 1u);
  }
  ReleaseEngineDatabase();
  // Emptying a closed table works on its own exclusive cursor.
  t.EmptyTable();
  t.Open();
  EXPECT_TRUE(t.IsEmpty());
  t.Close();
  t.DeleteTable();
  EXPECT_FALSE(FilesExist("folks"));
  EXPECT_FALSE(t.TableExists());
  EXPECT_EQ(t.Database(), nullptr);
}

// --- Import, export, streams ----------------------------------------------------------------------

TEST_F(TableTest, ImportAndExportText) {
  TBRDBTable& t = CreatePeople();
  const std::string in = dir_ + "/in.txt";
  // The temporary stream is closed at the end of this statement, so the text is complete on disk
  // before the import reads it.
  std::ofstream(in) << "7,Gus\n8,Hal\n";
  std::vector<int> progress;
  t.OnImportProgress = [&](data::TObject* sender, uint16_t p) {
    EXPECT_EQ(sender, &t);
    progress.push_back(p);
  };
  data::TStringList fields;
  fields.Add("Id");
  fields.Add("Name");
  // The list assigns the columns of the text to fields by position: 7 goes to Id and Gus to Name.
  // Notes is not in the list and gets nothing from the file.
  EXPECT_EQ(t.ImportTable(in, {}, &fields), 2u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);

  // A field the table lacks is refused before the file is looked at.
  data::TStringList unknown;
  unknown.Add("Id");
  unknown.Add("Nowhere");
  // The text file does not exist either, so an error that names the field proves which check comes
  // first.
  EXPECT_EQ(ErrorText([&] { t.ImportTable(dir_ + "/missing.txt", {}, &unknown); }), "Field 'Nowhere' not found");
  // With headers the list is ignored.
  std::ofstream(dir_ + "/head.txt") << "Name,Id\nIda,9\n";
  TTextFileOptions headers;
  headers.Headers = true;
  // The header line decides the columns here, in its own order of Name before Id. The list passed
  // in still contains "Nowhere" and does no harm.
  EXPECT_EQ(t.ImportTable(dir_ + "/head.txt", headers, &unknown), 1u);

  // Into an open table: the new rows show.
  t.Open();
  EXPECT_EQ(Column(t, "Name"), "Gus,Hal,Ida");
  std::ofstream(in) << "10,Jo\n";
  t.ImportTable(in, {}, &fields);
  EXPECT_EQ(Column(t, "Name"), "Gus,Hal,Ida,Jo");

  t.Close();
  t.SetIndexName("ByName");
  t.Open();
  t.Last();
  const std::string out = dir_ + "/out.txt";
  TTextFileOptions semicolons;
  semicolons.Delimiter = ';';
  data::TStringList names;
  names.Add("Name");
  // With a single field the semicolon never appears in the output. What shows is that strings are
  // quoted and that lines end in a carriage return and a line feed.
  EXPECT_EQ(t.ExportTable(out, semicolons, &names), 4u);
  EXPECT_EQ(ReadFile(out), "\"Gus\"\r\n\"Hal\"\r\n\"Ida\"\r\n\"Jo\"\r\n");
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Jo");  // the dataset stays where it was
  names.Add("Nowhere");
  EXPECT_NE(ErrorText([&] { t.ExportTable(out, semicolons, &names); }).find("Nowhere"), std::string::npos);
  t.Close();
  EXPECT_EQ(t.Database(), nullptr);
}

TEST_F(TableTest, StreamsCarryTheRows) {
  TBRDBTable& source = CreatePeople();
  source.Open();
  Add(source, 1, "Ann");
  Add(source, 2, "Bob");
  data::TMemoryStream stream;
  // All 34 old bytes have to disappear in the save. The size comparison with the parameter further
  // down would differ if any of them were left.
  stream.WriteBuffer("stale bytes that the save replaces", 34);
  int saved = -1;
  source.OnSaveToStreamProgress = [&](data::TObject*, uint16_t p) { saved = p; };
  source.SaveToStream(stream);
  EXPECT_EQ(saved, 100);
  source.Close();

  TBRDBTable& target = CreatePeople("copy");
  int loaded = -1;
  target.OnLoadFromStreamProgress = [&](data::TObject*, uint16_t p) { loaded = p; };
  stream.SetPosition(stream.Size());  // the load reads from the start anyway
  target.LoadFromStream(stream);
  EXPECT_EQ(loaded, 100);
  target.Open();
  EXPECT_EQ(Column(target, "Name"), "Ann,Bob");

  // A parameter carries a table's rows as its stream, and back.
  TBRDBParams params;
  TBRDBParam* p = params.Add();
  // The source is closed by now; the parameter still gets its rows, as many bytes as SaveToStream
  // wrote.
  p->Assign(&source);
  EXPECT_EQ(p->DataType(), data::ftBlob);
  EXPECT_EQ(p->AsString().size(), static_cast<size_t>(stream.Size()));
  target.Close();
  target.EmptyTable();
  target.Assign(p);
  target.Open();
  EXPECT_EQ(Column(target, "Name"), "Ann,Bob");

  data::TMemoryStream garbage;
  garbage.WriteBuffer("not a table stream", 18);
  // The target is open during this failed load, and its rows stay as they were.
  EXPECT_NE(ErrorText([&] { target.LoadFromStream(garbage); }), "(no error)");
  EXPECT_EQ(Column(target, "Name"), "Ann,Bob");
}

// --- Master and detail ----------------------------------------------------------------------------

// A row appended through a filtered table is judged by the filter like
// every stored row: one that passes shows at once and after Refresh, one
// that does not stays hidden. Index order, a secondary index's order and
// conditions an index answers or that are read record by record.
TEST_F(TableTest, RowsAppendedThroughAFilterAreJudgedByIt) {
  struct Case {
    const char* index;   // IndexName ("" the primary)
    const char* filter;  // passes 20, 30, 40 and not 5
  } cases[] = {
      {"", "Id>10"},
      {"ByName", "Id>10"},
      {"", "Id>10 AND Name<>'zzz'"},
      {"ByName", "Name>'B'"},
      {"", "Id + 0 > 10"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " / " + c.filter);
    // Each case gets a table of its own, "filtered0", "filtered1" and so on, so rows of one case
    // never reach the next.
    TBRDBTable& t = CreatePeople("filtered" + std::to_string(n++));
    t.SetIndexName(c.index);
    t.Open();
    Add(t, 1, "Ann");
    Add(t, 20, "Bea");
    Add(t, 30, "Cid");
    t.SetFilterText(c.filter);
    t.SetFiltered(true);
    ASSERT_EQ(Column(t, "Id"), "20,30");

    Add(t, 40, "Dora");
    EXPECT_EQ(t.FieldByName("Id")->AsInteger(), 40);
    EXPECT_EQ(Column(t, "Id"), "20,30,40");
    t.Refresh();
    EXPECT_EQ(Column(t, "Id"), "20,30,40");
    EXPECT_EQ(t.RecordCount(), 3);

    Add(t, 5, "Aaron");
    t.Refresh();
    EXPECT_EQ(Column(t, "Id"), "20,30,40");
    // Changed: one leaves the filter, one comes into it.
    t.SetFiltered(false);
    // The filter is off because row 5 is hidden while it is on and Locate has to find it. The
    // names change along with the Ids so that filters on either field agree: 3 with "Abe" fails
    // both, 50 with "Eve" passes both.
    for (auto [from, to, name] : {std::tuple{30, 3, "Abe"}, std::tuple{5, 50, "Eve"}}) {
      ASSERT_TRUE(t.Locate("Id", data::TVariant(from), 0));
      t.Edit();
      t.FieldByName("Id")->SetAsInteger(to);
      t.FieldByName("Name")->SetAsString(name);
      t.Post();
    }
    t.SetFiltered(true);
    EXPECT_EQ(Column(t, "Id"), "20,40,50");
    // And while the filter is on: 40 leaves it, the row stays stored.
    ASSERT_TRUE(t.Locate("Id", data::TVariant(40), 0));
    t.Edit();
    t.FieldByName("Id")->SetAsInteger(4);
    t.FieldByName("Name")->SetAsString("Abby");
    t.Post();
    EXPECT_EQ(Column(t, "Id"), "20,50");
    t.Refresh();
    EXPECT_EQ(Column(t, "Id"), "20,50");
    t.SetFiltered(false);
    // Stored are 1, 3, 4, 20 and 50: hidden rows were never removed, only left out.
    EXPECT_EQ(t.RecordCount(), 5);
    t.Close();
  }
}

// Rows stored through another component on the same table pass this
// one's filter after its Refresh; deleted ones leave it.
TEST_F(TableTest, RowsStoredElsewhereAreJudgedByTheFilterOnRefresh) {
  TBRDBTable& filtered = CreatePeople();
  filtered.Open();
  Add(filtered, 1, "Ann");
  Add(filtered, 20, "Bea");
  filtered.SetFilterText("Id>10");
  filtered.SetFiltered(true);
  ASSERT_EQ(Column(filtered, "Id"), "20");

  TBRDBTable& other = Table("people");
  other.Open();
  Add(other, 30, "Cid");
  Add(other, 2, "Dan");
  filtered.Refresh();
  // Four rows are stored by now, 1, 2, 20 and 30. The row with Id 2 came from the other component
  // too and is kept out by the filter.
  EXPECT_EQ(Column(filtered, "Id"), "20,30");
  EXPECT_EQ(filtered.RecordCount(), 2);

  ASSERT_TRUE(other.Locate("Id", data::TVariant(20), 0));
  other.Delete();
  filtered.Refresh();
  EXPECT_EQ(Column(filtered, "Id"), "30");
}

// companies: CoRecNo 1..10000; contacts: 10000 rows, four on each of the
// first 2500 companies, none on the others. Both filled by text import.
class MasterDetailTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    TBRDBTable& companies = Table("companies");
    companies.FieldDefs().Add("CoRecNo", data::ftInteger, 0, true);
    companies.FieldDefs().Add("Company", data::ftString, 30);
    companies.IndexDefs().Add("", "CoRecNo", ixPrimary);
    companies.CreateTable();
    TBRDBTable& contacts = Table("contacts");
    contacts.FieldDefs().Add("CtRecNo", data::ftAutoInc);
    contacts.FieldDefs().Add("CoRecNo", data::ftInteger);
    contacts.FieldDefs().Add("Contact", data::ftString, 30);
    contacts.IndexDefs().Add("", "CtRecNo", ixPrimary);
    contacts.IndexDefs().Add("corecno", "CoRecNo", 0);
    contacts.CreateTable();
    {
      std::ofstream co(dir_ + "/companies.txt"), ct(dir_ + "/contacts.txt");
      for (int i = 1; i <= kRows; ++i) {
        co << i << ",Company " << i << "\n";
        // The remainder wraps around after 2500: contacts 1, 2501, 5001 and 7501 all go to company
        // 1. With 10000 rows that makes 10000 / 2500 = 4 for each company from 1 to 2500.
        ct << (i - 1) % 2500 + 1 << ",Contact " << i << "\n";
      }
    }
    // The text has no column for the automatic CtRecNo, so the import must be told which two
    // fields it fills. The companies file has a column for every field and needs no list.
    data::TStringList contactFields;
    contactFields.Add("CoRecNo");
    contactFields.Add("Contact");
    ASSERT_EQ(companies.ImportTable(dir_ + "/companies.txt"), static_cast<uint64_t>(kRows));
    ASSERT_EQ(contacts.ImportTable(dir_ + "/contacts.txt", {}, &contactFields), static_cast<uint64_t>(kRows));
  }
  static constexpr int kRows = 10000;
};

TEST_F(MasterDetailTest, DetailFollowsTheMaster) {
  TBRDBTable& master = Table("companies");
  data::TDataSource source(nullptr);
  source.SetDataSet(&master);
  TBRDBTable& detail = Table("contacts");
  // The link works through an index, so the detail table is put on the one for CoRecNo, the field
  // matched with the master's CoRecNo.
  detail.SetIndexFieldNames("CoRecNo");
  detail.SetMasterSource(&source);
  detail.SetMasterFields("CoRecNo");
  master.Open();
  detail.Open();

  int seen = 0, companies = 0;
  for (master.First(); !master.Eof(); master.Next()) {
    const int co = master.FieldByName("CoRecNo")->AsInteger();
    int rows = 0;
    // Moving the master has already narrowed the detail table to its key, so this loop meets only
    // the company's own contacts. From company 2501 on it does not run at all and RecordCount is
    // 0.
    for (detail.First(); !detail.Eof(); detail.Next()) {
      ASSERT_EQ(detail.FieldByName("CoRecNo")->AsInteger(), co);
      ++rows;
    }
    ASSERT_EQ(rows, co <= 2500 ? 4 : 0) << co;
    ASSERT_EQ(detail.RecordCount(), rows);
    seen += rows;
    ++companies;
  }
  EXPECT_EQ(companies, kRows);
  // 2500 companies with 4 contacts each add up to 10000, so every contact was seen exactly once.
  EXPECT_EQ(seen, kRows);

  // A new detail row starts with the master's key.
  master.First();
  // First stands on company 1, so six steps on is company 7.
  master.MoveBy(6);
  ASSERT_EQ(master.FieldByName("CoRecNo")->AsInteger(), 7);
  detail.Append();
  EXPECT_EQ(detail.FieldByName("CoRecNo")->AsInteger(), 7);
  detail.FieldByName("Contact")->SetAsString("New contact");
  detail.Post();
  // The four contacts of company 7 lie 2500 apart in the import. The new row shares their key and
  // comes after them.
  EXPECT_EQ(Column(detail, "Contact"), "Contact 7,Contact 2507,Contact 5007,Contact 7507,New contact");

  std::vector<data::TField*> masterFields, detailFields;
  detail.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], master.FieldByName("CoRecNo"));
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0], detail.FieldByName("CoRecNo"));

  // The master closing lifts the range; unlinking keeps it lifted.
  master.Close();
  // All contacts show again: the 10000 imported ones and the one appended above.
  EXPECT_EQ(detail.RecordCount(), kRows + 1);
  EXPECT_EQ(ErrorText([&] {
              // This source would make the detail table its own master. The link is refused, so
              // nothing keeps hold of the source, which ends with the lambda.
              data::TDataSource own(nullptr);
              own.SetDataSet(&detail);
              detail.SetMasterSource(&own);
            }),
            "Circular data links are not allowed");
  detail.SetMasterSource(nullptr);
  EXPECT_EQ(detail.RecordCount(), kRows + 1);
}

}  // namespace
}  // namespace brask::components
