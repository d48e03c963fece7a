// The data modules, OpenTables and the record numbers on a real data
// folder made by the table creation: default rows on the first opening,
// module levels kept over a re-copy, INFOBLAST added once, record numbers
// and their reset, the modules' SQL texts and links, the look-up and
// usage helpers, and two processes taking numbers from one folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/shell/common_routines.h"
#include "app/shell/data_modules.h"
#include "app/shell/next_number.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "components/components_unit.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"

namespace brask::shell {
namespace {

namespace fs = std::filesystem;
using components::TBRDBTable;

// Runs the program's data layer on real tables in a temporary folder made for each test. Start
// builds the tables, the session and the data modules; tests then open tables through OpenTables,
// take numbers from nextnum and read the stored result back through separate tables or queries.
// Program state, the default session and the shared query are global, so SetUp resets the state
// and Stop takes everything down in reverse order. Restart keeps the folder and renews the rest,
// which shows what really reached the disk. The last test forks and therefore gives each child a
// session of its own.
class DataModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    char pattern[] = "/tmp/brask_modules_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Start();
  }
  void TearDown() override {
    Stop();
    fs::remove_all(dir_);
    ResetProgramState();
  }

  // What start-up does around the tables: the folder, the session with
  // the table password, the data modules.
  void Start() {
    // The order matters: the default session has to exist before it gets the password, and the
    // modules come last because their tables and queries work through that session.
    components::InitializeComponents();
    // Restart calls this again on a filled folder, so both creation steps have to leave existing
    // tables and their rows as they are.
    CreateBaseTables(dir_);
    CreateSeededTables(dir_);
    components::GetDefaultSession()->AddPassword(ProgramState().Settings.TablePassword);
    modules_ = std::make_unique<TDataModules>(dir_);
  }
  // The shared query and the modules hold tables and queries of the session, so they go before
  // FinalizeComponents ends it.
  void Stop() {
    FreeSharedQuery();
    modules_.reset();
    components::FinalizeComponents();
  }
  // A restart of the program on the same folder.
  void Restart() {
    Stop();
    Start();
  }
  TdtaMod& Mod() { return *modules_->Mod; }

  // Rows of a table as "field=value" texts of the named fields.
  std::vector<std::string> Rows(const std::string& table, const std::vector<std::string>& fields) {
    // A table object of its own reads what is stored and leaves the cursor and index of the
    // module's table alone.
    TBRDBTable t(nullptr);
    t.SetSessionName("Default");
    t.SetDatabaseName("MyData");
    t.SetTableName(table);
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      // The comma depends on the row so far being non-empty: an empty last field shows as "Bob,",
      // while an empty first field leaves no comma behind.
      for (const std::string& f : fields) row += (row.empty() ? "" : ",") + t.FieldByName(f)->AsString();
      rows.push_back(row);
    }
    return rows;
  }
  // With no fields named, Rows still returns one empty text per row, so its size is the row count.
  int Count(const std::string& table) { return static_cast<int>(Rows(table, {}).size()); }
  // Runs a statement on its own query and returns the number of rows it changed. Failures come out
  // as exceptions and end the test.
  int Exec(const std::string& sql) {
    components::TBRDBQuery q(nullptr);
    q.SetSessionName("Default");
    q.SetDatabaseName("MyData");
    q.SQL().SetText(sql);
    q.ExecSQL();
    return q.RowsAffected();
  }
  // The table must already be open. Fields that are not named keep what Append gave them, and Post
  // stores the row before the helper returns.
  void AddRow(TBRDBTable& t, const std::vector<std::pair<std::string, data::TVariant>>& values) {
    t.Append();
    for (const auto& [name, value] : values) t.FieldByName(name)->SetValue(value);
    t.Post();
  }
  // On success the cursor stays on the row found, and callers go on to edit or delete it there. On
  // failure the table is left at its end.
  static bool FindRow(TBRDBTable& t, const std::string& field, const std::string& value) {
    for (t.First(); !t.Eof(); t.Next())
      if (t.FieldByName(field)->AsString() == value) return true;
    return false;
  }
  // Scratch files start with "nc", so an empty list means that the step before cleaned up after
  // itself.
  std::vector<std::string> ScratchFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("nc", 0) == 0) out.push_back(e.path().filename().string());
    return out;
  }

  std::string dir_;
  std::unique_ptr<TDataModules> modules_;
};

TEST_F(DataModulesTest, FirstOpeningAddsTheDefaultRowsOnceAndSetsTheWorkingIndexes) {
  std::vector<std::string> splash;
  Mod().OnOpeningTable = [&](const std::string& text) { splash.push_back(text); };
  OpenTables(Mod(), "all", true);
  // The reset opens and closes nextnum first, then the 27 tables open.
  ASSERT_EQ(splash.size(), 29u);
  EXPECT_EQ(splash[0], "Opening NEXTNUM.DAT...");
  EXPECT_EQ(splash[1], "Opening NEXTNUM.DAT...");
  EXPECT_EQ(splash[2], "Opening PREFER.DAT...");
  EXPECT_EQ(splash.back(), "Opening OIMPSRCE.DAT...");
  const struct {
    const char* table;
    // company has no default rows. It stands in the list to show that opening a table does not
    // fill it without reason.
    int rows;
  } counts[] = {{"prefer", 1}, {"mnpsmain", 2}, {"town", 2}, {"fieldexp", 23}, {"maincol", 29},
                {"smsgate", 3}, {"mnmodcod", 85}, {"nextnum", 1}, {"company", 0}};
  for (const auto& c : counts) EXPECT_EQ(Count(c.table), c.rows) << c.table;
  EXPECT_EQ(Rows("town", {"record", "name"}), (std::vector<std::string>{"1,KUALA LUMPUR", "2,PETALING JAYA"}));
  // The two default towns took the numbers 1 and 2, so the counter stands at 2 and the next town
  // would get 3.
  EXPECT_EQ(Rows("nextnum", {"tablename", "lastno"}), (std::vector<std::string>{"town,2"}));
  EXPECT_EQ(Rows("mnmodcod", {"modcode", "modcodesub", "modaccess", "modtype"}).front(), "10010,0,9,all");
  EXPECT_EQ(Mod().tblCompany->IndexName(), "name");
  EXPECT_EQ(Mod().tblContact->IndexName(), "corecno");
  EXPECT_EQ(Mod().tblContactref->IndexName(), "corecnoname");
  EXPECT_EQ(Mod().tblSmsgateref->IndexName(), "code");
  EXPECT_TRUE(Mod().tblPrefer->Active());
  // "all" does not cover this table: it stays closed although the others checked here are open.
  EXPECT_FALSE(Mod().tblConfestref->Active());
  EXPECT_TRUE(ScratchFiles().empty());

  // Closing and opening again adds nothing; the next numbers are reset.
  OpenTables(Mod(), "all", false);
  EXPECT_FALSE(Mod().tblCompany->Active());
  EXPECT_FALSE(Mod().tblNextnum->Active());
  Restart();
  // The same counts after a restart show that the default rows are added to an empty table only,
  // not on each opening.
  OpenTables(Mod(), "all", true);
  for (const auto& c : counts) EXPECT_EQ(Count(c.table), c.rows) << c.table;
}

TEST_F(DataModulesTest, NamesAreComparedExactly) {
  // Unknown names, names in another case and the empty name are passed over without an exception.
  for (const char* name : {"Prefer", "PREFER", "nosuch", ""}) {
    OpenTables(Mod(), name, true);
    EXPECT_FALSE(Mod().tblPrefer->Active()) << name;
  }
  // Opening prefer would have added its default row, so a count of 0 proves that none of the names
  // above reached it.
  EXPECT_EQ(Count("prefer"), 0);
  OpenTables(Mod(), "prefer", true);
  EXPECT_TRUE(Mod().tblPrefer->Active());
  EXPECT_EQ(Count("prefer"), 1);
}

TEST_F(DataModulesTest, ModuleLevelsAreKeptOverARecopy) {
  OpenTables(Mod(), "mnmodcod", true);
  TBRDBTable& modules = *Mod().tblMnmodcod;
  ASSERT_TRUE(FindRow(modules, "moddesc", "Change preferences"));
  modules.Edit();
  // This changed level has to survive the re-copy, while the row deleted next has to come back
  // with its default level.
  modules.FieldByName("modaccess")->SetAsInteger(3);
  modules.Post();
  ASSERT_TRUE(FindRow(modules, "moddesc", "Access program"));
  modules.Delete();
  OpenTables(Mod(), "mnmodcod", false);
  // Opening after a close copies the default rows again and carries the stored levels over to
  // them.
  OpenTables(Mod(), "mnmodcod", true);
  const std::vector<std::string> rows = Rows("mnmodcod", {"modcode", "modcodesub", "modaccess", "moddesc"});
  // 85 rows again: the deleted one is back and none is doubled. The two counts below tell the kept
  // level 3 from the restored default 9.
  EXPECT_EQ(rows.size(), 85u);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "30010,0,3,Change preferences"), 1);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "99999,0,9,Access program"), 1);
  EXPECT_TRUE(ScratchFiles().empty());
}

TEST_F(DataModulesTest, InfoblastIsAddedOnceAboveTheHighestGateway) {
  {
    TBRDBTable& gates = *Mod().tblSmsgateref;
    gates.Open();
    ASSERT_TRUE(gates.Locate("code", data::TVariant("INFOBLAST"), {}));
    // New folders already hold this gateway, so it is deleted to get a table that lacks it.
    gates.Delete();
    gates.Close();
  }
  // Record 7 leaves a gap on purpose. The added row must get 8, one above the highest record, and
  // not 4, one more than the number of rows.
  EXPECT_EQ(Exec("insert into smsgate (record, code, name) values (7, 'OTHER', 'Other')"), 1);
  OpenTables(Mod(), "smsgate", true);
  // Opening an open table a second time and opening it again after a close must both leave a
  // single INFOBLAST row.
  OpenTables(Mod(), "smsgate", true);
  OpenTables(Mod(), "smsgate", false);
  OpenTables(Mod(), "smsgate", true);
  const std::vector<std::string> rows = Rows("smsgate", {"record", "code"});
  EXPECT_EQ(rows, (std::vector<std::string>{"1,ZNAPS", "2,LVL1", "7,OTHER", "8,INFOBLAST"}));
  EXPECT_EQ(Mod().tblSmsgate->IndexName(), "code");
}

TEST_F(DataModulesTest, RecordNumbersComeBackAfterARestart) {
  OpenTables(Mod(), "nextnum", true);
  // This number is taken but no row is stored under it, so the reset has to bring the counter back
  // to 0.
  EXPECT_EQ(NextNumber(Mod(), "sgroup"), 1);
  for (int i = 0; i < 3; ++i)
    Exec("insert into contact (record, name) values (" + std::to_string(NextNumber(Mod(), "contact")) + ", 'c')");
  {
    TBRDBTable contacts(nullptr);
    contacts.SetSessionName("Default");
    contacts.SetDatabaseName("MyData");
    contacts.SetTableName("contact");
    contacts.Open();
    // Contacts 1 to 3 are stored and the highest is deleted, so the reset must find 2 although the
    // counter had reached 3.
    ASSERT_TRUE(FindRow(contacts, "record", "3"));
    contacts.Delete();
  }
  // A stored name that is no plain identifier never reaches SQL.
  AddRow(*Mod().tblNextnum, {{"tablename", "x;drop"}, {"lastno", 5}});
  Restart();
  // The reset sets each counter to the highest record stored in its table. It opens nextnum by
  // itself and closes it at the end.
  ResetNextNumbers(Mod());
  EXPECT_FALSE(Mod().tblNextnum->Active());
  EXPECT_EQ(Rows("nextnum", {"tablename", "lastno"}),
            (std::vector<std::string>{"sgroup,0", "contact,2", "x;drop,5"}));
  // The reset closed nextnum, and NextNumber needs it open.
  OpenTables(Mod(), "nextnum", true);
  EXPECT_EQ(NextNumber(Mod(), "contact"), 3);  // the deleted number is given again
  EXPECT_EQ(NextNumber(Mod(), "sgroup"), 1);   // no search group was stored
  // Closing every table resets the numbers too.
  OpenTables(Mod(), "all", false);
  EXPECT_EQ(Rows("nextnum", {"tablename", "lastno"}),
            (std::vector<std::string>{"sgroup,0", "contact,2", "x;drop,5"}));
}

TEST_F(DataModulesTest, NextNumberCountsOnFromTheFirstRowOfItsTable) {
  OpenTables(Mod(), "nextnum", true);
  AddRow(*Mod().tblNextnum, {{"tablename", "area"}, {"lastno", 4}});
  AddRow(*Mod().tblNextnum, {{"tablename", "sgroup"}, {"lastno", 0}});
  AddRow(*Mod().tblNextnum, {{"tablename", "area"}, {"lastno", 40}});  // a second row is never used
  // The first area row holds 4, so the numbers are 5 and then 6; the second row keeps its 40 to
  // the end.
  EXPECT_EQ(NextNumber(Mod(), "area"), 5);
  EXPECT_EQ(NextNumber(Mod(), "sgroup"), 1);
  EXPECT_EQ(NextNumber(Mod(), "area"), 6);
  // Another copy of the program raising the counter is seen at once.
  Exec("insert into nextnum (tablename, lastno) values ('x', 1)");
  {
    TBRDBTable other(nullptr);
    other.SetSessionName("Default");
    other.SetDatabaseName("MyData");
    other.SetTableName("nextnum");
    other.Open();
    ASSERT_TRUE(other.Locate("tablename", data::TVariant("sgroup"), {}));
    other.Edit();
    other.FieldByName("lastno")->SetAsInteger(10);
    other.Post();
    // Writes the change out, so that the module's own table can see it when it reads the row
    // again.
    other.FlushBuffers();
  }
  // The value of 1 from before is stale by now. NextNumber must read the row afresh and go on from
  // 10.
  EXPECT_EQ(NextNumber(Mod(), "sgroup"), 11);
  EXPECT_EQ(Rows("nextnum", {"tablename", "lastno"}),
            (std::vector<std::string>{"area,6", "sgroup,11", "area,40", "x,1"}));
  EXPECT_ANY_THROW(NextNumber(*Mod().tblCompany, "area"));  // nextnum must be open: a closed table fails
}

TEST_F(DataModulesTest, NextNumbersReservesABlockInOneChange) {
  OpenTables(Mod(), "nextnum", true);
  AddRow(*Mod().tblNextnum, {{"tablename", "area"}, {"lastno", 4}});
  // The return value is the first number of the block. The row moves from 4 to 104 in one step, so
  // the next caller gets 105.
  EXPECT_EQ(NextNumbers(*Mod().tblNextnum, "area", 100), 5);  // 5..104 are this caller's
  EXPECT_EQ(NextNumber(Mod(), "area"), 105);
  // A table without a row starts above its highest record.
  Exec("insert into contact (record, name) values (7, 'c')");
  // contact has no counter row and its highest record is 7, so the block is 8 to 10 and the new
  // row is stored with 10.
  EXPECT_EQ(NextNumbers(*Mod().tblNextnum, "contact", 3), 8);
  EXPECT_EQ(Rows("nextnum", {"tablename", "lastno"}), (std::vector<std::string>{"area,105", "contact,10"}));
}

TEST_F(DataModulesTest, ATableWithoutARowStartsAboveItsHighestRecord) {
  Exec("insert into contact (record, name) values (7, 'Seven')");
  Exec("insert into contact (record, name) values (3, 'Three')");
  // A row without a record number must not disturb the search for the highest one, and 7 must win
  // although it was not stored last.
  Exec("insert into contact (name) values ('No number')");
  OpenTables(Mod(), "nextnum", true);
  // No search group is stored, so counting starts at 1, and the row made by this call serves the
  // next one.
  EXPECT_EQ(NextNumber(Mod(), "sgroup"), 1);
  EXPECT_EQ(NextNumber(Mod(), "sgroup"), 2);
  EXPECT_EQ(NextNumber(Mod(), "contact"), 8);
  // Rows are found by the exact name; the engine's table names ignore case.
  EXPECT_EQ(NextNumber(Mod(), "Contact"), 8);
  EXPECT_EQ(NextNumber(Mod(), "x;drop"), 1);  // no table is asked for a name that is no plain identifier
  EXPECT_EQ(Rows("nextnum", {"tablename", "lastno"}),
            (std::vector<std::string>{"sgroup,2", "contact,8", "Contact,8", "x;drop,1"}));
}

TEST_F(DataModulesTest, ResetFailsOnARowNamingAMissingTableAndClosesNextnum) {
  OpenTables(Mod(), "nextnum", true);
  AddRow(*Mod().tblNextnum, {{"tablename", "gone"}, {"lastno", 1}});
  // A plain name whose table does not exist makes the reset throw, unlike "x;drop", which it
  // skips. Callers have to expect the exception; nextnum is closed all the same.
  EXPECT_ANY_THROW(ResetNextNumbers(Mod()));
  EXPECT_FALSE(Mod().tblNextnum->Active());
}

TEST_F(DataModulesTest, ContactsGetTheirSalutationLinkWhenOpened) {
  Exec("insert into contact (record, corecno, name, salutation) values (1, 1, 'Ann', 'Ms.')");
  Exec("insert into contact (record, corecno, name, salutation) values (2, 1, 'Bob', 'Nobody')");
  OpenTables(Mod(), "contact", true);
  // The salutation text is looked up when the table is opened: "Ms." gives record 2, and a text
  // without a match leaves the link empty.
  EXPECT_EQ(Rows("contact", {"name", "saluterecno"}), (std::vector<std::string>{"Ann,2", "Bob,"}));
  EXPECT_TRUE(Mod().tblContact->Active());
  EXPECT_EQ(Mod().tblContact->IndexName(), "corecno");
}

TEST_F(DataModulesTest, QueriesCarryTheirTextsAndParameters) {
  TdtaQry& qry = *modules_->Qry;
  // The text ends in a newline because a string list closes each of its lines with one.
  EXPECT_EQ(Mod().qryFestivalsele->SQL().Text(),
            "select b.name from confest a, festival b where a.conrecno=:nConrecno and a.festrecno=b.record order "
            "by b.name\n");
  EXPECT_EQ(Mod().qryFestivalsele->ParamByName("nConrecno")->DataType(), data::ftInteger);
  EXPECT_TRUE(Mod().qryContacts->RequestLive());
  // This query has no fixed statement; its text has to be set before use.
  EXPECT_EQ(Mod().qryTemp->SQL().Count(), 0);
  EXPECT_EQ(qry.qrySmsgate->SQL().Text(), "select * from smserror where smsgaterecno=:nSmsgaterecno order by errorcode\n");
  EXPECT_EQ(qry.qryConvisit->ParamByName("cCommtype1")->AsString(), "##");
  EXPECT_EQ(qry.qryConvisit->ParamByName("cCommtype2")->AsString(), "zz");
  // The type is set when the modules are made, so it is known before a value is given.
  EXPECT_EQ(qry.qryConvisit->ParamByName("dDate1")->DataType(), data::ftDate);
  EXPECT_EQ(qry.qryRefprov->ParamByName("nRefertype")->DataType(), data::ftInteger);
  EXPECT_EQ(qry.dtsSpamchek->DataSet(), qry.qrySpamchek);
  EXPECT_EQ(Mod().dtsCompanyref->DataSet(), Mod().tblCompanyref);
  // Making the modules connects the queries to the same database and session as the tables but
  // opens none of them.
  for (const components::TBRDBQuery* q : {qry.qryList, qry.qryMaincols, Mod().qryContacts}) {
    EXPECT_EQ(q->DatabaseName(), "MyData");
    EXPECT_EQ(q->SessionName(), "Default");
    EXPECT_FALSE(q->Active());
  }
}

TEST_F(DataModulesTest, GridColumnRowsAreCompletedBeforePost) {
  OpenTables(Mod(), "maincol", true);
  components::TBRDBQuery& q = *modules_->Qry->qryMaincols;
  q.Open();
  // An empty title falls back to "Name" for this row. "C" and "R" are kept as alignments, while an
  // unknown or empty one becomes "L".
  const struct {
    const char* title;
    const char* align;
    const char* storedTitle;
    const char* storedAlign;
  } cases[] = {{"", "X", "Name", "L"}, {"", "", "Name", "L"}, {"T", "C", "T", "C"}, {"T", "R", "T", "R"}};
  for (const auto& c : cases) {
    // Each case goes back to the first row, so all of them work on one row and the same fallback
    // title.
    q.First();
    q.Edit();
    q.FieldByName("fldtitle")->SetAsString(c.title);
    q.FieldByName("fldalign")->SetAsString(c.align);
    q.Post();
    // Read after Post, because the completion happens during Post and not when the field is set.
    EXPECT_EQ(q.FieldByName("fldtitle")->AsString(), c.storedTitle);
    EXPECT_EQ(q.FieldByName("fldalign")->AsString(), c.storedAlign);
  }
}

TEST_F(DataModulesTest, ContactsFollowTheCurrentCompanyAndMeetingsShowTheirContact) {
  Exec("insert into company (record, name) values (1, 'Alpha')");
  Exec("insert into company (record, name) values (2, 'Beta')");
  Exec("insert into contact (record, corecno, name, saluterecno) values (1, 1, 'Ann', 1)");
  Exec("insert into contact (record, corecno, name, saluterecno) values (2, 2, 'Bob', 1)");
  Exec("insert into contact (record, corecno, name, saluterecno) values (3, 2, 'Cid', 1)");
  Exec("insert into visit (conrecno, place) values (3, 'here')");
  // There is no contact 99, so this meeting has to show an empty name instead of failing.
  Exec("insert into visit (conrecno, place) values (99, 'gone')");
  for (const char* t : {"company", "contact", "visit"}) OpenTables(Mod(), t, true);
  // Walks tblContact without a filter of its own: which names come back depends on the current row
  // of tblCompany alone.
  auto names = [&] {
    std::string s;
    for (Mod().tblContact->First(); !Mod().tblContact->Eof(); Mod().tblContact->Next())
      s += Mod().tblContact->FieldByName("name")->AsString() + ";";
    return s;
  };
  Mod().tblCompany->First();
  EXPECT_EQ(names(), "Ann;");
  // Moving the company is enough to change the contacts; tblContact is neither reopened nor
  // filtered here.
  Mod().tblCompany->Next();
  EXPECT_EQ(names(), "Bob;Cid;");

  // The meeting's contact comes through tblContactref, left where it was.
  Mod().tblContactref->Last();
  const std::string before = Mod().tblContactref->FieldByName("name")->AsString();
  std::vector<std::string> shown;
  for (Mod().tblVisit->First(); !Mod().tblVisit->Eof(); Mod().tblVisit->Next())
    shown.push_back(Mod().tblVisit->FieldByName("Conname")->AsString());
  EXPECT_EQ(shown, (std::vector<std::string>{"Cid", ""}));
  EXPECT_EQ(Mod().tblContactref->FieldByName("name")->AsString(), before);
  EXPECT_EQ(Mod().tblContactref->IndexName(), "corecnoname");
}

TEST_F(DataModulesTest, LookupsAndUsageTestsLeaveTheTablesWhereTheyWere) {
  Exec("insert into company (record, name, busirecno, busirecno2, townrecno) values (1, 'Alpha', 4, 5, 1)");
  Exec("insert into company (record, name) values (2, 'Beta')");
  Exec("insert into contact (record, corecno, name, saluterecno) values (1, 1, 'Ann', 1)");
  Exec("insert into contact (record, corecno, name, saluterecno) values (2, 1, 'Bob', 1)");
  Exec("insert into visit (conrecno, place) values (1, 'here')");
  Exec("insert into confest (record, conrecno, festrecno) values (1, 2, 8)");
  for (const char* t : {"company", "contact", "visit", "confest", "groupdet"}) OpenTables(Mod(), t, true);
  TBRDBTable& company = *Mod().tblCompany;
  // The company table stands on Beta while the look-ups ask for Alpha, so a position that is not
  // restored would be noticed.
  company.Last();
  EXPECT_EQ(LookupFieldStr(1, company, "record", "name"), "Alpha");
  EXPECT_EQ(LookupFieldInt(1, company, "record", "busirecno"), 4);
  // A missing record gives an empty text or -1 and no exception. A caller can tell -1 from a
  // stored 0, but not an empty text from an empty field.
  EXPECT_EQ(LookupFieldStr(9, company, "record", "name"), "");
  EXPECT_EQ(LookupFieldInt(9, company, "record", "busirecno"), -1);
  EXPECT_EQ(company.FieldByName("name")->AsString(), "Beta");
  EXPECT_EQ(company.IndexName(), "name");
  // The third argument names an index. An unknown one throws, and even then the row and the index
  // must be as they were.
  EXPECT_ANY_THROW(LookupFieldStr(1, company, "nosuchindex", "name"));
  EXPECT_EQ(company.FieldByName("name")->AsString(), "Beta");
  EXPECT_EQ(company.IndexName(), "name");

  // Each kind of key is looked for in the tables that refer to it: town 1 in the company row,
  // festival 8 in confest, contact 1 in visit. A key that nothing refers to is free.
  const struct {
    const char* table;
    int key;
    bool inUse;
  } cases[] = {{"business", 4, true}, {"business", 5, false},  // only the first business type counts
               {"town", 1, true},     {"area", 1, false},
               {"festival", 8, true}, {"festival", 9, false},
               {"contact", 1, true},  {"contact", 2, false},   // occasions do not count for contacts
               {"salute", 1, false}};
  for (const auto& c : cases) EXPECT_EQ(IsKeyInUse(Mod(), {c.key}, c.table), c.inUse) << c.table << " " << c.key;
  // Contact 2 was free a moment ago with just an occasion. Membership in a group does count, so
  // the same question now gives true.
  Exec("insert into groupdet (grprecno, conrecno) values (1, 2)");
  EXPECT_TRUE(IsKeyInUse(Mod(), {2}, "contact"));
  EXPECT_EQ(company.FieldByName("name")->AsString(), "Beta");
  // The usage test searches the visit table as well and has to put its index back.
  EXPECT_EQ(Mod().tblVisit->IndexName(), "date");

  OpenTables(Mod(), "company", false);
  // On a closed table the look-ups give the same results as for a missing record, and do not
  // throw.
  EXPECT_EQ(LookupFieldStr(1, company, "record", "name"), "");
  EXPECT_EQ(LookupFieldInt(1, company, "record", "name"), -1);
}

TEST_F(DataModulesTest, PostTableAndTheSharedQuery) {
  OpenTables(Mod(), "nextnum", true);
  // The counter row exists before town is opened, so the default towns are numbered from this 0.
  AddRow(*Mod().tblNextnum, {{"tablename", "town"}, {"lastno", 0}});
  for (const char* t : {"prefer", "town"}) OpenTables(Mod(), t, true);
  TBRDBTable& prefer = *Mod().tblPrefer;
  PostTable(prefer);  // a browsing row is posted again
  EXPECT_EQ(prefer.State(), data::dsBrowse);
  prefer.Edit();
  prefer.FieldByName("coname")->SetAsString("Changed");
  PostTable(prefer);
  EXPECT_EQ(Rows("prefer", {"coname"}), (std::vector<std::string>{"Changed"}));

  // A select leaves its result open in the shared query, placed on the first row.
  RunSQL("SELECT name from town order by name");
  EXPECT_TRUE(SharedQuery().Active());
  EXPECT_EQ(SharedQuery().FieldByName("name")->AsString(), "KUALA LUMPUR");
  // A statement without a result is executed at once and leaves the shared query closed, so the
  // fields of the select before are gone.
  RunSQL("insert into town (record, name) values (3, 'IPOH')");
  EXPECT_FALSE(SharedQuery().Active());
  // Two default towns and the inserted one.
  EXPECT_EQ(Count("town"), 3);
}

// Two copies of the program on one folder taking numbers at the same time
// never get the same number: each child prints the numbers it got (an
// attempt refused because the other changed the row first gives none).
TEST_F(DataModulesTest, TwoProcessesNeverGetTheSameNumber) {
  OpenTables(Mod(), "nextnum", true);
  AddRow(*Mod().tblNextnum, {{"tablename", "company"}, {"lastno", 0}});
  // Everything is closed before the fork, so the children inherit no open tables or session and
  // each opens its own.
  Stop();
  constexpr int kEach = 40;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      int code = 0;
      try {
        components::InitializeComponents();
        components::GetDefaultSession()->SetActive(true);
        components::GetDefaultSession()->AddPassword(ProgramState().Settings.TablePassword);
        {
          // The inner block destroys the modules before FinalizeComponents ends the session they
          // use.
          TDataModules modules(dir_);
          OpenTables(*modules.Mod, "nextnum", true);
          // Refused attempts are repeated until 40 numbers are taken. The limit of 50 * 40 = 2000
          // tries ends a child that gets nowhere, and the parent then finds too few numbers.
          for (int got = 0, tries = 0; got < kEach && tries < 50 * kEach; ++tries) {
            try {
              const std::string n = std::to_string(NextNumber(*modules.Mod, "company")) + "\n";
              // The number goes out as one short line in one write, so output from the two
              // children cannot mix within a line.
              if (::write(fds[1], n.data(), n.size()) != static_cast<ssize_t>(n.size())) code = 3;
              ++got;
            } catch (const std::exception&) {
            }
          }
        }
        components::FinalizeComponents();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        // Exit code 2 marks an exception outside the retry loop and 3 a failed write; either one
        // fails the status check in the parent.
        code = 2;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  ::close(fds[1]);
  std::string all;
  char buffer[4096];
  // Ends when both children are gone and the parent's own write end is closed. It comes before
  // waitpid so that no child blocks on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // A multiset keeps duplicates: its size of 80 shows that all numbers arrived, and the comparison
  // with a plain set shows that none came twice.
  std::multiset<int> numbers;
  for (size_t from = 0, at; (at = all.find('\n', from)) != std::string::npos; from = at + 1)
    numbers.insert(std::stoi(all.substr(from, at - from)));
  EXPECT_EQ(numbers.size(), 2u * kEach);
  EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()).size(), numbers.size());
  // No number is lost either: one counter was shared from the start.
  EXPECT_EQ(numbers.empty() ? 0 : *numbers.rbegin(), 2 * kEach);
  // TearDown calls Stop, which expects a running session, so what was stopped before the fork is
  // started again.
  Start();
}

}  // namespace
}  // namespace brask::shell
