// TBRDBRecord: the record that trigger and record-error events see: the
// cursor a write runs on and the record buffer it writes. It is attached
// for the length of one event call and detached afterwards; one object
// per cursor, kept with the cursor and freed with it.
#pragma once

#include <cstdint>

#include "engine/storage/attached_object.h"
#include "platform/dataset/persistent.h"

namespace brdb {
class TDataCursor;
}

namespace brask::components {

class TBRDBRecord : public data::TObject, public brdb::TAttachedObject {
 public:
  std::string ClassName() const override { return "TBRDBRecord"; }

  bool Attached() const { return cursor_ != nullptr; }
  void Attach(brdb::TDataCursor* cursor, const uint8_t* buffer) {
    cursor_ = cursor;
    buffer_ = buffer;
  }
  void Detach() {
    cursor_ = nullptr;
    buffer_ = nullptr;
  }
  // nullptr while detached.
  brdb::TDataCursor* Cursor() const { return cursor_; }
  const uint8_t* Buffer() const { return buffer_; }

 private:
  brdb::TDataCursor* cursor_ = nullptr;
  const uint8_t* buffer_ = nullptr;
};

}  // namespace brask::components
