// How busy the machine is, for the crash and kill tests: they run many
// rounds of real processes, and on a machine that runs other work too
// (CI runs on a developer's machine) a fixed number of rounds or a fixed
// wait that suits an idle machine runs past the test's time limit.
#pragma once

#include <vector>

namespace brask::testing {

// How much slower than an idle machine this one runs now: the load
// average of the last minute per online core, never below 1.
double BusyFactor();

// How many of `rounds` rounds a crash or kill test runs now: all of them
// on a machine that is not busy, the rounds divided by the busy factor on
// one that is, never fewer than `least`.
int ScaledRounds(int rounds, int least);

// Which of `count` kill points (0..count-1) to take for ScaledRounds(count,
// least) rounds: evenly spread over all of them, first and last included,
// so a busy machine still kills at the start, the middle and the end.
std::vector<int> SpreadPicks(int count, int least);

// A wait bound in milliseconds, scaled by the busy factor.
int ScaledMs(int ms);

}  // namespace brask::testing
