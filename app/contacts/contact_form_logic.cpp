/*
 * Takes one row of the shared contact table through an add, a change or a display. Show must come
 * first: it sets the mode, puts the row into insert or edit state and loads the occasions. Leaving
 * a field then judges it in marks_, whose count of bad fields enables or disables Save.
 * SavePressed judges the fields again, posts the row and then rewrites its occasions, which until
 * then are changed only in two lists in memory. Closing must come last, since it cancels an open
 * edit and undoes what quick entry and a company detour left behind.
 */
#include "app/contacts/contact_form_logic.h"

#include <algorithm>
#include <exception>

#include "app/contacts/on_the_fly_company.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/form_factory.h"
#include "app/shell/message_boxes.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_clock.h"
#include "app/shell/program_state.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"

namespace brask::contacts {

namespace {

constexpr char kNoCompany[] = "Company name is not valid or has not been added";

// A statement on the session "Default" and the database "MyData".
void RunStatement(const std::string& sql) {
  components::TBRDBQuery query(nullptr);
  query.SetSessionName("Default");
  query.SetDatabaseName("MyData");
  query.SQL().SetText(sql);
  query.ExecSQL();
}

// A row named name appended to a master table and posted; nothing is left
// half-added when the post fails.
void AppendName(components::TBRDBTable& table, const std::string& name) {
  table.Append();
  try {
    table.FieldByName("name")->SetAsString(name);
    shell::PostTable(table);
  } catch (...) {
    CancelEdits(table);
    throw;
  }
}

std::string SalutationText(const std::string& chosen) { return chosen == "<none>" ? std::string() : chosen; }

}  // namespace

TContactFormLogic::TContactFormLogic(TContactFormView& view, shell::TdtaMod& module, shell::TProgramState& state,
                                     TOnTheFlyCompany& onTheFly, const shell::TFormFactory& forms)
    : view_(view), module_(module), state_(state), on_the_fly_(onTheFly), forms_(forms) {
  // Reads mode_ at the moment of the call, so Show sets mode_ before it clears the marks; in
  // display mode a count of 0 still leaves Save disabled.
  marks_.OnCountChanged = [this](int count) { view_.SetSaveEnabled(mode_ != TFormMode::Display && count == 0); };
}

void TContactFormLogic::UpdateCaption() { view_.SetCaption(caption_.Text()); }

int TContactFormLogic::RowRecord() {
  components::TBRDBTable& contact = *module_.tblContact;
  if (!contact.Active() || (contact.IsEmpty() && contact.State() != data::dsInsert)) return 0;
  data::TField* record = contact.FieldByName("record");
  return record->IsNull() ? 0 : record->AsInteger();
}

int TContactFormLogic::TakeNumber(const std::string& table) {
  try {
    return shell::NextNumber(module_, table);
  } catch (...) {
    return 0;
  }
}

void TContactFormLogic::Show(int tag) {
  mode_ = ModeFromTag(tag);
  quick_ = state_.TableSelector == "quickcontact";
  marks_.Clear();
  stored_during_detour_ = 0;
  default_company_ = CurrentRecord(*module_.tblCompany);
  const std::string head = quick_ ? std::string("Quick Entry Of") : ModeWord(mode_);
  caption_ = ui::TAddLoopCaption(head + " Contact Data", mode_ == TFormMode::Add, true);
  view_.SetSaveEnabled(mode_ != TFormMode::Display);
  UpdateCaption();
  // Has to run while the table is still browsing: it returns at once in any other state, and it
  // closes and reopens the table, which would lose the row begun below.
  GenderFixUp();
  if (quick_) {
    view_.ShowQuickEntry();
    module_.tblContact->SetMasterSource(nullptr);
  }
  components::TBRDBTable& contact = *module_.tblContact;
  switch (mode_) {
    case TFormMode::Add:
      NewRow();
      break;
    case TFormMode::Change:
      if (contact.Active() && !contact.IsEmpty()) contact.Edit();
      break;
    case TFormMode::Display:
      view_.ShowDisplayMode(!state_.CalledFromMain);
      break;
  }
  // Comes after NewRow because the query is asked for the row's number: 0 for an ordinary add, the
  // number already taken in quick entry.
  LoadOccasions();
  if (mode_ == TFormMode::Add) {
    FocusFirst();
  } else if (mode_ == TFormMode::Change) {
    view_.Focus(quick_ ? C::Company : C::Name);
  }
}

void TContactFormLogic::FocusFirst() {
  if (quick_) {
    view_.Focus(C::Company);
  } else {
    view_.SelectName();
  }
}

void TContactFormLogic::GenderFixUp() {
  components::TBRDBTable& contact = *module_.tblContact;
  components::TBRDBTable& lookup = *module_.tblContactref;
  if (!contact.Active() || contact.IsEmpty() || contact.State() != data::dsBrowse) return;
  if (!shell::Trim(contact.FieldByName("sex")->AsString()).empty()) return;
  const int record = RowRecord();
  contact.Close();
  lookup.Close();
  // An error from the update is held back until both tables are open again and the cursor is back
  // on its contact, since the rest of the form works on that table.
  std::exception_ptr failure;
  // The first update has to precede the second, which takes every contact still without a gender.
  // "Puan" gets "F" and is then passed over; "Mr." gets "M".
  try {
    // Only contacts without a gender get one: a gender someone set stays.
    RunStatement(
        "update contact set sex='F' where (sex is null or sex='') and salutation in "
        "('Mrs.','Ms.','Madam','Cik','Puan','Datin'); "
        "update contact set sex='M' where (sex is null or sex=''); ");
  } catch (...) {
    failure = std::current_exception();
  }
  contact.SetIndexName("corecno");
  contact.Open();
  lookup.SetIndexName("corecnoname");
  lookup.Open();
  if (record > 0) contact.Locate("record", data::TVariant(record), 0);
  if (failure) std::rethrow_exception(failure);
}

void TContactFormLogic::NewRow() {
  components::TBRDBTable& contact = *module_.tblContact;
  components::TBRDBTable& salutes = *module_.tblSaluteref;
  contact.Append();
  // Quick entry needs the number now, because the row may be stored while a company is being added
  // and is found again by it. When none can be had the field stays unset and SavePressed tries
  // again.
  if (quick_) {
    const int record = TakeNumber("contact");
    if (record > 0) contact.FieldByName("record")->SetAsInteger(record);
  }
  if (default_company_ > 0) contact.FieldByName("corecno")->SetAsInteger(default_company_);
  contact.FieldByName("name")->SetAsString("New Contact");
  contact.FieldByName("firstcontact")->SetAsDateTime(shell::Today());
  const int salute = CurrentRecord(salutes);
  if (salute > 0) {
    contact.FieldByName("saluterecno")->SetAsInteger(salute);
    contact.FieldByName("salutation")->SetAsString(SalutationText(salutes.FieldByName("name")->AsString()));
  }
}

// Quick entry goes by the company chosen on the row itself. A form opened from the main window
// takes the grid's company, and falls back to default_company_ when the grid is closed, empty or
// has no company on its row.
int TContactFormLogic::NameRuleCompany() {
  components::TBRDBTable& contact = *module_.tblContact;
  if (quick_) {
    data::TField* company = contact.FieldByName("corecno");
    return company->IsNull() ? 0 : company->AsInteger();
  }
  if (state_.CalledFromMain) {
    components::TBRDBQuery& grid = *module_.qryContacts;
    if (grid.Active() && !grid.IsEmpty()) {
      data::TField* company = grid.FieldByName("corecno");
      if (!company->IsNull()) return company->AsInteger();
    }
  }
  return default_company_;
}

bool TContactFormLogic::NameLeft(const std::string& text, bool allowDup) {
  if (mode_ == TFormMode::Display) return true;
  ui::TMarkedField& field = view_.Field(C::Name);
  if (IsBlank(text)) return marks_.Mark(field, false, "Name cannot be blank");
  if (allowDup) return marks_.Mark(field, true);
  const bool duplicate = OtherRowWithText(*module_.tblContactref, "corecnoname",
                                          {{"corecno", data::TVariant(NameRuleCompany())}}, "name", text, RowRecord());
  return marks_.Mark(field, !duplicate, "Duplicate contact name found for company");
}

bool TContactFormLogic::EmailLeft(const std::string& text) {
  if (mode_ == TFormMode::Display) return true;
  return marks_.Mark(view_.Field(C::Email), text.empty() || shell::IsValidEmail(text),
                     "E-mail address does not contain valid characters");
}

bool TContactFormLogic::SalutationLeft(const std::string& chosenText) {
  if (mode_ == TFormMode::Display) return true;
  if (!marks_.Mark(view_.Field(C::Salutation), !IsBlank(chosenText), "Field cannot be blank")) return false;
  CopyChosenTexts(chosenText, "");
  return true;
}

void TContactFormLogic::SourceLeft(const std::string& chosenText) {
  components::TBRDBTable& contact = *module_.tblContact;
  if (mode_ == TFormMode::Display || !Editing(contact)) return;
  contact.FieldByName("source")->SetAsString(chosenText);
}

void TContactFormLogic::CopyChosenTexts(const std::string& salutation, const std::string& source) {
  components::TBRDBTable& contact = *module_.tblContact;
  if (!Editing(contact)) return;
  if (!salutation.empty()) contact.FieldByName("salutation")->SetAsString(SalutationText(salutation));
  if (!source.empty()) contact.FieldByName("source")->SetAsString(source);
}

bool TContactFormLogic::CompanyLeft(const std::string& text, const std::string& chosenText) {
  if (!quick_ || in_detour_ || mode_ == TFormMode::Display) return true;
  const std::string name = shell::Trim(text);
  ui::TMarkedField& field = view_.Field(C::Company);
  if (name.empty()) return marks_.Mark(field, false, "Company cannot be blank");
  // Good only when the text is exactly that of the row chosen and the company table still holds
  // the name; text typed without choosing a row does not pass here.
  if (chosenText == name &&
      shell::LookupFieldStr(data::TVariant(name), *module_.tblCompanyref, "name", "name") == name)
    return marks_.Mark(field, true);
  // The drop-down has offered the text already; it stays as it was judged.
  return !marks_.IsBad(field);
}

bool TContactFormLogic::CompanyNotInList(const std::string& text) {
  if (!quick_ || in_detour_ || mode_ == TFormMode::Display) return false;
  components::TBRDBTable& contact = *module_.tblContact;
  components::TBRDBTable& companies = *module_.tblCompanyref;
  ui::TMarkedField& field = view_.Field(C::Company);
  const std::string name = shell::Trim(text);
  if (name.empty()) return false;
  companies.Refresh();
  if (!shell::AskConfirm("Company not found. Do you wish to add?", shell::TMessageButton::Yes)) {
    marks_.MarkBad(field, kNoCompany);
    return false;
  }
  // Both are read before the company form opens, because by its return the row may have been
  // posted and its insert state would be gone.
  const bool wasNew = contact.State() == data::dsInsert;
  const int record = RowRecord();
  on_the_fly_.Adding = true;
  on_the_fly_.Name = name;
  in_detour_ = true;
  try {
    shell::ShowForm(forms_, "TfrmCodet", 1);
  } catch (...) {
    on_the_fly_ = {};
    in_detour_ = false;
    marks_.MarkBad(field, kNoCompany);
    throw;
  }
  on_the_fly_ = {};
  in_detour_ = false;
  // Whatever stored the contact meanwhile, the form goes on editing it;
  // a new one is removed again unless it is saved.
  if (!Editing(contact) && record > 0 && contact.Locate("record", data::TVariant(record), 0)) {
    contact.Edit();
    // Example: new contact 812 was posted meanwhile, so it is edited again and 812 is kept here.
    // Saving sets this back to 0; closing without saving makes Closing delete 812. On a second
    // detour wasNew is false, yet the 812 remains.
    if (wasNew) stored_during_detour_ = record;
  }
  companies.Refresh();
  // Whether the company was added is judged by finding its name in the refreshed table, not by how
  // the company form was closed.
  const int company = RecordWithText(companies, "name", "name", name);
  if (company <= 0 || !Editing(contact)) {
    marks_.MarkBad(field, kNoCompany);
    return false;
  }
  contact.FieldByName("corecno")->SetAsInteger(company);
  marks_.MarkGood(field);
  return true;
}

void TContactFormLogic::AddSalutation(const std::string& name) {
  // When this throws, nothing below runs, so the field keeps its mark and the contact its
  // salutation.
  AppendName(*module_.tblSalute, name);
  module_.tblSaluteref->Refresh();
  marks_.MarkGood(view_.Field(C::Salutation));
  CopyChosenTexts(name, "");
}

void TContactFormLogic::AddSource(const std::string& name) {
  AppendName(*module_.tblSource, name);
  module_.tblSourceref->Refresh();
  CopyChosenTexts("", name);
}

// Splits the festival names in two: the selected ones come from the query for this contact, the
// available ones are the rest of the table. With A, B and C in the table and B selected,
// available_ becomes A, C; with the table closed it stays empty.
void TContactFormLogic::LoadOccasions() {
  selected_.clear();
  available_.clear();
  components::TBRDBQuery& query = *module_.qryFestivalsele;
  query.Close();
  query.ParamByName("nConrecno")->SetAsInteger(RowRecord());
  query.Open();
  for (query.First(); !query.Eof(); query.Next()) selected_.push_back(query.FieldByName("name")->AsString());
  components::TBRDBTable& festivals = *module_.tblFestivalref;
  if (festivals.Active()) {
    // The loop moves the cursor of a table that belongs to the whole module, so its place is kept
    // and its controls are held still until it is back.
    const data::TBookmark here = festivals.GetBookmark();
    festivals.DisableControls();
    try {
      for (festivals.First(); !festivals.Eof(); festivals.Next()) {
        const std::string name = festivals.FieldByName("name")->AsString();
        if (std::find(selected_.begin(), selected_.end(), name) == selected_.end()) available_.push_back(name);
      }
    } catch (...) {
      festivals.EnableControls();
      throw;
    }
    if (!here.empty() && festivals.BookmarkValid(here)) festivals.GotoBookmark(here);
    festivals.EnableControls();
  }
  view_.ShowOccasions(selected_, available_);
}

// The index counts in the order last sent to ShowOccasions. With A, B, C available, index 1
// appends B to selected_ and leaves A, C; nothing is written to the database before Save.
void TContactFormLogic::SelectOccasion(int index) {
  if (mode_ == TFormMode::Display || index < 0 || index >= static_cast<int>(available_.size())) return;
  selected_.push_back(available_[static_cast<size_t>(index)]);
  available_.erase(available_.begin() + index);
  view_.ShowOccasions(selected_, available_);
}

void TContactFormLogic::UnselectOccasion(int index) {
  if (mode_ == TFormMode::Display || index < 0 || index >= static_cast<int>(selected_.size())) return;
  available_.push_back(selected_[static_cast<size_t>(index)]);
  selected_.erase(selected_.begin() + index);
  view_.ShowOccasions(selected_, available_);
}

void TContactFormLogic::RecordMoved() { LoadOccasions(); }

// Deletes all the contact's rows and then adds one per name, so unselected occasions go without
// any comparison. It needs the number of a contact already posted, which is why SavePressed calls
// it after PostTable.
void TContactFormLogic::WriteOccasions(int contact, const std::vector<std::string>& names) {
  shell::RunSQL("delete from confest where conrecno=" + std::to_string(contact));
  components::TBRDBTable& confest = *module_.tblConfest;
  for (const std::string& name : names) {
    const int festival = RecordWithText(*module_.tblFestivalref, "name", "name", name);
    if (festival <= 0) continue;  // no longer there
    const int record = TakeNumber("confest");
    if (record <= 0) continue;
    confest.Append();
    try {
      confest.FieldByName("record")->SetAsInteger(record);
      confest.FieldByName("conrecno")->SetAsInteger(contact);
      confest.FieldByName("festrecno")->SetAsInteger(festival);
      confest.Post();
    } catch (...) {
      CancelEdits(confest);
      throw;
    }
  }
  if (confest.Active()) confest.Refresh();
}

void TContactFormLogic::SavePressed(const TContactTexts& texts) {
  if (mode_ == TFormMode::Display) return;
  components::TBRDBTable& contact = *module_.tblContact;
  // The edit being left may not have been judged yet.
  NameLeft(texts.Name, texts.AllowDup);
  EmailLeft(texts.Email);
  SalutationLeft(texts.Salutation);
  if (quick_ && NameRuleCompany() <= 0) marks_.MarkBad(view_.Field(C::Company), "Company cannot be blank");
  if (!marks_.AllGood()) return;
  const size_t kept = std::min(selected_.size(), static_cast<size_t>(kMaxOccasions));
  const std::vector<std::string> occasions(selected_.begin(), selected_.begin() + static_cast<long>(kept));
  try {
    if (!Editing(contact)) contact.Edit();
    // An ordinary add takes its number only now, so a cancelled one uses none; quick entry comes
    // in here only when NewRow got none. On failure the row is not posted and the form stays open,
    // so Save can be pressed again.
    if (mode_ == TFormMode::Add && (!quick_ || RowRecord() <= 0)) {
      const int record = TakeNumber("contact");
      if (record <= 0) {
        shell::ShowMessageByKind("Unable to obtain next record number", "error");
        return;
      }
      contact.FieldByName("record")->SetAsInteger(record);
    }
    CopyChosenTexts(texts.Salutation, texts.Source);
    if (shell::Trim(contact.FieldByName("sex")->AsString()).empty()) contact.FieldByName("sex")->SetAsString("M");
    const int company = contact.FieldByName("corecno")->AsInteger();
    shell::PostTable(contact);
    const int record = contact.FieldByName("record")->AsInteger();
    state_.DuplicatesChanged = true;
    state_.LastContactRecord = record;
    state_.GridChanged = true;
    // Cleared as soon as the row is posted and before the occasions are written, so that an error
    // there cannot make Closing delete a contact the user has saved.
    stored_during_detour_ = 0;
    WriteOccasions(record, occasions);
    if (mode_ == TFormMode::Change) {
      view_.Close();
      return;
    }
    caption_.Saved();
    // The next quick contact starts with the company just used, which was read from the row before
    // NewRow replaces it.
    if (quick_) default_company_ = company;
    NewRow();
    LoadOccasions();
    UpdateCaption();
    FocusFirst();
  } catch (const std::exception& e) {
    shell::ShowMessageByKind(std::string("Unable to save data - ") + e.what(), "warning");
    view_.Focus(quick_ ? C::Company : C::Name);
  }
}

void TContactFormLogic::DeleteContact(int record) {
  components::TBRDBTable& contact = *module_.tblContact;
  // Deletes through the table when it can reach the row, and by statement when the table is closed
  // or does not find the number.
  if (contact.Active() && contact.Locate("record", data::TVariant(record), 0)) {
    contact.Delete();
  } else {
    RunStatement("delete from contact where record=" + std::to_string(record));
  }
  RunStatement("delete from confest where conrecno=" + std::to_string(record));
}

void TContactFormLogic::Closing() {
  components::TBRDBTable& contact = *module_.tblContact;
  CancelEdits(contact);
  module_.qryFestivalsele->Close();
  // A failed delete is held back so that the link and the refreshes below are still dealt with;
  // the number is cleared either way, so a second call does not try again.
  std::exception_ptr failure;
  if (stored_during_detour_ > 0) {
    try {
      DeleteContact(stored_during_detour_);
    } catch (...) {
      failure = std::current_exception();
    }
    stored_during_detour_ = 0;
  }
  if (!state_.CalledFromMain && contact.MasterSource() != module_.dtsCompany) {
    contact.SetMasterFields("record");
    contact.SetMasterSource(module_.dtsCompany);
  }
  if (contact.Active()) contact.Refresh();
  if (module_.tblContactref->Active()) module_.tblContactref->Refresh();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace brask::contacts
