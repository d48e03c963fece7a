// EAbort: the silent abort of a record write. The record-error hook
// answers "abort" to end an append, modify or delete without an error
// message; callers catch it and show nothing.
#pragma once

#include <exception>

namespace brdb {

class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

}  // namespace brdb
