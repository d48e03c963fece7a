/*
 * Cleans a typed number and accepts two forms, bringing both to the same 11 digits: "012-3456789"
 * is cleaned to "0123456789" and becomes "60123456789".
 */
#include "platform/sms/handphone.h"

namespace brask::sms {

Handphone NormalizeHandphone(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  Handphone result;
  for (size_t i = b; i < e; ++i)
    if (text[i] != '-') result.number += text[i];
  const std::string& n = result.number;
  if (n.empty()) return result;
  // On a stray character the cleaned text is returned with valid still false.
  for (char c : n)
    if (c < '0' || c > '9') return result;
  if (n.size() == 11 && n.starts_with("601")) {
    result.valid = true;
  } else if (n.size() == 10 && n.starts_with("01")) {
    result.number.insert(0, "6");
    result.valid = true;
  }
  return result;
}

}  // namespace brask::sms
