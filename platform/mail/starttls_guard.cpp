#include "platform/mail/starttls_guard.h"

namespace brask::mail {

namespace {

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first word of `text` equals `word`, ignoring ASCII case.
bool FirstWordIs(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return text.size() == word.size() || text[word.size()] == ' ' || text[word.size()] == '\t';
}

}  // namespace

void StartTlsGuard::Reset() {
  state_ = State::kStart;
  offered_ = upgraded_ = refused_ = greeted_ = false;
}

bool StartTlsGuard::OnLine(std::string_view raw) {
  if (state_ == State::kDone) return true;
  const std::string_view line = WithoutLineEnd(raw);
  return protocol_ == Protocol::kSmtp ? OnSmtpLine(line) : OnPop3Line(line);
}

// SMTP replies: "250-text" continues a reply, "250 text" or "250" ends it.
bool StartTlsGuard::OnSmtpLine(std::string_view line) {
  const bool coded = line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
  const bool last = coded && (line.size() == 3 || line[3] == ' ');
  const std::string_view code = coded ? line.substr(0, 3) : std::string_view();
  switch (state_) {
    case State::kStart:
      // A new connection's first reply is the greeting; any other first
      // reply belongs to a command on a connection already set up.
      if (!last) return true;
      greeted_ = code == "220";
      state_ = greeted_ ? State::kCapabilities : State::kDone;
      return true;
    case State::kCapabilities:
      if (coded && line.size() > 4 && FirstWordIs(line.substr(4), "STARTTLS")) offered_ = true;
      if (last) state_ = offered_ && code == "250" ? State::kUpgradeReply : State::kDone;
      return true;
    case State::kUpgradeReply:
      if (!last) return true;
      state_ = State::kDone;
      upgraded_ = code == "220";
      refused_ = !upgraded_;
      return upgraded_;
    default:
      return true;
  }
}

// POP3 replies: "+OK ..." or "-ERR ..."; CAPA's list follows its "+OK"
// line and ends with a line holding only ".".
bool StartTlsGuard::OnPop3Line(std::string_view line) {
  switch (state_) {
    case State::kStart:
      greeted_ = line.starts_with("+OK");
      state_ = greeted_ ? State::kCapabilities : State::kDone;
      return true;
    case State::kCapabilities:
      state_ = line.starts_with("+OK") ? State::kCapabilityList : State::kDone;
      return true;
    case State::kCapabilityList:
      if (line == ".") {
        state_ = offered_ ? State::kUpgradeReply : State::kDone;
      } else if (FirstWordIs(line, "STLS")) {
        offered_ = true;
      }
      return true;
    case State::kUpgradeReply:
      state_ = State::kDone;
      upgraded_ = line.starts_with("+OK");
      refused_ = !upgraded_;
      return upgraded_;
    default:
      return true;
  }
}

}  // namespace brask::mail
