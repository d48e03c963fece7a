// The imports on a real data folder: the mail-client CSV file (merge
// rules, a second import adding nothing, clearing by tag with another
// source untouched, a malformed file changing nothing, the form's
// checks), and the other software (another installation made by the
// program's table creation, the bookkeeping debtors matched by code from
// a path-qualified table and from dBASE files written by python3-dbf and
// by our writer, the other sources through the text mapping, and the
// location refusals before any SQL).
#include <gtest/gtest.h>

#include "app/messaging/csv_import.h"
#include "app/messaging/import_form_logic.h"
#include "app/messaging/import_location.h"
#include "platform/export/export_writer.h"
#include "tests/app/messaging/messaging_fixture.h"
#include "tests/platform/python_reader.h"

namespace brask::messaging {
namespace {

namespace fs = std::filesystem;

const char kFourRows[] =
    "Title,First Name,Middle Name,Last Name,Mobile,E-mail Address,Job Title,Company,Street,Zip Code,Business Phone,"
    "Business Fax\r\n"
    ",Ann,,Lee,012-1,ann@acme.com,Manager,Acme,\"1 Jalan Satu\r\nTaman Dua\r\nKuala\tLumpur\r\nMalaysia\",50000,"
    "03-111,03-119\r\n"
    "Dr.,Bob,K,Tan,012-2,bob@acme.com,,Acme,,,,\r\n"
    ",,,Nobody,,,,Acme,,,,\r\n"
    "Ms.,Cid,,Wong,012-3,cid@acme.com,,Acme,,,,\r\n";

class CsvImport : public testing::ProgramFolderTest {
 protected:
  // The form's rules for the CSV operation on file, answering Yes to the
  // backup question.
  std::unique_ptr<TImportFormLogic> Form(const std::string& file, const std::string& source = "OUTLOOK",
                                         bool clear = false) {
    auto logic = std::make_unique<TImportFormLogic>(shell::ProgramState(), Mod(), kCsvImportTag);
    logic->FirstShow();
    logic->SetFileName(file);
    logic->SetSource(source);
    logic->SetClearPrevious(clear);
    logic->SetConfirmation("yes");
    return logic;
  }
  std::string Import(const std::string& file, const std::string& source = "OUTLOOK", bool clear = false) {
    boxes_.Shown.clear();
    boxes_.Answers = {shell::TMessageButton::Yes};
    Form(file, source, clear)->Start();
    return BoxesShown().empty() ? std::string() : BoxesShown().back();
  }
};

TEST_F(CsvImport, FourRowsOfOneCompanyThenTheSameFileAgain) {
  WriteFile(root_ + "/outimp.csv", kFourRows);
  EXPECT_EQ(Import(root_ + "/OUTIMP.CSV"),  // found in any letter case
            "Information: 4 records imported. 1 company and 3 contacts added.");
  EXPECT_EQ(boxes_.Shown.front().Text, "Have you perform a backup of the data files?");
  EXPECT_EQ(boxes_.Shown.front().Caption, "Confirm");
  EXPECT_EQ(Import(root_ + "/outimp.csv"), "Information: 4 records imported. 0 companies and 0 contacts added.");
  EXPECT_EQ(Rows("company", {"name", "add1", "add2", "add3", "tel1", "fax", "email", "contact", "postcode", "impsrce"}),
            (std::vector<std::string>{
                "Acme,1 Jalan Satu,Taman Dua,KualaLumpur Malaysia,03-111,03-119,ann@acme.com,Ann Lee,50000,OUTLOOK"}));
  EXPECT_EQ(Rows("contact", {"name", "designate", "hphone", "email", "sex", "impsrce", "source", "salutation"}),
            (std::vector<std::string>{"Ann Lee,Manager,012-1,ann@acme.com,M,OUTLOOK,OUTLOOK,Mr.",
                                      "Bob K Tan,,012-2,bob@acme.com,M,OUTLOOK,OUTLOOK,Dr.",
                                      "Cid Wong,,012-3,cid@acme.com,M,OUTLOOK,OUTLOOK,Ms."}));
  // Every contact links its salutation and the source; "Dr." and the
  // source were added, "Mr." and "Ms." were there.
  EXPECT_EQ(Select("select a.name, b.name, c.name from contact a left outer join salute b on (a.saluterecno=b.record) "
                   "left outer join source c on (a.sourcerecno=c.record) order by a.name"),
            (std::vector<std::string>{"Ann Lee,Mr.,OUTLOOK", "Bob K Tan,Dr.,OUTLOOK", "Cid Wong,Ms.,OUTLOOK"}));
  EXPECT_EQ(Select("select count(*) from salute where name='Dr.'"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Select("select count(*) from source"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Select("select procemail, procsms, procexp, proclabel from contact where name='Ann Lee'"),
            (std::vector<std::string>{"True,True,True,True"}));
}

TEST_F(CsvImport, CompanyColumnAndColumnOrderRules) {
  // Two people without a company column: each becomes a company of its
  // own name. The file has only three columns, in another order.
  WriteFile(root_ + "/people.csv", "Surname,Given,Mail\r\nLee,Ann,ann@x.com\r\nTan,Bob,bob@x.com\r\n");
  auto logic = Form(root_ + "/people.csv");
  for (size_t i = 0; i < logic->Columns().size(); ++i) logic->SetColumnChecked(i, false);
  const auto place = [&](const std::string& name, size_t to) {
    for (size_t i = 0; i < logic->Columns().size(); ++i)
      if (logic->Columns()[i].Name == name) {
        logic->SetColumnChecked(i, true);
        logic->MoveColumn(i, to);
        return;
      }
  };
  place("Last Name", 0);
  place("First Name", 1);
  place("E-mail Address", 2);
  boxes_.Answers = {shell::TMessageButton::Yes};
  logic->Start();
  EXPECT_EQ(BoxesShown().back(), "Information: 2 records imported. 2 companies and 2 contacts added.");
  EXPECT_EQ(Rows("company", {"name", "contact"}, "name"), (std::vector<std::string>{"Ann Lee,Ann Lee", "Bob Tan,Bob Tan"}));
  // Closing keeps the order and the marks.
  logic->Close();
  EXPECT_EQ(Rows("prefer", {"outimplist"}).front().rfind("Last Name(X)\r\nFirst Name(X)\r\nE-mail Address(X)\r\n", 0), 0u);
  EXPECT_EQ(ParseColumnList(FormatColumnList(logic->Columns()))[3].Name, logic->Columns()[3].Name);
}

TEST_F(CsvImport, ClearingRemovesOnlyItsOwnTagWithOccasionsAndGroups) {
  WriteFile(root_ + "/a.csv", kFourRows);
  WriteFile(root_ + "/b.csv", std::string("Title,First Name\r\n,Zed\r\n"));
  Import(root_ + "/a.csv", "MAILA");
  auto b = Form(root_ + "/b.csv", "MAILB");
  for (size_t i = 2; i < b->Columns().size(); ++i) b->SetColumnChecked(i, false);
  boxes_.Answers = {shell::TMessageButton::Yes};
  b->Start();
  // A contact of the user's own in an imported company, and the imported
  // contacts' occasions and group memberships.
  AddRow("contact", {{"record", 900}, {"corecno", 1}, {"name", "Own"}});
  AddRow("company", {{"record", 901}, {"name", "Hand"}});
  for (int contact : {1, 2, 900}) {
    AddRow("confest", {{"record", contact}, {"conrecno", contact}, {"festrecno", 1}});
    AddRow("groupdet", {{"grprecno", 1}, {"conrecno", contact}});
  }
  ASSERT_EQ(Count("contact"), 5);
  WriteFile(root_ + "/a2.csv", std::string("Title,First Name,Middle Name,Last Name\r\n,Dee,,Ong\r\n"));
  EXPECT_EQ(Import(root_ + "/a2.csv", "maila", true),  // the tag goes in capitals
            "Information: 1 record imported. 1 company and 1 contact added.");
  EXPECT_EQ(Rows("contact", {"name", "impsrce"}, "name"),
            (std::vector<std::string>{"Dee Ong,MAILA", "Own,", "Zed,MAILB"}));  // stored texts lose trailing blanks
  // Acme keeps its untagged contact; Dee Ong's company is new.
  EXPECT_EQ(Rows("company", {"name"}, "name"), (std::vector<std::string>{"Acme", "Dee Ong", "Hand", "Zed"}));
  EXPECT_EQ(Rows("confest", {"conrecno"}), (std::vector<std::string>{"900"}));
  EXPECT_EQ(Rows("groupdet", {"conrecno"}), (std::vector<std::string>{"900"}));
}

TEST_F(CsvImport, AMalformedFileStopsWithAMessageAndChangesNothing) {
  WriteFile(root_ + "/good.csv", kFourRows);
  Import(root_ + "/good.csv");
  const auto before = Rows("contact", {"name"});
  WriteFile(root_ + "/bad.csv", std::string(kFourRows) + ",Eve,,\"unclosed,,,\r\n");
  const std::string shown = Import(root_ + "/bad.csv", "OUTLOOK", true);
  EXPECT_EQ(shown.rfind("Error: ", 0), 0u) << shown;
  EXPECT_NE(shown.find("bad.csv"), std::string::npos) << shown;
  EXPECT_EQ(Rows("contact", {"name"}), before);  // not even cleared
}

TEST_F(CsvImport, ChecksGateStartAndTheBackupQuestionCanStopIt) {
  auto logic = Form("");
  EXPECT_EQ(logic->CheckFileName(), "File name cannot be blank");
  logic->SetFileName(root_ + "/missing.csv");
  EXPECT_EQ(logic->CheckFileName(), "File not found");
  EXPECT_FALSE(logic->StartEnabled());
  WriteFile(root_ + "/x.csv", kFourRows);
  logic->SetFileName(root_ + "/x.csv");
  logic->SetSource("");
  EXPECT_EQ(logic->CheckSource(), "Source cannot be blank");
  EXPECT_FALSE(logic->StartEnabled());
  logic->SetSource("outlook2");
  EXPECT_EQ(logic->Source(), "OUTLOOK2");
  logic->SetConfirmation("YE");
  EXPECT_FALSE(logic->StartEnabled());
  logic->SetConfirmation("YES");
  EXPECT_TRUE(logic->StartEnabled());
  boxes_.Answers = {shell::TMessageButton::No};
  EXPECT_EQ(logic->Start(), TImportFocus::Columns);
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Confirm: Have you perform a backup of the data files?"}));
  EXPECT_EQ(Count("company"), 0);
}

TEST(CsvImportRules, AddressLinesAndSummaryTexts) {
  const struct {
    const char* street;
    const char* add1;
    const char* add2;
    const char* add3;
  } cases[] = {
      {"", "", "", ""},
      {"1 Road", "1 Road", "", ""},
      {"1 Road\r\nTown", "1 Road", "Town", ""},
      {"1 Road\nTown\nState\x01\nCountry ", "1 Road", "Town", "State Country"},
      {"a\r\rb\rc", "a", "", "b c"},
  };
  for (const auto& c : cases) {
    const TAddressLines lines = SplitAddress(c.street);
    EXPECT_EQ(lines.Add1, c.add1) << c.street;
    EXPECT_EQ(lines.Add2, c.add2) << c.street;
    EXPECT_EQ(lines.Add3, c.add3) << c.street;
  }
  EXPECT_EQ(CsvImportSummary({1, 1, 1}), "1 record imported. 1 company and 1 contact added.");
  EXPECT_EQ(CsvImportSummary({0, 0, 0}), "0 records imported. 0 companies and 0 contacts added.");
  const auto list = ParseColumnList("Title(X)\r\nFirst Name\r\nMobile(X)");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].Checked);
  EXPECT_FALSE(list[1].Checked);
  EXPECT_EQ(list[2].Name, "Mobile");
  EXPECT_EQ(FormatColumnList(list), "Title(X)\r\nFirst Name\r\nMobile(X)");
}

class OtherImport : public testing::ProgramFolderTest {
 protected:
  std::unique_ptr<TImportFormLogic> Form(const std::string& software, const std::string& location,
                                         const std::string& source = "OTHER", bool clear = false) {
    auto logic = std::make_unique<TImportFormLogic>(shell::ProgramState(), Mod(), kOtherImportTag);
    logic->FirstShow();
    logic->SetSoftware(software);
    logic->SetLocation(location);
    logic->SetSource(source);
    logic->SetClearPrevious(clear);
    logic->SetConfirmation("YES");
    return logic;
  }
  std::string Import(std::unique_ptr<TImportFormLogic> logic) {
    boxes_.Shown.clear();
    boxes_.Answers = {shell::TMessageButton::Yes};
    logic->Start();
    return BoxesShown().empty() ? std::string() : BoxesShown().back();
  }
  std::string Folder(const std::string& name) {
    const std::string path = root_ + "/" + name;
    fs::create_directories(path);
    return path;
  }
  static std::string Q(const std::string& path) { return "\"" + path + "\""; }
};

TEST_F(OtherImport, SoftwareTextChoosesTheKeyFileAndTheClearBox) {
  auto logic = Form("", dir_);
  EXPECT_EQ(logic->Software(), "QUILM Vantrel (Windows)");
  EXPECT_EQ(logic->KeyFile(), "TRAXEL.DAT");
  const struct {
    const char* text;
    const char* key;
    bool clearTicked, clearEnabled;
  } cases[] = {{"QUILM Tessaly (DOS)", "MORVIN.DAT", false, true},
               {"QUILM Brask (previously known as QUILM Contacts)", "CONTACT.DAT", false, true},
               {"Other Sources", "OTHERS.DAT", true, false},
               {"Something Else", "OTHERS.DAT", true, true}};
  for (const auto& c : cases) {
    logic->SetClearPrevious(false);
    logic->SetSoftware(c.text);
    EXPECT_EQ(logic->KeyFile(), c.key) << c.text;
    EXPECT_EQ(logic->ClearPrevious(), c.clearTicked) << c.text;
    EXPECT_EQ(logic->ClearEnabled(), c.clearEnabled) << c.text;
  }
  EXPECT_EQ(logic->Caption(), "Import Contacts From Other Software");
}

TEST_F(OtherImport, LocationsAreRefusedBeforeAnySql) {
  const std::string empty = Folder("empty");
  const std::string lower = Folder("lower");
  WriteFile(lower + "/traxel.dat", "");
  const struct {
    std::string location;
    const char* message;
  } cases[] = {
      {"", "Directory cannot be blank"},
      {dir_, "Source location cannot be the same as the target directory"},
      {dir_ + "/.", "Source location cannot be the same as the target directory"},
      {"/tmp/x\" or 1=1", "Location is not valid"},
      {lower + "\n", "Location is not valid"},
      {empty, "Import file TRAXEL.DAT not found"},
      {root_ + "/no/such/folder", "Import file TRAXEL.DAT not found"},
      {lower, ""},  // found in lower case
  };
  for (const auto& c : cases) {
    auto logic = Form("QUILM Vantrel (Windows)", c.location);
    EXPECT_EQ(logic->CheckLocation(), c.message) << c.location;
  }
  // Start refuses the injected location with the warning alone: not even
  // the staging table is emptied.
  AddRow("oimpsrce", {{"coname", "kept"}});
  auto logic = Form("QUILM Vantrel (Windows)", "/tmp/x\" or 1=1");
  EXPECT_FALSE(logic->StartEnabled());
  EXPECT_EQ(Import(std::move(logic)), "Warning: Location is not valid");
  EXPECT_EQ(boxes_.Shown.size(), 1u);
  EXPECT_EQ(Count("oimpsrce"), 1);
}

TEST_F(OtherImport, AnotherInstallationsCompaniesContactsAndOccasions) {
  const std::string other = Folder("other");
  shell::CreateBaseTables(other);
  shell::CreateSeededTables(other);
  const auto in = [&](const char* table) { return Q(other + "/" + table + ".dat"); };
  Exec("insert into " + in("business") + " (record, name) values (7, 'Trading')");
  Exec("insert into " + in("town") + " (record, name) values (5, 'IPOH')");
  Exec("insert into " + in("company") +
       " (record, name, code, add1, busirecno, busirecno2, townrecno, remarks) values (1, 'Acme', 'A1', 'Road 1', "
       "7, 99, 5, 'Good payer')");
  Exec("insert into " + in("company") + " (record, name) values (2, 'Lonely')");
  Exec("insert into " + in("contact") +
       " (record, corecno, name, email, hphone, saluterecno, procemail, bdate) values (10, 1, 'Ann', 'ann@acme.com', "
       "'012', 2, False, '1980-02-03')");
  Exec("insert into " + in("contact") + " (record, corecno, name) values (11, 1, 'Bob')");
  Exec("insert into " + in("confest") + " (record, conrecno, festrecno) select 1, 10, record from " + in("festival") +
       " where name='Christmas'");
  // A local company of the same name is updated, not doubled.
  AddRow("company", {{"record", 50}, {"name", "Acme"}, {"code", "OLD"}});
  const std::string software = "QUILM Brask (previously known as QUILM Contacts)";
  EXPECT_EQ(Import(Form(software, other)), "Information: 0 previous contacts cleared\n3 contacts added/updated");
  EXPECT_EQ(Rows("company", {"record", "name", "code", "add1", "remarks", "impsrce"}, "name"),
            (std::vector<std::string>{"50,Acme,A1,Road 1,Good payer,OTHER", "51,Lonely,,,,OTHER"}));
  EXPECT_EQ(Select("select a.name, b.name, c.name from company a left outer join business b on (a.busirecno=b.record) "
                   "left outer join town c on (a.townrecno=c.record) where a.name='Acme'"),
            (std::vector<std::string>{"Acme,Trading,IPOH"}));
  EXPECT_EQ(Select("select busirecno2 from company where name='Acme' and busirecno2 is null").size(), 1u);
  EXPECT_EQ(Select("select a.name, a.email, a.hphone, a.procemail, a.bdate, a.impsrce, b.name from contact a left outer "
                   "join salute b on (a.saluterecno=b.record) order by a.name"),
            (std::vector<std::string>{"Ann,ann@acme.com,012,False,03/02/1980,OTHER,Ms.", "Bob,,,True,,OTHER,"}));
  EXPECT_EQ(Select("select b.name from confest a join festival b on (a.festrecno=b.record)"),
            (std::vector<std::string>{"Christmas"}));
  // Again: nothing doubles; with Clear the earlier contacts go first.
  EXPECT_EQ(Import(Form(software, other)), "Information: 0 previous contacts cleared\n3 contacts added/updated");
  EXPECT_EQ(Count("company"), 2);
  EXPECT_EQ(Count("contact"), 2);
  EXPECT_EQ(Count("confest"), 1);
  EXPECT_EQ(Import(Form(software, other, "OTHER", true)), "Information: 2 previous contacts cleared\n3 contacts added/updated");
  EXPECT_EQ(Count("contact"), 2);
  EXPECT_EQ(Count("confest"), 1);
}

TEST_F(OtherImport, WindowsDebtorsAreMatchedByCode) {
  const std::string books = Folder("books");
  for (const char* t : {"confest", "festival"}) WriteFile(books + "/" + t + ".dat", "");
  const std::string traxel = Q(books + "/TRAXEL.DAT");
  Exec("create table " + traxel +
       " (kzdcode varchar(20), kzdname varchar(70), kzdadd1 varchar(70), kzdadd2 varchar(70), kzdadd3 varchar(70), "
       "kzdtel1 varchar(15), kzdtel2 varchar(15), kzdfax varchar(15), kzdemail varchar(50), kzdwebsite varchar(50), "
       "kzdcp varchar(50))");
  Exec("insert into " + traxel + " (kzdcode, kzdname, kzdemail, kzdwebsite, kzdcp) values ('D1', 'Delta', 'd@x.com', "
       "'www.d.com', 'Dan')");
  Exec("insert into " + traxel + " (kzdcode, kzdname) values ('E1', 'Echo')");
  // A company of the user's with no code is never taken for a debtor.
  AddRow("company", {{"record", 70}, {"name", "Mine"}});
  EXPECT_EQ(Import(Form("QUILM Vantrel (Windows)", books)), "Information: 2 contacts added/updated");
  Exec("update " + traxel + " set kzdname='Delta Sdn Bhd' where kzdcode='D1'");
  EXPECT_EQ(Import(Form("QUILM Vantrel (Windows)", books)), "Information: 2 contacts added/updated");
  EXPECT_EQ(Rows("company", {"name", "code", "website", "contact", "impsrce"}, "name"),
            (std::vector<std::string>{"Delta Sdn Bhd,D1,www.d.com,Dan,OTHER", "Echo,E1,,,OTHER", "Mine,,,,"}));
  EXPECT_EQ(Rows("contact", {"name", "email"}), (std::vector<std::string>{"Dan,d@x.com"}));
  // An empty debtor table is a warning.
  Exec("delete from " + traxel);
  EXPECT_EQ(Import(Form("QUILM Vantrel (Windows)", books)), "Warning: No data available in source table");
  // The occasion tables must be there, as the key file.
  fs::remove(books + "/confest.dat");
  EXPECT_EQ(Import(Form("QUILM Vantrel (Windows)", books)), "Warning: File " + books + "/CONFEST.DAT not found");
}

TEST_F(OtherImport, DosDebtorsFromDbaseFilesOfPythonAndOfOurWriter) {
  const std::string fromPython = Folder("python");
  const std::string fromUs = Folder("ours");
  for (const std::string& f : {fromPython, fromUs})
    for (const char* t : {"confest.dat", "festival.dat"}) WriteFile(f + "/" + t, "");
  const auto made = brask::testing::RunPython(R"(
import sys, dbf
t = dbf.Table(sys.argv[1] + '/MORVIN.DAT', 'kzdcode C(10); kzdname C(40); kzdemail C(40); kzdcp C(30); debtor L',
              codepage='cp1252', dbf_type='db3')
t.open(dbf.READ_WRITE)
t.append(('M1', 'Müller GmbH', 'm@x.de', 'Max', True))
t.append(('S1', 'Supplier', '', '', False))
t.append(('M2', 'Mike', '', '', True))
t.close()
import os
os.rename(sys.argv[1] + '/MORVIN.DAT.dbf', sys.argv[1] + '/MORVIN.DAT')
)",
                                              {fromPython});
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  {
    using namespace exchange;
    VectorRowSource rows({{"kzdcode", FieldType::Text, 10}, {"kzdname", FieldType::Text, 40},
                          {"kzdcp", FieldType::Text, 30}, {"debtor", FieldType::Boolean, 1}},
                         {{Value::OfText("O1"), Value::OfText("Ours"), Value::OfText("Olga"), Value::OfBoolean(true)}});
    ExportToFile(ExportFormat::Dbf, fromUs + "/morvin.dat", rows);
  }
  EXPECT_EQ(Import(Form("QUILM Tessaly (DOS)", fromPython)), "Information: 2 contacts added/updated");
  EXPECT_EQ(Import(Form("QUILM Tessaly (DOS)", fromUs)), "Information: 1 contact added/updated");
  EXPECT_EQ(Rows("company", {"code", "name", "contact"}, "name"),
            (std::vector<std::string>{"M2,Mike,", "M1,Müller GmbH,Max", "O1,Ours,Olga"}));
  // A damaged table stops with its message.
  WriteFile(fromUs + "/morvin.dat", std::string(40, '\x03'));
  const std::string shown = Import(Form("QUILM Tessaly (DOS)", fromUs));
  EXPECT_EQ(shown.rfind("Error: ", 0), 0u) << shown;
}

TEST_F(OtherImport, OtherSourcesThroughTheTextMapping) {
  const std::string src = Folder("src");
  WriteFile(src + "/import.txt",
            "Mail;Person;Firm;Phone\r\nann@x.com;Ann;Acme;012\r\nbob@x.com;;;013\r\n;Cid;Acme;\r\ndee@x.com;Dee;Acme;\r\n");
  std::vector<std::string> asked;
  auto logic = Form("Other Sources", src);
  logic->AskMapping = [&](const std::string& path) {
    asked.push_back(path);
    TTextMapping m;
    m.Separator = ';';
    m.HeaderRow = true;
    m.Company = 3;
    m.Contact = 2;
    m.Email = 1;
    m.Handphone = 4;
    return std::optional<TTextMapping>(m);
  };
  EXPECT_EQ(Import(std::move(logic)), "Information: 3 records imported");
  EXPECT_EQ(asked, (std::vector<std::string>{src + "/import.txt"}));
  EXPECT_EQ(Select("select a.name, b.name, b.shortname, b.email, b.impsrce from company a join contact b on "
                   "(a.record=b.corecno) order by b.name"),
            (std::vector<std::string>{"Acme,Ann,Ann,ann@x.com,OTHER", "Acme,Dee,Dee,dee@x.com,OTHER",
                                      "OTHER SOURCES,bob@x.com,bob,bob@x.com,OTHER"}));
  // Cancelling the mapping imports nothing.
  auto cancelled = Form("Other Sources", src);
  cancelled->AskMapping = [](const std::string&) { return std::optional<TTextMapping>(); };
  EXPECT_EQ(Import(std::move(cancelled)), "Confirm: Have you perform a backup of the data files?");
  EXPECT_EQ(Count("contact"), 3);
}

}  // namespace
}  // namespace brask::messaging
