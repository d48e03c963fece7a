// The plain-text replies of the SMS gateways. Each parser takes any bytes
// a gateway (or anything posing as one) may send and never fails: a reply
// it cannot read gives zeros, which the job reports as "Not OK".
//
// Numbers are read tolerantly, as everywhere in the program: the text is
// trimmed, every comma removed, an empty text or a lone "-" is 0, and any
// text that is not a whole number is 0; integers are cut at the first ".".
#pragma once

#include <string>
#include <string_view>

namespace brask::sms {

// Replies longer than this many characters are not read.
inline constexpr size_t kMaxShortReply = 20;

struct BalanceReply {
  int code = 0;
  double balance = 0;
};

// The credit query's "code,balance": split at the first comma (no comma:
// the whole reply is the code and the balance is 0). A reply of more than
// 20 characters gives code 0 and balance 0.
BalanceReply ParseBalanceReply(std::string_view reply);

struct SendReply {
  std::string number;  // the first field, trimmed
  int transaction = 0;  // the second field
  int code = 0;         // everything after the second comma
};

// The "ZNAPS" send reply "number,transaction,code". A reply of more than
// 20 characters gives an empty number, transaction 0 and code 0.
SendReply ParseSendReply(std::string_view reply);

// The send reply of the other gateways: the whole reply as a number.
int ParseCodeReply(std::string_view reply);

// "ZNAPS": sent when the code is 200 and the reply names the number sent.
bool IsZnapsSendOk(const SendReply& reply, std::string_view number_sent);

// A balance with thousands separators and two decimals: "1,234.50",
// "-12.00"; never the process locale.
std::string FormatBalance(double balance);

// The tolerant readers themselves.
int TolerantInt(std::string_view text);
double TolerantFloat(std::string_view text);

}  // namespace brask::sms
