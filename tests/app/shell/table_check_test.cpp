// The table check on real folders: which files it tests, a table without
// its index file or with damage repaired, one that cannot be repaired, and
// the structures of an older program version brought up to date (twice,
// the second time changing nothing).
#include "app/shell/table_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "app/shell/table_access.h"
#include "components/brdb_database.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "tests/app/shell/startup_fixture.h"

namespace brask::shell {
namespace {

namespace fs = std::filesystem;
using testing::DataFolderTest;
using testing::TRecordingView;

class TableCheckTest : public DataFolderTest {
 protected:
  const TInstallationSettings& Settings() { return ProgramState().Settings; }
  void CreateTables() {
    CreateBaseTables(dir_);
    CreateSeededTables(dir_);
  }
  void Check(bool forced, bool versionChanged) {
    view_ = TRecordingView();
    CheckTableIntegrity(dir_, true, forced, versionChanged, Settings(), view_);
  }
  void Sql(const std::string& statement) {
    TDatabaseUse use(dir_);
    use.Session().AddPassword(Settings().TablePassword);
    components::TBRDBQuery q(nullptr);
    q.SetDatabaseName(use.Database().DatabaseName());
    q.SQL().SetText(statement);
    q.ExecSQL();
  }
  // Every table's fields (name, type, size), indexes and rows as text.
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> out;
    TDatabaseUse use(dir_);
    use.Session().AddPassword(Settings().TablePassword);
    for (const TProgramTableDef& d : ProgramTables(Settings())) {
      auto t = OpenTable(use.Database(), d.Name);
      std::string& s = out[d.Name];
      for (int i = 0; i < t->FieldCount(); ++i)
        s += t->Fields(i)->FieldName() + ":" + std::to_string(static_cast<int>(t->Fields(i)->DataType())) + ":" +
             std::to_string(t->Fields(i)->Size()) + " ";
      t->UpdateIndexDefs();
      s += "| indexes " + std::to_string(t->IndexDefs().Count()) + " |";
      for (t->First(); !t->Eof(); t->Next())
        for (int i = 0; i < t->FieldCount(); ++i) s += t->Fields(i)->AsString() + ",";
    }
    return out;
  }
  std::unique_ptr<components::TBRDBTable> Open(const std::string& table, const std::string& index = "") {
    use_ = std::make_unique<TDatabaseUse>(dir_);
    use_->Session().AddPassword(Settings().TablePassword);
    auto t = MakeTable(use_->Database(), table);
    if (!index.empty()) t->SetIndexName(index);
    t->Open();
    return t;
  }

  void TearDown() override {
    use_.reset();
    DataFolderTest::TearDown();
  }

  TRecordingView view_;
  std::unique_ptr<TDatabaseUse> use_;
};

TEST_F(TableCheckTest, ListsTheFolderTablesLeavingOutScratchAndForeignFiles) {
  for (const char* f : {"company.dat", "Contact.DAT", "nc12ab.dat", "NCX.DAT", "uninst.dat", "wrenfile.dat",
                        "version.dat", ".dat", "abcdefgh.dat", "abcdefghi.dat", "q\"x.dat", "notes.txt",
                        "company.idx"})
    WriteFile(f, "");
  fs::create_directory(Path("dir.dat"));
  // Eight characters before ".dat" make the longest name tested (12);
  // names come in alphabetical order whatever their case.
  EXPECT_EQ(TableFilesToCheck(dir_), (std::vector<std::string>{"ABCDEFGH.DAT", "COMPANY.DAT", "CONTACT.DAT"}));
}

TEST_F(TableCheckTest, RepairsATableWithoutIndexFileAndKeepsItsRows) {
  CreateTables();
  Sql("insert into company (record, name) values (7, 'Seven Ltd')");
  fs::remove(Path("company.idx"));
  Check(false, false);
  EXPECT_TRUE(view_.Has("status Repairing Table COMPANY.DAT ... (3/28)"));
  // Only that one: the others merely opened.
  EXPECT_EQ(view_.CountStartingWith("status Repairing Table"), 1);
  EXPECT_EQ(view_.CountStartingWith("error"), 0);
  // Without a version change or a forced run no structure is touched.
  EXPECT_EQ(view_.CountStartingWith("status Checking Table Structure"), 0);
  ASSERT_TRUE(fs::exists(Path("company.idx")));
  auto t = Open("company", "name");
  ASSERT_TRUE(t->Locate("name", data::TVariant(std::string("Seven Ltd")), {}));
  EXPECT_EQ(t->FieldByName("record")->AsInteger(), 7);
  // The lost file described the other indexes: they are made again, so the
  // program's working indexes can be set.
  for (const TProgramIndexDef& index : ProgramTable("company", Settings()).Indexes)
    if (!index.Name.empty()) EXPECT_NO_THROW(Open("company", index.Name)) << index.Name;
}

TEST_F(TableCheckTest, ATableThatDoesNotOpenIsRepairedAndOneBeyondRepairIsReported) {
  CreateTables();
  // An index file cut short: the table does not open, the repair mends it.
  fs::resize_file(Path("town.idx"), 10);
  // Bytes that are no table at all cannot be repaired.
  WriteFile("junk.dat", std::string(300, 'j'));
  Check(false, false);
  EXPECT_TRUE(view_.Has("status Repairing Table TOWN.DAT ... (27/29)"));
  // Reported once, with the engine's own reason after the usual text.
  EXPECT_EQ(view_.CountStartingWith("error"), 1);
  EXPECT_TRUE(view_.Has("error JUNK.DAT could not be repaired. This could be due to another user having the file "
                        "opened.\nBRDB Engine Error # 9217 Error reading from the table or backup file 'JUNK'"));
  // The check went on past it.
  EXPECT_TRUE(view_.Has("status Checking Table Integrity for VISIT.DAT ..."));
  EXPECT_NO_THROW(Open("town", "name"));
}

// A data file whose version byte is not this program's is no table a
// repair can mend: a forced check says so once, with the engine's reason,
// and tries no second repair.
TEST_F(TableCheckTest, AFileThatIsNoValidTableIsReportedOnceWithItsReason) {
  CreateTables();
  std::string bytes = ReadFile("company.dat");
  ASSERT_GT(bytes.size(), 8u);
  bytes[8] = 7;
  WriteFile("company.dat", bytes);
  // The structure upgrades of a forced check then stop at the table.
  EXPECT_THROW(Check(true, false), std::exception);
  EXPECT_EQ(view_.CountStartingWith("status Repairing Table COMPANY.DAT"), 1);
  EXPECT_EQ(view_.CountStartingWith("error"), 1);
  EXPECT_TRUE(view_.Has("error COMPANY.DAT could not be repaired. This could be due to another user having the "
                        "file opened.\nBRDB Engine Error # 12036 The table or backup file 'COMPANY' is not valid"));
}

TEST_F(TableCheckTest, OlderStructuresAreBroughtUpToDateAndASecondRunChangesNothing) {
  // The tables as an older version of the program made them.
  const std::string pw = "'" + Settings().TablePassword + "'";
  Sql("create table contact (record integer, corecno integer, name varchar(70), salutation varchar(10), "
      "primary key (record))");
  Sql("insert into contact (record, corecno, name) values (1, 1, 'Ann Old')");
  Sql("create table sgroup (record integer, name varchar(50), sex varchar(10) default 'All', primary key (record))");
  Sql("insert into sgroup (record, name) values (1, 'Old group')");
  Sql("create table company (record integer, name varchar(70), code varchar(10), primary key (record))");
  Sql("insert into company (record, name, code) values (1, 'Old Ltd', 'ABCDEFGHIJ')");
  Sql("create table email (record autoinc, emailsubject varchar(50) default 'New Subject', emailmess memo, "
      "primary key (record))");
  Sql("create table groupdet (record autoinc, grprecno integer, conrecno integer, primary key (record))");
  Sql("create table prefer (record autoinc, coname varchar(50), server varchar(20), primary key (record) "
      "encrypted with " + pw + ")");
  Sql("insert into prefer (coname, server) values ('Old Co', 'mail.old')");
  Sql("create table mnpsmain (record autoinc, name varchar(10), password varchar(10), access integer, "
      "override boolean, primary key (record) encrypted with " + pw + ")");
  Sql("create table mnmodcod (record autoinc, modcode varchar(10), modcodesub varchar(10), moddesc varchar(70), "
      "modaccess integer default 9, primary key (record) encrypted with " + pw + ")");
  Sql("create table smsgate (record integer, code varchar(10), name varchar(50))");
  Sql("create table outlist (record integer)");
  CreateTables();

  Check(false, true);
  EXPECT_EQ(view_.CountStartingWith("status Checking Table Structure"), 11);
  EXPECT_EQ(view_.CountStartingWith("error"), 0);
  EXPECT_FALSE(fs::exists(Path("outlist.dat")));

  {
    auto contact = Open("contact");
    EXPECT_EQ(contact->FieldCount(), 17);
    EXPECT_EQ(contact->FieldByName("name")->AsString(), "Ann Old");
    EXPECT_TRUE(contact->FieldByName("procsms")->AsBoolean());
    EXPECT_EQ(contact->FieldByName("sex")->AsString(), "M");
  }
  {
    // A saved search of an older version covers every age, as a new one does.
    auto sgroup = Open("sgroup");
    EXPECT_EQ(sgroup->FieldByName("age1")->AsInteger(), 0);
    EXPECT_EQ(sgroup->FieldByName("age2")->AsInteger(), 150);
    sgroup->Append();
    sgroup->FieldByName("record")->SetAsInteger(2);
    sgroup->Post();
    EXPECT_EQ(sgroup->FieldByName("age2")->AsInteger(), 150);
  }
  {
    auto company = Open("company");
    EXPECT_EQ(company->FieldByName("code")->Size(), 20);
    EXPECT_EQ(company->FieldByName("code")->AsString(), "ABCDEFGHIJ");
    EXPECT_NE(company->FindField("busirecno5"), nullptr);
  }
  EXPECT_EQ(Open("email")->FieldByName("emailsubject")->Size(), 100);
  EXPECT_NO_THROW(Open("groupdet", "conrecno"));
  {
    auto prefer = Open("prefer");
    for (const char* f : {"server", "username", "userpass"}) EXPECT_EQ(prefer->FieldByName(f)->Size(), 50) << f;
    EXPECT_EQ(prefer->FieldByName("server")->AsString(), "mail.old");
    EXPECT_EQ(prefer->FieldByName("port")->AsInteger(), 110);
    EXPECT_EQ(prefer->FieldByName("impsrce")->AsString(), "OUTLOOK");
  }
  EXPECT_NE(Open("mnpsmain")->FindField("outbarwidth"), nullptr);
  EXPECT_NE(Open("mnmodcod")->FindField("modtype"), nullptr);
  EXPECT_EQ(Open("smsgate")->FieldByName("loginurl")->Size(), 100);
  use_.reset();
  // Still encrypted: without the password the preferences do not open.
  {
    components::GetDefaultSession()->RemoveAllPasswords();
    TDatabaseUse use(dir_);
    EXPECT_ANY_THROW(OpenTable(use.Database(), "prefer"));
  }

  const auto before = Snapshot();
  Check(false, true);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(TableCheckTest, AFailingUpgradeStatementReachesTheCaller) {
  // A folder without the contact table: its upgrade fails, and the check
  // stops there.
  CreateTables();
  for (const char* ext : {".dat", ".idx", ".blb"}) fs::remove(Path(std::string("contact") + ext));
  EXPECT_ANY_THROW(Check(false, true));
  EXPECT_TRUE(view_.Has("status Checking Table Structure for CONTACT.DAT ...."));
  EXPECT_FALSE(view_.Has("status Checking Table Structure for SGROUP.DAT ...."));
}

}  // namespace
}  // namespace brask::shell
