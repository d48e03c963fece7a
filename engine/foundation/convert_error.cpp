/*
 * Builds the text of conversion errors from a small percent-sign format and throws it as an
 * EConvertError.
 */
#include "engine/foundation/convert_error.h"

namespace brdb {

std::string FormatConvertMessage(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        // With too few arguments the marker vanishes from the message; surplus arguments are
        // dropped.
        if (next != args.end()) out.append(*next++);
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
    }
    out.push_back(format[i]);
  }
  return out;
}

void RaiseConvertError(std::string_view format, std::initializer_list<std::string_view> args) {
  throw EConvertError(FormatConvertMessage(format, args));
}

}  // namespace brdb
