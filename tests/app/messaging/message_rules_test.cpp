// The message list and editor rules on a real data folder, without a
// display: subject and body rules as tables, the SMS counter's colours,
// Save and its add loop with the html flag, attachments looked up without
// regard to case, F2, the stored window size, the list's captions,
// buttons, Add From, Delete and Send; and the spell check dialog's walk
// with the installed British dictionary.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/messaging/message_editor_logic.h"
#include "app/messaging/message_list_logic.h"
#include "app/messaging/spell_check_logic.h"
#include "app/shell/dta_mod.h"
#include "app/shell/form_factory.h"
#include "app/shell/module_access.h"
#include "components/brdb_table.h"
#include "platform/dataset/value_types.h"
#include "tests/app/shell/shell_folder_fixture.h"

namespace brask::messaging {
namespace {

using shell::TMessageButton;
using shell::testing::TRecordedField;
using Strings = std::vector<std::string>;
using M = TEmaildetView::TControl;

// Stands in for the editor window. Setters store into public members, getters read them back, and
// calls that leave no state, such as focus or close, go into log as text in call order. A test
// plays the user by writing texts, tab or client directly and then calling the logic's handler.
class TRecordingEditor : public TEmaildetView {
 public:
  // Indexing creates the mark on first use, so a test can look at a control that was never marked.
  // The returned reference stays good when further controls are added, because std::map does not
  // move its elements.
  ui::TMarkedField& Field(TControl c) override { return fields[c]; }
  // Being const, this cannot index the map, so a control that was never written reads as empty
  // text.
  std::string Text(TControl c) const override {
    const auto it = texts.find(c);
    return it == texts.end() ? std::string() : it->second;
  }
  void SetText(TControl c, const std::string& t) override { texts[c] = t; }
  void SelectText(TControl c) override { log.push_back("select " + std::to_string(static_cast<int>(c))); }
  void Focus(TControl c) override { log.push_back("focus " + std::to_string(static_cast<int>(c))); }
  void SetCaption(const std::string& c) override { caption = c; }
  void SetSaveEnabled(bool e) override { save_enabled = e; }
  void ShowSmsLayout() override { log.push_back("sms layout"); }
  void ShowEditLayout() override { log.push_back("edit layout"); }
  void ShowDisplayLayout(bool navigator) override { log.push_back(navigator ? "display navigator" : "display"); }
  // The enumerator's number picks the colour name, so TColour must count from 0 in the order
  // green, maroon, red; a new colour needs a name here too or the index runs past the array. Text
  // and colour end up in one string, so one comparison covers both.
  void SetCounter(const std::string& text, TColour colour) override {
    static const char* const kColours[] = {"green", "maroon", "red"};
    counter = text + " " + kColours[static_cast<int>(colour)];
  }
  int Tab() const override { return tab; }
  void ShowTab(int t) override { tab = t; }
  TSize ClientSize() const override { return client; }
  void SetClientSize(TSize s) override { client = s; }
  TSize ScreenSize() const override { return screen; }
  void Close(bool saved) override { log.push_back(saved ? "close saved" : "close"); }

  std::map<TControl, TRecordedField> fields;
  std::map<TControl, std::string> texts;
  Strings log;
  std::string caption, counter;
  bool save_enabled = false;
  int tab = -1;
  // The screen size is fixed because the window size test derives its upper limit from it.
  TSize client{}, screen{1920, 1080};
};

// Keeps the last value of each setter. The flag focused is only set and not cleared here, so it
// tells that the grid has had the focus at least once.
class TRecordingList : public TEmailbrowView {
 public:
  void SetCaption(const std::string& c) override { caption = c; }
  // The data source is ignored; the two column names are joined as date, then subject, which is
  // the form the list tests compare.
  void ShowGrid(data::TDataSource*, const std::string& date, const std::string& subject) override {
    grid = date + "," + subject;
  }
  void SetSendVisible(bool v) override { send_visible = v; }
  void SetChangeEnabled(bool e) override { change = e; }
  void SetAddFromEnabled(bool e) override { add_from = e; }
  void FocusGrid() override { focused = true; }
  std::string caption, grid;
  bool send_visible = false, change = false, add_from = false, focused = false;
};

// Common ground for the editor, list and spell check tests: the real tables of the data folder, a
// recorded access check, and an editor logic that talks to the recording view.
class MessageRules : public shell::testing::ShellFolderTest {
 protected:
  // The base set-up has to run first, since the editor is built from Mod() and ProgramState().
  void SetUp() override {
    ShellFolderTest::SetUp();
    shell::SetAccessCheck(&access_);
    editor_ = std::make_unique<TEmaildetLogic>(editor_view_, Mod(), shell::ProgramState());
  }
  // Undone in the reverse order: the editor goes before the base tears down what it was built on,
  // and the access check is unhooked because it points to a member of this fixture.
  void TearDown() override {
    editor_.reset();
    shell::SetAccessCheck(nullptr);
    ShellFolderTest::TearDown();
  }
  // A stored message; sent ones carry a date.
  void AddMessage(bool sms, const std::string& subject, const std::string& body, bool sent,
                  const std::string& files = "") {
    // Both media share this helper; the table and the field prefix follow sms. The files argument
    // has no effect for an SMS, and each e-mail gets the same recipient.
    components::TBRDBTable& t = sms ? *Mod().tblSms : *Mod().tblEmail;
    t.Append();
    t.FieldByName(sms ? "smssubject" : "emailsubject")->SetAsString(subject);
    t.FieldByName(sms ? "smsmess" : "emailmess")->SetAsString(body);
    if (!sms && !files.empty()) t.FieldByName("emailfile")->SetAsString(files);
    if (!sms) t.FieldByName("emailto")->SetAsString("list@example.com");
    // The date is all that makes a message count as sent. Without it the field stays null, which
    // the rules under test read as unsent.
    if (sent)
      t.FieldByName(sms ? "smsdate" : "emaildate")->SetAsDateTime(data::EncodeDate(2024, 5, 6) +
                                                                  data::EncodeTime(9, 30, 0, 0));
    t.Post();
  }
  // Plays the user filling in a control. The text must be in the view before the handlers run,
  // because they read it from there; the body also gets the change event, which brings the SMS
  // counter up to date.
  void Type(M c, const std::string& text) {
    editor_view_.texts[c] = text;
    editor_->FieldLeft(c);
    if (c == M::Message) editor_->MessageChanged();
  }

  // Members are destroyed in reverse order, so the view declared before editor_ outlives the logic
  // that refers to it.
  shell::TRecordingAccessCheck access_;
  TRecordingEditor editor_view_;
  std::unique_ptr<TEmaildetLogic> editor_;
};

// --- The editor ----------------------------------------------------------------------------------

class MessageEditorRules : public MessageRules {};

TEST_F(MessageEditorRules, SubjectRules) {
  AddMessage(false, "Sent promo", "x", true);
  AddMessage(false, "Waiting promo", "x", false);
  AddMessage(true, "Waiting promo", "x", false);  // another medium's table
  struct Case {
    bool sms;
    const char* subject;
    const char* message;
  };
  // Only an unsent message in the same table blocks a subject. "Sent promo" is free for e-mail
  // because that row has a date, and free for SMS because that table lacks it. "waiting promo"
  // passes because the comparison regards case. A single space counts as blank.
  const Case cases[] = {
      {false, " ", "E-mail subject cannot be blank"},
      {true, "", "SMS subject cannot be blank"},
      {false, "Waiting promo", "Duplicate e-mail subject found"},
      {true, "Waiting promo", "Duplicate SMS subject found"},
      {false, "Sent promo", ""},
      {false, "waiting promo", ""},
      {true, "Sent promo", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    // Each round opens a new message and cancels it, so the stored rows to compare with remain the
    // three added above.
    editor_->Show(c.sms ? kSmsAdd : kEmailAdd);
    Type(M::Subject, c.subject);
    EXPECT_EQ(editor_view_.fields[M::Subject].Hint, c.message);
    // An empty expected message means no complaint, and then Save must be enabled. The default
    // body is valid, so the subject alone decides.
    EXPECT_EQ(editor_view_.save_enabled, !*c.message);
    editor_->CancelPressed();
  }
  // Changing the unsent message itself: its own subject is no duplicate.
  ASSERT_TRUE(Mod().tblEmail->Locate("emailsubject", data::TVariant("Waiting promo"), 0));
  // Change works on the table's current row, hence the Locate before it.
  editor_->Show(kEmailChange);
  EXPECT_EQ(editor_view_.caption, "Changing E-Mail Message");
  EXPECT_EQ(editor_view_.fields[M::Subject].Hint, "");
  editor_->CancelPressed();
}

TEST_F(MessageEditorRules, BodyRules) {
  struct Case {
    const char* body;
    const char* message;
  };
  // Pairing is tested before the codes. "^name^ ^" has three delimiters, an odd number, and fails
  // as non-matching; "^^name^^" has four, so it gets past that and fails on its codes. A valid
  // code may appear more than once.
  const Case cases[] = {
      {"", "Message cannot be blank"},
      {" \n ", "Message cannot be blank"},
      {"Dear ^name", "Template delimiter is non-matching"},
      {"^name^ ^", "Template delimiter is non-matching"},
      {"Dear ^Name^", "Template codes must be in lowercase and be valid"},
      {"Dear ^firstname^", "Template codes must be in lowercase and be valid"},
      {"^^name^^", "Template codes must be in lowercase and be valid"},
      {"Dear ^salutation^ ^shortname^, ^name^ and ^name^", ""},
      {"No codes at all", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageRule(c.body), c.message) << c.body;
  // The opening tag is recognised in either case, with attributes and after other text; a shorter
  // tag or the bare word is not enough.
  EXPECT_TRUE(IsHtmlBody("<HTML lang=\"en\">x"));
  EXPECT_TRUE(IsHtmlBody("text <html>"));
  EXPECT_FALSE(IsHtmlBody("<htm>"));
  EXPECT_FALSE(IsHtmlBody("html"));
}

TEST_F(MessageEditorRules, SmsCounterColours) {
  editor_->Show(kSmsAdd);
  EXPECT_EQ(editor_view_.log.front(), "sms layout");
  // The 12 characters are those of the default body, "Some message".
  EXPECT_EQ(editor_view_.counter, "Cur. 12 chars. green");
  // The cases sit on both sides of each limit: green up to 149, maroon from 150 to 159, red from
  // 160.
  const std::pair<int, const char*> cases[] = {
      {149, "Cur. 149 chars. green"}, {150, "Cur. 150 chars. maroon"}, {159, "Cur. 159 chars. maroon"},
      {160, "Cur. 160 chars. red"}};
  for (const auto& [n, counter] : cases) {
    // The count is in characters, not bytes. For 150 the text is 148 letters, one é and a line
    // feed: 150 characters, but 151 bytes in UTF-8, where é takes two. The line feed counts as
    // one.
    Type(M::Message, std::string(static_cast<size_t>(n - 2), 'a') + "é\n");
    EXPECT_EQ(editor_view_.counter, counter);
  }
  // More than 160 characters never reach the table.
  Type(M::Subject, "Long");
  // A long body does not stop Save: of the 170 letters the first 160 are stored.
  Type(M::Message, std::string(170, 'b'));
  editor_->SavePressed();
  EXPECT_EQ(Rows("select smsmess from sms where smssubject='Long'"), Strings{std::string(160, 'b')});
  editor_->CancelPressed();
}

TEST_F(MessageEditorRules, AddLoopsAndSetsTheHtmlFlag) {
  editor_->Show(kEmailAdd);
  // The count names the message being added, so it starts at 1 and moves on with a successful
  // save. The refused save below does not raise it, as the next caption is still "Count: 2".
  EXPECT_EQ(editor_view_.caption, "Adding E-Mail Message (Count: 1)");
  EXPECT_EQ(editor_view_.texts[M::Message], "Some message");
  EXPECT_EQ(editor_view_.texts[M::Subject], "New Subject");
  // The recording view starts at 0 by 0, so this size comes from the logic.
  EXPECT_EQ(editor_view_.client.Width, 643);
  EXPECT_EQ(editor_view_.client.Height, 449);
  Type(M::Subject, "Promo");
  Type(M::Message, "Dear ^Name^");
  EXPECT_FALSE(editor_view_.save_enabled);
  EXPECT_EQ(editor_view_.fields[M::Message].Hint, "Template codes must be in lowercase and be valid");
  // Pressed although the button is disabled: the logic itself must refuse an invalid message, and
  // the table stays empty.
  editor_->SavePressed();
  EXPECT_EQ(Rows("select count(*) from email"), Strings{"0"});
  Type(M::Message, "Dear ^name^");
  EXPECT_TRUE(editor_view_.save_enabled);
  editor_->SavePressed();
  EXPECT_EQ(editor_view_.caption, "Adding E-Mail Message (Count: 2)");
  EXPECT_EQ(editor_view_.texts[M::Message], "Some message");
  Type(M::Subject, "Promo 2");
  Type(M::Message, "<HTML lang=\"en\"><body>Hi ^name^</body></HTML>");
  editor_->SavePressed();
  // After a save the editor already stands on the next new message. Cancel drops that one, which
  // is why two rows are expected and not three.
  editor_->CancelPressed();
  // The third column is the html flag, set from the body's tag; the fourth shows that a newly
  // added message has no date and so is unsent.
  EXPECT_EQ(Rows("select emailsubject, emailmess, html, emaildate is null from email order by emailsubject"),
            (Strings{"Promo,Dear ^name^,False,True", "Promo 2,<HTML lang=\"en\"><body>Hi ^name^</body></HTML>,True,True"}));
}

TEST_F(MessageEditorRules, AttachmentsAreLookedUpWithoutCase) {
  // The names on disk differ in case from those typed below, so an exact lookup would fail on a
  // file system that regards case.
  std::ofstream(dir_ + "/Brochure.PDF") << "pdf";
  std::ofstream(dir_ + "/price list.txt") << "txt";
  editor_->Show(kEmailAdd);
  Type(M::Subject, "With files");
  // The list holds one path to a line; the empty line in the middle and the line end after the
  // last path are not taken for missing files.
  Type(M::Attachments, dir_ + "/brochure.pdf\n\n" + dir_ + "/PRICE LIST.TXT\n");
  EXPECT_EQ(editor_view_.fields[M::Attachments].Hint, "");
  // One missing file is enough to mark the whole list and disable Save.
  Type(M::Attachments, dir_ + "/brochure.pdf\n" + dir_ + "/gone.doc");
  EXPECT_EQ(editor_view_.fields[M::Attachments].Hint, "Some files are not present");
  EXPECT_FALSE(editor_view_.save_enabled);
  // Entering the list clears its mark until it is left again.
  editor_->FieldEntered(M::Attachments);
  EXPECT_TRUE(editor_view_.save_enabled);
  // File(s) appends the names the list lacks.
  editor_view_.texts[M::Attachments] = dir_ + "/Brochure.PDF";
  // The dialog returns two files, of which the first is already in the list, so only the second is
  // appended on a line of its own.
  dialogs_.ManyAnswers = {{dir_ + "/Brochure.PDF", dir_ + "/price list.txt"}};
  editor_->FilesPressed();
  EXPECT_EQ(editor_view_.texts[M::Attachments], dir_ + "/Brochure.PDF\n" + dir_ + "/price list.txt");
  EXPECT_EQ(dialogs_.Asked.back().Directory, dir_);
  editor_->SavePressed();
  editor_->CancelPressed();
  // Stored as typed.
  EXPECT_EQ(Rows("select emailfile from email"), Strings{dir_ + "/Brochure.PDF\n" + dir_ + "/price list.txt"});
}

TEST_F(MessageEditorRules, F2ReplacesTheBodyAfterTheQuestion) {
  std::ofstream(dir_ + "/letter.txt") << "Dear ^name^,\nHello.";
  // The byte E9 is é in Latin-1, but on its own at the end of the text it is not valid UTF-8, so
  // the reader has to fall back.
  std::ofstream(dir_ + "/latin.txt") << "Caf\xe9";
  editor_->Show(kEmailAdd);
  // Each press takes one file name and one answer, in step: the letter with No, the letter with
  // Yes, then LATIN.TXT with Yes. That file is stored in lower case.
  dialogs_.Answers = {dir_ + "/letter.txt", dir_ + "/letter.txt", dir_ + "/LATIN.TXT"};
  boxes_.Answers = {TMessageButton::No, TMessageButton::Yes, TMessageButton::Yes};
  editor_->ReplaceFromFilePressed();
  EXPECT_EQ(editor_view_.texts[M::Message], "Some message");
  // The question shows the whole path in upper case, so the data folder's name has to be raised
  // too. The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values.
  std::string upper = dir_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(BoxesShown().front(),
            "Confirm: Are you sure you want to replace the contents of this message with " + upper + "/LETTER.TXT?");
  EXPECT_EQ(dialogs_.Asked[0].Filter,
            "Text files (*.txt *.TXT);;HTM files (*.htm *.HTM);;HTML files (*.html *.HTML)");
  editor_->ReplaceFromFilePressed();
  EXPECT_EQ(editor_view_.texts[M::Message], "Dear ^name^,\nHello.");
  editor_->ReplaceFromFilePressed();  // found without regard to case, Latin-1 read as such
  EXPECT_EQ(editor_view_.texts[M::Message], "Café");
  editor_->CancelPressed();
}

TEST_F(MessageEditorRules, TheWindowSizeIsKeptWithinTheScreen) {
  struct Case {
    int width, height;
    const char* stored;  // messwidth,messheight
  };
  // The size is held between 643 by 449 and a limit taken from the screen: 1920 less 100 gives
  // 1820, and 1080 less 150 gives 930. So 500 by 300 is raised, 900 by 700 is kept and 3000 by
  // 2000 is cut.
  const Case cases[] = {{500, 300, "643,449"}, {900, 700, "900,700"}, {3000, 2000, "1820,930"}};
  for (const Case& c : cases) {
    editor_->Show(kEmailAdd);
    // Set after Show, as a user would resize the open window, because Show itself writes the
    // stored size into the view.
    editor_view_.client = {c.width, c.height};
    // Cancel stores the size as well; no save is needed for it.
    editor_->CancelPressed();
    EXPECT_EQ(Rows("select messwidth, messheight from prefer"), Strings{c.stored});
  }
  editor_->Show(kEmailAdd);
  EXPECT_EQ(editor_view_.client.Width, 1820);
  EXPECT_EQ(editor_view_.client.Height, 930);
  editor_->CancelPressed();
  EXPECT_EQ(Rows("select count(*) from email"), Strings{"0"});
}

TEST_F(MessageEditorRules, DisplayFollowsTheNavigator) {
  AddMessage(false, "First", "one", true);
  AddMessage(false, "Second", "two", false);
  // With no index named, First and Next go through the two rows in the order they were added,
  // which the steps below rely on.
  Mod().tblEmail->SetIndexName("");
  Mod().tblEmail->First();
  editor_->Show(kEmailDisplay);
  EXPECT_EQ(editor_view_.caption, "Displaying E-Mail Message");
  // Comparing the whole log also shows that no control was focused or selected in display mode.
  EXPECT_EQ(editor_view_.log, Strings{"display navigator"});
  EXPECT_EQ(editor_view_.texts[M::Date], "06/05/2024 09:30:00");
  // As if the user had turned to another tab; moving to another row must bring back tab 0.
  editor_view_.tab = 1;
  // The table is moved directly and no handler of the editor is called, so the editor has to
  // follow the table's own row changes.
  Mod().tblEmail->Next();
  EXPECT_EQ(editor_view_.texts[M::Subject], "Second");
  EXPECT_EQ(editor_view_.texts[M::Date], "");
  EXPECT_EQ(editor_view_.tab, 0);
  editor_->SavePressed();
  editor_->CancelPressed();
  // From the send job's View there is no navigator.
  editor_->Show(kSmsView);
  // The log still holds the entries of the first display, so only its last one belongs to this
  // Show.
  EXPECT_EQ(editor_view_.log.back(), "display");
  editor_->CancelPressed();
}

// --- The list ----------------------------------------------------------------------------------

class MessageListRules : public MessageRules {
 protected:
  // The list opens other forms by name through the factory. The placeholders put the name and tag
  // into opened_ instead of creating real windows.
  void SetUp() override {
    MessageRules::SetUp();
    shell::RegisterPlaceholder(forms_, "TfrmEmaildet", &opened_);
    shell::RegisterPlaceholder(forms_, "TfrmMailsend", &opened_);
    list_ = std::make_unique<TEmailbrowLogic>(list_view_, Mod(), forms_);
  }
  shell::TFormFactory forms_;
  Strings opened_;
  TRecordingList list_view_;
  std::unique_ptr<TEmailbrowLogic> list_;
};

TEST_F(MessageListRules, CaptionsAndButtonsByCode) {
  struct Case {
    int tag;
    const char* caption;
    const char* grid;
    bool send;
  };
  // The code decides two things: the medium sets the table's columns, and manage or send sets the
  // caption's wording and whether the Send button is visible.
  const Case cases[] = {
      {kEmailManage, "Manage E-Mail Messages", "emaildate,emailsubject", false},
      {kEmailSend, "Send/Maintain E-Mail Message", "emaildate,emailsubject", true},
      {kSmsManage, "Manage SMS Messages", "smsdate,smssubject", false},
      {kSmsSend, "Send/Maintain SMS Message", "smsdate,smssubject", true},
  };
  for (const Case& c : cases) {
    list_->Show(c.tag);
    EXPECT_EQ(list_view_.caption, c.caption);
    EXPECT_EQ(list_view_.grid, c.grid);
    EXPECT_EQ(list_view_.send_visible, c.send);
    EXPECT_TRUE(list_view_.focused);
  }
  // Change for an unsent row, Add From for a sent one.
  AddMessage(false, "Sent", "x", true);
  AddMessage(false, "Unsent", "x", false);
  list_->Show(kEmailManage);
  ASSERT_TRUE(Mod().tblEmail->Locate("emailsubject", data::TVariant("Sent"), 0));
  // There is no grid to report the move made by Locate, so the test passes the event on by hand.
  list_->RowChanged();
  EXPECT_FALSE(list_view_.change);
  EXPECT_TRUE(list_view_.add_from);
  // Called although the button is disabled: the logic itself must not open a sent message for
  // change.
  list_->ChangePressed();
  EXPECT_TRUE(opened_.empty());
  ASSERT_TRUE(Mod().tblEmail->Locate("emailsubject", data::TVariant("Unsent"), 0));
  list_->RowChanged();
  EXPECT_TRUE(list_view_.change);
  EXPECT_FALSE(list_view_.add_from);
  list_->AddPressed();
  list_->ChangePressed();
  list_->DisplayPressed();
  EXPECT_EQ(opened_, (Strings{"TfrmEmaildet tag 800010", "TfrmEmaildet tag 800015", "TfrmEmaildet tag 800020"}));
  // The right asked for has the same number as the form's tag. There are three entries for four
  // presses, so Change on the sent row was turned away without asking.
  EXPECT_EQ(access_.Asked, (Strings{"800010 0", "800015 0", "800020 0"}));
  // A refused right opens nothing.
  access_.Answers = {false};
  list_->AddPressed();
  EXPECT_EQ(opened_.size(), 3u);
}

TEST_F(MessageListRules, AddFromCopiesASentMessage) {
  AddMessage(false, "Promo", "Dear ^name^", true, "/data/brochure.pdf");
  AddMessage(false, "Draft", "x", false);
  list_->Show(kEmailSend);
  ASSERT_TRUE(Mod().tblEmail->Locate("emailsubject", data::TVariant("Draft"), 0));
  // The draft has no date, so there is a warning and no copy. The right is asked for all the same,
  // which accounts for the first of the two entries compared below.
  list_->AddFromPressed();
  EXPECT_EQ(BoxesShown(), Strings{"Warning: E-mail not sent yet"});
  ASSERT_TRUE(Mod().tblEmail->Locate("emailsubject", data::TVariant("Promo"), 0));
  list_->AddFromPressed();
  EXPECT_EQ(access_.Asked, (Strings{"800005 0", "800005 0"}));
  // The copy takes over body, files and recipients and gets " (Re-Send)" after its subject. Date
  // and log stay null, which makes it an unsent message that can be changed.
  EXPECT_EQ(Rows("select emailsubject, emailmess, emailfile, emailto, emaildate is null, emaillog is null from email "
                 "where emailsubject='Promo (Re-Send)'"),
            Strings{"Promo (Re-Send),Dear ^name^,/data/brochure.pdf,list@example.com,True,True"});
  EXPECT_TRUE(list_view_.change);  // the copy is the current row, unsent
  // SMS the same, without attachments.
  AddMessage(true, "Alert", "Hi ^name^", true);
  list_->Show(kSmsSend);
  ASSERT_TRUE(Mod().tblSms->Locate("smssubject", data::TVariant("Alert"), 0));
  list_->AddFromPressed();
  EXPECT_EQ(Rows("select smssubject, smsmess, smsdate is null from sms where smssubject='Alert (Re-Send)'"),
            Strings{"Alert (Re-Send),Hi ^name^,True"});
}

TEST_F(MessageListRules, SendAndDelete) {
  AddMessage(true, "Sent", "x", true);
  AddMessage(true, "Unsent", "x", false);
  list_->Show(kSmsSend);
  ASSERT_TRUE(Mod().tblSms->Locate("smssubject", data::TVariant("Sent"), 0));
  // A message with a date is not sent again: the warning comes up, and opened_ later holds only
  // the unsent row's form.
  list_->SendPressed();
  EXPECT_EQ(BoxesShown(), Strings{"Warning: SMS already sent"});
  ASSERT_TRUE(Mod().tblSms->Locate("smssubject", data::TVariant("Unsent"), 0));
  list_->SendPressed();
  EXPECT_EQ(opened_, Strings{"TfrmMailsend tag 900030"});
  boxes_.Shown.clear();
  list_->DeletePressed();  // No, the default
  EXPECT_EQ(BoxesShown(), Strings{"Confirm: Are you sure you want to delete this SMS message?"});
  EXPECT_EQ(Rows("select count(*) from sms"), Strings{"2"});
  // With Yes the current row goes. That is still "Unsent", found by the last Locate, so "Sent" is
  // what remains.
  boxes_.Answers = {TMessageButton::Yes};
  list_->DeletePressed();
  EXPECT_EQ(Rows("select smssubject from sms"), Strings{"Sent"});
  EXPECT_EQ(access_.Asked, (Strings{"900025 0", "900025 0"}));
  list_->Show(kEmailManage);
  // Added after Show, so the new e-mail is the current row when Delete is pressed; the question's
  // wording follows the medium.
  AddMessage(false, "Mail", "x", false);
  boxes_.Shown.clear();
  list_->DeletePressed();
  EXPECT_EQ(BoxesShown(), Strings{"Confirm: Are you sure you want to delete this e-mail message?"});
}

// --- The spell check dialog ------------------------------------------------------------------------

class TRecordingSpell : public TSpellCheckView {
 public:
  // Records the first suggestion only, so a log line reads: word in 'context' -> first suggestion.
  void ShowWord(const std::string& word, const std::string& context, const Strings& suggestions) override {
    log.push_back(word + " in '" + context + "' -> " + (suggestions.empty() ? "" : suggestions.front()));
  }
  void Close(bool changed) override { log.push_back(changed ? "close changed" : "close"); }
  Strings log;
};

class SpellCheckDialog : public MessageRules {
 protected:
  void SetUp() override {
    MessageRules::SetUp();
    // GTEST_SKIP returns from SetUp, so checker_ stays null; the test body, which dereferences it,
    // is then not run.
    if (!spell::DictionaryPresent(spell::BritishDictionary()))
      GTEST_SKIP() << "the British dictionary (" << spell::BritishDictionary().dic
                   << ") is not installed: scripts/install-deps.sh installs hunspell-en-gb";
    // The user's own words go to a file under the data folder, where the walk test reads it back.
    checker_ = std::make_unique<spell::SpellChecker>(spell::BritishDictionary(), dir_ + "/words/words.txt");
  }
  std::unique_ptr<spell::SpellChecker> checker_;
  TRecordingSpell view_;
};

TEST_F(SpellCheckDialog, WalksTheUnknownWords) {
  TSpellCheckLogic logic(view_, *checker_, "Dear ^name^,\nTeh colour of Kedaiku is grey. Teh end, Kedaiku.");
  logic.Start();
  // The context is the line that holds the word, not the whole body, and the template code on the
  // first line is not reported.
  EXPECT_EQ(view_.log, Strings{"Teh in 'Teh colour of Kedaiku is grey. Teh end, Kedaiku.' -> The"});
  // Replaces this occurrence only and moves on, so the second "Teh" is still shown later and,
  // being ignored, stays in the text.
  logic.ReplacePressed("The");
  logic.AddPressed();  // Kedaiku: both occurrences accepted from now on
  logic.IgnorePressed();
  // Four entries: "Teh", "Kedaiku", the second "Teh" and the close. The second "Kedaiku" is passed
  // over because the word was added.
  EXPECT_EQ(view_.log.size(), 4u);
  // Only the start is compared, as the suggestions for this word depend on the installed
  // dictionary.
  EXPECT_EQ(view_.log[1].substr(0, 8), "Kedaiku ");
  EXPECT_EQ(view_.log[2].substr(0, 4), "Teh ");
  EXPECT_EQ(view_.log.back(), "close changed");
  EXPECT_EQ(logic.Text(), "Dear ^name^,\nThe colour of Kedaiku is grey. Teh end, Kedaiku.");
  EXPECT_EQ(BoxesShown(), Strings{"Information: The spelling check is complete."});
  std::ifstream list(dir_ + "/words/words.txt");
  std::string word;
  std::getline(list, word);
  EXPECT_EQ(word, "Kedaiku");
}

TEST_F(SpellCheckDialog, ACorrectBodyEndsAtOnceAndCloseKeepsReplacements) {
  TSpellCheckLogic good(view_, *checker_, "The colour is grey, ^name^.");
  // With no unknown word, Start goes straight to the close and reports no change.
  good.Start();
  EXPECT_EQ(view_.log, Strings{"close"});
  view_.log.clear();
  TSpellCheckLogic logic(view_, *checker_, "Teh cat adn teh dog");
  logic.Start();
  logic.ReplacePressed("The");
  // The walk stands at "adn" by now. Closing there keeps the replacement already made, leaves the
  // rest of the text as it was and clears the current word.
  logic.ClosePressed();
  EXPECT_EQ(view_.log.back(), "close changed");
  EXPECT_EQ(logic.Text(), "The cat adn teh dog");
  EXPECT_EQ(logic.CurrentWord(), "");
}

}  // namespace
}  // namespace brask::messaging
