/*
 * Gives the local date and time from the installed clock, or from the system's when none is
 * installed; Now and Today both go through ProgramClock.
 */
#include "app/shell/program_clock.h"

#include <sys/time.h>
#include <time.h>

#include <cmath>

namespace brask::shell {

namespace {

const TClock* g_clock = nullptr;

}  // namespace

data::TDateTime TSystemClock::Now() const {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  tm local{};
  const time_t seconds = tv.tv_sec;
  ::localtime_r(&seconds, &local);
  // A leap second (60) is held at 59, so the seconds stay within their minute.
  return data::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         data::EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

void SetClock(const TClock* clock) { g_clock = clock; }

const TClock& ProgramClock() {
  static const TSystemClock system;
  return g_clock ? *g_clock : system;
}

data::TDateTime Now() { return ProgramClock().Now(); }

data::TDateTime Today() { return std::floor(Now()); }

}  // namespace brask::shell
