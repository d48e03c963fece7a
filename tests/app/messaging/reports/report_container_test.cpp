// The report container on a real data folder: the shipped templates
// installed and keeping the names the handlers bind to, CheckReportFile,
// and the default reports rendered to PDF and read back with pdftotext
// (count texts, the female default, the adjusted birthday, omitted
// contacts, sums, labels in two columns). Writes report_page.png (the
// first page of the detailed list) into the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/messaging/report_container.h"
#include "app/messaging/report_templates.h"
#include "app/shell/common_routines.h"
#include "app/shell/data_modules.h"
#include "app/shell/message_boxes.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "tests/ui/report/report_test_support.h"
#include "ui/report/format/report_template_parser.h"
#include "ui/report/report_data.h"

namespace brask::messaging {
namespace {

namespace fs = std::filesystem;
using shell::ProgramState;
using ui::report::TMemoryReportData;
using ui::report::TReport;
using ui::report::TReportDevice;
using ui::report::testing::Occurrences;
using ui::report::testing::PdfText;
using data::TVariant;

// Prints the container's reports from a fresh data folder and checks the text that pdftotext reads
// back. SetUp builds the tables, the session password, the data modules and the container in that
// order. A test then fills rows through Exec, or hands a report rows held in memory, and prints
// through PrintList or PrintPdf. Program state, message boxes and the component library are shared
// by the whole process, so both ends of a test reset them.
class ReportRenderDefaults : public ui::report::testing::TempFolderTest {
 protected:
  void SetUp() override {
    // The base class goes first because dir_, used from here on, belongs to it.
    TempFolderTest::SetUp();
    shell::ResetProgramState();
    ProgramState().DataDir = dir_;
    // Installed before the tables and the container are made, so a box shown while they are built
    // is recorded too.
    shell::SetMessageBoxes(&boxes_);
    components::InitializeComponents();
    shell::CreateBaseTables(dir_);
    shell::CreateSeededTables(dir_);
    // The password is read from the settings after ResetProgramState and added before OpenTables,
    // which opens the tables through this session.
    components::GetDefaultSession()->AddPassword(ProgramState().Settings.TablePassword);
    modules_ = std::make_unique<shell::TDataModules>(dir_);
    shell::OpenTables(*modules_->Mod, "prefer", true);
    // Built from the two modules, so it comes last here and goes first in TearDown.
    repcon_ = std::make_unique<TfrmRepcon>(*modules_->Qry, *modules_->Mod);
  }
  // Takes things down in the reverse order: the container before the modules it was given, the
  // shared query and the modules before the component library. The message boxes are unhooked
  // while boxes_ still exists.
  void TearDown() override {
    repcon_.reset();
    shell::FreeSharedQuery();
    modules_.reset();
    components::FinalizeComponents();
    shell::SetMessageBoxes(nullptr);
    shell::ResetProgramState();
    TempFolderTest::TearDown();
  }

  // Runs one statement that gives no rows. The count of changed rows is dropped, so an update that
  // matches nothing shows only in the report text checked afterwards.
  void Exec(const std::string& sql) {
    components::TBRDBQuery q(nullptr);
    q.SetSessionName("Default");
    q.SetDatabaseName("MyData");
    q.SQL().SetText(sql);
    q.ExecSQL();
  }
  // Two companies: Alpha with Ann (no sex given, two special occasions)
  // and Bob, Beta with Cid.
  void AddCompanies() {
    // Record numbers tie the rows together: corecno of a contact is the record of its company, and
    // conrecno and festrecno of confest name a contact and a festival. The selected flag decides
    // what the list prints, as the end of the detailed list test shows by clearing it.
    Exec("insert into company (record, name, add1, tel1, selected) values (1, 'Alpha Trading', '1 Main Road', "
         "'5550101', True)");
    Exec("insert into company (record, name, add1, selected) values (2, 'Beta Works', '2 High Street', True)");
    Exec("insert into contact (record, corecno, name, salutation, sex, hphone, selected) values "
         "(1, 1, 'Ann Archer', 'Ms', '', '0811', True)");
    Exec("insert into contact (record, corecno, name, salutation, sex, selected) values (2, 1, 'Bob Baker', 'Mr', "
         "'M', True)");
    // Cid's sex is 'F', so with Ann's empty one two contacts read "Female".
    Exec("insert into contact (record, corecno, name, salutation, sex, selected) values (3, 2, 'Cid Cole', 'Dr', "
         "'F', True)");
    Exec("insert into festival (record, name) values (1, 'Birthday')");
    Exec("insert into festival (record, name) values (2, 'New Year')");
    Exec("insert into confest (record, conrecno, festrecno) values (1, 1, 1)");
    Exec("insert into confest (record, conrecno, festrecno) values (2, 1, 2)");
  }
  // Prints report (its template loaded from the data folder) to a PDF
  // file and returns pdftotext's layout text.
  std::string PrintPdf(TReport& report, const std::string& templateName, const std::string& pdf) {
    // CheckReportFile writes the full path into TemplateFileName, so it has to run before
    // LoadTemplate. The checks here are EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(shell::CheckReportFile(report.TemplateFileName, templateName));
    report.LoadTemplate();
    report.Device = TReportDevice::PdfFile;
    report.OutputFile = Path(pdf);
    EXPECT_TRUE(report.Print());
    return PdfText(Path(pdf));
  }
  // Prints a report that reads qryList. Closing and opening the query runs it again, so rows
  // changed by Exec since the last print are seen. It is left closed for the next call.
  std::string PrintList(TReport& report, const std::string& templateName, const std::string& pdf) {
    components::TBRDBQuery& list = *modules_->Qry->qryList;
    list.Close();
    list.Open();
    const std::string text = PrintPdf(report, templateName, pdf);
    list.Close();
    return text;
  }

  // Members are destroyed in reverse order of declaration, so container, modules and boxes go in
  // the same order as in TearDown.
  shell::TRecordingMessageBoxes boxes_;
  std::unique_ptr<shell::TDataModules> modules_;
  std::unique_ptr<TfrmRepcon> repcon_;
};

// Checks the wording and nesting of the counts: two companies at the end, two contacts under Alpha
// and one under Beta, with singular and plural chosen by the number.
TEST_F(ReportRenderDefaults, TheDetailedListOfTwoCompanies) {
  AddCompanies();
  ProgramState().ReportTitle = "Detailed Contact List For Business Type: All, Special Occasion: All";
  const std::string text = PrintList(repcon_->ppList, "repList.rtm", "list.pdf");
  EXPECT_NE(text.find("2 companies listed."), std::string::npos) << text;
  EXPECT_NE(text.find("Page: 1"), std::string::npos) << text;
  EXPECT_NE(text.find("The Sample Company"), std::string::npos);
  EXPECT_NE(text.find("Detailed Contact List For Business Type: All, Special Occasion: All"), std::string::npos);
  EXPECT_EQ(Occurrences(text, "2 contacts listed."), 1);
  EXPECT_EQ(Occurrences(text, "1 contact listed."), 1);
  // Positions in the text stand for the order on the page. find gives npos, the largest size_t,
  // for a missing text, so a missing left-hand text fails the comparison.
  EXPECT_LT(text.find("Alpha Trading"), text.find("2 contacts listed."));
  EXPECT_LT(text.find("2 contacts listed."), text.find("Beta Works"));
  // An empty sex reads "Female", like "F"; "M" reads "Male".
  EXPECT_EQ(Occurrences(text, "Female"), 2);
  // "Female" holds "male" in small letters, so it does not count here and Bob's is the one match.
  EXPECT_EQ(Occurrences(text, "Male"), 1);
  // Ann's special occasions, one a line, beside her.
  EXPECT_NE(text.find("Birthday"), std::string::npos);
  EXPECT_NE(text.find("New Year"), std::string::npos);
  EXPECT_LT(text.find("Ann Archer"), text.find("Birthday"));
  EXPECT_LT(text.find("Birthday"), text.find("New Year"));
  // Both occasions must end before Bob starts: the lines beside Ann push the next contact down.
  EXPECT_LT(text.find("New Year"), text.find("Bob Baker"));
  ui::report::testing::PdfPageToPng(Path("list.pdf"), 1, std::string(BRASK_BUILD_DIR) + "/report_page.png");

  // One company: the singular.
  Exec("update company set selected=False where record=2");
  // The same report object prints a second time; PrintList opens the query again, so the update
  // above takes effect and Beta is gone.
  const std::string one = PrintList(repcon_->ppList, "repList.rtm", "one.pdf");
  EXPECT_NE(one.find("1 company listed."), std::string::npos);
  EXPECT_EQ(one.find("Beta Works"), std::string::npos);
}

// The switch sits on the container, not on a report, so one setting must reach both the detailed
// and the summary list.
TEST_F(ReportRenderDefaults, OmittingContactDetailsKeepsTheCompanies) {
  AddCompanies();
  repcon_->OmitContactDetails = true;
  // The spelled-out std::pair of the first entry gives the list its element type; the second entry
  // is converted to it from plain braces.
  for (const auto& [report, file] : {std::pair{&repcon_->ppList, "repList.rtm"}, {&repcon_->ppSumlist, "repSList.rtm"}}) {
    SCOPED_TRACE(file);
    const std::string text = PrintList(*report, file, std::string(file) + ".pdf");
    EXPECT_NE(text.find("2 companies listed."), std::string::npos);
    EXPECT_NE(text.find("Beta Works"), std::string::npos);
    // Names, column headings and group counts must all go. None of these phrases is part of "2
    // companies listed.", so the company count can stay.
    for (const char* gone : {"Ann Archer", "Cid Cole", "Contact Name", "Handphone", "listed.\n1 contact", "contact listed.",
                             "contacts listed."})
      EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  }
  // Without the switch the summary list shows them.
  repcon_->OmitContactDetails = false;
  // Printed from the same container as before, so nothing hidden by the earlier run may stay
  // hidden.
  const std::string text = PrintList(repcon_->ppSumlist, "repSList.rtm", "sum.pdf");
  EXPECT_NE(text.find("Cid Cole"), std::string::npos);
  EXPECT_NE(text.find("Contact Name"), std::string::npos);
  EXPECT_NE(text.find("2 contacts listed."), std::string::npos);
}

// Feeds the birthday report from memory instead of the database, so the birth date and the date
// shown can be set independently for each row.
TEST_F(ReportRenderDefaults, TheBirthdayListMarksOnlyAMovedBirthday) {
  // The values of each row go by position: 14 values in the order of these 14 columns. The birth
  // date is the seventh and the date shown the thirteenth.
  TMemoryReportData rows({"conname", "salutation", "shortname", "designate", "hphone", "email", "bdate", "coname",
                          "add1", "add2", "add3", "postcode", "reminddate", "town"});
  auto add = [&](const char* name, data::TDateTime born, data::TDateTime shown) {
    rows.Add({TVariant(name), TVariant(""), TVariant(""), TVariant(""), TVariant(""), TVariant(""),
              TVariant::Date(born), TVariant("Alpha Trading"), TVariant(""), TVariant(""), TVariant(""), TVariant(""),
              TVariant::Date(shown), TVariant("Town")});
  };
  // 29 February against 28 February is a moved birthday. The next row differs in the year alone,
  // 15 May in both, and must get no mark.
  add("Leap Person", data::EncodeDate(2000, 2, 29), data::EncodeDate(2023, 2, 28));
  add("Plain Person", data::EncodeDate(1990, 5, 15), data::EncodeDate(2023, 5, 15));
  // The report is given the address of rows, so rows has to live until PrintPdf has returned.
  repcon_->ppBday.SetData(&rows);
  ProgramState().ReportTitle = "Birthday List From Dates 01/01/2023 To 31/12/2023";
  const std::string text = PrintPdf(repcon_->ppBday, "repBday.rtm", "bday.pdf");
  EXPECT_EQ(Occurrences(text, "(adjusted)"), 1) << text;
  const size_t adjusted = text.find("(adjusted)");
  // The mark lies after the first person and before the second, which ties it to the leap-day row.
  EXPECT_LT(text.find("Leap Person"), adjusted);
  EXPECT_LT(adjusted, text.find("Plain Person"));
  EXPECT_NE(text.find("28/02/2023"), std::string::npos);
  // Two people but one company: both rows carry Alpha Trading.
  EXPECT_NE(text.find("1 company listed."), std::string::npos);
  // The group count is hidden in these lists.
  EXPECT_EQ(text.find("contacts listed."), std::string::npos);
}

// One set of rows drives two reports: the first groups by nCount and then by company, the second
// by date.
TEST_F(ReportRenderDefaults, MeetingCountsAndReferralSums) {
  TMemoryReportData visits({"date", "place", "refercount", "refervalue", "refertype", "commtype", "conrecno", "conname",
                            "coname", "tel1", "tel2", "nCount"});
  // count goes into nCount and day becomes a date in March 2024; these two decide the groups. The
  // contact number is 1 in every row, whoever the contact is.
  auto visit = [&](int count, const char* company, const char* contact, int day, double value) {
    visits.Add({TVariant::Date(data::EncodeDate(2024, 3, day)), TVariant("Office"), TVariant(1), TVariant(value),
                TVariant("Receipt"), TVariant("Visit"), TVariant(1), TVariant(contact), TVariant(company), TVariant(""),
                TVariant(""), TVariant(count)});
  };
  // The rows are in order for both reports at once: counts run 1, 1, 2, 2 and days 1, 1, 2, 3, so
  // no group is broken in two.
  visit(1, "Alpha Trading", "Ann Archer", 1, 1234.5);
  visit(1, "Beta Works", "Cid Cole", 1, 10);
  visit(2, "Alpha Trading", "Bob Baker", 2, 0.25);
  visit(2, "Alpha Trading", "Bob Baker", 3, 0);
  repcon_->ppConcomm.SetData(&visits);
  std::string text = PrintPdf(repcon_->ppConcomm, "repCocom.rtm", "counts.pdf");
  EXPECT_NE(text.find("2 counts listed."), std::string::npos) << text;
  // Count 1 holds Alpha and Beta, two companies. Count 2 holds Alpha alone, which gives the
  // singular on the next line.
  EXPECT_EQ(Occurrences(text, "2 companies listed."), 1);
  EXPECT_EQ(Occurrences(text, "1 company listed."), 1);
  // Ann and Cid have one row each under count 1; Bob's two rows under count 2 give the plural that
  // follows.
  EXPECT_EQ(Occurrences(text, "1 contact communication listed."), 2);
  EXPECT_EQ(Occurrences(text, "2 contact communications listed."), 1);
  EXPECT_NE(text.find("Receipt"), std::string::npos);  // refer. type as it comes

  // The referral analysis breaks on the date and sums the values.
  repcon_->ppRefprov.SetData(&visits);
  text = PrintPdf(repcon_->ppRefprov, "repRefer.rtm", "refer.pdf");
  // Days 1, 2 and 3 make three groups. 1 March sums 1234.5 + 10 = 1244.50, and Bob's 0.25 and 0
  // bring the total to 1244.75.
  EXPECT_NE(text.find("3 dates listed."), std::string::npos) << text;
  EXPECT_NE(text.find("1,244.50"), std::string::npos);  // 1 March
  EXPECT_NE(text.find("1,244.75"), std::string::npos);  // the total
  // 1 March has Ann and Cid; 2 and 3 March have Bob alone, hence the singular twice.
  EXPECT_EQ(Occurrences(text, "2 contacts listed."), 1);
  EXPECT_EQ(Occurrences(text, "1 contact listed."), 2);
}

TEST_F(ReportRenderDefaults, LabelsFillTwoColumnsWithTheirAttention) {
  AddCompanies();
  components::TBRDBQuery& labels = *modules_->Qry->qryMaillbl;
  // The labels read their own query, so PrintList, which opens qryList, is of no use here.
  labels.Open();
  const std::string text = PrintPdf(repcon_->ppReport, "repMail2.rtm", "labels.pdf");
  labels.Close();
  // Not a report with a page header.
  EXPECT_EQ(text.find("Page:"), std::string::npos);
  size_t first = text.find("Attn.: Ms Ann Archer");
  // Stops the test if Ann is missing, because the line end below is searched from her position.
  ASSERT_NE(first, std::string::npos) << text;
  const size_t lineEnd = text.find('\n', first);
  const size_t second = text.find("Attn.: Mr Bob Baker");
  EXPECT_GT(second, first);
  EXPECT_LT(second, lineEnd);  // side by side, left to right
  // Three labels fill two rows: Ann and Bob share the first line, Cid falls to a later one.
  EXPECT_GT(text.find("Attn.: Dr Cid Cole"), lineEnd);
  // The company name is repeated on each label: once for Ann, once for Bob.
  EXPECT_EQ(Occurrences(text, "Alpha Trading"), 2);
  EXPECT_NE(text.find("1 Main Road"), std::string::npos);
}

// Also checks the path handed back through file: the folder plus the name as it stands on disk.
TEST_F(ReportRenderDefaults, CheckReportFileNamesTheMissingFileInCapitals) {
  std::string file;
  EXPECT_TRUE(shell::CheckReportFile(file, "repList.rtm"));
  EXPECT_EQ(file, dir_ + "/repList.rtm");
  // The folder's names compare without regard to case.
  fs::rename(Path("repSList.rtm"), Path("replist2.RTM"));
  EXPECT_TRUE(shell::CheckReportFile(file, "REPLIST2.rtm"));
  // The result has the spelling found in the folder, not the one asked for; on a file system that
  // tells capitals apart, the file opens under no other name.
  EXPECT_EQ(file, dir_ + "/replist2.RTM");
  EXPECT_TRUE(boxes_.Shown.empty());

  fs::remove(Path("repBday.rtm"));
  EXPECT_FALSE(shell::CheckReportFile(file, "repBday.rtm"));
  // Stops before Shown[0] is read if no box came up. The list was empty after the two successful
  // lookups, so this box belongs to the failed one.
  ASSERT_EQ(boxes_.Shown.size(), 1u);
  EXPECT_EQ(boxes_.Shown[0].Text, "Report file REPBDAY.RTM not found");
  EXPECT_EQ(boxes_.Shown[0].Caption, "Error");
}

TEST_F(ReportRenderDefaults, ShippedTemplatesAreInstalledOnceAndKeepTheBoundNames) {
  // SetUp alone must have put the templates in the folder; this test has installed nothing yet.
  for (const std::string& name : DefaultReportTemplateNames()) EXPECT_TRUE(fs::exists(Path(name))) << name;
  // A template the folder has is never replaced; a missing one comes back.
  std::ofstream(Path("repList.rtm")) << "mine";
  fs::remove(Path("repCrmd.rtm"));
  // The return value lists the files written by this call, so the one removed name shows that the
  // others were left alone.
  EXPECT_EQ(InstallDefaultReportTemplates(dir_), std::vector<std::string>{"repCrmd.rtm"});
  std::ifstream in(Path("repList.rtm"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");

  // Every shipped template reads, is made for its report and keeps the
  // names the container's handlers are bound to.
  struct Expect {
    // One row per template: its file, the report name stored inside it, and the elements or bands
    // that must exist in it.
    const char* file;
    const char* report;
    std::vector<const char*> names;
  };
  const std::vector<Expect> expected = {
      {"repList.rtm", "ppList",
       {"ppLabel9", "ppListgrpfot", "varListcnt", "nContact", "ppListdet", "memFestival", "dbtSex", "lblContactname",
        "lblShortname", "lblDesignation", "lblEmail", "lblHphone", "lblFestivals", "linContact"}},
      {"repSList.rtm", "ppSumlist",
       {"ppLabel18", "ppSumlistgrpfot", "varSlistcnt", "calContact", "ppSumlistdet", "lblScontactname",
        "lblSdesignation", "lblShphone", "linScontact"}},
      {"repNocom.rtm", "ppNocomm", {"ppLabel14", "ppNocommgrpfot", "varNocommcnt", "calConcnt"}},
      {"repCocom.rtm", "ppConcomm",
       {"ppLabel25", "ppConcommgrpfot1", "ppConcommgrpfot2", "varConcommcnt", "varConcommcocnt", "calConcnt2",
        "dbtRefertype"}},
      {"repRefer.rtm", "ppRefprov", {"ppLabel39", "ppRefprovgrpfot", "varRefprovcnt", "calRefprovcnt"}},
      {"repCrmd.rtm", "ppCreminder", {"ppLabel43", "ppCremindergrpfot", "varCremindercnt", "calCremindercnt"}},
      {"repBday.rtm", "ppBday", {"ppLabel64", "ppBdaygrpfot", "varBdaycnt", "calBdaycnt", "lblbdayadj"}},
      {"repMail2.rtm", "ppReport", {"varMailname"}}};
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.file);
    // Parses the built-in text rather than the file in the folder, since repList.rtm there now
    // holds just "mine".
    const ui::report::TReportTemplate t = ui::report::ParseReportTemplate(
        QByteArray::fromStdString(DefaultReportTemplate(e.file)), e.file);
    EXPECT_EQ(t.Name.toStdString(), e.report);
    // The labels are laid out on A4, the other templates in the table on Letter.
    EXPECT_EQ(t.Page.Paper, std::string(e.file) == "repMail2.rtm" ? ui::report::TPaper::A4 : ui::report::TPaper::Letter);
    for (const char* name : e.names)
      EXPECT_TRUE(t.FindElement(name) != nullptr || t.FindBand(name) != nullptr) << name;
  }
}

// Follows the right to open the designer through a refusal, a grant, later calls that reuse the
// grant, and the access mode that needs none.
TEST_F(ReportRenderDefaults, TheDesignerOpensBehindThePasswordWhenAsked) {
  std::vector<std::string> opened;
  // Stands in for the designer window and notes which reports would have been opened.
  repcon_->Designer = [&](TReport& report, QWidget*) { opened.push_back(report.Name()); };
  int prompts = 0;
  bool grant = false;
  // Plays the password prompt: it leaves its answer in DesignerAllowed, where ShowDesigner looks
  // for it. grant is captured by reference, so changing it below changes the next answer.
  repcon_->DesignerPrompt = [&] {
    ++prompts;
    ProgramState().DesignerAllowed = grant;
  };
  EXPECT_FALSE(repcon_->ShowDesigner(repcon_->ppList, TDesignerAccess::RequirePassword));
  EXPECT_TRUE(opened.empty());
  grant = true;
  EXPECT_TRUE(repcon_->ShowDesigner(repcon_->ppList, TDesignerAccess::RequirePassword));
  EXPECT_TRUE(repcon_->ShowDesigner(repcon_->ppBday, TDesignerAccess::RequirePassword));
  EXPECT_EQ(prompts, 2);  // not asked again once allowed
  // Takes the granted right back, so neither the Open call nor the last check can succeed because
  // of it.
  ProgramState().DesignerAllowed = false;
  EXPECT_TRUE(repcon_->ShowDesigner(repcon_->ppReport, TDesignerAccess::Open));
  EXPECT_EQ(prompts, 2);
  // Three names for four calls: the refused first call must not have reached the designer.
  EXPECT_EQ(opened, (std::vector<std::string>{"ppList", "ppBday", "ppReport"}));
  // No prompt installed: the designer stays closed.
  repcon_->DesignerPrompt = nullptr;
  EXPECT_FALSE(repcon_->ShowDesigner(repcon_->ppList, TDesignerAccess::RequirePassword));
}

}  // namespace
}  // namespace brask::messaging
