// The program's tables on a real data folder: structure, defaults,
// encryption and full-text settings of each table, the default rows, and
// that a second run changes nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/shell/default_rows.h"
#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "app/shell/table_access.h"
#include "components/brdb_database.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/records_bitmap.h"
#include "engine/storage/data_file.h"
#include "platform/dataset/field.h"

namespace brask::shell {
namespace {

namespace fs = std::filesystem;
using components::TBRDBDataSet;

// Each test gets a new temporary folder and program state at its defaults, so settings changed by
// one test do not reach the next.
class ProgramTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    components::InitializeComponents();
    char pattern[] = "/tmp/brask_tables_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The components are shut down before the folder goes, so that no table is still open when its
    // files are deleted.
    components::FinalizeComponents();
    fs::remove_all(dir_);
    ResetProgramState();
  }

  // What start-up does on a fresh or existing folder.
  void Run() {
    // The order matters: the open-time rows go into tables that the two calls before have to have
    // created.
    CreateBaseTables(dir_);
    CreateSeededTables(dir_);
    AddOpenTimeRows(dir_, ProgramState());
  }

  // Every row of every table as text, for before/after comparisons.
  std::map<std::string, std::vector<std::string>> Dump() {
    // A table without rows gets no entry at all, because the map is touched only inside the row
    // loop.
    std::map<std::string, std::vector<std::string>> out;
    // Declared before the tables opened from it, so each table is destroyed before the database
    // use ends.
    TDatabaseUse use(dir_);
    for (const TProgramTableDef& definition : ProgramTables(ProgramState().Settings)) {
      auto t = OpenTable(use.Database(), definition.Name);
      for (t->First(); !t->Eof(); t->Next()) {
        std::string row;
        // The bar after each value keeps column borders visible. Without it the values "a", "bc"
        // and "ab", "c" would compare as equal.
        for (int i = 0; i < t->FieldCount(); ++i) row += t->Fields(i)->AsString() + "|";
        out[definition.Name].push_back(row);
      }
    }
    return out;
  }

  std::string dir_;
};

// A table's structure as the engine holds it, read through a dataset.
struct TStructure {
  int Fields = 0;
  int Indexes = 0;  // the primary index included
  bool Encrypted = false;
  uint32_t Locale = 0;
  int Major = 0, Minor = 0;
  uint32_t LastAutoInc = 0;
  int Rows = 0;
};

// Takes an open table and reads the engine's own header and cursor, not the program's definitions,
// so the checks compare what was really created.
TStructure Read(TBRDBDataSet& t) {
  TStructure s;
  brdb::TDataCursor& c = *t.Cursor();
  const brdb::TDataHeader& h = c.DataFile().Header();
  s.Fields = t.FieldCount();
  // The engine counts secondary indexes only, so the primary one is added: company has 7 + 1 = 8.
  s.Indexes = c.GetSecondaryIndexCount() + 1;
  s.Encrypted = h.Encrypted != 0;
  s.Locale = h.LocaleID;
  s.Major = h.UserMajorVersion;
  s.Minor = h.UserMinorVersion;
  s.LastAutoInc = h.LastAutoIncValue;
  s.Rows = static_cast<int>(c.GetTableRecordCount());
  return s;
}

TEST_F(ProgramTablesTest, FreshFolderGetsEveryTableWithItsStructureAndRows) {
  Run();
  struct Case {
    const char* table;
    int fields, indexes;
    bool encrypted;
    uint32_t locale;
    int major, minor;
    uint32_t lastAutoInc;
    int rows;
  };
  // The last two numbers are the auto-increment counter and the row count, and they need not
  // agree. smserror has 14 rows numbered from 115 up to 134, so its counter stands at 134, while
  // town has two rows and a counter of 0.
  const Case cases[] = {
      // Tables that start empty (users, preferences, next numbers and
      // towns get their rows when opened).
      {"area", 2, 2, false, 0, 1, 0, 0, 0},
      {"business", 2, 2, false, 0, 1, 0, 0, 0},
      {"company", 23, 8, false, 0, 1, 0, 0, 0},
      {"confest", 3, 3, false, 0, 1, 0, 0, 0},
      {"contact", 26, 10, false, 0, 1, 0, 0, 0},
      {"email", 8, 3, false, 0, 1, 0, 0, 0},
      {"group", 2, 2, false, 0, 1, 0, 0, 0},
      {"groupdet", 3, 3, false, 0, 1, 0, 0, 0},
      {"import", 15, 1, false, 0, 1, 0, 0, 0},
      {"mnmodcod", 6, 2, true, 0, 1, 0, 85, 85},
      {"mnpsmain", 6, 2, true, 0, 1, 0, 2, 2},
      {"nextnum", 3, 1, false, 0, 1, 0, 1, 1},
      {"oimpsrce", 5, 3, false, 0, 1, 0, 0, 0},
      {"prefer", 49, 1, true, 2057, 0, 0, 1, 1},
      {"sgroup", 28, 2, false, 0, 1, 0, 0, 0},
      {"sms", 5, 3, false, 0, 1, 0, 0, 0},
      {"source", 2, 3, false, 0, 1, 0, 0, 0},
      {"spamchek", 5, 3, false, 0, 1, 0, 0, 0},
      {"town", 2, 2, false, 0, 1, 0, 0, 2},
      {"usercol", 5, 3, false, 0, 1, 0, 0, 0},
      {"visit", 11, 5, false, 0, 1, 0, 0, 0},
      // Seeded tables.
      {"festival", 2, 2, false, 0, 1, 0, 0, 18},
      {"fieldexp", 5, 1, false, 0, 1, 0, 0, 23},
      {"maincol", 6, 3, false, 0, 1, 0, 40, 29},
      {"mdaccess", 6, 2, true, 0, 1, 0, 94, 85},
      {"salute", 2, 3, false, 0, 1, 0, 21, 15},
      {"smserror", 4, 4, false, 0, 1, 0, 134, 14},
      {"smsgate", 14, 4, false, 0, 1, 0, 0, 3},
  };
  // A table added to the program without a case here stops the test, so none can go unchecked.
  ASSERT_EQ(std::size(cases), ProgramTables(ProgramState().Settings).size());
  TDatabaseUse use(dir_);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.table);
    // Every table has its data and index file, and a BLOB file exactly
    // when it has memo fields (the engine makes none without them).
    const TProgramTableDef definition = ProgramTable(k.table, ProgramState().Settings);
    bool memos = false;
    for (const auto& f : definition.Fields) memos |= f.Type == data::ftMemo;
    EXPECT_TRUE(fs::exists(dir_ + "/" + k.table + ".dat"));
    EXPECT_TRUE(fs::exists(dir_ + "/" + k.table + ".idx"));
    // Compared with the flag rather than just expected, so a superfluous BLOB file fails as well
    // as a missing one.
    EXPECT_EQ(fs::exists(dir_ + "/" + k.table + ".blb"), memos);

    auto t = OpenTable(use.Database(), k.table);
    const TStructure s = Read(*t);
    EXPECT_EQ(s.Fields, k.fields);
    EXPECT_EQ(s.Indexes, k.indexes);
    EXPECT_EQ(s.Encrypted, k.encrypted);
    EXPECT_EQ(s.Locale, k.locale);
    EXPECT_EQ(s.Major, k.major);
    EXPECT_EQ(s.Minor, k.minor);
    EXPECT_EQ(s.LastAutoInc, k.lastAutoInc);
    EXPECT_EQ(s.Rows, k.rows);

    // Field names, defaults and character case, and index names, fields
    // and compression as the definitions give them.
    const brdb::TDataCursor& c = *t->Cursor();
    // The loop stops at the shorter of the two lists. A wrong field count has already been
    // reported above and must not turn into an access past the end.
    for (size_t i = 0; i < definition.Fields.size() && i < static_cast<size_t>(t->FieldCount()); ++i) {
      EXPECT_EQ(t->Fields(static_cast<int>(i))->FieldName(), definition.Fields[i].Name);
    }
    // Bounded the same way; s.Indexes includes the primary index, which is number 0.
    for (size_t i = 0; i < definition.Indexes.size() && static_cast<int>(i) < s.Indexes; ++i) {
      const brdb::TIndexDescriptor d = c.GetIndexDefinition(static_cast<int32_t>(i));
      EXPECT_EQ(d.Name, definition.Indexes[i].Name);
      EXPECT_EQ(d.Compression, static_cast<uint8_t>(definition.Indexes[i].Compression)) << d.Name;
      // Only the primary index is unique; the others accept duplicate keys.
      EXPECT_EQ(d.Unique != 0, i == 0) << d.Name;
    }
  }
}

TEST_F(ProgramTablesTest, NewRowsTakeTheColumnDefaults) {
  Run();
  TDatabaseUse use(dir_);
  struct Case {
    const char* table;
    // The fields assigned before posting; the expected list below gives the stored values as text.
    std::vector<std::pair<const char*, data::TVariant>> set;
    std::vector<std::pair<const char*, std::string>> expected;
  };
  // The record numbers continue the counters left by the default rows: 40 becomes 41 in maincol,
  // 21 becomes 22 in salute and 134 becomes 135 in smserror. The two smsgate rows land in the same
  // table, so they use 9 and 10, clear of the default gateways 1 to 3. "lvl1" comes back as "LVL1"
  // because the column stores upper case.
  const Case cases[] = {
      {"contact",
       {{"record", 1}},
       {{"sex", "M"},
        {"processed", "False"},
        {"recurcontact", "False"},
        {"allowdup", "False"},
        {"procsms", "True"},
        {"procemail", "True"},
        {"procexp", "True"},
        {"proclabel", "True"}}},
      {"sgroup", {{"record", 1}}, {{"sex", "All"}, {"age1", "0"}, {"age2", "150"}, {"useor", "False"}}},
      {"smsgate",
       {{"record", 9}},
       {{"code", "NEW CODE"}, {"name", "New Name"}, {"costpersms", "0.15"}, {"spacesep", "%20"}}},
      {"smsgate", {{"record", 10}, {"code", "lvl1"}}, {{"code", "LVL1"}}},
      {"mnmodcod", {{"modcode", "12345"}}, {{"modaccess", "9"}, {"modtype", "all"}}},
      {"usercol", {{"userrecno", 1}}, {{"fldalign", "L"}}},
      {"maincol", {{"tablename", "Company"}}, {{"fldalign", "L"}, {"record", "41"}}},
      {"salute", {{"name", "Prof."}}, {{"record", "22"}}},
      {"smserror", {{"smsgaterecno", 1}}, {{"record", "135"}, {"errorcode", "New Code"}, {"errordesc", "New Description"}}},
      {"visit", {{"conrecno", 1}}, {{"commtype", "Telephone"}, {"refertype", "0"}, {"refervalue", "0"}}},
      {"email", {{"html", false}}, {{"emailsubject", "New Subject"}, {"emailto", "SGROUP"}}},
      {"mnpsmain", {{"name", "x"}}, {{"outbarwidth", "142"}}},
      {"prefer", {{"coname", "x"}}, {{"port", "110"}, {"smtpport", "25"}, {"maxbcc", "50"}, {"pausecount", "30"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.table);
    auto t = OpenTable(use.Database(), k.table);
    t->Append();
    for (const auto& [name, value] : k.set) t->FieldByName(name)->SetValue(value);
    t->Post();
    // Rereads the posted row, so the checks see the values the engine stored.
    t->Refresh();
    for (const auto& [name, value] : k.expected) EXPECT_EQ(t->FieldByName(name)->AsString(), value) << name;
  }
}

TEST_F(ProgramTablesTest, CompanyAndContactNamesAreWordIndexed) {
  Run();
  TDatabaseUse use(dir_);
  auto company = OpenTable(use.Database(), "company");
  int record = 0;
  // The three names cover a stop word at the start, a stop word joined by a hyphen, and an
  // ordinary word followed by a hyphen.
  for (const char* name : {"THE SAMPLE COMPANY", "A-1 TRADING", "SAMPLE-ONE"}) {
    company->Append();
    // This table does not number its rows, so the test has to supply the record value.
    company->FieldByName("record")->SetAsInteger(++record);
    company->FieldByName("name")->SetAsString(name);
    // All three rows share one fax number, which is why a search for its last part finds 3.
    company->FieldByName("fax")->SetAsString("03-1234/5678");
    company->Post();
  }
  brdb::TDataCursor& c = *company->Cursor();
  // The engine's text search takes the field's number, not its name.
  const uint16_t nameNo = static_cast<uint16_t>(company->FieldByName("name")->FieldNo());
  const uint16_t faxNo = static_cast<uint16_t>(company->FieldByName("fax")->FieldNo());
  struct Search {
    uint16_t field;
    const char* words;
    int found;
  };
  const Search searches[] = {
      // A stop word has no keys and restricts nothing: the engine answers
      // a search of stop words only with every row.
      {nameNo, "THE", 3},
      {nameNo, "A", 3},       // "A-1" is the words "A" (a stop word) and "1"
      {nameNo, "COMPANY", 1},
      {nameNo, "TRADING", 1},
      {nameNo, "1", 1},       // ("-" separates words)
      {nameNo, "SAMPLE", 2},  // "SAMPLE-ONE" too
      {nameNo, "ONE", 1},
      {faxNo, "5678", 3},     // "/" separates words
  };
  for (const Search& k : searches) {
    SCOPED_TRACE(k.words);
    brdb::TRecordsBitmap found;
    // A failed search leaves no usable bitmap, so the test stops here rather than count its bits.
    ASSERT_TRUE(c.SearchTextIndex(k.field, k.words, found));
    EXPECT_EQ(found.CountSet(), k.found);
  }
  struct Case {
    const char* table;
    const char* field;
    bool indexed;
  };
  const Case cases[] = {{"company", "name", true},  {"company", "tel1", true},  {"company", "tel2", true},
                        {"company", "fax", true},   {"company", "add1", false}, {"contact", "name", true},
                        {"contact", "email", false}, {"town", "name", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.table) + "." + k.field);
    auto t = OpenTable(use.Database(), k.table);
    const int number = t->FieldByName(k.field)->FieldNo();
    // The estimate is negative for a column without a word index. Zero still means indexed:
    // contact has no rows here, yet its name column must pass.
    EXPECT_EQ(t->Cursor()->EstimateTextSearchCount(static_cast<uint16_t>(number), "X") >= 0, k.indexed);
  }
}

TEST_F(ProgramTablesTest, EncryptedTablesOpenOnlyWithTheTablePassword) {
  Run();
  TDatabaseUse use(dir_);
  // The session already holds the table password at this point, which is why the other tests can
  // open encrypted tables without adding it.
  use.Session().RemoveAllPasswords();
  for (const char* table : {"prefer", "mnpsmain", "mnmodcod", "mdaccess"}) {
    SCOPED_TRACE(table);
    // These four are the tables that the structure test lists as encrypted.
    EXPECT_THROW(OpenTable(use.Database(), table), brdb::EBRDBEngineError);
  }
  use.Session().AddPassword("wrong");
  EXPECT_THROW(OpenTable(use.Database(), "prefer"), brdb::EBRDBEngineError);
  // The wrong password is still in the session; it must not keep the right one from working.
  use.Session().AddPassword(ProgramState().Settings.TablePassword);
  for (const char* table : {"prefer", "mnpsmain", "mnmodcod", "mdaccess"}) {
    SCOPED_TRACE(table);
    // The returned table is dropped at once, so each one is closed before the next is opened.
    EXPECT_NO_THROW(OpenTable(use.Database(), table));
  }
  // The others need no password.
  use.Session().RemoveAllPasswords();
  EXPECT_NO_THROW(OpenTable(use.Database(), "company"));
}

TEST_F(ProgramTablesTest, ATableOfAnotherPasswordIsNotReplacedAndFailsToOpen) {
  // Has to be set before the tables are created, because they are encrypted with the password in
  // the settings.
  ProgramState().Settings.TablePassword = "Another1234";
  CreateBaseTables(dir_);
  // Restarting the components drops the session along with the passwords it holds. Otherwise the
  // old password could still open the tables.
  components::FinalizeComponents();
  components::InitializeComponents();
  ResetProgramState();
  // The existing tables are kept, so the default password cannot open them.
  EXPECT_THROW(Run(), brdb::EBRDBEngineError);
}

TEST_F(ProgramTablesTest, AFailedCreationEndsTheRoutineAndReachesTheCaller) {
  // A directory under the name of the index file blocks the engine from creating that file.
  fs::create_directory(dir_ + "/company.idx");  // the index file cannot be made
  EXPECT_THROW(CreateBaseTables(dir_), brdb::EBRDBEngineError);
  // The three checks follow the order of creation: business comes before company, and contact
  // after it.
  EXPECT_TRUE(fs::exists(dir_ + "/business.dat"));   // made before it
  EXPECT_FALSE(fs::exists(dir_ + "/company.dat"));   // nothing half-made
  EXPECT_FALSE(fs::exists(dir_ + "/contact.dat"));   // not reached
  // With the obstacle gone, a normal run creates what is missing and keeps business, which already
  // exists.
  fs::remove(dir_ + "/company.idx");
  Run();
  TDatabaseUse use(dir_);
  EXPECT_EQ(Read(*OpenTable(use.Database(), "company")).Indexes, 8);
}

TEST_F(ProgramTablesTest, SecondRunChangesNothing) {
  Run();
  // The comparison covers the rows of each table, with their values and order, so a row that was
  // added twice, renumbered or reset would show up.
  const auto before = Dump();
  std::map<std::string, fs::file_time_type> times;
  Run();
  EXPECT_EQ(Dump(), before);
}

TEST_F(ProgramTablesTest, DeletingTheFilesOfOneTableRecreatesOnlyIt) {
  Run();
  {
    // The inner scope closes the table and the database before the files of contact are deleted.
    TDatabaseUse use(dir_);
    auto company = OpenTable(use.Database(), "company");
    company->Append();
    company->FieldByName("record")->SetAsInteger(1);
    company->FieldByName("name")->SetAsString("Kept Ltd");
    company->Post();
  }
  // All files of the table go together, so the next run finds it missing and not damaged.
  for (const char* ext : {".dat", ".idx", ".blb"}) fs::remove(dir_ + "/contact" + ext);
  Run();
  TDatabaseUse use(dir_);
  auto contact = OpenTable(use.Database(), "contact");
  EXPECT_EQ(Read(*contact).Fields, 26);
  EXPECT_EQ(Read(*contact).Indexes, 10);
  EXPECT_EQ(Read(*contact).Rows, 0);
  // The one row added above is still there, so company was not recreated along with contact.
  EXPECT_EQ(Read(*OpenTable(use.Database(), "company")).Rows, 1);
}

// Rows of one table as "field=value" texts for the named fields.
std::vector<std::string> Rows(components::TBRDBDatabase& db, const char* table, std::vector<const char*> fields) {
  std::vector<std::string> out;
  auto t = OpenTable(db, table);
  for (t->First(); !t->Eof(); t->Next()) {
    std::string row;
    for (const char* f : fields) row += (row.empty() ? "" : " ") + t->FieldByName(f)->AsString();
    out.push_back(row);
  }
  return out;
}

TEST_F(ProgramTablesTest, DefaultRowsHoldTheDefaultValues) {
  // The default rows take these values from the settings, so they have to be set before Run.
  ProgramState().Settings.FirstUserPassword = "first";
  ProgramState().Settings.SecondUserName = "super";
  ProgramState().Settings.SecondUserPassword = "second";
  ProgramState().Settings.Gateway1UserId = "gw1user";
  ProgramState().Settings.Gateway1Host = "gw1.example.net";
  ProgramState().Settings.Gateway3Host = "gw3.example.net";
  Run();
  TDatabaseUse use(dir_);
  components::TBRDBDatabase& db = use.Database();
  const auto festivals = Rows(db, "festival", {"record", "name"});
  ASSERT_EQ(festivals.size(), 18u);
  // The record numbers have gaps: 18 rows run from 5 to 40.
  EXPECT_EQ(festivals.front(), "5 Hari Raya Puasa");
  EXPECT_EQ(festivals.back(), "40 Boxing Day");
  const auto salutes = Rows(db, "salute", {"record", "name"});
  ASSERT_EQ(salutes.size(), 15u);
  EXPECT_EQ(salutes.back(), "19 <none>");
  const auto exports = Rows(db, "fieldexp", {"fieldname", "fieldtype", "fieldwidth", "toexport"});
  ASSERT_EQ(exports.size(), 23u);
  EXPECT_EQ(exports[10], "copostcode I 0 False");
  EXPECT_EQ(exports[18], "cnemail S 50 True");
  const auto columns = Rows(db, "maincol", {"record", "tablename", "fldname", "fldalign"});
  ASSERT_EQ(columns.size(), 29u);
  EXPECT_EQ(columns[21], "27 Company town L");
  EXPECT_EQ(columns[28], "34 Contact firstcontact L");

  const auto modules = Rows(db, "mdaccess", {"record", "modcode", "modcodesub", "modaccess", "modtype"});
  ASSERT_EQ(modules.size(), 85u);
  EXPECT_EQ(modules[0], "1 10010 0 9 all");
  // Position and record number drift apart here too: the row at index 59 has number 64.
  EXPECT_EQ(modules[59], "64 90030 0 9 all");
  EXPECT_EQ(modules[84], "94 60002 5 9 contacts");
  {
    auto t = OpenTable(db, "mdaccess");
    // The second row is read by itself because its description starts with three spaces, which
    // have to be kept.
    t->First();
    t->Next();
    EXPECT_EQ(t->FieldByName("moddesc")->AsString(), "   Add company data");
  }
  // A set drops repeats, so 85 entries from 85 rows prove that each pair of code and subcode
  // occurs once.
  std::set<std::string> codes;
  for (const std::string& m : Rows(db, "mdaccess", {"modcode", "modcodesub"})) codes.insert(m);
  EXPECT_EQ(codes.size(), 85u);
  EXPECT_TRUE(codes.count("99999 0"));  // the start-up login
  // The module levels in use: the same codes, all at level 9, group "all".
  const auto inUse = Rows(db, "mnmodcod", {"modcode", "modcodesub", "modaccess", "modtype"});
  ASSERT_EQ(inUse.size(), 85u);
  // Only the end of the text is compared, which holds level and group. In mdaccess the group can
  // differ, as "contacts" does above.
  for (const std::string& r : inUse) EXPECT_TRUE(r.ends_with(" 9 all")) << r;

  const auto errors = Rows(db, "smserror", {"record", "smsgaterecno", "errorcode"});
  ASSERT_EQ(errors.size(), 14u);
  EXPECT_EQ(errors[0], "115 2 200");
  EXPECT_EQ(errors[13], "134 1 500");
  const auto gateways =
      Rows(db, "smsgate", {"record", "code", "costpersms", "smsuserid", "smsserver", "spacesep", "loginurl"});
  ASSERT_EQ(gateways.size(), 3u);
  // The host set for gateway 3 appears in the login address of all three rows, while the user and
  // server set for gateway 1 go into the first row only.
  EXPECT_EQ(gateways[0], "1 ZNAPS 0.15 gw1user gw1.example.net %20 https://gw3.example.net/openapi/login.php");
  EXPECT_EQ(gateways[1], "2 LVL1 0.18   %20 https://gw3.example.net/openapi/login.php");
  EXPECT_EQ(gateways[2], "3 INFOBLAST 0.12   %20 https://gw3.example.net/openapi/login.php");

  EXPECT_EQ(Rows(db, "town", {"record", "name"}), (std::vector<std::string>{"1 KUALA LUMPUR", "2 PETALING JAYA"}));
  // The last number handed out for town matches the highest record of its two rows.
  EXPECT_EQ(Rows(db, "nextnum", {"tablename", "lastno"}), std::vector<std::string>{"town 2"});
  EXPECT_EQ(Rows(db, "mnpsmain", {"name", "password", "access", "override"}),
            (std::vector<std::string>{"d first 0 True", "super second 0 True"}));

  auto prefer = OpenTable(db, "prefer");
  prefer->First();
  EXPECT_EQ(prefer->FieldByName("coname")->AsString(), "The Sample Company");
  EXPECT_EQ(prefer->FieldByName("conumber")->AsString(), "123456-X");
  // This list has no line break after its last entry, unlike prefixspam and skipdomain below,
  // which end with one.
  EXPECT_EQ(prefer->FieldByName("outimplist")->AsString(),
            "Title(X)\r\nFirst Name(X)\r\nMiddle Name(X)\r\nLast Name(X)\r\nMobile(X)\r\nE-mail Address(X)\r\n"
            "Job Title(X)\r\nCompany(X)\r\nStreet(X)\r\nZip Code(X)\r\nBusiness Phone(X)\r\nBusiness Fax(X)");
  EXPECT_EQ(prefer->FieldByName("impsrce")->AsString(), "OUTLOOK");
  EXPECT_EQ(prefer->FieldByName("outimpfile")->AsString(), "OUTIMP.CSV");
  EXPECT_EQ(prefer->FieldByName("prefixspam")->AsString(), "info\r\nwebmaster\r\nsupport\r\nsales\r\n");
  EXPECT_EQ(prefer->FieldByName("skipdomain")->AsString(), "gmail.com\r\nhotmail.com\r\nyahoo.com\r\nlive.com\r\n");
}

TEST_F(ProgramTablesTest, OpenTimeRowsComeBackOnlyWhenMissing) {
  Run();
  {
    // The changes are made in an inner scope, so the tables are closed again before the second run
    // opens them.
    TDatabaseUse use(dir_);
    components::TBRDBDatabase& db = use.Database();
    // fieldexp: delete "cnsource", shrink "cndfax".
    auto fe = OpenTable(db, "fieldexp");
    // The loop header has no step, because Delete already moves on to the following row. A Next
    // after it would skip that row.
    for (fe->First(); !fe->Eof();) {
      const std::string name = fe->FieldByName("fieldname")->AsString();
      if (name == "cnsource") {
        fe->Delete();
      } else {
        if (name == "cndfax") {
          fe->Edit();
          // A changed width in a row that stays. The second run must not put the default back.
          fe->FieldByName("fieldwidth")->SetAsInteger(30);
          fe->Post();
        }
        fe->Next();
      }
    }
    // mnmodcod: raise 300300, delete 300400.
    auto mm = OpenTable(db, "mnmodcod");
    for (mm->First(); !mm->Eof();) {
      // Code and subcode are joined as text, so "30040" and "0" become "300400".
      const std::string code = mm->FieldByName("modcode")->AsString() + mm->FieldByName("modcodesub")->AsString();
      if (code == "300400") {
        mm->Delete();
        continue;
      }
      if (code == "300300") {
        mm->Edit();
        mm->FieldByName("modaccess")->SetAsInteger(2);
        mm->Post();
      }
      mm->Next();
    }
    // maincol: delete "Town"; smsgate: delete INFOBLAST; prefer: empty a
    // filled text; town: rename one (not empty, so nothing is added).
    auto mc = OpenTable(db, "maincol");
    for (mc->First(); !mc->Eof();) {
      if (mc->FieldByName("flddesc")->AsString() == "Town") mc->Delete();
      else mc->Next();
    }
    auto gw = OpenTable(db, "smsgate");
    for (gw->First(); !gw->Eof();) {
      if (gw->FieldByName("code")->AsString() == "INFOBLAST") gw->Delete();
      else gw->Next();
    }
    auto pr = OpenTable(db, "prefer");
    pr->First();
    pr->Edit();
    // An emptied text must be filled again, while the changed company name in the same row must be
    // kept.
    pr->FieldByName("skipdomain")->SetAsString("");
    pr->FieldByName("coname")->SetAsString("My Company");
    pr->Post();
  }
  Run();
  TDatabaseUse use(dir_);
  components::TBRDBDatabase& db = use.Database();
  const auto exports = Rows(db, "fieldexp", {"fieldname", "fieldwidth"});
  EXPECT_EQ(exports.size(), 23u);
  // The restored row is appended, so it comes last whatever place it had before.
  EXPECT_EQ(exports.back(), "cnsource 50");
  EXPECT_NE(std::find(exports.begin(), exports.end(), "cndfax 30"), exports.end());
  const auto modules = Rows(db, "mnmodcod", {"modcode", "modcodesub", "modaccess"});
  EXPECT_EQ(modules.size(), 85u);
  // The lowered level 2 survives, because only missing codes are added.
  EXPECT_NE(std::find(modules.begin(), modules.end(), "30030 0 2"), modules.end());
  // Last although 99999 is a higher code: the restored row stands at the end and not in the order
  // of the codes.
  EXPECT_EQ(modules.back(), "30040 0 9");
  const auto columns = Rows(db, "maincol", {"record", "flddesc"});
  EXPECT_EQ(columns.size(), 29u);
  // The counter stood at 40 and does not reuse the number of the deleted row.
  EXPECT_EQ(columns.back(), "41 Town");  // numbered by the engine
  const auto gateways = Rows(db, "smsgate", {"record", "code", "name", "costpersms"});
  // The restored gateway keeps number 3 but costs 0.15, the column default, and not the 0.12 it
  // was first given.
  EXPECT_EQ(gateways.back(), "3 INFOBLAST Infoblast - Telekom Gateway 0.15");
  auto prefer = OpenTable(db, "prefer");
  prefer->First();
  EXPECT_EQ(prefer->FieldByName("coname")->AsString(), "My Company");
  EXPECT_EQ(prefer->FieldByName("skipdomain")->AsString(), "gmail.com\r\nhotmail.com\r\nyahoo.com\r\nlive.com\r\n");
  // The existing preferences row was filled in place, not joined by a second one.
  EXPECT_EQ(Read(*prefer).Rows, 1);
  EXPECT_EQ(Rows(db, "town", {"name"}).size(), 2u);
}

// Runs the command-line driver; its output.
std::string RunDriver(const std::string& arguments, int& status) {
  // The text goes through a shell, so arguments must need no quoting. Error output is merged in,
  // because the test looks for failures in the same text.
  const std::string command = std::string(BRDB_DRIVER) + " " + arguments + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (p && std::fgets(buffer, sizeof buffer, p)) out += buffer;
  // This is the raw status from pclose, not a plain exit code; 0 still means success, and -1 also
  // stands for a driver that could not be started.
  status = p ? ::pclose(p) : -1;
  return out;
}

TEST_F(ProgramTablesTest, TheDriverListsTheTablesAndTheirRows) {
  Run();
  components::FinalizeComponents();  // the folder is the driver's alone
  int status = 0;
  std::string out = RunDriver("tables " + dir_, status);
  // One table that fails to open makes the whole run fail, yet the readable tables are still
  // listed.
  EXPECT_NE(status, 0);  // the encrypted tables need their password
  EXPECT_NE(out.find("festival 18\n"), std::string::npos) << out;
  EXPECT_NE(out.find("prefer err "), std::string::npos) << out;
  // The password must not turn up in the output, error messages included.
  EXPECT_EQ(out.find(ProgramState().Settings.TablePassword), std::string::npos);

  ::setenv("BRDB_PASSWORD", ProgramState().Settings.TablePassword.c_str(), 1);
  // The driver is a child process and inherits the password through the environment, so it never
  // appears on the command line.
  out = RunDriver("tables " + dir_, status);
  ::unsetenv("BRDB_PASSWORD");
  EXPECT_EQ(status, 0) << out;
  // The tables come in alphabetical order, and the exact comparison leaves no room for any further
  // line.
  const char* expected =
      "area 0\nbusiness 0\ncompany 0\nconfest 0\ncontact 0\nemail 0\nfestival 18\nfieldexp 23\ngroup 0\n"
      "groupdet 0\nimport 0\nmaincol 29\nmdaccess 85\nmnmodcod 85\nmnpsmain 2\nnextnum 1\noimpsrce 0\n"
      "prefer 1\nsalute 15\nsgroup 0\nsms 0\nsmserror 14\nsmsgate 3\nsource 0\nspamchek 0\ntown 2\n"
      "usercol 0\nvisit 0\n";
  EXPECT_EQ(out, expected);
  // Started again because TearDown shuts the components down once more.
  components::InitializeComponents();
}

TEST_F(ProgramTablesTest, AnEmptyStoredPasswordNeverLogsIn) {
  // An empty stored password refuses even an empty entry, so two equal strings are not enough to
  // log in.
  EXPECT_FALSE(PasswordAllowsLogin("", ""));
  EXPECT_FALSE(PasswordAllowsLogin("", "x"));
  // The comparison respects upper and lower case.
  EXPECT_FALSE(PasswordAllowsLogin("abc", "ABC"));
  EXPECT_TRUE(PasswordAllowsLogin("abc", "abc"));
}

}  // namespace
}  // namespace brask::shell
