// A hostile lock file: every process that opens the database directory
// reads the table names the file lists (a change counter, a length, then
// length-prefixed names). Reading must take whatever names are whole,
// never read or allocate beyond the list's bound, and leave a file that the
// next reader and writer handle: a table is then found or appended, and the
// list written back reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/foundation/engine_error.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/lock_file.h"
#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace brdb;

struct World {
  std::string dir = fuzzdir::MakeFuzzDirectory("fuzz_lock_file");
  std::unique_ptr<TDataEngine> engine;
  World() {
    engine = std::make_unique<TDataEngine>();
    engine->Activate("brdb.lck");
  }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine must not outlive the process-wide locale
  // tables it uses when the process exits.
  static World& world = *new World;
  fuzzdir::WriteAll(world.dir + "/brdb.lck", data, size);
  TDataDirectoryLocks locks(*world.engine, world.dir + "/", false, "db");
  locks.Open();
  Check(!locks.LockingDisabled());
  Check(locks.TableCount() <= static_cast<size_t>(TDataDirectoryLocks::kMaxTables));
  for (size_t i = 0; i < locks.TableCount(); ++i) Check(locks.TableAt(i)->TableName().size() <= 255);
  const size_t listed = locks.TableCount();
  if (listed > 0) fuzzreach::Reached();  // names were read from the file
  try {
    TDataTableLocks* t = locks.GetTableLocks("fuzzed");  // under the directory write lock
    Check(t != nullptr && locks.FindTable("FUZZED") == t);
    // What was written reads again in a second process's view: the same
    // names, the new one last.
    TDataDirectoryLocks again(*world.engine, world.dir + "/", false, "db");
    again.Open();
    Check(again.TableCount() == locks.TableCount());
    Check(again.FindTable("fuzzed") != nullptr);
  } catch (const EBRDBEngineError&) {
    // A full list (9480) is refused, and only then.
    Check(listed >= static_cast<size_t>(TDataDirectoryLocks::kMaxTables));
  }
  return 0;
}
