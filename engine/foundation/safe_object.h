// TSafeObject: the base of engine objects whose references travel through
// the component layer as handles (database directories, cursors, BLOB
// buffers, SQL statements), so that a handle can be checked before use.
#pragma once

#include <cstdint>

namespace brdb {

class TSafeObject {
 public:
  // Stamps the signature and registers the object as live.
  TSafeObject();
  // Clears the signature (length byte 0) and unregisters the object.
  virtual ~TSafeObject();

  TSafeObject(const TSafeObject&) = delete;
  TSafeObject& operator=(const TSafeObject&) = delete;

  // True while this object carries the engine signature.
  // REQUIRES: this object is alive; use IsValidObject for a handle that may
  // be stale.
  virtual bool IsValid() const;

  // The handle check: false for null; false for an address that is not a
  // live TSafeObject (destroyed, freed, or never one) -- answered from a
  // registry of live objects without reading the memory at the address;
  // otherwise whether it carries the signature. Thread-safe. An address reused by a
  // new live object counts as that object.
  static bool IsValidObject(const TSafeObject* object);

 private:
  uint8_t signature_[11];  // length byte and up to 10 characters
};

}  // namespace brdb
