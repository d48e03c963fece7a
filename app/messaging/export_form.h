// TfrmExport, the export of the selected contacts ("Export Selected
// Data") over TExportFormLogic: the field list (check marks, reordered by
// dragging, "Se&lect All" and "&Deselect All"), the radio group "Export
// Formats", the file name with its browse button, the options "Options
// (If Direct Fields Selected)", "Exp&ort" and "Cancel", and the status
// bar with its progress bar.
#pragma once

#include <memory>

#include "app/messaging/export_form_logic.h"
#include "app/shell/job_dialog.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QToolButton;

namespace brask::ui {
class TQtMarkedField;
class TWaitCursor;
}  // namespace brask::ui

namespace brask::messaging {

class TfrmExport : public shell::TJobDialog {
 public:
  TfrmExport(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry, QWidget* parent = nullptr);
  ~TfrmExport() override;

  TExportFormLogic& Logic() { return logic_; }

  QListWidget* lstFields;
  QPushButton* cmdSelectAll;
  QPushButton* cmdDeselectAll;
  QButtonGroup* rdgExport;
  QRadioButton* rdbFormats[6];
  QLineEdit* edtFilename;
  QToolButton* btnBrowse;
  QCheckBox* chkDphone;
  QCheckBox* chkDfax;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QStatusBar* staBar;
  QLabel* staPanel;
  QProgressBar* gauPrg;

 protected:
  void showEvent(QShowEvent* event) override;
  bool JobRunning() const override { return logic_.Running(); }
  void CloseJob() override;

 private:
  void FillList();
  void CheckList();
  void CheckFileName();
  void ChooseFormat(int index);
  void ExportClicked();
  void Browse();
  void Sync();

  TExportFormLogic logic_;
  ui::TQtMarkedField* listMark_ = nullptr;
  ui::TQtMarkedField* fileMark_ = nullptr;
  bool shown_ = false;
  bool filling_ = false;
  std::unique_ptr<ui::TWaitCursor> wait_;
};

}  // namespace brask::messaging
