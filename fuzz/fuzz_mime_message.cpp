// The MIME builder with hostile names, subject, body and file name: the
// header block always holds exactly the fixed headers, every line ends
// CR LF and stays within 998 characters, and no Bcc header appears.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/mail/mime_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(5);
  size_t k = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && k + 1 < parts.size())
      ++k;
    else
      parts[k] += static_cast<char>(data[i]);
  }
  brask::mail::MailMessage m;
  m.from = {parts[0], "sales@example.com"};
  m.to = {{parts[1], "eve@example.org"}};
  m.subject = parts[2];
  m.body = parts[3];
  m.html = !parts[3].empty() && (parts[3][0] & 1);
  m.attachments = {{parts[4], parts[3]}};
  brask::mail::MimeOptions options;
  options.boundary = "=_fuzz";
  options.date = brask::mail::MailDate{0, 0};
  const std::string message = brask::mail::BuildMimeMessage(m, options);

  const std::vector<std::string> expected = {"From", "To", "Subject", "Date", "MIME-Version", "X-Mailer",
                                             "Content-Type"};
  std::vector<std::string> names;
  bool in_headers = true;
  size_t from = 0;
  while (from < message.size()) {
    const size_t end = message.find("\r\n", from);
    if (end == std::string::npos) std::abort();  // a last line without CR LF
    const std::string line = message.substr(from, end - from);
    if (line.size() > 998) std::abort();
    if (line.find('\r') != std::string::npos || line.find('\n') != std::string::npos) std::abort();
    if (in_headers) {
      // A body line may say anything; a header line never names Bcc.
      if (line.starts_with("Bcc") || line.starts_with("bcc") || line.starts_with("BCC")) std::abort();
      if (line.empty())
        in_headers = false;
      else if (line[0] != ' ' && line[0] != '\t')
        names.push_back(line.substr(0, line.find(':')));
    }
    from = end + 2;
  }
  if (names != expected) std::abort();
  return 0;
}
