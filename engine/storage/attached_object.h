// An object that a higher layer hangs on an engine object (a session, a
// database, a cursor) so that it lives exactly as long as that object:
// the component layer's stand-ins that trigger and record-error handlers
// hand to the program. The engine only owns and frees it; it never looks
// inside.
#pragma once

#include <memory>

namespace brdb {

class TAttachedObject {
 public:
  TAttachedObject() = default;
  TAttachedObject(const TAttachedObject&) = delete;
  TAttachedObject& operator=(const TAttachedObject&) = delete;
  // Runs while the engine object is being destroyed: it must not call
  // back into it.
  virtual ~TAttachedObject() = default;
};

// The slot an engine object keeps its attached object in.
class TAttachedSlot {
 public:
  TAttachedObject* Get() const { return object_.get(); }
  void Set(std::unique_ptr<TAttachedObject> object) { object_ = std::move(object); }

 private:
  std::unique_ptr<TAttachedObject> object_;
};

}  // namespace brdb
