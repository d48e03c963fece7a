/*
 * Drives a send or label run over queries and a contact table shared with the rest of the program.
 * SetTag fixes the mode, FirstShow saves the shared state and fills the lists, Start checks the
 * choices and hands over to PrintLabels or SendMessage, and Close puts the saved state back. The
 * mode decides which query, table and consent flag a step uses. A tick lives in the row list, the
 * open recipient query and the contact table, and MarkRows keeps these in step. Start rereads the
 * list after its work, since that work can change the ticks.
 */
#include "app/messaging/send_dialog_logic.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>

#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/form_factory.h"
#include "app/shell/message_boxes.h"
#include "app/shell/module_access.h"
#include "app/shell/program_state.h"
#include "app/shell/scope_guards.h"
#include "app/shell/windowed_program.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/dataset/variant.h"

namespace brask::messaging {

namespace {

// Opens a window of another subsystem by name; one the program lacks is
// announced rather than failing.
void ShowNamed(const shell::TFormFactory& forms, const std::string& name, int tag) {
  if (!forms.Contains(name)) {
    shell::ShowMessageByKind(shell::kFormNotAvailable, "info");
    return;
  }
  shell::ShowForm(forms, name, tag);
}

constexpr int kSmsTag = 900030;
constexpr int kEmailTag = 800030;
// The aliases give the e-mail columns the SMS names, so OpenMessages reads both kinds through the
// same field names.
constexpr const char* kEmailMessagesSql =
    "select record, emailsubject as smssubject, emailmess as smsmess from email where emaildate is null ";
constexpr const char* kBlankMessage = "Message cannot be blank";
constexpr const char* kNoRecipients = "No recipients selected";

// A boolean field that may be null: null counts as false.
bool Flag(data::TField* field) { return field != nullptr && !field->IsNull() && field->AsBoolean(); }

}  // namespace

TSendDialogLogic::TSendDialogLogic(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry,
                                   const shell::TFormFactory& forms)
    : state_(state), mod_(mod), qry_(qry), forms_(forms) {}

TSendDialogLogic::~TSendDialogLogic() {
  try {
    // Close works on tables and may throw; an exception leaving a destructor would end the
    // program.
    Close();
  } catch (...) {
  }
}

// Must run before FirstShow, which picks its queries by mode. Tag 900030 gives Sms, 600025 gives
// Labels, and any other value falls back to Email.
void TSendDialogLogic::SetTag(int tag) {
  tag_ = tag;
  mode_ = tag == kSmsTag ? TSendMode::Sms : tag == kPrintLabelsTag ? TSendMode::Labels : TSendMode::Email;
}

std::string TSendDialogLogic::Caption() const {
  switch (mode_) {
    case TSendMode::Email:
      return "Send E-Mail";
    case TSendMode::Labels:
      return "Print Mailing Labels";
    case TSendMode::Sms:
      break;
  }
  return "Send SMS";
}

std::string TSendDialogLogic::SelectMessageCaption() const { return Labels() ? "Select Format" : "Select Message"; }

std::string TSendDialogLogic::SendCaption() const { return Labels() ? "Print Labels" : Caption(); }

std::string TSendDialogLogic::SkipCaption() const { return Labels() ? "S&kip Printed" : "S&kip Sent"; }

std::string TSendDialogLogic::MaintainCaption() const { return Labels() ? "&Format" : "&Manage"; }

std::string TSendDialogLogic::StartCaption() const { return Labels() ? "&Print" : "&Start"; }

std::string TSendDialogLogic::SentColumnCaption() const { return Labels() ? "Printed" : "Sent"; }

// Runs once. What Close restores is read here before anything is changed. Labels mode loads no
// messages, so messages_ stays empty and chosen_ stays -1.
void TSendDialogLogic::FirstShow() {
  if (shown_) return;
  shown_ = true;
  components::TBRDBTable& contact = *mod_.tblContact;
  contactIndex_ = contact.IndexName();
  contactMaster_ = contact.MasterSource();
  contactMasterFields_ = contact.MasterFields();
  // With the link in place the table would show only the current company's contacts, and
  // SetContactProcessed could not find the others.
  contact.SetMasterFields("");
  contact.SetMasterSource(nullptr);
  messageSql_ = qry_.qrySendsms->SQL().Text();
  selectSql_ = qry_.qrySelectsms->SQL().Text();
  labelSql_ = qry_.qryMaillbl->SQL().Text();
  if (mode_ == TSendMode::Email) {
    qry_.qrySendsms->Close();
    qry_.qrySendsms->SQL().SetText(kEmailMessagesSql);
  }
  if (!Labels()) {
    OpenMessages();
    if (chosen_ >= 0) rememberedSubject_ = messages_[static_cast<size_t>(chosen_)].Subject;
  }
  ReadRecipients();
}

// Rereading drops the earlier choice: the first message becomes chosen, or -1 when the query
// returns no rows.
void TSendDialogLogic::OpenMessages() {
  components::TBRDBQuery& q = *qry_.qrySendsms;
  q.Close();
  q.Open();
  messages_.clear();
  for (q.First(); !q.Eof(); q.Next())
    messages_.push_back({q.FieldByName("record")->AsInteger(), q.FieldByName("smssubject")->AsString()});
  chosen_ = messages_.empty() ? -1 : 0;
}

// With three messages, 0 to 2 are kept, while 3 or -1 gives -1, which CheckMessage reports as
// blank. MessageText and SendMessage rely on chosen_ being a valid index or -1.
void TSendDialogLogic::Choose(int index) {
  chosen_ = index >= 0 && static_cast<size_t>(index) < messages_.size() ? index : -1;
}

std::string TSendDialogLogic::MessageText() const {
  if (Labels()) return kDefaultLabelTemplate;
  return chosen_ >= 0 ? messages_[static_cast<size_t>(chosen_)].Subject : std::string();
}

std::string TSendDialogLogic::CheckMessage() const { return Labels() || chosen_ >= 0 ? "" : kBlankMessage; }

void TSendDialogLogic::Manage() {
  if (Labels()) {
    if (OnDesignLabels) OnDesignLabels();
    return;
  }
  // One code serves both as the right to check and as the window's tag. The messages are reread
  // afterwards because the list may have been edited, so the choice returns to the first one.
  const int code = mode_ == TSendMode::Email ? 800000 : 900000;
  if (!shell::CheckModuleAccess(code, false)) return;
  ShowNamed(forms_, "TfrmEmailbrow", code);
  OpenMessages();
}

void TSendDialogLogic::Select(bool advanced) {
  if (!shell::CheckModuleAccess(200300, false)) return;
  if (advanced) {
    state_.SearchPurpose = mode_ == TSendMode::Email ? "email" : Labels() ? "label" : "sms";
    // The destructor empties the purpose even when the window throws, so it does not linger in the
    // program state for a later search.
    struct TClear {
      std::string& purpose;
      ~TClear() { purpose.clear(); }
    } clear{state_.SearchPurpose};
    ShowNamed(forms_, "TfrmAdvsrch", 200310);
  } else {
    shell::ShowForm(forms_, "TfrmFselect", 0);
  }
  ReadRecipients();
}

// The fields are looked up once after Open and follow the cursor through the loop. A row's
// position in recipients_ is the number MarkRows expects. The last First brings the cursor back
// from the end.
void TSendDialogLogic::ReadRecipients() {
  components::TBRDBQuery& q = Labels() ? *qry_.qryMaillbl : *qry_.qrySelectsms;
  q.Close();
  q.Open();
  recipients_.clear();
  data::TField* record = q.FieldByName("record");
  data::TField* name = q.FieldByName("conname");
  data::TField* processed = q.FieldByName("processed");
  data::TField* company = q.FieldByName("compname");
  for (q.First(); !q.Eof(); q.Next())
    recipients_.push_back({record->AsInteger(), name->AsString(), Flag(processed), company->AsString()});
  q.First();
}

// A query of its own leaves the rows and cursors of the shared queries alone. In SMS mode the text
// ends "where selected and procsms". The result is not limited to the listed rows, so callers
// match it against their list.
std::vector<int> TSendDialogLogic::Consenting() const {
  const char* flag = mode_ == TSendMode::Email ? "procemail" : mode_ == TSendMode::Sms ? "procsms" : "proclabel";
  components::TBRDBQuery q(nullptr);
  q.SetSessionName("Default");
  q.SetDatabaseName("MyData");
  q.SQL().SetText(std::string("select record from contact where selected and ") + flag);
  q.Open();
  std::vector<int> out;
  for (q.First(); !q.Eof(); q.Next()) out.push_back(q.Fields(0)->AsInteger());
  return out;
}

void TSendDialogLogic::SetContactProcessed(int record, bool processed) {
  components::TBRDBTable& contact = *mod_.tblContact;
  const std::string index = contact.IndexName();
  // Puts back whichever index was current on every way out: after the post, when the record is not
  // found, and when a call throws.
  struct TRestore {
    components::TBRDBTable& table;
    const std::string& index;
    ~TRestore() {
      try {
        if (table.IndexName() != index) table.SetIndexName(index);
      } catch (...) {
      }
    }
  } restore{contact, index};
  contact.SetIndexName("record");
  if (!contact.Locate("record", data::TVariant(record), 0)) return;
  contact.Edit();
  contact.FieldByName("processed")->SetAsBoolean(processed);
  shell::PostTable(contact);
}

void TSendDialogLogic::SetProcessed(size_t row, bool processed) { MarkRows({row}, processed); }

// A row number past the end of the list is skipped. The query's copy is written only while the
// query is open and holds the record; the contact table is tried either way.
void TSendDialogLogic::MarkRows(const std::vector<size_t>& rows, bool processed) {
  components::TBRDBQuery& q = Labels() ? *qry_.qryMaillbl : *qry_.qrySelectsms;
  for (size_t row : rows) {
    if (row >= recipients_.size()) continue;
    TRecipientRow& r = recipients_[row];
    r.Processed = processed;
    if (q.Active() && q.Locate("record", data::TVariant(r.Record), 0)) {
      q.Edit();
      q.FieldByName("processed")->SetAsBoolean(processed);
      q.Post();
    }
    SetContactProcessed(r.Record, processed);
  }
}

// False means a warning stopped the run. True means the work was handed over, even if printing was
// then cancelled.
bool TSendDialogLogic::Start() {
  const std::string blank = CheckMessage();
  if (!blank.empty()) {
    shell::ShowMessageByKind(blank, "warning");
    return false;
  }
  // Passed through the program state, because SendMessage gives the window nothing but a tag.
  state_.SkipProcessedContacts = SkipSent;
  components::TBRDBTable& contact = *mod_.tblContact;
  contact.Close();
  contact.Open();
  contact.SetIndexName("corecno");
  // Only listed contacts who agreed to this kind of message count.
  const std::vector<int> consenting = Consenting();
  // If the list holds 3, 7 and 9 and the consenting records are 7 and 12, the match on 7 is enough
  // to go on.
  const std::set<int> agreed(consenting.begin(), consenting.end());
  const bool any = std::any_of(recipients_.begin(), recipients_.end(),
                               [&](const TRecipientRow& r) { return agreed.count(r.Record) > 0; });
  if (!any) {
    shell::ShowMessageByKind(kNoRecipients, "warning");
    return false;
  }
  if (Labels())
    PrintLabels();
  else
    SendMessage();
  ReadRecipients();
  return true;
}

void TSendDialogLogic::PrintLabels() {
  components::TBRDBQuery& labels = *qry_.qryMaillbl;
  // The rows as they stand in the contact table now.
  labels.Close();
  labels.Open();
  const std::vector<int> consenting = Consenting();
  const std::set<int> agreed(consenting.begin(), consenting.end());
  const bool skip = SkipSent;
  // The handler outlives this statement inside the query, so it holds its own copies of the set
  // and the flag. With skip on, a consenting contact already processed is left out; one whose
  // processed field is null is still printed.
  labels.SetOnFilterRecord([agreed, skip](data::TDataSet* rows, bool& accept) {
    accept = agreed.count(rows->FieldByName("record")->AsInteger()) > 0 &&
             !(skip && Flag(rows->FieldByName("processed")));
  });
  labels.SetFiltered(true);
  bool printed = false;
  try {
    labels.First();
    printed = OnPrintLabels ? OnPrintLabels(ToPrinter) : false;
  } catch (...) {
    // The query is shared, so the filter has to come off before the error travels on; otherwise
    // the next ReadRecipients would list only the filtered rows.
    labels.SetFiltered(false);
    labels.SetOnFilterRecord({});
    labels.Close();
    throw;
  }
  // Taken off before the copy below, so the scratch table receives the whole list; the proclabel
  // condition then leaves out contacts who take no labels.
  labels.SetFiltered(false);
  labels.SetOnFilterRecord({});
  // A screen preview, a cancelled print or an empty OnPrintLabels marks nobody.
  if (ToPrinter && printed) {
    // Every listed contact who takes labels is now printed (those skipped
    // were processed already): marked in one statement through a scratch
    // copy of the list.
    const std::string& folder = state_.DataDir;
    const shell::TScratchTable scratch(folder);
    labels.SaveToTable(folder, scratch.Base());
    components::TBRDBQuery q(nullptr);
    q.SetSessionName("Default");
    q.SetDatabaseName("MyData");
    q.SQL().SetText("update contact set processed=True where proclabel and record in (select record from \"" +
                    scratch.Name() + "\") ");
    q.ExecSQL();
  }
  labels.Close();
}

// Start has already refused a chosen_ of -1, so the subscript is valid. The message's row is made
// current before the window opens; if the record is gone, no window opens. The table's index is
// restored on both paths.
void TSendDialogLogic::SendMessage() {
  components::TBRDBTable& table = mode_ == TSendMode::Email ? *mod_.tblEmail : *mod_.tblSms;
  const std::string index = table.IndexName();
  table.SetIndexName("");
  try {
    const int record = messages_[static_cast<size_t>(chosen_)].Record;
    if (table.Locate("record", data::TVariant(record), 0))
      shell::ShowForm(forms_, "TfrmMailsend", mode_ == TSendMode::Email ? kEmailTag : kSmsTag);
  } catch (...) {
    table.SetIndexName(index);
    qry_.qrySelectsms->Close();
    throw;
  }
  table.SetIndexName(index);
  // ReadRecipients, called next by Start, opens this query again and so picks up ticks changed
  // during sending.
  qry_.qrySelectsms->Close();
}

// Before FirstShow the saved texts are empty, and writing them back would blank the shared
// queries. Setting closed_ first keeps the destructor from repeating the work after an explicit
// Close.
void TSendDialogLogic::Close() {
  if (!shown_ || closed_) return;
  closed_ = true;
  for (components::TBRDBQuery* q : {qry_.qrySendsms, qry_.qrySelectsms, qry_.qryMaillbl}) q->Close();
  if (qry_.qrySendsms->SQL().Text() != messageSql_) qry_.qrySendsms->SQL().SetText(messageSql_);
  if (qry_.qrySelectsms->SQL().Text() != selectSql_) qry_.qrySelectsms->SQL().SetText(selectSql_);
  if (qry_.qryMaillbl->SQL().Text() != labelSql_) qry_.qryMaillbl->SQL().SetText(labelSql_);
  components::TBRDBTable& contact = *mod_.tblContact;
  contact.SetMasterSource(contactMaster_);
  contact.SetMasterFields(contactMasterFields_);
  contact.SetIndexName(contactIndex_);
}

}  // namespace brask::messaging
