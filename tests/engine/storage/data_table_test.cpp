// Databases, shared table objects over real table files, encryption and
// transactions against a second process.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "tests/engine/storage/engine_worker.h"
#include "support/test_dir.h"
#include "support/field_layout.h"
#include "support/temp_database.h"

namespace brdb {
namespace {

using brask::os::testing::TestDir;
using brdb::testing::EngineWorker;

uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TFormatTableDefinition CustomerDefinition() {
  TFormatTableDefinition def;
  def.Fields = brask::testing::LaidOutFields("CustomerName:s10");
  return def;
}

class DataTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Settings.TableReadLockRetryCount = engine_.Settings.TableWriteLockRetryCount =
        engine_.Settings.TableTransLockRetryCount = 3;
  }
  TDataTable* Create(const std::string& name, const TTableDefinition& def) {
    TDataTable* t = db_->CreateTable(name, name, false, def);
    db_->CloseTable(t, false, false);
    return t;
  }

  brask::testing::TTempDatabase temp_;
  const TestDir& dir_ = temp_.Dir();
  TDataEngine& engine_ = temp_.Engine();
  TDataSession* session_ = &temp_.Session();
  TDataDirectory* db_ = &temp_.Database();
};

TEST_F(DataTableTest, EncryptedTableOpensOnlyWithItsPassword) {
  TFormatTableDefinition def = CustomerDefinition();
  def.Encrypted = true;
  def.Password = "Open Sesame";
  Create("secret", def);
  EXPECT_TRUE(session_->HasPassword("Open Sesame"));
  // The field definitions are enciphered on disk; the name never shows.
  EXPECT_EQ(dir_.Read("secret.dat").find("CustomerName"), std::string::npos);

  TDataSession* other = engine_.CreateSession<TDataSession>();
  TDataDirectory* db = other->OpenDatabase("db", dir_.path(), false, false, false);
  EXPECT_EQ(CodeOf([&] { db->OpenTable("secret", "secret", {}); }), BRDB_NOTSUFFTABLERIGHTS);
  other->AddPassword("open sesame");
  EXPECT_EQ(CodeOf([&] { db->OpenTable("secret", "secret", {}); }), BRDB_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(db->TableCount(), 0u);  // a failed open leaves nothing behind
  other->AddPassword("Open Sesame");
  TDataTable* t = db->OpenTable("secret", "secret", TOpenTableOptions{.ValidateHeaders = true});
  EXPECT_TRUE(t->IsEncrypted());
  auto& files = static_cast<TLocalTableFiles&>(t->Files());
  ASSERT_EQ(files.Data().GetFieldCount(), 1);
  EXPECT_EQ(files.Data().GetFieldDefinition(1)->Name, "CustomerName");
  db->CloseTable(t, false, false);

  // Freeing the session closes its tables before its passwords go.
  t = db->OpenTable("secret", "secret", {});
  engine_.FreeSession(other);

  // Without encryption the definitions are plain.
  Create("plain", CustomerDefinition());
  EXPECT_NE(dir_.Read("plain.dat").find("CustomerName"), std::string::npos);
}

TEST_F(DataTableTest, MissingIndexFileIsRecreatedAndUnreadableOneIsNot) {
  Create("cust", CustomerDefinition());
  std::remove((dir_ / "cust.idx").c_str());
  TDataTable* t = db_->OpenTable("cust", "cust", {});
  EXPECT_TRUE(t->IndexRecreated());
  db_->CloseTable(t, false, false);
  EXPECT_TRUE(dir_.Exists("cust.idx"));

  // A damaged (short) index file is reported, not replaced.
  dir_.Write("cust.idx", "short");
  EXPECT_NE(CodeOf([&] { db_->OpenTable("cust", "cust", {}); }), 0);
  EXPECT_EQ(dir_.Read("cust.idx"), "short");
}

TEST_F(DataTableTest, OpenCountsExclusiveOpensAndKeepTablesOpen) {
  Create("cust", CustomerDefinition());
  TDataTable* a = db_->OpenTable("cust", "cust", {});
  TDataTable* b = db_->OpenTable("CUST", "cust", {});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->OpenCount(), 2);
  EXPECT_EQ(CodeOf([&] { db_->OpenTable("cust", "cust", TOpenTableOptions{.Exclusive = true}); }),
            BRDB_OSEACCES);
  EXPECT_EQ(CodeOf([&] { db_->DeleteTable("cust"); }), BRDB_OSEACCES);
  db_->CloseTable(a, false, false);
  db_->CloseTable(a, false, false);
  EXPECT_EQ(db_->TableCount(), 0u);
  EXPECT_EQ(CodeOf([&] { db_->CloseTable(a, false, false); }), BRDB_OSENOENT);

  db_->KeepTablesOpen = true;
  TDataTable* k = db_->OpenTable("cust", "cust", {});
  db_->CloseTable(k, false, false);
  EXPECT_EQ(db_->TableCount(), 1u);
  EXPECT_TRUE(k->IsOpen());
  db_->DeleteTable("cust");  // closes the kept table first
  EXPECT_EQ(db_->TableCount(), 0u);
  EXPECT_FALSE(dir_.Exists("cust.dat"));
}

TEST_F(DataTableTest, TransactionsHoldTheirLocksUntilTheyEnd) {
  Create("cust", CustomerDefinition());
  Create("orders", CustomerDefinition());
  EngineWorker worker({"2", "5"});
  ASSERT_EQ(worker.Send("open " + dir_.path()), "ok");

  // Restricted: the listed tables are opened and hold their transaction
  // bytes; other processes' writers wait and fail.
  db_->StartTransaction(false, {"orders", "cust"});
  EXPECT_TRUE(db_->InTransaction());
  ASSERT_EQ(db_->TransactionTableCount(), 2u);
  EXPECT_EQ(worker.Send("write cust"), "err 10227");
  EXPECT_EQ(worker.Send("write orders"), "err 10227");
  EXPECT_EQ(worker.Send("read cust"), "ok");  // readers are not kept out
  EXPECT_EQ(worker.Send("unread cust"), "ok");
  db_->StartTransaction(false, {});  // one already active: nothing
  db_->Commit(true, false);          // writes, keeps the transaction
  EXPECT_TRUE(db_->InTransaction());
  EXPECT_EQ(worker.Send("write cust"), "err 10227");
  db_->Commit(true, true);
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(db_->TableCount(), 0u);  // the idle tables were closed
  EXPECT_EQ(worker.Send("write cust"), "ok");
  // A transaction cannot start while another process writes (the table
  // cannot even be read to be opened).
  EXPECT_EQ(CodeOf([&] { db_->StartTransaction(false, {"cust"}); }), BRDB_READLOCK);
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(db_->TableCount(), 0u);
  EXPECT_EQ(worker.Send("unwrite cust"), "ok");

  // Whole database: the database transaction lock excludes every table
  // transaction elsewhere until the rollback.
  TDataTable* t = db_->OpenTable("cust", "cust", {});
  db_->StartTransaction(false, {});
  EXPECT_TRUE(t->InTransaction());
  EXPECT_EQ(worker.Send("trans orders"), "err 10229");
  db_->Rollback();
  EXPECT_FALSE(t->InTransaction());
  EXPECT_EQ(worker.Send("trans orders"), "ok");
  EXPECT_EQ(worker.Send("untrans orders"), "ok");
  db_->Commit(true, true);  // none active: nothing
  db_->CloseTable(t, false, false);
}

}  // namespace
}  // namespace brdb
