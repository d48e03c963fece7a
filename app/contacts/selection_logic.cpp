/*
 * Changes the selected flags of companies and contacts and opens the forms that use them. Single
 * toggles post through the tables, while changes to many rows run as SQL in the shared qryTemp.
 * SQL changes bypass the open tables, so a Refresh and a reload of the grids follow them. SetAll
 * and ShowAndRefresh do their final steps in destructors, so these also happen when an exception
 * leaves the method.
 */
#include "app/contacts/selection_logic.h"

#include "app/contacts/form_rules.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/form_factory.h"
#include "app/shell/scope_guards.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::contacts {

namespace {

const char* BoolText(bool value) { return value ? "True" : "False"; }

// A flag that was never set is null and counts as not selected, so the first toggle selects.
bool Flag(data::TDataSet& table) {
  data::TField* f = table.FieldByName("selected");
  return !f->IsNull() && f->AsBoolean();
}

void SetFlag(components::TBRDBTable& table, bool value) {
  // A table already being edited keeps its pending changes, which are then posted together with
  // the flag.
  if (!Editing(table)) table.Edit();
  table.FieldByName("selected")->SetAsBoolean(value);
  shell::PostTable(table);
}

}  // namespace

void TSelectionLogic::Show() {
  if (module_.tblCompany->Active()) module_.tblCompany->First();
  view_.FocusCompanies();
}

// Gives the company's new flag to all its contacts: if company 12 was not selected, contacts with
// corecno=12 become True. The contacts go first, so a failing update leaves the company's own flag
// unchanged.
void TSelectionLogic::ToggleCompany() {
  components::TBRDBTable& company = *module_.tblCompany;
  const int record = CurrentRecord(company);
  if (record <= 0) return;
  const bool selected = !Flag(company);
  components::TBRDBQuery& q = *module_.qryTemp;
  q.Close();
  q.SQL().SetText(std::string("update contact set selected=") + BoolText(selected) +
                  " where corecno=" + std::to_string(record));
  q.ExecSQL();
  SetFlag(company, selected);
  module_.tblContact->Refresh();
  view_.ReloadGrids();
}

// Changes this contact alone; the company's flag stays as it is, even when no contact of it
// remains selected.
void TSelectionLogic::ToggleContact() {
  components::TBRDBTable& contact = *module_.tblContact;
  if (CurrentRecord(contact) <= 0) return;
  SetFlag(contact, !Flag(contact));
}

// Runs one update for each table over all rows, with status and progress shown in the view. Data
// controls are disabled so that the grids do not follow every change.
void TSelectionLogic::SetAll(bool selected) {
  const std::string status = view_.StatusText();
  components::TBRDBQuery& q = *module_.qryTemp;
  view_.SetBusy(true);
  module_.tblCompany->DisableControls();
  module_.tblContact->DisableControls();
  q.OnQueryProgress = [this](data::TObject*, uint16_t percent, bool&) {
    view_.ProgressStep(percent);
    view_.ProcessEvents();
  };
  struct TAfter {
    TSelectionLogic& self;
    components::TBRDBQuery& q;
    const std::string& status;
    ~TAfter() {
      // The handler holds a pointer to this object and qryTemp is shared, so it must not stay
      // attached for later queries.
      q.OnQueryProgress = nullptr;
      self.module_.tblContact->EnableControls();
      self.module_.tblCompany->EnableControls();
      self.view_.ReloadGrids();
      self.view_.SetStatus(status);
      self.view_.ProgressStep(0);
      // The grids must be enabled again before the companies can take the focus.
      self.view_.SetBusy(false);
      self.view_.FocusCompanies();
    }
  } after{*this, q, status};
  view_.SetStatus("Updating Company Data...");
  q.Close();
  q.SQL().SetText(std::string("update company set selected=") + BoolText(selected));
  q.ExecSQL();
  module_.tblCompany->Refresh();
  view_.SetStatus("Updating Contact Data...");
  q.Close();
  q.SQL().SetText(std::string("update contact set selected=") + BoolText(selected));
  q.ExecSQL();
  module_.tblContact->Refresh();
}

void TSelectionLogic::ShowAndRefresh(const char* form, int tag) {
  // Afterwards the grids show what the form changed, and the companies
  // have the focus.
  shell::TFinally focus([this] { view_.FocusCompanies(); });
  shell::TFinally refresh([this] {
    if (module_.tblCompany->Active()) module_.tblCompany->Refresh();
    view_.ReloadGrids();
  });
  shell::ShowForm(forms_, form, tag);
}

void TSelectionLogic::List() { ShowAndRefresh("TfrmReports", 0); }
void TSelectionLogic::Export() { ShowAndRefresh("TfrmExport", 0); }
// E-mail and SMS open the same form; only the tag tells it which one is meant.
void TSelectionLogic::Email() { ShowAndRefresh("TfrmEmailbrow", 800030); }
void TSelectionLogic::Sms() { ShowAndRefresh("TfrmEmailbrow", 900030); }

}  // namespace brask::contacts
