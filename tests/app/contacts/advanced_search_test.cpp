// The advanced search: its statements and filter as exact texts, the
// search form run on a small folder (the purpose flag, OR mode, literal
// wildcards, reverse, Clear Previous), saved search groups, and the
// selection form's cascade.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include "app/contacts/advanced_search_form.h"
#include "app/contacts/form_rules.h"
#include "app/contacts/search_builders.h"
#include "app/contacts/selection_form.h"
#include "app/shell/module_access.h"
#include "app/shell/program_state.h"
#include "components/brdb_query.h"
#include "tests/app/contacts/contacts_fixture.h"
#include "ui/data_grid.h"
#include "ui/form_state_text.h"

namespace brask::contacts {
namespace {

using testing::ContactsTest;

// Puts "|" after each line, also the last, so that the expected texts fix where the lines break as
// well as what they say: {"a", "b"} gives "a|b|" and an empty list gives "".
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "|";
  return all;
}

const std::string kSelect =
    "select a.name as coname, a.record as corecno, b.name as conname, b.record as conrecno, a.tel1, a.tel2, a.fax, "
    "b.hphone, a.remarks as coremarks, b.sex,  b.remarks as conremarks, b.firstcontact, b.bdate, a.arearecno, "
    "b.email, a.tel1+' '+a.tel2 as telephone, a.postcode, e.name as source into \"nc1.dat\" from company a left "
    "outer join contact b on (a.record=b.corecno) |";
// One chosen business type is looked for in five company columns, each with its own pair of
// parameters, which makes ten parameters for a single criterion.
const std::string kBusiness =
    "((a.busirecno between :nB11 and :nB12) or (a.busirecno2 between :nB21 and :nB22) or (a.busirecno3 between "
    ":nB31 and :nB32) or  (a.busirecno4 between :nB41 and :nB42) or (a.busirecno5 between :nB51 and :nB52)) |";

// Shows which joins and conditions each choice brings in. The source join is there in every case,
// while the area and confest joins come only with an area or an occasion. One criterion stands
// alone, two are put in brackets with "or" or "and" between them, and the purpose flag follows
// outside the brackets, so that OR mode cannot let a contact past it.
TEST(SearchBuilders, FirstStatementJoinsCriteriaAndThePurposeFlag) {
  struct Case {
    const char* name;
    TSearchCriteria criteria;
    TSearchPurpose purpose;
    std::string lines;
  };
  TSearchCriteria none;
  TSearchCriteria business;
  // A choice is a text with its record number. The number is what reaches the statement: 4 is the
  // value of nB11 below.
  business.Business = {"Retail", 4};
  // UseOr is not set here, so the "or" expected for this case also pins OR mode as the default of
  // the criteria.
  TSearchCriteria typeOrArea = business;
  typeOrArea.Area = {"NORTH", 7};
  TSearchCriteria occasionAndSource;
  occasionAndSource.UseOr = false;
  occasionAndSource.Festival = {"Easter", 41};
  occasionAndSource.Source = {"Web", 2};
  TSearchCriteria typedOnly;  // a text with no row counts as not chosen
  typedOnly.Area = {"NOWHERE", 0};
  const Case cases[] = {
      {"none", none, TSearchPurpose::Export,
       kSelect + " left join source e on (b.sourcerecno=e.record) |where procexp |;|"},
      {"business", business, TSearchPurpose::Email,
       kSelect + " left join source e on (b.sourcerecno=e.record) | where " + kBusiness + " and procemail |;|"},
      {"type or area", typeOrArea, TSearchPurpose::Sms,
       kSelect + " left join area d on (a.arearecno=d.record) | left join source e on (b.sourcerecno=e.record) | "
                 "where ( " +
           kBusiness + " or | (a.arearecno=:nArearecno) | ) | and procsms |;|"},
      {"occasion and source", occasionAndSource, TSearchPurpose::Label,
       kSelect + " left join confest c on (b.record=c.conrecno) | left join source e on (b.sourcerecno=e.record) | "
                 "where ( | (c.festrecno=:nFestrecno) | and | (b.sourcerecno=:nSourcerecno) | ) | and proclabel "
                 "|;|"},
      {"typed only", typedOnly, TSearchPurpose::Export,
       kSelect + " left join source e on (b.sourcerecno=e.record) |where procexp |;|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Joined(FirstStatement(c.criteria, c.purpose, "nc1.dat").Lines), c.lines);
  }
  const TSqlStatement s = FirstStatement(typeOrArea, TSearchPurpose::Sms, "nc1.dat");
  // Ten parameters for the business type and one for the area, in the order in which the statement
  // names them.
  ASSERT_EQ(s.Params.size(), 11u);
  EXPECT_EQ(s.Params.front(), (TSqlParam{"nB11", true, 4, ""}));
  EXPECT_EQ(s.Params.back(), (TSqlParam{"nArearecno", true, 7, ""}));
}

// The second statement reads the table that the first one wrote. A start of "A" is filled up to
// "A##%" and an end of "B" to "Bzz%", so that a name such as "Bravo" still falls below the end of
// the range.
TEST(SearchBuilders, SecondStatementLimitsByCompanyRangeAndSex) {
  TSearchCriteria c;
  c.StartCo = "A";
  c.EndCo = "B";
  TSqlStatement s = SecondStatement(c, "nc1.dat");
  EXPECT_EQ(Joined(s.Lines), "select * from \"nc1.dat\" where (coname between :cCo1 and :cCo2) | order by coname; |");
  EXPECT_EQ(s.Params, (std::vector<TSqlParam>{{"cCo1", false, 0, "A##%"}, {"cCo2", false, 0, "Bzz%"}}));
  // The longer start "Abcdefg" goes in unchanged, while the end "Zeta" still gets its "zz%".
  c.StartCo = "Abcdefg";
  c.EndCo = "Zeta";
  c.Sex = "Female";
  s = SecondStatement(c, "nc1.dat");
  EXPECT_EQ(Joined(s.Lines),
            "select * from \"nc1.dat\" where (coname between :cCo1 and :cCo2) | and sex='F' | order by coname; |");
  EXPECT_EQ(s.Params[0].Text, "Abcdefg");
  EXPECT_EQ(s.Params[1].Text, "Zetazz%");
  // With the range gone, the sex condition has to open with "where" instead of "and", and no
  // parameters may be left over.
  c.EndCo.clear();  // only one end: no range
  c.Sex = "Male";
  s = SecondStatement(c, "nc1.dat");
  EXPECT_EQ(Joined(s.Lines), "select * from \"nc1.dat\" | where sex='M' | order by coname; |");
  EXPECT_TRUE(s.Params.empty());
}

TEST(SearchBuilders, FilterTexts) {
  // A fixed day keeps the age filters constant, since they contain today's date as text.
  const TYmd today{2026, 12, 18};
  struct Case {
    const char* name;
    std::function<void(TSearchCriteria&)> set;
    std::string filter;
  };
  // Each case changes a few fields of fresh criteria and gives the exact filter. A year counts as
  // 365 days in the age cases: 18 gives 18 * 365 = 6570, the untouched upper age of 150 gives
  // 54750, and 99 gives 36135. A text without wildcards gets no escape clause; in "50%_off!" the
  // "%", the "_" and the "!" itself are each preceded by "!".
  const Case cases[] = {
      {"nothing", [](TSearchCriteria&) {}, ""},
      {"from beginning", [](TSearchCriteria& c) { c.Company = "Abc"; }, "(coname like 'Abc%') "},
      {"within", [](TSearchCriteria& c) {
         // Without FromBeginning the test becomes occurs(...)>0, which finds the text at any place
         // in the name and knows no wildcards.
         c.Company = "Abc";
         c.Contact = "Ann";
         c.FromBeginning = false;
         c.UseOr = false;
       },
       " occurs('Abc' in coname)>0 and occurs('Ann' in conname)>0 "},
      {"quotes doubled", [](TSearchCriteria& c) { c.Contact = "O'Brien"; }, "(conname like 'O''Brien%') "},
      {"OR mode keeps the text", [](TSearchCriteria& c) {
         // The company name itself contains " and ", which must come through untouched when the
         // conditions are joined with "or". The date range stays outside the OR brackets and is
         // joined with "and", so it limits the result in OR mode too.
         c.Company = "Black and White";
         c.Postcode = "504";
         c.ConDate1 = TYmd{2020, 1, 2};
         c.ConDate2 = TYmd{2020, 3, 4};
       },
       "((coname like 'Black and White%') or (postcode like '504%') )and  (firstcontact between '2020-01-02' and "
       "'2020-03-04') "},
      {"AND mode", [](TSearchCriteria& c) {
         // The conditions follow a fixed order, not the order of assignment, and AND mode puts no
         // outer brackets around them.
         c.UseOr = false;
         c.Telephone = "03";
         c.Hphone = "012";
         c.Fax = "04";
       },
       "(telephone like '03%') and (hphone like '012%') and (fax like '04%') "},
      {"one date only", [](TSearchCriteria& c) { c.ConDate1 = TYmd{2020, 1, 2}; }, ""},
      {"birthdays", [](TSearchCriteria& c) {
         // Only month and day count. The date as text has the form 1990-03-01, and from its sixth
         // character on it reads 03-01, so the years 1990 and 2001 drop out of the filter.
         c.BDate1 = TYmd{1990, 3, 1};
         c.BDate2 = TYmd{2001, 3, 31};
       },
       " (substring(cast(bdate as char(10)) from 6) between '03-01' and '03-31') "},
      {"birthdays over the year end", [](TSearchCriteria& c) {
         // As month and day the start 12-01 lies after the end 01-31, and a single "between" would
         // match nothing. The range is therefore split at the year end into 12-01 to 12-31 and
         // 01-01 to 01-31.
         c.BDate1 = TYmd{2020, 12, 1};
         c.BDate2 = TYmd{2021, 1, 31};
       },
       " ((substring(cast(bdate as char(10)) from 6) between '12-01' and '12-31') or (substring(cast(bdate as "
       "char(10)) from 6) between '01-01' and '01-31')) "},
      {"ages 18 and over", [](TSearchCriteria& c) { c.Age1 = 18; },
       " coalesce(cast('2026-12-18' as date)-bdate,0) between 6570 and 54750 "},
      {"ages to 99", [](TSearchCriteria& c) { c.Age2 = 99; },
       " coalesce(cast('2026-12-18' as date)-bdate,0) between 0 and 36135 "},
      {"remarks with contacts", [](TSearchCriteria& c) {
         // Gives three words, as the single space between the commas counts as one. Each word is
         // tested against the company's remarks and against the contact's.
         c.Remarks = "golf, ,tennis";
         c.UseOr = false;
       },
       "(coremarks like 'golf%') and (conremarks like 'golf%') and (coremarks like ' %') and (conremarks like ' %') "
       "and (coremarks like 'tennis%') and (conremarks like 'tennis%') "},
      {"remarks of companies only", [](TSearchCriteria& c) {
         // The empty word between the two commas is dropped, unlike the space in the case before,
         // and without IncContact the contact's remarks are left out.
         c.Remarks = "golf,,x";
         c.IncContact = false;
       },
       "((coremarks like 'golf%') or (coremarks like 'x%') )"},
      {"wildcards literal", [](TSearchCriteria& c) { c.Company = "50%_off!"; },
       "(coname like '50!%!_off!!%' escape '!') "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New criteria for each case, so that nothing set by one case reaches the next.
    TSearchCriteria criteria;
    c.set(criteria);
    EXPECT_EQ(SearchFilter(criteria, today), c.filter);
  }
}

TEST(SearchBuilders, RemarksWordsStopAtThirty) {
  std::string remarks;
  // Builds "w1,w2,...,w31", one word more than the limit.
  for (int i = 1; i <= 31; ++i) remarks += (i > 1 ? "," : "") + std::string("w") + std::to_string(i);
  const std::vector<std::string> words = RemarksWords(remarks);
  ASSERT_EQ(words.size(), 30u);
  EXPECT_EQ(words.back(), "w30");
  TSearchCriteria c;
  c.Remarks = remarks;
  c.IncContact = false;
  const std::string filter = SearchFilter(c, {2026, 1, 1});
  // The quotes belong to the searched text, so that it matches one whole word of the filter.
  EXPECT_NE(filter.find("'w30%'"), std::string::npos);
  EXPECT_EQ(filter.find("'w31%'"), std::string::npos);
  // Spaces around a word are kept, so " a" is searched for with its leading space.
  EXPECT_EQ(RemarksWords(" a,b "), (std::vector<std::string>{" a", "b "}));
}

// Reversing takes three steps in a fixed order: the selected record numbers are copied to a
// scratch table, the records not in it are selected, and those in it are cleared. Because the copy
// holds the old selection, the second update is not misled by what the first one has just set.
TEST(SearchBuilders, SelectionScriptsAndTexts) {
  EXPECT_EQ(Joined(ClearSelectionScript()),
            "update company set selected=False; |update contact set selected=False, processed=False; |");
  EXPECT_EQ(ReverseCopyStatement("contact", "nc2.dat"), "select record into \"nc2.dat\" from contact where selected ");
  EXPECT_EQ(Joined(ReverseCompaniesScript("nc2.dat")),
            "update company set selected=True where not record in (select record from \"nc2.dat\"); |"
            "update company set selected=False where record in (select record from \"nc2.dat\"); |");
  // The purpose flag limits which contacts become selected, but not which are cleared: a contact
  // without the flag can lose its selection here, never gain it.
  EXPECT_EQ(Joined(ReverseContactsScript(TSearchPurpose::Sms, "nc2.dat")),
            "update contact set selected=True where procsms and  not record in (select record from \"nc2.dat\"); |"
            "update contact set selected=False where record in (select record from \"nc2.dat\"); |");
  EXPECT_EQ(NoEmailText(1, 2, 3), "No E-mail Addresses: 1, No Handphones: 2. Total Contacts: 3.");
  EXPECT_EQ(PurposeFlag(PurposeFromText("label")), std::string("proclabel"));
  // An empty purpose text counts as export.
  EXPECT_EQ(PurposeFlag(PurposeFromText("")), std::string("procexp"));
  TSearchCriteria c;
  c.BDate1 = TYmd{1990, 6, 5};
  c.Business.Text = "Retail";
  const std::vector<std::string> texts = CriteriaTexts(c);
  // The texts are known by their position alone, so a text added or moved changes what the indexes
  // below refer to.
  ASSERT_EQ(texts.size(), 26u);
  EXPECT_EQ(texts[5], "All");
  // 5 June is written day first; the different day and month would show a swap.
  EXPECT_EQ(texts[8], "05/06/1990");
  EXPECT_EQ(texts[11], "Retail");
  EXPECT_EQ(texts[16], "True");
  EXPECT_EQ(texts[20], "1");
  EXPECT_EQ(texts[22], "150");
  EXPECT_EQ(texts[25], "False");
}

// The fixture for the search form and the selection form: a small folder of six companies and six
// contacts, with placeholders for the forms that the search form opens. Helpers read the result
// rows and the selection back as plain texts, so a test can compare them with a list.
class SearchFormTest : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    // A placeholder only writes its name and tag to log_, such as "TfrmCodet tag 3", so a test can
    // see which form was called and how.
    shell::RegisterPlaceholder(forms_, "TfrmCodet", &log_);
    shell::RegisterPlaceholder(forms_, "TfrmCondet", &log_);
    shell::RegisterPlaceholder(forms_, "TfrmSeledata", &log_);
    // The rows differ where the tests need it. NORTH belongs to company 1 alone, "50% off" and
    // "500 Club" tell a literal "%" from a wildcard, and company 6 has no contact. Ann has an
    // e-mail address but no handphone, Al a handphone but no address and no procsms, and Bea has
    // neither address nor handphone.
    Seed("insert into area (record, name) values (7, 'NORTH');"
         "insert into company (record, name, arearecno) values (1, 'Abc Trading', 7);"
         "insert into company (record, name) values (2, 'Abcde Works');"
         "insert into company (record, name) values (3, 'Bravo');"
         "insert into company (record, name) values (4, '50% off');"
         "insert into company (record, name) values (5, '500 Club');"
         "insert into company (record, name) values (6, 'Empty Co');"
         "insert into contact (record, corecno, name, email, hphone) values (10, 1, 'Ann', 'ann@x.my', '');"
         "insert into contact (record, corecno, name, email, hphone, procsms) values (11, 1, 'Al', '', '012', "
         "False);"
         "insert into contact (record, corecno, name, email, hphone) values (20, 2, 'Bea', '', '');"
         "insert into contact (record, corecno, name) values (30, 3, 'Cy');"
         "insert into contact (record, corecno, name) values (40, 4, 'Di');"
         "insert into contact (record, corecno, name) values (50, 5, 'Ed');");
  }
  void TearDown() override {
    // Each error collected during the test makes it fail, even when its own expectations were met.
    for (const std::string& e : errors_) ADD_FAILURE() << "raised: " << e;
    ContactsTest::TearDown();
  }
  std::unique_ptr<TfrmAdvsrch> Open(int tag = 0) {
    auto form = std::make_unique<TfrmAdvsrch>(Mod(), shell::ProgramState(), forms_);
    // The tag is set before the form is shown, so whatever the form does on being shown already
    // sees it.
    form->SetTag(tag);
    testing::ShowActive(form.get());
    QApplication::processEvents();
    return form;
  }
  // The result rows as "company/contact".
  std::vector<std::string> Results() {
    components::TBRDBQuery& q = *Mod().qryAdvsrch;
    std::vector<std::string> rows;
    if (!q.Active()) return rows;
    // Walks the live query that the form also uses, then goes back to the first row, so that a
    // later click on Company or Contact starts from a known row.
    for (q.First(); !q.Eof(); q.Next())
      rows.push_back(q.FieldByName("coname")->AsString() + "/" + q.FieldByName("conname")->AsString());
    q.First();
    return rows;
  }
  // Lists the companies first and the contacts after them, without marking which is which; the
  // expected lists rely on this order.
  std::vector<std::string> Selected() {
    std::vector<std::string> out;
    for (const std::string& c : Rows("company", {"name"}, "selected")) out.push_back(c);
    for (const std::string& c : Rows("contact", {"name"}, "selected")) out.push_back(c);
    return out;
  }
  std::vector<std::string> log_;
};

using AdvancedSearch = SearchFormTest;

TEST_F(AdvancedSearch, CompanyTextFindsTheMatchingPairsAndSelectsThem) {
  // Bravo and Cy do not match the search below. They are selected beforehand so that Clear
  // Previous has something to clear.
  Exec("update company set selected=True where record=3; update contact set selected=True, processed=True "
       "where record=30");
  auto form = Open();
  EXPECT_EQ(form->windowTitle().toStdString(), "Search/Export Data For Companies/Contacts");
  EXPECT_EQ(form->pagCtrl->tabText(0).toStdString(), "Search  ");
  EXPECT_EQ(form->lblNoemail->text().toStdString(), "There are 0 contacts with no e-mail addresses.");
  EXPECT_EQ(testing::FocusName(), "edtConame");
  // The keys go to whatever has the focus, so this also shows that the company box is ready for
  // typing when the form opens.
  testing::RunKeys("Abc");
  Click(form->cmdSearch);
  EXPECT_EQ(form->pagCtrl->currentIndex(), 2);
  std::vector<std::string> found = Results();
  // The second statement orders by company name alone, which leaves the order of Ann and Al within
  // Abc Trading open.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Abc Trading/Al", "Abc Trading/Ann", "Abcde Works/Bea"}));
  EXPECT_EQ(form->grdResult->model()->rowCount(), 3);
  EXPECT_EQ(Selected(), (std::vector<std::string>{"Abc Trading", "Abcde Works", "Ann", "Al", "Bea"}));
  EXPECT_EQ(Count("contact", "processed"), 0);  // Clear Previous
  // Al and Bea have no e-mail address, Ann and Bea have no handphone, which gives two of each
  // among three contacts.
  EXPECT_EQ(form->lblNoemail->text().toStdString(),
            "No E-mail Addresses: 2, No Handphones: 2. Total Contacts: 3.");
  testing::Screenshot(form.get(), "advanced_search.png");
  // Company and Contact show the current row's in display mode.
  Click(form->cmdViewco);
  Click(form->cmdViewcon);
  Click(form->cmdExport);
  EXPECT_EQ(log_, (std::vector<std::string>{"TfrmCodet tag 3", "TfrmCondet tag 3", "TfrmSeledata tag 0"}));
  // Looking at a contact must leave the contact table linked to the current company.
  EXPECT_EQ(Mod().tblContact->MasterSource(), Mod().dtsCompany);
  // The name is fetched now because the form is closed before the files are looked for.
  const std::string result = form->Logic().ResultScratch();
  form->cmdCancel->click();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + result));
  // Cuts off the four characters of the extension, so a name like nc1.dat is looked for as nc1.tmp
  // as well.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + result.substr(0, result.size() - 4) + ".tmp"));
  EXPECT_EQ(Rows("prefer", {"srchuseor", "srchmethod", "selectdata", "clearprev"}),
            std::vector<std::string>{"True,1,True,True"});
}

TEST_F(AdvancedSearch, PurposeOrModeWildcardsAndReverse) {
  // An SMS search for a business type or an area lists only contacts
  // whose procsms is true, in either company.
  Exec("insert into business (record, name) values (4, 'Retail'); update company set busirecno=4 where record=2; "
       "update contact set procsms=False where record=20");
  // Exec changed the tables by SQL, so they are refreshed before the form looks up "Retail" in
  // them.
  RefreshTables();
  // The purpose comes from the shared program state and has to be there before the form opens.
  shell::ProgramState().SearchPurpose = "sms";
  auto form = Open(200310);
  EXPECT_EQ(form->windowTitle().toStdString(), "Search/Export Data For Companies/Contacts (SMS)");
  EXPECT_EQ(form->cmdCancel->text().toStdString(), "Return");
  EXPECT_FALSE(form->cmdExport->isVisibleTo(form.get()));
  form->cboArea->setEditText("NORTH");
  form->cboBusiness->setEditText("Retail");
  // With Select Data off a search must leave the selection alone, which the check for an empty
  // selection further down confirms.
  form->chkSelectdata->setChecked(false);
  Click(form->cmdSearch);
  // The area brings in Ann and Al, the business type brings in Bea. Al and Bea have procsms false,
  // so Ann is left.
  EXPECT_EQ(Results(), std::vector<std::string>{"Abc Trading/Ann"});
  form->chkUseOr->setChecked(false);  // both: no company is in both
  Click(form->cmdSearch);
  EXPECT_TRUE(Results().empty());
  form->cboBusiness->setEditText("");
  EXPECT_TRUE(Selected().empty());
  // A typed "%" is matched literally, in both methods.
  form->cboArea->setEditText("");
  // Taken as a wildcard, this text would find "500 Club" too.
  form->edtConame->setText("50%");
  Click(form->cmdSearch);
  EXPECT_EQ(Results(), std::vector<std::string>{"50% off/Di"});
  form->rdoWithin->setChecked(true);
  Click(form->cmdSearch);
  EXPECT_EQ(Results(), std::vector<std::string>{"50% off/Di"});
  // Reverse with nothing found: every company, and every contact with the
  // purpose flag, becomes selected; the selected pairs are shown.
  form->edtConame->setText("Nobody");
  // Reversing works on the selection, so Select Data has to be on again.
  form->chkSelectdata->setChecked(true);
  form->chkReverse->setChecked(true);
  Click(form->cmdSearch);
  // The count of six includes Empty Co, which has no contact and therefore gives no row in the
  // four results below.
  EXPECT_EQ(Count("company", "selected"), 6);
  // Al and Bea are missing because their procsms is false.
  EXPECT_EQ(Rows("contact", {"name"}, "selected"), (std::vector<std::string>{"Ann", "Cy", "Di", "Ed"}));
  EXPECT_EQ(Results().size(), 4u);
  form->cmdCancel->click();
}

TEST_F(AdvancedSearch, BirthdaysOverTheYearEndAndAges) {
  // The birthdays sit on the edges of the range from 1 December to 31 January: Al's is its last
  // day, Bea's the day after it, and Cy's the day before it begins. Ann's lies inside.
  Exec("update contact set bdate='1990-12-05' where record=10; update contact set bdate='2001-01-31' where "
       "record=11; update contact set bdate='1985-02-01' where record=20; update contact set bdate='1970-11-30' "
       "where record=30");
  auto form = Open();
  form->chkSelectdata->setChecked(false);
  form->datBdate1->setDate(QDate(2020, 12, 1));
  form->datBdate2->setDate(QDate(2021, 1, 31));
  Click(form->cmdSearch);
  std::vector<std::string> found = Results();
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Abc Trading/Al", "Abc Trading/Ann"}));
  // A range within one year, for comparison: 1 February is now the last day, so Bea comes in and
  // Ann, born in December, drops out.
  form->datBdate1->setDate(QDate(2020, 1, 1));
  form->datBdate2->setDate(QDate(2020, 2, 1));
  Click(form->cmdSearch);
  found = Results();
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Abc Trading/Al", "Abcde Works/Bea"}));
  // Ages: 50 and over (365-day years); contacts without a birth date
  // count as 0 days.
  form->datBdate1->setDate(QDate(100, 1, 1));
  form->datBdate2->setDate(QDate(100, 1, 1));
  // The lower limit becomes 50 * 365 = 18250 days. Cy, born in 1970, is the oldest of the four
  // contacts with a birth date.
  form->spnAge1->setValue(50);
  Click(form->cmdSearch);
  EXPECT_EQ(Results(), std::vector<std::string>{"Bravo/Cy"});
  form->cmdCancel->click();
}

// When the two ages contradict each other, the box that was left last carries the mark and the
// hint, and the other one is cleared of them. Search stays disabled until the ages agree.
TEST_F(AdvancedSearch, AgeBoxesAndResetAll) {
  auto form = Open();
  form->spnAge1->setFocus(Qt::TabFocusReason);  // the text selected
  testing::RunKeys("90{tab}");
  form->spnAge2->setFocus(Qt::TabFocusReason);
  // 20 is below the starting age of 90, and the ending box is the one just left, so the mark
  // belongs to it.
  testing::RunKeys("20{tab}");
  EXPECT_FALSE(Bad(form->spnAge1));
  EXPECT_TRUE(Bad(form->spnAge2));
  EXPECT_EQ(Hint(form->spnAge2), "Ending age cannot be smaller than starting age");
  EXPECT_FALSE(form->cmdSearch->isEnabled());
  // Going through the starting box without changing its 90 is enough to move the mark there.
  form->spnAge1->setFocus();
  testing::RunKeys("{tab}");
  EXPECT_TRUE(Bad(form->spnAge1));
  EXPECT_FALSE(Bad(form->spnAge2));
  EXPECT_EQ(Hint(form->spnAge1), "Starting age cannot be larger than ending age");
  form->spnAge1->setFocus(Qt::TabFocusReason);
  // 10 is below 20, so leaving this box frees both of them.
  testing::RunKeys("10{tab}");
  EXPECT_EQ(form->spnAge1->value(), 10);
  EXPECT_FALSE(Bad(form->spnAge1));
  EXPECT_FALSE(Bad(form->spnAge2));
  EXPECT_TRUE(form->cmdSearch->isEnabled());
  // Gives Reset All something to undo in a text box and in a check box.
  form->edtConame->setText("x");
  form->chkUseOr->setChecked(true);
  Click(form->cmdResetall);
  EXPECT_EQ(form->edtConame->text().toStdString(), "");
  EXPECT_EQ(form->spnAge1->value(), 0);
  // Reset All puts 99 here, not the 150 that fresh criteria hold.
  EXPECT_EQ(form->spnAge2->value(), 99);
  EXPECT_FALSE(form->chkUseOr->isChecked());
  EXPECT_TRUE(form->rdoBeginning->isChecked());
  EXPECT_EQ(testing::FocusName(), "edtConame");
  testing::Screenshot(form.get(), "advanced_search_criteria.png");
  form->cmdCancel->click();
}

using SearchGroups = SearchFormTest;

// Fills in the form, saves it as a group, resets it and loads the group again, comparing the
// form's whole state as text before and after. Afterwards it checks a group with empty dates and
// the question asked before deleting.
TEST_F(SearchGroups, SaveClearAndLoadRestoresEveryControl) {
  // The two names must exist as rows, because a text without a row counts as not chosen.
  Exec("insert into business (record, name) values (4, 'Retail'); insert into source (name) values ('Web')");
  RefreshTables();
  auto form = Open();
  form->pagCtrl->setCurrentIndex(1);
  // Nothing happens without rows: no access check, no prompt.
  shell::TRecordingAccessCheck access;
  // The recording check is a local object, so the fixture's own one is put back below before this
  // one goes out of scope.
  shell::SetAccessCheck(&access);
  Click(form->cmdLoad);
  Click(form->cmdChange);
  Click(form->cmdDelete);
  EXPECT_TRUE(access.Asked.empty());
  shell::SetAccessCheck(access_.get());
  form->pagCtrl->setCurrentIndex(0);
  // The values differ from what Reset All leaves behind, such as 150 instead of 99 for the ending
  // age, so that a control which Load forgets shows up in the comparison.
  form->edtConame->setText("Abc");
  form->edtConname->setText("Ann");
  form->edtTelephone->setText("03");
  form->edtFax->setText("04");
  form->edtHphone->setText("012");
  form->cboSex->setCurrentIndex(2);
  form->datCondate1->setDate(QDate(2020, 2, 1));
  form->datCondate2->setDate(QDate(2021, 3, 4));
  form->datBdate1->setDate(QDate(1990, 6, 5));
  form->datBdate2->setDate(QDate(1991, 7, 8));
  form->spnAge1->setValue(18);
  form->spnAge2->setValue(150);
  form->edtPostcode->setText("50450");
  form->edtRemarks->setText("golf,tennis");
  form->cboBusiness->setEditText("Retail");
  form->cboFestival->setEditText("Easter");
  form->cboSource->setEditText("Web");
  form->cboArea->setEditText("NORTH");
  form->edtCo1->setText("A");
  form->edtCo2->setText("M");
  form->chkUseOr->setChecked(false);
  form->chkInccontact->setChecked(false);
  form->chkSelectdata->setChecked(false);
  form->chkClearprev->setChecked(false);
  form->chkReverse->setChecked(true);
  form->rdoWithin->setChecked(true);
  // Save hands the criteria to the master-data form in its search-group
  // mode, which asks for the name.
  form->pagCtrl->setCurrentIndex(1);
  // Has to be set up before the click on Save, since the click does not return until the modal
  // form is closed.
  shell::testing::WhenModal([&](QWidget* modal) {
    EXPECT_EQ(shell::ProgramState().TableSelector, "sgroup");
    // Typed into whatever has the focus, so the name box must have it when the form appears.
    QTest::keyClicks(QApplication::focusWidget(), "Golfers");
    modal->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
  });
  Click(form->cmdSave);
  // The selector was "sgroup" while the form was open and has to be set back once it closes.
  EXPECT_EQ(shell::ProgramState().TableSelector, "N/A");
  ASSERT_EQ(Count("sgroup"), 1);
  // Dates are stored as text with the day first, so 1 February 2020 reads 01/02/2020. A srchmethod
  // of 0 belongs to the "within" method chosen above.
  EXPECT_EQ(Rows("sgroup", {"name", "company", "sex", "condate1", "bdate2", "age1", "age2", "srchmethod", "reverse",
                            "useor", "businesstype", "area"}),
            std::vector<std::string>{"Golfers,Abc,Female,01/02/2020,08/07/1991,18,150,0,True,False,Retail,NORTH"});
  // Taken while the second page is showing, which is why that page is chosen again before the
  // comparison after loading.
  const std::string state = ui::FormStateText(form.get());
  form->pagCtrl->setCurrentIndex(0);
  Click(form->cmdResetall);
  form->cboSex->setCurrentIndex(0);
  // Makes sure that the state really changed; otherwise the comparison after Load would prove
  // nothing.
  EXPECT_NE(ui::FormStateText(form.get()), state);
  // Load takes the table's current row, so the new group has to be read in and made current first.
  Mod().tblSgroup->Refresh();
  Mod().tblSgroup->First();
  form->pagCtrl->setCurrentIndex(1);
  Click(form->cmdLoad);
  EXPECT_EQ(form->pagCtrl->currentIndex(), 0);
  form->pagCtrl->setCurrentIndex(1);
  EXPECT_EQ(ui::FormStateText(form.get()), state);
  // A group with empty dates loads empty date boxes.
  Exec("update sgroup set condate1=null, condate2=null");
  Mod().tblSgroup->Refresh();
  Click(form->cmdLoad);
  EXPECT_EQ(form->datCondate1->text().trimmed().toStdString(), "");
  EXPECT_EQ(form->spnAge2->value(), 150);
  // Delete asks, No the default.
  form->pagCtrl->setCurrentIndex(1);
  // The answers are used in turn: the first click gets No and keeps the group, the second gets Yes
  // and deletes it.
  boxes_.Answers = {shell::TMessageButton::No, shell::TMessageButton::Yes};
  Click(form->cmdDelete);
  EXPECT_EQ(Count("sgroup"), 1);
  Click(form->cmdDelete);
  EXPECT_EQ(Count("sgroup"), 0);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Confirm: Are you sure you want to delete this search group?",
                                               "Confirm: Are you sure you want to delete this search group?"}));
  form->cmdCancel->click();
}

using SelectionForm = SearchFormTest;

// Follows ticks in both directions: a company passes its new value down to its contacts, while a
// contact's tick does not go up to its company.
TEST_F(SelectionForm, TickingACompanySetsItsContactsAndAContactLeavesItsCompany) {
  // Ann starts out ticked, so that ticking her company shows whether contacts take over its value
  // or are merely flipped.
  Exec("update contact set selected=True where record=10");
  RefreshTables();
  auto form = std::make_unique<TfrmSeledata>(Mod(), forms_);
  testing::ShowActive(form.get());
  QApplication::processEvents();
  EXPECT_EQ(form->windowTitle().toStdString(), "Select Contact Data For Export / Listing");
  EXPECT_FALSE(form->cmdSelectAll->isVisibleTo(form.get()));
  EXPECT_TRUE(form->cmdList->isVisibleTo(form.get()));
  EXPECT_EQ(testing::FocusName(), "grdCompany");
  // The first company (Abc Trading): ticked, both contacts follow.
  ASSERT_TRUE(Mod().tblCompany->Locate("record", data::TVariant(1), 0));
  QApplication::processEvents();
  ASSERT_EQ(CurrentRecord(*Mod().tblCompany), 1);
  QTest::keyClick(form->grdCompany, Qt::Key_Space);
  // Ann is still ticked, so the contacts were set to the company's value and not toggled.
  EXPECT_EQ(Selected(), (std::vector<std::string>{"Abc Trading", "Ann", "Al"}));
  // Cleared: its contacts too, also the one ticked by hand.
  QTest::keyClick(form->grdCompany, Qt::Key_Space);
  EXPECT_TRUE(Selected().empty());
  // A contact ticked with a click on its "Selected" cell leaves its
  // company alone.
  form->grdContact->setFocus();
  // Column 1 is the "Selected" column; row 0 is the first contact of the current company.
  const QRect cell = form->grdContact->visualRect(form->grdContact->model()->index(0, 1));
  QTest::mouseClick(form->grdContact->viewport(), Qt::LeftButton, {}, cell.center());
  QApplication::processEvents();
  EXPECT_EQ(Selected().size(), 1u);
  EXPECT_EQ(Count("company", "selected"), 0);
  // The grid itself must show the change, and in the clicked row alone.
  EXPECT_EQ(form->grdContact->model()->index(0, 1).data().toString().toStdString(), "True");
  EXPECT_EQ(form->grdContact->model()->index(1, 1).data().toString().toStdString(), "False");
  // Select All and Reset All reach every row.
  form->cmdSelectAll->click();
  EXPECT_EQ(Count("company", "selected"), 6);
  EXPECT_EQ(Count("contact", "selected"), 6);
  form->cmdResetAll->click();
  EXPECT_TRUE(Selected().empty());
  // List and Export call the forms that take the selection.
  shell::RegisterPlaceholder(forms_, "TfrmReports", &log_);
  shell::RegisterPlaceholder(forms_, "TfrmExport", &log_);
  Click(form->cmdList);
  Click(form->cmdExport);
  EXPECT_EQ(log_, (std::vector<std::string>{"TfrmReports tag 0", "TfrmExport tag 0"}));
  testing::Screenshot(form.get(), "selection_form.png");
  form->cmdCancel->click();
}

}  // namespace
}  // namespace brask::contacts
