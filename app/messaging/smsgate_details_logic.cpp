/*
 * Carries the current gateway row to the edits and back, leaving the screen work to the view
 * interface. Show sets the mode, opens the row and fills the edits and the working copy; the mode
 * then decides which later calls act. Saving has a fixed order: judge the edits, store them in the
 * row, number a new row, post it, then rewrite its error codes under that number. After Show, the
 * count of flagged edits in marks_ alone switches Save on and off. closed_ keeps late field, save,
 * cancel and row events from acting.
 */
#include "app/messaging/smsgate_details_logic.h"

#include <cctype>
#include <vector>

#include "app/messaging/row_moved_link.h"
#include "app/messaging/smsgate_list_logic.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/form_factory.h"
#include "app/shell/message_boxes.h"
#include "app/shell/open_tables.h"
#include "app/shell/preferences_form_logic.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"

namespace brask::messaging {

using components::TBRDBQuery;
using components::TBRDBTable;
using C = TSmsgatedView::TControl;

namespace {

// Blank text gives an empty string; without the npos test, substr would be asked to start past the
// end and would throw.
std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Works byte by byte. The cast matters because toupper is undefined for a negative char, which a
// byte above 127 can be.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The edits bound to a text field of smsgate.
struct TBound {
  C Control;
  const char* Field;
};
// Serves both loading and storing, so an entry added here works in both directions. The code, the
// cost and the repeated password are handled apart: they need upper-casing, a number conversion,
// or have no field of their own.
constexpr TBound kBound[] = {
    {C::Name, "name"},           {C::Server, "smsserver"},         {C::UserId, "smsuserid"},
    {C::Password, "smsuserpass"}, {C::Alias, "smsalias"},           {C::SpaceSep, "spacesep"},
    {C::GetCredit, "smsgetcredit"}, {C::SendWithAlias, "smswalias"}, {C::SendWithoutAlias, "smswoalias"},
};

// The fields that must not be blank, with their message.
struct TRequired {
  C Control;
  const char* Message;
};
// Validate scans this table before its switch, so the rules there for code and URLs can take the
// text as not blank.
constexpr TRequired kRequired[] = {
    {C::Code, "Code cannot be blank"},
    {C::Name, "Name cannot be blank"},
    {C::Server, "Server name cannot be blank"},
    {C::UserId, "User ID cannot be blank"},
    {C::Password, "User password cannot be blank"},
    {C::SendWithAlias, "URL for sending SMS with alias cannot be blank"},
    {C::SendWithoutAlias, "URL for sending SMS without alias cannot be blank"},
};

// The order in which ValidateAll judges, and so which flagged edit gets the focus. An edit missing
// here would not be judged on Save.
constexpr C kAll[] = {C::Code,  C::Name,     C::Server,    C::UserId,        C::Password,        C::Password2,
                      C::Alias, C::Cost,     C::SpaceSep,  C::GetCredit,     C::SendWithAlias,   C::SendWithoutAlias};

bool IsUrl(C c) { return c == C::GetCredit || c == C::SendWithAlias || c == C::SendWithoutAlias; }

// Matches parts of the name and ignores case, so userPass and api_key count, but so does monkey.
bool SecretName(const std::string& name) {
  const std::string n = Lower(name);
  for (const char* word : {"pass", "pwd", "secret", "token", "key"})
    if (n.find(word) != std::string::npos) return true;
  return false;
}

// Empty text clears the field instead of storing an empty string in it.
void SetFieldText(data::TField& field, const std::string& text) {
  if (text.empty()) {
    field.Clear();
  } else {
    field.SetAsString(text);
  }
}

}  // namespace

// Makes three passes over a copy: the part before the host, the query parameters, then the literal
// password. The last pass catches a password where the others do not look, such as in the path.
std::string HideUrlCredentials(const std::string& text, const std::string& password) {
  std::string out = text;
  // user:password@host
  const size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const size_t start = scheme + 3;
    const size_t end = out.find_first_of("/?#", start);
    const size_t at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at > start && (end == std::string::npos || at < end)) {
      const size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "****");
    }
  }
  // name=value pairs after "?" whose name tells of a secret
  const size_t query = out.find('?');
  if (query != std::string::npos) {
    size_t pos = query + 1;
    while (pos <= out.size()) {
      size_t amp = out.find('&', pos);
      if (amp == std::string::npos) amp = out.size();
      const size_t eq = out.find('=', pos);
      if (eq != std::string::npos && eq < amp) {
        const std::string value = out.substr(eq + 1, amp - eq - 1);
        // A placeholder is a single bracket pair around the whole value: [smsuserpass] stays
        // readable, while [a]x[b] has a bracket before its last character and is hidden.
        const bool placeholder = value.size() >= 2 && value.front() == '[' && value.back() == ']' &&
                                 value.find_first_of("[]", 1) == value.size() - 1;
        if (SecretName(out.substr(pos, eq - pos)) && !value.empty() && !placeholder) {
          out.replace(eq + 1, value.size(), "****");
          // The length may have changed, so amp is moved to just behind the four asterisks; the
          // old position could land inside the next parameter.
          amp = eq + 1 + 4;
        }
      }
      pos = amp + 1;
    }
  }
  if (!password.empty()) {
    // The search goes on behind the asterisks just written; starting again at the same place would
    // never end for a password that is itself an asterisk.
    for (size_t at = out.find(password); at != std::string::npos; at = out.find(password, at + 4))
      out.replace(at, password.size(), "****");
  }
  return out;
}

TSmsgatedLogic::TSmsgatedLogic(TSmsgatedView& view, shell::TdtaMod& module, shell::TdtaQry& queries,
                               const shell::TFormFactory& forms)
    : view_(view),
      module_(module),
      queries_(queries),
      forms_(forms),
      link_(std::make_unique<TRowMovedLink>([this] { RowMoved(); })) {
  marks_.OnCountChanged = [this](int count) { view_.SetSaveEnabled(count == 0); };
}

// Detached first, so that no row event reaches this object while its members are being destroyed.
TSmsgatedLogic::~TSmsgatedLogic() { link_->SetDataSource(nullptr); }

// A null record reads as 0, as it can on an appended row that SavePressed has not numbered yet.
int TSmsgatedLogic::RowRecord() const {
  data::TField* record = module_.tblSmsgate->FieldByName("record");
  return record->IsNull() ? 0 : record->AsInteger();
}

// Gives 0 for a closed or empty working copy as well as for a null record, so callers need only
// test for a value above 0.
int TSmsgatedLogic::WorkingRecord() const {
  TBRDBQuery& copy = *queries_.qrySmsgate;
  if (!copy.Active() || copy.IsEmpty()) return 0;
  data::TField* record = copy.FieldByName("record");
  return record->IsNull() ? 0 : record->AsInteger();
}

void TSmsgatedLogic::Show(int tag) {
  mode_ = tag == kGatewayAdd ? TMode::Add : tag == kGatewayChange ? TMode::Change : TMode::Display;
  closed_ = false;
  marks_.Clear();
  view_.SetSaveEnabled(true);
  TBRDBTable& gate = *module_.tblSmsgate;
  if (mode_ == TMode::Add) {
    gate.Append();
  } else if (mode_ == TMode::Change) {
    gate.Edit();
  } else {
    view_.ShowDisplayMode();
  }
  LoadRow();
  OpenWorkingCopy();
  // Indexed by TMode, so the words must stay in the order of its enumerators.
  static const char* const kWords[] = {"Adding", "Changing", "Displaying"};
  caption_ = std::make_unique<ui::TAddLoopCaption>(std::string(kWords[static_cast<int>(mode_)]) + " SMS Gateway Data",
                                                   mode_ == TMode::Add, true);
  view_.SetCaption(caption_->Text());
  if (mode_ == TMode::Display) {
    // Attached in display mode only, since in add and change a reload on a row event would
    // overwrite what the user has typed.
    link_->SetDataSource(module_.dtsSmsgate);
    return;
  }
  // If a new row comes without a default password, this sets the first mark, and Save starts out
  // disabled.
  Validate(C::Password2);
  if (mode_ == TMode::Add) {
    view_.SelectText(C::Code);
    view_.SelectText(C::Name);
  }
  view_.Focus(C::Code);
}

// The hints come last because UrlHint reads the URL edits and the password edit back from the
// view.
void TSmsgatedLogic::LoadRow() {
  TBRDBTable& gate = *module_.tblSmsgate;
  view_.SetText(C::Code, Upper(gate.FieldByName("code")->AsString()));
  for (const TBound& b : kBound) view_.SetText(b.Control, gate.FieldByName(b.Field)->AsString());
  view_.SetText(C::Cost, gate.FieldByName("costpersms")->AsString());
  view_.SetText(C::Password2, gate.FieldByName("smsuserpass")->AsString());
  for (C c : {C::GetCredit, C::SendWithAlias, C::SendWithoutAlias}) UrlHint(c);
}

// The parameter is set between Close and Open so that the query runs for the row's record;
// reopening also drops unsaved changes to the working rows.
void TSmsgatedLogic::OpenWorkingCopy() {
  TBRDBQuery& copy = *queries_.qrySmsgate;
  copy.Close();
  copy.ParamByName("nSmsgaterecno")->SetAsInteger(RowRecord());
  copy.Open();
}

void TSmsgatedLogic::RowMoved() {
  if (mode_ != TMode::Display || closed_) return;
  LoadRow();
  OpenWorkingCopy();
}

void TSmsgatedLogic::UrlHint(C control) {
  ui::TMarkedField& field = view_.Field(control);
  if (!marks_.IsBad(field)) field.SetHint(HideUrlCredentials(view_.Text(control), view_.Text(C::Password)));
}

void TSmsgatedLogic::FieldLeft(C control) {
  if (!closed_ && mode_ != TMode::Display) Validate(control);
}

// Marks or unmarks one edit and tells whether it is good. The blank rules run first and end the
// call on failure, so an edit's own rule does not replace that message.
bool TSmsgatedLogic::Validate(C control) {
  const std::string text = view_.Text(control);
  ui::TMarkedField& field = view_.Field(control);
  for (const TRequired& r : kRequired) {
    if (r.Control != control) continue;
    if (!marks_.Mark(field, !Trimmed(text).empty(), r.Message)) return false;
  }
  switch (control) {
    case C::Code: {
      const std::string code = Upper(text);
      // The search uses the separate reference table, so the row being edited in tblSmsgate is not
      // moved. Its index is put back afterwards.
      TBRDBTable& ref = *module_.tblSmsgateref;
      ref.Refresh();
      const std::string index = ref.IndexName();
      if (index != "code") ref.SetIndexName("code");
      bool duplicate = false;
      if (ref.FindKey({data::TVariant(code)})) {
        // Walks all rows with this code, because the first hit may be the edited gateway itself.
        // With record 7 being edited, a lone match on 7 is fine, while a further match on 9 is a
        // duplicate.
        for (; !ref.Eof() && ref.FieldByName("code")->AsString() == code; ref.Next())
          if (ref.FieldByName("record")->AsInteger() != RowRecord()) duplicate = true;
      }
      if (index != "code") ref.SetIndexName(index);
      return marks_.Mark(field, !duplicate, "Duplicate code found");
    }
    case C::Password:
      // A new password can break or restore the match, so the repeated one is judged again once it
      // has text or a mark. Its result is dropped, as this call answers for the password edit
      // only.
      if (!view_.Text(C::Password2).empty() || marks_.IsBad(view_.Field(C::Password2))) Validate(C::Password2);
      return true;
    case C::Password2:
      if (!marks_.Mark(field, !Trimmed(text).empty(), "Verification password cannot be blank")) return false;
      return marks_.Mark(field, text == view_.Text(C::Password), "Passwords do not match");
    case C::Cost:
      // CostRule returns the message itself; an empty one means the cost is good.
      return marks_.Mark(field, shell::CostRule(text).empty(), shell::CostRule(text));
    case C::SpaceSep:
      if (Trimmed(text).empty()) view_.SetText(C::SpaceSep, "%20");
      return true;
    default:
      if (IsUrl(control)) UrlHint(control);
      return true;
  }
}

// Goes on after a failure so that each bad edit gets its mark, then focuses the first one.
bool TSmsgatedLogic::ValidateAll() {
  C first = C::Code;
  bool good = true;
  for (C c : kAll) {
    if (!Validate(c) && good) {
      good = false;
      first = c;
    }
  }
  if (!good) view_.Focus(first);
  return good;
}

void TSmsgatedLogic::StoreRow() {
  TBRDBTable& gate = *module_.tblSmsgate;
  // The row is normally still open from Show. Edit covers one that is not, as when a change was
  // posted, writing its error codes failed, and Save is pressed again.
  if (gate.State() != data::dsEdit && gate.State() != data::dsInsert) gate.Edit();
  gate.FieldByName("code")->SetAsString(Upper(view_.Text(C::Code)));
  for (const TBound& b : kBound) SetFieldText(*gate.FieldByName(b.Field), view_.Text(b.Control));
  gate.FieldByName("costpersms")->SetAsFloat(shell::SafeStrToFloat(view_.Text(C::Cost)));
}

void TSmsgatedLogic::WriteErrorCodes(int record) {
  TBRDBQuery& scratch = *module_.qryTemp;
  scratch.Close();
  scratch.SQL().SetText("delete from smserror where smsgaterecno=" + std::to_string(record));
  scratch.ExecSQL();
  TBRDBTable& errors = *module_.tblSmserror;
  TBRDBQuery& copy = *queries_.qrySmsgate;
  if (copy.State() == data::dsEdit || copy.State() == data::dsInsert) copy.Post();
  const std::string index = errors.IndexName();
  // Refresh lets the table notice the rows deleted through the other query; otherwise FindKey
  // could still meet an old code and skip its new row. The index is switched because that search
  // passes record and code as key values.
  errors.Refresh();
  errors.SetIndexName("smsgaterecno");
  // Keeps bound controls from following the loop through the rows; both ways out must enable them
  // again.
  copy.DisableControls();
  try {
    for (copy.First(); !copy.Eof(); copy.Next()) {
      const std::string code = copy.FieldByName("errorcode")->AsString();
      if (Trimmed(code).empty()) continue;
      // Working rows with codes 5, 5 and 8 append 5 and 8, since the second 5 finds the row just
      // posted.
      if (errors.FindKey({data::TVariant(record), data::TVariant(code)})) continue;  // the first description stays
      errors.Append();
      errors.FieldByName("smsgaterecno")->SetAsInteger(record);
      errors.FieldByName("errorcode")->SetAsString(code);
      SetFieldText(*errors.FieldByName("errordesc"), copy.FieldByName("errordesc")->AsString());
      shell::PostTable(errors);
    }
  } catch (...) {
    copy.EnableControls();
    // A half-filled row is dropped before the index is restored and the error passed on to
    // SavePressed.
    if (errors.State() == data::dsInsert) errors.Cancel();
    errors.SetIndexName(index);
    throw;
  }
  copy.EnableControls();
  errors.SetIndexName(index);
  for (TBRDBTable* t : {module_.tblSmsgateref, module_.tblSmserrorref})
    if (t->Active()) t->Refresh();
}

void TSmsgatedLogic::SavePressed() {
  if (closed_ || mode_ == TMode::Display) return;
  if (!ValidateAll()) return;
  TBRDBTable& gate = *module_.tblSmsgate;
  try {
    StoreRow();
    if (mode_ == TMode::Add) {
      // Taken only after the edits have passed, so a rejected save uses up no number. Without a
      // number the appended row stays open for another try.
      const int record = shell::NextNumber(module_, "smsgate");
      if (record <= 0) {
        shell::ShowMessageByKind("Unable to obtain next record number", "error");
        view_.Focus(C::Code);
        return;
      }
      gate.FieldByName("record")->SetAsInteger(record);
    }
    // Read before the post, so the error codes get this gateway's number wherever the post leaves
    // the table.
    const int record = RowRecord();
    shell::PostTable(gate);
    WriteErrorCodes(record);
  } catch (...) {
    view_.Focus(C::Code);
    throw;
  }
  if (mode_ == TMode::Change) {
    // Set before the view closes, so that a field left or a Cancel arriving during the close does
    // nothing.
    closed_ = true;
    queries_.qrySmsgate->Close();
    view_.Close(true);
    return;
  }
  caption_->Saved();
  view_.SetCaption(caption_->Text());
  marks_.Clear();
  gate.Append();
  LoadRow();
  // LoadRow has copied the new row's password into both edits. Emptying the second makes the user
  // type it again, and the check below flags it, which disables Save until the mark is gone.
  view_.SetText(C::Password2, "");
  OpenWorkingCopy();
  Validate(C::Password2);
  view_.SelectText(C::Code);
  view_.SelectText(C::Name);
  view_.Focus(C::Code);
}

void TSmsgatedLogic::ErrorAddPressed() {
  if (mode_ != TMode::Display) shell::ShowForm(forms_, "TfrmSmserrd", kErrorAdd);
}

void TSmsgatedLogic::ErrorChangePressed() {
  if (mode_ != TMode::Display && WorkingRecord() > 0) shell::ShowForm(forms_, "TfrmSmserrd", kErrorChange);
}

void TSmsgatedLogic::ErrorDeletePressed() {
  if (mode_ == TMode::Display || WorkingRecord() <= 0) return;
  if (shell::AskConfirm("Are you sure you want to delete this SMS gateway error code?")) queries_.qrySmsgate->Delete();
}

void TSmsgatedLogic::CancelPressed() {
  if (closed_) return;
  Closing();
  view_.Close(false);
}

// closed_ and the link come first, because cancelling or closing the datasets could otherwise
// cause a row event that reloads the edits.
void TSmsgatedLogic::Closing() {
  closed_ = true;
  link_->SetDataSource(nullptr);
  TBRDBTable& gate = *module_.tblSmsgate;
  if (gate.State() == data::dsEdit || gate.State() == data::dsInsert) gate.Cancel();
  TBRDBQuery& copy = *queries_.qrySmsgate;
  if (copy.State() == data::dsEdit || copy.State() == data::dsInsert) copy.Cancel();
  copy.Close();
}

}  // namespace brask::messaging
