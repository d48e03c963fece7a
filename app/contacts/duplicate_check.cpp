/*
 * Finds contacts that share a handphone number, an e-mail address or a domain, and those whose
 * e-mail prefix is on an include list. FindDuplicates turns the contacts into rows and runs them
 * through one pass per reason. A row reported in one pass is out of the later ones, so each
 * contact appears at most once, under the first reason that fits. ListLines cuts a text into
 * trimmed, non-empty lines.
 */
#include "app/contacts/duplicate_check.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "app/contacts/form_rules.h"
#include "app/shell/common_routines.h"

namespace brask::contacts {

namespace {

// E-mail addresses are ASCII (the contact form refuses anything else), so
// case is folded on ASCII letters only.
std::string FoldCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct TRow {
  // Points into the vector given to FindDuplicates, which must stay unchanged while the rows
  // exist.
  const TCheckContact* Contact;
  std::string Email1;
  std::string Email2;
  std::string EmailKey;   // the address without case
  std::string DomainKey;  // Email2 without case
  bool Included = false;
  bool Reported = false;
};

// Reports, in row order, every row not yet reported whose key (empty: no
// part) is shared by another row still taking part.
template <class Key>
void Report(std::vector<TRow>& rows, std::vector<TCheckResult>& out, const char* reason, Key key) {
  // The keys are views into texts held by the rows and their contacts, so those texts may not be
  // changed or moved while this map lives.
  std::unordered_map<std::string_view, int> count;
  count.reserve(rows.size());
  for (const TRow& r : rows) {
    if (r.Reported) continue;
    const std::string_view k = key(r);
    if (!k.empty()) ++count[k];
  }
  for (TRow& r : rows) {
    if (r.Reported) continue;
    const std::string_view k = key(r);
    // If A and B share a handphone number and B and C an address, the handphone pass reports A and
    // B; the e-mail pass then counts C's address once and passes over C.
    if (k.empty() || count[k] < 2) continue;
    r.Reported = true;
    out.push_back({r.Contact->Record, r.Email1, r.Email2, reason});
  }
}

}  // namespace

std::vector<std::string> ListLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = shell::Trim(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    // Treats "\r\n" as one break. In "ab\r\ncd" the first line ends at 2, this moves end to 3 and
    // the next line starts at 4.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

std::vector<TCheckResult> FindDuplicates(const std::vector<TCheckContact>& contacts,
                                         const std::vector<std::string>& includeLines,
                                         const std::vector<std::string>& excludeDomains, const TCheckStep& step) {
  auto status = [&step](const char* text) {
    if (step) step(text);
  };
  std::unordered_set<std::string> included;
  for (const std::string& line : includeLines) included.insert(FoldCase(line));
  std::unordered_set<std::string> excluded;
  for (const std::string& line : excludeDomains) excluded.insert(FoldCase(line));

  status("Parsing email addresses...");
  std::vector<TRow> rows;
  rows.reserve(contacts.size());
  for (const TCheckContact& c : contacts) {
    if (c.Hphone.empty() && c.Email.empty()) continue;
    TRow r;
    r.Contact = &c;
    const shell::TEmailParts parts = shell::SplitEmail(c.Email);
    r.Email1 = FitText(parts.Local, kCheckPartSize);
    r.Email2 = FitText(parts.Domain, kCheckPartSize);
    r.EmailKey = FoldCase(c.Email);
    r.DomainKey = FoldCase(r.Email2);
    r.Included = !parts.Local.empty() && included.contains(FoldCase(parts.Local));
    rows.push_back(std::move(r));
  }

  std::vector<TCheckResult> out;
  status("Extracting duplicate handphone numbers...");
  Report(rows, out, kReasonHphone, [](const TRow& r) { return std::string_view(r.Contact->Hphone); });
  status("Extracting duplicate email addresses...");
  Report(rows, out, kReasonEmail, [](const TRow& r) { return std::string_view(r.EmailKey); });
  status("Extracting duplicate domains...");
  Report(rows, out, kReasonDomain, [&excluded](const TRow& r) {
    // An empty key counts as having no domain, which keeps excluded domains out of this pass only.
    return excluded.contains(r.DomainKey) ? std::string_view() : std::string_view(r.DomainKey);
  });
  status("Extracting included email prefixes...");
  for (TRow& r : rows) {
    if (r.Reported || !r.Included) continue;
    r.Reported = true;
    out.push_back({r.Contact->Record, r.Email1, r.Email2, kReasonIncluded});
  }
  return out;
}

std::string ChangedReason(const std::string& reason) {
  // A reason already marked is returned as it is, so repeated changes add only one "?".
  if (!reason.empty() && reason[0] == '?') return reason;
  return FitText("?" + reason, 20);
}

}  // namespace brask::contacts
