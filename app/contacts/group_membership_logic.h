// The rules of "Manage Contacts In Groups" (TfrmAssign): every contact
// with a tick for membership in the current group (the current row of
// tblGroup); each tick is written straight into groupdet.
//
// - Loading (on show and when a group is picked): the contact list
//   (qryGroupdet) read afresh, the group's members ticked; the label
//   "<n> contact(s) in group".
// - A tick appends the group's groupdet row for the contact unless it is
//   there; an untick deletes it when it is there (a row removed elsewhere
//   meanwhile changes only the tick and the count). The count never goes
//   below 0.
// - Select All appends the rows that are missing; Deselect All deletes
//   every row of the group (also of contacts no longer listed).
// - The pop-up menu: the groups of a contact ("Contact is NOT present in
//   any group" / "Contact is present in the following group:-" and the
//   names), or, after asking, the contact put into every group or taken
//   out of all ("Assignment process completed successfully").
// Long steps move the progress bar and show the hourglass.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace brask::shell {
class TdtaMod;
class TdtaQry;
}  // namespace brask::shell

namespace brask::contacts {

struct TMemberRow {
  int Record = 0;
  std::string Contact;
  std::string Company;
  bool Selected = false;
};

class TGroupMembershipView {
 public:
  virtual ~TGroupMembershipView() = default;
  // The rows are about to change wholesale / have changed.
  virtual void BeginReset() = 0;
  virtual void EndReset() = 0;
  // One row's tick changed.
  virtual void RowChanged(int row) = 0;
  virtual void SetCountText(const std::string& text) = 0;
  virtual void SetGroupText(const std::string& name) = 0;
  virtual void ProgressStart(int maximum) = 0;
  virtual void ProgressStep(int position) = 0;
  // Position 0, maximum 100, hidden.
  virtual void ProgressEnd() = 0;
  // Hourglass and the form disabled.
  virtual void SetBusy(bool busy) = 0;
  // The grid focused and on row (when there are rows).
  virtual void ShowRow(int row, bool focus) = 0;
  virtual int CurrentRow() const = 0;
  // Pending window events (the progress bar repaints).
  virtual void ProcessEvents() = 0;
};

// "0 contacts in group", "1 contact in group", "2 contacts in group".
std::string MemberCountText(int count);

class TGroupMembershipLogic {
 public:
  TGroupMembershipLogic(TGroupMembershipView& view, shell::TdtaMod& module, shell::TdtaQry& queries)
      : view_(view), module_(module), queries_(queries) {}

  // First show: the current group's name and its ticks.
  void Show();
  // The groups of the drop-down: record and name, in tblGroup's order.
  std::vector<std::pair<int, std::string>> Groups();
  void GroupPicked(int record);
  int Group() const { return group_; }

  const std::vector<TMemberRow>& Rows() const { return rows_; }
  int Count() const { return count_; }
  void SetTicked(int row, bool ticked);
  void SelectAll();
  void DeselectAll();
  void SearchGroups(int row);
  void AssignAll(int row);
  void UnassignAll(int row);
  void Closing();

 private:
  void LoadTicks();
  void UpdateLabel();
  bool FindMembership(int group, int contact);
  void AppendMembership(int group, int contact);
  void SetAll(bool ticked);

  TGroupMembershipView& view_;
  shell::TdtaMod& module_;
  shell::TdtaQry& queries_;
  std::vector<TMemberRow> rows_;
  std::unordered_map<int, int> row_of_;  // contact record -> row
  int group_ = 0;
  int count_ = 0;
};

}  // namespace brask::contacts
