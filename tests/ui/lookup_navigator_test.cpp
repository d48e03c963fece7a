// The look-up drop-down over a real list table (choosing, typed texts,
// the not-in-list question adding a row), and the navigator's enabled
// buttons and clicks.
#include <QApplication>
#include <QLineEdit>
#include <QToolButton>

#include "ui/lookup_combo_box.h"
#include "ui/message_dialogs.h"
#include "ui/navigator_bar.h"
#include "tests/ui/ui_fixture.h"

namespace brask::ui::testing {
namespace {

using TEntry = TLookupComboLogic::TEntry;

// Fixture for a look-up between two tables: people holds one row, Ada, whose Town is still null,
// and towns holds three rows with the keys 10, 20 and 30. SetUp fills and positions the tables. A
// test then makes its own logic or combo box and passes it to Bind, so a choice made in the list
// can be read back as a key in people's Town field.
class LookupTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The pointer is the address of the table that Table() refers to, so edits made through
    // people_ show in whatever Bind connects to it. Nothing in this class deletes it.
    people_ = &Table("people");
    AddPerson(*people_, 1, "Ada");
    people_->FieldByName("Town");  // exists
    towns_ = &Table("towns");
    AddTown(*towns_, 10, "Leeds");
    AddTown(*towns_, 20, "York");
    AddTown(*towns_, 30, "Ely");
    // Puts people on Ada's row, the row that the choices in the tests write to.
    people_->First();
  }
  // The data side says where the key is stored, the list side where the choices come from.
  // KeyField is what goes into Town and ListField is what the user reads: choosing York stores 20
  // and shows "York".
  void Bind(TLookupComboLogic& logic) {
    logic.SetDataSource(&Source(*people_));
    logic.SetDataField("Town");
    logic.SetListSource(&Source(*towns_));
    logic.SetKeyField("record");
    logic.SetListField("name");
  }
  TTestTable* people_ = nullptr;
  TTestTable* towns_ = nullptr;
};

TEST_F(LookupTest, ChoosingAndTypedTexts) {
  TLookupComboLogic logic;
  Bind(logic);
  ASSERT_EQ(logic.ItemCount(), 3);
  // Items count from 0 in the order of the towns rows, not by name: Leeds, York, Ely. Sorted by
  // name, item 1 would be Leeds.
  EXPECT_EQ(logic.ItemText(1), "York");
  EXPECT_EQ(logic.CurrentItem(), -1);  // Town is null

  // The choice itself moves people from browsing to editing and writes key 20. Storing the row is
  // left to the caller, hence the Post below.
  logic.ChooseItem(1);
  EXPECT_EQ(people_->State(), data::dsEdit);
  EXPECT_EQ(people_->FieldByName("Town")->AsInteger(), 20);
  EXPECT_EQ(logic.Text(), "York");
  // The list stands on the chosen row.
  EXPECT_EQ(towns_->FieldByName("record")->AsInteger(), 20);
  people_->Post();

  // Typed texts, case ignored; the same text is no change.
  EXPECT_EQ(logic.TextEntered("York"), TEntry::Unchanged);
  EXPECT_EQ(logic.TextEntered("ely"), TEntry::Chosen);
  EXPECT_EQ(people_->FieldByName("Town")->AsInteger(), 30);
  // An empty text is not looked up as a name. It sets the key to null and is reported apart from
  // Chosen.
  EXPECT_EQ(logic.TextEntered(""), TEntry::Cleared);
  EXPECT_TRUE(people_->FieldByName("Town")->IsNull());
  people_->Post();

  // A value set by code shows its row.
  people_->Edit();
  people_->FieldByName("Town")->SetAsInteger(10);
  EXPECT_EQ(logic.Text(), "Leeds");
  people_->FieldByName("Town")->SetAsInteger(99);
  // No town has key 99, so no item is current, the same -1 as for a null field.
  EXPECT_EQ(logic.CurrentItem(), -1);
  // Drops both values set by code, 10 and 99, which were not posted.
  people_->Cancel();
}

// An unknown text goes to OnNotInList, and the entry succeeds once the text is found in the list
// after the handler has run. The accept flag alone is not enough.
TEST_F(LookupTest, NotInListAddsTheRowOrRefuses) {
  TLookupComboLogic logic;
  Bind(logic);
  std::vector<std::string> asked;
  // Captured by reference, so the same handler first declines and later adds the row.
  bool add = false;
  logic.OnNotInList = [&](const std::string& text, bool& accept) {
    asked.push_back(text);
    if (!add) return;
    AddTown(*towns_, 40, text);
    accept = true;
  };
  EXPECT_EQ(logic.TextEntered("Hull"), TEntry::Refused);
  EXPECT_EQ(asked, std::vector<std::string>{"Hull"});
  // A refusal writes nothing: Town is still null, as SetUp left it.
  EXPECT_TRUE(people_->FieldByName("Town")->IsNull());

  add = true;
  EXPECT_EQ(logic.TextEntered("Hull"), TEntry::Chosen);
  // The fourth item shows that the row added inside the handler is already part of the list when
  // TextEntered returns.
  EXPECT_EQ(logic.ItemCount(), 4);
  EXPECT_EQ(people_->FieldByName("Town")->AsInteger(), 40);
  EXPECT_EQ(towns_->FieldByName("name")->AsString(), "Hull");

  // A handler that accepts without adding is still refused.
  logic.OnNotInList = [](const std::string&, bool& accept) { accept = true; };
  // Accept is true here, but no towns row is called "Nowhere", so there is no key to store and
  // Town keeps 40.
  EXPECT_EQ(logic.TextEntered("Nowhere"), TEntry::Refused);
  EXPECT_EQ(people_->FieldByName("Town")->AsInteger(), 40);
}

TEST_F(LookupTest, ComboBoxWidgetSignalsNotInListAndKeepsRefusedText) {
  TLookupComboBox box;
  Bind(box.Logic());
  box.show();
  EXPECT_EQ(box.count(), 3);
  EXPECT_EQ(box.currentText(), "");
  // Emitting the signal takes the place of a user's pick. Index 2 is Ely, so key 30 is written.
  emit box.activated(2);
  EXPECT_EQ(people_->FieldByName("Town")->AsInteger(), 30);
  EXPECT_EQ(box.currentText(), "Ely");

  int questions = 0;
  // Sender and lambda share a thread, so the lambda runs before the emit returns. That is why it
  // can answer through the accept pointer and why the count can be checked right after CommitText.
  QObject::connect(&box, &TLookupComboBox::notInList, [&](const QString& text, bool* accept) {
    ++questions;
    EXPECT_EQ(text, "Bath");
    *accept = false;
  });
  box.setEditText("Bath");
  EXPECT_EQ(box.CommitText(), TEntry::Refused);
  EXPECT_EQ(questions, 1);
  // The refused text stays in the edit for correction while the field keeps 30. A matched text is
  // replaced by the list's spelling, as "leeds" becomes "Leeds" below.
  EXPECT_EQ(box.currentText(), "Bath");
  EXPECT_EQ(people_->FieldByName("Town")->AsInteger(), 30);
  box.setEditText("leeds");
  EXPECT_EQ(box.CommitText(), TEntry::Chosen);
  EXPECT_EQ(box.currentText(), "Leeds");

  // Read-only: typing is refused, the box shows the field's row again.
  people_->Post();
  // The Post before this ended the edit, so dsBrowse at the end of the test shows that the
  // read-only commit did not start a new one.
  box.Logic().SetReadOnly(true);
  EXPECT_TRUE(box.lineEdit()->isReadOnly());
  box.setEditText("York");
  // York is in the list, yet the entry is refused. Unlike "Bath", the typed text does not stay.
  EXPECT_EQ(box.CommitText(), TEntry::Refused);
  EXPECT_EQ(box.currentText(), "Leeds");
  EXPECT_EQ(people_->State(), data::dsBrowse);
}

// --- Navigator -------------------------------------------------------------------------

class RecordingDialogs : public TMessageDialogs {
 public:
  // Errors and questions share one list, with a prefix telling them apart, so their order can be
  // checked as well.
  std::vector<std::string> shown;
  bool answer = false;
  void ShowError(const std::string& text) override { shown.push_back("error: " + text); }
  bool Confirm(const std::string& text) override {
    shown.push_back("confirm: " + text);
    return answer;
  }
};

// Joins the names of the enabled buttons with single blanks, so a whole button state compares as
// one string, such as "Insert Edit Refresh".
std::string Enabled(const TNavigatorLogic& n) {
  // Indexed by the numeric value of TNavigateButton: the names must stand in the enum's order,
  // with one for each of the kNavigateButtonCount buttons.
  static const char* names[] = {"First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"};
  std::string s;
  for (int i = 0; i < kNavigateButtonCount; ++i)
    if (n.ButtonEnabled(static_cast<TNavigateButton>(i))) s += std::string(s.empty() ? "" : " ") + names[i];
  return s;
}

// The steps run on one dataset, so a row's expectation depends on the clicks before it. From C,
// Edit and Cancel stay on C, Prior goes to B, and cancelling an insert returns to B.
TEST_F(UiTest, NavigatorButtonsFollowTheDataSet) {
  TTestTable& t = Table("people");
  data::TDataSource& source = Source(t);
  TNavigatorLogic nav;
  EXPECT_EQ(Enabled(nav), "");
  nav.SetDataSource(&source);
  EXPECT_EQ(Enabled(nav), "Insert Edit Refresh");  // empty table
  AddPerson(t, 1, "A");
  AddPerson(t, 2, "B");
  AddPerson(t, 3, "C");
  struct Step {
    TNavigateButton click;
    const char* enabled;
    const char* name;  // the current record after the click
  } steps[] = {
      {TNavigateButton::nbFirst, "Next Last Insert Delete Edit Refresh", "A"},
      {TNavigateButton::nbNext, "First Prior Next Last Insert Delete Edit Refresh", "B"},
      {TNavigateButton::nbLast, "First Prior Insert Delete Edit Refresh", "C"},
      {TNavigateButton::nbEdit, "First Prior Insert Post Cancel", "C"},
      // Leaving the edit re-reads the window: the end is no longer known.
      {TNavigateButton::nbCancel, "First Prior Next Last Insert Delete Edit Refresh", "C"},
      {TNavigateButton::nbPrior, "First Prior Next Last Insert Delete Edit Refresh", "B"},
      {TNavigateButton::nbInsert, "First Prior Next Last Insert Post Cancel", ""},
      {TNavigateButton::nbCancel, "First Prior Next Last Insert Delete Edit Refresh", "B"},
  };
  std::vector<TNavigateButton> clicked;
  nav.OnClick = [&](TNavigateButton b) { clicked.push_back(b); };
  for (const Step& s : steps) {
    nav.Click(s.click);
    EXPECT_EQ(Enabled(nav), s.enabled) << static_cast<int>(s.click);
    EXPECT_EQ(t.FieldByName("Name")->AsString(), s.name) << static_cast<int>(s.click);
  }
  // OnClick must fire once for each of the eight steps, for moves as well as for edits.
  EXPECT_EQ(clicked.size(), std::size(steps));

  // Delete asks first; no keeps the record.
  bool answer = false;
  // Reads answer by reference: the first Delete is declined and keeps three records, the second is
  // confirmed and leaves two.
  nav.OnConfirmDelete = [&] { return answer; };
  nav.Click(TNavigateButton::nbDelete);
  EXPECT_EQ(t.RecordCount(), 3);
  answer = true;
  nav.Click(TNavigateButton::nbDelete);
  EXPECT_EQ(t.RecordCount(), 2);

  // A disabled button does nothing; a read-only dataset offers moves only.
  nav.Click(TNavigateButton::nbPost);
  t.Close();
  EXPECT_EQ(Enabled(nav), "");
  // Set while the table is closed, so it is read-only from the moment it opens again.
  t.read_only = true;
  t.Open();
  // The reopened table stands on the first of its two records, so First and Prior are off along
  // with the buttons that change data.
  EXPECT_EQ(Enabled(nav), "Next Last Refresh");
  nav.SetEnabled(false);
  EXPECT_EQ(Enabled(nav), "");
}

TEST_F(UiTest, NavigatorBarAsksBeforeDeleting) {
  TTestTable& t = Table("people");
  AddPerson(t, 1, "A");
  // Declared before the bar, which holds a pointer to it, so it is destroyed after the bar.
  RecordingDialogs dialogs;
  TNavigatorBar bar(&dialogs);
  bar.SetDataSource(&Source(t));
  // Insert and Post are left out of the set. Button() still returns them, so their state can be
  // checked while they are hidden.
  bar.SetVisibleButtons({TNavigateButton::nbFirst, TNavigateButton::nbPrior, TNavigateButton::nbNext,
                         TNavigateButton::nbLast, TNavigateButton::nbDelete});
  bar.show();
  EXPECT_FALSE(bar.Button(TNavigateButton::nbInsert)->isVisible());
  EXPECT_TRUE(bar.Button(TNavigateButton::nbDelete)->isEnabled());
  EXPECT_FALSE(bar.Button(TNavigateButton::nbPost)->isEnabled());
  bar.Button(TNavigateButton::nbDelete)->click();
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"confirm: Delete record?"});
  EXPECT_EQ(t.RecordCount(), 1);
  dialogs.answer = true;
  bar.Button(TNavigateButton::nbDelete)->click();
  EXPECT_EQ(t.RecordCount(), 0);
  // Deleting the last record leaves nothing to delete, and the button follows without a further
  // call.
  EXPECT_FALSE(bar.Button(TNavigateButton::nbDelete)->isEnabled());
}

}  // namespace
}  // namespace brask::ui::testing
