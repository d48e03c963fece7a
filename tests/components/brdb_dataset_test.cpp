// Datasets over engine table cursors on real table files: buffer layout,
// reading and its end codes, bookmarks, counts, editing against other
// cursors and processes, copy-on-append, the trigger record view and BLOB
// streams.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/brdb_blob_stream.h"
#include "components/brdb_database.h"
#include "components/brdb_dataset.h"
#include "components/brdb_engine_component.h"
#include "components/brdb_record.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/local_table_files.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/stream.h"
#include "tests/components/component_test.h"

// POSIX leaves the declaration of environ to the program. The two-process test copies these
// entries into the environment of the child it spawns and adds one variable of its own.
extern char** environ;

namespace brask::components {
namespace {

using testing::ErrorText;
using testing::TComponentTest;

namespace fs = std::filesystem;
using data::TBlobStreamMode;

// A table dataset reduced to what the tests need: it opens one table of a
// database component.
class TTestTable : public TBRDBDataSet {
 public:
  TTestTable(TBRDBDatabase* db, std::string table) : TBRDBDataSet(nullptr), db_(db), table_(std::move(table)) {}
  // Closing has to happen here, while the object is still a TTestTable: once the base destructor
  // runs, overrides of this class are no longer reached. A destructor is noexcept by default, so
  // an exception leaving Close() would end the whole test program; it is swallowed instead.
  ~TTestTable() override {
    Destroying();
    try {
      Close();
    } catch (...) {
    }
  }
  using TBRDBDataSet::GetRecord;
  // Read only in CreateCursor, so a change takes effect at the next Open() and leaves a cursor
  // that is already open as it is.
  bool exclusive = false;

 protected:
  // The unique_ptr frees the cursor if OpenCursor throws. After a successful open, release() hands
  // ownership to the caller. Table name and exclusive mode are set before OpenCursor because the
  // open works with them.
  brdb::TDataCursor* CreateCursor() override {
    auto c = std::make_unique<brdb::TDataCursor>(*db_->Handle());
    c->SetTableName(table_);
    c->SetExclusive(exclusive);
    c->OpenCursor();
    return c.release();
  }

 private:
  TBRDBDatabase* db_;
  std::string table_;
};

// Sets the listed attributes and leaves the rest at the defaults of TFieldDefinition. Nothing is
// computed here: the caller must pass a physical size and an offset that fit the record layout.
brdb::TFieldDefinition Field(uint16_t n, const char* name, uint8_t type, uint8_t sub, uint16_t size,
                             uint16_t phys, uint16_t offset, const char* def = "") {
  brdb::TFieldDefinition f;
  f.FieldNumber = n;
  f.Name = name;
  f.DataType = type;
  f.SubType = sub;
  f.Size = size;
  f.PhysicalSize = phys;
  f.Offset = offset;
  f.DefaultValue = def;
  return f;
}

// "people": Id integer, Name string(20), Notes memo, Qty integer
// (default 5); primary index on RecordID.
void CreatePeople(brdb::TDataDirectory& db) {
  // The offsets leave one byte between neighbouring fields: Id takes 4 bytes from 25 to 28 and
  // Name starts at 30, Name takes 21 bytes up to 50 and Notes starts at 52, Notes takes 8 up to 59
  // and Qty starts at 61. A new field has to continue this pattern after Qty.
  brdb::TFormatTableDefinition def;
  def.Fields = {Field(1, "Id", brdb::kTypeInteger, 0, 0, 4, 25),
                Field(2, "Name", brdb::kTypeString, 0, 20, 21, 30),
                Field(3, "Notes", brdb::kTypeBlob, brdb::kSubTypeMemo, 0, 8, 52),
                Field(4, "Qty", brdb::kTypeInteger, 0, 0, 4, 61, "5")};
  def.Indexes = {brdb::MakeDefaultPrimaryIndex()};
  // The table that CreateTable returns is closed again at once, so each test starts with its own
  // cursors only.
  db.CloseTable(db.CreateTable("people", "people", false, def), false, false);
}

class DataSetTest : public TComponentTest {
 protected:
  // The base set-up comes first because the default session and dir_ are used right after it. The
  // table is created anew for each test, so no rows carry over.
  void SetUp() override {
    TComponentTest::SetUp();
    db_ = GetDefaultSession()->OpenDatabase(dir_);
    CreatePeople(*db_->Handle());
  }
  // The dataset holds a cursor on the engine handle of db_, so it must be gone before the base
  // takes the session down.
  void TearDown() override {
    ds_.reset();
    TComponentTest::TearDown();
  }

  // The fixture keeps ownership; the returned reference is valid until TearDown or the next call
  // of Open(), which replaces the dataset.
  TTestTable& Open() {
    ds_ = std::make_unique<TTestTable>(db_, "people");
    ds_->Open();
    return *ds_;
  }
  // Qty is never assigned, so every row added here gets the default 5. With empty notes the memo
  // is not touched at all, which leaves it null rather than an empty text.
  void Add(TTestTable& t, int id, const std::string& name, const std::string& notes = {}) {
    t.Append();
    t.FieldByName("Id")->SetAsInteger(id);
    t.FieldByName("Name")->SetAsString(name);
    if (!notes.empty()) t.FieldByName("Notes")->SetAsString(notes);
    t.Post();
  }
  // Visits the rows from the first to the last and puts a semicolon after each name, so an empty
  // table gives an empty string. The dataset is left at Eof, so a test that needs a certain row
  // must move there afterwards.
  std::string Names(TTestTable& t) {
    std::string s;
    t.First();
    while (!t.Eof()) {
      s += t.FieldByName("Name")->AsString() + ";";
      t.Next();
    }
    return s;
  }

  TBRDBDatabase* db_ = nullptr;
  std::unique_ptr<TTestTable> ds_;
};

TEST_F(DataSetTest, BufferLayoutReadingAndEndCodes) {
  TTestTable& t = Open();
  // The buffer holds, in this order, the engine record, the calculated fields, 8 bytes of record
  // information and the bookmark. With a record of R bytes and no calculated fields, the
  // information starts at R and the bookmark at R + 8.
  EXPECT_EQ(t.RecordSize(), t.Cursor()->GetRecordSize());
  EXPECT_EQ(t.RecordInfoOffset(), t.RecordSize());  // no calculated fields
  EXPECT_EQ(t.BookmarkOffset(), t.RecordSize() + 8);
  EXPECT_EQ(t.BufferSize(), t.BookmarkOffset() + t.Cursor()->GetBookmarkSize());
  ASSERT_EQ(t.FieldCount(), 4);
  EXPECT_EQ(t.FieldByName("Notes")->DataType(), data::ftMemo);
  EXPECT_EQ(t.FieldByName("Name")->Origin(), "people.Name");

  Add(t, 1, "Ada", "first note");
  Add(t, 2, "Bob");
  Add(t, 3, "Cy");
  EXPECT_EQ(Names(t), "Ada;Bob;Cy;");
  t.First();
  EXPECT_EQ(t.FieldByName("Qty")->AsInteger(), 5);  // default
  EXPECT_EQ(t.FieldByName("Notes")->AsString(), "first note");
  EXPECT_TRUE(t.FieldByName("Notes")->IsNull() == false);
  t.Next();
  EXPECT_TRUE(t.FieldByName("Notes")->IsNull());
  EXPECT_EQ(t.RecNo(), 2);
  t.SetRecNo(3);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Cy");

  // Reading past the last record: end of table with its record number.
  std::vector<uint8_t> buffer(t.BufferSize(), 0);
  t.Cursor()->SetToEnd();
  // The slot for the record number is filled with a pattern first. If GetRecord left it alone, the
  // comparison below would see 0x7F7F7F7F instead of the cursor's number and fail.
  std::memset(buffer.data() + t.RecordInfoOffset(), 0x7F, 4);
  // GetRecord is called directly with a separate buffer, so its result code is seen as it is and
  // the dataset's own active buffer plays no part.
  EXPECT_EQ(t.GetRecord(buffer.data(), data::gmNext, true), data::grEOF);
  int32_t stored = -1;
  std::memcpy(&stored, buffer.data() + t.RecordInfoOffset(), 4);
  EXPECT_EQ(stored, t.Cursor()->GetRecordNo());
  t.Cursor()->SetToBegin();
  EXPECT_EQ(t.GetRecord(buffer.data(), data::gmPrior, true), data::grBOF);

  // No current record is a failure: silent without the check, the
  // engine's error with it.
  t.Close();
  // The mode is picked up by CreateCursor, hence the Close() before and the Open() after it.
  t.exclusive = true;
  t.Open();
  t.Cursor()->EmptyTable();
  EXPECT_EQ(t.GetRecord(buffer.data(), data::gmCurrent, false), data::grError);
  EXPECT_NE(ErrorText([&] { t.GetRecord(buffer.data(), data::gmCurrent, true); }).find("No current record"),
            std::string::npos);
}

TEST_F(DataSetTest, BookmarksAndDeletedRecords) {
  TTestTable& t = Open();
  for (int i = 1; i <= 4; ++i) Add(t, i, "n" + std::to_string(i));
  t.First();
  const data::TBookmark first = t.GetBookmark();
  t.Last();
  const data::TBookmark last = t.GetBookmark();
  // A missing bookmark sorts after a real one: null against a bookmark gives 1, the reverse gives
  // -1, and two nulls are equal.
  EXPECT_EQ(t.CompareBookmarks(nullptr, nullptr), 0);
  EXPECT_EQ(t.CompareBookmarks(nullptr, &last), 1);
  EXPECT_EQ(t.CompareBookmarks(&last, nullptr), -1);
  EXPECT_EQ(t.CompareBookmarks(&first, &last), -1);
  EXPECT_EQ(t.CompareBookmarks(&first, &first), 0);
  EXPECT_TRUE(t.BookmarkValid(first));

  t.GotoBookmark(first);
  t.Next();
  // This bookmark belongs to n2, the row deleted next. It becomes invalid with its row, while the
  // bookmark of n4 taken earlier stays usable.
  const data::TBookmark second = t.GetBookmark();
  t.Delete();
  EXPECT_FALSE(t.BookmarkValid(second));
  EXPECT_TRUE(t.BookmarkValid(last));
  EXPECT_FALSE(t.BookmarkValid(data::TBookmark{1, 2}));  // not this cursor's size
  EXPECT_EQ(Names(t), "n1;n3;n4;");
}

TEST_F(DataSetTest, RecordCountsWithAndWithoutFilteredCounts) {
  TTestTable& t = Open();
  for (int i = 1; i <= 5; ++i) Add(t, i, "n" + std::to_string(i));
  // Of the Ids 1 to 5 the filter lets 4 and 5 through, so 2 is the filtered count and 5 the count
  // of the whole table. It is set on the cursor beneath the dataset, and First() then moves the
  // dataset within the filtered rows.
  brdb::TFilterArgs args;
  args.FilterText = "Id > 3";
  brdb::TFilter* filter = t.Cursor()->AddFilter(args);
  t.Cursor()->ActivateFilter(filter);
  t.First();

  // The flag decides what RecordCount() means under a filter. When true, it counts the 2 visible
  // rows and the dataset is not sequenced; when false, it reports all 5 and is sequenced.
  // ExactRecordCount() gives 2 even with the flag off.
  GetEngine()->FilterRecordCounts = true;
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_FALSE(t.Sequenced());
  GetEngine()->FilterRecordCounts = false;
  EXPECT_EQ(t.RecordCount(), 5);
  EXPECT_TRUE(t.Sequenced());
  EXPECT_EQ(t.ExactRecordCount(), 2);
  // The flag belongs to the engine, not to this dataset, so it is switched back on before the test
  // goes on.
  GetEngine()->FilterRecordCounts = true;

  // Block reads raise the read-ahead; nothing else changes it.
  t.SetBlockReadSize(0);
  t.SetBlockReadSize(-3);
  EXPECT_EQ(t.ReadAheadCount(), 1);
  t.SetBlockReadSize(25);
  EXPECT_EQ(t.ReadAheadCount(), 25);
  // Ending block reads does not bring the old value back: the count stays at 25 rather than
  // returning to 1.
  t.SetBlockReadSize(0);
  EXPECT_EQ(t.ReadAheadCount(), 25);
}

TEST_F(DataSetTest, CopyOnAppendAndDefaults) {
  TTestTable& t = Open();
  Add(t, 7, "Ada", "memo text");
  t.First();
  t.FieldByName("Qty");  // default 5 stays
  // From here on Append() starts with the values of the current row, memo included, and the copied
  // name also shows up as the old value. Only Id is changed before the post, so the table then
  // holds rows 7 and 8 with the same name and notes.
  t.SetCopyOnAppend(true);
  t.Append();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Ada");
  EXPECT_EQ(t.FieldByName("Notes")->AsString(), "memo text");
  EXPECT_EQ(t.FieldByName("Name")->OldValue().AsString(), "Ada");
  t.FieldByName("Id")->SetAsInteger(8);
  t.Post();

  // Without copying, a new row starts from the definitions: Name is null and Qty is 5. Cancel()
  // drops this row, so the count below is 2 and not 3.
  t.SetCopyOnAppend(false);
  t.Append();
  EXPECT_TRUE(t.FieldByName("Name")->IsNull());
  EXPECT_EQ(t.FieldByName("Qty")->AsInteger(), 5);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 2);
  t.Last();
  EXPECT_EQ(t.FieldByName("Notes")->AsString(), "memo text");  // the copy has its own BLOB
}

TEST_F(DataSetTest, EditingARowAnotherCursorChanged) {
  TTestTable& t = Open();
  Add(t, 1, "Ada");
  // A second dataset on the same database has a cursor and a record buffer of its own. Both read
  // the row before one of them changes it, which leaves the copy held by t out of date.
  TTestTable other(db_, "people");
  other.Open();
  t.First();
  other.First();
  other.Edit();
  other.FieldByName("Name")->SetAsString("Changed");
  other.Post();

  // The conflict shows when the edit starts, not at Post(). The failed Edit() leaves the dataset
  // browsing, and after Refresh() has read the row again the same call succeeds.
  const std::string error = ErrorText([&] { t.Edit(); });
  EXPECT_NE(error.find("Record has been changed or deleted by another user, session, or table cursor in the table"),
            std::string::npos)
      << error;
  EXPECT_EQ(t.State(), data::dsBrowse);
  t.Refresh();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Changed");
  t.Edit();
  t.FieldByName("Name")->SetAsString("Mine");
  t.Post();
  // The change is written out before the other dataset refreshes, so its read finds the posted
  // row.
  t.FlushBuffers();
  other.Refresh();
  EXPECT_EQ(other.FieldByName("Name")->AsString(), "Mine");
}

TEST_F(DataSetTest, FieldWritesNeedAnEditingStateAndCalculatedFieldsStayOutOfTheRecord) {
  // The fields are built by hand before Open() because the table has no column for the calculated
  // one. Each is owned by the dataset, so deleting the dataset frees them.
  auto t = std::make_unique<TTestTable>(db_, "people");
  for (const char* name : {"Id", "Name", "Notes", "Qty"}) {
    data::TField* f = data::CreateFieldOfType(name == std::string("Notes") ? data::ftMemo
                                              : name == std::string("Name") ? data::ftString
                                                                            : data::ftInteger,
                                              t.get(), name);
    // The length must match the 20 characters that CreatePeople gives this column.
    if (name == std::string("Name")) f->SetSize(20);
    f->SetFieldName(name);
    f->SetDataSet(t.get());
  }
  auto* calc = new data::TIntegerField(t.get());
  calc->SetFieldName("Twice");
  calc->SetFieldKind(data::fkCalculated);
  calc->SetDataSet(t.get());
  // Add() leaves Qty at its default 5, so the value computed for the row is 10.
  t->OnCalcFields = [](data::TDataSet* d) {
    d->FieldByName("Twice")->SetAsInteger(d->FieldByName("Qty")->AsInteger() * 2);
  };
  t->Open();
  EXPECT_GT(t->CalcFieldsSize(), 0);
  EXPECT_EQ(t->RecordInfoOffset(), t->RecordSize() + static_cast<uint32_t>(t->CalcFieldsSize()));
  Add(*t, 1, "Ada");
  t->First();
  EXPECT_EQ(t->FieldByName("Twice")->AsInteger(), 10);
  // The calculated value sits after the engine record, never inside it.
  const std::vector<uint8_t> engineRecord(t->ActiveBuffer(), t->ActiveBuffer() + t->RecordSize());
  // The offset of a calculated field counts from the end of the engine record, so RecordSize() has
  // to be added to reach it in the buffer.
  EXPECT_EQ(t->ActiveBuffer()[t->RecordSize() + calc->Offset()], 1);
  EXPECT_EQ(ErrorText([&] { t->FieldByName("Name")->SetAsString("x"); }), "Table is not in edit or insert mode");
  // Read-only is tested inside an edit; in browse state the error about the state would come
  // instead. Old values are refused as well, even for Qty, which is not read-only.
  t->FieldByName("Name")->SetReadOnly(true);
  t->Edit();
  EXPECT_EQ(ErrorText([&] { t->FieldByName("Name")->SetAsString("x"); }), "Field 'Name' cannot be modified");
  EXPECT_EQ(ErrorText([&] { t->SetStateFieldValue(data::dsOldValue, t->FieldByName("Qty"), data::TVariant(1)); }),
            "Field 'Qty' cannot be modified");
  t->Cancel();
  EXPECT_EQ(std::memcmp(engineRecord.data(), t->ActiveBuffer(), engineRecord.size()), 0);
  t.reset();
}

TEST_F(DataSetTest, BeforeInsertTriggerChangesAreStored) {
  std::string seen;
  // The trigger sees the row before it is stored, and its view is already editable without a
  // BeginEdit(). The name is noted before it is changed, so a single "Ada;" in seen also shows
  // that one insert ran the trigger once.
  GetEngine()->BeforeInsertTrigger = [&](data::TObject*, TBRDBSession*, TBRDBDatabase*, const std::string&,
                                         TBRDBRecord* record) {
    TBRDBRecordDataSet* view = record->DataSet();
    EXPECT_TRUE(record->IsEditing());
    seen += view->FieldByName("Name")->AsString() + ";";
    view->FieldByName("Qty")->SetAsInteger(42);
    view->FieldByName("Name")->SetAsString(view->FieldByName("Name")->AsString() + "!");
  };
  TTestTable& t = Open();
  Add(t, 1, "Ada");
  // The handler captures the local string by reference, so it must be removed before this test
  // returns.
  GetEngine()->BeforeInsertTrigger = nullptr;
  EXPECT_EQ(seen, "Ada;");
  // Reopening makes the values come from the table, not from buffers the dataset still holds.
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName("Qty")->AsInteger(), 42);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Ada!");
}

TEST_F(DataSetTest, RecordViewReadsAndWritesTheAttachedBuffers) {
  brdb::TDataCursor c(*db_->Handle());
  c.SetTableName("people");
  c.OpenCursor();
  // Both buffers have the bare size of an engine record, without the extra parts of a dataset
  // buffer. InitRecord puts in the defaults; then old gets Qty 1 and now gets the name, so current
  // and old value of Qty differ as 5 and 1.
  std::vector<uint8_t> now(c.GetRecordSize()), old(c.GetRecordSize());
  c.InitRecord(now.data());
  c.InitRecord(old.data());
  const int32_t oldQty = 1;
  c.SetFieldData(4, old.data(), &oldQty);
  c.SetFieldData(2, now.data(), "Ada");
  {
    TBRDBRecord record;
    // Attaching does not start an edit: writes through the view are refused until BeginEdit(). The
    // number passed here is what the view reports as RecNo().
    record.Attach(&c, 3, now.data(), old.data(), false);
    TBRDBRecordDataSet* view = record.DataSet();
    EXPECT_EQ(view->RecordCount(), 1);
    EXPECT_EQ(view->RecNo(), 3);
    EXPECT_EQ(view->FieldByName("Name")->AsString(), "Ada");
    EXPECT_EQ(view->FieldByName("Qty")->AsInteger(), 5);
    EXPECT_EQ(view->FieldByName("Qty")->OldValue().AsInteger(), 1);
    EXPECT_EQ(ErrorText([&] { view->FieldByName("Qty")->SetAsInteger(9); }), "Table is not in edit or insert mode");
    record.BeginEdit();
    EXPECT_TRUE(record.IsEditing());
    view->FieldByName("Qty")->SetAsInteger(9);
    view->SetStateFieldValue(data::dsOldValue, view->FieldByName("Qty"), data::TVariant(7));  // ignored
    record.EndEdit();
    EXPECT_FALSE(record.IsEditing());
    // A second attach refreshes the open view onto the new buffer.
    std::vector<uint8_t> next(c.GetRecordSize());
    c.InitRecord(next.data());
    // With no old buffer attached, old values read as null instead of falling back to the current
    // ones.
    record.Attach(&c, 4, next.data(), nullptr, false);
    EXPECT_EQ(view->RecNo(), 4);
    EXPECT_TRUE(view->FieldByName("Name")->IsNull());
    EXPECT_TRUE(view->FieldByName("Qty")->OldValue().IsNull());
  }
  // The buffers are read through the cursor, past the view. The 9 was written straight into now,
  // while old still holds 1, so the attempt to store 7 as an old value left nothing behind.
  int32_t qty = 0, before = 0;
  bool isNull = true;
  c.GetFieldData(4, now.data(), &qty, isNull);
  c.GetFieldData(4, old.data(), &before, isNull);
  EXPECT_EQ(qty, 9);
  EXPECT_EQ(before, 1);
  c.CloseCursor(false);
}

// --- BLOB streams ------------------------------------------------------------------------------

std::string ReadAll(data::TStream& s) {
  s.SetPosition(0);
  return s.ReadRest();
}

TEST_F(DataSetTest, BlobStreamsWriteEmptyFirstPostKeepsCancelDiscards) {
  TTestTable& t = Open();
  Add(t, 1, "Ada", "0123456789");
  t.First();
  data::TField* notes = t.FieldByName("Notes");
  {
    auto s = t.CreateBlobStream(notes, TBlobStreamMode::bmRead);
    // Seeking to the end returns the length, 10 for the text stored above. A read from there
    // returns 0 instead of raising an error.
    EXPECT_EQ(s->Seek(0, data::TSeekOrigin::soEnd), 10);
    char c;
    EXPECT_EQ(s->Read(&c, 1), 0);
    EXPECT_EQ(s->Seek(-1, data::TSeekOrigin::soBeginning), -1);  // refused, position kept
    EXPECT_EQ(s->Position(), 10);
    EXPECT_EQ(ErrorText([&] { s->SetSize(0); }), "(no error)");  // reading stream: nothing changes
    EXPECT_EQ(s->Size(), 10);
  }
  EXPECT_EQ(ErrorText([&] { t.CreateBlobStream(notes, TBlobStreamMode::bmWrite); }),
            "Table is not in edit or insert mode");

  t.Edit();
  {
    auto s = t.CreateBlobStream(notes, TBlobStreamMode::bmReadWrite);
    s->SetSize(10);  // the same size changes nothing
    EXPECT_FALSE(static_cast<TBRDBBlobStream&>(*s).Modified());
    // Past the end: a write of nothing and a cut there never grow the value.
    s->Seek(100, data::TSeekOrigin::soBeginning);
    EXPECT_EQ(s->Write("", 0), 0);
    static_cast<TBRDBBlobStream&>(*s).Truncate();
    EXPECT_EQ(s->Size(), 10);
    EXPECT_FALSE(t.Modified());
  }
  {
    // Unlike bmReadWrite above, bmWrite starts from an empty value. The block ends the stream
    // before the dataset is looked at again.
    auto s = t.CreateBlobStream(notes, TBlobStreamMode::bmWrite);
    EXPECT_EQ(s->Size(), 0);  // emptied before the first write
    s->WriteBuffer("new", 3);
  }
  EXPECT_TRUE(t.Modified());
  {
    // A second stream in the same edit works on the changed value.
    auto s = t.CreateBlobStream(notes, TBlobStreamMode::bmReadWrite);
    EXPECT_EQ(ReadAll(*s), "new");
    s->Seek(0, data::TSeekOrigin::soEnd);
    s->WriteBuffer(" text", 5);
  }
  // Cancel discards what both streams wrote, "new" as well as " text", and no BLOB stays open in
  // the cursor.
  t.Cancel();
  EXPECT_EQ(notes->AsString(), "0123456789");
  EXPECT_TRUE(t.Cursor()->GetOpenBlobCount() == 0);

  t.Edit();
  {
    auto s = t.CreateBlobStream(notes, TBlobStreamMode::bmWrite);
    s->WriteBuffer("kept", 4);
    // Growing to 6 and cutting back to 4 must leave just the four characters written; the check
    // after reopening would show any byte left over.
    s->SetSize(6);
    EXPECT_EQ(s->Size(), 6);
    s->SetSize(4);
  }
  t.Post();
  EXPECT_TRUE(t.Cursor()->GetOpenBlobCount() == 0);
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName("Notes")->AsString(), "kept");
  // The field is looked up again after reopening instead of relying on the pointer taken before
  // Close().
  notes = t.FieldByName("Notes");
  notes->SetReadOnly(true);
  t.Edit();
  EXPECT_EQ(ErrorText([&] { t.CreateBlobStream(notes, TBlobStreamMode::bmWrite); }),
            "Field 'Notes' cannot be modified");
  t.Cancel();
}

TEST_F(DataSetTest, BlobStreamWithoutActiveRecordAndAtNegativePositions) {
  TTestTable& t = Open();
  data::TField* notes = t.FieldByName("Notes");
  {
    // Without a row the stream is still created but stays unopened: reads and writes return 0 and
    // raise nothing, so callers must look at the returned counts.
    auto s = t.CreateBlobStream(notes, TBlobStreamMode::bmRead);  // empty table
    auto& b = static_cast<TBRDBBlobStream&>(*s);
    EXPECT_FALSE(b.Opened());
    char c[4];
    EXPECT_EQ(s->Read(c, 4), 0);
    EXPECT_EQ(s->Write("abcd", 4), 0);
    EXPECT_EQ(s->Size(), 0);
  }
  t.Append();
  t.FieldByName("Id")->SetAsInteger(1);
  {
    auto s = t.CreateBlobStream(notes, TBlobStreamMode::bmWrite);
    s->WriteBuffer("abc", 3);
    // The largest position a BLOB can reach: nothing written beyond it.
    s->Seek(INT32_MAX, data::TSeekOrigin::soBeginning);
    EXPECT_EQ(s->Write("xy", 2), 0);
    // The 64-bit literal is needed because shifting a plain int by 40 is undefined. A size of 2 to
    // the power of 40 is beyond the limit and ignored, which leaves the 3 bytes of "abc".
    s->SetSize(int64_t{1} << 40);
    EXPECT_EQ(s->Size(), 3);
  }
  t.Post();
  EXPECT_EQ(t.FieldByName("Notes")->AsString(), "abc");
}

// --- Two processes ----------------------------------------------------------------------------

// The child process of the test below: opens the same table through a
// dataset, changes the first row and adds one, and posts. It is a test
// only inside the child (registered when BRASK_DATASET_CHILD_DIR is set),
// so it is never listed or run as a test of its own.
void PostAChangeAsChild(const char* dir) {
  // The child has no fixture, so it starts and ends the components itself. The inner block
  // destroys the dataset before FinalizeComponents() runs.
  InitializeComponents();
  {
    TBRDBDatabase* db = GetDefaultSession()->OpenDatabase(dir);
    TTestTable t(db, "people");
    t.Open();
    t.First();
    t.Edit();
    t.FieldByName("Name")->SetAsString("from child");
    t.Post();
    t.Append();
    t.FieldByName("Id")->SetAsInteger(99);
    t.FieldByName("Name")->SetAsString("child row");
    t.Post();
    // The posts are flushed before the child ends, so the waiting parent finds both changes in the
    // table.
    t.FlushBuffers();
  }
  FinalizeComponents();
}

// Derived from the plain test class on purpose: the set-up of DataSetTest would create a table of
// its own instead of using the parent's.
class TChildProcessTest : public ::testing::Test {
 public:
  explicit TChildProcessTest(const char* dir) : dir_(dir) {}
  void TestBody() override { PostAChangeAsChild(dir_); }

 private:
  const char* dir_;
};

// The initializer runs before main, early enough for the test to be registered when the run
// starts. In a process without the variable it returns false and registers nothing. The constant
// exists for this side effect alone.
[[maybe_unused]] const bool kChildRegistered = [] {
  const char* dir = std::getenv("BRASK_DATASET_CHILD_DIR");
  if (dir == nullptr) return false;
  ::testing::RegisterTest("DataSetChildProcess", "PostsAChange", nullptr, nullptr, __FILE__, __LINE__,
                          [dir]() -> ::testing::Test* { return new TChildProcessTest(dir); });
  return true;
}();

TEST_F(DataSetTest, TwoProcessesSeeEachOthersPosts) {
  TTestTable& t = Open();
  Add(t, 1, "Ada");
  // The row must be written out before the child starts, since the child edits it as its first
  // row.
  t.FlushBuffers();
  t.First();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Ada");

  // On Linux this link names the running program, so the child is the same test binary, limited by
  // the filter to the one test registered for it.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string env = "BRASK_DATASET_CHILD_DIR=" + dir_;
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  // The vector holds pointers only, so env has to live until the spawn. The list must end with a
  // null pointer, as must argv.
  envp.push_back(const_cast<char*>(env.c_str()));
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=DataSetChildProcess.PostsAChange";
  char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Both ways of failing are caught: a child ended by a signal and one whose failed test makes it
  // exit with another status than 0.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The dataset still holds the row as read before the child ran; Refresh() brings in the new
  // name, and the count rises from 1 to 2.
  t.Refresh();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "from child");
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(Names(t), "from child;child row;");
}

}  // namespace
}  // namespace brask::components
