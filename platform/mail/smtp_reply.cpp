/*
 * Collects a server's reply line by line, then reads the EHLO capabilities out of the finished
 * reply. OnLine is called until it returns kDone or kBad. The reader keeps code and lines between
 * calls, so without a Reset a second reply would be joined to the first or fail on its differing
 * code.
 */
#include "platform/mail/smtp_reply.h"

namespace brask::mail {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The words of one line, upper-cased; "=" separates as a blank does.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '=') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before reuse.
      word.clear();
    } else {
      word += Upper(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

std::string SmtpReply::Text() const {
  std::string out = std::to_string(code);
  if (lines.empty() || lines.front().empty()) return out;
  out += ' ';
  for (char c : lines.front()) {
    if (out.size() >= 200) break;
    out += (c >= ' ' && c <= '~') ? c : '?';
  }
  return out;
}

SmtpReplyReader::Step SmtpReplyReader::OnLine(std::string_view line) {
  // The size is tested first, which keeps the indexing in range; "250" passes, "2500" does not.
  const bool coded = line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
                     (line.size() == 3 || line[3] == ' ' || line[3] == '-');
  if (!coded || reply_.lines.size() >= kMaxLines) return Step::kBad;
  const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  if (!reply_.lines.empty() && code != reply_.code) return Step::kBad;
  reply_.code = code;
  // A bare "250" still stores an empty entry, so the code comparison and kMaxLines count it.
  reply_.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
  return line.size() == 3 || line[3] == ' ' ? Step::kDone : Step::kMore;
}

SmtpCapabilities ParseEhloReply(const SmtpReply& reply) {
  SmtpCapabilities caps;
  for (size_t i = 1; i < reply.lines.size(); ++i) {
    const std::vector<std::string> words = Words(reply.lines[i]);
    if (words.empty()) continue;
    if (words[0] == "STARTTLS") caps.starttls = true;
    if (words[0] != "AUTH") continue;
    caps.auth_offered = true;
    for (size_t k = 1; k < words.size(); ++k) {
      // Or-ing keeps what an earlier AUTH line set: "AUTH LOGIN" then "AUTH=PLAIN" gives both.
      caps.auth_plain = caps.auth_plain || words[k] == "PLAIN";
      caps.auth_login = caps.auth_login || words[k] == "LOGIN";
    }
  }
  return caps;
}

}  // namespace brask::mail
