/*
 * Checks what data links and data sources pass on when the dataset behind them opens, moves, edits
 * or closes. Notifications travel from the dataset through a TDataSource to its links, and
 * RecordingLink turns them into text that is compared with an expected string. The scenario table
 * covers plain links, and separate tests cover the source's own events, a link bound to one field,
 * and a detail table that follows its master. The contact table from the fixture serves as the
 * dataset, or as the detail, throughout.
 */
#include "platform/dataset/data_link.h"

#include <gtest/gtest.h>

#include "data_set_fixture.h"
#include "platform/dataset/data_source.h"

namespace brask::data {
namespace {

// A link that writes what it is told as text.
class RecordingLink : public TDataLink {
 public:
  explicit RecordingLink(std::vector<std::string>* log) : log_(log) {}

 protected:
  // Active() is read at the moment of the call, so the text also shows that the state had already
  // changed when the link was told.
  void ActiveChanged() override { log_->push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { log_->push_back(Editing() ? "editing" : "not editing"); }
  void DataSetChanged() override { log_->push_back("dataset"); }
  void DataSetScrolled(int distance) override { log_->push_back("scrolled " + std::to_string(distance)); }
  // A null field stands for the whole record and is logged as "*".
  void RecordChanged(TField* f) override { log_->push_back("record " + (f ? f->FieldName() : std::string("*"))); }
  void CheckBrowseMode() override { log_->push_back("check"); }
  void UpdateData() override { log_->push_back("update"); }

 private:
  std::vector<std::string>* log_;
};

// One scenario: act receives a closed dataset that is already linked, so it has to open the
// dataset itself, and the opening shows up as the leading "active".
struct LinkCase {
  const char* name;
  std::function<void(TMemDataSet&)> act;
  const char* expected;
};

const LinkCase kLinkCases[] = {
    {"open", [](TMemDataSet& d) { d.Open(); }, "active"},
    {"scroll", [](TMemDataSet& d) { d.Open(); d.Next(); }, "active; check; scrolled 1"},
    {"edit, change, post",
     [](TMemDataSet& d) {
       d.Open();
       // Edit accounts for "check; editing; record *" and the assignment for "record name". Post
       // begins with "update", which gives a control the chance to write its pending text before
       // the record is stored.
       d.Edit();
       d.FieldByName("name")->SetAsString("Amy");
       d.Post();
     },
     "active; check; editing; record *; record name; update; check; not editing; dataset"},
    {"cancel an insert",
     [](TMemDataSet& d) {
       d.Open();
       // Starting and cancelling an insert both end in "dataset" rather than "record *", because
       // the set of rows shown has changed and not just one record.
       d.Insert();
       d.Cancel();
     },
     "active; check; editing; dataset; check; not editing; dataset"},
    {"disabled controls hear one change at the end",
     [](TMemDataSet& d) {
       d.Open();
       // Nothing from here to EnableControls reaches the link, not even the change into edit state
       // and back. One "dataset" makes up for it all.
       d.DisableControls();
       d.Next();
       d.Edit();
       d.Cancel();
       d.Last();
       d.EnableControls();
     },
     "active; dataset"},
    {"close", [](TMemDataSet& d) { d.Open(); d.Close(); }, "active; inactive"},
    {"a block read shows the controls only where it ended",
     [](TMemDataSet& d) {
       d.Open();
       d.SetBlockReadSize(5);
       // Moves during a block read are not reported as "scrolled"; the single "dataset" comes
       // last.
       d.Next();
       d.Next();
       d.SetBlockReadSize(0);
     },
     "active; check; check; check; dataset"},
    {"a relabelled field changes the layout",
     [](TMemDataSet& d) {
       d.Open();
       d.FieldByName("name")->SetDisplayLabel("Contact");
       // Setting the same label again is no change, so only one "dataset" is expected for the two
       // calls.
       d.FieldByName("name")->SetDisplayLabel("Contact");
     },
     "active; dataset"},
};

TEST(DataLinks, EventsPerScenario) {
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    auto ds = MakeContacts();
    TDataSource source(nullptr);
    source.SetDataSet(ds.get());
    std::vector<std::string> log;
    RecordingLink link(&log);
    // The link is attached before act runs, so that it hears the opening.
    link.SetDataSource(&source);
    c.act(*ds);
    EXPECT_EQ(c.expected, Joined(log));
    // Detaching comes after the comparison, so a notice it may cause is not part of the expected
    // text.
    link.SetDataSource(nullptr);
  }
}

TEST(DataLinks, DataSourceStateAndEvents) {
  auto ds = MakeContacts();
  TDataSource source(nullptr);
  std::vector<std::string> log;
  source.OnStateChange = [&](TDataSource* s) { log.push_back(std::string("state ") + DataSetStateName(s->State())); };
  source.OnDataChange = [&](TDataSource*, TField* f) { log.push_back("data " + (f ? f->FieldName() : std::string("*"))); };
  source.SetDataSet(ds.get());
  ds->Open();
  source.Edit();  // AutoEdit
  ds->FieldByName("name")->SetAsString("Amy");
  // A disabled source reports dsInactive although the dataset goes on editing; once enabled again
  // it shows dsEdit.
  source.SetEnabled(false);
  EXPECT_EQ("state dsBrowse; data *; state dsEdit; data *; data name; state dsInactive", Joined(log));
  source.SetEnabled(true);
  EXPECT_EQ(dsEdit, source.State());
  // The dataset is freed while still in edit state and attached. The source has to drop its
  // pointer by itself.
  ds.reset();  // a freed dataset leaves its sources
  EXPECT_EQ(nullptr, source.DataSet());
  EXPECT_EQ(dsInactive, source.State());
}

TEST(DataLinks, FieldLinkFollowsItsField) {
  auto ds = MakeContacts();
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TFieldDataLink link;
  link.SetFieldName("name");
  std::string shown;        // the control's text
  std::vector<std::string> log;
  link.OnDataChange = [&](TFieldDataLink* l) { shown = l->Field() ? l->Field()->AsString() : ""; };
  link.OnEditingChange = [&](TFieldDataLink* l) { log.push_back(l->Editing() ? "editing" : "not editing"); };
  // Plays the control writing its text back. It runs during Post, and only matters once the link
  // was marked as modified.
  link.OnUpdateData = [&](TFieldDataLink* l) { l->Field()->SetAsString(shown); };
  link.OnFocusControl = [&](TFieldDataLink*) { log.push_back("focus"); };
  link.SetDataSource(&source);
  ds->Open();
  EXPECT_EQ("Ann", shown);
  ds->Next();
  EXPECT_EQ("Bob", shown);
  // The user types: the control edits, marks the link modified, and the
  // post writes the text into the field first.
  ASSERT_TRUE(link.Edit());
  // Changes just the control's text; the field still holds "Bob" until Post asks the link for its
  // data.
  shown = "Bert";
  link.Modified();
  ds->Post();
  // Stored counts rows from 0, so 1 is Bob's row.
  EXPECT_EQ(TVariant("Bert"), ds->Stored(1, "name"));
  // A required field left empty focuses its control.
  ds->Insert();
  EXPECT_EQ("error: tblContact: Field 'name' must have a value", Outcome([&] { ds->Post(); }));
  // The first pair belongs to the edit and post of Bert, and the second "editing" to the insert.
  // The failed Post leaves the insert open, so "focus" follows without a "not editing".
  EXPECT_EQ("editing; not editing; editing; focus", Joined(log));
  ds->Cancel();
  ds->Close();
  EXPECT_EQ(nullptr, link.Field());
}

TEST(MasterDetail, DetailFollowsMaster) {
  auto companies = std::make_unique<TMemDataSet>(nullptr, std::vector<TMemDataSet::Column>{{"record", ftInteger},
                                                                                           {"coname", ftString, 20}});
  companies->SetName("tblCompany");
  companies->AddRow({10, "Acme"});
  companies->AddRow({20, "Bolt"});
  companies->AddRow({30, "Crane"});
  TDataSource companySource(nullptr);
  companySource.SetDataSet(companies.get());
  auto contacts = MakeContacts();
  contacts->SetMasterSource(&companySource);
  // The first argument names the master's field and the second the detail's: contacts are limited
  // to rows whose corecno equals the current company's record.
  contacts->SetMasterFields("record", "corecno");
  companies->Open();
  contacts->Open();

  // Reads the detail through its cursor, so a call also moves contacts to its end. Each name is
  // followed by a space, as in "Ann Bob ".
  auto names = [&] {
    std::string s;
    for (contacts->First(); !contacts->Eof(); contacts->Next()) s += contacts->FieldByName("name")->AsString() + " ";
    return s;
  };
  EXPECT_EQ("Ann Bob ", names());
  companies->Next();
  EXPECT_EQ("Cid ", names());
  companies->Next();
  EXPECT_TRUE(contacts->IsEmpty());
  // A new detail row starts with its master's key.
  contacts->Append();
  EXPECT_EQ(30, contacts->FieldByName("corecno")->AsInteger());
  contacts->FieldByName("name")->SetAsString("Dot");
  // Scrolling the master posts the pending detail row first.
  companies->Prior();
  EXPECT_EQ(dsBrowse, contacts->State());
  // Dot became the fourth stored row and kept key 30, although the master now stands on 20. The
  // list below therefore shows Cid alone.
  EXPECT_EQ(TVariant(30), contacts->Stored(3, "corecno"));
  EXPECT_EQ("Cid ", names());
  // A master field that is not among the link's fields leaves the detail alone.
  companies->Edit();
  const int changes = contacts->master_changes;
  companies->FieldByName("coname")->SetAsString("Bolts");
  EXPECT_EQ(changes, contacts->master_changes);
  // The detail follows the master's edited value before it is posted: with 10 in the field it
  // lists Acme's contacts again.
  companies->FieldByName("record")->SetAsInteger(10);
  EXPECT_EQ(changes + 1, contacts->master_changes);
  EXPECT_EQ("Ann Bob ", names());
  companies->Cancel();
  // Closing the master lifts the restriction.
  companies->Close();
  // Three rows from the fixture plus Dot.
  EXPECT_EQ(4, contacts->RecordCount());
  // Linking the master to its own detail would be circular, from either end.
  TDataSource contactSource(nullptr);
  contactSource.SetDataSet(contacts.get());
  // The first attempt would make companies depend on contacts, which already depends on companies.
  // The second would make contacts its own master. A refused assignment leaves the source on its
  // former dataset.
  EXPECT_EQ("error: tblCompany: Circular data links are not allowed",
            Outcome([&] { companies->SetMasterSource(&contactSource); }));
  EXPECT_EQ("error: Circular datalinks are not allowed", Outcome([&] { companySource.SetDataSet(contacts.get()); }));
  EXPECT_EQ(companies.get(), companySource.DataSet());
  contactSource.SetDataSet(nullptr);
}

}  // namespace
}  // namespace brask::data
