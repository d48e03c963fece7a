/*
 * Exercises the engine object from its computed limits to its hooks, ciphers and compression.
 * Tests that need an engine build their own on the stack, so settings, handlers and registered
 * files do not carry over. Handlers are capture-free lambdas that reach their state through the
 * user pointer, and several throw on purpose to show whether the engine passes the exception on,
 * converts it or swallows it. The global accessor and the fake session's destruction counter
 * outlive a test, so the tests that check them also reset them.
 */
#include "engine/storage/data_engine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/foundation/engine_error_codes.h"
#include "platform/os/env.h"

namespace brdb {
namespace {

// The bases count down from LockTop. For small files the directory base is 4294967295 - 65535 =
// 4294901760, the table base lies 4096 lower at 4294897664, and the record base is 4294967295 -
// 200000000 = 4094967295. The large-file row follows the same sums from the highest signed 64-bit
// value.
TEST(EngineLimits, LockSpaceConstants) {
  struct Case {
    bool Large;
    int64_t MaxFileSize, MaxRecordCount, LockTop, DirectoryLockBase, TableLockBase, RecordLockBase;
  };
  const Case kCases[] = {
      {false, 4'000'000'000, 200'000'000, 4'294'967'295, 4'294'901'760, 4'294'897'664, 4'094'967'295},
      {true, 128'000'000'000, 1'000'000'000, 9'223'372'036'854'775'807, 9'223'372'036'854'710'272,
       9'223'372'036'854'706'176, 9'223'372'035'854'775'807},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.Large);
    TEngineLimits l = ComputeEngineLimits(k.Large);
    EXPECT_EQ(l.MaxFileSize, k.MaxFileSize);
    EXPECT_EQ(l.MaxRecordCount, k.MaxRecordCount);
    EXPECT_EQ(l.LockTop, k.LockTop);
    EXPECT_EQ(l.RecordLockTop, k.LockTop);
    EXPECT_EQ(l.DirectoryLockSize, 65535);
    EXPECT_EQ(l.TransactionLockSize, 4096);
    EXPECT_EQ(l.TableReadLockSize, 65535);
    EXPECT_EQ(l.TableWriteLockSize, 65535);
    // 65535 * 4096 = 268431360.
    EXPECT_EQ(l.AllTablesWriteLockSize, 268'431'360);
    EXPECT_EQ(l.RecordLockSize, k.MaxRecordCount);
    EXPECT_EQ(l.DirectoryLockBase, k.DirectoryLockBase);
    EXPECT_EQ(l.TableReadLockBase, k.TableLockBase);
    EXPECT_EQ(l.TableWriteLockBase, k.TableLockBase);
    EXPECT_EQ(l.AllTablesWriteLockBase, k.TableLockBase);
    EXPECT_EQ(l.RecordLockBase, k.RecordLockBase);
    EXPECT_EQ(l.SemaphoreCount, 1024);
  }
}

TEST(DataEngine, DefaultsAndActivation) {
  TDataEngine engine;
  EXPECT_FALSE(engine.Active());
  EXPECT_EQ(engine.LockFileName(), "brdb.lck");
  EXPECT_EQ(engine.EngineSignature().size(), 10u);
  EXPECT_EQ(engine.SignatureDigest(), MD5OfString(engine.EngineSignature()));
  const TEngineSettings& s = engine.Settings;
  EXPECT_EQ(s.TableDataExtension, ".dat");
  EXPECT_EQ(s.TableIndexBackupExtension, ".ibk");
  EXPECT_EQ(s.TableBlobUpgradeExtension, ".bup");
  EXPECT_EQ(s.TableBlobTempExtension, ".blb");
  EXPECT_EQ(s.MaxTableIndexBufferSize, 65536);
  EXPECT_EQ(s.MaxTableBlobBufferCount, 8192);
  EXPECT_EQ(s.TableTransLockRetryCount, 32768);
  EXPECT_EQ(s.TableMaxReadLockCount, 100);
  EXPECT_EQ(s.TableFilterIndexThreshhold, 1);

  // Set before Activate, after which the limits are those of the large-file row above.
  engine.Settings.LargeFileSupport = true;
  engine.Activate("other.lck");
  EXPECT_TRUE(engine.Active());
  EXPECT_EQ(engine.LockFileName(), "other.lck");
  EXPECT_EQ(engine.Limits().LockTop, INT64_MAX);
  EXPECT_LT(engine.RandomNumber(10), 10u);
  engine.Deactivate();
  EXPECT_FALSE(engine.Active());

  engine.SetEngineSignature("another one");
  EXPECT_EQ(engine.SignatureDigest(), MD5OfString("another one"));
}

TEST(DataEngine, Versions) {
  const char* kTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  for (uint8_t v = 0; v < 7; ++v) {
    EXPECT_TRUE(TDataEngine::IsSupportedVersion(v));
    EXPECT_EQ(TDataEngine::GetVersionText(v), kTexts[v]);
  }
  // 7 is the first value past the table; an unknown version gives an empty text, not an exception.
  for (uint8_t v : {7, 8, 255}) {
    EXPECT_FALSE(TDataEngine::IsSupportedVersion(v));
    EXPECT_EQ(TDataEngine::GetVersionText(v), "");
  }
}

// Follows an error from the operating system to the message. SetLastOSError maps the platform's
// last error to an engine code and remembers the raw value. RaiseError copies the remembered
// values into the exception and clears them, while the table name stays in the error context for
// later messages.
TEST(DataEngine, RaiseErrorRecordsContextAndResetsLastErrors) {
  TDataEngine engine;
  brask::os::Env::SetLastError(ENOENT);
  EXPECT_EQ(engine.SetLastOSError(), BRDB_OSENOENT);
  // EIO has no engine code of its own and falls back to the unknown code, whose message carries
  // the raw number.
  brask::os::Env::SetLastError(EIO);
  EXPECT_EQ(engine.SetLastOSError(), BRDB_OSUNKNOWN);
  engine.SetLastSocketError(10054);
  try {
    engine.RaiseError(BRDB_OSUNKNOWN, "/data/customer.dat");
    // FAIL records a failure and returns, so a call that does not throw cannot pass unnoticed.
    FAIL();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.OSError(), EIO);
    EXPECT_EQ(e.SocketError(), 10054);
    EXPECT_EQ(std::string(e.what()), "BRDB Engine Error # 11047 An unknown operating system error " +
                                         std::to_string(EIO) +
                                         " occurred with the table or backup file '/data/customer.dat'");
    EXPECT_EQ(TDataEngine::GetExceptionErrorCode(e), BRDB_OSUNKNOWN);
  }
  EXPECT_EQ(engine.LastOSError(), 0);
  EXPECT_EQ(engine.LastSocketError(), 0);
  EXPECT_EQ(engine.ErrorContext().Table, "/data/customer.dat");
  // The message of another code is filled from the recorded context.
  EXPECT_EQ(engine.GetErrorMessage(BRDB_TABLEEXISTS), "The table '/data/customer.dat' already exists");

  TErrorContext c;
  c.Code = BRDB_KEYVIOL;
  c.Index = "ByName";
  c.Table = "customer";
  c.OSError = 99;  // ignored: the engine's own LastOSError counts
  try {
    engine.RaiseError(c);
  } catch (const EBRDBEngineError& e) {
    EXPECT_STREQ(e.what(), "BRDB Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'customer'");
    // The first RaiseError cleared the engine's value, so 0 is reported and not the 99 from the
    // context.
    EXPECT_EQ(e.OSError(), 0);
  }
  EXPECT_EQ(TDataEngine::GetExceptionErrorCode(std::runtime_error("x")), BRDB_OSUNKNOWN);
  EXPECT_EQ(TDataEngine::GetExceptionErrorCode(std::make_exception_ptr(42)), BRDB_OSUNKNOWN);
  EXPECT_EQ(TDataEngine::GetErrorName(0), "BRDB_NONE");
  EXPECT_EQ(TDataEngine::GetErrorName(11284), "BRDB_REMOTECALLBACK");
}

// Creates an in-memory file and closes it again: it stays registered with
// its contents until it is deleted or the engine is deactivated.
void AddMemoryFile(TDataEngine& engine, const std::string& name) {
  TBaseFile* shared = nullptr;
  // Gives back a positive opener number as its result and the file object through shared;
  // CloseFile needs both and returns 0 on success. A failed ASSERT leaves just this helper, not
  // the calling test.
  int32_t opener = engine.Files().CreateFile(name, true, false, false, &shared);
  ASSERT_GT(opener, 0);
  ASSERT_EQ(engine.Files().CloseFile(shared, true, opener), 0);
}

TEST(DataEngine, DeactivationDiscardsEveryRegisteredFile) {
  TDataEngine engine;
  engine.Activate("brdb.lck");
  AddMemoryFile(engine, "memory/customer.dat");
  // Names in memory are matched without regard to case, and a disk lookup of the same name does
  // not find them.
  EXPECT_TRUE(engine.FileExists("MEMORY/Customer.dat", true));
  EXPECT_FALSE(engine.FileExists("memory/customer.dat", false));
  engine.Deactivate();
  EXPECT_EQ(engine.Files().RegisteredCount(true), 0);
  EXPECT_FALSE(engine.FileExists("memory/customer.dat", true));
}

// A candidate is the folder, the first five characters of the thread ID, a counter from 0 and the
// extension. Once the name ending in 0.tmp exists on disk, the next call gives the one ending in
// 1.tmp.
TEST(DataEngine, UniqueFileNameSkipsTakenNames) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("brask_unique_" + std::to_string(getpid()));
  fs::create_directories(dir);
  TDataEngine engine;
  std::string first = engine.GetUniqueFileName(dir.string(), ".tmp", false);
  std::string thread = std::to_string(brask::os::Env::Default()->ThreadID()).substr(0, 5);
  EXPECT_EQ(first, dir.string() + "/" + thread + "0.tmp");
  std::ofstream(first).put('x');
  // A folder that already ends in a slash must not get a second one.
  EXPECT_EQ(engine.GetUniqueFileName(dir.string() + "/", ".tmp", false), dir.string() + "/" + thread + "1.tmp");
  // In memory only registered names count.
  EXPECT_EQ(engine.GetUniqueFileName(dir.string(), ".tmp", true), first);
  AddMemoryFile(engine, "memory/" + thread + "0.dat");
  EXPECT_EQ(engine.GetUniqueFileName("memory", ".dat", true), "memory/" + thread + "1.dat");
  fs::remove_all(dir);
}

// --- Sessions and hooks --------------------------------------------------------

class FakeSession : public TEngineSession {
 public:
  explicit FakeSession(TDataEngine&) {}
  ~FakeSession() override { ++destroyed; }
  bool IsLocal() const override { return local; }
  void SetLocal(bool on) override { local = on; }
  bool local = false;
  static inline int destroyed = 0;
};

// The engine owns what CreateSession makes and frees the rest when it is destroyed. FreeSession
// must delete nothing but sessions in its list: the stranger lives on the stack, and deleting it
// would be undefined behaviour.
TEST(DataEngine, SessionsAreOwnedAndFreedLastFirst) {
  FakeSession::destroyed = 0;
  {
    TDataEngine engine;
    FakeSession* a = engine.CreateSession<FakeSession>();
    engine.CreateSession<FakeSession>();
    EXPECT_EQ(engine.SessionCount(), 2u);
    engine.FreeSession(a);
    EXPECT_EQ(FakeSession::destroyed, 1);
    FakeSession stranger(engine);
    engine.FreeSession(&stranger);  // not in the list: nothing
    EXPECT_EQ(engine.SessionCount(), 1u);
  }
  EXPECT_EQ(FakeSession::destroyed, 3);  // the stranger and the one the engine kept
}

struct TriggerLog {
  int calls = 0;
  bool localDuringCall = false;
  bool fail = false;
};

// DoTrigger switches the session to local mode around the handler and puts the former value back,
// also when the handler's exception passes through to the caller. Otherwise a failed trigger would
// leave the session local.
TEST(DataEngine, TriggerRunsInLocalModeAndRestoresIt) {
  TDataEngine engine;
  FakeSession session(engine);
  TriggerLog log;
  engine.DoTrigger(0, &session, nullptr, nullptr, 1, nullptr, nullptr);  // empty slot: nothing
  EXPECT_EQ(log.calls, 0);
  engine.SetOnTrigger(
      [](void* user, int32_t, TEngineSession* s, TDataDirectory*, IDatabaseCursor*, int32_t, const uint8_t*,
         const uint8_t*) {
        auto* l = static_cast<TriggerLog*>(user);
        ++l->calls;
        l->localDuringCall = s->IsLocal();
        if (l->fail) throw std::runtime_error("trigger failed");
      },
      &log);
  engine.DoTrigger(0, &session, nullptr, nullptr, 1, nullptr, nullptr);
  EXPECT_EQ(log.calls, 1);
  EXPECT_TRUE(log.localDuringCall);
  EXPECT_FALSE(session.local);

  log.fail = true;
  EXPECT_THROW(engine.DoTrigger(1, &session, nullptr, nullptr, 1, nullptr, nullptr), std::runtime_error);
  EXPECT_FALSE(session.local);
  session.local = true;  // a session already local stays local
  EXPECT_THROW(engine.DoTrigger(1, &session, nullptr, nullptr, 1, nullptr, nullptr), std::runtime_error);
  EXPECT_TRUE(session.local);

  engine.SetOnTrigger(nullptr, nullptr);
  engine.DoTrigger(0, &session, nullptr, nullptr, 1, nullptr, nullptr);
  // One normal call and two failing ones; the cleared slot adds none.
  EXPECT_EQ(log.calls, 3);
}

TEST(DataEngine, RecordErrorActionKeepsCallerValueWithoutHandler) {
  TDataEngine engine;
  FakeSession session(engine);
  std::runtime_error error("post failed");
  uint8_t action = 1;
  engine.DoRecordError(0, &session, nullptr, nullptr, 5, nullptr, error, action);
  EXPECT_EQ(action, 1);
  engine.SetOnRecordError(
      [](void*, int32_t kind, TEngineSession* s, TDataDirectory*, IDatabaseCursor*, int32_t, const uint8_t*,
         const std::exception& e, uint8_t& act) {
        // Gives 2 just when the kind, the local mode and the original exception text all arrived,
        // so one check on action covers three things.
        act = (kind == 3 && s->IsLocal() && std::string(e.what()) == "post failed") ? 2 : 0;
      },
      nullptr);
  engine.DoRecordError(3, &session, nullptr, nullptr, 5, nullptr, error, action);
  EXPECT_EQ(action, 2);
  EXPECT_FALSE(session.local);
}

TEST(DataEngine, CustomFunctionsLoadFindAndCall) {
  TDataEngine engine;
  EXPECT_EQ(engine.FindFunction("ANY"), nullptr);
  // Registered before Activate, because the list has to be filled by the time Activate returns.
  // Deactivate empties it again.
  engine.SetOnGetFunctions(
      [](void*, std::vector<TCustomFunctionDef>& functions, size_t capacity) {
        EXPECT_EQ(capacity, kMaxCustomFunctions);
        TCustomFunctionDef d;
        d.Name = "DaysBetween";
        d.ResultType = 6;
        d.ParamCount = 2;
        functions.push_back(d);
        d.Name = "daysbetween";  // a later duplicate is never found
        d.ResultType = 7;
        functions.push_back(d);
      },
      nullptr);
  engine.Activate("brdb.lck");
  ASSERT_EQ(engine.FunctionCount(), 2u);
  // Case is ignored and the first match wins, hence type 6 and not 7.
  const TCustomFunctionDef* f = engine.FindFunction("DAYSBETWEEN");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ResultType, 6);

  TCustomFunctionCall call;
  call.Name = "DAYSBETWEEN";
  // Preset to show that a call without a handler clears it, so an old result cannot pass for a new
  // one.
  std::optional<std::vector<uint8_t>> result = std::vector<uint8_t>{9};
  engine.DoCustomFunction(call, result);
  EXPECT_FALSE(result.has_value());  // no handler: NULL
  engine.SetOnCustomFunction(
      [](void*, const TCustomFunctionCall& c, std::optional<std::vector<uint8_t>>& r) {
        r = std::vector<uint8_t>(c.Name.begin(), c.Name.end());
      },
      nullptr);
  engine.DoCustomFunction(call, result);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->size(), 11u);

  engine.Deactivate();
  EXPECT_EQ(engine.FunctionCount(), 0u);
  EXPECT_EQ(engine.FindFunction("DaysBetween"), nullptr);
}

// The two filters have opposite defaults. The text filter returns true when its handler finishes,
// and otherwise returns false and leaves out as it was. The token filter says whether a word is
// indexed, and answers true with no handler, an undecided one or a failing one.
TEST(DataEngine, TextIndexFilters) {
  TDataEngine engine;
  std::string out = "untouched";
  EXPECT_FALSE(engine.FilterTextToIndex("t", "f", "Some Text", out));
  EXPECT_EQ(out, "untouched");
  EXPECT_TRUE(engine.FilterTextIndexToken("t", "f", "the"));

  engine.SetOnTextIndexFilter(
      [](void*, const std::string& table, const std::string& field, std::string& text) {
        if (text == "fail") throw std::runtime_error("filter");
        text = table + "." + field + ":" + text;
      },
      nullptr);
  EXPECT_TRUE(engine.FilterTextToIndex("t", "f", "abc", out));
  EXPECT_EQ(out, "t.f:abc");
  out = "kept";
  EXPECT_FALSE(engine.FilterTextToIndex("t", "f", "fail", out));
  EXPECT_EQ(out, "kept");

  engine.SetOnTextIndexTokenFilter(
      [](void*, const std::string&, const std::string&, const std::string& token, bool& include) {
        if (token == "boom") throw std::runtime_error("token");
        if (token == "the") include = false;
      },
      nullptr);
  EXPECT_FALSE(engine.FilterTextIndexToken("t", "f", "the"));
  EXPECT_TRUE(engine.FilterTextIndexToken("t", "f", "word"));  // handler leaves it alone
  EXPECT_TRUE(engine.FilterTextIndexToken("t", "f", "boom"));  // a failing filter keeps the word
}

// --- Ciphers and compression -----------------------------------------------------

struct CipherContext {
  void* Memory = nullptr;
  int32_t Size = 0;
  // CryptoInit returns the memory through the reference, and its holder must release it with free,
  // which ignores a null pointer. Copying this struct would release the same block twice.
  ~CipherContext() { std::free(Memory); }
};

// Blocks are 8 bytes long. Of the 21 bytes the first 16 are enciphered as two blocks and the last
// 5 stay plain, so the length does not change.
TEST(DataEngine, DefaultCipherRoundTripsAndLeavesTheTail) {
  TDataEngine engine;
  CipherContext ctx;
  const char key[] = "0123456789abcdef";
  engine.CryptoInit(key, 16, ctx.Memory, ctx.Size);
  EXPECT_EQ(ctx.Size, 4184);
  std::vector<uint8_t> plain(21);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> data = plain;
  engine.EncryptBuffer(ctx.Memory, data.data(), static_cast<int64_t>(data.size()));
  EXPECT_NE(std::vector<uint8_t>(data.begin(), data.begin() + 16),
            std::vector<uint8_t>(plain.begin(), plain.begin() + 16));
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 16, data.end()),
            std::vector<uint8_t>(plain.begin() + 16, plain.end()));
  // Each buffer starts from the IV, so the same buffer enciphers the same.
  std::vector<uint8_t> again = plain;
  engine.EncryptBuffer(ctx.Memory, again.data(), static_cast<int64_t>(again.size()));
  EXPECT_EQ(again, data);
  engine.DecryptBuffer(ctx.Memory, data.data(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(data, plain);
}

// The 24 bytes are three blocks, and the handler throws on the second, so the third is not
// reached. The reset handler still runs before the exception gets to the caller, so the next
// buffer starts from a reset context.
TEST(DataEngine, CipherHandlersReplaceTheDefaultAndResetAfterFailure) {
  struct Log {
    int blocks = 0, resets = 0;
  } log;
  TDataEngine engine;
  engine.SetOnEncryptBlock(
      [](void* u, void*, uint8_t* block) {
        auto* l = static_cast<Log*>(u);
        if (++l->blocks == 2) throw std::runtime_error("block");
        for (int i = 0; i < 8; ++i) block[i] ^= 0xFF;
      },
      &log);
  engine.SetOnCryptoReset([](void* u, void*) { ++static_cast<Log*>(u)->resets; }, &log);
  uint8_t buffer[24] = {};
  EXPECT_THROW(engine.EncryptBuffer(nullptr, buffer, 24), std::runtime_error);
  EXPECT_EQ(log.blocks, 2);
  EXPECT_EQ(log.resets, 1);
  // The first block was changed in place before the failure, 0 ^ 0xFF = 0xFF, and is not rolled
  // back.
  EXPECT_EQ(buffer[0], 0xFF);
  engine.EncryptBuffer(nullptr, buffer, 7);  // below one block: only the reset
  EXPECT_EQ(log.resets, 2);
  EXPECT_EQ(buffer[0], 0xFF);
}

// Bad input and a throwing handler both reach the caller as an engine error with the code for that
// direction. The handler's own text does not appear in the message.
TEST(DataEngine, CompressionRoundTripAndFailuresBecomeEngineErrors) {
  TDataEngine engine;
  std::string text(1000, 'a');
  std::vector<uint8_t> packed, unpacked;
  engine.Compress(text.data(), static_cast<int32_t>(text.size()), 6, packed);
  EXPECT_LT(packed.size(), text.size());
  engine.Decompress(packed.data(), static_cast<int32_t>(packed.size()), unpacked);
  EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), text);

  const uint8_t garbage[] = {1, 2, 3, 4, 5};
  try {
    engine.Decompress(garbage, 5, unpacked);
    FAIL();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_UNCOMPRESS);
    EXPECT_STREQ(e.what(), "BRDB Engine Error # 15002 Error uncompressing data");
  }
  engine.SetOnCompress(
      [](void*, const void*, int32_t, uint8_t, std::vector<uint8_t>&) { throw std::runtime_error("zlib says no"); },
      nullptr);
  try {
    engine.Compress(text.data(), 10, 6, packed);
    FAIL();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_COMPRESS);
    EXPECT_STREQ(e.what(), "BRDB Engine Error # 15001 Error compressing data");
  }
}

// Registering a server handler fills its slot and keeps the user pointer, but does not turn the
// engine into a server.
TEST(DataEngine, ServerSlotsAreKeptButNeverCalled) {
  TDataEngine engine;
  int user = 0;
  auto handler = [](void*, void*) {};
  engine.SetOnServerProcedure(handler, &user);
  EXPECT_TRUE(static_cast<bool>(engine.ServerEventSlot(TServerEvent::Procedure)));
  EXPECT_EQ(engine.ServerEventSlot(TServerEvent::Procedure).UserData, &user);
  EXPECT_FALSE(static_cast<bool>(engine.ServerEventSlot(TServerEvent::Start)));
  EXPECT_FALSE(engine.IsServer());
}

// Expects a null pointer at the start, so other tests in the same program must leave it null.
TEST(DataEngine, GlobalAccessor) {
  EXPECT_EQ(GetDataEngine(), nullptr);
  TDataEngine engine;
  SetDataEngine(&engine);
  EXPECT_EQ(GetDataEngine(), &engine);
  // Cleared before the engine goes out of scope, or the global would point at a destroyed object.
  SetDataEngine(nullptr);
}

}  // namespace
}  // namespace brdb
