// The rules of the send dialog (TfrmSendsms): a stored e-mail (tag 800030)
// or SMS message (900030) sent to the selected contacts, or mailing labels
// (600025) printed for them. Three steps: the message (or the label
// format), the recipients, Start (Print).
//
// - While the dialog is open the contact table's link to the current
//   company is cut; closing restores its master source, master fields and
//   working index, and the SQL texts of the message and recipient queries.
// - Messages: the unsent rows of `sms`, or of `email` (the message query's
//   text is replaced while the dialog is open). Labels use the default
//   label template "repMail2.rtm" of the data folder.
// - Recipients: the selected contacts (`qrySelectsms`, `qryMaillbl` for
//   labels), chosen through the individual/group selector ("TfrmFselect")
//   or the advanced search ("TfrmAdvsrch", 200310), both opened by name.
// - Consent: only contacts whose purpose flag is set (`procemail`,
//   `procsms`, `proclabel`) count as recipients: "No recipients selected"
//   when none of the listed contacts has it, and labels are printed only
//   for them. (The send jobs read the same flags and log the others as
//   skipped.)
// - Labels on the printer mark every printed contact processed; on the
//   screen nothing changes. "S&kip Printed" leaves out processed contacts.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace brask::data {
class TDataSource;
}
namespace brask::shell {
class TFormFactory;
struct TProgramState;
class TdtaMod;
class TdtaQry;
}  // namespace brask::shell

namespace brask::messaging {

inline constexpr int kPrintLabelsTag = 600025;
inline constexpr const char* kDefaultLabelTemplate = "Default Mailing Label Template";

enum class TSendMode { Email, Sms, Labels };

struct TMessageItem {
  int Record = 0;
  std::string Subject;
};

struct TRecipientRow {
  int Record = 0;
  std::string Contact;
  bool Processed = false;
  std::string Company;
};

class TSendDialogLogic {
 public:
  TSendDialogLogic(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry,
                   const shell::TFormFactory& forms);
  ~TSendDialogLogic();
  TSendDialogLogic(const TSendDialogLogic&) = delete;
  TSendDialogLogic& operator=(const TSendDialogLogic&) = delete;

  // The opener's code, before the first show.
  void SetTag(int tag);
  TSendMode Mode() const { return mode_; }
  bool Labels() const { return mode_ == TSendMode::Labels; }

  // Captions by mode.
  std::string Caption() const;
  std::string SelectMessageCaption() const;
  std::string SendCaption() const;
  std::string SkipCaption() const;
  std::string MaintainCaption() const;
  std::string StartCaption() const;
  std::string SentColumnCaption() const;

  // The first show: the link cut, the queries opened, the first message
  // chosen.
  void FirstShow();

  // --- Step 1: the message ---
  const std::vector<TMessageItem>& Messages() const { return messages_; }
  // The message chosen in the combo (-1: none) and the combo's text.
  int Chosen() const { return chosen_; }
  void Choose(int index);
  std::string MessageText() const;
  // Leaving the combo: "Message cannot be blank" when no message is
  // chosen (labels never are blank), else "".
  std::string CheckMessage() const;
  // "&Manage" (the message list, after the right) or, for labels,
  // "&Format" (the label template in the designer).
  void Manage();

  // --- Step 2: the recipients ---
  // "Se&lect": after the right for 200300, the advanced search (advanced)
  // or the individual/group selector; the list is read again.
  void Select(bool advanced);
  const std::vector<TRecipientRow>& Recipients() const { return recipients_; }
  // The "Sent" tick of a row, written to the contact at once.
  void SetProcessed(size_t row, bool processed);
  // The pop-up menu: every row of rows processed (or not).
  void MarkRows(const std::vector<size_t>& rows, bool processed);

  // --- Step 3 ---
  bool SkipSent = true;
  bool ToPrinter = false;  // labels: "P&rinter" (else "&Screen")
  // "&Start" / "&Print". The warnings "Message cannot be blank" and "No
  // recipients selected" stop it; false then.
  bool Start();

  // Closing: queries and the contact table's link restored.
  void Close();

  // Labels: prints the label report (its template loaded from the data
  // folder) on the printer or the screen; false when cancelled. The
  // window installs the report container's ppReport.
  std::function<bool(bool toPrinter)> OnPrintLabels;
  // Labels: the label template in the designer.
  std::function<void()> OnDesignLabels;

 private:
  void OpenMessages();
  void ReadRecipients();
  // The records of the selected contacts with the mode's purpose flag.
  std::vector<int> Consenting() const;
  void SetContactProcessed(int record, bool processed);
  void PrintLabels();
  void SendMessage();

  shell::TProgramState& state_;
  shell::TdtaMod& mod_;
  shell::TdtaQry& qry_;
  const shell::TFormFactory& forms_;
  TSendMode mode_ = TSendMode::Email;
  int tag_ = 0;
  bool shown_ = false;
  bool closed_ = false;
  std::string contactIndex_;
  data::TDataSource* contactMaster_ = nullptr;
  std::string contactMasterFields_;
  std::string messageSql_, selectSql_, labelSql_;
  std::vector<TMessageItem> messages_;
  int chosen_ = -1;
  std::string rememberedSubject_;
  std::vector<TRecipientRow> recipients_;
};

}  // namespace brask::messaging
