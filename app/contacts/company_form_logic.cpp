/*
 * Takes one company row through adding, changing or displaying and drives the form through
 * TCompanyFormView alone. Show must come first: it sets mode_, which decides whether the rules for
 * left fields do anything, and puts tblCompany into the right state. Those rules report to marks_,
 * whose count switches Save on and off, and SavePressed runs the marking rules once more before it
 * posts. In add mode a save leads back into StartNewRow, so one opening can enter several
 * companies.
 */
#include "app/contacts/company_form_logic.h"

#include "app/contacts/on_the_fly_company.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/message_boxes.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_state.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::contacts {

namespace {

constexpr char kNoNumber[] = "Unable to obtain next record number";

// With ref set it gives the lookup twin of a table: "town" gives "town" without it and "townref"
// with it.
components::TBRDBTable& Table(shell::TdtaMod& module, const std::string& name, bool ref) {
  components::TBRDBTable* table = module.TableComponent(ref ? name + "ref" : name);
  return *table;
}

}  // namespace

TCompanyFormLogic::TCompanyFormLogic(TCompanyFormView& view, shell::TdtaMod& module, shell::TProgramState& state,
                                     TOnTheFlyCompany& onTheFly)
    : view_(view), module_(module), state_(state), on_the_fly_(onTheFly) {
  // The mode is read each time the count changes, so clearing the marks in display mode cannot
  // switch Save on. Show sets mode_ before it calls Clear for the same reason.
  marks_.OnCountChanged = [this](int count) { view_.SetSaveEnabled(mode_ != TFormMode::Display && count == 0); };
}

void TCompanyFormLogic::UpdateCaption() { view_.SetCaption(caption_.Text()); }

// A new row has no number until SavePressed assigns one, so it counts as 0. Numbers of 0 or less
// are refused on saving, so 0 stands for no other company in the duplicate checks.
int TCompanyFormLogic::OwnRecord() {
  data::TField* record = module_.tblCompany->FieldByName("record");
  return record->IsNull() ? 0 : record->AsInteger();
}

void TCompanyFormLogic::Show(int tag) {
  mode_ = ModeFromTag(tag);
  marks_.Clear();
  caption_ = ui::TAddLoopCaption(ModeWord(mode_) + " Company Data", mode_ == TFormMode::Add, true);
  view_.SetSaveEnabled(mode_ != TFormMode::Display);
  view_.ShowTab(0);
  UpdateCaption();
  components::TBRDBTable& company = *module_.tblCompany;
  switch (mode_) {
    case TFormMode::Add:
      StartNewRow();
      view_.SelectName();
      break;
    case TFormMode::Change:
      // A closed or empty table has no row to edit. TownLeft, AreaLeft and AddTown test Editing
      // before they write for such cases.
      if (company.Active() && !company.IsEmpty()) company.Edit();
      view_.Focus(C::Name);
      break;
    case TFormMode::Display:
      view_.ShowDisplayMode(!state_.CalledFromMain);
      break;
  }
}

// Example: the town list stands on record 7, "Northville", and the area of that name is record 3,
// so the row starts with townrecno 7 and arearecno 3. With no current town, townrecno is whatever
// CurrentRecord gave and the area is sought with an empty name.
void TCompanyFormLogic::StartNewRow() {
  components::TBRDBTable& company = *module_.tblCompany;
  components::TBRDBTable& towns = *module_.tblTownref;
  company.Append();
  const std::string name = on_the_fly_.Adding ? on_the_fly_.Name : std::string("New Company");
  company.FieldByName("name")->SetAsString(FitText(name, 70));
  company.FieldByName("busirecno")->SetAsInteger(0);
  const int town = CurrentRecord(towns);
  company.FieldByName("townrecno")->SetAsInteger(town);
  const std::string townName = town > 0 ? towns.FieldByName("name")->AsString() : std::string();
  company.FieldByName("arearecno")->SetAsInteger(RecordWithText(*module_.tblArearef, "name", "name", townName));
  // Nobody has left the name edit yet, so the proposed name is judged here. If "New Company" is
  // already taken, the row starts out marked and Save stays disabled until the name changes.
  NameLeft(name);
}

bool TCompanyFormLogic::NameLeft(const std::string& text) {
  if (mode_ == TFormMode::Display) return true;
  ui::TMarkedField& field = view_.Field(C::Name);
  if (IsBlank(text)) return marks_.Mark(field, false, "Name cannot be blank");
  const bool duplicate = OtherRowWithText(*module_.tblCompanyref, "name", {}, "name", text, OwnRecord());
  return marks_.Mark(field, !duplicate, "Duplicate name found");
}

bool TCompanyFormLogic::EmailLeft(const std::string& text) {
  if (mode_ == TFormMode::Display) return true;
  return marks_.Mark(view_.Field(C::Email), text.empty() || shell::IsValidEmail(text),
                     "E-mail address does not contain valid characters");
}

bool TCompanyFormLogic::PostcodeLeft(const std::string& text) {
  if (mode_ == TFormMode::Display) return true;
  // The one string serves twice: empty means the postcode is good, otherwise it is the hint shown.
  const std::string problem = PostcodeProblem(text);
  return marks_.Mark(view_.Field(C::Postcode), problem.empty(), problem);
}

bool TCompanyFormLogic::CodeLeft(const std::string& text) {
  if (mode_ == TFormMode::Display) return true;
  const bool duplicate =
      !text.empty() && OtherRowWithText(*module_.tblCompanyref, "code", {}, "code", text, OwnRecord());
  return marks_.Mark(view_.Field(C::Code), !duplicate, "Duplicate code not allowed");
}

// Example: both texts empty and the list on record 4, "Northville": townrecno becomes 4, and if an
// area "Northville" exists as record 9, arearecno becomes 9. Without such an area arearecno keeps
// its value. A typed town skips the first step but still looks for its area; an area with text is
// never replaced.
void TCompanyFormLogic::TownLeft(const std::string& townText, const std::string& areaText) {
  if (mode_ == TFormMode::Display || !Editing(*module_.tblCompany)) return;
  components::TBRDBTable& company = *module_.tblCompany;
  std::string town = townText;
  if (townText.empty()) {
    const int record = CurrentRecord(*module_.tblTownref);
    if (record <= 0) return;
    company.FieldByName("townrecno")->SetAsInteger(record);
    town = module_.tblTownref->FieldByName("name")->AsString();
  }
  if (areaText.empty() && !town.empty()) {
    const int area = RecordWithText(*module_.tblArearef, "name", "name", town);
    if (area > 0) company.FieldByName("arearecno")->SetAsInteger(area);
  }
}

void TCompanyFormLogic::AreaLeft(const std::string& areaText) {
  if (mode_ == TFormMode::Display || !Editing(*module_.tblCompany) || !areaText.empty()) return;
  const int record = CurrentRecord(*module_.tblArearef);
  if (record > 0) module_.tblCompany->FieldByName("arearecno")->SetAsInteger(record);
}

void TCompanyFormLogic::TabChanged(int tab) {
  if (mode_ == TFormMode::Display) return;
  view_.Focus(tab == 0 ? C::Name : C::Business1);
}

// Adds a named row to a master table and returns its number. The number is fetched before Append,
// so a failure there leaves the table untouched. A failure after Append cancels the row and passes
// the exception on. The refresh comes after the post so that the lookup twin, which the searches
// here read, includes the new row.
int TCompanyFormLogic::AppendMaster(const std::string& name, const std::string& text) {
  components::TBRDBTable& table = Table(module_, name, false);
  const int record = shell::NextNumber(module_, name);
  if (record <= 0) throw std::runtime_error(kNoNumber);
  table.Append();
  try {
    table.FieldByName("record")->SetAsInteger(record);
    table.FieldByName("name")->SetAsString(text);
    shell::PostTable(table);
  } catch (...) {
    CancelEdits(table);
    throw;
  }
  Table(module_, name, true).Refresh();
  return record;
}

void TCompanyFormLogic::AddBusinessType(const std::string& name) { AppendMaster("business", name); }

void TCompanyFormLogic::AddTown(const std::string& name) {
  AppendMaster("town", name);
  int area = RecordWithText(*module_.tblArearef, "name", "name", name);
  if (area <= 0) area = AppendMaster("area", name);
  // The area is written only while the company row is being edited; the town and area rows are
  // posted either way.
  if (Editing(*module_.tblCompany)) module_.tblCompany->FieldByName("arearecno")->SetAsInteger(area);
}

void TCompanyFormLogic::AddArea(const std::string& name) { AppendMaster("area", name); }

void TCompanyFormLogic::SavePressed(const TCompanyTexts& texts) {
  if (mode_ == TFormMode::Display) return;
  components::TBRDBTable& company = *module_.tblCompany;
  // The edit being left may not have been judged yet.
  NameLeft(texts.Name);
  // All the fields are judged before AllGood is asked, so each bad one gets its mark and not just
  // the first.
  EmailLeft(texts.Email);
  PostcodeLeft(texts.Postcode);
  CodeLeft(texts.Code);
  if (!marks_.AllGood()) return;
  try {
    if (mode_ == TFormMode::Add) {
      int record = 0;
      try {
        // The number is taken only now, so an entry that is cancelled asks for none. An exception
        // is treated like a result of 0: the message appears and the row stays in edit for another
        // try.
        record = shell::NextNumber(module_, "company");
      } catch (...) {
        record = 0;
      }
      if (record <= 0) {
        shell::ShowMessageByKind(kNoNumber, "error");
        return;
      }
      company.FieldByName("record")->SetAsInteger(record);
    }
    shell::PostTable(company);
    state_.LastCompanyRecord = company.FieldByName("record")->AsInteger();
    state_.GridChanged = true;
    if (mode_ == TFormMode::Change || on_the_fly_.Adding || state_.TableSelector == "quickcontact") {
      view_.Close();
      return;
    }
    // Saved comes before UpdateCaption so that the title already shows the count of the company
    // about to be typed.
    caption_.Saved();
    StartNewRow();
    UpdateCaption();
    view_.ShowTab(0);
    view_.SelectName();
  } catch (...) {
    // A failed Save says nothing: the row stays as typed.
    view_.ShowTab(0);
    view_.Focus(C::Name);
  }
}

// In add mode this also drops the row StartNewRow put up after the last save: after three saved
// companies, the fourth, unposted one goes.
void TCompanyFormLogic::Closing() { CancelEdits(*module_.tblCompany); }

}  // namespace brask::contacts
