// Sessions and passwords; opening and closing databases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "support/test_dir.h"

namespace brdb {
namespace {

using brask::os::testing::TestDir;

// Only EBRDBEngineError is turned into a pair; any other exception escapes and fails the test. A
// code of 0 with an empty text means f returned normally.
std::pair<uint16_t, std::string> ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return {e.ErrorCode(), e.what()};
  }
  return {0, ""};
}

// Members are destroyed in reverse order, so the engine goes away while its directory still
// exists. The session comes from the engine and the fixture never deletes it.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Activate("brdb.lck");
    session_ = engine_.CreateSession<TDataSession>();
  }
  TestDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
};

// An exact duplicate and an empty text both leave the count at 1. A removed entry moves to a
// second list instead of being destroyed, which is why the pointer taken before the removal can be
// compared afterwards.
TEST_F(SessionTest, PasswordListsKeepOneEntryPerTextAndReuseRemovedObjects) {
  session_->AddPassword("Secret");
  session_->AddPassword("Secret");
  session_->AddPassword("");
  EXPECT_EQ(session_->PasswordCount(), 1u);
  session_->AddPassword("secret");  // letter case counts
  EXPECT_EQ(session_->PasswordCount(), 2u);

  TDataPassword* first = session_->FindPassword("Secret");
  void* context = first->Context();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(first->ContextSize(), 4184);
  session_->RemovePassword("Secret");
  EXPECT_FALSE(session_->HasPassword("Secret"));
  EXPECT_EQ(session_->RemovedPasswordCount(), 1u);
  session_->AddPassword("Secret");
  EXPECT_EQ(session_->FindPassword("Secret"), first);  // same object, same context
  EXPECT_EQ(first->Context(), context);

  // Adding "Secret" again took it off the removed list, so the two live entries, "Secret" and
  // "secret", make 2 removed ones here, not 3.
  session_->RemoveAllPasswords();
  EXPECT_EQ(session_->PasswordCount(), 0u);
  EXPECT_EQ(session_->RemovedPasswordCount(), 2u);
}

TEST_F(SessionTest, StoredCheckValueFindsItsPasswordOrRaisesWithoutNamingIt) {
  TDataDirectory* db = session_->OpenDatabase("db", dir_.path(), false, false, false);
  TDataTable table(*db, "cust", "");
  TMD5Digest check = table.MakePasswordCheckValue("Open Sesame");
  // The check value is the digest enciphered with its own key, never the
  // digest itself.
  EXPECT_FALSE(SameMD5Digest(check, MD5OfString("Open Sesame")));

  // With one unsuitable password in the list the search has a candidate to reject. The error must
  // name the table but neither the password sought nor the one tried.
  session_->AddPassword("wrong");
  auto [code, message] = ErrorOf([&] { table.CheckStoredPassword(check); });
  EXPECT_EQ(code, BRDB_NOTSUFFTABLERIGHTS);
  EXPECT_NE(message.find("cust"), std::string::npos);
  EXPECT_EQ(message.find("Open Sesame"), std::string::npos);
  EXPECT_EQ(message.find("wrong"), std::string::npos);

  // A handler that supplies the password lets the search succeed.
  int asked = 0;
  struct Ctx { int* asked; } ctx{&asked};
  // The lambda captures nothing, so its counter travels through the context pointer, and ctx must
  // outlive every call of the handler.
  session_->SetOnPassword(&ctx, [](void* u, TDataSession* s) {
    ++*static_cast<Ctx*>(u)->asked;
    s->AddPassword("Open Sesame");
    return true;
  });
  table.CheckStoredPassword(check);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(table.GetPassword().SameText("Open Sesame"));
  EXPECT_EQ(table.GetPassword().ContextSize(), 0);  // borrowed from the session

  // Buffers round-trip through the table's context; a tail below 8 bytes
  // stays plain.
  uint8_t buffer[21];
  for (int i = 0; i < 21; ++i) buffer[i] = static_cast<uint8_t>(i);
  uint8_t original[21];
  std::memcpy(original, buffer, 21);
  // 21 bytes are two whole 8-byte blocks and a tail of 5: bytes 0 to 15 change, bytes 16 to 20 do
  // not.
  table.EncryptBuffer(buffer, 21);
  EXPECT_NE(std::memcmp(buffer, original, 16), 0);
  EXPECT_EQ(std::memcmp(buffer + 16, original + 16, 5), 0);
  table.DecryptBuffer(buffer, 21);
  EXPECT_EQ(std::memcmp(buffer, original, 21), 0);

  // Local mode keeps the handler aside and restores it afterwards.
  session_->SetLocal(true);
  // This clears only the handler of local mode. Leaving that mode brings the earlier one back, and
  // DoPassword returns the true it yields.
  session_->SetOnPassword(nullptr, nullptr);
  session_->SetLocal(false);
  EXPECT_TRUE(session_->DoPassword());
}

TEST_F(SessionTest, SettingsProgressStepAndPrivateDirectory) {
  // The step is 100 divided by the step count in whole numbers: 100 / 3 gives 33 and 100 / 20
  // gives 5. A count of 0 gives 100 rather than a division by zero.
  for (auto [steps, step] : {std::pair{0, 100}, {3, 33}, {20, 5}}) {
    session_->SetProgressSteps(static_cast<uint16_t>(steps));
    EXPECT_EQ(session_->GetProgressStep(), step);
  }
  EXPECT_EQ(session_->LockRetryCount(), 15);
  EXPECT_EQ(session_->LockWaitTime(), 100);
  // Outer blanks are dropped and a closing slash is added. An empty setting still yields a usable,
  // non-empty directory.
  session_->SetPrivateDir("  /tmp/private  ");
  EXPECT_EQ(session_->GetPrivateDir(), "/tmp/private/");
  session_->SetPrivateDir("");
  std::string current = session_->GetPrivateDir();
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(current.back(), '/');
}

TEST_F(SessionTest, OpenDatabaseSharesOneObjectPerPath) {
  TDataDirectory* a = session_->OpenDatabase("one", dir_.path(), false, false, false);
  // The leading blank in the path and the different name do not prevent sharing. Passing true as
  // the third argument, as for c below, brings the name into the match.
  TDataDirectory* b = session_->OpenDatabase("two", " " + dir_.path(), false, false, false);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->OpenCount(), 2);
  TDataDirectory* c = session_->OpenDatabase("two", dir_.path(), true, false, false);
  EXPECT_NE(c, a);  // the name must match too
  // Two opens need two closes: the first only lowers the open count and leaves both databases
  // listed, the second removes a and leaves c.
  session_->CloseDatabase(a);
  EXPECT_EQ(session_->DatabaseCount(), 2u);
  session_->CloseDatabase(a);
  EXPECT_EQ(session_->DatabaseCount(), 1u);
  session_->CloseDatabase(a);  // no longer open: nothing

  // An empty path means an in-memory database only together with the name "Memory"; under another
  // name it resolves to a real directory path.
  TDataDirectory* mem = session_->OpenDatabase("Memory", "", false, false, false);
  EXPECT_EQ(mem->Path(), "");
  EXPECT_TRUE(mem->IsInMemory());
  EXPECT_FALSE(mem->ReadOnly());
  TDataDirectory* cur = session_->OpenDatabase("other", "", false, false, false);
  EXPECT_EQ(cur->Path().back(), '/');
  EXPECT_EQ(cur->Name(), "other");
}

}  // namespace
}  // namespace brdb
