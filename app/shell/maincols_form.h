// TfrmMaincols, "Select Columns For Main Window Display": the window of the
// column manager's rules (maincols_form_logic.h). A grid grdColumns of the
// catalogue grouped by table (the groups in ascending order) with the
// columns "Description" (read-only), "Title" and "Align" (editable; the
// alignment shown centred in capitals, one letter) and "Display" (a tick);
// under it the text "Valid letters for title alignment are L, C or R";
// buttons "Sa&ve" (cmdOK) and "Cancel" (cmdCancel, also Esc).
#pragma once

#include "app/shell/maincols_form_logic.h"
#include "ui/kit_dialog.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace brask::shell {

class TfrmMaincols : public ui::TKitDialog, private TMaincolsFormView {
 public:
  TfrmMaincols(TdtaMod& mod, TdtaQry& qry, TProgramState& state, QWidget* parent = nullptr);
  ~TfrmMaincols() override;

  QTreeWidget* grdColumns;
  QLabel* lblAlign;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  // The grid's item of a catalogue row.
  QTreeWidgetItem* Item(int row) const;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowRows() override;
  void ShowRow(int row) override;
  void BeginWait() override;
  void EndWait() override;
  void Close(bool saved) override;
  void ItemChanged(QTreeWidgetItem* item, int column);

  TMaincolsFormLogic logic_;
  std::vector<QTreeWidgetItem*> items_;
  bool shown_ = false;
  bool filling_ = false;
  bool closing_ = false;
};

}  // namespace brask::shell
