// Hostile replies to the remote client's login: a server on 127.0.0.1
// answers the handshake soundly and each login request (at most three, the
// client retrying after a refused login with what its login handler
// supplies) with a reply taken from the input. The client must log in,
// retry, or fail with an engine error and a closed connection, never
// crash, hang or send more than three logins.
//
// Input: up to three replies, each a u16 reply code, a byte with the
// length of its parameters, then those bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/remote_connection.h"
#include "engine/storage/remote_request_codes.h"
#include "tests/engine/storage/remote_test_server.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace brdb;
using brdb::testing::TScriptedServer;
using brdb::testing::TServerConnection;

struct TReply {
  uint16_t Code = 0;
  std::vector<uint8_t> Params;
};

class World {
 public:
  World() {
    engine_.Activate("brdb.lck");
    server_ = std::make_unique<TScriptedServer>(engine_, [this](TServerConnection& c, int) { Serve(c); });
  }

  void Run(const std::vector<TReply>& replies) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      replies_ = replies;
      logins_ = 0;
      sent_ = 0;
    }
    TRemoteConnection connection(engine_);
    TRemoteSettings s = connection.Settings();
    s.RemoteAddress = "127.0.0.1";
    s.RemotePort = static_cast<uint16_t>(server_->Port());
    s.RemoteTimeout = 3;
    s.RemoteUser = "anna";
    s.RemotePassword = "first";
    connection.SetSettings(s);
    // Supplies a login for each retry.
    connection.SetOnRemoteLogin(nullptr, [](void*, std::string& user, std::string& password) {
      user = "anna";
      password = "again";
    });
    try {
      connection.Connect();
      connection.Login();
      connection.Logout();
    } catch (const EBRDBEngineError&) {
      if (connection.LoggedIn()) std::abort();  // a failed login leaves no session
    } catch (const ERemoteAbort&) {
    }
    connection.Disconnect();
    std::lock_guard<std::mutex> lock(mutex_);
    if (logins_ > 3) std::abort();
    if (logins_ > 0) fuzzreach::Reached();  // a login reply came from the input
  }

 private:
  void Serve(TServerConnection& c) {
    if (!c.Handshake()) return;
    TRemoteFrame f;
    while (c.Read(f, false)) {
      // The logout awaits no reply; a callback's answer waits for the
      // next scripted reply as a login does.
      if (f.Code != REQUEST_LOGIN && f.Code != REQUEST_CALLBACKRESPONSE) continue;
      TReply reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (f.Code == REQUEST_LOGIN) ++logins_;
        const size_t n = sent_++;
        if (n < replies_.size()) reply = replies_[n];
        else reply.Code = BRDB_REMOTEINVLOGIN;
      }
      std::vector<uint8_t> frame;
      EncodeRemoteFrame(engine_, reply.Code, reply.Params, 0, 0, nullptr, frame);
      c.SendRaw(frame);
    }
  }

  TDataEngine engine_;
  std::unique_ptr<TScriptedServer> server_;
  std::mutex mutex_;
  std::vector<TReply> replies_;
  size_t logins_ = 0;
  size_t sent_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine and the server thread stay for the
  // process's life.
  static World& world = *new World;
  std::vector<TReply> replies;
  size_t i = 0;
  while (i + 3 <= size && replies.size() < 3) {
    TReply r;
    r.Code = static_cast<uint16_t>(data[i] | data[i + 1] << 8);
    const size_t length = std::min<size_t>(data[i + 2], size - i - 3);
    r.Params.assign(data + i + 3, data + i + 3 + length);
    i += 3 + length;
    replies.push_back(std::move(r));
  }
  world.Run(replies);
  return 0;
}
