// TfrmAssign, "Manage Contacts In Groups": the window of
// group_membership_logic.h. "&Group:" (the groups), the contacts with
// "Contact's Name", "Company's Name" and the "Selected" tick (the record
// number hidden), the member count, the note "(Right click on contact's
// name for options)", a progress bar shown while it works, "Select &All",
// "&Deselect All" and "Close"; a right click on a contact offers "&Search
// Contact In Other Groups", "&Unassign Contact From All Groups" and
// "&Assign Contact To All Groups".
#pragma once

#include "app/contacts/group_membership_logic.h"
#include <memory>

#include "ui/kit_dialog.h"
#include "ui/wait_cursor.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;

namespace brask::contacts {

class TMemberModel;

class TfrmAssign : public ui::TKitDialog, private TGroupMembershipView {
 public:
  TfrmAssign(shell::TdtaMod& module, shell::TdtaQry& queries, QWidget* parent = nullptr);
  ~TfrmAssign() override;

  QComboBox* cboGroup;
  QTableView* grdContacts;
  QLabel* lblCount;
  QLabel* lblNote;
  QProgressBar* prgProgress;
  QPushButton* cmdSelectAll;
  QPushButton* cmdDeselectAll;
  QPushButton* cmdCancel;
  QMenu* mnuContact;
  QAction* mnuSearch;
  QAction* mnuUnassign;
  QAction* mnuAssign;

  TGroupMembershipLogic& Logic() { return logic_; }
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BeginReset() override;
  void EndReset() override;
  void RowChanged(int row) override;
  void SetCountText(const std::string& text) override;
  void SetGroupText(const std::string& name) override;
  void ProgressStart(int maximum) override;
  void ProgressStep(int position) override;
  void ProgressEnd() override;
  void SetBusy(bool busy) override;
  void ShowRow(int row, bool focus) override;
  int CurrentRow() const override;
  void ProcessEvents() override;
  void FillGroups();

  TGroupMembershipLogic logic_;
  TMemberModel* model_;
  bool shown_ = false;
  bool closing_ = false;
  bool filling_ = false;
  std::unique_ptr<ui::TWaitCursor> wait_;
};

}  // namespace brask::contacts
