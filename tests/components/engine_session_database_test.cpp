// The engine, session and database components on real folders: the
// singleton, settings and their clamps, sessions and passwords, databases
// and transactions, triggers, and freeing everything at once.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/brdb_database.h"
#include "components/brdb_engine_component.h"
#include "components/brdb_record.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "components/components_unit.h"
#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "platform/dataset/database_error.h"
#include "tests/components/component_test.h"

namespace brask::components {
namespace {

using testing::ErrorText;
using testing::TComponentTest;

namespace fs = std::filesystem;
using E = TBRDBEngine;

// Each test starts with fresh component globals and an empty folder from the shared fixture. The
// two helpers work one level lower, on an engine directory and a cursor, so the tests pass them
// what a database component's Handle() gives.
class ComponentsTest : public TComponentTest {
 protected:
  // A table "people" (Id integer, primary index) in the database db.
  static void CreatePeople(brdb::TDataDirectory& db, const std::string& password = {}) {
    brdb::TFormatTableDefinition def;
    brdb::TFieldDefinition id;
    id.FieldNumber = 1;
    id.Name = "Id";
    id.DataType = brdb::kTypeInteger;
    brdb::SetFieldPhysicalSize(id);
    // The record holds the field's null flag at this offset and the value one byte later. The
    // trigger test reads the Id at byte 26, that is 25 + 1, so the two numbers must change
    // together.
    id.Offset = 25;
    def.Fields = {id};
    brdb::TIndexDescriptor primary;
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = 1;
    primary.Unique = 1;
    primary.KeySize = 5;
    def.Indexes = {primary};
    // The default empty password gives a plain table; a given one both encrypts the table and
    // becomes its password.
    def.Encrypted = !password.empty();
    def.Password = password;
    brdb::TDataTable* t = db.CreateTable("people", "people", false, def);
    // CreateTable hands back an open table. It is closed here so that a test can open it through
    // its own cursor, or drop it, without a use left over from this helper.
    db.CloseTable(t, false, false);
  }

  static void AppendId(brdb::TDataCursor& c, int32_t id) {
    // The buffer is zeroed and then initialised before the field is set. SetFieldData takes the
    // address of the value, so a change of the field's type needs a variable of the matching size
    // here.
    std::vector<uint8_t> record(c.GetRecordSize(), 0);
    c.InitRecord(record.data());
    c.SetFieldData(1, record.data(), &id);
    c.AppendRecord(record.data());
  }
};

// --- Engine component -------------------------------------------------------------------------

TEST_F(ComponentsTest, EngineIsSharedOnceAndAThirdReferenceFails) {
  // InitializeComponents in SetUp already took the first reference, so this is the second one, and
  // the next call is the one that must fail.
  TBRDBEngine* second = TBRDBEngine::Acquire();
  EXPECT_EQ(second, GetEngine());
  EXPECT_EQ(ErrorText([] { TBRDBEngine::Acquire(); }), "An engine component already exists");
  TBRDBEngine::Release(second);
  EXPECT_EQ(GetEngine(), second);  // the unit's reference keeps it
}

TEST_F(ComponentsTest, BufferSettingsAreRaisedToTheirFloors) {
  struct Case {
    // Member function pointers fit these wrappers because the engine is passed as the first
    // argument, which lets one loop drive setters and getters of different settings.
    std::function<void(E&, int32_t)> set;
    std::function<int32_t(E&)> get;
    int32_t value, expected;
  };
  // Seven rows lie below a floor and come back as the floor, for example 31 becomes 32 and -5
  // becomes 8192. The last two lie at or above it and must come back unchanged. Rows run in order
  // on one engine, so a later row overwrites an earlier one for the same setting.
  const Case cases[] = {
      {&E::SetMaxTableDataBufferSize, &E::MaxTableDataBufferSize, 100, 8192},
      {&E::SetMaxTableDataBufferSize, &E::MaxTableDataBufferSize, -5, 8192},
      {&E::SetMaxTableDataBufferCount, &E::MaxTableDataBufferCount, 3, 16},
      {&E::SetMaxTableIndexBufferSize, &E::MaxTableIndexBufferSize, 1000, 32768},
      {&E::SetMaxTableIndexBufferCount, &E::MaxTableIndexBufferCount, 3, 8},
      {&E::SetMaxTableBlobBufferSize, &E::MaxTableBlobBufferSize, 0, 8192},
      {&E::SetMaxTableBlobBufferCount, &E::MaxTableBlobBufferCount, 31, 32},
      {&E::SetMaxTableDataBufferCount, &E::MaxTableDataBufferCount, 32768, 32768},
      {&E::SetMaxTableBlobBufferSize, &E::MaxTableBlobBufferSize, 131072, 131072},
  };
  E& engine = *GetEngine();
  for (const Case& c : cases) {
    c.set(engine, c.value);
    EXPECT_EQ(c.get(engine), c.expected) << c.value;
  }
  // Pushed into the engine object at once.
  engine.SetMaxTableIndexBufferSize(131072);
  // The getters above ask the component; this reads the engine object's own settings, so a value
  // kept only in the component would fail here.
  EXPECT_EQ(engine.Engine().Settings.MaxTableIndexBufferSize, 131072);
}

TEST_F(ComponentsTest, IgnoredValuesExtensionsAndTheInactiveOnlyRule) {
  E& engine = *GetEngine();
  engine.SetTableFilterIndexThreshhold(50);
  // Unlike the buffer sizes, an out-of-range value is not clamped: 150 is dropped and the earlier
  // 50 stays.
  engine.SetTableFilterIndexThreshhold(150);
  EXPECT_EQ(engine.TableFilterIndexThreshhold(), 50);
  // A count of 0 is dropped in the same way, which leaves the 100 that was there before the call.
  engine.SetLockSetting(E::TLockSetting::MaxReadLockCount, 0);
  EXPECT_EQ(engine.LockSetting(E::TLockSetting::MaxReadLockCount), 100);
  // The extension is given without a dot, and the setter puts one in front.
  engine.SetExtension(E::TExtension::Data, "tab");
  EXPECT_EQ(engine.Extension(E::TExtension::Data), ".tab");
  // Put back while the engine is still inactive, because the setter refuses a change afterwards.
  engine.SetExtension(E::TExtension::Data, ".dat");

  engine.SetActive(true);
  const std::string active = "Cannot perform this operation when the engine is active";
  // The same 150 was silently ignored above but raises now, so the check for an active engine
  // comes before the check of the range. The 0 and the 100 in the next two lines show the same
  // order.
  EXPECT_EQ(ErrorText([&] { engine.SetTableFilterIndexThreshhold(150); }), active);
  EXPECT_EQ(ErrorText([&] { engine.SetLockSetting(E::TLockSetting::MaxReadLockCount, 0); }), active);
  EXPECT_EQ(ErrorText([&] { engine.SetMaxTableDataBufferSize(100); }), active);
  EXPECT_EQ(ErrorText([&] { engine.SetExtension(E::TExtension::Blob, "x"); }), active);
  EXPECT_EQ(ErrorText([&] { engine.SetLockFileName("other.lck"); }), active);
  // The same value is never a change.
  EXPECT_EQ(ErrorText([&] { engine.SetLockFileName("brdb.lck"); }), "(no error)");
  // 32768 is the size already in force, since this test has not changed it: the refused 100 above
  // left it alone.
  EXPECT_EQ(ErrorText([&] { engine.SetMaxTableDataBufferSize(32768); }), "(no error)");
  engine.SetActive(false);
  engine.SetMaxTableDataBufferSize(65536);
  EXPECT_EQ(engine.MaxTableDataBufferSize(), 65536);
}

// --- Sessions ---------------------------------------------------------------------------------

TEST_F(ComponentsTest, PasswordsNeedAnActiveSessionAndGoWithIt) {
  // Setting up the components leaves the default session inactive, which is why the first
  // AddPassword raises.
  TBRDBSession* s = GetDefaultSession();
  EXPECT_EQ(ErrorText([&] { s->AddPassword("secret"); }), "Cannot perform this operation on an inactive session");
  s->SetActive(true);
  s->AddPassword("secret");
  EXPECT_TRUE(s->DataSession()->HasPassword("secret"));
  s->SetActive(false);
  // The session is activated again before the check, so the result shows that the password was
  // lost with the deactivation and not merely out of reach.
  s->SetActive(true);
  EXPECT_FALSE(s->DataSession()->HasPassword("secret"));
  // Deactivating the engine deactivates every session.
  s->AddPassword("secret");
  GetEngine()->SetActive(false);
  EXPECT_FALSE(s->Active());
}

TEST_F(ComponentsTest, SessionNamesAndActivationOrder) {
  // These sessions have no owner. The unique_ptrs free them when the test body ends, which is
  // before TearDown finalizes the components.
  auto other = std::make_unique<TBRDBSession>(nullptr);
  other->SetSessionName("main");
  auto third = std::make_unique<TBRDBSession>(nullptr);
  // Session names are compared without regard to case, and the message repeats the name as it was
  // passed. The refused name is not kept, so the activation in the next line still finds the name
  // missing.
  EXPECT_EQ(ErrorText([&] { third->SetSessionName("MAIN"); }), "Session name 'MAIN' already exists");
  EXPECT_EQ(ErrorText([&] { third->SetActive(true); }), "Session name is missing");
  EXPECT_FALSE(third->Active());

  other->SetActive(true);
  EXPECT_TRUE(GetDefaultSession()->Active());  // the default session goes first
  EXPECT_EQ(ErrorText([&] { other->SetSessionName("x"); }), "Cannot perform this operation on an active session");
  // The lookup ignores case as well, and an empty name stands for the default session.
  EXPECT_EQ(GetEngine()->FindSession("Main"), other.get());
  EXPECT_EQ(GetEngine()->FindSession(""), GetDefaultSession());
  EXPECT_EQ(ErrorText([] { GetEngine()->GetSession("nobody"); }), "Session name 'nobody' is not valid");

  other->SetProgressSteps(50);
  // 101 is ignored rather than cut to a limit, so 50 remains both in the component and in the
  // engine session behind it.
  other->SetProgressSteps(101);
  EXPECT_EQ(other->ProgressSteps(), 50);
  EXPECT_EQ(other->DataSession()->ProgressSteps(), 50);
  other->SetLockRetryCount(3);
  EXPECT_EQ(other->DataSession()->LockRetryCount(), 3);
}

TEST_F(ComponentsTest, AutoSessionNames) {
  data::TComponent form(nullptr);
  auto* s = new TBRDBSession(&form);
  s->SetName("Session");
  s->SetAutoSessionName(true);
  // The automatic name is the component's name, an underscore and a number.
  EXPECT_EQ(s->SessionName(), "Session_1");
  // The database is told no session name; it takes the one of the auto-session that has the same
  // owner.
  auto* d = new TBRDBDatabase(&form);
  EXPECT_EQ(d->SessionName(), "Session_1");
  EXPECT_EQ(ErrorText([&] { s->SetSessionName("x"); }),
            "Session: Cannot perform this operation on the active auto-session");
  // The constructor itself raises. The language then releases the storage of the unfinished
  // object, so the discarded result of new leaks nothing.
  EXPECT_EQ(ErrorText([&] { new TBRDBSession(&form); }), "This auto-session already exists");
  // Renaming the component renames its session and carries the database along, while the number 1
  // stays.
  s->SetName("Other");
  EXPECT_EQ(s->SessionName(), "Other_1");
  EXPECT_EQ(d->SessionName(), "Other_1");

  // A second form gets the next number; a form with two sessions cannot
  // name one automatically.
  data::TComponent form2(nullptr);
  // No session is called Session_1 any more, since the first was renamed to Other_1, yet this one
  // gets number 2: the number counts forms and does not depend on which names are free.
  auto* s2 = new TBRDBSession(&form2);
  s2->SetName("Session");
  s2->SetAutoSessionName(true);
  EXPECT_EQ(s2->SessionName(), "Session_2");
  data::TComponent form3(nullptr);
  auto* s3 = new TBRDBSession(&form3);
  s3->SetName("Plain");
  // This form has no auto-session yet, so a second session can be made without an error. The
  // refusal comes only when the first one asks for an automatic name.
  new TBRDBSession(&form3);
  EXPECT_EQ(ErrorText([&] { s3->SetAutoSessionName(true); }),
            "Plain: The active auto-session can be the only active session");
}

TEST_F(ComponentsTest, TemporaryDatabasesByPathAreReusedAndCounted) {
  TBRDBSession* s = GetDefaultSession();
  // Given a path instead of a declared name, the session makes a temporary database that uses the
  // path as both its name and its directory.
  TBRDBDatabase* a = s->OpenDatabase(dir_);
  EXPECT_TRUE(a->Temporary());
  EXPECT_EQ(a->DatabaseName(), dir_);
  EXPECT_EQ(a->Directory(), dir_);
  EXPECT_TRUE(a->Connected());
  TBRDBDatabase* b = s->OpenDatabase(dir_);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->UseCount(), 2);
  // Closing takes back one use only: the count goes from 2 to 1 and the database stays in place
  // for the next open.
  s->CloseDatabase(a);
  EXPECT_EQ(a->UseCount(), 1);
  // A backslash path names the same folder.
  std::string windowsForm = dir_;
  for (char& c : windowsForm)
    if (c == '/') c = '\\';
  // Getting the same object back shows that the separators are unified before the session looks
  // for an existing database.
  EXPECT_EQ(s->OpenDatabase(windowsForm), a);
}

TEST_F(ComponentsTest, PasswordPromptHookOpensAnEncryptedTable) {
  TBRDBSession* s = GetDefaultSession();
  TBRDBDatabase* db = s->OpenDatabase(dir_);
  CreatePeople(*db->Handle(), "table-pass");
  s->SetActive(false);  // forgets the password the creation added

  // The database is opened anew after the session went inactive, and db is reassigned so that the
  // earlier pointer is not used again.
  db = s->OpenDatabase(dir_);
  int asked = 0;
  // The hook is static and so shared by all sessions. It answers by driving the dialog logic as a
  // user would and returns true; one answer must be enough, as asked is expected to be 1.
  TBRDBSession::SetPasswordDialogHook([&](TBRDBSession* session) {
    ++asked;
    TBRDBPasswordDialogLogic dialog(*session);
    EXPECT_FALSE(dialog.OKEnabled());
    dialog.EditChange("table-pass");
    EXPECT_TRUE(dialog.OKEnabled() && dialog.AddEnabled());
    // OK adds the password still standing in the edit field, so no separate click on Add is
    // needed.
    dialog.OKButtonClick();
    return true;
  });
  brdb::TDataCursor c(*db->Handle());
  c.SetTableName("people");
  c.OpenCursor();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(s->DataSession()->HasPassword("table-pass"));
  // The lambda holds a reference to the local asked, so the hook has to be cleared before this
  // function returns.
  TBRDBSession::SetPasswordDialogHook(nullptr);
}

TEST_F(ComponentsTest, PasswordDialogButtons) {
  TBRDBSession* s = GetDefaultSession();
  s->SetActive(true);
  TBRDBPasswordDialogLogic dialog(*s);
  // With no text entered, only Remove All has something it can act on; the other three buttons
  // wait for text.
  EXPECT_FALSE(dialog.AddEnabled() || dialog.RemoveEnabled() || dialog.OKEnabled());
  EXPECT_TRUE(dialog.RemoveAllEnabled());
  dialog.EditChange("one");
  // Add also empties the edit field, which disables Add again, while OK stays enabled because of
  // the password just added.
  dialog.AddButtonClick();
  EXPECT_EQ(dialog.Text(), "");
  EXPECT_TRUE(dialog.OKEnabled());  // a password was added in this showing
  EXPECT_FALSE(dialog.AddEnabled());
  dialog.EditChange("one");
  dialog.RemoveButtonClick();
  EXPECT_FALSE(s->DataSession()->HasPassword("one"));
  dialog.EditChange("two");
  dialog.AddButtonClick();
  dialog.EditChange("kept");
  // Remove All ignores the edit field: the typed text stays, and the password added before it is
  // gone.
  dialog.RemoveAllButtonClick();
  EXPECT_EQ(dialog.Text(), "kept");
  EXPECT_FALSE(s->DataSession()->HasPassword("two"));
}

// --- Databases --------------------------------------------------------------------------------

TEST_F(ComponentsTest, DatabaseNamesDirectoriesAndTransactions) {
  auto db = std::make_unique<TBRDBDatabase>(nullptr);
  db->SetName("dbaData");
  // A path is refused as a declared name, although OpenDatabase accepts one for a temporary
  // database. The refused name is not stored, so Open in the next line reports a missing name.
  EXPECT_EQ(ErrorText([&] { db->SetDatabaseName("c:/data"); }), "dbaData: Database name 'c:/data' is not valid");
  EXPECT_EQ(ErrorText([&] { db->Open(); }), "dbaData: Database name is missing");
  db->SetDatabaseName("MyData");
  // Repeated trailing separators are cut off here; the second call adds surrounding blanks and a
  // trailing backslash, and both must end as the plain folder.
  db->SetDirectory(dir_ + "//");
  EXPECT_EQ(db->Directory(), dir_);
  db->SetDirectory("  " + dir_ + "\\ ");
  EXPECT_EQ(db->Directory(), dir_);

  // A declared name that a temporary database not in use holds: it gives
  // way; a declared one refuses.
  TBRDBDatabase* temp = GetDefaultSession()->OpenDatabase(dir_);
  GetDefaultSession()->CloseDatabase(temp);
  temp->SetUseCount(0);
  auto second = std::make_unique<TBRDBDatabase>(nullptr);
  // The name is already taken although the other database is not open yet, and "mydata" matches
  // "MyData" because case does not count.
  EXPECT_EQ(ErrorText([&] { second->SetDatabaseName("mydata"); }), "Database name 'mydata' already exists");

  db->Open();
  EXPECT_EQ(ErrorText([&] { db->SetDirectory("/elsewhere"); }),
            "dbaData: Cannot perform this operation on an open database");
  EXPECT_EQ(ErrorText([&] { db->Commit(); }), "dbaData: Database 'MyData' has no active transaction");
  EXPECT_EQ(ErrorText([&] { db->Rollback(); }), "dbaData: Database 'MyData' has no active transaction");
  CreatePeople(*db->Handle());
  db->StartTransaction();
  EXPECT_TRUE(db->InTransaction());
  EXPECT_EQ(ErrorText([&] { db->StartTransaction(); }), "dbaData: Database 'MyData' already has an active transaction");
  {
    // The inner block destroys the cursor before the transaction ends; the second transaction
    // below does the same.
    brdb::TDataCursor c(*db->Handle());
    c.SetTableName("people");
    c.OpenCursor();
    AppendId(c, 1);
  }
  db->Rollback();
  // This form names the tables that take part, where the start above took none.
  db->StartTransaction({"people"});
  {
    brdb::TDataCursor c(*db->Handle());
    c.SetTableName("people");
    c.OpenCursor();
    AppendId(c, 2);
  }
  db->Commit();
  brdb::TDataCursor c(*db->Handle());
  c.SetTableName("people");
  c.OpenCursor();
  // Id 1 was rolled back and Id 2 committed, which leaves exactly one record.
  EXPECT_EQ(c.GetTableRecordCount(), 1u);
  db->Close();
  EXPECT_EQ(ErrorText([&] { db->StartTransaction(); }), "dbaData: Cannot perform this operation on a closed database");
}

// A listed start that fails on a missing table holds nothing: the table
// it opened can be dropped at once.
TEST_F(ComponentsTest, AFailedListedStartReleasesItsTables) {
  auto db = std::make_unique<TBRDBDatabase>(nullptr);
  db->SetDatabaseName("MyData");
  db->SetDirectory(dir_);
  db->Open();
  CreatePeople(*db->Handle());
  // "people" exists and "nosuch" does not, so the start fails partway through its list. Only the
  // error number is looked for, not the whole message.
  EXPECT_NE(ErrorText([&] { db->StartTransaction({"people", "nosuch"}); }).find("# 11010"), std::string::npos);
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(db->Execute("DROP TABLE people"), 0);
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "people.dat"));
}

// The server's database name and the attached datasets by index.
TEST_F(ComponentsTest, RemoteDatabaseNameAndDataSetItems) {
  auto db = std::make_unique<TBRDBDatabase>(nullptr);
  db->SetName("dbaData");
  db->SetDatabaseName("MyData");
  db->SetDirectory(dir_);
  // Backslashes become slashes and the separators at both ends are removed, giving "Sales/2024".
  // The later call with "/Sales/2024" therefore counts as the same value and is accepted on an
  // open database.
  db->SetRemoteDatabase("\\Sales\\2024/");
  EXPECT_EQ(db->RemoteDatabase(), "Sales/2024");
  db->Open();
  EXPECT_EQ(ErrorText([&] { db->SetRemoteDatabase("Other"); }),
            "dbaData: Cannot perform this operation on an open database");
  // The same value is no change.
  EXPECT_EQ(ErrorText([&] { db->SetRemoteDatabase("/Sales/2024"); }), "(no error)");
  EXPECT_EQ(db->GetDataSetItem(0), nullptr);
  CreatePeople(*db->Handle());
  {
    // The table finds its database by name and is attached to it while open. The block destroys it
    // before the database is closed.
    TBRDBTable people(nullptr);
    people.SetDatabaseName("MyData");
    people.SetTableName("people");
    people.Open();
    ASSERT_EQ(db->DataSetCount(), 1);
    EXPECT_EQ(db->GetDataSetItem(0), &people);
    // An index equal to the count and a negative one both give null instead of an error.
    EXPECT_EQ(db->GetDataSetItem(1), nullptr);
    EXPECT_EQ(db->GetDataSetItem(-1), nullptr);
  }
  db->Close();
}

// Server settings: carried for a server engine this program never runs,
// each changed only while the engine is inactive; the passwords have no
// built-in value; the server events go to the engine's server hooks.
TEST_F(ComponentsTest, ServerSettingsAreKeptAndGuarded) {
  E* e = GetEngine();
  using T = E::TServerText;
  using N = E::TServerNumber;
  EXPECT_EQ(e->ServerText(T::Name), "DBSRVR");
  EXPECT_EQ(e->ServerText(T::Description), "BRDB Database Server");
  EXPECT_EQ(e->ServerText(T::MainAddress), "");
  EXPECT_EQ(e->ServerText(T::AdminAddress), "");
  EXPECT_EQ(e->ServerText(T::EncryptionPassword), "");
  EXPECT_EQ(e->ServerText(T::ConfigPassword), "");
  EXPECT_EQ(e->ServerText(T::ConfigFileName), "dbsrvr.scf");
  EXPECT_EQ(e->ServerNumber(N::MainPort), 12005);
  EXPECT_EQ(e->ServerNumber(N::MainThreadCacheSize), 10);
  EXPECT_EQ(e->ServerNumber(N::AdminPort), 12006);
  EXPECT_EQ(e->ServerNumber(N::AdminThreadCacheSize), 1);
  EXPECT_FALSE(e->ServerEncryptedOnly());

  e->SetActive(false);
  e->SetServerText(T::Name, "SALES");
  e->SetServerText(T::EncryptionPassword, "deployment secret");
  e->SetServerNumber(N::MainPort, 14000);
  e->SetServerEncryptedOnly(true);
  // Text that is too long is shortened without an error: 300 characters become 255.
  e->SetServerText(T::Description, std::string(300, 'd'));
  EXPECT_EQ(e->ServerText(T::Description).size(), 255u);
  e->SetActive(true);
  const std::string active = "Cannot perform this operation when the engine is active";
  EXPECT_NE(ErrorText([&] { e->SetServerText(T::Name, "OTHER"); }).find(active), std::string::npos);
  EXPECT_NE(ErrorText([&] { e->SetServerNumber(N::AdminPort, 1); }).find(active), std::string::npos);
  EXPECT_NE(ErrorText([&] { e->SetServerEncryptedOnly(false); }).find(active), std::string::npos);
  EXPECT_EQ(ErrorText([&] { e->SetServerNumber(N::MainPort, 14000); }), "(no error)");
  EXPECT_EQ(e->ServerText(T::Name), "SALES");

  // Each event is reached through its own engine hook, with the engine's
  // arguments unchanged.
  std::vector<std::string> seen;
  // Only the address of this variable matters: it lets the handler tell that the engine's argument
  // pointer arrived unchanged.
  int marker = 0;
  e->OnServerLogin = [&](data::TObject* sender, void* arguments) {
    seen.push_back(std::string("login ") + (sender == e ? "engine " : "? ") + (arguments == &marker ? "args" : "?"));
  };
  e->OnServerProcedure = [&](data::TObject*, void*) { seen.push_back("procedure"); };
  const auto& login = e->Engine().ServerEventSlot(brdb::TServerEvent::Login);
  const auto& procedure = e->Engine().ServerEventSlot(brdb::TServerEvent::Procedure);
  const auto& start = e->Engine().ServerEventSlot(brdb::TServerEvent::Start);
  // The Start slot is filled too, although no handler was assigned for it, so the slots do not
  // depend on which events are in use.
  ASSERT_TRUE(login && procedure && start);
  // The slots are called directly, each with its own user data, because no server runs here to
  // raise the events.
  login.Handler(login.UserData, &marker);
  procedure.Handler(procedure.UserData, nullptr);
  start.Handler(start.UserData, nullptr);  // unassigned: nothing
  EXPECT_EQ(seen, (std::vector<std::string>{"login engine args", "procedure"}));

  e->SetActive(false);
  // The reset also clears the event handlers. The login handler refers to the locals seen and
  // marker, so it must be gone before they are.
  e->ResetEngineDefaults();
  EXPECT_EQ(e->ServerText(T::Name), "DBSRVR");
  EXPECT_EQ(e->ServerText(T::EncryptionPassword), "");
  EXPECT_FALSE(e->OnServerLogin);
}

TEST_F(ComponentsTest, MemoryDatabaseWhateverTheDirectory) {
  auto db = std::make_unique<TBRDBDatabase>(nullptr);
  // The name "Memory" alone selects the in-memory database; the directory set next is accepted but
  // receives no table file.
  db->SetDatabaseName("Memory");
  db->SetDirectory(dir_);
  db->Open();
  EXPECT_TRUE(db->Handle()->IsInMemory());
  CreatePeople(*db->Handle());
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "people.dat"));
}

// --- Triggers and freeing ---------------------------------------------------------------------

TEST_F(ComponentsTest, TriggersSeeTheRecordAndForeignExceptionsBecomeTheTriggerError) {
  TBRDBDatabase* db = GetDefaultSession()->OpenDatabase(dir_);
  CreatePeople(*db->Handle());
  std::string seen;
  GetEngine()->BeforeInsertTrigger = [&](TObject* sender, TBRDBSession* session, TBRDBDatabase* database,
                                         const std::string& table, TBRDBRecord* record) {
    int32_t id = 0;
    // Byte 26 is the value of Id, one past the null flag at offset 25 that CreatePeople sets.
    // Copying the bytes avoids reading an integer at an unaligned address.
    std::memcpy(&id, record->Buffer() + 26, 4);
    // The handles are compared rather than the component pointers, so the test asks only that the
    // trigger's database works on the same engine object.
    seen += table + ":" + std::to_string(id) + (sender == GetEngine() ? " engine" : "") +
            (session != nullptr && database != nullptr && database->Handle() == db->Handle() ? " linked" : "");
    // The two ids choose the two kinds of failure: 13 throws a standard exception, which is
    // wrapped as error 11314 with its text at the end, and 14 raises an engine error, which keeps
    // its own code.
    if (id == 13) throw std::runtime_error("unlucky");
    if (id == 14) brdb::RaiseEngineError(8711, "people");
  };
  brdb::TDataCursor c(*db->Handle());
  c.SetTableName("people");
  c.OpenCursor();
  AppendId(c, 7);
  EXPECT_EQ(seen, "people:7 engine linked");
  try {
    AppendId(c, 13);
    // FAIL records the failure and returns from the test; it does not throw, so the handler below
    // cannot swallow it.
    FAIL();
  } catch (const brdb::EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 11314);
    EXPECT_NE(std::string(e.what()).find("An error occurred during a trigger on the table 'people' - unlucky"),
              std::string::npos)
        << e.what();
  }
  try {
    AppendId(c, 14);
    FAIL();
  } catch (const brdb::EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 8711);  // engine errors pass unchanged
  }
  // Only Id 7 was stored, since an exception from the trigger stops the append in both other
  // cases.
  EXPECT_EQ(c.GetTableRecordCount(), 1u);
  // The handler refers to locals of this test, so it is removed before they go out of scope.
  GetEngine()->BeforeInsertTrigger = nullptr;
}

TEST_F(ComponentsTest, FreeingTheEngineWithEverythingOpen) {
  // Made with plain new because FinalizeComponents is to free it; a smart pointer would free it a
  // second time.
  auto* other = new TBRDBSession(nullptr);
  other->SetSessionName("second");
  TBRDBDatabase* db = other->OpenDatabase(dir_);
  CreatePeople(*db->Handle());
  auto* declared = new TBRDBDatabase(other);
  declared->SetDatabaseName("Declared");
  declared->SetDirectory(dir_);
  declared->Open();
  // The transaction is left open, so the teardown has to cope with a running transaction as well
  // as open tables.
  declared->StartTransaction();
  auto* c = new brdb::TDataCursor(*declared->Handle());
  c->SetTableName("people");
  c->OpenCursor();
  AppendId(*c, 1);
  // An empty handler is enough: having one assigned makes the next append go through the trigger
  // path, which the first append did not.
  GetEngine()->AfterInsertTrigger = [](TObject*, TBRDBSession*, TBRDBDatabase*, const std::string&, TBRDBRecord*) {};
  AppendId(*c, 2);  // leaves stand-in components on the engine objects
  (void)c;          // freed with its database
  // TearDown calls this again after the test, so a second call on components already freed must do
  // no harm.
  FinalizeComponents();
  EXPECT_EQ(GetEngine(), nullptr);
  EXPECT_EQ(GetDefaultSession(), nullptr);
}

}  // namespace
}  // namespace brask::components
