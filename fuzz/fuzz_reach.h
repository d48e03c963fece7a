// How many inputs reached what a target is named after (a reader that
// accepted its input, a table that opened, a conversation that got its
// cursor open, a statement that ran). A short run that never gets there
// tests nothing, so each target counts: TInput at the top of
// LLVMFuzzerTestOneInput counts the input, Reached() marks it as one that
// got there. When the run ends the target prints
//   reached <target>: <n> of <m> inputs
// on stderr, and scripts/fuzz.sh fails a target whose n is 0.
#pragma once

#include <errno.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzreach {

struct TTally {
  uint64_t Inputs = 0;
  uint64_t Reached = 0;
  bool Current = false;
};

// Never destroyed: the line is printed by an exit handler, after which
// static objects may be gone.
inline TTally* gTally = nullptr;

inline void PrintTally() {
  if (gTally == nullptr) return;
  std::fprintf(stderr, "reached %s: %llu of %llu inputs\n", program_invocation_short_name,
               static_cast<unsigned long long>(gTally->Reached), static_cast<unsigned long long>(gTally->Inputs));
}

inline TTally& Tally() {
  if (gTally == nullptr) {
    gTally = new TTally;
    std::atexit(&PrintTally);
  }
  return *gTally;
}

// The input reached the code the target is named after.
inline void Reached() { Tally().Current = true; }

// One per input, for the whole of LLVMFuzzerTestOneInput.
class TInput {
 public:
  TInput() {
    ++Tally().Inputs;
    Tally().Current = false;
  }
  ~TInput() {
    if (Tally().Current) ++Tally().Reached;
    Tally().Current = false;
  }
  TInput(const TInput&) = delete;
  TInput& operator=(const TInput&) = delete;
};

}  // namespace fuzzreach
