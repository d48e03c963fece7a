/*
 * Runs the actions of the company and contact window on the module's shared tables. An action
 * first needs a current record where it works on one, then the module right, and only then opens a
 * form by its class name or deletes. The add, change and display actions share CompanyForm and
 * ContactForm and differ in code and tag. Deletions check for use before they ask, and afterwards
 * refresh the tables that still show the old rows.
 */
#include "app/contacts/company_browser_logic.h"

#include "app/contacts/form_rules.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/form_factory.h"
#include "app/shell/message_boxes.h"
#include "app/shell/module_access.h"
#include "app/shell/program_state.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::contacts {

namespace {

// Keeps the view busy for the length of a block. The destructor ends it on an exception too, so
// the wait cursor cannot stay behind.
struct TBusy {
  explicit TBusy(TCompanyBrowserView& view) : view_(view) { view_.SetBusy(true); }
  ~TBusy() { view_.SetBusy(false); }
  TCompanyBrowserView& view_;
};

// A closed table, or one in the middle of an edit or insert, is left alone without a message; only
// browsing tables are read again.
void RefreshIfOpen(components::TBRDBTable& table) {
  if (table.Active() && table.State() == data::dsBrowse) table.Refresh();
}

}  // namespace

// The callers take zero or less as "no current row".
int TCompanyBrowserLogic::Company() { return CurrentRecord(*module_.tblCompany); }
int TCompanyBrowserLogic::Contact() { return CurrentRecord(*module_.tblContact); }

void TCompanyBrowserLogic::Show() {
  if (module_.tblCompany->Active()) module_.tblCompany->First();
  view_.FocusGrid(G::Companies);
}

// Tag 1 adds, 2 changes and 3 displays. needsRow is false only for adding, which must also work on
// an empty table. Without a needed row nothing happens at all; without the right only the focus
// returns to the grid.
void TCompanyBrowserLogic::CompanyForm(int code, int tag, bool needsRow) {
  if (needsRow && Company() <= 0) return;
  if (shell::CheckModuleAccess(code, false)) {
    try {
      shell::ShowForm(forms_, "TfrmCodet", tag);
    } catch (...) {
      // The form may have stored something before it failed, so the look-up is refreshed here as
      // well before the error goes on to the caller.
      RefreshIfOpen(*module_.tblCompanyref);
      view_.FocusGrid(G::Companies);
      throw;
    }
    RefreshIfOpen(*module_.tblCompanyref);
  }
  view_.FocusGrid(G::Companies);
}

void TCompanyBrowserLogic::CompanyAdd() { CompanyForm(100101, 1, false); }
void TCompanyBrowserLogic::CompanyChange() { CompanyForm(100102, 2, true); }
void TCompanyBrowserLogic::CompanyDisplay() { CompanyForm(100103, 3, true); }

// Adding hangs on the company, the other tags on the contact: for a company without contacts tag 1
// goes ahead, while tags 2 and 3 return at once.
void TCompanyBrowserLogic::ContactForm(int code, int tag) {
  if ((tag == 1 ? Company() : Contact()) <= 0) return;
  if (shell::CheckModuleAccess(code, false)) shell::ShowForm(forms_, "TfrmCondet", tag);
  view_.FocusGrid(G::Contacts);
}

void TCompanyBrowserLogic::ContactAdd() { ContactForm(200101, 1); }
void TCompanyBrowserLogic::ContactChange() { ContactForm(200102, 2); }
void TCompanyBrowserLogic::ContactDisplay() { ContactForm(200103, 3); }

void TCompanyBrowserLogic::MoveContact() {
  // The move form edits the current contact: without one it would have
  // nothing to move.
  if (Contact() <= 0) return;
  if (shell::CheckModuleAccess(200115, false)) shell::ShowForm(forms_, "TfrmChgco");
  view_.FocusGrid(G::Contacts);
}

// A single meeting of any contact is enough. A company whose contacts have no meetings counts as
// free, and CompanyDelete then removes those contacts with it.
bool TCompanyBrowserLogic::CompanyInUse(int company) {
  components::TBRDBQuery query(nullptr);
  query.SetSessionName("Default");
  query.SetDatabaseName("MyData");
  query.SQL().SetText(
      "select a.record from visit a join contact b on (a.conrecno=b.record) join company c on "
      "(b.corecno=c.record) where c.record=:nRecord ");
  query.ParamByName("nRecord")->SetAsInteger(company);
  query.Open();
  const bool used = !query.IsEmpty();
  query.Close();
  return used;
}

void TCompanyBrowserLogic::CompanyDelete() {
  // Read once and kept: after the Delete below the table stands on another row, and Company()
  // would give that one's number to the script.
  const int company = Company();
  if (company <= 0 || !shell::CheckModuleAccess(100104, false)) return;
  if (CompanyInUse(company)) {
    shell::ShowMessageByKind("Company cannot be deleted because either it or its contacts are in use", "warning");
    view_.FocusGrid(G::Companies);
    return;
  }
  if (!shell::AskConfirm("Are you sure you want to delete this company's data and all its contacts?")) {
    view_.FocusGrid(G::Companies);
    return;
  }
  // Used after success and after failure. tblContact is included because the script removes
  // contacts without going through that table.
  auto refresh = [this] {
    RefreshIfOpen(*module_.tblCompanyref);
    RefreshIfOpen(*module_.tblContact);
    RefreshIfOpen(*module_.tblContactref);
  };
  {
    TBusy busy(view_);
    try {
      module_.tblCompany->Delete();
      // The contacts go with their occasions and memberships, so nothing
      // is left pointing at them.
      const std::string of = "(select record from contact where corecno=" + std::to_string(company) + ")";
      // The contacts go last, because the two deletes before them find their rows through the
      // subselect on contact. For company 12 it reads "(select record from contact where
      // corecno=12)" and would be empty once the contacts were gone.
      shell::RunSQL("delete from confest where conrecno in " + of + "; delete from groupdet where conrecno in " + of +
                    "; delete from contact where corecno=" + std::to_string(company));
      state_.GridChanged = true;
    } catch (...) {
      // An error of the refresh is dropped so that the throw below passes on the first one, which
      // tells why the deletion failed.
      try {
        refresh();
      } catch (...) {
      }
      throw;
    }
    refresh();
  }
  view_.FocusGrid(G::Companies);
}

void TCompanyBrowserLogic::ContactDelete() {
  // Kept for the same reason as in CompanyDelete: the script needs the number after the row has
  // gone from the table.
  const int contact = Contact();
  if (contact <= 0 || !shell::CheckModuleAccess(200104, false)) return;
  if (shell::IsKeyInUse(module_, {data::TVariant(contact)}, "contact")) {
    shell::ShowMessageByKind("Contact cannot be deleted because he or she is in-use", "warning");
    view_.FocusGrid(G::Contacts);
    return;
  }
  if (shell::AskConfirm("Are you sure you want to delete this contact?")) {
    module_.tblContact->Delete();
    // Its special occasions go too: left behind they would keep the
    // occasions themselves "in use".
    shell::RunSQL("delete from confest where conrecno=" + std::to_string(contact));
    state_.GridChanged = true;
    RefreshIfOpen(*module_.tblContactref);
  }
  view_.FocusGrid(G::Contacts);
}

}  // namespace brask::contacts
