// TWaitCursor: the hour-glass while a long step runs, as a scope guard:
// the cursor comes back on every way out of the scope, also when the step
// throws. Guards nest (the cursor returns when the outermost goes).
#pragma once

namespace brask::ui {

class TWaitCursor {
 public:
  TWaitCursor();
  ~TWaitCursor();
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

}  // namespace brask::ui
