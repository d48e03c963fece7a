// A mail server's replies as the SMTP transport reads them, line by line:
// the reader never fails on any bytes, keeps to its line limit, and the
// EHLO capabilities are read from whatever it accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/mail/smtp_reply.h"

using brask::mail::ParseEhloReply;
using brask::mail::SmtpReplyReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SmtpReplyReader reader;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const SmtpReplyReader::Step step = reader.OnLine(line);
    if (reader.reply().lines.size() > SmtpReplyReader::kMaxLines) std::abort();
    if (step != SmtpReplyReader::Step::kMore) {
      if (step == SmtpReplyReader::Step::kDone) {
        if (reader.reply().code < 0 || reader.reply().code > 999) std::abort();
        (void)ParseEhloReply(reader.reply());
        (void)reader.reply().Text();
      }
      reader.Reset();
    }
    from = end + 1;
  }
  return 0;
}
