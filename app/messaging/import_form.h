// TfrmImport, the import form over TImportFormLogic, for the CSV file of a
// mail program (tag 300115: the file name and the column list) or other
// software (tag 300120: the software list and the location); both with
// the source tag, "&Clear Previous Imported Data First", the "YES"
// confirmation, "&Start", "Close", the explanation, the warning labels and
// the status bar with its progress bar.
#pragma once

#include <memory>

#include "app/messaging/import_form_logic.h"
#include "app/shell/job_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QToolButton;

namespace brask::ui {
class TQtMarkedField;
class TWaitCursor;
}  // namespace brask::ui

namespace brask::messaging {

class TfrmImport : public shell::TJobDialog {
 public:
  // The tag (kCsvImportTag, kOtherImportTag) may also be set later,
  // before the form shows.
  TfrmImport(shell::TProgramState& state, shell::TdtaMod& mod, int tag = kCsvImportTag, QWidget* parent = nullptr);
  ~TfrmImport() override;

  TImportFormLogic& Logic() { return logic_; }

  QPlainTextEdit* memMessage;
  QLabel* lblFilename;
  QLineEdit* edtFilename;
  QToolButton* btnFilename;
  QLabel* lblColumns;
  QListWidget* lstBox;
  QLabel* lblSoftware;
  QComboBox* cboSoftware;
  QLabel* lblLocation;
  QLineEdit* dirEdit;
  QToolButton* btnLocation;
  QLineEdit* edtSource;
  QCheckBox* chkClear;
  QLineEdit* edtYes;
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
  void FillColumns();
  void CheckFileName();
  void CheckLocation();
  void CheckSource();
  void SoftwareChanged(const QString& text);
  void StartClicked();
  void Sync();

  TImportFormLogic logic_;
  ui::TQtMarkedField* fileMark_ = nullptr;
  ui::TQtMarkedField* locationMark_ = nullptr;
  ui::TQtMarkedField* sourceMark_ = nullptr;
  bool shown_ = false;
  bool filling_ = false;
  std::unique_ptr<ui::TWaitCursor> wait_;
};

}  // namespace brask::messaging
