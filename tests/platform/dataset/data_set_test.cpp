/*
 * Checks the dataset's state machine, events, cursor, editing and fields against an in-memory
 * table. Two tables drive the broad checks: one crosses operations with starting states, the other
 * lists scenarios with their expected events, outcome and final state. Outcome turns exceptions
 * into text, so successes and failures are compared in the same way. The later tests look at
 * single topics, such as the record window, bookmarks, calculated fields and filtering, and one
 * long walk compares the cursor with a plain list.
 */
#include "platform/dataset/data_set.h"

#include <gtest/gtest.h>

#include <functional>
#include <algorithm>
#include <map>

#include "data_set_fixture.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/stream.h"

namespace brask::data {
namespace {

// Puts a fresh contact table into a named starting state.
std::unique_ptr<TMemDataSet> InState(const std::string& state) {
  // Starts on the first row when opened. "browse" matches none of the tests below and is simply
  // the opened table, and so would be a misspelled state name.
  auto ds = MakeContacts();
  if (state == "closed") return ds;
  if (state == "empty") {
    // This table has no required field, and no name is set on it, which is why its expected error
    // lacks the "tblContact: " prefix.
    auto empty = std::make_unique<TMemDataSet>(nullptr, std::vector<TMemDataSet::Column>{{"id", ftInteger},
                                                                                         {"name", ftString, 10}});
    empty->Open();
    return empty;
  }
  ds->Open();
  if (state == "edit") ds->Edit();
  if (state == "insert") ds->Insert();
  // Set after opening, so that only the later operation meets the restriction.
  if (state == "read-only") ds->read_only = true;
  if (state == "block-read") ds->SetBlockReadSize(10);
  return ds;
}

const std::map<std::string, std::function<void(TDataSet&)>>& Operations() {
  // Built once, on the first call, and handed out by reference.
  static const std::map<std::string, std::function<void(TDataSet&)>> ops = {
      {"Edit", [](TDataSet& d) { d.Edit(); }},
      {"Insert", [](TDataSet& d) { d.Insert(); }},
      {"Append", [](TDataSet& d) { d.Append(); }},
      {"Post", [](TDataSet& d) { d.Post(); }},
      {"Cancel", [](TDataSet& d) { d.Cancel(); }},
      {"Delete", [](TDataSet& d) { d.Delete(); }},
      {"Next", [](TDataSet& d) { d.Next(); }},
      {"SetName", [](TDataSet& d) { d.FieldByName("name")->SetAsString("Zed"); }},
      {"CheckBrowseMode", [](TDataSet& d) { d.CheckBrowseMode(); }},
  };
  return ops;
}

// One cell of the operation and state grid. expected holds a state name when the operation
// succeeds and the text from Outcome when it throws.
struct StateCase {
  const char* state;
  const char* op;
  const char* expected;  // resulting state, or the error
};

// Operation x state -> result. The Post rows of "insert" fail because the
// required name is missing; "edit" rows post the unchanged record.
const StateCase kStateCases[] = {
    {"closed", "Edit", "error: tblContact: Cannot perform this operation on a closed dataset"},
    {"closed", "Insert", "error: tblContact: Cannot perform this operation on a closed dataset"},
    {"closed", "Next", "error: tblContact: Cannot perform this operation on a closed dataset"},
    {"closed", "Delete", "error: tblContact: Cannot perform this operation on a closed dataset"},
    {"closed", "Post", "error: tblContact: Dataset not in edit or insert mode"},
    {"closed", "Cancel", "dsInactive"},
    {"browse", "Edit", "dsEdit"},
    {"browse", "Insert", "dsInsert"},
    {"browse", "Append", "dsInsert"},
    {"browse", "Post", "error: tblContact: Dataset not in edit or insert mode"},
    {"browse", "Cancel", "dsBrowse"},
    {"browse", "Delete", "dsBrowse"},
    {"browse", "Next", "dsBrowse"},
    {"browse", "SetName", "error: tblContact: Dataset not in edit or insert mode"},
    {"browse", "CheckBrowseMode", "dsBrowse"},
    {"empty", "Edit", "dsInsert"},  // editing an empty dataset inserts
    {"empty", "Delete", "error: Cannot perform this operation on an empty dataset"},
    {"empty", "Next", "dsBrowse"},
    {"edit", "Edit", "dsEdit"},
    {"edit", "Insert", "dsInsert"},  // the unchanged edit is cancelled first
    {"edit", "Post", "dsBrowse"},
    {"edit", "Cancel", "dsBrowse"},
    {"edit", "Delete", "dsBrowse"},
    {"edit", "Next", "dsBrowse"},
    {"edit", "SetName", "dsEdit"},
    {"edit", "CheckBrowseMode", "dsBrowse"},
    {"insert", "Post", "error: tblContact: Field 'name' must have a value"},
    {"insert", "Cancel", "dsBrowse"},
    {"insert", "Delete", "dsBrowse"},  // deleting a new record cancels it
    {"insert", "Next", "dsBrowse"},    // an unchanged new record is dropped
    {"insert", "SetName", "dsInsert"},
    {"read-only", "Edit", "error: tblContact: Cannot modify a read-only dataset"},
    {"read-only", "Insert", "error: tblContact: Cannot modify a read-only dataset"},
    {"read-only", "Delete", "error: tblContact: Cannot modify a read-only dataset"},
    {"read-only", "Next", "dsBrowse"},
    {"block-read", "Next", "dsBlockRead"},
    {"block-read", "SetName", "error: tblContact: Dataset not in edit or insert mode"},
    {"block-read", "Edit", "dsEdit"},
};

TEST(DataSetStates, OperationByStateTable) {
  for (const StateCase& c : kStateCases) {
    SCOPED_TRACE(std::string(c.state) + " / " + c.op);
    auto ds = InState(c.state);
    // An operation name missing from the map makes at() throw inside Outcome, so it shows up as a
    // mismatch in this row and does not end the loop.
    const std::string outcome = Outcome([&] { Operations().at(c.op)(*ds); });
    // An empty outcome means success, and then the resulting state is compared. Cancel on a closed
    // dataset, for example, throws nothing and gives "dsInactive".
    EXPECT_EQ(c.expected, outcome.empty() ? DataSetStateName(ds->State()) : outcome);
  }
}

// One scenario, run on a contact table that is open on its first row. arrange may be null when no
// special handlers or failures are needed.
struct EventCase {
  const char* name;
  std::function<void(TMemDataSet&, std::vector<std::string>&)> arrange;  // after open, before recording
  std::function<void(TMemDataSet&)> act;
  const char* expected;  // events | outcome | final state
};

void AbortIn(TDataSetNotifyEvent& event, std::vector<std::string>& log, const char* name) {
  // Replaces the recorder that RecordEvents installed, so it logs the event's name itself before
  // aborting.
  event = [&log, name](TDataSet*) {
    log.push_back(name);
    Abort();
  };
}

// The middle part of an expected text is the outcome and is empty on success, which leaves two
// spaces between the bars. The two spaces are part of the comparison.
const EventCase kEventCases[] = {
    {"edit and post", nullptr,
     [](TMemDataSet& d) {
       d.Edit();
       d.FieldByName("name")->SetAsString("Amy");
       d.Post();
     },
     "BeforeEdit; AfterEdit; BeforePost; AfterPost |  | dsBrowse"},
    {"insert and cancel", nullptr,
     [](TMemDataSet& d) {
       // A new record also means leaving the current one, so the scroll events are nested inside
       // the insert events. OnNewRecord comes before AfterInsert, when defaults can still be
       // filled in.
       d.Insert();
       d.Cancel();
     },
     "BeforeInsert; BeforeScroll; OnNewRecord; AfterInsert; AfterScroll; BeforeCancel; AfterCancel |  | dsBrowse"},
    {"append and post", nullptr,
     [](TMemDataSet& d) {
       d.Append();
       d.FieldByName("name")->SetAsString("Dee");
       d.Post();
     },
     "BeforeInsert; BeforeScroll; OnNewRecord; AfterInsert; AfterScroll; BeforePost; AfterPost |  | dsBrowse"},
    {"delete", nullptr, [](TMemDataSet& d) { d.Delete(); },
     "BeforeDelete; BeforeScroll; AfterDelete; AfterScroll |  | dsBrowse"},
    {"next", nullptr, [](TMemDataSet& d) { d.Next(); }, "BeforeScroll; AfterScroll |  | dsBrowse"},
    {"refresh", nullptr, [](TMemDataSet& d) { d.Refresh(); }, "BeforeRefresh; AfterRefresh |  | dsBrowse"},
    {"close", nullptr, [](TMemDataSet& d) { d.Close(); }, "BeforeClose; AfterClose |  | dsInactive"},
    {"modified edit posted by scrolling", nullptr,
     [](TMemDataSet& d) {
       d.Edit();
       d.FieldByName("name")->SetAsString("Amy");
       // Moving off a modified record posts it first, so both post events come before
       // BeforeScroll.
       d.Next();
     },
     "BeforeEdit; AfterEdit; BeforePost; AfterPost; BeforeScroll; AfterScroll |  | dsBrowse"},
    {"abort in BeforeEdit", [](TMemDataSet& d, std::vector<std::string>& log) { AbortIn(d.BeforeEdit, log, "BeforeEdit"); },
     [](TMemDataSet& d) { d.Edit(); }, "BeforeEdit | abort | dsBrowse"},
    {"abort in BeforeInsert",
     [](TMemDataSet& d, std::vector<std::string>& log) { AbortIn(d.BeforeInsert, log, "BeforeInsert"); },
     [](TMemDataSet& d) { d.Insert(); }, "BeforeInsert | abort | dsBrowse"},
    {"abort in BeforePost", [](TMemDataSet& d, std::vector<std::string>& log) { AbortIn(d.BeforePost, log, "BeforePost"); },
     [](TMemDataSet& d) {
       d.Edit();
       // An abort in BeforePost stops before anything is stored and leaves the dataset in dsEdit,
       // so the user's changes are not lost.
       d.Post();
     },
     "BeforeEdit; AfterEdit; BeforePost | abort | dsEdit"},
    {"abort in BeforeDelete",
     [](TMemDataSet& d, std::vector<std::string>& log) { AbortIn(d.BeforeDelete, log, "BeforeDelete"); },
     [](TMemDataSet& d) { d.Delete(); }, "BeforeDelete | abort | dsBrowse"},
    {"abort in BeforeScroll",
     [](TMemDataSet& d, std::vector<std::string>& log) { AbortIn(d.BeforeScroll, log, "BeforeScroll"); },
     [](TMemDataSet& d) { d.Next(); }, "BeforeScroll | abort | dsBrowse"},
    {"abort in BeforeClose", [](TMemDataSet& d, std::vector<std::string>& log) { AbortIn(d.BeforeClose, log, "BeforeClose"); },
     [](TMemDataSet& d) { d.Close(); }, "BeforeClose | abort | dsBrowse"},
    {"post error retried",
     [](TMemDataSet& d, std::vector<std::string>& log) {
       // One failure is planned: the first attempt calls OnPostError, daRetry runs the post again,
       // and the second attempt succeeds. BeforePost is not repeated for the retry.
       d.fail_post = 1;
       d.OnPostError = [&log](TDataSet*, const std::exception& e, TDataAction& a) {
         log.push_back(std::string("OnPostError(") + e.what() + ")");
         a = daRetry;
       };
     },
     [](TMemDataSet& d) {
       d.Edit();
       d.Post();
     },
     "BeforeEdit; AfterEdit; BeforePost; OnPostError(tblContact: Key violation); AfterPost |  | dsBrowse"},
    {"post error aborted",
     [](TMemDataSet& d, std::vector<std::string>& log) {
       d.fail_post = 1;
       d.OnPostError = [&log](TDataSet*, const std::exception&, TDataAction& a) {
         log.push_back("OnPostError");
         // daAbort ends the post as a silent abort, so the outcome is "abort" instead of the key
         // violation's text, and the edit stays open.
         a = daAbort;
       };
     },
     [](TMemDataSet& d) {
       d.Edit();
       d.Post();
     },
     "BeforeEdit; AfterEdit; BeforePost; OnPostError | abort | dsEdit"},
    {"edit error failed",
     [](TMemDataSet& d, std::vector<std::string>& log) {
       d.fail_edit = 1;
       // The handler leaves the action as it was, and the original error then reaches the caller.
       // The dataset never entered edit state.
       d.OnEditError = [&log](TDataSet*, const std::exception&, TDataAction&) { log.push_back("OnEditError"); };
     },
     [](TMemDataSet& d) { d.Edit(); },
     "BeforeEdit; OnEditError | error: tblContact: Record locked by another user | dsBrowse"},
    {"delete error retried",
     [](TMemDataSet& d, std::vector<std::string>& log) {
       // Two planned failures and two retries: the handler is logged twice and the third attempt
       // deletes the row. The Before events still fire once.
       d.fail_delete = 2;
       d.OnDeleteError = [&log](TDataSet*, const std::exception&, TDataAction& a) {
         log.push_back("OnDeleteError");
         a = daRetry;
       };
     },
     [](TMemDataSet& d) { d.Delete(); },
     "BeforeDelete; BeforeScroll; OnDeleteError; OnDeleteError; AfterDelete; AfterScroll |  | dsBrowse"},
    {"abort in OnNewRecord",
     [](TMemDataSet& d, std::vector<std::string>& log) {
       // The insert has already begun when this runs. The abort takes the dataset back to
       // dsBrowse, and neither AfterInsert nor AfterScroll follows.
       d.OnNewRecord = [&log](TDataSet*) {
         log.push_back("OnNewRecord");
         Abort();
       };
     },
     [](TMemDataSet& d) { d.Insert(); }, "BeforeInsert; BeforeScroll; OnNewRecord | abort | dsBrowse"},
};

TEST(DataSetEvents, OrderPerScenario) {
  for (const EventCase& c : kEventCases) {
    SCOPED_TRACE(c.name);
    auto ds = MakeContacts();
    // Opened before the recorder is attached, so the events of opening stay out of the expected
    // texts.
    ds->Open();
    std::vector<std::string> log;
    RecordEvents(*ds, log);
    // Must follow RecordEvents, which would otherwise overwrite the handlers set here.
    if (c.arrange) c.arrange(*ds, log);
    const std::string outcome = Outcome([&] { c.act(*ds); });
    EXPECT_EQ(c.expected, Joined(log) + " | " + outcome + " | " + DataSetStateName(ds->State()));
  }
}

TEST(DataSetEvents, OpenAndFailedOpen) {
  auto ds = MakeContacts();
  std::vector<std::string> log;
  RecordEvents(*ds, log);
  ds->Open();
  // Opening places the cursor on a record without leaving another, so AfterScroll comes without a
  // BeforeScroll.
  EXPECT_EQ("BeforeOpen; AfterOpen; AfterScroll", Joined(log));
  ds->Close();
  log.clear();
  ds->BeforeOpen = [&](TDataSet*) {
    log.push_back("BeforeOpen");
    Abort();
  };
  EXPECT_EQ("abort", Outcome([&] { ds->Open(); }));
  EXPECT_EQ("BeforeOpen", Joined(log));
  EXPECT_FALSE(ds->Active());

  // While its owner loads, opening is only remembered; it happens in Loaded.
  TComponent form(nullptr);
  // The form owns the dataset and frees it, so the unique_ptr gives it up here.
  auto* owned = MakeContacts(&form).release();
  form.BeginLoading();
  owned->Open();
  EXPECT_FALSE(owned->Active());
  form.EndLoading();
  EXPECT_TRUE(owned->Active());
}

TEST(DataSetNavigation, WindowBofEofAndRecNo) {
  auto ds = MakeContacts();
  ds->AddRow({4, 20, "Dan"});
  ds->AddRow({5, 30, "Eve"});
  ds->Open();
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TDataLink grid;  // a grid showing three rows at a time
  // The dataset keeps as many records in memory as its link asks for; once the grid is detached,
  // the count falls back to 1.
  grid.SetBufferCount(3);
  grid.SetDataSource(&source);
  EXPECT_EQ(3, ds->BufferCount());
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(1, ds->RecNo());
  // Returns the distance really moved. From record 1 a move of 4 reaches record 5, and the window
  // of three then ends there, so the active row is 2, counted from 0.
  EXPECT_EQ(4, ds->MoveBy(4));
  EXPECT_EQ("Eve", ds->FieldByName("name")->AsString());
  EXPECT_EQ(5, ds->RecNo());
  EXPECT_EQ(2, grid.ActiveRecord());
  EXPECT_EQ(3, grid.RecordCount());
  // Standing on the last record is not yet Eof. It takes an attempt to move past it, or a call of
  // Last, which sets it at once.
  EXPECT_FALSE(ds->Eof());
  ds->Next();
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(-2, ds->MoveBy(-2));
  EXPECT_EQ("Cid", ds->FieldByName("name")->AsString());
  ds->Last();
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(5, ds->RecNo());
  ds->First();
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(0, grid.ActiveRecord());
  // On the first record there is nowhere to go back to, so the distance moved is 0.
  EXPECT_EQ(-0, ds->MoveBy(-1));
  EXPECT_EQ(5, ds->RecordCount());
  grid.SetDataSource(nullptr);
  EXPECT_EQ(1, ds->BufferCount());
}

TEST(DataSetEditing, InsertPlacesBeforeCurrentAndAppendAtEnd) {
  auto ds = MakeContacts();
  ds->Open();
  ds->Next();  // Bob
  // The new row goes in front of Bob and takes over his number, 2, while Bob moves to 3.
  ds->Insert();
  ds->FieldByName("name")->SetAsString("Bea");
  ds->Post();
  EXPECT_EQ("Bea", ds->FieldByName("name")->AsString());
  EXPECT_EQ(2, ds->RecNo());
  ds->Append();
  ds->FieldByName("name")->SetAsString("Zoe");
  ds->Post();
  EXPECT_EQ(5, ds->RecNo());
  std::string order;
  // Stored reads the table's rows directly, so the order is checked independently of the cursor.
  for (int i = 0; i < ds->StoredCount(); ++i) order += ds->Stored(i, "name").AsString() + " ";
  EXPECT_EQ("Ann Bea Bob Cid Zoe ", order);
}

TEST(DataSetEditing, OldValueCancelAndBookmarks) {
  auto ds = MakeContacts();
  ds->Open();
  ds->Next();
  const TBookmark bob = ds->GetBookmark();
  ds->Edit();
  ds->FieldByName("name")->SetAsString("Robert");
  // Gives the value from before the edit, even though the field already holds "Robert".
  EXPECT_EQ(TVariant("Bob"), ds->FieldByName("name")->OldValue());
  EXPECT_TRUE(ds->Modified());  // reading the old value keeps the flag
  EXPECT_EQ(dsEdit, ds->State());
  ds->Cancel();
  EXPECT_EQ("Bob", ds->FieldByName("name")->AsString());
  ds->Last();
  ds->GotoBookmark(bob);
  EXPECT_EQ("Bob", ds->FieldByName("name")->AsString());
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(bob));
  // After a delete the cursor stands on the row that followed, here Cid, and the bookmark to the
  // deleted row is no longer valid.
  EXPECT_EQ("Cid", ds->FieldByName("name")->AsString());
}

TEST(DataSetFields, ValidationChangeAndLimits) {
  auto ds = MakeContacts();
  ds->Open();
  TField* name = ds->FieldByName("name");
  std::vector<std::string> log;
  // Runs before the value is stored, yet reading the field here already gives the new text.
  // Throwing refuses the value, and OnChange is then not called.
  name->OnValidate = [&](TField* f) {
    log.push_back("validate " + f->AsString());
    if (f->AsString() == "bad") throw EDatabaseError("no bad names");
  };
  name->OnChange = [&](TField* f) { log.push_back("change " + f->AsString()); };
  ds->Edit();
  name->SetAsString("Amy");
  EXPECT_EQ("error: no bad names", Outcome([&] { name->SetAsString("bad"); }));
  EXPECT_EQ("Amy", name->AsString());  // the rejected value is not stored
  EXPECT_EQ("validate Amy; change Amy; validate bad", Joined(log));

  // Strings are cut to the field size without splitting a character.
  name->SetAsString("Zoë Zoë Zoë");  // "ë" is two bytes; the 10th byte starts one
  // One "Zoë" takes four bytes, so two of them with the space after each make exactly 10 bytes.
  // The cut falls before the third word and keeps the trailing space.
  EXPECT_EQ("Zoë Zoë ", name->AsString());
  // Integer text and ranges.
  TField* id = ds->FieldByName("id");
  EXPECT_EQ("error: 'x1' is not a valid integer value for field 'id'", Outcome([&] { id->SetAsString("x1"); }));
  // The value arrives as 64 bits and does not fit the 32-bit field, so it is refused with the
  // allowed range and not truncated.
  EXPECT_EQ("error: 5000000000 is not a valid value for field 'id'. The allowed range is -2147483648 to 2147483647",
            Outcome([&] { id->SetValue(TVariant::Int64(5000000000)); }));
  id->SetAsString("");  // empty text clears a non-text field
  EXPECT_TRUE(id->IsNull());
  // The dataset is still in edit state here, so the refusal comes from the field's own flag.
  name->SetReadOnly(true);
  EXPECT_EQ("error: tblContact: Field 'name' cannot be modified", Outcome([&] { name->SetAsString("Q"); }));
}

TEST(DataSetFields, BlobThroughStreams) {
  auto ds = MakeContacts();
  ds->Open();
  auto* notes = static_cast<TBlobField*>(ds->FieldByName("notes"));
  ds->Next();
  EXPECT_EQ("likes tea", notes->AsString());
  EXPECT_EQ(9, notes->BlobSize());
  TMemoryStream text;
  text.WriteBuffer("prefers coffee", 14);
  // A blob follows the same rule as other fields: it can be loaded only while the record is being
  // edited or inserted.
  EXPECT_EQ("error: tblContact: Dataset not in edit or insert mode", Outcome([&] { notes->LoadFromStream(text); }));
  ds->Edit();
  // The stream is not moved back after the writing, nor after the refused attempt, and still the
  // complete text arrives.
  notes->LoadFromStream(text);
  ds->Post();
  EXPECT_EQ(TVariant("prefers coffee"), ds->Stored(1, "notes"));
}

TEST(DataSetFields, CalculatedAndLookupFields) {
  auto areas = std::make_unique<TMemDataSet>(nullptr, std::vector<TMemDataSet::Column>{{"record", ftInteger},
                                                                                       {"title", ftString, 20}});
  areas->AddRow({10, "North"});
  areas->AddRow({20, "South"});
  areas->Open();

  auto ds = MakeContacts();
  // Persistent fields: the data fields and two calculated ones.
  ds->FieldDefs().Update();
  // Creating the fields before opening makes them persistent. The dataset then uses this set
  // instead of building default fields, which is why DefaultFields is false below.
  for (int i = 0; i < ds->FieldDefs().Count(); ++i) ds->FieldDefs().Items(i)->CreateField(ds.get());
  auto* twice = new TCurrencyField(ds.get());
  twice->SetFieldName("twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(ds.get());
  auto* area = new TStringField(ds.get());
  area->SetFieldName("area");
  area->SetSize(20);
  area->SetFieldKind(fkLookup);
  area->SetLookupDataSet(areas.get());
  // The contact's corecno is searched in the record field of areas, and the title found there
  // becomes the value: 10 gives "North" and 20 gives "South".
  area->KeyFields = "corecno";
  area->LookupKeyFields = "record";
  area->LookupResultField = "title";
  area->SetDataSet(ds.get());
  int calcs = 0;
  ds->OnCalcFields = [&](TDataSet* d) {
    ++calcs;
    // Calculated fields accept values in this temporary state only; the same write in dsBrowse is
    // refused further down.
    EXPECT_EQ(dsCalcFields, d->State());
    TField* amount = d->FieldByName("amount");
    // For a null amount nothing is assigned, so twice stays null, as Cid's row shows. Ann's 15000
    // becomes 30000.
    if (!amount->IsNull()) d->FieldByName("twice")->SetAsCurrency(TCurrency{amount->AsCurrency().Value * 2});
  };
  ds->Open();
  EXPECT_FALSE(ds->DefaultFields());
  EXPECT_EQ(TVariant(TCurrency{30000}), twice->Value());
  EXPECT_EQ("North", area->AsString());
  ds->Last();
  EXPECT_TRUE(twice->IsNull());
  EXPECT_EQ("South", area->AsString());
  // Writing a calculated field outside the calculation is refused.
  EXPECT_EQ("error: tblContact: Dataset not in edit or insert mode", Outcome([&] { twice->SetAsFloat(1); }));
  // A change while editing recomputes the calculated fields.
  ds->Edit();
  const int before = calcs;
  // 2 is held as 20000 ten-thousandths, so the recalculated field must hold 40000.
  ds->FieldByName("amount")->SetAsFloat(2);
  // Asks for at least one more calculation and not for an exact number, so extra recalculations do
  // not fail the test.
  EXPECT_GT(calcs, before);
  EXPECT_EQ(TVariant(TCurrency{40000}), twice->Value());
  ds->Cancel();
  ds->Close();
  // Five data fields and the two calculated ones.
  EXPECT_EQ(7, ds->FieldCount());  // persistent fields stay after closing
}

TEST(DataSetStates, TemporaryStatesAreRestoredAfterErrors) {
  std::vector<std::string> shown;
  auto saved = SetUnhandledExceptionHook([&](TObject*, std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      shown.push_back(x.what());
    }
  });
  auto ds = MakeContacts();
  ds->Open();
  ds->SetOnFilterRecord([](TDataSet* d, bool& accept) {
    EXPECT_EQ(dsFilter, d->State());
    const std::string name = d->FieldByName("name")->AsString();
    // The exception does not leave the filtering: it is handed to the hook installed above, and
    // the dataset must return from dsFilter to dsBrowse all the same.
    if (name == "Bob") throw EDatabaseError("filter failed");
    accept = name != "Ann";
  });
  ds->SetFiltered(true);
  // Ann is rejected; Bob's handler failed before deciding, so Bob is kept.
  EXPECT_EQ(dsBrowse, ds->State());
  EXPECT_EQ("Bob", ds->FieldByName("name")->AsString());
  EXPECT_EQ(2, ds->RecordCount());
  // Only the presence and text of the first report are checked, because the filter may visit the
  // same row more than once.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ("filter failed", shown.front());
  SetUnhandledExceptionHook(saved);
}

TEST(FieldDefs, DefinitionsAndErrors) {
  auto ds = MakeContacts();
  ds->FieldDefs().Update();  // read from a closed dataset
  ASSERT_EQ(5, ds->FieldDefs().Count());
  // Field and index names are looked up without regard to case. The duplicate check on index names
  // below works the same way and quotes the name as given.
  EXPECT_EQ(ftMemo, ds->FieldDefs().FindDef("NOTES")->DataType());
  EXPECT_TRUE(ds->FieldDefs().Items(2)->Required());
  EXPECT_EQ("error: tblContact: Field 'x' not found", Outcome([&] { ds->FieldDefs().FindDef("x"); }));
  EXPECT_EQ("error: tblContact: Duplicate field name 'id'", Outcome([&] { ds->FieldDefs().Add("id", ftInteger); }));
  TIndexDefs indexes(ds.get());
  indexes.Add("corecno", "corecno;name", ixCaseInsensitive);
  EXPECT_EQ("error: tblContact: Duplicate index name 'CORECNO'",
            Outcome([&] { indexes.Add("CORECNO", "id", ixUnique); }));
  EXPECT_EQ("error: tblContact: Index 'x' not found", Outcome([&] { indexes.FindDef("x"); }));
  // The delete is there for the case that no exception comes: the field returned would then be
  // freed.
  EXPECT_EQ("error: Field 'f' is of an unsupported type", Outcome([&] { delete CreateFieldOfType(ftADT, nullptr, "f"); }));
}

}  // namespace
}  // namespace brask::data

namespace brask::data {
namespace {

// Walks the dataset through a fixed mix of moves and edits with windows of
// one and of three records, and checks after every step that the current
// record and its number match a plain list of names.
TEST(DataSetNavigation, WindowFollowsAModelThroughEdits) {
  for (int window : {1, 3}) {
    SCOPED_TRACE("window " + std::to_string(window));
    auto ds = std::make_unique<TMemDataSet>(nullptr, std::vector<TMemDataSet::Column>{{"name", ftString, 10}});
    std::vector<std::string> model;
    for (const char* n : {"a", "b", "c", "d", "e", "f"}) {
      ds->AddRow({n});
      model.push_back(n);
    }
    ds->Open();
    TDataSource source(nullptr);
    source.SetDataSet(ds.get());
    TDataLink grid;
    grid.SetBufferCount(window);
    grid.SetDataSource(&source);
    // Position of the current record in model, counted from 0, so RecNo must equal at + 1. Each
    // step below changes the dataset and then repeats the effect on at and model.
    size_t at = 0;
    int added = 0;
    auto check = [&](const char* step) {
      SCOPED_TRACE(step);
      if (model.empty()) {
        EXPECT_TRUE(ds->IsEmpty());
        return;
      }
      EXPECT_EQ(model[at], ds->FieldByName("name")->AsString());
      EXPECT_EQ(static_cast<int>(at) + 1, ds->RecNo());
      // Whatever the step did, the current record must lie inside the grid's window.
      EXPECT_GE(grid.ActiveRecord(), 0);
      EXPECT_LT(grid.ActiveRecord(), window);
    };
    // The last "first" finds six rows. Six of the seven deletes after it empty the table, and the
    // seventh checks that deleting from an empty one throws.
    const char* steps[] = {"next", "next", "next", "insert", "prior", "delete", "last", "delete", "prior",
                           "prior", "append", "first", "delete", "next", "moveby 9", "moveby -2", "insert",
                           "first", "delete", "delete", "delete", "delete", "delete", "delete", "delete"};
    for (const char* step : steps) {
      const std::string s = step;
      if (s == "next") {
        ds->Next();
        if (at + 1 < model.size()) ++at;
      } else if (s == "prior") {
        ds->Prior();
        if (at > 0) --at;
      } else if (s == "first") {
        ds->First();
        at = 0;
      } else if (s == "last") {
        ds->Last();
        at = model.size() - 1;
      } else if (s.rfind("moveby", 0) == 0) {
        // Skips the seven characters of "moveby " and reads the signed number after them.
        const int n = std::stoi(s.substr(7));
        ds->MoveBy(n);
        // Moves stop at the ends. With five rows, "moveby 9" from index 1 asks for 10 and gets 4.
        at = static_cast<size_t>(std::clamp<int>(static_cast<int>(at) + n, 0, static_cast<int>(model.size()) - 1));
      } else if (s == "insert" || s == "append") {
        const std::string name = "n" + std::to_string(++added);
        if (s == "insert") {
          ds->Insert();
        } else {
          ds->Append();
          // An appended row goes behind the last one. For an insert at stays as it is, because the
          // new row takes the place of the current one.
          at = model.size();
        }
        ds->FieldByName("name")->SetAsString(name);
        ds->Post();
        model.insert(model.begin() + static_cast<long>(at), name);
      } else if (s == "delete") {
        if (model.empty()) {
          EXPECT_THROW(ds->Delete(), EDatabaseError);
        } else {
          ds->Delete();
          model.erase(model.begin() + static_cast<long>(at));
          // After deleting the last row the one before it becomes current. The test on at keeps
          // the subtraction from wrapping around when the model has just become empty.
          if (at >= model.size() && at > 0) at = model.size() - 1;
        }
      }
      check(step);
    }
    // An empty dataset is at its beginning and at its end at once.
    EXPECT_TRUE(ds->Eof());
    EXPECT_TRUE(ds->Bof());
    grid.SetDataSource(nullptr);
  }
}

TEST(DataSetNavigation, GrowingAndShrinkingTheWindowKeepsTheRecord) {
  auto ds = MakeContacts();
  ds->AddRow({4, 20, "Dan"});
  ds->AddRow({5, 30, "Eve"});
  ds->Open();
  ds->MoveBy(3);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TDataLink grid;
  grid.SetBufferCount(4);
  // The window grows from one record to four while the cursor stands on Dan. Rows around him have
  // to be read without moving the current record.
  grid.SetDataSource(&source);
  EXPECT_EQ("Dan", ds->FieldByName("name")->AsString());
  EXPECT_EQ(4, ds->BufferedRecordCount());
  ds->Next();
  // Shrinking must keep the current record, Eve, inside the smaller window, so rows are dropped
  // around her and not simply from the end.
  grid.SetBufferCount(2);
  EXPECT_EQ("Eve", ds->FieldByName("name")->AsString());
  EXPECT_EQ(5, ds->RecNo());
  ds->Prior();
  EXPECT_EQ("Dan", ds->FieldByName("name")->AsString());
  // Detaching the grid shrinks the window once more, and the cursor must still be on Dan.
  grid.SetDataSource(nullptr);
  EXPECT_EQ("Dan", ds->FieldByName("name")->AsString());
}

}  // namespace
}  // namespace brask::data
