// Verify and repair over hostile table files: a small valid table (three
// records, a BLOB chain, a unique and a non-unique secondary index) is
// written once; every input overwrites bytes of one of its files (and may
// cut the file short), then verify, repair and verify again run. They may
// raise engine errors for files they cannot open, but must never crash,
// hang or read outside a file, and a repair that went through must leave
// a table that verifies clean.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "fuzz/fuzz_table.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace brdb;

struct World : fuzztable::TFuzzTable {
  // One verify or repair run: 1 clean, 0 damage found, -1 when it raised
  // an engine error (a file it cannot open). Any other exception is a
  // fault and ends the run. The log is kept for a failure report.
  int RunOnce(bool verifyOnly) {
    TDataCursor c(*db);
    c.SetTableName("t");
    c.SetExclusive(true);
    log.clear();
    c.SetLogCallback(&log, [](void* u, const std::string& line) { *static_cast<std::string*>(u) += line + "\n"; });
    try {
      return c.RepairTable({.VerifyOnly = verifyOnly}) ? 1 : 0;
    } catch (const EBRDBEngineError& e) {
      log += std::string("raised: ") + e.what() + "\n";
      return -1;
    }
  }
  std::string log;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine must not outlive the process-wide locale
  // tables it uses when the process exits.
  static World& world = *new World;
  if (!world.Damage(data, size)) return 0;
  if (world.RunOnce(true) >= 0) fuzzreach::Reached();  // the table's files were read through
  // A repair that went through leaves a table that verifies clean, unless
  // it said what it could not mend.
  if (world.RunOnce(false) >= 0 && world.log.find("cannot be fixed") == std::string::npos) {
    const std::string repairLog = world.log;
    if (world.RunOnce(true) != 1) {
      std::fprintf(stderr, "repaired table does not verify clean\nrepair:\n%s\nverify:\n%s", repairLog.c_str(),
                   world.log.c_str());
      std::abort();
    }
  }
  return 0;
}
