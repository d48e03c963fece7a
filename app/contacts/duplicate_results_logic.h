// The rules of "Maintain Duplicate Check Results" (TfrmSpamfix): the rows
// of spamchek with their contacts (qrySpamchek, opened on show, closed on
// leaving), and the contact of the current row changed, displayed or
// deleted. Each action needs a row whose conrecno is above 0 and its
// module (200102 change, 200103 display, 200104 delete).
//
// - Delete: a contact with meetings or group memberships is refused with
//   "Contact cannot be deleted because he or she is in-use"; otherwise,
//   after Yes to "Are you sure you want to delete this contact?", the
//   contact, its special occasions and its spamchek rows go, the look-up
//   twin is refreshed and DuplicatesChanged set.
// - Change and Display: the contact form ("TfrmCondet", tag 2 or 3) with
//   CalledFromMain set, on the contact found through the primary index
//   (the contact table cut from its company for the while, its index and
//   link put back on every way out). When a change was saved, the result
//   rows of the contact get its new local part and domain, and a reason
//   with a single "?" in front, however often it changes.
#pragma once

#include <string>

namespace brask::data {
class TDataSource;
}
namespace brask::shell {
class TdtaMod;
class TdtaQry;
class TFormFactory;
struct TProgramState;
}  // namespace brask::shell

namespace brask::contacts {

inline constexpr char kContactInUse[] = "Contact cannot be deleted because he or she is in-use";

class TDuplicateResultsView {
 public:
  virtual ~TDuplicateResultsView() = default;
  virtual void ShowQuery(data::TDataSource* source) = 0;
  virtual void FocusGrid() = 0;
  virtual void SetBusy(bool busy) = 0;
};

class TDuplicateResultsLogic {
 public:
  TDuplicateResultsLogic(TDuplicateResultsView& view, shell::TdtaMod& module, shell::TdtaQry& queries,
                         shell::TProgramState& state, const shell::TFormFactory& forms)
      : view_(view), module_(module), queries_(queries), state_(state), forms_(forms) {}

  void Show();
  void ChangePressed() { OpenContact(2); }
  void DisplayPressed() { OpenContact(3); }
  void DeletePressed();
  void Closing();

 private:
  int Current();
  void OpenContact(int tag);
  // The query opened again on the row of record (or the row number row).
  void Reopen(int conrecno, int row);

  TDuplicateResultsView& view_;
  shell::TdtaMod& module_;
  shell::TdtaQry& queries_;
  shell::TProgramState& state_;
  const shell::TFormFactory& forms_;
};

}  // namespace brask::contacts
