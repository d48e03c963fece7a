// The rules of the preferences form (TfrmPrefer, "Change Preferences"):
// the one row of prefer (the user's company, the mail server settings,
// the SMS gateway in use) and the login of the chosen gateway's row of
// smsgate, with the POP3/SMTP connection test.
//
// - Show: the Company tab in front, the preferences row put into edit
//   state, every edit loaded from it, the gateway drop-down filled with
//   the gateways' names (in name order) and set to prefer.smsgaterecno,
//   the login edits loaded from that gateway's row; "&Company Number:"
//   focused. Without a chosen gateway the login edits are disabled.
// - Tabs: a change focuses the tab's first field; "&Next Tab" moves on
//   (after the last tab comes the first).
// - Leaving a validated field: the POP3 port, the "E-Mail To" and
//   "Unsubscribe" addresses, the SMS user id and the cost are marked
//   (yellow, hint, Save disabled while any is bad); the SMTP port and the
//   "E-Mail From" address show their message as hint only.
// - Choosing another gateway: the login edits keep what was typed for the
//   gateway left (kept aside until Save or Cancel) and show the new
//   gateway's login (as kept aside, or as stored); the marks of the login
//   edits start again.
// - Save: every gateway login typed (kept aside or on the screen) must
//   have a user id and a cost that is not negative, or its gateway is
//   chosen again with the field marked and nothing is saved. Then each
//   changed gateway row is posted, then the preferences row; CompanyName
//   := prefer.coname; the form closes. Port texts are stored as numbers
//   (empty: null); an SMTP port that breaks its (hint-only) rule keeps the
//   stored value. A failure is raised (the form stays open).
// - Cancel and every other way of closing discard the preferences row's
//   edit and every login typed: nothing of the gateways is stored.
// - Test (the connection test): runs the POP3 and then the SMTP probe
//   with the texts on the screen (host, user, password, the port of each)
//   through the probe runner; each label shows "...Please wait" (maroon),
//   then "...Successful!" (green) or "...Fail!" (red) with the probe's
//   detail as its hint (which says whether the line was encrypted, and
//   never holds the password); a failed POP3 test still runs SMTP. A port
//   text that is no number stops the test: its label shows "...Fail!" and
//   the conversion error is raised. After both: "Tests Completed"
//   (information) and the focus on "&Mail Server:". Nothing is saved.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/mail/connection_probe.h"
#include "ui/bad_field_marks.h"

namespace brask::components {
class TBRDBTable;
}

namespace brask::shell {

class TdtaMod;
struct TProgramState;

// The messages of the form's rules; "" when the text is good.
// Port: "" good; not all digits: "Port number must be in digits"; not
// above 0: "Port number must be greater than 0".
std::string PortRule(const std::string& text);
// Address: "" good; no "@", no "." after the first "@", a "." at the end,
// in that order.
std::string AddressRule(const std::string& text);
// "User ID cannot be blank" for an empty (after trimming) user id.
std::string UserIdRule(const std::string& text);
// "Cost cannot be negative" when SafeStrToFloat(text) < 0.
std::string CostRule(const std::string& text);

class TPreferFormView {
 public:
  enum class TControl {
    // Company: Details
    CompanyNumber,
    Address1,
    Address2,
    Address3,
    Telephone1,
    Telephone2,
    Facsimile,
    ContactPerson,
    CompanyEmail,
    WebSite,
    // Company: System Security
    SysUserId,
    SysUserPassword,
    VendorId,
    // E-Mail
    MailServer,
    Pop3Port,
    UserName,
    UserPassword,
    EmailFrom,
    EmailTo,
    UnsubscribeEmail,
    PauseCount,  // spin edit
    PauseTime,   // spin edit
    SmtpPort,
    // SMS
    SmsGateway,  // drop-down list
    SmsUserId,
    SmsUserPassword,
    CostPerSms,
    SmsAlias,
  };
  enum class TColour { Maroon, Green, Red };
  static constexpr int kTabCount = 3;  // Company, E-Mail, SMS

  virtual ~TPreferFormView() = default;
  virtual ui::TMarkedField& Field(TControl control) = 0;
  // Text of an edit (spin edits: their value as text).
  virtual std::string Text(TControl control) const = 0;
  virtual void SetText(TControl control, const std::string& text) = 0;
  virtual void SetEnabled(TControl control, bool enabled) = 0;
  virtual void Focus(TControl control) = 0;
  virtual void SetSaveEnabled(bool enabled) = 0;
  virtual int Tab() const = 0;
  virtual void ShowTab(int tab) = 0;
  // The drop-down's names and chosen row (-1: none).
  virtual void SetGatewayNames(const std::vector<std::string>& names) = 0;
  virtual void SetGatewayIndex(int index) = 0;
  // A connection test label: hidden, or text in colour with hint.
  virtual void HideProbeLabel(mail::MailProtocol protocol) = 0;
  virtual void ShowProbeLabel(mail::MailProtocol protocol, const std::string& text, TColour colour,
                              const std::string& hint) = 0;
  // Closes the form; saved tells whether Save closed it.
  virtual void Close(bool saved) = 0;
};

// One probe, run to its end (the window runs it off the GUI thread).
using TProbeRunner = std::function<mail::ProbeResult(mail::MailProtocol, const mail::ProbeSettings&)>;
// ProbePop3 or ProbeSmtp on the calling thread.
mail::ProbeResult RunProbeHere(mail::MailProtocol protocol, const mail::ProbeSettings& settings);

class TPreferFormLogic {
 public:
  using TControl = TPreferFormView::TControl;

  // module: its tblPrefer, tblSmsgate and tblSmsgateref (open).
  TPreferFormLogic(TPreferFormView& view, TdtaMod& module, TProgramState& state);

  void SetProbeRunner(TProbeRunner runner) { runner_ = std::move(runner); }
  // Each probe's deadline (5 s unless a test sets it).
  void SetProbeDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }
  // Extra trust for the probes' TLS (tests' throw-away certificate).
  void SetProbeCaFile(std::string file) { ca_file_ = std::move(file); }

  void Show();
  void TabChanged(int tab);
  void NextTabPressed();
  // The user left control (only the validated ones do anything).
  void FieldLeft(TControl control);
  // The user chose row index of the gateway drop-down.
  void GatewayChosen(int index);
  void TestPressed();
  void SavePressed();
  void CancelPressed();
  // The form is closing however (Save, Cancel, closed).
  void Closing();

  const ui::TBadFieldMarks& Marks() const { return marks_; }
  // The record of the gateway chosen; 0 when none.
  int ChosenGateway() const;

 private:
  struct TLogin {
    std::string UserId, Password, Cost, Alias;
    bool operator==(const TLogin&) const = default;
  };
  struct TGateway {
    int Record = 0;
    std::string Name;
    TLogin Stored;
  };

  void Validate(TControl control);
  void LoadGateways();
  void ShowLogin(int index);
  TLogin ScreenLogin() const;
  void KeepScreenLogin();
  bool CheckLogins();
  void StorePrefer();
  void StoreGateway(const TGateway& gateway, const TLogin& login);

  TPreferFormView& view_;
  TdtaMod& module_;
  TProgramState& state_;
  ui::TBadFieldMarks marks_;
  TProbeRunner runner_ = RunProbeHere;
  std::chrono::milliseconds deadline_{5000};
  std::string ca_file_;
  std::vector<TGateway> gateways_;  // in the drop-down's order
  int chosen_ = -1;                 // index into gateways_
  std::map<int, TLogin> typed_;     // logins typed, by index, kept aside
  bool closed_ = false;
};

}  // namespace brask::shell
