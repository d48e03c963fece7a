/*
 * Hashes the password's bytes in one OpenSSL call and spells each digest byte as two hex digits,
 * high half first; a failed hash gives an empty string.
 */
#include "platform/sms/password_digest.h"

#include <openssl/evp.h>

namespace brask::sms {

std::string PasswordDigest(std::string_view password) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(password.data(), password.size(), digest, &length, EVP_sha1(), nullptr) != 1 || length != 20)
    return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace brask::sms
