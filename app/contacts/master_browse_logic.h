// The rules of the master-data browse form (TfrmBusibrow): one master
// table (master_tables.h, chosen by the form's tag) in a grid whose rows
// are added, changed and deleted.
//
// - Add and Change (a current row with a record above 0): TableSelector
//   names the table, the module's add or change code is checked, and the
//   detail form ("TfrmBusidet") is shown with tag 1 or 2; TableSelector
//   is "N/A" afterwards and the grid has the focus.
// - Delete (a current row above 0): a row in use is refused with "Cannot
//   delete <word> data because it is in use" (sources and salutations
//   used by a contact; business types, special occasions, areas and towns
//   by IsKeyInUse; groups are never refused); otherwise the delete code is
//   checked and "Are you sure you want to delete this <word>'s data?"
//   asked; Yes deletes the row, and a group's memberships with it.
// - Groups only: "C&ontacts" opens group membership ("TfrmAssign", tag
//   500620) for the current group once 500620 is granted.
#pragma once

#include <string>

#include "app/contacts/master_tables.h"

namespace brask::data {
class TDataSource;
}
namespace brask::components {
class TBRDBTable;
}
namespace brask::shell {
class TdtaMod;
class TFormFactory;
struct TProgramState;
}  // namespace brask::shell

namespace brask::contacts {

// The group membership form's module code.
constexpr int kGroupMembershipModule = 500620;

class TMasterBrowseView {
 public:
  virtual ~TMasterBrowseView() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetHelpContext(int context) = 0;
  virtual void ShowTable(data::TDataSource* source) = 0;
  virtual void ShowAssign(bool shown) = 0;
  virtual void FocusGrid() = 0;
  virtual void SetBusy(bool busy) = 0;
};

// The component of a master table and its look-up twin, and the data
// source of the first.
components::TBRDBTable& MasterComponent(shell::TdtaMod& module, const TMasterTable& master);
components::TBRDBTable& MasterTwin(shell::TdtaMod& module, const TMasterTable& master);
data::TDataSource* MasterSource(shell::TdtaMod& module, const TMasterTable& master);

class TMasterBrowseLogic {
 public:
  TMasterBrowseLogic(TMasterBrowseView& view, shell::TdtaMod& module, shell::TProgramState& state,
                     const shell::TFormFactory& forms)
      : view_(view), module_(module), state_(state), forms_(forms) {}

  void Show(int tag);
  const TMasterTable& Master() const { return *master_; }
  void AddPressed();
  void ChangePressed();
  void DeletePressed();
  void AssignPressed();
  // Whether the row of record is used elsewhere (see above).
  bool InUse(int record);

 private:
  void OpenDetail(int tag, int code);
  int Current();

  TMasterBrowseView& view_;
  shell::TdtaMod& module_;
  shell::TProgramState& state_;
  const shell::TFormFactory& forms_;
  const TMasterTable* master_ = &MasterTables().front();
};

}  // namespace brask::contacts
