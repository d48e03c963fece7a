/*
 * Turns the last minute's load per online core into a factor of at least 1 that cuts test rounds
 * and stretches waits; each call samples the load again, so two calls can differ.
 */
#include "support/busy_machine.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>  // getloadavg

namespace brask::testing {

double BusyFactor() {
  double load[1] = {0};
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (::getloadavg(load, 1) != 1 || cores <= 0) return 1.0;
  return std::max(1.0, load[0] / static_cast<double>(cores));
}

int ScaledRounds(int rounds, int least) {
  const int scaled = static_cast<int>(std::ceil(rounds / BusyFactor()));
  return std::min(rounds, std::max(least, scaled));
}

std::vector<int> SpreadPicks(int count, int least) {
  std::vector<int> picks;
  const int n = ScaledRounds(count, least);
  if (n >= count || n <= 1) {
    // A single pick takes the middle, which also keeps n - 1 below from being zero.
    for (int i = 0; i < std::min(count, std::max(n, 1)); ++i) picks.push_back(n >= count ? i : count / 2);
    return picks;
  }
  for (int i = 0; i < n; ++i) {
    // Count 10 with n 4 gives 0, 3, 6, 9.
    const int at = static_cast<int>(std::lround(static_cast<double>(i) * (count - 1) / (n - 1)));
    if (picks.empty() || picks.back() != at) picks.push_back(at);
  }
  return picks;
}

int ScaledMs(int ms) { return static_cast<int>(std::ceil(ms * BusyFactor())); }

}  // namespace brask::testing
