// A table's swap journal from outside: each input is the text of "t.swp"
// left in a real folder (fuzz_recovery_files.h), which the next open of
// table t reads to finish a swap a dead operation began. Only t's own
// work files may move onto t (its old files going to their backups); a
// journal naming anything else is ignored whole and reported.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_reach.h"
#include "fuzz/fuzz_recovery_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine must not outlive the process-wide locale
  // tables it uses when the process exits.
  static fuzzrecovery::TRecoveryWorld& world = *new fuzzrecovery::TRecoveryWorld("fuzz_swap_journal");
  if (size > 8192) return 0;
  world.RunOnce("t.swp", data, size);
  return 0;
}
