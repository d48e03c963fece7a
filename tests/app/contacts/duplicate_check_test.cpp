// The duplicate check and its results: the reasons on a fixture built to
// show each priority, the lists kept in the preferences row, a re-run,
// the included-list and 30-byte cases, and the results form's delete and
// change ("?" in front once).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "app/contacts/duplicate_check.h"
#include "app/contacts/duplicate_check_form.h"
#include "app/contacts/duplicate_results_form.h"
#include "app/shell/dta_qry.h"
#include "app/shell/program_state.h"
#include "tests/app/contacts/contacts_fixture.h"
#include "ui/data_grid.h"

namespace brask::contacts {
namespace {

using testing::ContactsTest;

// Domains built from this, such as kD30 + "1.com" and kD30 + "2.com", differ only from byte 31 on,
// one byte past what the check compares.
const std::string kD30(30, 'd');

// Flattens results to "conrecno,email1,email2,reason", the layout Spamchek() gets from the table,
// so results in memory and stored rows read alike. DuplicateResults has a member of the same name,
// which hides this function inside its tests.
std::vector<std::string> Results(const std::vector<TCheckResult>& results) {
  std::vector<std::string> out;
  for (const TCheckResult& r : results)
    out.push_back(std::to_string(r.Conrecno) + "," + r.Email1 + "," + r.Email2 + "," + r.Reason);
  return out;
}

TEST(DuplicateCheckRules, IncludedLocalPartsEqualALineWithoutCase) {
  struct Case {
    const char* email;
    bool included;
  };
  // "information" begins with the listed "info" and "fo" is a piece of it, yet neither counts: the
  // whole local part has to match. INFO@ tries the other case on the address's side, the listed
  // "Sales" on the list's side.
  const Case cases[] = {
      {"info@a.com", true},          {"INFO@b.com", true},        {"information@c.com", false},
      {"fo@d.com", false},           {"info_webmaster@e.com", false}, {"@f.com", false},
      {"sales@g.com", true},         {"info", true},  // no "@": the whole text is the local part
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    // A lone contact without a handphone has nothing to share with another, so a result here can
    // come from the included list alone. The last argument, the excluded domains, stays empty.
    const auto results = FindDuplicates({{1, "", c.email}}, {"info", "Sales"}, {});
    EXPECT_EQ(results.size(), c.included ? 1u : 0u);
    // EXPECT_EQ lets the test run on after a wrong size, so an empty result must not be indexed.
    if (!results.empty()) {
      EXPECT_EQ(results[0].Reason, kReasonIncluded);
    }
  }
}

TEST(DuplicateCheckRules, PartsAreComparedAndStoredInTheirFirst30Bytes) {
  const std::string local31 = std::string(30, 'x') + "y";
  // Contact 3 has to stay out: it has just its local part in common with contact 1, and nobody
  // shares solo.com. If the cut text were held against the list, it would turn up as an included
  // address.
  const auto results = FindDuplicates({{1, "", local31 + "@" + kD30 + "1.com"},
                                       {2, "", "q@" + kD30 + "2.com"},
                                       {3, "", local31 + "@solo.com"}},
                                      {std::string(30, 'x')}, {});
  // Domains equal in 30 bytes are shared; a 31-byte local part is not
  // the listed line its first 30 bytes spell.
  EXPECT_EQ(Results(results), (std::vector<std::string>{"1," + std::string(30, 'x') + "," + kD30 + ",Duplicate domain",
                                                         "2,q," + kD30 + ",Duplicate domain"}));
}

TEST(DuplicateCheckRules, ListLinesAndTheChangedReason) {
  // A line ends at \r\n, at a lone \r or at a lone \n. Blank lines drop out and the spaces around
  // "sales" are trimmed, so this text gives three lines.
  EXPECT_EQ(ListLines("info\r\n\r\n  sales \rx\n"), (std::vector<std::string>{"info", "sales", "x"}));
  EXPECT_EQ(ListLines(""), std::vector<std::string>{});
  EXPECT_EQ(ChangedReason("Duplicate hphone"), "?Duplicate hphone");
  EXPECT_EQ(ChangedReason(ChangedReason("Duplicate hphone")), "?Duplicate hphone");
  // "Duplicate domainxxxx" is 20 characters long already; the "?" would make it 21, so the last x
  // is cut and the reason stays at 20.
  EXPECT_EQ(ChangedReason("Duplicate domainxxxx"), "?Duplicate domainxxx");
}

class DuplicateCheck : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    Seed("insert into company (record, name) values (1, 'Acme')");
    const std::string local31 = std::string(30, 'z') + "9";
    struct C {
      int record;
      const char* name;
      std::string hphone;
      std::string email;
    };
    const C contacts[] = {
        // Three share a handphone, two of them an address too.
        {1, "Ann", "0123", "a@x.com"},
        {2, "Ben", "0123", "a@x.com"},
        {3, "Cal", "0123", "c@y.com"},
        // An address in two cases.
        {4, "Dee", "", "Dup@Mail.com"},
        {5, "Eve", "", "dup@mail.com"},
        // A domain in two cases.
        {6, "Fay", "", "f@Shared.org"},
        {7, "Gus", "", "g@shared.ORG"},
        // An excluded domain (listed in another case): included only.
        {8, "Hal", "", "info@excl.com"},
        {9, "Ida", "", "other@EXCL.COM"},
        // Not included.
        {10, "Jon", "", "information@solo1.com"},
        {11, "Kay", "", "fo@solo2.com"},
        {12, "Lee", "", "info_webmaster@solo3.com"},
        // Neither handphone nor e-mail; a handphone of its own.
        {13, "Max", "", ""},
        {14, "Ned", "0999", ""},
        // Domains equal in their first 30 bytes.
        {15, "Oma", "", "o@" + kD30 + "1"},
        {16, "Pat", "", "q@" + kD30 + "2"},
        // Included in another case.
        {17, "Quy", "", "INFO@solo4.com"},
        // A 31-byte local part: stored in 30, not the listed line its
        // first 30 spell.
        {18, "Ray", "", local31 + "@solo6.com"},
        {19, "Sam", "", "r@solo6.com"},
    };
    // The values go between single quotes as they are, so a name or address added to the table
    // above must not hold an apostrophe.
    for (const C& c : contacts)
      Exec("insert into contact (record, corecno, name, hphone, email) values (" + std::to_string(c.record) +
           ", 1, '" + c.name + "', '" + c.hphone + "', '" + c.email + "')");
    RefreshTables();
    // Opening the results form through this factory just adds "TfrmSpamfix tag 0" to opened_, so a
    // test can tell whether, and how often, the check opened its results.
    shell::RegisterPlaceholder(check_forms_, "TfrmSpamfix", &opened_);
  }

  std::unique_ptr<TfrmSpamchek> Open() {
    auto form = std::make_unique<TfrmSpamchek>(Mod(), check_forms_);
    testing::ShowActive(form.get());
    QApplication::processEvents();
    return form;
  }
  // The lists typed after ticking their "&Change" boxes.
  void TypeLists(TfrmSpamchek& form, const std::string& include, const std::string& exclude) {
    // click() toggles, and the boxes start unticked with their memos disabled, so call this once
    // per form: a second call would untick them again.
    form.chkPrefixspam->click();
    form.chkSkipdomain->click();
    form.memPrefixspam->setPlainText(QString::fromStdString(include));
    form.memSkipdomain->setPlainText(QString::fromStdString(exclude));
  }
  std::vector<std::string> Spamchek() { return Rows("spamchek", {"conrecno", "email1", "email2", "reason"}); }
  // Rows come grouped by reason: handphone, e-mail, domain, included. A contact appears once,
  // under the first reason that fits, so Ann and Ben are not repeated for their shared address.
  // Ida is absent because her domain is excluded, while Hal, on the same domain, still counts as
  // included. The parts keep the case they were entered in. Comparisons with this list check the
  // order too.
  std::vector<std::string> Expected() const {
    return {"1,a,x.com,Duplicate hphone",
            "2,a,x.com,Duplicate hphone",
            "3,c,y.com,Duplicate hphone",
            "4,Dup,Mail.com,Duplicate email",
            "5,dup,mail.com,Duplicate email",
            "6,f,Shared.org,Duplicate domain",
            "7,g,shared.ORG,Duplicate domain",
            "15,o," + kD30 + ",Duplicate domain",
            "16,q," + kD30 + ",Duplicate domain",
            "18," + std::string(30, 'z') + ",solo6.com,Duplicate domain",
            "19,r,solo6.com,Duplicate domain",
            "8,info,excl.com,Included email",
            "17,INFO,solo4.com,Included email"};
  }

  shell::TFormFactory check_forms_;
  std::vector<std::string> opened_;
};

TEST_F(DuplicateCheck, StartFillsTheResultsAndOpensThem) {
  auto form = Open();
  EXPECT_EQ(form->windowTitle().toStdString(), "Perform Duplicate Checks");
  EXPECT_FALSE(form->cmdResults->isEnabled());
  EXPECT_FALSE(form->memPrefixspam->isEnabled());
  EXPECT_FALSE(form->memSkipdomain->isEnabled());
  EXPECT_EQ(testing::Focused(), form->chkPrefixspam);
  // A third spelling of the domain that Hal and Ida have as excl.com and EXCL.COM.
  TypeLists(*form, "info\n" + std::string(30, 'z'), "excl.COM");
  EXPECT_TRUE(form->memPrefixspam->isEnabled());
  Click(form->cmdStart);
  EXPECT_EQ(Spamchek(), Expected());
  EXPECT_TRUE(form->cmdResults->isEnabled());
  EXPECT_EQ(opened_, std::vector<std::string>{"TfrmSpamfix tag 0"});
  // A run that finds something goes back to the waiting text; an empty one ends on "Completed" and
  // a stopped one on "Stopped", as the next tests show.
  EXPECT_EQ(form->lblStatus->text().toStdString(), "Waiting To Process");
  EXPECT_TRUE(form->cmdStart->isEnabled());
  EXPECT_FALSE(form->cmdStop->isVisible());
  testing::Screenshot(form.get(), "duplicate_check.png");

  // A second run replaces every row: Cal without his handphone is no
  // duplicate any more.
  Exec("update contact set hphone='' where record=3");
  Click(form->cmdStart);
  // Index 2 is Cal's row. Ann and Ben still share 0123, so theirs stay, and nobody else has Cal's
  // address or domain.
  std::vector<std::string> expected = Expected();
  expected.erase(expected.begin() + 2);
  EXPECT_EQ(Spamchek(), expected);
  form->cmdCancel->click();
  // The changed lists are kept.
  EXPECT_EQ(Rows("prefer", {"prefixspam", "skipdomain"}),
            std::vector<std::string>{"info\r\n" + std::string(30, 'z') + ",excl.COM"});
  EXPECT_TRUE(errors_.empty());
}

TEST_F(DuplicateCheck, ListsLeftAloneAreNotWrittenBackAndAnEmptyResultDisablesResults) {
  Exec("update prefer set skipdomain='keep.com'");
  Mod().tblPrefer->Refresh();
  // Max, record 13, has neither handphone nor e-mail, so the run completes without finding a row.
  Exec("delete from contact where record<>13");
  RefreshTables();
  auto form = Open();
  EXPECT_EQ(form->memSkipdomain->toPlainText().toStdString(), "keep.com");
  Click(form->cmdStart);
  EXPECT_EQ(Spamchek(), std::vector<std::string>{});
  EXPECT_FALSE(form->cmdResults->isEnabled());
  EXPECT_EQ(form->lblStatus->text().toStdString(), "Completed");
  EXPECT_TRUE(opened_.empty());
  // Neither "&Change" box was ticked, so the stored text has to come back exactly, with its \r\n
  // breaks and the trailing one.
  form->cmdCancel->click();
  EXPECT_EQ(Rows("prefer", {"prefixspam", "skipdomain"}),
            std::vector<std::string>{"info\r\nwebmaster\r\nsupport\r\nsales\r\n,keep.com"});
}

TEST_F(DuplicateCheck, StopKeepsTheEarlierResults) {
  auto form = Open();
  TypeLists(*form, "info\n" + std::string(30, 'z'), "excl.COM");
  Click(form->cmdStart);
  opened_.clear();
  // Without these three contacts a completed run would lose their rows, so finding the full list
  // afterwards proves that the stopped run wrote nothing.
  Exec("delete from contact where record<=3");
  bool stopShown = false;
  // Queued before Start is clicked, so it fires once events are handled during the run, when Stop
  // is visible and the other two buttons are disabled. If it fired outside the run, stopShown
  // would stay false. The form as context drops the call should the form be gone first.
  QTimer::singleShot(0, form.get(), [&] {
    stopShown = form->cmdStop->isVisible() && !form->cmdStart->isEnabled() && !form->cmdCancel->isEnabled();
    form->cmdStop->click();
  });
  Click(form->cmdStart);
  EXPECT_TRUE(stopShown);
  EXPECT_EQ(form->lblStatus->text().toStdString(), "Stopped");
  EXPECT_EQ(Spamchek(), Expected());
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(form->cmdStart->isEnabled());
  EXPECT_FALSE(form->cmdStop->isVisible());
  form->cmdCancel->click();
  EXPECT_TRUE(errors_.empty());
}

class DuplicateResults : public DuplicateCheck {
 protected:
  std::unique_ptr<TfrmSpamfix> Results(const shell::TFormFactory& forms) {
    auto form = std::make_unique<TfrmSpamfix>(Mod(), *modules_->Qry, shell::ProgramState(), forms);
    testing::ShowActive(form.get());
    QApplication::processEvents();
    return form;
  }
  // Fills spamchek without the check form. The list here lacks the thirty z, but that line matches
  // no contact, so Expected() holds for these rows too. The tests call it before they open the
  // results form.
  void Check() {
    WriteCheckResults(Mod(), FindDuplicates(ReadCheckContacts(), {"info"}, {"excl.com"}));
  }
  // Needs the results form open, since closing it closes qrySpamchek. A failed ASSERT leaves this
  // helper only; the calling test goes on.
  void On(int conrecno) {
    ASSERT_TRUE(modules_->Qry->qrySpamchek->Locate("conrecno", data::TVariant(conrecno), 0));
  }
};

TEST_F(DuplicateResults, DeleteRefusesAContactInUseAndOtherwiseDeletesItsRows) {
  Check();
  // A visit makes contact 1 count as in use. The confest row of contact 2 does not block the
  // delete and has to go along with the contact.
  Seed("insert into visit (conrecno) values (1); insert into confest (record, conrecno, festrecno) values (1, 2, 1)");
  auto form = Results(forms_);
  EXPECT_EQ(form->windowTitle().toStdString(), "Maintain Duplicate Check Results");
  testing::Screenshot(form.get(), "duplicate_results.png");
  On(1);
  Click(form->cmdDelete);
  EXPECT_EQ(Boxes(), std::vector<std::string>{std::string("Warning: ") + kContactInUse});
  EXPECT_EQ(Count("contact", "record=1"), 1);
  boxes_.Shown.clear();
  boxes_.Answers = {shell::TMessageButton::Yes};
  On(2);
  Click(form->cmdDelete);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Confirm: Are you sure you want to delete this contact?"});
  EXPECT_EQ(Count("contact", "record=2"), 0);
  EXPECT_EQ(Count("confest", "conrecno=2"), 0);
  EXPECT_EQ(Count("spamchek", "conrecno=2"), 0);
  // Only Ben's row goes: 13 results become 12. Ann and Cal keep theirs.
  EXPECT_EQ(Count("spamchek"), static_cast<int>(Expected().size()) - 1);
  EXPECT_TRUE(shell::ProgramState().DuplicatesChanged);
  // The contacts follow their company again.
  EXPECT_EQ(Mod().tblContact->MasterSource(), Mod().dtsCompany);
  form->cmdCancel->click();
  EXPECT_FALSE(modules_->Qry->qrySpamchek->Active());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(DuplicateResults, AChangedContactGetsOneQuestionMarkHoweverOftenItChanges) {
  Check();
  shell::TFormFactory forms;
  std::vector<std::string> log;
  int called = 0;
  std::string email = "new@Else.com";
  // Plays the contact's detail form: tag 2 changes the e-mail of whichever contact tblContact
  // stands on, so the results form must have moved the table to contact 6 first. Tag 3, for
  // display, changes nothing. CalledFromMain is counted here because it is set just while the form
  // is open.
  shell::RegisterPlaceholder(forms, "TfrmCondet", &log, [&](int tag) {
    if (shell::ProgramState().CalledFromMain) ++called;
    if (tag != 2) return;
    components::TBRDBTable& c = *Mod().tblContact;
    c.Edit();
    c.FieldByName("email")->SetAsString(email);
    c.Post();
    shell::ProgramState().DuplicatesChanged = true;
  });
  auto form = Results(forms);
  On(6);
  Click(form->cmdChange);
  // The placeholder holds email by reference, so the next change writes this address.
  email = "newer@Other.com";
  On(6);
  Click(form->cmdChange);
  On(6);
  Click(form->cmdDisplay);
  EXPECT_EQ(log, (std::vector<std::string>{"TfrmCondet tag 2", "TfrmCondet tag 2", "TfrmCondet tag 3"}));
  EXPECT_EQ(called, 3);
  EXPECT_FALSE(shell::ProgramState().CalledFromMain);
  EXPECT_TRUE(shell::ProgramState().DuplicatesChanged);
  // The new address is split at the "@" and stored in both parts. The reason is not worked out
  // again: it stays "Duplicate domain" though nobody shares Other.com, and the "?" marks it as
  // changed.
  EXPECT_EQ(Rows("spamchek", {"conrecno", "email1", "email2", "reason"}, "conrecno=6"),
            std::vector<std::string>{"6,newer,Other.com,?Duplicate domain"});
  EXPECT_EQ(modules_->Qry->qrySpamchek->FieldByName("reason")->AsString(), "?Duplicate domain");
  EXPECT_EQ(Mod().tblContact->MasterSource(), Mod().dtsCompany);
  form->cmdCancel->click();
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace brask::contacts
