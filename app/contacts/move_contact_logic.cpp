/*
 * Decides when a contact may be moved and writes the new company number into its row. CompanyNames
 * must run before Show, because CompanyLeft accepts only names kept in names_. Both the mark on
 * the company and the confirmation text end in UpdateChange, whose result ChangePressed checks
 * again.
 */
#include "app/contacts/move_contact_logic.h"

#include "app/contacts/form_rules.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/message_boxes.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::contacts {

TMoveContactLogic::TMoveContactLogic(TMoveContactView& view, shell::TdtaMod& module) : view_(view), module_(module) {
  marks_.OnCountChanged = [this](int) { UpdateChange(); };
}

std::vector<std::string> TMoveContactLogic::CompanyNames() {
  std::vector<std::string> names;
  components::TBRDBTable& companies = *module_.tblCompanyref;
  // Emptied before the Active test, so a closed table leaves no old names to be accepted.
  names_.clear();
  if (!companies.Active()) return names;
  companies.Refresh();
  // The walk below moves the table's current row; the bookmark brings it back.
  const data::TBookmark here = companies.GetBookmark();
  companies.DisableControls();
  try {
    data::TField* name = companies.FieldByName("name");
    for (companies.First(); !companies.Eof(); companies.Next()) names.push_back(name->AsString());
  } catch (...) {
    companies.EnableControls();
    throw;
  }
  if (!here.empty() && companies.BookmarkValid(here)) companies.GotoBookmark(here);
  companies.EnableControls();
  names_.insert(names.begin(), names.end());
  return names;
}

void TMoveContactLogic::Show() {
  CompanyLeft("");
  view_.FocusCompany();
}

bool TMoveContactLogic::CompanyLeft(const std::string& text) {
  const bool listed = !text.empty() && names_.count(text) > 0;
  marks_.Mark(view_.CompanyField(), listed, "New company name cannot be blank");
  UpdateChange();
  // Blank text is marked bad yet may be left, while an unlisted name is marked bad and also keeps
  // the focus.
  return text.empty() || listed;
}

void TMoveContactLogic::ConfirmationChanged(const std::string& text) {
  confirmation_ = text;
  UpdateChange();
}

void TMoveContactLogic::UpdateChange() {
  change_enabled_ = confirmation_ == "YES" && marks_.AllGood();
  view_.SetChangeEnabled(change_enabled_);
}

void TMoveContactLogic::ChangePressed(const std::string& company) {
  if (!change_enabled_) return;
  const int record = RecordWithText(*module_.tblCompanyref, "name", "name", company);
  if (record <= 0) {
    shell::ShowMessageByKind("Unable to locate record for company name chosen", "warning");
    view_.ClearConfirmation();
    view_.FocusCompany();
    return;
  }
  components::TBRDBTable& contact = *module_.tblContact;
  if (!Editing(contact)) contact.Edit();
  try {
    contact.FieldByName("corecno")->SetAsInteger(record);
    shell::PostTable(contact);
  } catch (...) {
    // Takes the contact out of edit before the error goes on; Close is skipped, so the form stays
    // open.
    CancelEdits(contact);
    throw;
  }
  view_.Close();
}

}  // namespace brask::contacts
