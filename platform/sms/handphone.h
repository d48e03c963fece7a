// Handphone numbers as the gateways take them.
#pragma once

#include <string>
#include <string_view>

namespace brask::sms {

struct Handphone {
  bool valid = false;
  // Valid: the number to send to (11 digits beginning "601"). Not valid:
  // the text as cleaned (trimmed, dashes removed), for the log line.
  std::string number;
};

// Trims the text and removes every "-"; what is left must be digits only:
// 11 digits beginning "601" are taken as they are, 10 digits beginning "01"
// get a "6" in front; anything else (empty text, a blank between digits,
// other lengths or prefixes) is not valid.
Handphone NormalizeHandphone(std::string_view text);

}  // namespace brask::sms
