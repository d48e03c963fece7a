// Filters, searching, key buffers and ranges of the engine datasets, on
// real table files with secondary indexes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/brdb_database.h"
#include "components/brdb_dataset.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "engine/cursor/data_cursor.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/local_table_files.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"
#include "tests/components/component_test.h"

namespace brask::components {
namespace {

using testing::ErrorText;
using testing::TComponentTest;

using data::TVariant;

// A table dataset as the table component uses this layer: it opens one
// table on a chosen index and publishes the key and range operations.
class TSearchTable : public TBRDBDataSet {
 public:
  TSearchTable(TBRDBDatabase* db, std::string table, std::string index = {})
      : TBRDBDataSet(nullptr), db_(db), table_(std::move(table)), index_(std::move(index)) {}
  // Closes here, in the derived destructor, because virtual calls made from the base destructor
  // would no longer reach this class's overrides. An error from Close is swallowed: an exception
  // leaving a destructor would end the whole test program.
  ~TSearchTable() override {
    Destroying();
    try {
      Close();
    } catch (...) {
    }
  }
  using TBRDBDataSet::ApplyRange;
  using TBRDBDataSet::CancelRange;
  using TBRDBDataSet::FindKey;
  using TBRDBDataSet::FindNearest;
  using TBRDBDataSet::GotoKey;
  using TBRDBDataSet::GotoNearest;
  using TBRDBDataSet::KeyBuffer;
  using TBRDBDataSet::SetCursorRange;
  using TBRDBDataSet::SetKeyBuffer;
  using TBRDBDataSet::SetKeyFields;
  using TBRDBDataSet::SetLinkRanges;
  using TBRDBDataSet::SetRangeEnd;
  using TBRDBDataSet::SetRangeStart;
  using TBRDBDataSet::SwitchToIndex;

 protected:
  // The unique_ptr holds the cursor until everything has succeeded, so a throw from OpenCursor or
  // SetIndexName, for example on an unknown index, frees it. After release the caller has the only
  // pointer. An empty index_ skips SetIndexName and leaves the cursor on the index it opened with.
  brdb::TDataCursor* CreateCursor() override {
    auto c = std::make_unique<brdb::TDataCursor>(*db_->Handle());
    c->SetTableName(table_);
    c->OpenCursor();
    if (!index_.empty()) c->SetIndexName(index_);
    return c.release();
  }

 private:
  // Borrowed: this class never deletes it, and CreateCursor reads it on each open, so the database
  // has to outlive the dataset.
  TBRDBDatabase* db_;
  std::string table_;
  std::string index_;
};

// Field definitions laid out one after the other behind the record header.
std::vector<brdb::TFieldDefinition> Fields(
    const std::vector<std::tuple<const char*, uint8_t, uint8_t, uint16_t, uint16_t>>& list) {
  std::vector<brdb::TFieldDefinition> out;
  // Offsets are counted from the record header, and each field takes one byte more than its
  // physical size. For "people" that puts Id at header + 0, Name at + 5 (1 + 4), City at + 27 (5 +
  // 1 + 21), Qty at + 49 and Notes at + 54. A wrong physical size therefore shifts every later
  // field.
  uint16_t offset = static_cast<uint16_t>(brdb::kRecordHeaderSize);
  uint16_t n = 1;
  for (const auto& [name, type, sub, size, phys] : list) {
    brdb::TFieldDefinition f;
    f.FieldNumber = n++;
    f.Name = name;
    f.DataType = type;
    f.SubType = sub;
    f.Size = size;
    f.PhysicalSize = phys;
    f.Offset = offset;
    offset = static_cast<uint16_t>(offset + 1 + phys);
    out.push_back(f);
  }
  return out;
}

// The entries of fields are the one-based FieldNumber values that Fields hands out, in key order:
// {3, 2} means City first, then Name. keySize is stored as given and not computed, so it must be
// kept in step with the field sizes by hand.
brdb::TIndexDescriptor Index(const char* name, std::vector<uint16_t> fields, bool unique, uint16_t keySize,
                             bool noCase = false) {
  brdb::TIndexDescriptor d;
  d.Name = name;
  d.KeyFieldCount = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) d.KeyFields[i] = fields[i];
  d.Unique = unique ? 1 : 0;
  d.KeySize = keySize;
  d.CaseInsensitive = noCase ? 1 : 0;
  return d;
}

// "people": Id integer (primary), Name string(20), City string(20), Qty
// integer, Notes memo; secondary indexes ByName, ByCityName and
// ByNameNoCase (keys: a null byte and the value per field, plus the
// RecordID on non-unique indexes).
void CreatePeople(brdb::TDataDirectory& db) {
  brdb::TFormatTableDefinition def;
  def.Fields = Fields({{"Id", brdb::kTypeInteger, 0, 0, 4},
                       {"Name", brdb::kTypeString, 0, 20, 21},
                       {"City", brdb::kTypeString, 0, 20, 21},
                       {"Qty", brdb::kTypeInteger, 0, 0, 4},
                       {"Notes", brdb::kTypeBlob, brdb::kSubTypeMemo, 0, 8}});
  // Key sizes follow from the physical sizes: Id is 1 + 4 = 5, Name is 1 + 21 plus 4 for the
  // RecordID = 26, and City with Name is 22 + 22 + 4 = 48. Changing the length of a string field
  // above means changing these numbers too.
  def.Indexes = {Index("", {1}, true, 5), Index("ByName", {2}, false, 26), Index("ByCityName", {3, 2}, false, 48),
                 Index("ByNameNoCase", {2}, false, 26, true)};
  // The handle that CreateTable returns is closed straight away; the tests open the table again
  // through a dataset.
  db.CloseTable(db.CreateTable("people", "people", false, def), false, false);
  // "words" gets the default primary index only. Its key field is RecordID, which is not among the
  // dataset's fields, and KeyEditingState needs exactly that case.
  brdb::TFormatTableDefinition plain;
  plain.Fields = Fields({{"Word", brdb::kTypeString, 0, 10, 11}});
  plain.Indexes = {brdb::MakeDefaultPrimaryIndex()};
  db.CloseTable(db.CreateTable("words", "words", false, plain), false, false);
}

struct TPerson {
  int id;
  const char* name;
  const char* city;  // nullptr: null
  int qty;           // -1: null
};
// The expected strings of all tests are derived from these rows. The ids rise in insertion order,
// "bob" is in lower case so that it sorts after "Fay" in the case-sensitive index, and Fay alone
// has a null City and Qty. Adding or changing a row alters the expected names and the record count
// of 7.
const std::vector<TPerson> kPeople = {{1, "Ada", "Oslo", 5},  {2, "bob", "Rome", 3}, {3, "Cy", "Oslo", 7},
                                      {4, "Dee", "Paris", 1}, {5, "Bo", "Rome", 9},  {6, "Eve", "Oslo", 2},
                                      {7, "Fay", nullptr, -1}};

class SearchTest : public TComponentTest {
 protected:
  // The base SetUp comes first because the database is opened on its dir_. The rows are then
  // written through a dataset, so they pass through the same Append and Post as user data and fill
  // the secondary indexes. The exception hook goes in last and so records nothing from the
  // loading.
  void SetUp() override {
    TComponentTest::SetUp();
    db_ = GetDefaultSession()->OpenDatabase(dir_);
    CreatePeople(*db_->Handle());
    TSearchTable& t = Open();
    for (const TPerson& p : kPeople) {
      t.Append();
      t.FieldByName("Id")->SetAsInteger(p.id);
      t.FieldByName("Name")->SetAsString(p.name);
      // A null is made by not assigning the field at all; an empty string or a zero would be a
      // value, and the null cases of the filters, searches and ranges would test something else.
      if (p.city != nullptr) t.FieldByName("City")->SetAsString(p.city);
      if (p.qty >= 0) t.FieldByName("Qty")->SetAsInteger(p.qty);
      t.Post();
    }
    t.Close();
    // Collects the texts of exceptions reported as unhandled, each ended by a semicolon, so that a
    // test can look for them. Rethrowing is the way to get at the text behind an exception_ptr.
    // The lambda captures this fixture, which is why TearDown has to put the previous hook back.
    previous_hook_ = data::SetUnhandledExceptionHook([this](data::TObject*, std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        handled_ += std::string(x.what()) + ";";
      }
    });
  }
  // The order matters: the hook is restored while the fixture it points to still exists, and the
  // datasets are destroyed before the base TearDown. Left to the fixture's destructor, they would
  // close only after that TearDown, with db_ still in use.
  void TearDown() override {
    data::SetUnhandledExceptionHook(previous_hook_);
    tables_.clear();
    TComponentTest::TearDown();
  }

  // Each call adds a new dataset that lives until TearDown. The vector holds pointers, so a
  // reference returned earlier stays valid when a later call makes the vector grow; the master and
  // detail test depends on this.
  TSearchTable& Open(const std::string& index = {}, const std::string& table = "people") {
    tables_.push_back(std::make_unique<TSearchTable>(db_, table, index));
    TSearchTable& t = *tables_.back();
    t.BeforeScroll = [this](data::TDataSet*) { events_ += "before;"; };
    t.AfterScroll = [this](data::TDataSet*) { events_ += "after;"; };
    t.Open();
    // Opening may scroll as well; clearing the log here lets a test compare events_ with just what
    // its own steps caused.
    events_.clear();
    return t;
  }
  static std::string Name(TSearchTable& t) { return t.FieldByName("Name")->AsString(); }
  // The names visible from the first record on; the position is restored.
  static std::string Names(TSearchTable& t) {
    const data::TBookmark b = t.GetBookmark();
    std::string s;
    t.DisableControls();
    t.First();
    while (!t.Eof()) {
      s += Name(t) + ";";
      t.Next();
    }
    // The bookmark is empty when there was no current record, and it can be invalid when a filter
    // or range now hides the record. In both cases the dataset stays where the loop ended, so a
    // caller that needs a certain position has to move there itself.
    if (!b.empty() && t.BookmarkValid(b)) t.GotoBookmark(b);
    t.EnableControls();
    return s;
  }

  TBRDBDatabase* db_ = nullptr;
  std::vector<std::unique_ptr<TSearchTable>> tables_;
  // One log shared by every dataset that Open returns; with two open, their events mix in it.
  std::string events_;
  std::string handled_;
  data::UnhandledExceptionHook previous_hook_;
};

// --- Filters ---------------------------------------------------------------------------------------

TEST_F(SearchTest, ExpressionFiltersAndTheirOptions) {
  struct TCase {
    const char* filter;
    data::TFilterOptions options;
    const char* names;
  };
  // A trailing * matches any ending: 'B*' finds Bo, and bob too once case is ignored. With
  // foNoPartialCompare the star is an ordinary character, and no name contains one. "Qty > 4"
  // keeps 5, 7 and 9; Fay's null quantity does not pass.
  const TCase cases[] = {
      {"City = 'Oslo'", 0, "Ada;Cy;Eve;"},
      {"Qty > 4", 0, "Ada;Cy;Bo;"},
      {"Name = 'BOB'", 0, ""},
      {"Name = 'BOB'", data::foCaseInsensitive, "bob;"},
      {"Name = 'B*'", 0, "Bo;"},
      {"Name = 'B*'", data::foCaseInsensitive, "bob;Bo;"},
      {"Name = 'B*'", data::foNoPartialCompare, ""},
      {"City IS NULL", 0, "Fay;"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.filter);
    TSearchTable& t = Open();
    // Text and options alone build nothing.
    t.SetFilterText(c.filter);
    t.SetFilterOptions(c.options);
    EXPECT_EQ(Names(t), "Ada;bob;Cy;Dee;Bo;Eve;Fay;");
    t.SetFiltered(true);
    EXPECT_EQ(Names(t), c.names);
    // Opening filtered builds the filter at once.
    t.Close();
    t.Open();
    EXPECT_EQ(Names(t), c.names);
    t.SetFiltered(false);
    EXPECT_EQ(t.RecordCount(), 7);
    t.Close();
  }
}

TEST_F(SearchTest, ChangingFiltersWhileFiltered) {
  TSearchTable& t = Open();
  t.SetFilterText("City = 'Oslo'");
  t.SetFiltered(true);
  // Moves off Ada to Cy first; otherwise the return to the first record could not be seen.
  t.Next();
  events_.clear();
  // Setting Filtered again still goes back to the first record.
  t.SetFiltered(true);
  EXPECT_EQ(Name(t), "Ada");
  EXPECT_EQ(events_, "before;after;");

  t.SetFilterText("City = 'Rome'");
  EXPECT_EQ(Names(t), "bob;Bo;");
  // A bad text keeps the filter and text in place.
  EXPECT_NE(ErrorText([&] { t.SetFilterText("City = "); }).find("Filter error for the table 'people'"),
            std::string::npos);
  EXPECT_EQ(t.Filter(), "City = 'Rome'");
  EXPECT_EQ(Names(t), "bob;Bo;");
  // This text can be read as an expression, but its result is a number, so it is refused for its
  // type. As with the incomplete text before it, the Rome filter stays in force.
  EXPECT_NE(ErrorText([&] { t.SetFilterText("Qty + 1"); }).find("boolean"), std::string::npos);
  EXPECT_EQ(Names(t), "bob;Bo;");

  // Callback and expression filters combine.
  t.SetOnFilterRecord([](data::TDataSet* ds, bool& accept) { accept = ds->FieldByName("Qty")->AsInteger() > 5; });
  // Rome leaves bob with 3 and Bo with 9, and the callback wants more than 5. Clearing the text
  // afterwards removes only the expression, so Cy with 7 joins Bo.
  EXPECT_EQ(Names(t), "Bo;");
  t.SetFilterText("");
  EXPECT_EQ(Names(t), "Cy;Bo;");
  t.SetOnFilterRecord(nullptr);
  EXPECT_EQ(Names(t), "Ada;bob;Cy;Dee;Bo;Eve;Fay;");

  // Turning filtering on with a bad text fails and leaves it off.
  t.SetFiltered(false);
  // With filtering off the text is only stored, so the unknown field goes unnoticed until
  // SetFiltered has to build the filter. On a closed dataset SetFiltered stores its value as well,
  // and the error moves on to Open.
  t.SetFilterText("Nope = 1");
  EXPECT_NE(ErrorText([&] { t.SetFiltered(true); }), "(no error)");
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(t.RecordCount(), 7);
  // ... and opening with it fails the open.
  t.Close();
  t.SetFiltered(true);
  EXPECT_NE(ErrorText([&] { t.Open(); }), "(no error)");
  EXPECT_FALSE(t.Active());
}

TEST_F(SearchTest, FilterHandlerExceptionsAreShownAndKeepAccept) {
  TSearchTable& t = Open();
  // What counts after an exception is the value accept had when it was thrown. Cy is hidden
  // because the handler had already set false. Dee throws before any assignment and stays visible,
  // so accept is true on entry.
  t.SetOnFilterRecord([](data::TDataSet* ds, bool& accept) {
    const std::string name = ds->FieldByName("Name")->AsString();
    if (name == "Cy") {
      accept = false;
      throw std::runtime_error("refused Cy");
    }
    if (name == "Dee") throw std::runtime_error("failed on Dee");
    // Writing a field in the handler never reaches the stored record.
    ds->FieldByName("Qty")->SetAsInteger(99);
    accept = name != "Eve";
  });
  t.SetFiltered(true);
  EXPECT_EQ(Names(t), "Ada;bob;Dee;Bo;Fay;");
  // Looks for the texts and does not count them, since the handler can run more than once for a
  // record.
  EXPECT_NE(handled_.find("refused Cy;"), std::string::npos);
  EXPECT_NE(handled_.find("failed on Dee;"), std::string::npos);
  // Ada's stored quantity is 5; reading 99 here would mean that the handler's write had leaked
  // into the record.
  t.First();
  EXPECT_EQ(t.FieldByName("Qty")->AsInteger(), 5);
}

// --- Find first, next, prior, last --------------------------------------------------------------------

TEST_F(SearchTest, FindRecordSearchesThroughTheFilterWithoutFiltering) {
  TSearchTable& t = Open();
  t.SetFilterText("City = 'Oslo'");
  struct TStep {
    const char* op;
    bool found;
    const char* name;
    const char* events;
  };
  // The steps form one walk, each starting where the last one ended, so their order cannot be
  // changed. The Oslo records are Ada, Cy and Eve. A search that runs off either end keeps the
  // current record and logs "before;" alone, because the after event belongs to a completed move.
  const TStep steps[] = {
      {"FindFirst", true, "Ada", "before;after;"}, {"FindNext", true, "Cy", "before;after;"},
      {"FindNext", true, "Eve", "before;after;"},  {"FindNext", false, "Eve", "before;"},
      {"FindPrior", true, "Cy", "before;after;"},  {"FindLast", true, "Eve", "before;after;"},
      {"FindPrior", true, "Cy", "before;after;"},  {"FindFirst", true, "Ada", "before;after;"},
      {"FindPrior", false, "Ada", "before;"},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.op);
    events_.clear();
    const std::string op = s.op;
    const bool found = op == "FindFirst"  ? t.FindFirst()
                       : op == "FindNext" ? t.FindNext()
                       : op == "FindLast" ? t.FindLast()
                                          : t.FindPrior();
    EXPECT_EQ(found, s.found);
    EXPECT_EQ(t.Found(), s.found);
    EXPECT_EQ(Name(t), s.name);
    EXPECT_EQ(events_, s.events);
    EXPECT_FALSE(t.Filtered());
    EXPECT_EQ(t.RecordCount(), 7);
  }
  // The dataset shows the found record among all records.
  t.FindFirst();
  // The filter only steered the search: the next record is bob from Rome, which the filter would
  // hide.
  t.Next();
  EXPECT_EQ(Name(t), "bob");
  // Filtered datasets search their own filter and stay filtered.
  t.SetFiltered(true);
  EXPECT_TRUE(t.FindLast());
  EXPECT_EQ(Name(t), "Eve");
  EXPECT_EQ(Names(t), "Ada;Cy;Eve;");
}

// --- Locate and lookup ----------------------------------------------------------------------------

TEST_F(SearchTest, LocateCases) {
  struct TCase {
    const char* index;
    const char* fields;
    TVariant values;
    data::TLocateOptions options;
    const char* found;  // "" when not found
  };
  // Nulls compare as equal to nulls, so a pair of nulls finds Fay, while Oslo with a null quantity
  // finds nobody. For "City;Qty" on ByCityName the index covers just City; Ada comes first under
  // Oslo with 5, and the search has to go on to Cy to match the 7.
  const TCase cases[] = {
      {"", "Name", "Cy", 0, "Cy"},
      {"", "Name", "cy", 0, ""},
      {"", "Name", "cy", data::loCaseInsensitive, "Cy"},
      {"", "Name", "Ev", data::loPartialKey, "Eve"},
      {"", "Name", "Ev", 0, ""},
      {"ByName", "Name", "Ev", data::loPartialKey, "Eve"},
      {"ByNameNoCase", "Name", "EVE", data::loCaseInsensitive, "Eve"},
      {"", "Qty", 7, data::loPartialKey, "Cy"},  // not a string: whole value
      {"", "Name;City", TVariant::Array({"Bo", "Rome"}), 0, "Bo"},
      {"ByCityName", "City;Qty", TVariant::Array({"Oslo", 7}), 0, "Cy"},
      {"", "City;Qty", TVariant::Array({TVariant::Null(), TVariant::Null()}), 0, "Fay"},
      {"", "City;Qty", TVariant::Array({"Oslo", TVariant::Null()}), 0, ""},
      {"", "Id", 4, 0, "Dee"},
      {"", "Id", 40, 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " " + c.fields + " " + c.values.DebugString());
    TSearchTable& t = Open(c.index);
    // Starts from the last record of the chosen index, so that a failed search can be checked to
    // have left the position alone.
    t.Last();
    const std::string before = Name(t);
    events_.clear();
    const bool found = t.Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, *c.found != 0);
    EXPECT_EQ(Name(t), found ? c.found : before);
    EXPECT_EQ(events_, found ? "before;after;" : "before;");
    t.Close();
  }
}

TEST_F(SearchTest, LocateErrorsAndLookup) {
  TSearchTable& t = Open();
  // Builds 129 field names, one Id and 128 more. In the table below a null fields pointer stands
  // for this list, as it is too long to write out. The single value 1 does not fit 129 fields
  // either, but the error about the field count comes first.
  std::string many = "Id";
  for (int i = 0; i < 128; ++i) many += ";Id";
  struct TCase {
    const char* fields;
    std::string error;
  };
  const TCase errors[] = {
      {"", "No fields specified for locate"},
      {"Notes", "Blob field 'Notes' not allowed in locate or lookup"},
      {"Nope", "Field 'Nope' not found"},
      {nullptr, "Too many fields for locate"},
  };
  for (const TCase& c : errors) {
    EXPECT_EQ(ErrorText([&] { t.Locate(c.fields ? c.fields : many, 1, 0); }), c.error);
    EXPECT_EQ(ErrorText([&] { t.Lookup(c.fields ? c.fields : many, 1, "Name"); }), c.error);
  }

  t.First();
  t.Next();
  // Several result fields come back as an array in the order asked for, a single one as a plain
  // value. A record that is not found gives Null, so the result alone cannot tell it from a found
  // record whose field is null.
  EXPECT_EQ(t.Lookup("Name", "Dee", "City;Qty"), TVariant::Array({"Paris", 1}));
  EXPECT_EQ(t.Lookup("City;Qty", TVariant::Array({"Rome", 9}), "Name"), TVariant("Bo"));
  EXPECT_EQ(t.Lookup("Name", "Zed", "City"), TVariant::Null());
  EXPECT_EQ(t.Lookup("Name", "dee", "City"), TVariant::Null());  // lookups match case
  // The active record stays, and the next navigation reads on from it.
  EXPECT_EQ(Name(t), "bob");
  // Going from bob to Cy shows that the lookups for Dee and Bo did not leave the cursor at the
  // records they read.
  t.Next();
  EXPECT_EQ(Name(t), "Cy");

  // A filtered dataset finds only what its filter shows, by index or not.
  t.SetFilterText("City = 'Oslo'");
  t.SetFiltered(true);
  // Bo has Id 5 and lives in Rome, so both searches name an existing record that the Oslo filter
  // hides.
  EXPECT_FALSE(t.Locate("Name", "Bo", 0));
  EXPECT_FALSE(t.Locate("Id", 5, 0));
  EXPECT_TRUE(t.Locate("Id", 6, 0));
  EXPECT_EQ(Name(t), "Eve");
  EXPECT_EQ(t.Lookup("Name", "Bo", "City"), TVariant::Null());
}

// --- Key buffers and searches by key ------------------------------------------------------------------

TEST_F(SearchTest, FindKeyAndNearestCases) {
  struct TCase {
    const char* index;
    std::vector<TVariant> values;
    bool nearest;
    bool found;
    const char* name;
  };
  // Every case starts on Fay, so "Fay" in a row with found false means that the record did not
  // move. "Rome" alone finds Bo, since Bo sorts before bob within the city. "Oslo" with "D" lies
  // between Cy and Eve, and the nearest search goes forward to Eve. In ByName capitals sort before
  // small letters, which makes bob both the last record and the first name after "Zz".
  const TCase cases[] = {
      {"", {4}, false, true, "Dee"},
      {"", {40}, false, false, "Fay"},
      {"ByName", {"Cy"}, false, true, "Cy"},
      {"ByName", {"cy"}, false, false, "Fay"},
      {"ByNameNoCase", {"cy"}, false, true, "Cy"},
      {"ByCityName", {"Rome"}, false, true, "Bo"},  // leading fields only
      {"ByCityName", {"Rome", "bob"}, false, true, "bob"},
      {"ByCityName", {"Oslo", "Bob"}, false, false, "Fay"},
      {"ByCityName", {"Pa"}, true, true, "Dee"},
      {"ByCityName", {"Oslo", "D"}, true, true, "Eve"},
      {"ByName", {"Zz"}, true, true, "bob"},  // past the end: the last record
      {"", {0}, true, true, "Ada"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " " + c.values[0].DebugString());
    TSearchTable& t = Open(c.index);
    t.DisableControls();
    t.Locate("Id", 7, 0);
    t.EnableControls();
    events_.clear();
    // FindNearest has no result to check and moves in all these cases, so found is used for
    // FindKey only.
    if (c.nearest) {
      t.FindNearest(c.values);
      EXPECT_EQ(events_, "before;after;");
    } else {
      EXPECT_EQ(t.FindKey(c.values), c.found);
      EXPECT_EQ(events_, c.found ? "before;after;" : "before;");
    }
    EXPECT_EQ(Name(t), c.name);
    EXPECT_EQ(t.State(), data::dsBrowse);
    t.Close();
  }
}

TEST_F(SearchTest, KeyEditingState) {
  TSearchTable& t = Open("ByCityName");
  EXPECT_EQ(t.IndexFieldCount(), 2);
  EXPECT_EQ(t.IndexField(0)->FieldName(), "City");
  EXPECT_EQ(t.IndexField(1)->FieldName(), "Name");
  EXPECT_EQ(ErrorText([&] { t.IndexField(2); }), "Field index out of range");
  // Three values for an index of two fields are refused, and the dataset must not be left in the
  // key state by the failure.
  EXPECT_EQ(ErrorText([&] { t.FindKey({"Oslo", "Ada", "x"}); }), "Field index out of range");
  EXPECT_EQ(t.State(), data::dsBrowse);

  // Key values go through the fields; Post keeps them, GotoKey uses them.
  t.SetKeyBuffer(TKeyIndex::Lookup, true);
  EXPECT_EQ(t.State(), data::dsSetKey);
  t.FieldByName("City")->SetAsString("Paris");
  t.FieldByName("Name")->SetAsString("Dee");
  // In the key state only fields of the current index take values. The refused write leaves the
  // City already entered untouched.
  EXPECT_EQ(ErrorText([&] { t.FieldByName("Qty")->SetAsInteger(1); }), "Field 'Qty' is not in the current index");
  EXPECT_EQ(t.FieldByName("City")->AsString(), "Paris");
  t.Post();
  EXPECT_EQ(t.State(), data::dsBrowse);
  // The first byte is 1 after the Post, whereas a buffer that was not filled, like the range start
  // after reopening below, holds only zeros.
  EXPECT_EQ(t.KeyBuffer(TKeyIndex::Lookup)[0], 1);
  EXPECT_TRUE(t.GotoKey());
  EXPECT_EQ(Name(t), "Dee");

  // Cancel gives the buffer back as it was.
  const std::vector<uint8_t> kept = t.KeyBuffer(TKeyIndex::Lookup);
  t.SetKeyBuffer(TKeyIndex::Lookup, true);
  t.FieldByName("City")->SetAsString("Rome");
  t.Cancel();
  EXPECT_EQ(t.KeyBuffer(TKeyIndex::Lookup), kept);
  // Delete in the key state cancels; closing does as well.
  t.SetKeyBuffer(TKeyIndex::Lookup, false);
  t.FieldByName("City")->SetAsString("Rome");
  t.Delete();
  EXPECT_EQ(t.KeyBuffer(TKeyIndex::Lookup), kept);
  t.SetRangeStart();
  t.Close();
  EXPECT_EQ(t.State(), data::dsInactive);
  t.Open();
  // Compares with zeros of the buffer's own length, so the check does not depend on the key size.
  // It shows that a range start begun before Close does not survive into the next Open.
  EXPECT_EQ(t.KeyBuffer(TKeyIndex::RangeStart), std::vector<uint8_t>(t.KeyBuffer(TKeyIndex::RangeStart).size(), 0));

  // Key fields the dataset does not show cannot take values.
  TSearchTable& words = Open("", "words");
  ASSERT_EQ(words.IndexFieldCount(), 1);
  EXPECT_EQ(ErrorText([&] { words.IndexField(0); }), "Cannot access index field 'RecordID'");
  EXPECT_EQ(ErrorText([&] { words.FindKey({1}); }), "Cannot access index field 'RecordID'");
}

TEST_F(SearchTest, IndexSwitchKeepsTheRecordAndRebuildsBuffers) {
  TSearchTable& t = Open();
  EXPECT_TRUE(t.Locate("Name", "Dee", 0));
  EXPECT_TRUE(t.GetIsIndexField(t.FieldByName("Id")));
  EXPECT_FALSE(t.GetIsIndexField(t.FieldByName("Name")));
  t.SwitchToIndex("ByName");
  EXPECT_EQ(Name(t), "Dee");
  EXPECT_TRUE(t.GetIsIndexField(t.FieldByName("Name")));
  EXPECT_FALSE(t.GetIsIndexField(t.FieldByName("Id")));
  EXPECT_EQ(Names(t), "Ada;Bo;Cy;Dee;Eve;Fay;bob;");
  // The bookmark size belongs to the current index, so the dataset has to take it from the cursor
  // again after a switch.
  EXPECT_EQ(t.GetBookmark().size(), t.Cursor()->GetBookmarkSize());
  // Eve follows Dee by name; in the order of Id it would be Bo. The edit after it shows that
  // records can still be written once the buffers were rebuilt.
  t.Next();
  EXPECT_EQ(Name(t), "Eve");
  t.Edit();
  t.FieldByName("Qty")->SetAsInteger(8);
  t.Post();
  // A failed switch must leave the dataset open on its old index and record.
  EXPECT_NE(ErrorText([&] { t.SwitchToIndex("Nope"); }).find("Nope"), std::string::npos);
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(Name(t), "Eve");
  t.SwitchToIndex("");
  EXPECT_EQ(Names(t), "Ada;bob;Cy;Dee;Bo;Eve;Fay;");
  EXPECT_EQ(t.FieldByName("Qty")->AsInteger(), 8);
}

// --- Ranges --------------------------------------------------------------------------------------------

TEST_F(SearchTest, RangeCases) {
  struct TCase {
    const char* index;
    std::vector<TVariant> start;  // empty: open
    std::vector<TVariant> end;
    bool throughFields;  // SetRangeStart / SetRangeEnd and the fields, else key values
    const char* names;
  };
  // In ByCityName the keys run Fay (null city), Ada, Cy, Eve, Dee, Bo, bob. From Oslo and Cy to
  // Rome and Bo this cuts off Ada in front and bob behind. In ByName the range from "Zz" to "Zzz"
  // is empty because bob sorts after both.
  const TCase cases[] = {
      {"ByName", {"Bo"}, {"Dee"}, true, "Bo;Cy;Dee;"},
      {"ByName", {}, {"Cy"}, true, "Ada;Bo;Cy;"},
      {"ByName", {"Dee"}, {}, true, "Dee;Eve;Fay;bob;"},
      {"ByName", {"Zz"}, {"Zzz"}, true, ""},
      // All key fields count when the key state set them: a null name
      // ends the range before the names of Paris.
      {"ByCityName", {"Oslo"}, {"Paris"}, true, "Ada;Cy;Eve;"},
      // Key values cover as many fields as given.
      {"ByCityName", {"Oslo"}, {"Paris"}, false, "Ada;Cy;Eve;Dee;"},
      {"ByCityName", {"Oslo", "Cy"}, {"Rome", "Bo"}, false, "Cy;Eve;Dee;Bo;"},
      {"", {3}, {5}, true, "Cy;Dee;Bo;"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.index) + (c.start.empty() ? "" : " " + c.start[0].DebugString()));
    TSearchTable& t = Open(c.index);
    // Fills one end of the range in the way the case asks for. No values means the buffer is not
    // touched, which leaves that end open. On the field route Post is needed to keep the values
    // and return to browsing before ApplyRange.
    auto fill = [&](TKeyIndex kind, const std::vector<TVariant>& values) {
      if (values.empty()) return;
      if (!c.throughFields) {
        t.SetKeyFields(kind, values);
        return;
      }
      kind == TKeyIndex::RangeStart ? t.SetRangeStart() : t.SetRangeEnd();
      for (size_t i = 0; i < values.size(); ++i) t.IndexField(static_cast<int>(i))->SetValue(values[i]);
      t.Post();
    };
    fill(TKeyIndex::RangeStart, c.start);
    fill(TKeyIndex::RangeEnd, c.end);
    t.ApplyRange();
    EXPECT_EQ(Names(t), c.names);
    t.CancelRange();
    EXPECT_EQ(t.RecordCount(), 7);
    t.Close();
  }
}

TEST_F(SearchTest, ApplyingTheSameRangeAgainLeavesTheCursorAlone) {
  TSearchTable& t = Open("ByName");
  t.SetKeyFields(TKeyIndex::RangeStart, {"Bo"});
  t.SetKeyFields(TKeyIndex::RangeEnd, {"Eve"});
  t.ApplyRange();
  EXPECT_EQ(Name(t), "Bo");
  // Two steps from Bo reach Dee, a record inside the range but not its first, so a needless move
  // by the second ApplyRange would show.
  t.Next();
  t.Next();
  t.ApplyRange();  // unchanged: no new range, no move to the first record
  EXPECT_EQ(Name(t), "Dee");
  // The result tells whether the cursor's range was changed; here the key buffers still equal the
  // range in force.
  EXPECT_FALSE(t.SetCursorRange());
  // Cancelling keeps the record and shows every record again.
  t.CancelRange();
  EXPECT_EQ(Name(t), "Dee");
  t.Last();
  EXPECT_EQ(Name(t), "bob");
  // A second cancel has nothing to reset.
  t.CancelRange();
  EXPECT_EQ(Name(t), "bob");
  // The range comes back when applied again after a cancel.
  t.ApplyRange();
  EXPECT_EQ(Names(t), "Bo;Cy;Dee;Eve;");
}

TEST_F(SearchTest, MasterRangesFollowTheMasterRecord) {
  TSearchTable& master = Open();
  TSearchTable& detail = Open("ByCityName");
  // The link holds the master's field objects, not values. SetLinkRanges reads the city from the
  // master's current record, so it has to be called again after each move of the master.
  const std::vector<data::TField*> link = {master.FieldByName("City")};
  struct TCase {
    int masterId;
    const char* names;
  };
  // Neighbouring cases have different cities (Oslo, Paris, Rome, null, Oslo), as SetCursorRange
  // returns true only for a changed range. The null city of master 7 links to the detail record
  // with a null city.
  const TCase cases[] = {{3, "Ada;Cy;Eve;"}, {4, "Dee;"}, {2, "Bo;bob;"}, {7, "Fay;"}, {1, "Ada;Cy;Eve;"}};
  for (const TCase& c : cases) {
    ASSERT_TRUE(master.Locate("Id", c.masterId, 0));
    detail.SetLinkRanges(link);
    EXPECT_TRUE(detail.SetCursorRange());
    detail.First();
    EXPECT_EQ(Names(detail), c.names) << c.masterId;
    // A link is a range of one value, so both ends hold the same key.
    EXPECT_EQ(detail.KeyBuffer(TKeyIndex::RangeStart), detail.KeyBuffer(TKeyIndex::RangeEnd));
  }
  // A detail filter works inside the range.
  detail.SetFilterText("Qty > 4");
  detail.SetFiltered(true);
  EXPECT_EQ(Names(detail), "Ada;Cy;");
}

TEST_F(SearchTest, SuspendClearAndResumeFiltersAndRange) {
  TSearchTable& t = Open("ByName");
  t.SetFilterText("City <> 'Paris'");
  t.SetOnFilterRecord([](data::TDataSet* ds, bool& accept) { accept = ds->FieldByName("Qty")->AsInteger() != 9; });
  t.SetFiltered(true);
  t.SetKeyFields(TKeyIndex::RangeStart, {"Bo"});
  t.SetKeyFields(TKeyIndex::RangeEnd, {"Eve"});
  t.ApplyRange();
  // Each part hides something different: the range drops Ada, Fay and bob, the text drops Dee, and
  // the callback drops Bo with her 9.
  EXPECT_EQ(Names(t), "Cy;Eve;");

  // Suspending sets the filter settings aside, so the dataset reports none, but the cursor goes on
  // filtering until ClearFiltersAndRange. The end of this test shows the state between the two
  // calls.
  t.SuspendFiltersAndRange();
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(t.Filter(), "");
  EXPECT_TRUE(t.ClearFiltersAndRange());
  EXPECT_FALSE(static_cast<bool>(t.OnFilterRecord()));
  EXPECT_EQ(Names(t), "Ada;Bo;Cy;Dee;Eve;Fay;bob;");

  EXPECT_TRUE(t.ResumeFiltersAndRange());
  EXPECT_TRUE(t.Filtered());
  EXPECT_EQ(t.Filter(), "City <> 'Paris'");
  EXPECT_TRUE(static_cast<bool>(t.OnFilterRecord()));
  EXPECT_EQ(Names(t), "Cy;Eve;");
  // The resumed filters are the dataset's again.
  t.SetFiltered(false);
  // Turning the filters off leaves the resumed range in place, so Ada, Fay and bob stay hidden.
  EXPECT_EQ(Names(t), "Bo;Cy;Dee;Eve;");
  t.SetFiltered(true);
  EXPECT_EQ(Names(t), "Cy;Eve;");

  // Suspending without clearing leaves the cursor as it was.
  t.SuspendFiltersAndRange();
  EXPECT_EQ(Names(t), "Cy;Eve;");
  EXPECT_TRUE(t.ResumeFiltersAndRange());
  EXPECT_EQ(Names(t), "Cy;Eve;");
}

}  // namespace
}  // namespace brask::components
