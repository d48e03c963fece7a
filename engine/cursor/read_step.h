// TReadStep: the bracket of one reading step of a cursor.
//
// On entry the cursor checks for other users' changes (CheckTableChanges:
// under strict change detection this takes the table read lock and
// resynchronises); on every exit, also by an exception, the read lock is
// released again. The release never throws out of the destructor.
#pragma once

#include "engine/cursor/data_cursor.h"

namespace brdb {

class TReadStep {
 public:
  // changeCheck false: the caller has just checked.
  explicit TReadStep(TDataCursor& c, bool changeCheck = true) : c_(c) {
    if (changeCheck) c_.CheckTableChanges();
  }
  ~TReadStep() {
    try {
      c_.UnlockRead();
    } catch (...) {
    }
  }
  TReadStep(const TReadStep&) = delete;
  TReadStep& operator=(const TReadStep&) = delete;

 private:
  TDataCursor& c_;
};

}  // namespace brdb
