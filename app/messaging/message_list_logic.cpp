/*
 * Carries out the message list's actions on the current row of the e-mail or the SMS table. Show
 * sets tag_ and sms_ from the operation code, and the other methods choose table, field names and
 * module codes by sms_, so Show has to come first. Row state isn't cached apart from
 * change_enabled_: the actions read the table again, and those that may alter it end in RowChanged
 * to bring the buttons up to date.
 */
#include "app/messaging/message_list_logic.h"

#include "app/messaging/message_editor_logic.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/form_factory.h"
#include "app/shell/message_boxes.h"
#include "app/shell/module_access.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::messaging {

using components::TBRDBTable;

TBRDBTable& TEmailbrowLogic::Table() const { return sms_ ? *module_.tblSms : *module_.tblEmail; }

// Gives 0 for a closed table, an empty one or a null record number, so callers need a single test,
// > 0, for "there is a row".
int TEmailbrowLogic::CurrentRecord() const {
  TBRDBTable& table = Table();
  if (!table.Active() || table.IsEmpty()) return 0;
  data::TField* record = table.FieldByName("record");
  return record->IsNull() ? 0 : record->AsInteger();
}

// Reads the current row without checking that there is one; callers test CurrentRecord() first. A
// null date means not sent.
bool TEmailbrowLogic::CurrentSent() const {
  return !Table().FieldByName(sms_ ? "smsdate" : "emaildate")->IsNull();
}

void TEmailbrowLogic::Show(int tag) {
  tag_ = tag;
  // With kSmsSend, for example, sms_ is true, the caption is "Send/Maintain SMS Message", Send is
  // visible and the grid shows smsdate and smssubject.
  sms_ = tag == kSmsManage || tag == kSmsSend;
  view_.SetCaption(tag == kEmailSend  ? "Send/Maintain E-Mail Message"
                   : tag == kSmsSend  ? "Send/Maintain SMS Message"
                   : tag == kSmsManage ? "Manage SMS Messages"
                                       : "Manage E-Mail Messages");
  view_.SetSendVisible(tag != kEmailManage && tag != kSmsManage);
  view_.ShowGrid(sms_ ? module_.dtsSms : module_.dtsEmail, sms_ ? "smsdate" : "emaildate",
                 sms_ ? "smssubject" : "emailsubject");
  Table().Last();
  // Called directly because the window connects its row signal after Show, and an empty table has
  // no row move to report.
  RowChanged();
  view_.FocusGrid();
}

void TEmailbrowLogic::RowChanged() {
  const bool row = CurrentRecord() > 0;
  const bool sent = row && CurrentSent();
  // Change and Add From exclude each other: an unsent row enables the first, a sent row the
  // second, and no row neither.
  change_enabled_ = row && !sent;
  view_.SetChangeEnabled(change_enabled_);
  view_.SetAddFromEnabled(sent);
}

void TEmailbrowLogic::OpenEditor(int code) {
  if (!shell::CheckModuleAccess(code, false)) return;
  shell::ShowForm(forms_, "TfrmEmaildet", code);
  // The editor may have added or altered a row, so the button states are worked out again once
  // ShowForm returns.
  RowChanged();
}

void TEmailbrowLogic::AddPressed() { OpenEditor(sms_ ? kSmsAdd : kEmailAdd); }

void TEmailbrowLogic::ChangePressed() {
  if (CurrentRecord() > 0 && !CurrentSent()) OpenEditor(sms_ ? kSmsChange : kEmailChange);
}

void TEmailbrowLogic::DisplayPressed() {
  if (CurrentRecord() > 0) OpenEditor(sms_ ? kSmsDisplay : kEmailDisplay);
}

void TEmailbrowLogic::DeletePressed() {
  // The row test comes first, so without a current row the module check isn't made at all.
  if (CurrentRecord() <= 0 || !shell::CheckModuleAccess(sms_ ? kSmsDelete : kEmailDelete, false)) return;
  if (!shell::AskConfirm(std::string("Are you sure you want to delete this ") + (sms_ ? "SMS" : "e-mail") +
                         " message?"))
    return;
  Table().Delete();
  RowChanged();
}

void TEmailbrowLogic::AddFromPressed() {
  if (CurrentRecord() <= 0 || !shell::CheckModuleAccess(sms_ ? kSmsAddFrom : kEmailAddFrom, false)) return;
  if (!CurrentSent()) {
    shell::ShowMessageByKind(sms_ ? "SMS not sent yet" : "E-mail not sent yet", "warning");
    return;
  }
  TBRDBTable& table = Table();
  const char* subjectField = sms_ ? "smssubject" : "emailsubject";
  const char* bodyField = sms_ ? "smsmess" : "emailmess";
  // Subject, body, files and recipients are read before Append, which makes a new blank row
  // current; after it the same fields would give the new row's empty values.
  const std::string subject = table.FieldByName(subjectField)->AsString() + " (Re-Send)";
  data::TField* body = table.FieldByName(bodyField);
  const data::TVariant bodyValue = body->Value();
  data::TVariant files, to;
  if (!sms_) {
    files = table.FieldByName("emailfile")->Value();
    to = table.FieldByName("emailto")->Value();
  }
  table.Append();
  try {
    table.FieldByName(subjectField)->SetAsString(subject);
    table.FieldByName(bodyField)->SetValue(bodyValue);
    if (!sms_) {
      table.FieldByName("emailfile")->SetValue(files);
      table.FieldByName("emailto")->SetValue(to);
      // The copy is sent as its body is written, as a saved message is.
      table.FieldByName("html")->SetAsBoolean(IsHtmlBody(table.FieldByName(bodyField)->AsString()));
    }
    shell::PostTable(table);
  } catch (...) {
    // A row still in insert state is dropped, so a failed copy doesn't leave the table in the
    // middle of an insert; the error then goes on to the caller.
    if (table.State() == data::dsInsert) table.Cancel();
    throw;
  }
  RowChanged();
}

void TEmailbrowLogic::SendPressed() {
  if (CurrentRecord() <= 0) return;
  if (CurrentSent()) {
    shell::ShowMessageByKind(std::string(sms_ ? "SMS" : "E-mail") + " already sent", "warning");
    return;
  }
  // Passes the list's own code on, so the send job learns from it which medium to send. Afterwards
  // the row may have a send date, hence RowChanged.
  shell::ShowForm(forms_, "TfrmMailsend", tag_);
  RowChanged();
}

}  // namespace brask::messaging
