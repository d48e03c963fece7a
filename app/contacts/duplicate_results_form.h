// TfrmSpamfix, "Maintain Duplicate Check Results": the window of
// duplicate_results_logic.h. The grid (grdGrid: "Contact", "Handphone",
// "Local-Part", "Domain", "Reason"; read-only), "&Change" (also Enter or
// a double click), "&Display", "De&lete" (also Del) and "Close" (also Esc).
#pragma once

#include <memory>

#include "app/contacts/duplicate_results_logic.h"
#include "ui/kit_dialog.h"
#include "ui/wait_cursor.h"

class QPushButton;

namespace brask::ui {
class TDataGrid;
}

namespace brask::contacts {

class TfrmSpamfix : public ui::TKitDialog, private TDuplicateResultsView {
 public:
  TfrmSpamfix(shell::TdtaMod& module, shell::TdtaQry& queries, shell::TProgramState& state,
              const shell::TFormFactory& forms, QWidget* parent = nullptr);
  ~TfrmSpamfix() override;

  ui::TDataGrid* grdGrid;
  QPushButton* cmdChange;
  QPushButton* cmdDisplay;
  QPushButton* cmdDelete;
  QPushButton* cmdCancel;

  TDuplicateResultsLogic& Logic() { return logic_; }
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowQuery(data::TDataSource* source) override;
  void FocusGrid() override;
  void SetBusy(bool busy) override;

  TDuplicateResultsLogic logic_;
  std::unique_ptr<ui::TWaitCursor> wait_;
  bool shown_ = false;
  bool closing_ = false;
};

}  // namespace brask::contacts
