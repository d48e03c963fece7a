// The exceptions of the data platform and the routines that raise them.
//
// EDatabaseError reports misuse of datasets and database components with
// the fixed texts of component_messages.h. A message raised with a
// component as its context is prefixed with "<Name>: " when the component
// has a name. EAbort is the silent exception: it stops an operation (for
// example from a Before event) and the application never shows it.
#pragma once

#include <cstdint>
#include <exception>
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

// A change a data provider could not apply: the failure's message and
// code, the code of the failure before it in the same apply (0 for none),
// and the failure itself.
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(const std::string& message, const std::string& context, int32_t errorCode, int32_t previousError,
               std::exception_ptr original)
      : EDatabaseError(message),
        context_(context),
        error_code_(errorCode),
        previous_error_(previousError),
        original_(std::move(original)) {}
  const std::string& Context() const { return context_; }
  int32_t ErrorCode() const { return error_code_; }
  int32_t PreviousError() const { return previous_error_; }
  const std::exception_ptr& OriginalException() const { return original_; }

 private:
  std::string context_;
  int32_t error_code_;
  int32_t previous_error_;
  std::exception_ptr original_;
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
