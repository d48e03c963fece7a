// The conversion error: raised when a text does not read as a value of the
// asked type or a value does not fit the target type. It is not an engine
// error; callers that must not fail (value tests, import, typed value
// conversion) catch it and report false.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brdb {

class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

// Message formats; "%s" is the offending text.
inline constexpr const char* kInvalidDate = "'%s' is not a valid date";
inline constexpr const char* kInvalidTime = "'%s' is not a valid time";
inline constexpr const char* kInvalidDateTime = "'%s' is not a valid date and time";
inline constexpr const char* kInvalidBoolean = "'%s' is not a valid boolean";
inline constexpr const char* kInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* kInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* kValueOutOfRange = "'%s' is out of range";
inline constexpr const char* kBcdOverflow = "BCD overflow";

// The format with each "%s" replaced by the next argument, in order ("%%"
// gives "%"). The arguments are never read as formats themselves.
std::string FormatConvertMessage(std::string_view format, std::initializer_list<std::string_view> args);

[[noreturn]] void RaiseConvertError(std::string_view format,
                                    std::initializer_list<std::string_view> args = {});

}  // namespace brdb
