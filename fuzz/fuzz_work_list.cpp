// A table's work list from outside: each input is the text of "t.wrk"
// left in a real folder (fuzz_recovery_files.h), which the next open of
// table t reads to remove what a dead operation left. Only t's own work
// files may go; every other name (another table's files, t's own, names
// leaving the folder, damaged lines) is left alone and reported.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_reach.h"
#include "fuzz/fuzz_recovery_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine must not outlive the process-wide locale
  // tables it uses when the process exits.
  static fuzzrecovery::TRecoveryWorld& world = *new fuzzrecovery::TRecoveryWorld("fuzz_work_list");
  if (size > 65536) return 0;
  world.RunOnce("t.wrk", data, size);
  return 0;
}
