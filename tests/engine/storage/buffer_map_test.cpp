// The cache's table of buffers by number, against a plain map: inserts,
// refused duplicates, removals in every order (which must keep every other
// entry findable after the probe runs close up), growth and clearing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/storage/buffer_map.h"
#include "engine/storage/buffered_file.h"

namespace brdb {
namespace {

// Only what a buffer asks of its file.
class OneByteUnits : public TBufferedFile {
 public:
  explicit OneByteUnits(TFileRegistries& r) : TBufferedFile(r) {}
  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TBuffer>(this); }
  [[noreturn]] void RaiseBufferCorrupt() override { throw 1; }
  void CheckFileCapacity() override {}
  void AddBufferNumber() override {}
  int32_t GetMaxBuffers() override { return 1; }
  int32_t GetReadAheadSize() override { return 1; }
  int32_t GetBufferSize() override { return 1; }
  int32_t GetImageSize() override { return 1; }
  int64_t GetDataStart() override { return 0; }
  int32_t GetBufferCount() override { return 0; }
  int32_t GetChangeCount() override { return 0; }
  int32_t GetProbeDepth() override { return 1; }
  int32_t GetCapacityGrowth() override { return 1; }
  void ReadHeader() override {}
  void WriteHeader(bool) override {}
  void SetHeaderChanged() override {}
};

TFileRegistries g_registries;
OneByteUnits g_file(g_registries);

std::unique_ptr<TBuffer> NewBuffer(int32_t number) {
  auto b = g_file.CreateBuffer();
  b->SetNumber(number);
  return b;
}

void ExpectSame(const TBufferMap& map, const std::map<int32_t, TBuffer*>& model, int32_t maxNumber) {
  ASSERT_EQ(map.Size(), model.size());
  for (int32_t n = 1; n <= maxNumber; ++n) {
    auto it = model.find(n);
    ASSERT_EQ(map.Find(n), it == model.end() ? nullptr : it->second) << n;
  }
}

TEST(BufferMapTest, FollowsAMapThroughRandomInsertsAndRemovals) {
  // Dense numbers (as a cache of consecutive units holds) and sparse ones,
  // so that probe runs overlap and wrap around the table's end.
  for (int32_t range : {64, 5000}) {
    SCOPED_TRACE(range);
    TBufferMap map;
    std::map<int32_t, TBuffer*> model;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> pick(1, range);
    for (int step = 0; step < 20000; ++step) {
      const int32_t n = pick(rng);
      auto it = model.find(n);
      if (rng() % 3 != 0) {
        auto b = NewBuffer(n);
        TBuffer* raw = b.get();
        const bool added = map.Insert(n, std::move(b));
        EXPECT_EQ(added, it == model.end()) << "a taken number is refused";
        if (added) model[n] = raw;
      } else if (it != model.end()) {
        std::unique_ptr<TBuffer> back = map.Remove(n, it->second);
        EXPECT_EQ(back.get(), it->second);
        model.erase(it);
      } else {
        EXPECT_EQ(map.Remove(n, nullptr), nullptr);
      }
      if (step % 997 == 0) ExpectSame(map, model, range);
    }
    ExpectSame(map, model, range);
  }
}

TEST(BufferMapTest, RemoveWantsTheStoredBufferAndClearEmpties) {
  TBufferMap map;
  auto stray = NewBuffer(3);
  for (int32_t n = 1; n <= 40; ++n) ASSERT_TRUE(map.Insert(n, NewBuffer(n)));
  EXPECT_EQ(map.Remove(3, stray.get()), nullptr) << "another buffer of that number";
  EXPECT_NE(map.Find(3), nullptr);
  EXPECT_EQ(map.Remove(41, map.Find(3)), nullptr);
  EXPECT_FALSE(map.Insert(5, nullptr));
  map.Clear();
  EXPECT_EQ(map.Size(), 0u);
  EXPECT_EQ(map.Find(3), nullptr);
  ASSERT_TRUE(map.Insert(3, NewBuffer(3))) << "usable again after clearing";
  EXPECT_EQ(map.Find(3)->Number, 3);
}

}  // namespace
}  // namespace brdb
