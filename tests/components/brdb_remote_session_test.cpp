// The session component as a remote session, against a scripted database
// server on 127.0.0.1: its remote settings reach the connection, its
// events are called by it, a database component opens the server's
// database by its remote name, and no password is ever part of a trace.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/brdb_database.h"
#include "components/brdb_engine_component.h"
#include "components/brdb_params.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/remote_connection.h"
#include "engine/storage/remote_request_codes.h"
#include "tests/components/component_test.h"
#include "tests/engine/storage/remote_test_server.h"

namespace brask::components {
namespace {

using brdb::testing::TScriptedServer;
using brdb::testing::TServerConnection;
using testing::ErrorText;
using testing::TComponentTest;

constexpr const char* kFirstPassword = "pw-Zebra-91";
constexpr const char* kSecondPassword = "pw-Quokka-17";

// What the server saw: request codes and the texts of their parameters.
class TSeen {
 public:
  void Add(uint16_t code, std::vector<std::string> params) {
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(code);
    params_.push_back(std::move(params));
  }
  std::vector<uint16_t> Codes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
  }
  std::vector<std::string> Last(uint16_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = codes_.size(); i-- > 0;)
      if (codes_[i] == code) return params_[i];
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<uint16_t> codes_;
  std::vector<std::vector<std::string>> params_;
};

class RemoteSessionComponentTest : public TComponentTest {
 protected:
  // A server that refuses the first login, opens databases with a handle,
  // reports procedure progress ahead of the reply to a password request,
  // and closes the connection after the first transaction start (so the
  // next request reconnects).
  std::unique_ptr<TScriptedServer> StartServer() {
    return std::make_unique<TScriptedServer>(GetEngine()->Engine(), [this](TServerConnection& c, int) {
      if (!c.Handshake()) return;
      brdb::TRemoteFrame f;
      while (c.Read(f, false)) {
        std::vector<std::string> params;
        brdb::TRemoteParamReader r = f.Reader();
        while (!r.AtEnd()) params.emplace_back(r.ReadParam());
        seen_.Add(f.Code, params);
        if (f.Code == brdb::REQUEST_LOGOUT) continue;
        brdb::TRemoteParamWriter reply;
        uint16_t code = 0;
        if (f.Code == brdb::REQUEST_LOGIN && ++logins_ == 1) code = brdb::BRDB_REMOTEINVLOGIN;
        if (f.Code == brdb::REQUEST_OPENDATADIR) {
          reply.WriteUInt32(0x0D0C0B0A);
          reply.WriteBool(false);
        }
        if (f.Code == brdb::REQUEST_ADDPASSWORD) {
          brdb::TRemoteParamWriter progress;
          progress.WriteUInt16(7);
          progress.WriteText("rebuilding");
          progress.WriteInt32(60);
          progress.WriteBool(false);
          c.Reply(brdb::BRDB_REMOTECALLBACK, progress);
          brdb::TRemoteFrame answer;
          if (!c.Read(answer, false)) return;
          procedureAnswer_ = answer.Reader().ReadParam();
        }
        c.Reply(code, reply);
        if (f.Code == brdb::REQUEST_STARTTRANS && ++starts_ == 1) return;  // the connection drops
      }
    });
  }

  TSeen seen_;
  int logins_ = 0;
  int starts_ = 0;
  std::string procedureAnswer_;
};

TEST_F(RemoteSessionComponentTest, SettingsFollowTheirRules) {
  TBRDBSession session(nullptr);
  session.SetSessionName("remote");
  EXPECT_EQ(session.SessionType(), TSessionType::stLocal);
  EXPECT_FALSE(session.RemoteEncryption());
  EXPECT_EQ(session.RemoteEncryptionPassword(), "");
  EXPECT_EQ(session.RemoteCompression(), 0);
  EXPECT_EQ(session.RemoteHost(), "");
  EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(session.RemotePort(), 12005);
  EXPECT_EQ(session.RemoteService(), "");
  EXPECT_FALSE(session.RemoteTrace());
  EXPECT_EQ(session.RemoteUser(), "");
  EXPECT_EQ(session.RemotePassword(), "");
  EXPECT_EQ(session.RemoteTimeout(), 300);
  EXPECT_FALSE(session.RemotePing());
  EXPECT_EQ(session.RemotePingInterval(), 60);
  EXPECT_EQ(session.RemoteParams().Count(), 0);
  session.SetRemoteTimeout(5);
  EXPECT_EQ(session.RemoteTimeout(), 60);
  session.SetRemotePingInterval(10);
  EXPECT_EQ(session.RemotePingInterval(), 30);
  session.SetRemoteCompression(12);
  EXPECT_EQ(session.RemoteCompression(), 9);

  // A local session that is active refuses the connection's settings and
  // takes the others.
  session.SetActive(true);
  const std::string active = "Cannot perform this operation on an active session";
  const std::vector<std::function<void()>> refused = {
      [&] { session.SetSessionType(TSessionType::stRemote); },
      [&] { session.SetRemoteEncryption(true); },
      [&] { session.SetRemoteEncryptionPassword("x"); },
      [&] { session.SetRemoteHost("db.example"); },
      [&] { session.SetRemoteAddress("10.0.0.1"); },
      [&] { session.SetRemotePort(1); },
      [&] { session.SetRemoteService("brdb"); },
      [&] { session.SetRemoteUser("anna"); },
      [&] { session.SetRemotePassword("x"); },
  };
  for (const auto& change : refused) EXPECT_EQ(ErrorText(change), active);
  EXPECT_EQ(ErrorText([&] { session.SetRemotePort(12005); }), "(no error)");
  session.SetRemoteTrace(true);
  session.SetRemotePing(true);
  session.SetRemoteTimeout(90);
  session.SetRemoteCompression(3);
  EXPECT_TRUE(session.RemoteTrace());
  EXPECT_EQ(session.RemoteTimeout(), 90);
  session.SetActive(false);
}

TEST_F(RemoteSessionComponentTest, ARemoteSessionTalksToTheServerThroughItsEvents) {
  auto server = StartServer();
  TBRDBSession session(nullptr);
  session.SetSessionName("remote");
  session.SetSessionType(TSessionType::stRemote);
  session.SetRemoteAddress("127.0.0.1");
  session.SetRemotePort(server->Port());
  session.SetRemoteUser("anna");
  session.SetRemotePassword(kFirstPassword);
  session.SetRemoteTrace(true);

  std::vector<brdb::TRemoteTrace> traces;
  std::vector<std::string> events;
  int sent = 0, received = 0;
  session.OnRemoteTrace = [&](data::TObject* sender, const brdb::TRemoteTrace& t) {
    EXPECT_EQ(sender, &session);
    traces.push_back(t);
  };
  session.OnRemoteLogin = [&](data::TObject*, std::string& user, std::string& password) {
    events.push_back("login " + user);
    user = "anna";
    password = kSecondPassword;
  };
  session.OnRemoteSendProgress = [&](data::TObject*, int64_t, int32_t percent) { sent += percent == 100; };
  session.OnRemoteReceiveProgress = [&](data::TObject*, int64_t, int32_t percent) { received += percent == 100; };
  session.OnRemoteProcedureProgress = [&](data::TObject*, const std::string& status, int32_t percent, bool& abort) {
    events.push_back("procedure " + status + " " + std::to_string(percent));
    abort = true;
  };
  session.OnRemoteReconnect = [&](data::TObject*, bool& reconnect, bool&) {
    events.push_back(std::string("reconnect ") + (reconnect ? "yes" : "no"));
  };

  session.SetActive(true);
  EXPECT_TRUE(session.DataSession()->IsRemote());
  // The first login was refused: the event supplied the second.
  EXPECT_EQ(logins_, 2);

  TBRDBDatabase db(&session);
  db.SetDatabaseName("Sales");
  db.SetRemoteDatabase("Sales\\2024");
  db.Open();
  EXPECT_EQ(seen_.Last(brdb::REQUEST_OPENDATADIR).at(0), "Sales/2024");

  session.AddPassword("table-key-Lynx");
  // The procedure's progress arrived ahead of the reply; the event's
  // answer went back to the server.
  EXPECT_EQ(procedureAnswer_, std::string(1, '\x01'));

  // The server drops the connection after the transaction starts; the
  // next request asks the event and reconnects.
  db.StartTransaction();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server->Finished() < 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  db.Rollback();
  EXPECT_EQ(events, (std::vector<std::string>{"login ", "procedure rebuilding 60", "reconnect yes"}));
  EXPECT_GT(sent, 4);
  EXPECT_GT(received, 4);

  db.Close();
  // Without a remote name the server's database is the local name's.
  TBRDBDatabase plain(&session);
  plain.SetDatabaseName("Archive");
  plain.Open();
  EXPECT_EQ(seen_.Last(brdb::REQUEST_OPENDATADIR).at(0), "Archive");
  plain.Close();
  session.SetActive(false);

  // Traces name the user, never a password.
  ASSERT_FALSE(traces.empty());
  bool connect = false;
  for (const brdb::TRemoteTrace& t : traces) {
    connect = connect || t.Kind == 0;
    for (const std::string* text : {&t.Host, &t.Address, &t.Service, &t.User, &t.RequestName, &t.ReplyName}) {
      EXPECT_EQ(text->find(kFirstPassword), std::string::npos);
      EXPECT_EQ(text->find(kSecondPassword), std::string::npos);
      EXPECT_EQ(text->find("table-key-Lynx"), std::string::npos);
    }
  }
  EXPECT_TRUE(connect);
}

// A reply that does not come asks the timeout event, which may stop the
// wait.
TEST_F(RemoteSessionComponentTest, ALateReplyAsksTheTimeoutEvent) {
  TScriptedServer server(GetEngine()->Engine(), [](TServerConnection& c, int) {
    if (!c.Handshake()) return;
    brdb::TRemoteFrame f;
    while (c.Read(f, false)) {
      if (f.Code == brdb::REQUEST_LOGOUT) continue;
      if (f.Code == brdb::REQUEST_ADDPASSWORD) {
        // No reply: the client gives up; wait for it to close.
        while (c.Read(f, false)) {
        }
        return;
      }
      c.Reply(0);
    }
  });
  TBRDBSession session(nullptr);
  session.SetSessionName("remote");
  session.SetSessionType(TSessionType::stRemote);
  session.SetRemotePort(server.Port());
  session.SetRemoteUser("anna");
  session.SetRemotePassword(kFirstPassword);
  int asked = 0;
  session.OnRemoteTimeout = [&](data::TObject*, bool& stopWait) {
    ++asked;
    stopWait = true;
  };
  session.SetActive(true);
  // The component's timeout is a minute at least; the engine session's
  // own setting is shortened for the test.
  session.DataSession()->SetRemoteTimeout(1);
  EXPECT_NE(ErrorText([&] { session.AddPassword("k"); }), "(no error)");
  EXPECT_EQ(asked, 1);
  session.SetActive(false);
}

}  // namespace
}  // namespace brask::components
