// The login-then-send gateway's password digest.
#pragma once

#include <string>
#include <string_view>

namespace brask::sms {

// SHA-1 of the password's bytes as 40 lower-case hexadecimal digits.
std::string PasswordDigest(std::string_view password);

}  // namespace brask::sms
