// The clock the forms take their date and time defaults from (a new
// meeting's date, a report's period, a message's send date), behind an
// interface so that tests fix the time. The program uses the system's
// local time; a fixed clock answers what it was set to.
#pragma once

#include "platform/dataset/value_types.h"

namespace brask::shell {

class TClock {
 public:
  virtual ~TClock() = default;
  // Local date and time (days since 30 December 1899, the fraction the
  // time of day).
  virtual data::TDateTime Now() const = 0;
};

class TSystemClock : public TClock {
 public:
  data::TDateTime Now() const override;
};

class TFixedClock : public TClock {
 public:
  explicit TFixedClock(data::TDateTime now = 0) : now_(now) {}
  data::TDateTime Now() const override { return now_; }
  void Set(data::TDateTime now) { now_ = now; }

 private:
  data::TDateTime now_;
};

// The installed clock; the system clock until SetClock. The caller keeps
// an installed clock alive; nullptr puts the system clock back.
void SetClock(const TClock* clock);
const TClock& ProgramClock();
// Now and today (no time part) of the program's clock.
data::TDateTime Now();
data::TDateTime Today();

}  // namespace brask::shell
