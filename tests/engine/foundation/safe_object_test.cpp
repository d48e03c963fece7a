#include "engine/foundation/safe_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace brdb {
namespace {

class Handle : public TSafeObject {
 public:
  explicit Handle(int value) : value(value) {}
  int value;
};

TEST(SafeObjectTest, ValidFromConstructionUntilDestruction) {
  EXPECT_FALSE(TSafeObject::IsValidObject(nullptr));

  auto handle = std::make_unique<Handle>(7);
  EXPECT_TRUE(handle->IsValid());
  EXPECT_TRUE(TSafeObject::IsValidObject(handle.get()));

  // Destroyed in storage that stays readable: no longer valid, and the
  // signature itself is cleared.
  alignas(Handle) unsigned char storage[sizeof(Handle)];
  Handle* placed = new (storage) Handle(1);
  EXPECT_TRUE(TSafeObject::IsValidObject(placed));
  placed->~Handle();
  EXPECT_FALSE(TSafeObject::IsValidObject(placed));

  // A handle whose memory went back to the allocator is answered without
  // reading it (AddressSanitizer would report the read).
  Handle* stale = new Handle(2);
  delete stale;
  EXPECT_FALSE(TSafeObject::IsValidObject(stale));

  // Memory that never held a safe object.
  alignas(Handle) unsigned char junk[sizeof(Handle)] = {};
  EXPECT_FALSE(TSafeObject::IsValidObject(reinterpret_cast<const TSafeObject*>(junk)));
}

TEST(SafeObjectTest, ChecksRaceSafelyWithCreationAndDestruction) {
  std::atomic<bool> done{false};
  std::vector<std::atomic<Handle*>> slots(64);
  for (auto& slot : slots) slot = nullptr;
  std::thread checker([&] {
    while (!done) {
      for (auto& slot : slots) {
        const Handle* h = slot.load();
        (void)TSafeObject::IsValidObject(h);  // may be stale: must not fault
      }
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        auto& slot = slots[(t * 16 + i) % 64];
        Handle* fresh = new Handle(i);
        EXPECT_TRUE(TSafeObject::IsValidObject(fresh));
        delete slot.exchange(fresh);
      }
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  checker.join();
  for (auto& slot : slots) delete slot.exchange(nullptr);
}

}  // namespace
}  // namespace brdb
