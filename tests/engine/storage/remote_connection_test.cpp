// The remote client against a scripted server on 127.0.0.1: handshake,
// login, requests, callbacks, hostile replies, stalls and dropped
// connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/remote_connection.h"
#include "tests/engine/storage/remote_test_server.h"

namespace brdb {
namespace {

using testing::TScriptedServer;
using testing::TServerConnection;

// What the server saw, read by the test thread after the exchange.
struct TServerLog {
  // Add runs on the server thread while the test thread may be calling Count.
  std::mutex Mutex;
  std::vector<uint16_t> Codes;
  // Runs parallel to Codes: Notes[i] belongs to Codes[i] and is empty when no note was given.
  std::vector<std::string> Notes;
  void Add(uint16_t code, std::string note = {}) {
    std::lock_guard<std::mutex> lock(Mutex);
    Codes.push_back(code);
    Notes.push_back(std::move(note));
  }
  int Count(uint16_t code) {
    std::lock_guard<std::mutex> lock(Mutex);
    return static_cast<int>(std::count(Codes.begin(), Codes.end(), code));
  }
};

// Reads a LOGIN request and returns "user/password" from its block.
std::string ReadLoginBlock(TDataEngine& engine, TServerConnection& c, const TRemoteFrame& frame) {
  TRemoteParamReader r = frame.Reader();
  uint32_t size = r.ReadUInt32();
  std::string_view block = r.ReadParam();
  // The size is sent twice, as a number and as the parameter's own length, and both must agree.
  // The block is enciphered in units of 8 bytes, so another length cannot be decrypted.
  if (block.size() != size || size % 8 != 0) return "bad block";
  std::vector<uint8_t> b(block.begin(), block.end());
  engine.DecryptBuffer(c.Cipher(), b.data(), static_cast<int64_t>(b.size()));
  // The plain block holds a length byte, the user, a length byte and the password. For "anna", u
  // is 4, the password length sits at b[5] and the password starts at b[6]; padding after it is
  // ignored.
  size_t u = b[0];
  size_t p = b[1 + u];
  return std::string(b.begin() + 1, b.begin() + 1 + u) + "/" +
         std::string(b.begin() + 2 + u, b.begin() + 2 + u + p);
}

// Returns 0 when fn finishes without an engine error, and then leaves message untouched.
// Exceptions of unrelated types pass through to the test.
uint16_t ErrorCodeOf(const std::function<void()>& fn, std::string* message = nullptr) {
  try {
    fn();
  } catch (const EBRDBEngineError& e) {
    if (message) *message = e.what();
    return e.ErrorCode();
  }
  return 0;
}

class RemoteConnectionTest : public ::testing::Test {
 protected:
  // The short timeout keeps a test from hanging long on a silent server; the fields not set here
  // keep their defaults.
  TRemoteSettings Settings(int port) {
    TRemoteSettings s;
    s.RemotePort = port;
    s.RemoteTimeout = 3;
    return s;
  }
  // Waits for a condition the server thread brings about. The bound only
  // ends a hung test; a loaded machine or the sanitizers never reach it.
  static bool WaitFor(const std::function<bool()>& condition) {
    // A steady clock keeps changes of the system time from shortening or stretching the wait.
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

// Runs one full session twice, first in clear without compression, then enciphered with
// compression 6 and a different password. The server is given the password in both runs, because
// the LOGIN block is enciphered even when the frames are not.
TEST_F(RemoteConnectionTest, HandshakeLoginAndRequestsPlainAndEnciphered) {
  struct Case {
    bool Encryption;
    uint8_t Compression;
    std::string Password;
  };
  for (const Case& k : {Case{false, 0, std::string(kDefaultRemoteEncryptionPassword)},
                        Case{true, 6, "another-word"}}) {
    SCOPED_TRACE(k.Encryption);
    TServerLog log;
    std::vector<uint8_t> rawRequests;
    TScriptedServer server(
        engine_,
        [&](TServerConnection& c, int) {
          TRemoteFrame f;
          // The handshake is read and answered in clear in both runs; k.Encryption applies to the
          // frames after it.
          if (!c.Read(f, false)) return;
          TRemoteParamReader r = f.Reader();
          int64_t version = r.ReadInt64();
          bool encryption = r.ReadBool();
          std::string name = r.ReadText();
          r.ReadUInt32();
          // The size comparison demands that something stands before the process ID, so a name
          // made of the ID alone does not count.
          bool pidAtEnd = name.size() > std::to_string(getpid()).size() &&
                          name.ends_with(std::to_string(getpid()));
          log.Add(f.Code, std::to_string(version) + (encryption ? " E" : " P") + (pidAtEnd ? " pid" : ""));
          TRemoteParamWriter hello;
          // The order matters, as the client reads by position: 77 comes back as SessionID, 42600
          // as ServerVersion and 5 as ServerValue.
          hello.WriteUInt32(77);
          hello.WriteInt64(42600);
          hello.WriteUInt32(5);
          hello.WriteUInt32(0);
          c.Reply(0, hello);
          std::vector<uint8_t> raw;
          while (c.Read(f, k.Encryption, &raw)) {
            // Collects the bytes of the frames after the handshake, which the search for
            // clear-text passwords below goes through.
            rawRequests.insert(rawRequests.end(), raw.begin(), raw.end());
            if (f.Code == REQUEST_LOGIN) {
              log.Add(f.Code, ReadLoginBlock(engine_, c, f));
              c.Reply(0, {}, k.Encryption);
            } else {
              // echo the first parameter back, compressed as the client does
              TRemoteParamReader p = f.Reader();
              TRemoteParamWriter echo;
              echo.WriteText(p.ReadParam());
              log.Add(f.Code);
              c.Reply(0, echo, k.Encryption, k.Compression);
            }
          }
        },
        k.Password);

    TRemoteConnection remote(engine_);
    TRemoteSettings s = Settings(server.Port());
    s.RemoteEncryption = k.Encryption;
    s.RemoteEncryptionPassword = k.Password;
    s.RemoteCompression = k.Compression;
    s.RemoteUser = "anna";
    s.RemotePassword = "pw-Zebra-91";
    s.RemoteTrace = true;
    remote.SetSettings(s);
    std::vector<TRemoteTrace> traces;
    // The handlers receive their target through the user pointer, since a lambda that becomes a
    // plain function pointer cannot capture locals.
    remote.SetOnRemoteTrace(&traces, [](void* u, const TRemoteTrace& t) {
      static_cast<std::vector<TRemoteTrace>*>(u)->push_back(t);
    });
    std::vector<int32_t> sendPercents, receivePercents;
    remote.SetOnRemoteSendProgress(&sendPercents, [](void* u, int64_t, int32_t p) {
      static_cast<std::vector<int32_t>*>(u)->push_back(p);
    });
    remote.SetOnRemoteReceiveProgress(&receivePercents, [](void* u, int64_t, int32_t p) {
      static_cast<std::vector<int32_t>*>(u)->push_back(p);
    });

    remote.Connect();
    EXPECT_TRUE(remote.Connected());
    EXPECT_EQ(remote.SessionID(), 77u);
    EXPECT_EQ(remote.ServerVersion(), 42600);
    EXPECT_EQ(remote.ServerValue(), 5u);
    remote.Login();
    EXPECT_TRUE(remote.LoggedIn());

    std::string big(200000, 'q');
    // Breaks up the run of equal letters at every seventh position, for example 'h' at index 7, so
    // that lost or swapped pieces of the text would show in the comparison.
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    {
      // The inner block ends the request scope before Disconnect is called.
      TRemoteRequestScope scope(remote);
      remote.BeginRequest(REQUEST_GETTABLENAMES);
      remote.Request().WriteText(big);
      remote.CheckReplyError(remote.SendAndReceive());
      EXPECT_EQ(std::string(remote.Reply().ReadParam()), big);
    }
    remote.Disconnect();
    EXPECT_FALSE(remote.Connected());

    ASSERT_EQ(log.Codes.size(), 3u);
    EXPECT_EQ(log.Codes[0], REQUEST_CONNECTPARAMS);
    EXPECT_EQ(log.Notes[0], std::string("42600") + (k.Encryption ? " E" : " P") + " pid");
    EXPECT_EQ(log.Notes[1], "anna/pw-Zebra-91");
    EXPECT_EQ(log.Codes[2], REQUEST_GETTABLENAMES);
    // The password never crosses the wire in clear, nor reaches a trace.
    std::string wire(rawRequests.begin(), rawRequests.end());
    EXPECT_EQ(wire.find("pw-Zebra-91"), std::string::npos);
    if (k.Encryption) {
      EXPECT_EQ(wire.find("anna"), std::string::npos);
    }
    std::vector<int> kinds;
    for (const TRemoteTrace& t : traces) {
      kinds.push_back(t.Kind);
      for (const std::string* text : {&t.Host, &t.Address, &t.Service, &t.User, &t.RequestName, &t.ReplyName}) {
        EXPECT_EQ(text->find("pw-Zebra"), std::string::npos);
        EXPECT_EQ(text->find(k.Password), std::string::npos);
      }
    }
    // After the opening 0 come three pairs of 3 and 4, one each for handshake, login and table
    // names request, then the closing 2. Indexes 5 and 6 are therefore the request and reply of
    // the last pair.
    EXPECT_EQ(kinds, (std::vector<int>{0, 3, 4, 3, 4, 3, 4, 2}));
    EXPECT_EQ(traces[5].RequestName, "REQUEST_GETTABLENAMES");
    EXPECT_EQ(traces[6].ReplyName, "BRDB_NONE");
    EXPECT_EQ(traces[6].Compression, k.Compression == 0 ? 0 : 6);
    ASSERT_FALSE(sendPercents.empty());
    // Just the final value is checked, since the number of progress steps depends on how the data
    // is split up.
    EXPECT_EQ(sendPercents.back(), 100);
    ASSERT_FALSE(receivePercents.empty());
    EXPECT_EQ(receivePercents.back(), 100);
  }
}

TEST_F(RemoteConnectionTest, UnreachableServerIsNamedInTheError) {
  TRemoteConnection remote(engine_);
  // Nothing listens on this port, so the connection attempt itself fails.
  TRemoteSettings s = Settings(testing::UnusedLoopbackPort());
  s.RemotePassword = "pw-Zebra-91";
  remote.SetSettings(s);
  std::string message;
  EXPECT_EQ(ErrorCodeOf([&] { remote.Connect(); }, &message), BRDB_REMOTECONNECT);
  // Without a RemoteHost the message names the address instead.
  EXPECT_NE(message.find("'127.0.0.1'"), std::string::npos);
  EXPECT_EQ(message.find("pw-Zebra"), std::string::npos);
  EXPECT_FALSE(remote.Connected());
  s.RemoteHost = "db-host";  // named when set; the address still decides where to go
  remote.SetSettings(s);
  EXPECT_EQ(ErrorCodeOf([&] { remote.Connect(); }, &message), BRDB_REMOTECONNECT);
  EXPECT_NE(message.find("'db-host'"), std::string::npos);
}

TEST_F(RemoteConnectionTest, RefusedHandshakeRaisesTheServersCode) {
  TScriptedServer server(engine_, [&](TServerConnection& c, int) {
    TRemoteFrame f;
    // Reads the handshake by hand instead of calling Handshake(), so that the answer can be a
    // refusal. The reply consists of the code alone.
    if (c.Read(f, false)) c.Reply(BRDB_REMOTEMAXCONNECT);
  });
  TRemoteConnection remote(engine_);
  remote.SetSettings(Settings(server.Port()));
  EXPECT_EQ(ErrorCodeOf([&] { remote.Connect(); }), BRDB_REMOTEMAXCONNECT);
  EXPECT_FALSE(remote.Connected());
}

// The settings' login is tried first, and the handler is asked after each BRDB_REMOTEINVLOGIN
// until three attempts are used up. In "third try" the server sees first/wrong, anna/try1 and
// anna/try2, hence 3 logins but 2 handler calls. A different refusal ends the login at once
// without asking.
TEST_F(RemoteConnectionTest, LoginRetriesAndRefusals) {
  struct Case {
    const char* Name;
    std::vector<uint16_t> Answers;  // the server's answer to each LOGIN
    bool SettingsHaveLogin;
    bool HandlerSupplies;
    uint16_t Expected;
    int Logins;
    int HandlerCalls;
  };
  const Case cases[] = {
      {"third try", {BRDB_REMOTEINVLOGIN, BRDB_REMOTEINVLOGIN, 0}, true, true, 0, 3, 2},
      {"three refusals", {BRDB_REMOTEINVLOGIN, BRDB_REMOTEINVLOGIN, BRDB_REMOTEINVLOGIN}, true, true,
       BRDB_REMOTEINVLOGIN, 3, 2},
      {"nothing supplied", {}, false, false, BRDB_REMOTEINVLOGIN, 0, 1},
      {"other refusal", {BRDB_REMOTENOLOGIN}, true, false, BRDB_REMOTENOLOGIN, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TServerLog log;
    TScriptedServer server(engine_, [&](TServerConnection& c, int) {
      if (!c.Handshake()) return;
      TRemoteFrame f;
      size_t next = 0;
      while (c.Read(f, false)) {
        log.Add(f.Code, f.Code == REQUEST_LOGIN ? ReadLoginBlock(engine_, c, f) : "");
        // Uses up the answers in order and replies 0 once they run out.
        c.Reply(next < k.Answers.size() ? k.Answers[next++] : 0);
      }
    });
    TRemoteConnection remote(engine_);
    TRemoteSettings s = Settings(server.Port());
    if (k.SettingsHaveLogin) {
      s.RemoteUser = "first";
      s.RemotePassword = "wrong";
    }
    remote.SetSettings(s);
    struct Handler {
      bool Supplies;
      int Calls = 0;
    } handler{k.HandlerSupplies};
    remote.SetOnRemoteLogin(&handler, [](void* u, std::string& user, std::string& password) {
      auto* h = static_cast<Handler*>(u);
      ++h->Calls;
      if (h->Supplies) {
        user = "anna";
        // The call count in the password lets the server's notes show which handler call supplied
        // each login.
        password = "try" + std::to_string(h->Calls);
      }
    });
    remote.Connect();
    EXPECT_EQ(ErrorCodeOf([&] { remote.Login(); }), k.Expected);
    EXPECT_EQ(remote.LoggedIn(), k.Expected == 0);
    // A failed login also closes the connection, so both states follow the same condition.
    EXPECT_EQ(remote.Connected(), k.Expected == 0);
    EXPECT_EQ(handler.Calls, k.HandlerCalls);
    remote.Disconnect();
    // Waiting for at least the expected number lets a surplus login fail the exact comparison
    // below at once, instead of running into the time limit.
    ASSERT_TRUE(WaitFor([&] { return log.Count(REQUEST_LOGIN) >= k.Logins; }));
    EXPECT_EQ(log.Count(REQUEST_LOGIN), k.Logins);
    if (k.Logins == 3) {
      // Notes is read directly here, without the locking that Count does, so the lock is taken by
      // hand.
      std::lock_guard<std::mutex> lock(log.Mutex);
      EXPECT_EQ(log.Notes[0], "first/wrong");
      EXPECT_EQ(log.Notes[2], "anna/try2");
    }
  }
}

TEST_F(RemoteConnectionTest, ReplyErrorsCarryTheServersContext) {
  TScriptedServer server(engine_, [&](TServerConnection& c, int) {
    if (!c.Handshake()) return;
    TRemoteFrame f;
    if (!c.Read(f, false)) return;
    TRemoteParamWriter e;
    // The context is read by position: the second text becomes Database and the third Table. The
    // two numbers after the eight texts become Line and Column.
    for (const char* t : {"anna", "sales", "orders", "", "", "", "", ""}) e.WriteText(t);
    e.WriteInt32(3);
    e.WriteInt32(14);
    c.Reply(10498, e);
    if (!c.Read(f, false)) return;
    c.Reply(BRDB_REMOTENOTADMIN);  // no context at all
  });
  TRemoteConnection remote(engine_);
  remote.SetSettings(Settings(server.Port()));
  remote.Connect();
  // The first round gets an error with full context, the second one with none; the same connection
  // has to serve both.
  for (int i = 0; i < 2; ++i) {
    TRemoteRequestScope scope(remote);
    remote.BeginRequest(REQUEST_OPENCURSOR);
    try {
      remote.CheckReplyError(remote.SendAndReceive());
      // SendAndReceive returns the server's code, and CheckReplyError turns it into the exception;
      // getting here means it did not.
      FAIL() << "no error";
    } catch (const EBRDBEngineError& e) {
      // The server's reply carries no address, so this value comes from the client's side, and it
      // must be there even when the reply has no context.
      EXPECT_EQ(e.Server(), "127.0.0.1");
      if (i == 0) {
        EXPECT_EQ(e.ErrorCode(), 10498);
        EXPECT_EQ(e.Table(), "orders");
        EXPECT_EQ(e.Database(), "sales");
        EXPECT_EQ(e.Line(), 3);
        EXPECT_EQ(e.Column(), 14);
      } else {
        EXPECT_EQ(e.ErrorCode(), BRDB_REMOTENOTADMIN);
      }
    }
  }
  EXPECT_TRUE(remote.Connected());  // an error reply is no connection fault
}

TEST_F(RemoteConnectionTest, ServerCallbacksAreAnsweredDuringAReply) {
  std::vector<int> answers;
  TScriptedServer server(engine_, [&](TServerConnection& c, int) {
    if (!c.Handshake()) return;
    TRemoteFrame f;
    if (!c.Read(f, false)) return;
    // Sends one callback and reads its answer before the next goes out, so answers keeps the order
    // of the callbacks. A missing or different answer records nothing, which makes the list too
    // short for the final comparison.
    auto callback = [&](uint16_t sub, auto&& fill) {
      TRemoteParamWriter w;
      w.WriteUInt16(sub);
      fill(w);
      c.Reply(BRDB_REMOTECALLBACK, w);
      TRemoteFrame answer;
      if (!c.Read(answer, false) || answer.Code != REQUEST_CALLBACKRESPONSE) return;
      answers.push_back(answer.Reader().ReadUInt8());
    };
    callback(0, [](TRemoteParamWriter&) {});
    callback(7, [](TRemoteParamWriter& w) {
      w.WriteText("step two");
      w.WriteInt32(40);
      w.WriteBool(true);
    });
    callback(4, [](TRemoteParamWriter& w) { w.WriteText("backing up"); });
    callback(9, [](TRemoteParamWriter&) {});
    TRemoteParamWriter done;
    done.WriteUInt32(123);
    c.Reply(0, done);
  });
  TRemoteConnection remote(engine_);
  remote.SetSettings(Settings(server.Port()));
  int passwordCalls = 0;
  remote.SetOnPassword(&passwordCalls, [](void* u, bool& again) {
    ++*static_cast<int*>(u);
    // The value left in the flag is what the client sends back: true here becomes answer 1, and go
    // = false below becomes answer 0.
    again = true;
  });
  std::string progressText;
  remote.SetOnProcedureProgress(&progressText, [](void* u, const std::string& text, int32_t percent,
                                                  bool& go) {
    *static_cast<std::string*>(u) = text + " " + std::to_string(percent) + (go ? " go" : "");
    go = false;
  });
  remote.Connect();
  std::vector<uint16_t> subCodes;
  TRemoteRequestScope scope(remote);
  remote.BeginRequest(REQUEST_BACKUP);
  uint16_t code = remote.SendAndReceive([&](uint16_t sub, TRemoteParamReader& r) {
    subCodes.push_back(sub);
    // The text is read for sub-code 4 alone, because the callback with 9 has no parameters.
    return sub == 4 && r.ReadText() == "backing up";
  });
  EXPECT_EQ(code, 0);
  // Shows that Reply() holds the final reply and not the contents of a callback.
  EXPECT_EQ(remote.Reply().ReadUInt32(), 123u);
  EXPECT_EQ(passwordCalls, 1);
  // The trailing "go" comes from the true flag the server sent, which the handler sees before it
  // changes it.
  EXPECT_EQ(progressText, "step two 40 go");
  // Sub-codes 0 and 7 go to the password and progress handlers and do not reach this function; the
  // others do.
  EXPECT_EQ(subCodes, (std::vector<uint16_t>{4, 9}));
  // In order: 0 is answered 1 by the password handler, 7 gets 0 from the progress handler, 4 gets
  // 1 for the matching text, and 9 gets 0.
  EXPECT_EQ(answers, (std::vector<int>{1, 0, 1, 0}));
}

// A callback the client cannot read is never answered, while the server
// may already have sent the reply behind it: the next request must get its
// own reply, on a new connection, not the one left in the old socket.
TEST_F(RemoteConnectionTest, AnUnreadableCallbackLeavesNoStaleReplyBehind) {
  TScriptedServer server(engine_, [&](TServerConnection& c, int index) {
    if (!c.Handshake()) return;
    TRemoteFrame f;
    while (c.Read(f, false)) {
      // An answer to the callback gets no reply of its own, which would put the replies out of
      // step with the requests.
      if (f.Code == REQUEST_CALLBACKRESPONSE) continue;
      if (index == 0 && f.Code == REQUEST_SETTOBEGIN) {
        TRemoteParamWriter cb;
        cb.WriteUInt16(7);  // procedure progress without its text, percent and flag
        c.Reply(BRDB_REMOTECALLBACK, cb);
      }
      TRemoteParamWriter w;
      // The server does not wait for the callback's answer, so "stale" already lies in the first
      // socket when the client gives up on the callback.
      w.WriteText(index == 0 && f.Code == REQUEST_SETTOBEGIN ? "stale" : "own");
      c.Reply(0, w);
    }
  });
  TRemoteConnection remote(engine_);
  remote.SetSettings(Settings(server.Port()));
  remote.Connect();
  TRemoteRequestScope scope(remote);
  remote.BeginRequest(REQUEST_SETTOBEGIN);
  // Which error is raised does not matter here, just that one is.
  EXPECT_NE(ErrorCodeOf([&] { remote.SendAndReceive(); }), 0);
  EXPECT_FALSE(remote.Connected());
  // There is no Connect call: the request itself opens the second connection. On the old socket it
  // would have read "stale".
  remote.BeginRequest(REQUEST_SETTOEND);
  EXPECT_EQ(remote.SendAndReceive(), 0);
  EXPECT_EQ(remote.Reply().ReadText(), "own");
  EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(RemoteConnectionTest, HostileRepliesEndTheConnection) {
  enum Kind { BadSignature, HugeLength, DataPastFrame, CutShort };
  for (Kind kind : {BadSignature, HugeLength, DataPastFrame, CutShort}) {
    SCOPED_TRACE(kind);
    TScriptedServer server(engine_, [&](TServerConnection& c, int) {
      if (!c.Handshake()) return;
      TRemoteFrame f;
      if (!c.Read(f, false)) return;
      std::vector<uint8_t> frame;
      TRemoteParamWriter w;
      w.WriteText(std::string(100, 'r'));
      EncodeRemoteFrame(engine_, 0, w.Data(), 0, 0, nullptr, frame);
      // Positive as a signed 32-bit number and a multiple of 8, so it stands out by its size
      // alone.
      uint32_t v = 0x7FFFFFF8u;
      // Each kind damages one thing in an otherwise valid frame. DataPastFrame claims 4096 bytes
      // where the text has 100 characters, and CutShort drops the last 9 bytes.
      switch (kind) {
        case BadSignature: frame[0] ^= 0x55; break;
        case HugeLength: std::memcpy(frame.data() + 16, &v, 4); break;
        case DataPastFrame: v = 4096; std::memcpy(frame.data() + 23, &v, 4); break;
        case CutShort: frame.resize(frame.size() - 9); break;
      }
      c.SendRaw(frame);
      // Closing makes the client meet the end of the stream in the CutShort case instead of
      // waiting for the missing bytes until its timeout.
      c.Close();
    });
    TRemoteConnection remote(engine_);
    remote.SetSettings(Settings(server.Port()));
    remote.Connect();
    TRemoteRequestScope scope(remote);
    remote.BeginRequest(REQUEST_GETCURRECORD);
    EXPECT_EQ(ErrorCodeOf([&] { remote.SendAndReceive(); }), BRDB_REMOTECOMMLOST);
    EXPECT_FALSE(remote.Connected());
  }
}

TEST_F(RemoteConnectionTest, StalledServerAsksTheTimeoutHandler) {
  enum Mode { NoHandler, Stop, WaitOnce };
  for (Mode mode : {NoHandler, Stop, WaitOnce}) {
    SCOPED_TRACE(mode);
    // Atomic because the timeout handler raises it while the server thread polls it.
    std::atomic<int> asked{0};
    TScriptedServer server(engine_, [&](TServerConnection& c, int) {
      if (!c.Handshake()) return;
      TRemoteFrame f;
      if (!c.Read(f, false)) return;
      // Stalled until the client has given up (it closes) or, when its
      // handler chose to wait on, until it was asked.
      if (mode == WaitOnce && WaitFor([&] { return asked.load() >= 1; })) c.Reply(0);
      // Holds the connection open, so the client meets silence and not a drop. In the WaitOnce
      // case it also keeps the connection up for the Connected() check.
      c.Read(f, false);  // until the client goes
    });
    TRemoteConnection remote(engine_);
    TRemoteSettings s = Settings(server.Port());
    s.RemoteTimeout = 1;
    remote.SetSettings(s);
    if (mode != NoHandler) {
      // Neither lambda captures anything, so the conditional can turn both into the same function
      // pointer type.
      remote.SetOnRemoteTimeout(&asked, mode == Stop ? [](void* u, bool& stop) {
        ++*static_cast<std::atomic<int>*>(u);
        stop = true;
      } : [](void* u, bool& stop) {
        ++*static_cast<std::atomic<int>*>(u);
        stop = false;
      });
    }
    remote.Connect();
    TRemoteRequestScope scope(remote);
    remote.BeginRequest(REQUEST_FIND);
    switch (mode) {
      case NoHandler:
        // With nobody to ask, a timeout counts as a lost connection.
        EXPECT_EQ(ErrorCodeOf([&] { remote.SendAndReceive(); }), BRDB_REMOTECOMMLOST);
        EXPECT_FALSE(remote.Connected());
        break;
      case Stop:
        // A stop chosen by the handler surfaces as ERemoteAbort, not as the lost connection error,
        // but it closes the connection just the same.
        EXPECT_THROW(remote.SendAndReceive(), ERemoteAbort);
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(remote.Connected());
        break;
      case WaitOnce:
        // The handler's stop = false resumes the wait for the same reply. The server answers soon
        // after asked reaches 1, before another timeout of one second can pass.
        EXPECT_EQ(remote.SendAndReceive(), 0);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(remote.Connected());
        break;
    }
  }
}

TEST_F(RemoteConnectionTest, IdleDropReconnectsAndSendsTheRequestOnce) {
  TServerLog log;
  TScriptedServer server(engine_, [&](TServerConnection& c, int index) {
    // Receives the code of the request that opened the connection, so the log can tell a first
    // connect from a reconnect.
    uint16_t code = 0;
    if (!c.Handshake(&code)) return;
    log.Add(code);
    TRemoteFrame f;
    while (c.Read(f, false)) {
      log.Add(f.Code);
      if (f.Code == REQUEST_RECONNECT) continue;
      c.Reply(0);
      if (index == 0) return;  // drops the connection after its first reply
    }
  });
  TRemoteConnection remote(engine_);
  remote.SetSettings(Settings(server.Port()));
  int asked = 0;
  // Leaves both flags as they come in, and the client then reconnects.
  remote.SetOnRemoteReconnect(&asked, [](void* u, bool&, bool&) { ++*static_cast<int*>(u); });
  remote.Connect();
  TRemoteRequestScope scope(remote);
  remote.BeginRequest(REQUEST_SETTOBEGIN);
  EXPECT_EQ(remote.SendAndReceive(), 0);
  // The server has closed that connection: the next request finds it gone.
  ASSERT_TRUE(WaitFor([&] { return server.Finished() == 1 && log.Count(REQUEST_SETTOBEGIN) == 1; }));
  remote.BeginRequest(REQUEST_SETTOEND);
  EXPECT_EQ(remote.SendAndReceive(), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(server.Accepted(), 2);
  EXPECT_EQ(log.Count(REQUEST_RECONNECT), 1);
  // The request is sent again on the new connection, yet the server receives it once because the
  // old one was already closed.
  EXPECT_EQ(log.Count(REQUEST_SETTOEND), 1);
}

TEST_F(RemoteConnectionTest, ARequestThatMayHaveRunIsNeverSentAgain) {
  TServerLog log;
  TScriptedServer server(engine_, [&](TServerConnection& c, int) {
    uint16_t code = 0;
    if (!c.Handshake(&code)) return;
    log.Add(code);
    TRemoteFrame f;
    // From the client's side it is unknown whether the request ran. Sending an append twice could
    // add the record twice, so the loss has to be reported instead.
    if (c.Read(f, false)) log.Add(f.Code);  // runs it, then drops without a reply
  });
  TRemoteConnection remote(engine_);
  remote.SetSettings(Settings(server.Port()));
  remote.Connect();
  TRemoteRequestScope scope(remote);
  remote.BeginRequest(REQUEST_APPENDRECORD);
  EXPECT_EQ(ErrorCodeOf([&] { remote.SendAndReceive(); }), BRDB_REMOTECOMMLOST);
  // A second sending would have come before the failure was raised.
  ASSERT_TRUE(WaitFor([&] { return server.Finished() == 1; }));
  // Not even a second connection is opened, unlike after a drop noticed before the request went
  // out.
  EXPECT_EQ(server.Accepted(), 1);
  EXPECT_EQ(log.Count(REQUEST_APPENDRECORD), 1);
}

TEST_F(RemoteConnectionTest, DeclinedReconnectWithDoNotAskAgainAbortsSilently) {
  // Returning right after the handshake drops the connection.
  TScriptedServer server(engine_, [&](TServerConnection& c, int) { c.Handshake(); });
  TRemoteConnection remote(engine_);
  remote.SetSettings(Settings(server.Port()));
  int asked = 0;
  remote.SetOnRemoteReconnect(&asked, [](void* u, bool& reconnect, bool& doNotAsk) {
    ++*static_cast<int*>(u);
    reconnect = false;
    doNotAsk = true;
  });
  remote.Connect();
  // Makes sure that the first request already meets a closed connection.
  ASSERT_TRUE(WaitFor([&] { return server.Finished() == 1; }));
  TRemoteRequestScope scope(remote);
  for (int i = 0; i < 3; ++i) {
    remote.BeginRequest(REQUEST_REFRESH);
    // Each request fails with ERemoteAbort, but the handler is asked for the first one alone; its
    // doNotAsk answer holds for the later two.
    EXPECT_THROW(remote.SendAndReceive(), ERemoteAbort);
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(server.Accepted(), 1);
}

TEST_F(RemoteConnectionTest, PingKeepsTheSessionAliveUntilLogout) {
  TServerLog log;
  TScriptedServer server(engine_, [&](TServerConnection& c, int) {
    if (!c.Handshake()) return;
    TRemoteFrame f;
    while (c.Read(f, false)) {
      log.Add(f.Code);
      // PING gets no reply, so the next one the client reads after SendSettings belongs to
      // SESSIONPARAMS.
      if (f.Code == REQUEST_LOGIN || f.Code == REQUEST_SESSIONPARAMS) c.Reply(0);
      if (f.Code == REQUEST_LOGOUT) return;
    }
  });
  TRemoteConnection remote(engine_);
  TRemoteSettings s = Settings(server.Port());
  s.RemoteUser = "anna";
  s.RemotePassword = "secret";
  s.RemotePing = true;
  s.RemotePingInterval = 1;
  remote.SetSettings(s);
  remote.Connect();
  remote.Login();
  // The ping starts with the login, without a separate call.
  EXPECT_TRUE(remote.PingRunning());
  ASSERT_TRUE(WaitFor([&] { return log.Count(REQUEST_PING) >= 1; }));
  EXPECT_GE(log.Count(REQUEST_PING), 1);
  remote.SendSettings(TRemoteSessionParams{});  // requests still pair with their replies
  remote.Logout();
  EXPECT_FALSE(remote.PingRunning());
  EXPECT_FALSE(remote.LoggedIn());
  EXPECT_FALSE(remote.Connected());
  // The server sends no reply to LOGOUT, so Logout can return before the server thread has logged
  // it.
  ASSERT_TRUE(WaitFor([&] { return log.Count(REQUEST_LOGOUT) == 1; }));
  EXPECT_EQ(log.Count(REQUEST_LOGOUT), 1);
  EXPECT_EQ(log.Count(REQUEST_SESSIONPARAMS), 1);
}

}  // namespace
}  // namespace brdb
