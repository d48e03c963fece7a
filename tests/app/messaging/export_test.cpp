// The export of the selected contacts on a real data folder, each format
// read back by an independent reader (Python's csv module, python3-dbf,
// python3-xlrd and file(1)), the direct phone and fax substitution, the
// selection rules, the Access refusal, the overwrite question and the
// catalogue's check marks kept on closing.
#include <gtest/gtest.h>

#include "app/messaging/export_form_logic.h"
#include "tests/app/messaging/messaging_fixture.h"
#include "tests/platform/python_reader.h"

namespace brask::messaging {
namespace {

namespace fs = std::filesystem;

class ExportForm : public testing::ProgramFolderTest {
 protected:
  void SetUp() override {
    // The base class has to set up the data folder first, as the rows below go into its tables.
    ProgramFolderTest::SetUp();
    // Acme (selected) with two selected contacts; Beta (not selected) with
    // a selected contact; Gamma (selected) whose contact is not.
    AddRow("company", {{"record", 1}, {"name", "Acme, Inc."}, {"tel1", "03-111"}, {"fax", "03-119"},
                       {"postcode", "01234"}, {"townrecno", 1}, {"selected", true}});
    // Beta has neither fax nor postcode, which gives the tests their empty company fields.
    AddRow("company", {{"record", 2}, {"name", "Beta"}, {"tel1", "03-222"}, {"selected", false}});
    AddRow("company", {{"record", 3}, {"name", "Gamma"}, {"selected", true}});
    // Ann alone has a direct phone, a direct fax and a birthdate; the other contacts show what
    // happens without them. The field corecno holds the record number of the contact's company.
    AddRow("contact", {{"record", 1}, {"corecno", 1}, {"name", "Ann"}, {"email", "ann@acme.com"},
                       {"dphone", "03-555"}, {"dfax", "03-556"}, {"bdate", data::TVariant::Date(data::EncodeDate(1980, 2, 3))},
                       {"remarks", "Say \"hi\"\r\nthere"}, {"selected", true}});
    AddRow("contact", {{"record", 2}, {"corecno", 1}, {"name", "Bob"}, {"email", "bob@acme.com"}, {"selected", true}});
    AddRow("contact", {{"record", 3}, {"corecno", 2}, {"name", "Cid"}, {"email", "cid@beta.com"}, {"selected", true}});
    AddRow("contact", {{"record", 4}, {"corecno", 3}, {"name", "Dee"}, {"email", "dee@gamma.com"}, {"selected", false}});
  }

  // An export of the fields with these descriptions, in this order.
  std::unique_ptr<TExportFormLogic> Prepare(const std::vector<std::string>& descriptions, TExportFormat format) {
    auto logic = std::make_unique<TExportFormLogic>(shell::ProgramState(), Mod(), Qry());
    logic->FirstShow();
    // The catalogue comes with a stored check mark on the contact's e-mail field, so the marks are
    // cleared before the wanted ones are set.
    logic->CheckAll(false);
    size_t place = 0;
    for (const std::string& d : descriptions) {
      for (size_t i = 0; i < logic->Items().size(); ++i)
        if (logic->Items()[i].Description == d) {
          // The check mark is set before the move because i no longer points to this field
          // afterwards. For the same reason the search stops here and starts again from 0 for the
          // next field.
          logic->SetChecked(i, true);
          logic->MoveItem(i, place++);
          break;
        }
    }
    logic->SetFormat(format);
    return logic;
  }
  // Exports under the format's default file name and returns the full path for the reader. Focus
  // on the field list is the sign of a successful export.
  std::string Run(const std::vector<std::string>& descriptions, TExportFormat format) {
    auto logic = Prepare(descriptions, format);
    boxes_.Answers = {shell::TMessageButton::Yes};  // an earlier file is replaced
    EXPECT_EQ(logic->Export(), TExportFocus::FieldList);
    return dir_ + "/" + DefaultExportFileName(format);
  }
  // The name goes in through the table component, so quotes and line breaks need no SQL quoting.
  void SetName(int record, const std::string& name) {
    components::TBRDBTable t(nullptr);
    t.SetSessionName("Default");
    t.SetDatabaseName("MyData");
    t.SetTableName("contact");
    t.Open();
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_TRUE(t.Locate("record", data::TVariant(record), {}));
    t.Edit();
    t.FieldByName("name")->SetAsString(name);
    t.Post();
  }
  // No scratch table is left behind.
  void ExpectNoScratchFiles() {
    // Scratch tables are recognised by a file name that starts with "nc"; only the data folder
    // itself is searched, not its subfolders.
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_NE(e.path().filename().string().rfind("nc", 0), 0u) << e.path();
  }
};

const std::vector<std::string> kThreeFields = {"Company Name", "Contact Name", "Contact E-Mail Address"};

TEST_F(ExportForm, EveryFormatReadsBackTheSameRows) {
  // The rows as the readers print them: "company|contact|e-mail".
  const std::string expected = "Acme, Inc.|Ann|ann@acme.com\nAcme, Inc.|Bob|bob@acme.com\nBeta|Cid|cid@beta.com\n";
  // Each script prints the rows in the same form, so one expected text serves all the formats.
  // Where a format carries column names, the script asserts them and leaves them out; the comma
  // format has none, so all its lines are data. The comma in "Acme, Inc." also tests the quoting.
  const struct {
    TExportFormat Format;
    const char* Script;
  } cases[] = {
      {TExportFormat::Tab, R"(
import sys, csv
rows = list(csv.reader(open(sys.argv[1], newline=''), delimiter='\t'))
assert rows[0] == ['coname', 'cnname', 'cnemail'], rows[0]
for r in rows[1:]: print('|'.join(r))
)"},
      {TExportFormat::Comma, R"(
import sys, csv
for r in csv.reader(open(sys.argv[1], newline='')): print('|'.join(r))
)"},
      {TExportFormat::Dbf, R"(
import sys, dbf
t = dbf.Table(sys.argv[1], codepage='utf8'); t.open()
assert [f.upper() for f in t.field_names] == ['CONAME', 'CNNAME', 'CNEMAIL'], t.field_names
for r in t: print('|'.join(str(v).strip() for v in r))
)"},
      {TExportFormat::Xls, R"(
import sys, xlrd, subprocess
assert subprocess.run(['file', '-b', sys.argv[1]], capture_output=True, text=True).stdout == 'CDFV2 Microsoft Excel\n'
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
assert s.row_values(0) == ['coname', 'cnname', 'cnemail'], s.row_values(0)
for i in range(1, s.nrows): print('|'.join(s.row_values(i)))
)"},
  };
  for (const auto& c : cases) {
    boxes_.Shown.clear();
    const std::string file = Run(kThreeFields, c.Format);
    EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Information: Data exported successfully"}));
    // A failed assert in the script ends Python with a non-zero exit code, so wrong column names
    // show up here and not just in the rows.
    const auto read = brask::testing::RunPython(c.Script, {file});
    EXPECT_EQ(read.ExitCode, 0) << read.Output;
    EXPECT_EQ(read.Output, expected) << DefaultExportFileName(c.Format);
  }
  // The company of a selected contact became selected; Gamma's
  // unselected contact kept it out.
  EXPECT_EQ(Rows("company", {"name", "selected"}),
            (std::vector<std::string>{"Acme, Inc.,True", "Beta,True", "Gamma,True"}));
  ExpectNoScratchFiles();
}

TEST_F(ExportForm, TextFormatsExactBytes) {
  const std::vector<std::string> fields = {"Company Name", "Company Postcode", "Contact Birthdate", "Contact Name"};
  SetName(1, "Ann \"A\"");
  SetName(2, "Bob\r\nJr");
  // Tab-separated text has a header line and leaves quotes as they are. Dates are written day
  // first, so 3 February 1980 becomes 03/02/1980, and the line break in Bob's name becomes a
  // single space.
  EXPECT_EQ(ReadFile(Run(fields, TExportFormat::Tab)),
            "coname\tcopostcode\tcnbdate\tcnname\r\n"
            "Acme, Inc.\t01234\t03/02/1980\tAnn \"A\"\r\n"
            "Acme, Inc.\t01234\t\tBob Jr\r\n"
            "Beta\t\t\tCid\r\n");
  // Comma-separated text has no header line, puts every field in quotes, even an empty one, and
  // doubles the quotes inside a field.
  EXPECT_EQ(ReadFile(Run(fields, TExportFormat::Comma)),
            "\"Acme, Inc.\",\"01234\",\"03/02/1980\",\"Ann \"\"A\"\"\"\r\n"
            "\"Acme, Inc.\",\"01234\",\"\",\"Bob Jr\"\r\n"
            "\"Beta\",\"\",\"\",\"Cid\"\r\n");
  // dBASE: the postcode is a number, so its leading zero goes.
  const auto dbf = brask::testing::RunPython(R"(
import sys, dbf
t = dbf.Table(sys.argv[1], codepage='utf8'); t.open()
for r in t: print(r.copostcode, r.cnbdate)
)",
                                             {Run(fields, TExportFormat::Dbf)});
  EXPECT_EQ(dbf.Output, "1234 1980-02-03\n1234 None\nNone None\n");  // no postcode stays empty
}

TEST_F(ExportForm, DirectPhoneAndFaxReplaceTheCompanysOnlyWhenBothAreExported) {
  const struct {
    // The first case replaces Ann's 03-111 with her 03-555, while Bob, who has no direct phone,
    // keeps the company's number. The second leaves the direct phone out of the export and the
    // third turns the option off; in both Ann keeps 03-111. The last does phone and fax together,
    // and Cid's fax stays empty because Beta has none.
    std::vector<std::string> Fields;
    bool Phone, Fax;
    const char* Expected;
  } cases[] = {
      {{"Contact Name", "Company Telephone 1", "Contact Direct Phone"}, true, true,
       "cnname\tcotel1\tcndphone\r\nAnn\t03-555\t03-555\r\nBob\t03-111\t\r\nCid\t03-222\t\r\n"},
      {{"Contact Name", "Company Telephone 1"}, true, true, "cnname\tcotel1\r\nAnn\t03-111\r\nBob\t03-111\r\nCid\t03-222\r\n"},
      {{"Contact Name", "Company Telephone 1", "Contact Direct Phone"}, false, true,
       "cnname\tcotel1\tcndphone\r\nAnn\t03-111\t03-555\r\nBob\t03-111\t\r\nCid\t03-222\t\r\n"},
      {{"Contact Name", "Company Facsimile", "Contact Direct Fax", "Company Telephone 1", "Contact Direct Phone"},
       true, true,
       "cnname\tcofax\tcndfax\tcotel1\tcndphone\r\nAnn\t03-556\t03-556\t03-555\t03-555\r\nBob\t03-119\t\t03-111\t\r\n"
       "Cid\t\t\t03-222\t\r\n"},
  };
  for (const auto& c : cases) {
    auto logic = Prepare(c.Fields, TExportFormat::Tab);
    logic->SetUseDirectPhone(c.Phone);
    logic->SetUseDirectFax(c.Fax);
    // All the cases write the same file, so from the second on the overwrite question comes up and
    // needs a Yes.
    boxes_.Answers = {shell::TMessageButton::Yes};
    logic->Export();
    EXPECT_EQ(ReadFile(Path("ADEXPORT.TAB")), c.Expected);
  }
  ExpectNoScratchFiles();
}

TEST_F(ExportForm, AccessIsRefusedAndNothingIsWritten) {
  auto logic = Prepare(kThreeFields, TExportFormat::Mdb);
  // The warning comes as soon as the format is chosen in Prepare, before any export is tried.
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{
                              "Warning: MDB export is not available in this version. Please choose another format."}));
  EXPECT_EQ(logic->FileName(), "ADEXPORT.MDB");
  EXPECT_FALSE(logic->ExportEnabled());
  // While the format is refused, a direct call to Export does nothing and leaves the focus where
  // it is.
  EXPECT_EQ(logic->Export(), TExportFocus::Unchanged);
  EXPECT_FALSE(fs::exists(Path("ADEXPORT.MDB")));
  logic->SetFormat(TExportFormat::Xls);
  EXPECT_TRUE(logic->ExportEnabled());
}

TEST_F(ExportForm, OverwriteRefusedOrNoDataWritesNothing) {
  WriteFile(Path("ADEXPORT.TAB"), "keep me");
  boxes_.Answers = {shell::TMessageButton::No};
  auto logic = Prepare(kThreeFields, TExportFormat::Tab);
  EXPECT_EQ(logic->Export(), TExportFocus::FileName);
  // A No gives two boxes, the question and then the general failure, and sends the user back to
  // the file name.
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{
                              "Confirm: File ADEXPORT.TAB exists. Do you wish to overwrite this file?",
                              "Warning: Unable to export data"}));
  EXPECT_EQ(ReadFile(Path("ADEXPORT.TAB")), "keep me");
  EXPECT_EQ(logic->Status(), "Ready");

  // The companies stay selected, yet there is nothing to export: the contacts' own selection
  // decides.
  Exec("update contact set selected=False");
  boxes_.Shown.clear();
  // The comma format has a file name of its own that does not exist yet, so no overwrite question
  // comes before the message about missing data.
  logic->SetFormat(TExportFormat::Comma);
  EXPECT_EQ(logic->Export(), TExportFocus::FileName);
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Information: No data available within criteria selected",
                                                    "Warning: Unable to export data"}));
  EXPECT_FALSE(fs::exists(Path("ADEXPORT.TXT")));
  ExpectNoScratchFiles();
}

TEST_F(ExportForm, ClosingKeepsTheCheckMarksButNotTheOrder) {
  auto first = Prepare({"Contact Name", "Company Name"}, TExportFormat::Tab);
  EXPECT_EQ(first->Items()[0].Description, "Contact Name");
  // Without an export attempt nothing is stored.
  first->Close();
  EXPECT_EQ(Rows("fieldexp", {"fieldname"}, {}).size(), 23u);
  // The two fields checked in Prepare were not stored: the catalogue still has its first mark, on
  // the e-mail field.
  EXPECT_EQ(Select("select fieldname from fieldexp where toexport"), (std::vector<std::string>{"cnemail"}));
  // The export attempt makes the difference: the same Close now stores the check marks.
  first->Export();
  first->Close();
  // The fields come back in the catalogue's order, company first, although the form had the
  // contact first.
  EXPECT_EQ(Select("select fieldname from fieldexp where toexport"), (std::vector<std::string>{"coname", "cnname"}));
  // A new form reads the stored marks, which shows that they outlast the first one while its order
  // does not.
  TExportFormLogic again(shell::ProgramState(), Mod(), Qry());
  again.FirstShow();
  EXPECT_EQ(again.Items()[0].Description, "Company Name");
  EXPECT_TRUE(again.Items()[0].Checked);
  EXPECT_FALSE(again.Items().back().Checked);
  // No field checked: the list is bad and Export is disabled.
  again.CheckAll(false);
  EXPECT_FALSE(again.ListGood());
  EXPECT_FALSE(again.ExportEnabled());
  again.CheckAll(true);
  // A good list is not enough: with all fields checked, an empty file name still disables Export.
  again.SetFileName("");
  EXPECT_FALSE(again.ExportEnabled());
}

}  // namespace
}  // namespace brask::messaging
