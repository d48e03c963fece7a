/*
 * Checks that a registry keeps its files sorted by name ignoring case, finds trimmed names or
 * gives the insert position, and frees what it owns; Register adds files under the lock, and their
 * destructors count into freed.
 */
#include "engine/storage/file_registry.h"

#include <gtest/gtest.h>

namespace brdb {
namespace {

class CountedFile : public TRegisteredFile {
 public:
  CountedFile(std::string name, int* freed) : TRegisteredFile(std::move(name)), freed_(freed) {}
  ~CountedFile() override { ++*freed_; }

 private:
  int* freed_;
};

void Register(TFileRegistry& registry, const std::string& name, int* freed) {
  TFileRegistryLock lock(registry);
  size_t at = 0;
  ASSERT_FALSE(registry.Find(name, &at));
  registry.Insert(at, std::make_unique<CountedFile>(name, freed));
}

TEST(FileRegistry, SortedCaseInsensitiveTrimmedNames) {
  TFileRegistry r;
  int freed = 0;
  for (const char* n : {"b.dat", "A.dat", "c.dat", "a.idx"}) Register(r, n, &freed);
  TFileRegistryLock lock(r);
  ASSERT_EQ(r.Count(), 4u);
  EXPECT_EQ(r.At(0)->Name(), "A.dat");
  EXPECT_EQ(r.At(1)->Name(), "a.idx");
  EXPECT_EQ(r.At(3)->Name(), "c.dat");
  size_t at = 0;
  EXPECT_TRUE(r.Find("  B.DAT ", &at));
  EXPECT_EQ(at, 2u);
  EXPECT_FALSE(r.Find("bb.dat", &at));
  // "bb.dat" would go between "b.dat" at 2 and "c.dat" at 3.
  EXPECT_EQ(at, 3u);
  r.Rename(0, "z.dat");
  EXPECT_EQ(r.At(3)->Name(), "z.dat");
  // Remove hands the file over, and reset destroys it.
  r.Remove(0).reset();
  EXPECT_EQ(freed, 1);
  r.Clear();
  EXPECT_EQ(freed, 4);
  EXPECT_EQ(r.Count(), 0u);
}

}  // namespace
}  // namespace brdb
