// The rules of the reports dialog, the send dialog and the individual/
// group selector on a real data folder, without a display: date, count
// and file-name rules as tables, the birthday moved to 28 February, each
// kind's title and extraction (the rows the report receives), the Excel
// export read back with python3-xlrd, the selector's Process, consent in
// the recipient count, and the processed flags after labels.
#include <gtest/gtest.h>

#include <set>

#include "app/messaging/recipient_selector_logic.h"
#include "app/messaging/reports_form_logic.h"
#include "app/messaging/send_dialog_logic.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/form_factory.h"
#include "app/shell/module_access.h"
#include "app/shell/program_clock.h"
#include "tests/app/messaging/messaging_fixture.h"
#include "tests/platform/python_reader.h"

namespace brask::messaging {
namespace {

namespace fs = std::filesystem;
using data::EncodeDate;
using data::TVariant;
using shell::ProgramState;
using Strings = std::vector<std::string>;

// Adds to the data folder what these dialogs depend on: a fixed date, a recorded access check and
// a factory for the forms they open. Each test builds a logic object from the program state and
// modules, sets its tag to choose the kind or mode, and calls it as the dialog would. The suites
// are aliases of this class, so they share its set-up.
class SendAndReportsTest : public testing::ProgramFolderTest {
 protected:
  void SetUp() override {
    // The base resets the program state and opens the tables, so the additions below come after
    // it.
    ProgramFolderTest::SetUp();
    // Today is 17 May 2023 in each test, which gives the default period 01/05/2023 to 17/05/2023
    // expected in many places below.
    clock_.Set(EncodeDate(2023, 5, 17));
    shell::SetClock(&clock_);
    shell::SetAccessCheck(&access_);
    // The report templates the container installs in the program.
    for (const char* t : {"repNocom.rtm", "repCocom.rtm", "repRefer.rtm", "repCrmd.rtm", "repBday.rtm", "repList.rtm",
                          "repSList.rtm", "repMail2.rtm"})
      WriteFile(Path(t), "{}");
  }
  // The clock and the access check are hooked in by pointer to members of this object, so they are
  // unhooked before those members go.
  void TearDown() override {
    shell::SetAccessCheck(nullptr);
    shell::SetClock(nullptr);
    ProgramFolderTest::TearDown();
  }

  // Alpha Trading (Ann born 29/02/2000, Bob born 15/05/1990), Beta Works
  // (Cid, no birthday); towns for both. Group 1 "Friends" holds Bob and
  // Cid.
  void AddPeople() {
    // Three contacts at two companies in one town. They start unselected and unprocessed, and a
    // test changes flags with Exec where it needs to.
    AddRow("town", {{"record", 901}, {"name", "Springfield"}});
    AddRow("company", {{"record", 1}, {"name", "Alpha Trading"}, {"townrecno", 901}});
    AddRow("company", {{"record", 2}, {"name", "Beta Works"}, {"townrecno", 901}});
    AddContact(1, 1, "Ann Archer", EncodeDate(2000, 2, 29));
    AddContact(2, 1, "Bob Baker", EncodeDate(1990, 5, 15));
    // Birth date 0 stands for none: AddContact then leaves the field unset.
    AddContact(3, 2, "Cid Cole", 0);
    // Leaves Friends as the one group, which the selector test needs to find exactly four rows.
    // The name is quoted because GROUP is a reserved word in SQL.
    Exec("delete from \"group\"");
    AddRow("group", {{"record", 901}, {"name", "Friends"}});
    AddRow("groupdet", {{"record", 1}, {"grprecno", 901}, {"conrecno", 2}});
    AddRow("groupdet", {{"record", 2}, {"grprecno", 901}, {"conrecno", 3}});
  }
  void AddContact(int record, int company, const std::string& name, data::TDateTime born) {
    // A new contact agrees to e-mail, SMS and labels; the consent tests take one of these flags
    // away.
    TValues v = {{"record", record},      {"corecno", company},   {"name", name},
                 {"email", "x@y.example"}, {"procemail", true},   {"procsms", true},
                 {"proclabel", true},      {"selected", false},   {"processed", false}};
    // Added to the list only when given, so a contact without a birthday has no value there at all
    // and does not appear in the birthday list.
    if (born != 0) v.push_back({"bdate", TVariant::Date(born)});
    AddRow("contact", v);
  }

  shell::TFixedClock clock_;
  shell::TRecordingAccessCheck access_;
  shell::TFormFactory forms_;
};

// --- Reports dialog ------------------------------------------------------------------------------

using ReportsDialogRules = SendAndReportsTest;

// The tag alone picks the caption, report, template, default file names and visible controls. Both
// referral kinds share one report and template and differ in caption and file names.
TEST_F(ReportsDialogRules, KindsByCode) {
  struct {
    int Code;
    const char* Caption;
    const char* Report;
    const char* Template;
    const char* Pdf;
    const char* Excel;
    bool Dates, Meeting, Options;
  } cases[] = {
      {600000, "Print Meeting Analysis Report", "ppNocomm", "repNocom.rtm", "MEETANLY.PDF", "MEETANLY.XLS", true, true,
       false},
      {600005, "Print Referral Analysis Report For Provisions", "ppRefprov", "repRefer.rtm", "REFPROV.PDF",
       "REFPROV.XLS", true, false, false},
      {600010, "Print Referral Analysis Report For Receipts", "ppRefprov", "repRefer.rtm", "REFRCT.PDF", "REFRCT.XLS",
       true, false, false},
      {600015, "Print Contact Reminder Report", "ppCreminder", "repCrmd.rtm", "CONRMD.PDF", "CONRMD.XLS", true, false,
       false},
      {600020, "Print Birthday List", "ppBday", "repBday.rtm", "BDAY.PDF", "BDAY.XLS", true, false, false},
      {0, "Print Contact List", "ppList", "repList.rtm", "CONTACT.PDF", "CONTACT.XLS", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    TReportsLogic logic(ProgramState(), Qry());
    // The tag goes in before FirstShow, which already needs to know the kind in order to look for
    // its template.
    logic.SetTag(c.Code);
    EXPECT_TRUE(logic.FirstShow());
    EXPECT_EQ(logic.Caption(), c.Caption);
    EXPECT_EQ(logic.ReportName(), c.Report);
    EXPECT_EQ(logic.TemplateName(), c.Template);
    EXPECT_EQ(logic.PdfName, c.Pdf);
    EXPECT_EQ(logic.ExcelName, c.Excel);
    EXPECT_EQ(logic.DatesShown(), c.Dates);
    EXPECT_EQ(logic.MeetingCriteriaShown(), c.Meeting);
    EXPECT_EQ(logic.OptionsShown(), c.Options);
    // Date1 and Date2 are optionals, so they are read just for the kinds that show dates. The
    // defaults are the first of the current month and today.
    if (c.Dates) {
      EXPECT_EQ(ProgramDateText(*logic.Date1), "01/05/2023");
      EXPECT_EQ(ProgramDateText(*logic.Date2), "17/05/2023");
    }
  }
  // A missing template closes the dialog with the container's error.
  fs::remove(Path("repCocom.rtm"));
  TReportsLogic logic(ProgramState(), Qry());
  logic.SetTag(600020);
  // The birthday kind uses repBday.rtm, which is still there, so the dialog opens. Turning No
  // Contact off then asks for repCocom.rtm, and that lookup fails.
  ASSERT_TRUE(logic.FirstShow());
  EXPECT_FALSE(logic.SetNoContact(false));
  EXPECT_EQ(BoxesShown(), (Strings{"Error: Report file REPCOCOM.RTM not found"}));
}

// Each check returns the message to show, or an empty text when the entry is accepted. A blank
// entry is filled with its default; a refused one stays as typed.
TEST_F(ReportsDialogRules, DateAndCountRules) {
  struct {
    int Code;
    // nullopt is an empty date field. With both empty, the checks fill in 01/05/2023 and
    // 17/05/2023.
    std::optional<data::TDateTime> From, To;
    const char* Message;
    const char* Start;
    const char* End;
  } cases[] = {
      {600020, std::nullopt, std::nullopt, "", "01/05/2023", "17/05/2023"},
      {600020, EncodeDate(2023, 3, 1), EncodeDate(2023, 2, 28),
       "Ending date must be later than or equal to starting date", "01/03/2023", "28/02/2023"},
      {600020, EncodeDate(2023, 3, 1), EncodeDate(2023, 3, 1), "", "01/03/2023", "01/03/2023"},
      {600020, EncodeDate(2023, 3, 1), EncodeDate(2023, 12, 31), "", "01/03/2023", "31/12/2023"},
      {600020, EncodeDate(2023, 3, 1), EncodeDate(2024, 1, 1), "Ending date must be earlier than or equal 31/12/2023",
       "01/03/2023", "01/01/2024"},
      {600015, EncodeDate(2023, 3, 1), EncodeDate(2024, 1, 1), "Ending date must be earlier than or equal 31/12/2023",
       "01/03/2023", "01/01/2024"},
      {600000, EncodeDate(2023, 3, 1), EncodeDate(2024, 1, 1), "", "01/03/2023", "01/01/2024"},
      {600005, EncodeDate(2023, 3, 1), EncodeDate(2025, 6, 1), "", "01/03/2023", "01/06/2025"},
  };
  // The birthday and reminder kinds also refuse an end after 31/12/2023: a period from 01/03/2023
  // to 01/01/2024 fails for 600020 and 600015 but passes for 600000 and 600005.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Code) + " " + c.End);
    TReportsLogic logic(ProgramState(), Qry());
    logic.SetTag(c.Code);
    logic.Date1 = c.From;
    logic.Date2 = c.To;
    // The starting date is checked first because it may be filled in here, and the ending date is
    // compared with it. An equal date passes.
    EXPECT_EQ(logic.CheckDate1(), "");
    EXPECT_EQ(logic.CheckDate2(), c.Message);
    EXPECT_EQ(ProgramDateText(*logic.Date1), c.Start);
    EXPECT_EQ(ProgramDateText(*logic.Date2), c.End);
  }
  // The same pattern for the contact counts: empty fields become 1 and 999999. An empty start with
  // an end of 0 is refused, because the start has become 1.
  struct {
    std::optional<int> From, To;
    const char* Message;
    int WantFrom, WantTo;
  } counts[] = {
      {1, 999998, "", 1, 999998},
      {std::nullopt, std::nullopt, "", 1, 999999},
      {5, 5, "", 5, 5},
      {6, 5, "Ending count must be greater than or equal to the starting count", 6, 5},
      {std::nullopt, 0, "Ending count must be greater than or equal to the starting count", 1, 0},
  };
  for (const auto& c : counts) {
    TReportsLogic logic(ProgramState(), Qry());
    logic.SetTag(600000);
    logic.CountFrom = c.From;
    logic.CountTo = c.To;
    EXPECT_EQ(logic.CheckCountFrom(), "");
    EXPECT_EQ(logic.CheckCountTo(), c.Message);
    // After a refusal both numbers remain as entered, 6 and 5 for example, so the user can correct
    // them.
    EXPECT_EQ(*logic.CountFrom, c.WantFrom);
    EXPECT_EQ(*logic.CountTo, c.WantTo);
  }
}

// Follows a typed file name through its rules: empty takes the kind's default, double quotes are
// dropped, a missing extension is added, and an existing file needs a yes before it is
// overwritten.
TEST_F(ReportsDialogRules, FileNameRules) {
  WriteFile(Path("BDAY.PDF"), "old");
  // The small letters matter: the typed name "kept" becomes kept.XLS, which is another file where
  // capitals count, so no question is asked. Typing kept.xls in full meets this file and does ask.
  WriteFile(Path("kept.xls"), "old");
  struct {
    bool Excel;
    const char* Typed;
    // Buttons pressed in reply to the confirm box. Where no box is expected, an answer given here
    // stays unused, and Boxes proves that nothing was asked.
    std::vector<shell::TMessageButton> Answers;
    const char* Name;
    const char* Message;
    Strings Boxes;
  } cases[] = {
      {false, "", {shell::TMessageButton::No}, "BDAY.PDF", "File name already exists",
       {"Confirm: File name BDAY.PDF exists. Do you wish to overwrite?"}},
      {false, "", {shell::TMessageButton::Yes}, "BDAY.PDF", "",
       {"Confirm: File name BDAY.PDF exists. Do you wish to overwrite?"}},
      {true, "", {}, "BDAY.XLS", "", {}},
      {false, "My \"Report\"", {}, "My Report.PDF", "", {}},
      {false, "/tmp/Mixed/Case.pdf", {}, "/tmp/Mixed/Case.pdf", "", {}},
      {true, "kept", {shell::TMessageButton::No}, "kept.XLS", "", {}},
      {true, "kept.xls", {shell::TMessageButton::No}, "kept.xls", "File name already exists",
       {"Confirm: File name kept.xls exists. Do you wish to overwrite?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    // boxes_ lives through the whole test, so the boxes and answers of the case before are
    // replaced first.
    boxes_.Shown.clear();
    boxes_.Answers = c.Answers;
    TReportsLogic logic(ProgramState(), Qry());
    logic.SetTag(600020);
    // The typed name goes in after SetTag and FirstShow, by when the default names are in place,
    // just as a user would overwrite them.
    logic.FirstShow();
    (c.Excel ? logic.ExcelName : logic.PdfName) = c.Typed;
    EXPECT_EQ(logic.CheckFileName(c.Excel), c.Message);
    EXPECT_EQ(c.Excel ? logic.ExcelName : logic.PdfName, c.Name);
    EXPECT_EQ(BoxesShown(), c.Boxes);
    // The name counts as checked even when the user refused to overwrite the file.
    EXPECT_TRUE(logic.FileNameChecked(c.Excel));
    // Leaving the Excel name chooses Export.
    EXPECT_EQ(logic.Output() == TReportOutput::Export, c.Excel);
  }
}

// 2023 is no leap year and 2024 is. 2100 divides by 100 but not by 400, so it has no 29 February
// either, and the day moves to the 28th. Other dates keep their day and month, 1 March included.
TEST_F(ReportsDialogRules, BirthdayInYearAdjustsTheLeapDay) {
  struct {
    data::TDateTime Born;
    int Year;
    const char* Shown;
  } cases[] = {
      {EncodeDate(2000, 2, 29), 2023, "28/02/2023"},
      {EncodeDate(2000, 2, 29), 2024, "29/02/2024"},
      {EncodeDate(2000, 2, 29), 2100, "28/02/2100"},
      {EncodeDate(1990, 12, 31), 2023, "31/12/2023"},
      {EncodeDate(1990, 3, 1), 2023, "01/03/2023"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramDateText(DayInYear(c.Born, c.Year)), c.Shown);
}

// What the report receives: the title and the rows of the data query at
// the moment of output.
struct TOutputSeen {
  // Stays empty if the output step is not reached, which is how the test without data tells that
  // nothing was printed.
  std::string Title;
  TReportRun Run;
  Strings Rows;
};

class ReportsDialogRuns : public SendAndReportsTest {
 protected:
  // Runs one report as the dialog does: the kind by code, the defaults from FirstShow, the test's
  // own criteria through set, then Run. Returns what the output step saw, with the named fields of
  // each row joined by commas, and checks that the run left nothing behind.
  TOutputSeen RunReport(int code, const std::function<void(TReportsLogic&)>& set, const Strings& fields) {
    TReportsLogic logic(ProgramState(), Qry());
    logic.SetTag(code);
    TOutputSeen seen;
    // The rows have to be read inside this callback: Run puts the query text back and closes the
    // query before it returns.
    logic.OnOutput = [&](const TReportRun& run) {
      seen.Title = ProgramState().ReportTitle;
      seen.Run = run;
      components::TBRDBQuery& q = logic.DataQuery();
      for (q.First(); !q.Eof(); q.Next()) {
        std::string row;
        for (size_t i = 0; i < fields.size(); ++i) row += (i ? "," : "") + q.FieldByName(fields[i])->AsString();
        seen.Rows.push_back(row);
      }
      return true;
    };
    // Before set, so that the criteria of the test replace the default ones and not the other way
    // round.
    logic.FirstShow();
    set(logic);
    // Read after set, so it is the text that Run itself starts from.
    const std::string sql = logic.DataQuery().SQL().Text();
    logic.Run();
    // Every run restores the query and leaves no scratch table.
    EXPECT_EQ(logic.DataQuery().SQL().Text(), sql);
    // This and the checks after it hold for runs without data too, because they do not depend on
    // the callback.
    EXPECT_FALSE(logic.DataQuery().Active());
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_NE(e.path().filename().string().substr(0, 2), "nc") << e.path();
    EXPECT_EQ(logic.Status(), "Ready");
    return seen;
  }
};

TEST_F(ReportsDialogRuns, BirthdayListShowsTheLeapDayOnThe28th) {
  AddPeople();
  const TOutputSeen seen = RunReport(
      600020,
      [](TReportsLogic& l) {
        l.Date1 = EncodeDate(2023, 1, 1);
        l.Date2 = EncodeDate(2023, 12, 31);
        l.SetOutput(TReportOutput::File);
      },
      {"conname", "bdate", "reminddate"});
  EXPECT_EQ(seen.Title, "Birthday List From Dates 01/01/2023 To 31/12/2023");
  // reminddate is the birthday in the year of the period: Ann's 29/02/2000 becomes 28/02/2023. Cid
  // has no birth date and is left out.
  EXPECT_EQ(seen.Rows, (Strings{"Ann Archer,29/02/2000,28/02/2023", "Bob Baker,15/05/1990,15/05/2023"}));
  EXPECT_EQ(seen.Run.Report, "ppBday");
  EXPECT_EQ(seen.Run.Output, TReportOutput::File);
  // The default file name, given without a folder, ends up in the data folder.
  EXPECT_EQ(seen.Run.PdfPath, Path("BDAY.PDF"));

  // From March on, Ann's day has passed.
  const TOutputSeen later = RunReport(
      600020, [](TReportsLogic& l) { l.Date1 = EncodeDate(2023, 3, 1); }, {"conname"});
  // The end was not set and remains today, 17/05/2023. Bob's 15 May lies inside the period, Ann's
  // 28 February before it.
  EXPECT_EQ(later.Rows, (Strings{"Bob Baker"}));
  EXPECT_EQ(later.Title, "Birthday List From Dates 01/03/2023 To 17/05/2023");
}

// Nobody has a birthday in June, so Run must show the box and stop before the output step.
TEST_F(ReportsDialogRuns, NoDataShowsTheBoxAndPrintsNothing) {
  AddPeople();
  const TOutputSeen seen = RunReport(
      600020,
      [](TReportsLogic& l) {
        l.Date1 = EncodeDate(2023, 6, 1);
        l.Date2 = EncodeDate(2023, 6, 30);
      },
      {"conname"});
  EXPECT_TRUE(seen.Title.empty());
  EXPECT_EQ(BoxesShown(), (Strings{"Information: No data available within criteria selected"}));
}

TEST_F(ReportsDialogRuns, TitlesAndRowsPerKind) {
  AddPeople();
  // Cid gets a recurring contact first made on 2 May 2019 and no visits. The reminder report
  // further down lists him for 02/05/2023, the same day in the period asked for.
  Exec("update contact set recurcontact=True, firstcontact='2019-05-02' where record=3");
  // Three visits inside the default period: Ann has two, a visit with refertype 2 and a telephone
  // call with refertype 1; Bob has one with refertype 2. The expected rows below follow from
  // these.
  AddRow("visit", {{"record", 1}, {"conrecno", 1}, {"date", TVariant::Date(EncodeDate(2023, 5, 2))},
                   {"commtype", "Visit"}, {"refertype", 2}, {"refercount", 1}, {"place", "Office"}});
  AddRow("visit", {{"record", 2}, {"conrecno", 1}, {"date", TVariant::Date(EncodeDate(2023, 5, 3))},
                   {"commtype", "Telephone"}, {"refertype", 1}, {"refercount", 1}, {"place", "Desk"}});
  AddRow("visit", {{"record", 3}, {"conrecno", 2}, {"date", TVariant::Date(EncodeDate(2023, 5, 4))},
                   {"commtype", "Visit"}, {"refertype", 2}, {"refercount", 2}, {"place", "Site"}});
  // Bob stays unselected, so the contact list for code 0 shows Ann and Cid.
  Exec("update contact set selected=True where record in (1, 3)");

  TOutputSeen s = RunReport(600000, [](TReportsLogic&) {}, {"conname"});
  EXPECT_EQ(s.Title, "Meeting Analysis Report From Dates 01/05/2023 To 17/05/2023 (No Contact)");
  // Ann and Bob both have visits in the period, which leaves Cid as the contact without any.
  EXPECT_EQ(s.Rows, (Strings{"Cid Cole"}));

  s = RunReport(
      600000,
      [](TReportsLogic& l) {
        // Turning No Contact off moves the kind to the report with counts, ppConcomm, and needs
        // its template to be found.
        ASSERT_TRUE(l.SetNoContact(false));
        l.CountFrom = 2;
        l.CountTo = 5;
      },
      {"nCount", "conname", "place", "refertype"});
  EXPECT_EQ(BoxesShown(), Strings{});
  EXPECT_EQ(s.Title, "Meeting Analysis Report From Dates 01/05/2023 To 17/05/2023 (Contact Count: 2 To 5)");
  EXPECT_EQ(s.Run.Report, "ppConcomm");
  // Counts from 2 to 5 take in Ann with two visits and leave out Bob with one. The report lists
  // her visits, so she fills two rows.
  EXPECT_EQ(s.Rows.size(), 2u);
  // "2,Ann Archer," is 13 characters long; the place and type behind it are not compared, so the
  // order of the two visits does not matter.
  for (const std::string& r : s.Rows) EXPECT_EQ(r.substr(0, 13), "2,Ann Archer,");

  // One meeting type.
  s = RunReport(
      600000,
      [](TReportsLogic& l) {
        l.SetNoContact(false);
        // The type narrows the counting and not the listing: Ann's one telephone call gives nCount
        // 1, yet both her visits are printed. Bob has no call and drops out.
        l.MeetingType = "Telephone";
      },
      {"nCount", "conname", "commtype"});
  EXPECT_EQ(s.Rows.size(), 2u) << "Ann's visits of any type, counted by telephone calls";
  for (const std::string& r : s.Rows) EXPECT_EQ(r.substr(0, 13), "1,Ann Archer,");

  s = RunReport(600005, [](TReportsLogic&) {}, {"refername", "conname"});
  EXPECT_EQ(s.Title, "Referral Analysis Report For Provisions From Dates 01/05/2023 To 17/05/2023");
  // Refertype 2 reads as "Provision": one visit of Ann's and one of Bob's. The receipts after it
  // take refertype 1, Ann's call.
  EXPECT_EQ(s.Rows, (Strings{"Provision,Ann Archer", "Provision,Bob Baker"}));
  s = RunReport(600010, [](TReportsLogic&) {}, {"refername", "conname"});
  EXPECT_EQ(s.Title, "Referral Analysis Report For Receipts From Dates 01/05/2023 To 17/05/2023");
  EXPECT_EQ(s.Rows, (Strings{"Receipt,Ann Archer"}));

  s = RunReport(600015, [](TReportsLogic&) {}, {"conname", "reminddate"});
  EXPECT_EQ(s.Title, "Contact Reminder Report From Dates 01/05/2023 To 17/05/2023");
  EXPECT_EQ(s.Rows, (Strings{"Cid Cole,02/05/2023"}));

  s = RunReport(0, [](TReportsLogic&) {}, {"coname", "cnname"});
  EXPECT_EQ(s.Title, "Detailed Contact List For Business Type: All, Special Occasion: All");
  EXPECT_EQ(s.Rows, (Strings{"Alpha Trading,Ann Archer", "Beta Works,Cid Cole"}));
  s = RunReport(
      0,
      [](TReportsLogic& l) {
        // Summary changes both the first word of the title and the report, to ppSumlist. Omitting
        // the details adds the bracketed ending and is passed on in the run.
        l.SetSummary(true);
        l.SetOmitContactDetails(true);
      },
      {"coname"});
  EXPECT_EQ(s.Title, "Summary Contact List For Business Type: All, Special Occasion: All (Contact Details Omitted)");
  EXPECT_EQ(s.Run.Report, "ppSumlist");
  EXPECT_TRUE(s.Run.OmitContactDetails);
}

// Sets no output callback: the export itself writes the workbook, which is then read back by a
// separate program.
TEST_F(ReportsDialogRuns, ExcelExportWithTheKindsTitles) {
  AddPeople();
  TReportsLogic logic(ProgramState(), Qry());
  logic.SetTag(600020);
  logic.FirstShow();
  logic.Date1 = EncodeDate(2023, 1, 1);
  logic.Date2 = EncodeDate(2023, 12, 31);
  logic.ExcelName = "birthdays";
  // Adds the extension, giving birthdays.XLS, and by checking the Excel name also chooses Export,
  // so SetOutput is not called.
  EXPECT_EQ(logic.CheckFileName(true), "");
  EXPECT_TRUE(logic.Run());
  // Prints the title row, then for each row the contact and column 13, counted from 0, which is
  // "birthday on". xldate_as_tuple fails on text, so the cell must hold a real Excel date; its
  // first three parts are year, month and day.
  const auto read = brask::testing::RunPython(R"(
import sys, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
print('|'.join(s.row_values(0)))
for i in range(1, s.nrows):
    v = s.row_values(i)
    print(v[0], xlrd.xldate_as_tuple(v[13], 0)[:3])
)",
                                              {Path("birthdays.XLS")});
  // Checked first, with the script's output in the message, so a Python error can be read
  // directly.
  EXPECT_EQ(read.ExitCode, 0) << read.Output;
  EXPECT_EQ(read.Output,
            "contact|salutation|short name|designation|hphone|email|birth date|company|add1|add2|add3|postcode|town|"
            "birthday on\nAnn Archer (2023, 2, 28)\nBob Baker (2023, 5, 15)\n");
}

// --- Selector ------------------------------------------------------------------------------------

using RecipientSelectorRules = SendAndReportsTest;

// Goes from ticks to contacts: ticking is counted by row, while Process writes flags by person, so
// someone ticked directly and through a group is still one recipient.
TEST_F(RecipientSelectorRules, ATickedContactInATickedGroupIsSelectedOnce) {
  AddPeople();
  // Starts with both flags set everywhere, so the result shows that Process clears old selections
  // and processed marks as well.
  Exec("update contact set processed=True, selected=True");
  TRecipientSelectorLogic logic(ProgramState(), Mod(), Qry(), forms_);
  logic.FirstShow();
  // Three contacts and, after them, the group as row 3; the group button works on that row alone.
  ASSERT_EQ(logic.Rows().size(), 4u);
  EXPECT_EQ(logic.Rows()[3].Contact, ">> All contacts in group");
  EXPECT_EQ(logic.Rows()[3].Company, "Friends");
  EXPECT_TRUE(logic.GroupEnabled(3));
  EXPECT_FALSE(logic.GroupEnabled(0));
  // The selected flags in the table do not tick anything when the dialog opens.
  EXPECT_EQ(logic.Label(), "0 records selected");
  EXPECT_FALSE(logic.ProcessEnabled());
  logic.SetSelected(1, true);  // Bob, also in Friends
  EXPECT_EQ(logic.Label(), "1 record selected");
  logic.SetSelected(3, true);
  logic.SetSelected(3, true);  // a second tick counts once
  // Bob's row and the Friends row make two, although the group stands for two people.
  EXPECT_EQ(logic.Label(), "2 records selected");
  ASSERT_TRUE(logic.Process());
  // Friends holds Bob and Cid, and Bob is ticked himself too; both end up selected. Ann, in
  // neither, loses her old selection, and the processed flag is cleared for all three.
  EXPECT_EQ(Rows("contact", {"name", "selected", "processed"}),
            (Strings{"Ann Archer,False,False", "Bob Baker,True,False", "Cid Cole,True,False"}));
  EXPECT_EQ(Select("select count(*) from contact where selected"), (Strings{"2"}));
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_NE(e.path().filename().string().substr(0, 2), "nc") << e.path();

  // Select All and Deselect All; the count never goes below 0.
  logic.FirstShow();
  logic.SelectAll(true);
  // The group row is ticked along with the three contacts.
  EXPECT_EQ(logic.Label(), "4 records selected");
  logic.SelectAll(false);
  // Clearing a row that is already clear must not lower the count.
  logic.SetSelected(0, false);
  EXPECT_EQ(logic.Label(), "0 records selected");
}

TEST_F(RecipientSelectorRules, GroupOpensMembershipAfterTheRight) {
  AddPeople();
  Strings opened;
  shell::RegisterPlaceholder(forms_, "TfrmAssign", &opened);
  TRecipientSelectorLogic logic(ProgramState(), Mod(), Qry(), forms_);
  logic.FirstShow();
  logic.Group(3);
  // The first call had no answer prepared and was allowed; this one makes the second call a
  // refusal.
  access_.Answers = {false};
  logic.Group(3);
  // The right is asked for on both calls, while the form below was opened on the first alone.
  EXPECT_EQ(access_.Asked, (Strings{"500620 0", "500620 0"}));
  EXPECT_EQ(opened, (Strings{"TfrmAssign tag 500620"}));
}

// --- Send dialog ---------------------------------------------------------------------------------

using SendDialogRules = SendAndReportsTest;

// The captions follow from the tag alone: no data is loaded and FirstShow is not called. Labels
// say Printed and Format where the two message kinds say Sent and Manage.
TEST_F(SendDialogRules, CaptionsByMode) {
  struct {
    int Tag;
    Strings Captions;
  } cases[] = {
      {800030, {"Send E-Mail", "Select Message", "Send E-Mail", "S&kip Sent", "&Manage", "&Start", "Sent"}},
      {900030, {"Send SMS", "Select Message", "Send SMS", "S&kip Sent", "&Manage", "&Start", "Sent"}},
      {600025,
       {"Print Mailing Labels", "Select Format", "Print Labels", "S&kip Printed", "&Format", "&Print", "Printed"}},
  };
  for (const auto& c : cases) {
    TSendDialogLogic logic(ProgramState(), Mod(), Qry(), forms_);
    logic.SetTag(c.Tag);
    EXPECT_EQ((Strings{logic.Caption(), logic.SelectMessageCaption(), logic.SendCaption(), logic.SkipCaption(),
                       logic.MaintainCaption(), logic.StartCaption(), logic.SentColumnCaption()}),
              c.Captions);
  }
}

TEST_F(SendDialogRules, OnlyConsentingRecipientsCountAndTheLinkIsRestored) {
  AddPeople();
  AddRow("email", {{"record", 7}, {"emailsubject", "Offer"}, {"emailmess", "Hello"}});
  // This message carries a date and is not offered, so the list below has one entry, the undated
  // "Offer".
  AddRow("email", {{"record", 8}, {"emailsubject", "Old"}, {"emaildate", TVariant::Date(EncodeDate(2020, 1, 1))}});
  // Ann is selected but refuses e-mail: she must be listed and yet not count as a recipient.
  Exec("update contact set selected=True, procemail=False where record=1");
  Strings opened;
  int messageRecord = 0;
  // The callback runs while the mail form is being opened and notes the message record that
  // tblEmail stands on at that moment.
  shell::RegisterPlaceholder(forms_, "TfrmMailsend", &opened,
                             [&](int) { messageRecord = Mod().tblEmail->FieldByName("record")->AsInteger(); });
  // Index and query text are noted before the dialog exists, to compare with them after it has
  // gone.
  const std::string index = Mod().tblContact->IndexName();
  const std::string sendSql = Qry().qrySendsms->SQL().Text();
  {
    // Lives in a block of its own: the dialog changes the shared contact table and query, and its
    // destruction at the end of the block has to put them back.
    TSendDialogLogic logic(ProgramState(), Mod(), Qry(), forms_);
    logic.SetTag(800030);
    logic.FirstShow();
    // With the link to the company table in place, tblContact would show the contacts of one
    // company; the dialog needs those of every company.
    EXPECT_EQ(Mod().tblContact->MasterSource(), nullptr);
    ASSERT_EQ(logic.Messages().size(), 1u);
    EXPECT_EQ(logic.MessageText(), "Offer");
    ASSERT_EQ(logic.Recipients().size(), 1u);
    // Ann is listed but takes no e-mail: nobody to send to.
    EXPECT_FALSE(logic.Start());
    EXPECT_EQ(BoxesShown(), (Strings{"Warning: No recipients selected"}));
    EXPECT_TRUE(opened.empty());
    // Plays the selector form: while open it selects Bob, as a user would, and Select must then
    // read the recipients again.
    shell::RegisterPlaceholder(forms_, "TfrmFselect", &opened,
                               [&](int) { Exec("update contact set selected=True where record=2"); });
    logic.Select(false);
    ASSERT_EQ(logic.Recipients().size(), 2u);
    logic.SkipSent = false;
    // Bob agrees to e-mail, so there is now someone to send to and the mail form opens.
    EXPECT_TRUE(logic.Start());
    EXPECT_EQ(opened, (Strings{"TfrmFselect tag 0", "TfrmMailsend tag 800030"}));
    EXPECT_EQ(access_.Asked, (Strings{"200300 0"}));
    EXPECT_EQ(messageRecord, 7);
    // The dialog's SkipSent choice is handed to the mail form through the program state.
    EXPECT_FALSE(ProgramState().SkipProcessedContacts);
    // -1 means no message chosen, which the check refuses.
    logic.Choose(-1);
    EXPECT_EQ(logic.CheckMessage(), "Message cannot be blank");
  }
  // The company link, the index and the query text are all back once the block has ended.
  EXPECT_EQ(Mod().tblContact->MasterSource(), Mod().dtsCompany);
  EXPECT_EQ(Mod().tblContact->IndexName(), index);
  EXPECT_EQ(Qry().qrySendsms->SQL().Text(), sendSql);
}

// The search form learns from SearchPurpose for whom it searches; the value must be set while the
// form opens and be gone once Select returns.
TEST_F(SendDialogRules, AdvancedSearchGetsThePurposeAndManageTheMessageList) {
  Strings opened, purposes;
  shell::RegisterPlaceholder(forms_, "TfrmAdvsrch", &opened,
                             [&](int) { purposes.push_back(ProgramState().SearchPurpose); });
  shell::RegisterPlaceholder(forms_, "TfrmEmailbrow", &opened);
  for (int tag : {800030, 900030, 600025}) {
    TSendDialogLogic logic(ProgramState(), Mod(), Qry(), forms_);
    logic.SetTag(tag);
    logic.FirstShow();
    logic.Select(true);
    EXPECT_EQ(ProgramState().SearchPurpose, "");
    // The label mode has no part in this check of the message list, so its turn opens the search
    // form alone.
    if (tag != 600025) logic.Manage();
  }
  EXPECT_EQ(purposes, (Strings{"email", "sms", "label"}));
  // The search form gets the same tag in the three modes; the message list gets one of its own for
  // mail and for SMS, and the same number is asked for as the right.
  EXPECT_EQ(opened, (Strings{"TfrmAdvsrch tag 200310", "TfrmEmailbrow tag 800000", "TfrmAdvsrch tag 200310",
                             "TfrmEmailbrow tag 900000", "TfrmAdvsrch tag 200310"}));
  EXPECT_EQ(access_.Asked, (Strings{"200300 0", "800000 0", "200300 0", "900000 0", "200300 0"}));
  // A refused right opens nothing.
  access_.Answers = {false};
  TSendDialogLogic logic(ProgramState(), Mod(), Qry(), forms_);
  logic.SetTag(800030);
  logic.FirstShow();
  logic.Select(true);
  // Still the three searches and two lists from the loop.
  EXPECT_EQ(opened.size(), 5u);
}

// Ticks go to the contact table at once: each change is read back with SQL while the dialog is
// still open.
TEST_F(SendDialogRules, SentTickAndPopupWriteTheContacts) {
  AddPeople();
  Exec("update contact set selected=True");
  TSendDialogLogic logic(ProgramState(), Mod(), Qry(), forms_);
  logic.SetTag(900030);
  logic.FirstShow();
  ASSERT_EQ(logic.Recipients().size(), 3u);
  // Row numbers are those of the recipient list, here Ann 0, Bob 1 and Cid 2.
  logic.SetProcessed(0, true);
  EXPECT_EQ(Select("select name from contact where processed"), (Strings{"Ann Archer"}));
  logic.MarkRows({1, 2}, true);
  EXPECT_EQ(Select("select count(*) from contact where processed"), (Strings{"3"}));
  // Clears Ann and Cid together and leaves Bob, so a marking touches the rows named and no others.
  logic.MarkRows({0, 2}, false);
  EXPECT_EQ(Select("select name from contact where processed"), (Strings{"Bob Baker"}));
}

using MailingLabelsRules = SendAndReportsTest;

TEST_F(MailingLabelsRules, ScreenMarksNothingPrinterMarksThePrinted) {
  AddPeople();
  Exec("update contact set selected=True");
  // Cid is selected but takes no labels, so he is neither printed nor marked below.
  Exec("update contact set proclabel=False where record=3");
  TSendDialogLogic logic(ProgramState(), Mod(), Qry(), forms_);
  logic.SetTag(600025);
  Strings printed;
  // Reads the label query while the run has it open. The list is emptied on each call, so an empty
  // result tells of a run without rows and not of a callback left out.
  logic.OnPrintLabels = [&](bool) {
    printed.clear();
    components::TBRDBQuery& q = *Qry().qryMaillbl;
    for (q.First(); !q.Eof(); q.Next()) printed.push_back(q.FieldByName("cnname")->AsString());
    return true;
  };
  logic.FirstShow();
  // Labels need no message from the table: a fixed entry is chosen from the start, so the check
  // passes.
  EXPECT_EQ(logic.MessageText(), "Default Mailing Label Template");
  EXPECT_EQ(logic.CheckMessage(), "");
  logic.ToPrinter = false;
  ASSERT_TRUE(logic.Start());
  EXPECT_EQ(printed, (Strings{"Ann Archer", "Bob Baker"}));
  // A run to the screen is just a look, so nobody counts as printed after it.
  EXPECT_EQ(Select("select count(*) from contact where processed"), (Strings{"0"}));
  logic.ToPrinter = true;
  ASSERT_TRUE(logic.Start());
  // After the printer run exactly the two printed contacts carry the flag.
  EXPECT_EQ(Select("select name from contact where processed"), (Strings{"Ann Archer", "Bob Baker"}));
  // Skip Printed with every taker printed: an empty run.
  ASSERT_TRUE(logic.Start());
  // Skipping was not switched off, so Ann and Bob, marked by the run before, are passed over.
  // Start still succeeds, and printed, which held their two names, was emptied by the callback.
  EXPECT_TRUE(printed.empty());
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_NE(e.path().filename().string().substr(0, 2), "nc") << e.path();
}

}  // namespace
}  // namespace brask::messaging
