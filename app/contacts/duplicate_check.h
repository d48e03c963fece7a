// The duplicate check: contacts that share a handphone number, an e-mail
// address or an e-mail domain with another contact, and contacts whose
// e-mail local part is on the user's list, one reason each.
//
// Only contacts with a handphone or an e-mail take part. The reasons are
// judged in this order, and a contact given one takes no part in the
// later ones:
//   "Duplicate hphone"  the handphone (as stored) is shared;
//   "Duplicate email"   the address is shared, compared without case;
//   "Duplicate domain"  the domain (its first 30 bytes) is shared,
//                       without case; domains on the exclude list (any
//                       case) are neither counted nor reported here;
//   "Included email"    the local part (whole, before any cut) equals a
//                       line of the include list, without case.
// Each result carries the local part and the domain cut to 30 bytes, as
// spamchek stores them.
//
// The check runs in code in one pass per reason over the contacts read
// once: no SQL text is made from the lists, and no scratch table is needed.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brask::contacts {

// The reasons, in the order they are judged.
inline constexpr const char* kReasonHphone = "Duplicate hphone";
inline constexpr const char* kReasonEmail = "Duplicate email";
inline constexpr const char* kReasonDomain = "Duplicate domain";
inline constexpr const char* kReasonIncluded = "Included email";

// The size of spamchek's email1 and email2.
inline constexpr int kCheckPartSize = 30;

struct TCheckContact {
  int Record = 0;
  std::string Hphone;
  std::string Email;
};

struct TCheckResult {
  int Conrecno = 0;
  std::string Email1;
  std::string Email2;
  std::string Reason;
  bool operator==(const TCheckResult&) const = default;
};

// The lines of a list box's text (line breaks "\n", "\r\n" or "\r"), each
// without blanks at its ends; empty lines are dropped.
std::vector<std::string> ListLines(const std::string& text);

// Raised out of the check when its progress callback asks it to stop.
class TCheckStopped : public std::runtime_error {
 public:
  TCheckStopped() : std::runtime_error("Duplicate check stopped") {}
};

// Told each step's status text before it runs (the steps of the check
// form: "Parsing email addresses...", "Extracting duplicate handphone
// numbers...", "Extracting duplicate email addresses...", "Extracting
// duplicate domains...", "Extracting included email prefixes...").
using TCheckStep = std::function<void(const std::string& status)>;

// The results for contacts (in their order within each reason, the
// reasons in the order above).
std::vector<TCheckResult> FindDuplicates(const std::vector<TCheckContact>& contacts,
                                         const std::vector<std::string>& includeLines,
                                         const std::vector<std::string>& excludeDomains,
                                         const TCheckStep& step = {});

// "?" put in front of reason unless it already starts with one (a contact
// changed after the check), cut to spamchek's 20 bytes.
std::string ChangedReason(const std::string& reason);

}  // namespace brask::contacts
