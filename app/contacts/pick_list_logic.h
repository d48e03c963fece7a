// The rules of the contact pick list (TfrmHelpform, "Help Display for
// Contacts"): every contact with its company (qryHelpcontact); on show
// the row whose contact is exactly PickResult is made current (no move
// when there is none); "&Select", Enter or a double click answers the
// contact's name, "[" and its record number in PickResult ("Sales
// Office[125") and closes; "Close" leaves PickResult as it was.
#pragma once

#include <string>

namespace brask::shell {
class TdtaMod;
struct TProgramState;
}  // namespace brask::shell

namespace brask::contacts {

class TPickListView {
 public:
  virtual ~TPickListView() = default;
  virtual void FocusGrid() = 0;
  virtual void Close(bool chosen) = 0;
};

class TPickListLogic {
 public:
  TPickListLogic(TPickListView& view, shell::TdtaMod& module, shell::TProgramState& state)
      : view_(view), module_(module), state_(state) {}

  void Show();
  void SelectPressed();
  void ClosePressed();
  // The query is closed when the form goes.
  void Closing();

 private:
  TPickListView& view_;
  shell::TdtaMod& module_;
  shell::TProgramState& state_;
};

// "name[record]".
std::string PickResultText(const std::string& contact, int record);

// Shows the pick list ("TfrmHelpform" of the program's registry) with tag.
void ShowHelpForm(int tag);

}  // namespace brask::contacts
