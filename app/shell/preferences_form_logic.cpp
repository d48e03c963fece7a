/*
 * Holds the rules of the preferences form: loading the prefer row into the view, checking what is
 * typed, testing the mail servers and saving. Show puts the row into edit, where it stays until
 * SavePressed posts it or Closing cancels it. The SMS logins belong to the gateway rows instead,
 * so typed logins are kept in memory by list position while the user switches gateways, and are
 * written only on saving. Checks report through marks_, whose count switches the Save button. Once
 * closed_ is set, later events do nothing.
 */
#include "app/shell/preferences_form_logic.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/message_boxes.h"
#include "app/shell/program_state.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::shell {

using components::TBRDBTable;
using mail::MailProtocol;
using mail::ProbeStage;

namespace {

using C = TPreferFormView::TControl;

// Text of blanks alone gives an empty string. For " 25 " the first kept position is 1 and the last
// is 2, so two characters are taken.
std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The edits that show a text field of prefer, with the field.
struct TPreferText {
  C Control;
  const char* Field;
};
// Show reads this table from field to edit and StorePrefer from edit to field, so one new line
// here both loads and saves a field.
constexpr TPreferText kPreferTexts[] = {
    {C::CompanyNumber, "conumber"}, {C::Address1, "coadd1"},          {C::Address2, "coadd2"},
    {C::Address3, "coadd3"},        {C::Telephone1, "cotel1"},        {C::Telephone2, "cotel2"},
    {C::Facsimile, "cofax"},        {C::ContactPerson, "cocontact"},  {C::CompanyEmail, "coemail"},
    {C::WebSite, "cowebsite"},      {C::SysUserId, "sysuserid"},      {C::SysUserPassword, "sysuserpass"},
    {C::VendorId, "vendorid"},      {C::MailServer, "server"},        {C::UserName, "username"},
    {C::UserPassword, "userpass"},  {C::EmailFrom, "mainemailfrom"},  {C::EmailTo, "mainemailto"},
    {C::UnsubscribeEmail, "counsubemail"},
};

// Integer fields edited as text (ports) or with a spin edit.
struct TPreferNumber {
  C Control;
  const char* Field;
};
constexpr TPreferNumber kPreferNumbers[] = {
    {C::Pop3Port, "port"}, {C::SmtpPort, "smtpport"}, {C::PauseCount, "pausecount"}, {C::PauseTime, "pausetime"}};

constexpr C kLoginControls[] = {C::SmsUserId, C::SmsUserPassword, C::CostPerSms, C::SmsAlias};

// The first field of each tab.
constexpr C kTabFirst[TPreferFormView::kTabCount] = {C::CompanyNumber, C::MailServer, C::SmsGateway};

// Empty text is stored as null, not as an empty string.
void SetText(data::TField& field, const std::string& text) {
  if (text.empty()) {
    field.Clear();
  } else {
    field.SetAsString(text);
  }
}

std::string FieldText(TBRDBTable& table, const char* name) { return table.FieldByName(name)->AsString(); }

// The port as the probe takes it: a whole number, else the conversion
// error the platform gives for it.
int PortNumber(const std::string& text) {
  // from_chars does not accept a leading plus, so it is stepped over: "+25" gives 25. "12a" stops
  // before the end, a number too large for int sets ec, and blank text has no digits; all three
  // throw, quoting the text as typed.
  const std::string t = Trimmed(text);
  int value = 0;
  const char* end = t.data() + t.size();
  const auto [ptr, ec] = std::from_chars(t.data() + (!t.empty() && t[0] == '+' ? 1 : 0), end, value);
  if (t.empty() || ec != std::errc() || ptr != end) throw std::runtime_error("'" + text + "' is not a valid integer value");
  return value;
}

}  // namespace

// An empty result means the text is acceptable, as with the other rules here. An empty port
// passes; "000" fails because it holds nothing but zeros.
std::string PortRule(const std::string& text) {
  if (text.empty()) return {};
  if (!IsDigits(text)) return "Port number must be in digits";
  if (text.find_first_not_of('0') == std::string::npos) return "Port number must be greater than 0";
  return {};
}

std::string AddressRule(const std::string& text) {
  if (text.empty()) return {};
  const size_t at = text.find('@');
  if (at == std::string::npos) return "E-mail address does not contain an @ sign";
  if (text.find('.', at + 1) == std::string::npos) return "E-mail address does not contain at least one dot after @ sign";
  if (text.back() == '.') return "E-mail address cannot end with a dot";
  return {};
}

std::string UserIdRule(const std::string& text) { return Trimmed(text).empty() ? "User ID cannot be blank" : ""; }

std::string CostRule(const std::string& text) { return SafeStrToFloat(text) < 0 ? "Cost cannot be negative" : ""; }

mail::ProbeResult RunProbeHere(MailProtocol protocol, const mail::ProbeSettings& settings) {
  return protocol == MailProtocol::kPop3 ? mail::ProbePop3(settings) : mail::ProbeSmtp(settings);
}

TPreferFormLogic::TPreferFormLogic(TPreferFormView& view, TdtaMod& module, TProgramState& state)
    : view_(view), module_(module), state_(state) {
  // Save is available only while no field is marked bad; SavePressed tests the marks again itself.
  marks_.OnCountChanged = [this](int count) { view_.SetSaveEnabled(count == 0); };
}

void TPreferFormLogic::Show() {
  closed_ = false;
  marks_.Clear();
  for (C c : {C::Pop3Port, C::SmtpPort, C::EmailFrom, C::EmailTo, C::UnsubscribeEmail, C::SmsUserId, C::CostPerSms})
    marks_.SetHintOnly(view_.Field(c), true, "");
  view_.SetSaveEnabled(true);
  view_.ShowTab(0);
  TBRDBTable& prefer = *module_.tblPrefer;
  prefer.Refresh();
  prefer.First();
  // The row stays in edit while the form is open, so every way out has to post or cancel it.
  prefer.Edit();
  for (const TPreferText& t : kPreferTexts) view_.SetText(t.Control, FieldText(prefer, t.Field));
  for (const TPreferNumber& n : kPreferNumbers) view_.SetText(n.Control, FieldText(prefer, n.Field));
  view_.HideProbeLabel(MailProtocol::kPop3);
  view_.HideProbeLabel(MailProtocol::kSmtp);
  LoadGateways();
  // typed_ is keyed by position in gateways_, so entries from an earlier list must not outlive a
  // reload.
  typed_.clear();
  const int chosenRecord = prefer.FieldByName("smsgaterecno")->IsNull() ? 0 : prefer.FieldByName("smsgaterecno")->AsInteger();
  // Stays -1 when the stored number matches no gateway; the login edits are then shown empty and
  // disabled.
  int index = -1;
  for (size_t i = 0; i < gateways_.size(); ++i)
    if (gateways_[i].Record == chosenRecord) index = static_cast<int>(i);
  ShowLogin(index);
  view_.Focus(C::CompanyNumber);
}

void TPreferFormLogic::LoadGateways() {
  gateways_.clear();
  TBRDBTable& ref = *module_.tblSmsgateref;
  ref.Refresh();
  // The walk moves the cursor of a shared component, so its place is remembered and restored if
  // that row still exists. The controls are enabled again on failure too.
  const data::TBookmark here = ref.GetBookmark();
  ref.DisableControls();
  try {
    for (ref.First(); !ref.Eof(); ref.Next()) {
      TGateway g;
      g.Record = ref.FieldByName("record")->AsInteger();
      g.Name = FieldText(ref, "name");
      g.Stored = {FieldText(ref, "smsuserid"), FieldText(ref, "smsuserpass"), FieldText(ref, "costpersms"),
                  FieldText(ref, "smsalias")};
      gateways_.push_back(std::move(g));
    }
  } catch (...) {
    ref.EnableControls();
    throw;
  }
  if (!here.empty() && ref.BookmarkValid(here)) ref.GotoBookmark(here);
  ref.EnableControls();
  // The position in gateways_ is also the position in the drop-down, so the names are collected
  // after sorting. Gateways with equal names keep their table order.
  std::stable_sort(gateways_.begin(), gateways_.end(),
                   [](const TGateway& a, const TGateway& b) { return a.Name < b.Name; });
  std::vector<std::string> names;
  for (const TGateway& g : gateways_) names.push_back(g.Name);
  view_.SetGatewayNames(names);
}

int TPreferFormLogic::ChosenGateway() const { return chosen_ >= 0 ? gateways_[static_cast<size_t>(chosen_)].Record : 0; }

TPreferFormLogic::TLogin TPreferFormLogic::ScreenLogin() const {
  return {view_.Text(C::SmsUserId), view_.Text(C::SmsUserPassword), view_.Text(C::CostPerSms), view_.Text(C::SmsAlias)};
}

void TPreferFormLogic::KeepScreenLogin() {
  if (chosen_ >= 0) typed_[chosen_] = ScreenLogin();
}

// A login typed earlier in this session of the form wins over the stored one. The old marks are
// cleared because they judged the texts of the gateway shown before.
void TPreferFormLogic::ShowLogin(int index) {
  chosen_ = index;
  view_.SetGatewayIndex(index);
  for (C c : {C::SmsUserId, C::CostPerSms}) marks_.MarkGood(view_.Field(c));
  TLogin login;
  if (index >= 0) {
    const auto kept = typed_.find(index);
    login = kept != typed_.end() ? kept->second : gateways_[static_cast<size_t>(index)].Stored;
  }
  view_.SetText(C::SmsUserId, login.UserId);
  view_.SetText(C::SmsUserPassword, login.Password);
  view_.SetText(C::CostPerSms, login.Cost);
  view_.SetText(C::SmsAlias, login.Alias);
  for (C c : kLoginControls) view_.SetEnabled(c, index >= 0);
}

void TPreferFormLogic::GatewayChosen(int index) {
  if (closed_ || index == chosen_ || index < -1 || index >= static_cast<int>(gateways_.size())) return;
  // Must come before ShowLogin, which changes chosen_ and overwrites the edits. Going from 0 to 2
  // keeps the screen as typed_[0], then shows typed_[2] if there is one, else the stored login.
  KeepScreenLogin();
  ShowLogin(index);
}

void TPreferFormLogic::TabChanged(int tab) {
  if (closed_ || tab < 0 || tab >= TPreferFormView::kTabCount) return;
  view_.Focus(kTabFirst[tab]);
}

void TPreferFormLogic::NextTabPressed() {
  if (closed_) return;
  // On the last of the three tabs this is (2 + 1) % 3 = 0, back to the first.
  const int next = (view_.Tab() + 1) % TPreferFormView::kTabCount;
  view_.ShowTab(next);
  TabChanged(next);
}

void TPreferFormLogic::FieldLeft(TControl control) {
  if (!closed_) Validate(control);
}

// The SMTP port and the From address get only a hint, while the other checks set a mark. The SMS
// rules wait for a chosen gateway, since without one the edits are empty and disabled and the user
// could not correct a blank user ID.
void TPreferFormLogic::Validate(TControl control) {
  const std::string text = view_.Text(control);
  switch (control) {
    case C::Pop3Port:
      marks_.Mark(view_.Field(control), PortRule(text).empty(), PortRule(text));
      break;
    case C::SmtpPort:
      marks_.SetHintOnly(view_.Field(control), PortRule(text).empty(), PortRule(text));
      break;
    case C::EmailFrom:
      marks_.SetHintOnly(view_.Field(control), AddressRule(text).empty(), AddressRule(text));
      break;
    case C::EmailTo:
    case C::UnsubscribeEmail:
      marks_.Mark(view_.Field(control), AddressRule(text).empty(), AddressRule(text));
      break;
    case C::SmsUserId:
      if (chosen_ >= 0) marks_.Mark(view_.Field(control), UserIdRule(text).empty(), UserIdRule(text));
      break;
    case C::CostPerSms:
      if (chosen_ >= 0) marks_.Mark(view_.Field(control), CostRule(text).empty(), CostRule(text));
      break;
    default:
      break;
  }
}

// Checks the kept logins of all gateways visited, not only the one on screen, and brings the first
// bad one into view. ShowLogin only looks things up in typed_, so the loop may call it.
bool TPreferFormLogic::CheckLogins() {
  KeepScreenLogin();
  for (const auto& [index, login] : typed_) {
    // An untouched login is not checked, so a gateway already stored without a user ID does not
    // block saving.
    if (login == gateways_[static_cast<size_t>(index)].Stored) continue;
    const C bad = !UserIdRule(login.UserId).empty() ? C::SmsUserId
                  : !CostRule(login.Cost).empty()   ? C::CostPerSms
                                                    : C::SmsGateway;
    // SmsGateway serves here as the sign that neither rule failed.
    if (bad == C::SmsGateway) continue;
    if (index != chosen_) ShowLogin(index);
    // Showing the tab can move the focus to the drop-down through TabChanged, so the bad field is
    // focused last.
    view_.ShowTab(2);
    Validate(bad);
    view_.Focus(bad);
    return false;
  }
  return true;
}

void TPreferFormLogic::StorePrefer() {
  TBRDBTable& prefer = *module_.tblPrefer;
  // Takes the row back into edit if something has ended the edit that Show began.
  if (prefer.State() != data::dsEdit && prefer.State() != data::dsInsert) prefer.Edit();
  for (const TPreferText& t : kPreferTexts) SetText(*prefer.FieldByName(t.Field), view_.Text(t.Control));
  for (const TPreferNumber& n : kPreferNumbers) {
    const std::string text = Trimmed(view_.Text(n.Control));
    data::TField& field = *prefer.FieldByName(n.Field);
    const bool port = n.Control == C::Pop3Port || n.Control == C::SmtpPort;
    // An empty port passes the rule and is cleared to null below, whereas "abc" is skipped and the
    // stored number stays.
    if (port && !PortRule(text).empty()) continue;  // an SMTP port that only warned keeps its value
    if (text.empty()) {
      field.Clear();
    } else {
      field.SetAsInteger(PortNumber(text));
    }
  }
  // Without a choice (no gateway, or one that no longer exists) the
  // stored number stays.
  if (chosen_ >= 0) prefer.FieldByName("smsgaterecno")->SetAsInteger(ChosenGateway());
}

void TPreferFormLogic::StoreGateway(const TGateway& gateway, const TLogin& login) {
  TBRDBTable& table = *module_.tblSmsgate;
  // The list was read when the form was shown, so the row is looked up afresh by its record number
  // and may be gone by now.
  table.Refresh();
  if (!table.Locate("record", data::TVariant(gateway.Record), 0))
    throw std::runtime_error("SMS gateway " + gateway.Name + " no longer exists");
  table.Edit();
  SetText(*table.FieldByName("smsuserid"), login.UserId);
  SetText(*table.FieldByName("smsuserpass"), login.Password);
  table.FieldByName("costpersms")->SetAsFloat(SafeStrToFloat(login.Cost));
  SetText(*table.FieldByName("smsalias"), login.Alias);
  PostTable(table);
}

void TPreferFormLogic::SavePressed() {
  if (closed_ || !marks_.AllGood()) return;
  if (!CheckLogins()) return;
  for (const auto& [index, login] : typed_) {
    const TGateway& gateway = gateways_[static_cast<size_t>(index)];
    if (login == gateway.Stored) continue;
    StoreGateway(gateway, login);
    // Marks this login as written. If a later gateway or the prefer row fails, the form stays open
    // and the next Save skips the ones already stored.
    gateways_[static_cast<size_t>(index)].Stored = login;
  }
  StorePrefer();
  TBRDBTable& prefer = *module_.tblPrefer;
  PostTable(prefer);
  state_.CompanyName = FieldText(prefer, "coname");
  // Set before closing, so that events raised while the window goes away no longer reach the
  // rules.
  closed_ = true;
  view_.Close(true);
}

void TPreferFormLogic::CancelPressed() {
  if (closed_) return;
  Closing();
  view_.Close(false);
}

// Does no harm when called twice: the second time typed_ is empty and the row is no longer in
// edit.
void TPreferFormLogic::Closing() {
  closed_ = true;
  typed_.clear();
  TBRDBTable& prefer = *module_.tblPrefer;
  if (prefer.State() == data::dsEdit || prefer.State() == data::dsInsert) prefer.Cancel();
}

// Tests the values on the screen, saved or not. A failed POP3 probe does not keep SMTP from being
// tried, but a port that is no number, even an empty one, ends the whole test with an error.
void TPreferFormLogic::TestPressed() {
  if (closed_) return;
  view_.HideProbeLabel(MailProtocol::kSmtp);
  for (MailProtocol protocol : {MailProtocol::kPop3, MailProtocol::kSmtp}) {
    view_.ShowProbeLabel(protocol, mail::ProbeLabelText(protocol, ProbeStage::kWaiting), TPreferFormView::TColour::Maroon,
                         "");
    mail::ProbeSettings settings;
    settings.host = view_.Text(C::MailServer);
    settings.user = view_.Text(C::UserName);
    settings.password = view_.Text(C::UserPassword);
    settings.deadline = deadline_;
    settings.ca_file = ca_file_;
    const std::string portText = view_.Text(protocol == MailProtocol::kPop3 ? C::Pop3Port : C::SmtpPort);
    try {
      settings.port = PortNumber(portText);
    } catch (...) {
      view_.ShowProbeLabel(protocol, mail::ProbeLabelText(protocol, ProbeStage::kFailed),
                           TPreferFormView::TColour::Red, "");
      throw;
    }
    const mail::ProbeResult result = runner_(protocol, settings);
    // The runner may let events through while it waits, so the form could have been closed
    // meanwhile.
    if (closed_) return;
    view_.ShowProbeLabel(protocol, mail::ProbeLabelText(protocol, result.ok ? ProbeStage::kSuccessful : ProbeStage::kFailed),
                         result.ok ? TPreferFormView::TColour::Green : TPreferFormView::TColour::Red, result.detail);
  }
  ShowMessageByKind("Tests Completed", "info");
  view_.Focus(C::MailServer);
}

}  // namespace brask::shell
