// Remote sessions against a scripted server on 127.0.0.1: activation,
// settings, passwords, databases and transactions travel as requests;
// refused logins and dropped connections give the connection errors;
// freeing the session logs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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

// One request as the server saw it: its code and its parameters' bytes.
struct TSeen {
  uint16_t Code = 0;
  std::vector<std::string> Params;
};

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Byte(uint8_t v) { return std::string(1, static_cast<char>(v)); }

// What the server saw, read by the test thread.
class TServerLog {
 public:
  void Add(TSeen seen) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(std::move(seen));
  }
  std::vector<TSeen> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::vector<uint16_t> Codes() {
    std::vector<uint16_t> codes;
    for (const TSeen& s : Seen()) codes.push_back(s.Code);
    return codes;
  }
  int Count(uint16_t code) {
    std::vector<uint16_t> codes = Codes();
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
  }
  // The parameters of the last request with the code.
  std::vector<std::string> Last(uint16_t code) {
    std::vector<std::string> params;
    for (const TSeen& s : Seen())
      if (s.Code == code) params = s.Params;
    return params;
  }

 private:
  std::mutex mutex_;
  std::vector<TSeen> seen_;
};

// Marks the end of a connection in the log.
constexpr uint16_t kClosed = 0xFFFF;

// Answers one request: the reply code and its parameters. Returning false
// closes the connection without a reply.
using TResponder = std::function<bool(TServerConnection& c, const TRemoteFrame& request,
                                      uint16_t& code, TRemoteParamWriter& reply)>;

// Serves every connection: the handshake, then each request is logged and
// answered by respond (success without parameters when it has no opinion).
TScriptedServer::Script Serve(TServerLog& log, TResponder respond) {
  return [&log, respond](TServerConnection& c, int) {
    if (!c.Handshake()) return;
    TRemoteFrame f;
    while (c.Read(f, false)) {
      TSeen seen{f.Code, {}};
      TRemoteParamReader r = f.Reader();
      while (!r.AtEnd()) seen.Params.emplace_back(r.ReadParam());
      log.Add(seen);
      if (f.Code == REQUEST_LOGOUT) continue;  // no reply is awaited
      uint16_t code = 0;
      TRemoteParamWriter reply;
      if (respond && !respond(c, f, code, reply)) break;
      c.Reply(code, reply);
    }
    log.Add(TSeen{kClosed, {}});
  };
}

uint16_t ErrorCodeOf(const std::function<void()>& fn, std::string* message = nullptr) {
  try {
    fn();
  } catch (const EBRDBEngineError& e) {
    if (message) *message = e.what();
    return e.ErrorCode();
  }
  return 0;
}

class RemoteSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_.Activate("brdb.lck"); }

  TDataSession* RemoteSession(int port) {
    TDataSession* session = engine_.CreateSession<TDataSession>();
    session->SetRemote(true);
    session->SetRemotePort(port);
    session->SetRemoteTimeout(3);
    session->SetRemoteUser("anna");
    session->SetRemotePassword("pw-Zebra-91");
    return session;
  }
  // Waits for a condition the server thread brings about. The bound only
  // ends a hung test; a loaded machine or the sanitizers never reach it.
  static bool WaitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  TDataEngine engine_;
  TServerLog log_;
};

// Opens databases with handle 0x0A0B0C0D (read-write) and answers
// everything else with success.
bool OpenWithHandle(TServerConnection&, const TRemoteFrame& f, uint16_t&, TRemoteParamWriter& reply) {
  if (f.Code == REQUEST_OPENDATADIR) {
    reply.WriteUInt32(0x0A0B0C0D);
    reply.WriteBool(false);
  }
  return true;
}

TEST_F(RemoteSessionTest, ActivationPasswordsSettingsDatabaseAndTransactionsTravelAsRequests) {
  TScriptedServer server(engine_, Serve(log_, OpenWithHandle));
  TDataSession* session = RemoteSession(server.Port());
  // Set before the login: the server learns it right after.
  session->SetLockWaitTime(250);
  EXPECT_EQ(log_.Codes().size(), 0u);

  session->Activate();
  EXPECT_TRUE(session->Connected());
  EXPECT_TRUE(session->LoggedIn());
  EXPECT_EQ((std::vector<uint16_t>{REQUEST_LOGIN, REQUEST_SESSIONPARAMS}), log_.Codes());
  EXPECT_EQ((std::vector<std::string>{Byte(0), Byte(0), Byte(15), U16(250), Byte(0), U16(20)}),
            log_.Last(REQUEST_SESSIONPARAMS));

  // A changed setting goes at once; an unchanged one does not.
  session->SetLockRetryCount(3);
  session->SetLockRetryCount(3);
  session->SetLockProtocol(TLockProtocol::lpOptimistic);
  EXPECT_EQ((std::vector<std::string>{Byte(0), Byte(0), Byte(3), U16(250), Byte(1), U16(20)}),
            log_.Last(REQUEST_SESSIONPARAMS));
  EXPECT_EQ(4u, log_.Codes().size());

  // Passwords live on the server, not in the session.
  session->AddPassword("orders-key");
  session->RemovePassword("orders-key");
  session->RemoveAllPasswords();
  EXPECT_EQ(std::vector<std::string>{"orders-key"}, log_.Last(REQUEST_ADDPASSWORD));
  EXPECT_EQ(std::vector<std::string>{"orders-key"}, log_.Last(REQUEST_DELPASSWORD));
  EXPECT_TRUE(log_.Last(REQUEST_DELALLPASSWORDS).empty());
  EXPECT_EQ(0u, session->PasswordCount());
  EXPECT_EQ(0u, session->RemovedPasswordCount());

  // Databases: the name and, for a 4.26 server, the keep-open flag; the
  // second open of the same name is the same object.
  TDataDirectory* db = session->OpenDatabase(" Sales ", "", false, false, true);
  EXPECT_EQ((std::vector<std::string>{"Sales", Byte(1)}), log_.Last(REQUEST_OPENDATADIR));
  EXPECT_EQ(0x0A0B0C0Du, db->RemoteHandle());
  EXPECT_EQ("Sales", db->Name());
  EXPECT_EQ("", db->Path());
  EXPECT_EQ("Sales", db->GetDatabaseName());
  EXPECT_EQ(nullptr, db->Locks());
  EXPECT_TRUE(db->KeepTablesOpen);
  EXPECT_EQ(42600, db->GetServerVersion());
  EXPECT_EQ(db, session->OpenDatabase("sales", "", false, false, true));
  EXPECT_EQ(2, db->OpenCount());
  // By name only: no server contact.
  size_t before = log_.Codes().size();
  EXPECT_EQ(db, session->OpenDatabase("SALES", "", false, true, true));
  EXPECT_EQ(before, log_.Codes().size());
  session->CloseDatabase(db);

  // A restricted transaction lists its tables; commit and rollback carry
  // the handle and their flags.
  db->StartTransaction(false, {"orders", "items"});
  EXPECT_TRUE(db->InTransaction());
  EXPECT_EQ((std::vector<std::string>{U32(0x0A0B0C0D), U32(2), "orders", "items"}),
            log_.Last(REQUEST_STARTTRANS));
  db->Commit(false, false);
  EXPECT_EQ((std::vector<std::string>{U32(0x0A0B0C0D), Byte(0), Byte(0)}),
            log_.Last(REQUEST_COMMITTRANS));
  EXPECT_TRUE(db->InTransaction());
  db->Commit(true, true);
  EXPECT_EQ((std::vector<std::string>{U32(0x0A0B0C0D), Byte(1), Byte(1)}),
            log_.Last(REQUEST_COMMITTRANS));
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(2u, db->TableCount());  // the database keeps its tables open
  db->StartTransaction(false, {});
  EXPECT_EQ((std::vector<std::string>{U32(0x0A0B0C0D), U32(0)}), log_.Last(REQUEST_STARTTRANS));
  db->Rollback();
  EXPECT_EQ(std::vector<std::string>{U32(0x0A0B0C0D)}, log_.Last(REQUEST_ROLLBACKTRANS));
  // Without a transaction nothing is sent.
  before = log_.Codes().size();
  db->Commit(true, true);
  db->Rollback();
  EXPECT_EQ(before, log_.Codes().size());

  // The last close sends the handle.
  session->CloseDatabase(db);
  EXPECT_EQ(1u, session->DatabaseCount());
  session->CloseDatabase(db);
  EXPECT_EQ(0u, session->DatabaseCount());
  EXPECT_EQ(std::vector<std::string>{U32(0x0A0B0C0D)}, log_.Last(REQUEST_CLOSEDATADIR));

  // Freeing the session logs out and closes the connection.
  engine_.FreeSession(session);
  ASSERT_TRUE(WaitFor([&] { return !log_.Codes().empty() && log_.Codes().back() == kClosed; }));
  std::vector<uint16_t> codes = log_.Codes();
  EXPECT_EQ(REQUEST_LOGOUT, codes[codes.size() - 2]);
}

TEST_F(RemoteSessionTest, FreeingASessionWithAnOpenDatabaseSendsOnlyTheLogout) {
  TScriptedServer server(engine_, Serve(log_, OpenWithHandle));
  TDataSession* session = RemoteSession(server.Port());
  session->Activate();
  TDataDirectory* db = session->OpenDatabase("Sales", "", false, false, false);
  db->StartTransaction(false, {});
  engine_.FreeSession(session);
  ASSERT_TRUE(WaitFor([&] { return !log_.Codes().empty() && log_.Codes().back() == kClosed; }));
  EXPECT_EQ((std::vector<uint16_t>{REQUEST_LOGIN, REQUEST_SESSIONPARAMS, REQUEST_OPENDATADIR,
                                   REQUEST_STARTTRANS, REQUEST_LOGOUT, kClosed}),
            log_.Codes());
}

TEST_F(RemoteSessionTest, ServerCallbacksReachTheSessionHandlers) {
  // The transaction start asks for a table password, then reports
  // procedure progress; the answers come back as callback responses.
  std::vector<std::string> answers;
  TScriptedServer server(
      engine_, Serve(log_, [&](TServerConnection& c, const TRemoteFrame& f, uint16_t& code,
                               TRemoteParamWriter& reply) {
        if (f.Code != REQUEST_STARTTRANS) return OpenWithHandle(c, f, code, reply);
        TRemoteParamWriter ask;
        ask.WriteUInt16(0);
        c.Reply(BRDB_REMOTECALLBACK, ask);
        // The handler adds the password while the server waits.
        TRemoteFrame g;
        while (c.Read(g, false) && g.Code != REQUEST_CALLBACKRESPONSE) {
          TSeen seen{g.Code, {}};
          TRemoteParamReader r = g.Reader();
          while (!r.AtEnd()) seen.Params.emplace_back(r.ReadParam());
          log_.Add(seen);
          c.Reply(0);
        }
        answers.emplace_back(g.Reader().ReadParam());
        TRemoteParamWriter progress;
        progress.WriteUInt16(7);
        progress.WriteText("step one");
        progress.WriteInt32(40);
        progress.WriteBool(false);
        c.Reply(BRDB_REMOTECALLBACK, progress);
        if (!c.Read(g, false)) return false;
        answers.emplace_back(g.Reader().ReadParam());
        return true;
      }));
  TDataSession* session = RemoteSession(server.Port());
  struct TAsked {
    int Passwords = 0;
    std::string Status;
    int32_t Percent = 0;
  } asked;
  session->SetOnPassword(&asked, [](void* u, TDataSession* s) {
    ++static_cast<TAsked*>(u)->Passwords;
    s->AddPassword("late-key");
    return true;
  });
  session->SetOnProcedureProgress(
      &asked, [](void* u, TDataSession*, const std::string& status, int32_t percent, bool& abort) {
        static_cast<TAsked*>(u)->Status = status;
        static_cast<TAsked*>(u)->Percent = percent;
        abort = true;
      });
  session->Activate();
  TDataDirectory* db = session->OpenDatabase("Sales", "", false, false, false);
  db->StartTransaction(false, {});
  EXPECT_TRUE(db->InTransaction());
  EXPECT_EQ(1, asked.Passwords);
  EXPECT_EQ(std::vector<std::string>{"late-key"}, log_.Last(REQUEST_ADDPASSWORD));
  EXPECT_EQ("step one", asked.Status);
  EXPECT_EQ(40, asked.Percent);
  EXPECT_EQ((std::vector<std::string>{Byte(1), Byte(1)}), answers);
  engine_.FreeSession(session);
}

TEST_F(RemoteSessionTest, RefusedLoginsEndTheConnection) {
  struct Case {
    uint16_t Refusal;
    int Attempts;  // logins the server sees
  };
  for (const Case& k : {Case{BRDB_REMOTEINVLOGIN, 3}, Case{BRDB_REMOTEMAXCONNECT, 1}}) {
    SCOPED_TRACE(k.Refusal);
    TServerLog log;
    TScriptedServer server(engine_, Serve(log, [&](TServerConnection&, const TRemoteFrame& f,
                                                   uint16_t& code, TRemoteParamWriter&) {
                             if (f.Code == REQUEST_LOGIN) code = k.Refusal;
                             return true;
                           }));
    TDataSession* session = RemoteSession(server.Port());
    // The user is asked again after each refusal.
    session->SetOnRemoteLogin(nullptr, [](void*, std::string& user, std::string& password) {
      user = "anna";
      password = "pw-Zebra-91";
    });
    std::string message;
    EXPECT_EQ(k.Refusal, ErrorCodeOf([&] { session->Activate(); }, &message));
    EXPECT_FALSE(session->Connected());
    EXPECT_FALSE(session->LoggedIn());
    EXPECT_EQ(std::string::npos, message.find("pw-Zebra-91"));
    if (k.Refusal == BRDB_REMOTEINVLOGIN) {
      EXPECT_TRUE(message.ends_with("A connection to the database server at '127.0.0.1' cannot be "
                                    "established, the login information provided is invalid"))
          << message;
    }
    ASSERT_TRUE(WaitFor([&] { return !log.Codes().empty() && log.Codes().back() == kClosed; }));
    EXPECT_EQ(k.Attempts, log.Count(REQUEST_LOGIN));
    engine_.FreeSession(session);
  }
}

TEST_F(RemoteSessionTest, NoServerGivesTheConnectError) {
  TDataSession* session = RemoteSession(testing::UnusedLoopbackPort());
  std::string message;
  EXPECT_EQ(BRDB_REMOTECONNECT, ErrorCodeOf([&] { session->Activate(); }, &message));
  EXPECT_TRUE(message.ends_with(
      "A connection to the database server at '127.0.0.1' cannot be established"))
      << message;
  EXPECT_FALSE(session->Connected());
}

TEST_F(RemoteSessionTest, DroppedConnectionLosesTheRequestAndCloseStillFreesTheDatabase) {
  // The server drops the connection on a transaction start (after it
  // arrived, so it is never sent twice) and refuses to reconnect.
  TScriptedServer server(engine_, [&](TServerConnection& c, int index) {
    if (index > 0) return;  // a reconnect finds no server session
    Serve(log_, [](TServerConnection& s, const TRemoteFrame& f, uint16_t& code,
                   TRemoteParamWriter& reply) {
      if (f.Code == REQUEST_STARTTRANS) return false;
      return OpenWithHandle(s, f, code, reply);
    })(c, index);
  });
  TDataSession* session = RemoteSession(server.Port());
  session->Activate();
  TDataDirectory* db = session->OpenDatabase("Sales", "", false, false, false);
  std::string message;
  EXPECT_EQ(BRDB_REMOTECOMMLOST, ErrorCodeOf([&] { db->StartTransaction(false, {}); }, &message));
  EXPECT_TRUE(
      message.ends_with("The connection to the database server at '127.0.0.1' has been lost"))
      << message;
  EXPECT_FALSE(db->InTransaction());
  EXPECT_FALSE(session->Connected());
  // Closing cannot reach the server; the database goes all the same.
  session->CloseDatabase(db);
  EXPECT_EQ(0u, session->DatabaseCount());
  EXPECT_EQ(1, log_.Count(REQUEST_STARTTRANS));
  engine_.FreeSession(session);
}

TEST_F(RemoteSessionTest, SessionKindIsFixedWhileConnectedAndLocalSessionsStayOffline) {
  TScriptedServer server(engine_, Serve(log_, OpenWithHandle));
  TDataSession* local = engine_.CreateSession<TDataSession>();
  local->SetRemotePort(server.Port());
  local->Activate();
  local->AddPassword("local-key");
  EXPECT_EQ(1u, local->PasswordCount());
  EXPECT_FALSE(local->Connected());
  EXPECT_EQ(0, server.Accepted());

  TDataSession* session = RemoteSession(server.Port());
  session->Activate();
  session->SetRemote(false);
  EXPECT_TRUE(session->IsRemote());
  // Encryption cannot change under a live connection.
  session->SetRemoteEncryption(true);
  EXPECT_FALSE(session->RemoteSettings().RemoteEncryption);
  session->Deactivate();
  EXPECT_FALSE(session->Connected());
  session->SetRemote(false);
  EXPECT_FALSE(session->IsRemote());
  engine_.FreeSession(session);
  engine_.FreeSession(local);
}

}  // namespace
}  // namespace brdb
