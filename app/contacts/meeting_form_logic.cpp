/*
 * Takes one meeting row from opening through its field checks to posting or cancelling, with the
 * window reached only through view_. Show fixes mode_ first, because the handlers test it before
 * they touch the row. Choices of contact and referral type go straight into the row in edit, so
 * SavePressed only rechecks the amount, consults marks_ and posts. In add mode a post leads back
 * through StartNewRow and ShowNames, the same steps that opened the form.
 */
#include "app/contacts/meeting_form_logic.h"

#include "app/contacts/meeting_browser_logic.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/form_factory.h"
#include "app/shell/program_clock.h"
#include "app/shell/program_state.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::contacts {

namespace {

TFormMode MeetingMode(int tag) {
  if (tag == kMeetingAdd) return TFormMode::Add;
  if (tag == kMeetingChange) return TFormMode::Change;
  return TFormMode::Display;
}

// Null reads as 0, which the callers take as no contact or as referral type None.
int IntOf(data::TField* field) { return field->IsNull() ? 0 : field->AsInteger(); }

}  // namespace

std::string ReferrerLabel(int type) { return type == 1 ? "Re&ferrer:" : "Re&ferree:"; }

void TMeetingFormLogic::Show(int tag) {
  mode_ = MeetingMode(tag);
  marks_.Clear();
  view_.SetSaveEnabled(true);
  caption_ = ui::TAddLoopCaption(ModeWord(mode_) + " Data For Meetings", mode_ == TFormMode::Add);
  components::TBRDBTable& visit = *module_.tblVisit;
  if (mode_ == TFormMode::Add) {
    StartNewRow();
  } else if (mode_ == TFormMode::Change && visit.Active() && !visit.IsEmpty()) {
    // With a closed or empty table no row goes into edit, and ShowNames falls back to contact 0
    // and type 0.
    visit.Edit();
  }
  if (mode_ == TFormMode::Display) view_.ShowDisplayMode();
  // Must follow StartNewRow, whose contact number it reads back from the row to fill the boxes.
  ShowNames();
  view_.SetCaption(caption_.Text());
  if (mode_ == TFormMode::Display) return;
  components::TBRDBQuery& pick = *module_.qryHelpcontact;
  // Display mode has returned by now, so the pick-list query is opened only where a contact can be
  // picked. It stays open until Closing.
  if (!pick.Active()) pick.Open();
  if (mode_ == TFormMode::Add) {
    view_.StartEntry();
  } else {
    view_.FocusDate();
  }
}

void TMeetingFormLogic::StartNewRow() {
  components::TBRDBTable& visit = *module_.tblVisit;
  visit.Append();
  visit.FieldByName("date")->SetAsDateTime(shell::Today());
  const int contact = CurrentRecord(*module_.tblContactref);
  if (contact > 0) visit.FieldByName("conrecno")->SetAsInteger(contact);
}

void TMeetingFormLogic::ShowCompany() {
  components::TBRDBTable& visit = *module_.tblVisit;
  const int contact = visit.Active() ? IntOf(visit.FieldByName("conrecno")) : 0;
  // Two look-ups in a row: the contact's record gives corecno, and that gives the company's name.
  // With conrecno 12 and corecno 5, the box shows the name of company 5; with no contact, company
  // is -1 and the box is emptied.
  const int company =
      contact > 0 ? shell::LookupFieldInt(data::TVariant(contact), *module_.tblContactref, "record", "corecno") : -1;
  view_.SetCompanyText(company > 0 ? shell::LookupFieldStr(data::TVariant(company), *module_.tblCompanyref, "record",
                                                           "name")
                                   : std::string());
}

void TMeetingFormLogic::ShowNames() {
  components::TBRDBTable& visit = *module_.tblVisit;
  const bool row = visit.Active() && !visit.IsEmpty();
  // Either test is enough, so a row being added is read whatever IsEmpty says of the table.
  const int contact = row || Editing(visit) ? IntOf(visit.FieldByName("conrecno")) : 0;
  view_.SetContactText(
      contact > 0 ? shell::LookupFieldStr(data::TVariant(contact), *module_.tblContactref, "record", "name") : "");
  ShowCompany();
  const int type = row || Editing(visit) ? IntOf(visit.FieldByName("refertype")) : 0;
  view_.ShowReferralType(type);
  // Passing false keeps the stored values: with true, merely showing a row in edit with type 1 and
  // count 4 would set its count to 1.
  ApplyReferral(type, false);
}

void TMeetingFormLogic::ApplyReferral(int type, bool userChange) {
  if (mode_ == TFormMode::Display) {
    // The labels and boxes keep their look; the data group is disabled.
    view_.SetReferral(type > 0, ReferrerLabel(type));
    return;
  }
  components::TBRDBTable& visit = *module_.tblVisit;
  view_.SetReferral(type > 0, ReferrerLabel(type));
  // The controls are adjusted in any case; fields are written only for a user's change on a row in
  // edit. Going from type 1 to 2 also sets the count back to 1 but keeps the name and amount.
  if (!userChange || !Editing(visit)) return;
  visit.FieldByName("refertype")->SetAsInteger(type);
  if (type > 0) {
    visit.FieldByName("refercount")->SetAsInteger(1);
  } else {
    visit.FieldByName("refername")->SetAsString("");
    visit.FieldByName("refercount")->SetAsInteger(0);
    visit.FieldByName("refervalue")->SetAsFloat(0);
  }
}

void TMeetingFormLogic::DateLeft() {
  components::TBRDBTable& visit = *module_.tblVisit;
  if (mode_ == TFormMode::Display || !Editing(visit)) return;
  data::TField* date = visit.FieldByName("date");
  if (date->IsNull()) date->SetAsDateTime(shell::Today());
}

// PickResult carries the search text in and the answer out, so it is read straight after ShowForm.
// An answer "Smith[42" has its bracket at 5 and gives name "Smith" and record 42. Without a
// bracket the whole text becomes the name, record is 0 and the result is false.
bool TMeetingFormLogic::Pick(const std::string& text, std::string& name, int& record) {
  state_.PickResult = text;
  shell::ShowForm(forms_, "TfrmHelpform", kMeetingPickTag);
  const std::string result = state_.PickResult;
  const size_t bracket = result.find('[');
  name = result.substr(0, bracket);
  record = bracket == std::string::npos ? 0 : shell::SafeStrToInt(result.substr(bracket + 1));
  return bracket != std::string::npos;
}

// Looks the record number up by itself: the same number comes back only if the contact's row is
// there.
bool TMeetingFormLogic::ContactExists(int record) {
  return record > 0 &&
         shell::LookupFieldInt(data::TVariant(record), *module_.tblContactref, "record", "record") == record;
}

// Callers must rule out display mode first, since this puts the row into edit by itself if need
// be.
void TMeetingFormLogic::SetContact(int record) {
  components::TBRDBTable& visit = *module_.tblVisit;
  if (!Editing(visit)) visit.Edit();
  visit.FieldByName("conrecno")->SetAsInteger(record);
}

void TMeetingFormLogic::ContactF2(const std::string& text) {
  if (mode_ == TFormMode::Display) return;
  std::string name;
  int record = 0;
  Pick(text, name, record);
  if (!state_.PickResult.empty()) {
    view_.SetContactText(name);
    if (ContactExists(record)) SetContact(record);
  }
  marks_.MarkGood(view_.Field(TMeetingFormView::TControl::Contact));
  // Comes last because it reads conrecno, which SetContact may just have changed.
  ShowCompany();
}

bool TMeetingFormLogic::ContactLeft(const std::string& text) {
  if (mode_ == TFormMode::Display) return true;
  ui::TMarkedField& field = view_.Field(TMeetingFormView::TControl::Contact);
  if (text.empty()) return true;
  components::TBRDBTable& contacts = *module_.tblContactref;
  const int found = RecordWithText(contacts, "name", "name", text);
  // A shared name is not enough to decide. If contacts 3 and 8 are both "Lee" and found is 3, the
  // second test meets 8 and the pick list opens.
  if (found > 0 && !OtherRowWithText(contacts, "name", {}, "name", text, found)) {
    SetContact(found);
    marks_.MarkGood(field);
    ShowCompany();
    return true;
  }
  std::string name;
  int record = 0;
  if (Pick(text, name, record) && ContactExists(record)) {
    view_.SetContactText(name);
    SetContact(record);
    marks_.MarkGood(field);
    ShowCompany();
    return true;
  }
  // conrecno still holds the earlier contact here; the mark is what holds SavePressed back.
  return marks_.Mark(field, false, kBadContact);
}

void TMeetingFormLogic::RefertypeChanged(int type) {
  if (mode_ == TFormMode::Display) return;
  ApplyReferral(type, true);
}

void TMeetingFormLogic::RefertypeLeft(int type) {
  if (mode_ == TFormMode::Display || type >= 0) return;
  view_.ShowReferralType(1);
  // Showing the type does not count as the user's change, so the fields have to be written by this
  // call.
  ApplyReferral(1, true);
}

void TMeetingFormLogic::RefercountLeft(bool empty) {
  components::TBRDBTable& visit = *module_.tblVisit;
  if (mode_ == TFormMode::Display || !empty || !Editing(visit)) return;
  visit.FieldByName("refercount")->SetAsInteger(1);
}

bool TMeetingFormLogic::AmountLeft(const std::string& text) {
  if (mode_ == TFormMode::Display) return true;
  // An amount of 0 passes; -0.5 is marked bad.
  return marks_.Mark(view_.Field(TMeetingFormView::TControl::Amount), shell::SafeStrToFloat(text) >= 0,
                     kNegativeAmount);
}

void TMeetingFormLogic::RowChanged() {
  // While adding, StartNewRow also reaches another row, but there ShowNames is called explicitly
  // once the row has been filled.
  if (mode_ == TFormMode::Display) ShowNames();
}

void TMeetingFormLogic::SavePressed(const std::string& amountText) {
  if (mode_ == TFormMode::Display) return;
  // The amount is judged again from the text handed in; a bad contact is known here only through
  // marks_.
  if (!AmountLeft(amountText) || !marks_.AllGood()) return;
  components::TBRDBTable& visit = *module_.tblVisit;
  try {
    shell::PostTable(visit);
  } catch (...) {
    // A failed post says nothing: the row stays as typed.
    view_.FocusDate();
    return;
  }
  if (mode_ == TFormMode::Change) {
    view_.Close();
    return;
  }
  // Has to run before Text is read below, or the caption would still show the count of the meeting
  // just posted.
  caption_.Saved();
  StartNewRow();
  ShowNames();
  view_.SetCaption(caption_.Text());
  view_.StartEntry();
}

void TMeetingFormLogic::Closing() {
  // After a save in add mode the next row has already been appended, and this is what drops it.
  CancelEdits(*module_.tblVisit);
  module_.qryHelpcontact->Close();
}

}  // namespace brask::contacts
