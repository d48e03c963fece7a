/*
 * Turns short comma-separated gateway replies into numbers and formats a balance for display. The
 * reply parsers split at the leading commas and hand the pieces to the tolerant readers, which
 * answer 0 instead of failing. Nothing is shared between calls, so the functions can be used in
 * any order.
 */
#include "platform/sms/gateway_replies.h"

#include <charconv>
#include <cmath>

namespace brask::sms {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

std::string WithoutCommas(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ',') out += c;
  return out;
}

// At most 20 characters, a UTF-8 sequence counting once (so never more
// than four bytes a character, whatever the bytes are).
bool IsShortReply(std::string_view s) {
  if (s.size() > 4 * kMaxShortReply) return false;
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n <= kMaxShortReply;
}

}  // namespace

// "1,234.56" is cut to "1,234" and read as 1234; ".5" leaves nothing before the dot and gives 0.
int TolerantInt(std::string_view text) {
  std::string_view s = Trim(text);
  if (const size_t dot = s.find('.'); dot != std::string_view::npos) s = s.substr(0, dot);
  if (s.empty() || s == "-") return 0;
  const std::string digits = WithoutCommas(s);
  const char* b = digits.data();
  const char* e = b + digits.size();
  // std::from_chars accepts a leading minus but no plus, so the plus is stepped over here.
  if (b != e && *b == '+') ++b;
  int value = 0;
  const auto [ptr, ec] = std::from_chars(b, e, value);
  // Trailing characters, a value outside int and a text made only of commas all end here as 0.
  if (ec != std::errc() || ptr != e || b == e) return 0;
  return value;
}

double TolerantFloat(std::string_view text) {
  const std::string_view s = Trim(text);
  if (s.empty() || s == "-") return 0;
  const std::string digits = WithoutCommas(s);
  const char* b = digits.data();
  const char* e = b + digits.size();
  if (b != e && *b == '+') ++b;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(b, e, value, std::chars_format::general);
  // std::from_chars also reads "inf" and "nan", which the finiteness test turns into 0.
  if (ec != std::errc() || ptr != e || b == e || !std::isfinite(value)) return 0;
  return value;
}

BalanceReply ParseBalanceReply(std::string_view reply) {
  BalanceReply result;
  if (!IsShortReply(reply)) return result;
  const size_t comma = reply.find(',');
  result.code = TolerantInt(reply.substr(0, comma));
  // Later commas belong to the balance: "200,1,234.50" gives code 200 and balance 1234.5.
  if (comma != std::string_view::npos) result.balance = TolerantFloat(reply.substr(comma + 1));
  return result;
}

SendReply ParseSendReply(std::string_view reply) {
  SendReply result;
  if (!IsShortReply(reply)) return result;
  const size_t first = reply.find(',');
  result.number = std::string(Trim(reply.substr(0, first)));
  if (first == std::string_view::npos) return result;
  const std::string_view rest = reply.substr(first + 1);
  const size_t second = rest.find(',');
  // Without a second comma, substr takes the whole rest as the transaction and the code stays 0.
  result.transaction = TolerantInt(rest.substr(0, second));
  if (second != std::string_view::npos) result.code = TolerantInt(rest.substr(second + 1));
  return result;
}

int ParseCodeReply(std::string_view reply) { return TolerantInt(reply); }

bool IsZnapsSendOk(const SendReply& reply, std::string_view number_sent) {
  return reply.code == 200 && reply.number == number_sent;
}

std::string FormatBalance(double balance) {
  if (!std::isfinite(balance)) balance = 0;
  // The largest double has 309 digits before the point, so this holds every finite value in fixed
  // notation.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(balance),
                                       std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00";
  const std::string plain(buffer, end);
  const size_t dot = plain.find('.');
  std::string out;
  for (size_t i = 0; i < dot; ++i) {
    // Counts the digits still to come: in "1234.50" dot is 4, so the comma falls at i = 1, giving
    // "1,234.50".
    if (i > 0 && (dot - i) % 3 == 0) out += ',';
    out += plain[i];
  }
  out.append(plain, dot, std::string::npos);
  // The sign is added after rounding, so -0.001 prints as "0.00" and not "-0.00".
  if (std::signbit(balance) && out != "0.00") out.insert(0, "-");
  return out;
}

}  // namespace brask::sms
