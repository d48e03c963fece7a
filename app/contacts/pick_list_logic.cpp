/*
 * Runs a contact pick list over the shared query qryHelpcontact. Show reopens the query and looks
 * for the row named by PickResult before the grid gets the focus. SelectPressed writes the current
 * row back into PickResult and closes the view, and Closing closes the query.
 */
#include "app/contacts/pick_list_logic.h"

#include "app/shell/dta_mod.h"
#include "app/shell/form_factory.h"
#include "app/shell/program_state.h"
#include "components/brdb_query.h"
#include "platform/dataset/field.h"

namespace brask::contacts {

std::string PickResultText(const std::string& contact, int record) { return contact + "[" + std::to_string(record); }

void TPickListLogic::Show() {
  components::TBRDBQuery& query = *module_.qryHelpcontact;
  query.Close();
  query.Open();
  if (!state_.PickResult.empty()) {
    // Searched by hand: a name is compared exactly, and a miss must not
    // move the list.
    const data::TBookmark start = query.GetBookmark();
    bool found = false;
    query.DisableControls();
    try {
      data::TField* contact = query.FieldByName("contact");
      for (query.First(); !query.Eof(); query.Next()) {
        if (contact->AsString() == state_.PickResult) {
          found = true;
          break;
        }
      }
      // First and Next have moved the cursor by now, so a miss must go back to the bookmark taken
      // before the search.
      if (!found && !start.empty()) query.GotoBookmark(start);
    } catch (...) {
      query.EnableControls();
      throw;
    }
    query.EnableControls();
  }
  view_.FocusGrid();
}

void TPickListLogic::SelectPressed() {
  components::TBRDBQuery& query = *module_.qryHelpcontact;
  // With no row there is nothing to answer, so the list stays open and PickResult is kept.
  if (!query.Active() || query.IsEmpty()) return;
  state_.PickResult =
      PickResultText(query.FieldByName("contact")->AsString(), query.FieldByName("conrecno")->AsInteger());
  view_.Close(true);
}

void TPickListLogic::ClosePressed() { view_.Close(false); }

void TPickListLogic::Closing() { module_.qryHelpcontact->Close(); }

void ShowHelpForm(int tag) { shell::ShowForm("TfrmHelpform", tag); }

}  // namespace brask::contacts
