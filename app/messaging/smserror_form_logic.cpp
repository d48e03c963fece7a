/*
 * Keeps two edits and one row of the working copy in step. Show has to come first: it sets the
 * mode, opens or appends the row, loads it and creates the caption. SavePressed judges, writes and
 * posts, then closes or, when adding, goes round with a fresh row. The row stays in edit or insert
 * state in between, which lets Closing undo unsaved work, and closed_ shuts out late events.
 */
#include "app/messaging/smserror_form_logic.h"

#include "app/messaging/smsgate_list_logic.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::messaging {

using C = TSmserrdView::TControl;

namespace {

bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

TSmserrdLogic::TSmserrdLogic(TSmserrdView& view, shell::TdtaMod& module, shell::TdtaQry& queries)
    : view_(view), module_(module), queries_(queries) {
  // Save is usable only while no field is marked as bad.
  marks_.OnCountChanged = [this](int count) { view_.SetSaveEnabled(count == 0); };
}

void TSmserrdLogic::NewRow() {
  components::TBRDBQuery& copy = *queries_.qrySmsgate;
  data::TField* gateway = module_.tblSmsgate->FieldByName("record");
  // A gateway that has no record number gives 0.
  const int gatewayRecord = gateway->IsNull() ? 0 : gateway->AsInteger();
  copy.Append();
  copy.FieldByName("record")->SetAsInteger(provisional_++);
  copy.FieldByName("smsgaterecno")->SetAsInteger(gatewayRecord);
  copy.FieldByName("errorcode")->SetAsString("New Code");
  copy.FieldByName("errordesc")->SetAsString("New Description");
}

void TSmserrdLogic::Load() {
  components::TBRDBQuery& copy = *queries_.qrySmsgate;
  view_.SetText(C::Code, copy.FieldByName("errorcode")->AsString());
  view_.SetText(C::Description, copy.FieldByName("errordesc")->AsString());
}

void TSmserrdLogic::Show(int tag) {
  adding_ = tag == kErrorAdd;
  closed_ = false;
  provisional_ = -1;
  marks_.Clear();
  view_.SetSaveEnabled(true);
  if (adding_) {
    NewRow();
  } else {
    queries_.qrySmsgate->Edit();
  }
  Load();
  caption_ = std::make_unique<ui::TAddLoopCaption>(
      std::string(adding_ ? "Adding" : "Changing") + " SMS Gateway Error Data", adding_);
  view_.SetCaption(caption_->Text());
  view_.Focus(C::Code);
}

bool TSmserrdLogic::Validate(C control) {
  const bool code = control == C::Code;
  return marks_.Mark(view_.Field(control), !Blank(view_.Text(control)),
                     code ? "Error code cannot be blank" : "Error description cannot be blank");
}

void TSmserrdLogic::FieldLeft(C control) {
  // Closing the window can also take the focus from a field, which must not be judged then.
  if (!closed_) Validate(control);
}

void TSmserrdLogic::SavePressed() {
  if (closed_) return;
  const bool codeGood = Validate(C::Code);
  // Description is judged first in this test so that both fields get marked even when the code is
  // bad. With both blank, the focus goes to the code.
  if (!Validate(C::Description) || !codeGood) {
    view_.Focus(codeGood ? C::Description : C::Code);
    return;
  }
  components::TBRDBQuery& copy = *queries_.qrySmsgate;
  try {
    if (copy.State() != data::dsEdit && copy.State() != data::dsInsert) copy.Edit();
    copy.FieldByName("errorcode")->SetAsString(view_.Text(C::Code));
    copy.FieldByName("errordesc")->SetAsString(view_.Text(C::Description));
    shell::PostQuery(copy);
  } catch (...) {
    view_.Focus(C::Code);
    // closed_ is still false here, so the user can correct the text and save again.
    throw;
  }
  if (!adding_) {
    closed_ = true;
    view_.Close(true);
    return;
  }
  caption_->Saved();
  view_.SetCaption(caption_->Text());
  // NewRow comes before Load because Load reads the current row; both texts are then selected so
  // that typing replaces the defaults.
  NewRow();
  Load();
  view_.SelectText(C::Code);
  view_.SelectText(C::Description);
  view_.Focus(C::Code);
}

void TSmserrdLogic::CancelPressed() {
  if (closed_) return;
  Closing();
  view_.Close(false);
}

void TSmserrdLogic::Closing() {
  closed_ = true;
  components::TBRDBQuery& copy = *queries_.qrySmsgate;
  // In add mode this drops just the row not yet posted; rows saved earlier in the same opening
  // stay.
  if (copy.State() == data::dsEdit || copy.State() == data::dsInsert) copy.Cancel();
}

}  // namespace brask::messaging
