// Database-level requests of a remote database against a scripted server
// on 127.0.0.1: table names, table existence, backup, backup information
// and restore with the server's progress and log callbacks.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "tests/engine/storage/remote_test_server.h"

namespace brdb {
namespace {

using testing::TScriptedServer;
using testing::TServerConnection;

// The four bytes all differ, so a handle sent in the wrong byte order cannot compare equal; on the
// wire it is 04 03 02 01.
constexpr uint32_t kHandle = 0x01020304;

// Builds the bytes of a 32-bit parameter as the server receives them, low byte first: U32(2) is 02
// 00 00 00.
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string Byte(uint8_t v) { return std::string(1, static_cast<char>(v)); }

struct TSeen {
  uint16_t Code = 0;
  std::vector<std::string> Params;
};

// Answers one request after OPENDATADIR; may send callbacks through c
// first. Returning false drops the connection without a reply.
using TResponder = std::function<bool(TServerConnection& c, const TSeen& request, uint16_t& code,
                                      TRemoteParamWriter& reply)>;

// Each test hands Open a responder that plays the server, calls the database on the test thread,
// then compares what both sides recorded. seen_ is filled by the server's script and therefore
// guarded by mutex_; log_ and progress_ are filled by the database's own handlers.
class RemoteDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_.Activate("brdb.lck"); }
  // The session goes first, while the server still runs to take its logout. The server goes before
  // the members its script reaches through this. session_ is still null if Open failed early.
  void TearDown() override {
    if (session_) engine_.FreeSession(session_);
    server_.reset();
  }

  // Starts the server (first connection only: a reconnect finds nothing)
  // and opens the database "Sales" through it.
  TDataDirectory* Open(TResponder respond) {
    // respond is captured by value because the script goes on running after Open has returned.
    server_ = std::make_unique<TScriptedServer>(engine_, [this, respond](TServerConnection& c,
                                                                          int index) {
      if (index > 0 || !c.Handshake()) return;
      TRemoteFrame f;
      while (c.Read(f, false)) {
        TSeen seen{f.Code, {}};
        TRemoteParamReader r = f.Reader();
        while (!r.AtEnd()) seen.Params.emplace_back(r.ReadParam());
        // A logout gets no reply and never reaches respond. TearDown triggers it after the test
        // body has ended, when locals a responder captured by reference are gone.
        if (f.Code == REQUEST_LOGOUT) continue;
        uint16_t code = 0;
        TRemoteParamWriter reply;
        // Opening is answered here with the handle and false for read-write, so responders deal
        // only with the requests that follow.
        if (f.Code == REQUEST_OPENDATADIR) {
          reply.WriteUInt32(kHandle);
          reply.WriteBool(false);
        } else if (f.Code != REQUEST_LOGIN && f.Code != REQUEST_SESSIONPARAMS) {
          // Recorded before respond runs, so a request whose connection is then dropped still
          // counts, and a responder that calls Seen() finds the current request included. Login,
          // session parameters and opening are left out of the record.
          Add(seen);
          if (!respond(c, seen, code, reply)) return;
        }
        c.Reply(code, reply);
      }
    });
    session_ = engine_.CreateSession<TDataSession>();
    session_->SetRemote(true);
    session_->SetRemotePort(server_->Port());
    session_->SetRemoteTimeout(3);
    session_->SetRemoteUser("anna");
    session_->SetRemotePassword("pw-Zebra-91");
    session_->Activate();
    TDataDirectory* db = session_->OpenDatabase("Sales", "", false, false, false);
    // The handlers capture nothing and get their vector through the user pointer. They are set
    // after the database is open, so they collect only what later requests cause.
    db->SetOnLog(&log_, [](void* u, TDataDirectory*, const std::string& text) {
      static_cast<std::vector<std::string>*>(u)->push_back(text);
    });
    // Text and percentage are joined into one string to compare, such as "orders (data):50".
    db->SetOnProgress(&progress_, [](void* u, TDataDirectory*, const std::string& text, int32_t p) {
      static_cast<std::vector<std::string>*>(u)->push_back(text + ":" + std::to_string(p));
    });
    return db;
  }
  void Add(const TSeen& seen) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(seen);
  }
  // Returns a copy, so that a test can walk the list without holding the lock while the script may
  // still add to it.
  std::vector<TSeen> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  // Declared first and so destroyed last: the server and the session both depend on the engine.
  TDataEngine engine_;
  std::unique_ptr<TScriptedServer> server_;
  // Created by the engine and given back through FreeSession in TearDown, never deleted here.
  TDataSession* session_ = nullptr;
  std::mutex mutex_;
  std::vector<TSeen> seen_;
  std::vector<std::string> log_;
  std::vector<std::string> progress_;
};

// Gives 0 when fn raises nothing, so comparing with an expected code also fails if the error is
// missing. Other exception types pass through and fail the test.
uint16_t ErrorCodeOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST_F(RemoteDatabaseTest, EachOperationSendsItsParametersAndTakesOverTheReply) {
  const double when = 46000.5;
  TDataDirectory* db = Open([&](TServerConnection&, const TSeen& s, uint16_t&, TRemoteParamWriter& r) {
    switch (s.Code) {
      case REQUEST_GETTABLENAMES:
        r.WriteUInt32(2);
        r.WriteText("customer");
        r.WriteText("orders");
        break;
      case REQUEST_TABLEEXISTS:
        // Params[0] is the handle and Params[1] the table name. The exact comparison makes "
        // orders " succeed only if the client trims the name before sending it.
        r.WriteBool(s.Params[1] == "orders");
        break;
      case REQUEST_BACKUPINFO:
        r.WriteBool(true);
        r.WriteText("nightly");
        // The time travels as the bit pattern of the double, so the test can compare it for exact
        // equality.
        r.WriteInt64(std::bit_cast<int64_t>(when));
        r.WriteUInt32(1);
        r.WriteText("orders");
        break;
      default:  // backup, restore
        r.WriteBool(true);
    }
    return true;
  });

  // The old entry must be gone afterwards: a successful listing replaces the vector's contents and
  // does not append.
  std::vector<std::string> names{"stale"};
  db->ListTables(names);
  EXPECT_EQ((std::vector<std::string>{"customer", "orders"}), names);
  EXPECT_TRUE(db->TableExists(" orders ", false, true));
  EXPECT_FALSE(db->TableExists("items", false, false));
  EXPECT_FALSE(db->TableExists("orders", true, false));  // open only: no request
  // The last argument is above the highest level and arrives as 9, as the expected parameters
  // show.
  EXPECT_TRUE(db->Backup("/b/sales.bak", "nightly", {"orders", "items"}, 12));
  std::string description;
  std::vector<std::string> tables;
  double time = 0;
  EXPECT_TRUE(db->GetBackupInfo("/b/sales.bak", description, tables, time));
  EXPECT_EQ("nightly", description);
  EXPECT_EQ(std::vector<std::string>{"orders"}, tables);
  EXPECT_EQ(when, time);
  EXPECT_TRUE(db->Restore("/b/sales.bak", {"orders"}));

  const std::string h = U32(kHandle);
  // The requests in call order, each starting with the handle. A list of tables is preceded by its
  // count, so {"orders", "items"} becomes U32(2), "orders", "items".
  std::vector<std::pair<uint16_t, std::vector<std::string>>> expected{
      {REQUEST_GETTABLENAMES, {h}},
      {REQUEST_TABLEEXISTS, {h, "orders", Byte(1)}},
      {REQUEST_TABLEEXISTS, {h, "items", Byte(0)}},
      {REQUEST_BACKUP, {h, "/b/sales.bak", "nightly", Byte(9), U32(2), "orders", "items", Byte(0), Byte(0)}},
      {REQUEST_BACKUPINFO, {h, "/b/sales.bak"}},
      {REQUEST_RESTORE, {h, "/b/sales.bak", U32(1), "orders", Byte(0), Byte(0)}},
  };
  std::vector<TSeen> seen = Seen();
  // Must stop the test on a mismatch, since the loop below indexes both vectors by the same i.
  ASSERT_EQ(expected.size(), seen.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].first, seen[i].Code);
    EXPECT_EQ(expected[i].second, seen[i].Params);
  }
  EXPECT_TRUE(log_.empty());
}

TEST_F(RemoteDatabaseTest, DatabaseRequestsServeTheServersProgressAndLogCallbacks) {
  std::vector<std::string> answers;
  TDataDirectory* db = Open([&](TServerConnection& c, const TSeen&, uint16_t&, TRemoteParamWriter& r) {
    TRemoteParamWriter progress;
    progress.WriteUInt16(4);
    progress.WriteText("orders (data)");
    progress.WriteInt32(50);
    TRemoteParamWriter line;
    line.WriteUInt16(5);
    line.WriteText("Backup of table orders completed");
    TRemoteParamWriter unknown;
    unknown.WriteUInt16(9);
    // The server waits for the client's response after each callback, as the client is still
    // inside its request. Any other request at this point ends the connection, and the database
    // call fails.
    for (const TRemoteParamWriter* callback : {&progress, &line, &unknown}) {
      c.Reply(BRDB_REMOTECALLBACK, *callback);
      TRemoteFrame f;
      if (!c.Read(f, false) || f.Code != REQUEST_CALLBACKRESPONSE) return false;
      // answers has no lock; the test reads it only after Backup has returned, which follows the
      // last append for that request.
      answers.emplace_back(f.Reader().ReadParam());
    }
    r.WriteBool(true);
    return true;
  });
  EXPECT_TRUE(db->Backup("sales.bak", "", {"orders"}, 0));
  EXPECT_EQ(std::vector<std::string>{"orders (data):50"}, progress_);
  EXPECT_EQ(std::vector<std::string>{"Backup of table orders completed"}, log_);
  // Progress and log lines go on; a callback nobody serves is declined.
  EXPECT_EQ((std::vector<std::string>{Byte(1), Byte(1), Byte(0)}), answers);
  EXPECT_TRUE(db->Restore("sales.bak", {"orders"}));
  EXPECT_EQ(2u, progress_.size());
  // Every request of the database serves them.
  db->StartTransaction(false, {});
  EXPECT_TRUE(db->InTransaction());
  // Each request brings one progress report and one log line: Backup makes 1, Restore 2 and the
  // transaction start 3.
  EXPECT_EQ(3u, progress_.size());
  EXPECT_EQ(3u, log_.size());
}

TEST_F(RemoteDatabaseTest, RefusalsAndMalformedRepliesNeverPassUnnoticed) {
  // Backup and restore log a refusal and answer false; table listing
  // raises it; a count larger than the reply can hold is BRDB_UNCOMPRESS
  // (listing) or false (backup information), and nothing is taken over.
  TDataDirectory* db = Open([&](TServerConnection&, const TSeen& s, uint16_t& code, TRemoteParamWriter& r) {
    // The request being answered is already in Seen(). The first listing is the third request, so
    // 3 > 3 is false and it is refused; the second is the fifth and gets the impossible count.
    if (s.Code == REQUEST_GETTABLENAMES && s.Params.size() == 1 && Seen().size() > 3) {
      r.WriteUInt32(0x40000000);
      r.WriteText("x");
    } else if (s.Code == REQUEST_BACKUPINFO) {
      r.WriteBool(true);
      r.WriteText("d");
      r.WriteInt64(0);
      // Announces three names but sends one, so the reply breaks only after the description and
      // the time have been read.
      r.WriteUInt32(3);
      r.WriteText("only one");
    } else {
      code = BRDB_OSEACCES;
    }
    return true;
  });
  EXPECT_FALSE(db->Backup("sales.bak", "", {"orders"}, 0));
  ASSERT_EQ(1u, log_.size());
  // rfind with position 0 can match only at the start, so a result of 0 means the line begins with
  // this text.
  EXPECT_EQ(0u, log_[0].rfind("Error during backup of database Sales - ", 0)) << log_[0];
  EXPECT_FALSE(db->Restore("sales.bak", {"orders"}));
  ASSERT_EQ(2u, log_.size());
  EXPECT_EQ(0u, log_[1].rfind("Error during restore of database Sales - ", 0)) << log_[1];
  std::vector<std::string> names{"kept"};
  EXPECT_EQ(BRDB_OSEACCES, ErrorCodeOf([&] { db->ListTables(names); }));
  std::string description = "kept";
  std::vector<std::string> tables;
  double time = 1;
  EXPECT_FALSE(db->GetBackupInfo("sales.bak", description, tables, time));
  // The reply did carry "d" and a time of 0, yet both outputs keep their values: they are set only
  // once the whole reply has been read.
  EXPECT_EQ("kept", description);
  EXPECT_EQ(1, time);
  EXPECT_EQ(BRDB_UNCOMPRESS, ErrorCodeOf([&] { db->ListTables(names); }));
  EXPECT_EQ(std::vector<std::string>{"kept"}, names);
}

TEST_F(RemoteDatabaseTest, ADroppedConnectionLosesTheRequestWithoutSendingItTwice) {
  TDataDirectory* db = Open([](TServerConnection&, const TSeen&, uint16_t&, TRemoteParamWriter&) {
    return false;
  });
  EXPECT_EQ(BRDB_REMOTECOMMLOST, ErrorCodeOf([&] { db->TableExists("orders", false, false); }));
  // The connection is already gone here. Backup turns the error into a log line and false, where
  // TableExists lets it through.
  EXPECT_FALSE(db->Backup("sales.bak", "", {"orders"}, 0));
  ASSERT_EQ(1u, log_.size());
  EXPECT_EQ(0u, log_[0].rfind("Error during backup of database Sales - ", 0)) << log_[0];
  std::vector<TSeen> seen = Seen();
  // The one entry is the table check, recorded before the responder dropped the connection; the
  // backup never reached the script's record.
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(REQUEST_TABLEEXISTS, seen[0].Code);
}

}  // namespace
}  // namespace brdb
