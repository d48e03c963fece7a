// The form kit's rules without a display: the bad-field count and its
// gate, hint-only rules, the add-loop caption and the not-in-list offer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/add_loop_caption.h"
#include "ui/bad_field_marks.h"
#include "ui/not_in_list_offer.h"

namespace brask::ui {
namespace {

// A field that records its look.
struct TFakeField : TMarkedField {
  // Only the latest call is kept, so the tests can check how a field ends up looking but not how
  // often it was told.
  void ShowBad(bool b) override { bad = b; }
  void SetHint(const std::string& h) override { hint = h; }
  bool bad = false;
  std::string hint;
};

TEST(FormBehaviourMarks, AFieldCountsOnceAndTheGateOpensAtZero) {
  TBadFieldMarks marks;
  std::vector<int> counts;
  // Records the count at each notification, so a call that leaves the count unchanged must add no
  // entry.
  marks.OnCountChanged = [&](int n) { counts.push_back(n); };
  TFakeField name, email;

  marks.MarkBad(name, "Name cannot be blank");
  marks.MarkBad(name, "Name cannot be blank");
  EXPECT_TRUE(name.bad);
  EXPECT_EQ(name.hint, "Name cannot be blank");
  EXPECT_EQ(marks.Count(), 1);
  marks.MarkGood(name);
  EXPECT_TRUE(marks.AllGood());
  EXPECT_FALSE(name.bad);
  EXPECT_EQ(name.hint, "");

  // Two bad fields need both cleared; a good field marked good again
  // changes nothing and the count never goes below 0.
  marks.MarkBad(name, "a");
  // The flag says whether the value is good, so false marks email bad and brings the count to 2.
  marks.Mark(email, false, "b");
  marks.MarkGood(name);
  marks.MarkGood(name);
  EXPECT_FALSE(marks.AllGood());
  marks.Mark(email, true);
  EXPECT_TRUE(marks.AllGood());
  marks.MarkGood(email);
  // Name goes bad and good (1, 0), then name and email go bad (1, 2), then each is cleared (1, 0).
  // The repeated MarkBad and the two repeated MarkGood calls add nothing.
  EXPECT_EQ(counts, (std::vector<int>{1, 0, 1, 2, 1, 0}));
}

TEST(FormBehaviourMarks, HintOnlyRulesNeitherColourNorCount) {
  TBadFieldMarks marks;
  TFakeField port;
  marks.SetHintOnly(port, false, "Invalid port number");
  EXPECT_EQ(port.hint, "Invalid port number");
  EXPECT_FALSE(port.bad);
  EXPECT_TRUE(marks.AllGood());
  // A good value clears the hint even though the rule's text is passed again.
  marks.SetHintOnly(port, true, "Invalid port number");
  EXPECT_EQ(port.hint, "");
}

TEST(FormBehaviourMarks, ClearAndForget) {
  TBadFieldMarks marks;
  TFakeField a, b;
  marks.MarkBad(a, "x");
  marks.MarkBad(b, "y");
  // Forgetting a bad field takes it out of the count, from 2 to 1, without calling its ShowBad.
  marks.Forget(a);
  EXPECT_EQ(marks.Count(), 1);
  EXPECT_TRUE(a.bad);  // forgotten, not touched
  marks.Clear();
  EXPECT_TRUE(marks.AllGood());
  EXPECT_FALSE(b.bad);
  EXPECT_EQ(b.hint, "");
}

TEST(FormBehaviourCaption, EachFormsSpacing) {
  struct Case {
    const char* head;
    bool adding, spaced;
    int saves;
    const char* expected;
  };
  // The number is the saves so far plus one: 3 saves give 4. The spaced form puts a blank before
  // the colon only after a save, and a form that isn't adding shows its head alone.
  const Case cases[] = {
      {"Adding Company Data", true, true, 0, "Adding Company Data (Count: 1)"},
      {"Adding Company Data", true, true, 3, "Adding Company Data (Count : 4)"},
      {"Adding Town Data", true, false, 3, "Adding Town Data (Count: 4)"},
      {"Changing Company Data", false, true, 0, "Changing Company Data"},
  };
  for (const Case& c : cases) {
    TAddLoopCaption caption(c.head, c.adding, c.spaced);
    for (int i = 0; i < c.saves; ++i) caption.Saved();
    EXPECT_EQ(caption.Text(), c.expected) << c.head << " after " << c.saves;
  }
}

TEST(FormBehaviourNotInList, AsksThenAppendsOnYesOnly) {
  std::vector<std::string> log;
  bool answer = false;
  TNotInListOffer offer;
  offer.Thing = "Town";
  // Captures answer by reference, so the same offer can be refused first and accepted later.
  offer.Ask = [&](const std::string& q, bool yesDefault) {
    log.push_back(q + (yesDefault ? " [Yes]" : " [No]"));
    return answer;
  };
  offer.Append = [&](const std::string& text) { log.push_back("append " + text); };
  // Starts true so that the refusal is seen to overwrite it.
  bool accept = true;
  AnswerNotInList(offer, "IPOH", accept);
  EXPECT_FALSE(accept);
  answer = true;
  AnswerNotInList(offer, "IPOH", accept);
  EXPECT_TRUE(accept);
  // Two questions but one append: the refused call added nothing, and both questions defaulted to
  // No.
  EXPECT_EQ(log, (std::vector<std::string>{"Town not found. Do you wish to add? [No]",
                                           "Town not found. Do you wish to add? [No]", "append IPOH"}));
  // An append that fails leaves the text refused.
  offer.Append = [](const std::string&) { throw std::runtime_error("Key violation"); };
  // Reset after the accepted call, so the last check shows that a throwing Append never lets
  // accept become true.
  accept = false;
  EXPECT_THROW(AnswerNotInList(offer, "IPOH", accept), std::runtime_error);
  EXPECT_FALSE(accept);
}

}  // namespace
}  // namespace brask::ui
