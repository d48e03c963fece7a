// A hostile backup file asked for its information (description, time and
// table names) through a real database, as the program does before a
// restore: the answer is the information or false, never a crash, an
// overrun or an unbounded allocation, and the names it gives are names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/database_backup.h"
#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace brdb;

struct World {
  std::string dir = fuzzdir::MakeFuzzDirectory("fuzz_backup_info");
  std::unique_ptr<TDataEngine> engine;
  TDataDirectory* db = nullptr;
  World() {
    engine = std::make_unique<TDataEngine>();
    engine->Activate("brdb.lck");
    db = engine->CreateSession<TDataSession>()->OpenDatabase("db", dir, false, false, false);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine must not outlive the process-wide locale
  // tables it uses when the process exits.
  static World& world = *new World;
  const std::string file = world.dir + "/info.bak";
  fuzzdir::WriteAll(file, data, size);
  std::string description;
  std::vector<std::string> tables;
  TDateTime when = 0;
  if (ReadBackupInfo(*world.db, file, description, tables, when)) {
    fuzzreach::Reached();
    // Every name came out of the file: no more of them, and no longer,
    // than its bytes can hold.
    if (tables.size() > size) std::abort();
    for (const std::string& t : tables)
      if (t.empty() || t.size() > 255) std::abort();
  }
  return 0;
}
