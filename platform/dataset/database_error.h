// The exceptions of the data platform and the routines that raise them.
//
// EDatabaseError reports misuse of datasets and database components with
// the fixed texts of component_messages.h. A message raised with a
// component as its context is prefixed with "<Name>: " when the component
// has a name. EAbort is the silent exception: it stops an operation (for
// example from a Before event) and the application never shows it.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>

#include "platform/dataset/component_messages.h"

namespace brask::data {

class TComponent;

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

// A value that cannot be converted (variants, field texts, assignment).
class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

// A stream or file that cannot be read, written or opened.
class EStreamError : public std::runtime_error {
 public:
  explicit EStreamError(const std::string& message) : std::runtime_error(message) {}
};

// An index outside a list.
class EListError : public std::runtime_error {
 public:
  explicit EListError(const std::string& message) : std::runtime_error(message) {}
};

class EAbort : public std::exception {
 public:
  const char* what() const noexcept override;
};

// Raises EDatabaseError with message, prefixed "<Name>: " when component
// is given and has a name.
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);
// Raises the fixed text id with its "%s" places filled from args.
[[noreturn]] void DatabaseErrorFmt(Msg id, std::initializer_list<std::string> args,
                                   const TComponent* component = nullptr);
[[noreturn]] void DatabaseErrorFmt(Msg id, const TComponent* component = nullptr);
// The text DatabaseError would raise.
std::string DatabaseErrorText(const std::string& message, const TComponent* component);

// Raises EAbort.
[[noreturn]] void Abort();

}  // namespace brask::data
