// TfrmReports, the reports dialog over TReportsLogic: "Output Options"
// (Screen, Printer, File, Export), "Report Options" (Summary, Omit Contact
// Details), "Dates", "Meeting Criteria" (type, No Contact, the count
// range), the PDF and Excel file names, "For&mat" (only while the designer
// is allowed; Shift+F10 asks for it), "&Print", "Cancel", and the status
// bar with its progress bar. The reports print through a report container
// of the dialog's own.
#pragma once

#include <memory>

#include "app/messaging/reports_form_logic.h"
#include "ui/kit_dialog.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStatusBar;
class QToolButton;

namespace brask::shell {
class TdtaMod;
}
namespace brask::ui {
class TQtMarkedField;
class TWaitCursor;
namespace report {
class TReport;
}
}  // namespace brask::ui

namespace brask::messaging {

class TfrmRepcon;

class TfrmReports : public ui::TKitDialog {
 public:
  TfrmReports(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry, QWidget* parent = nullptr);
  ~TfrmReports() override;

  TReportsLogic& Logic() { return logic_; }
  TfrmRepcon& Container() { return *repcon_; }

  QButtonGroup* rdgOutput;
  QRadioButton* rdbOutput[4];
  QGroupBox* grpOption;
  QCheckBox* chkSummary;
  QCheckBox* chkNocontact;
  QGroupBox* grpDate;
  QDateEdit* datDate1;
  QDateEdit* datDate2;
  QGroupBox* grpCriteria2;
  QComboBox* cboType;
  QCheckBox* chkZerocomm;
  QSpinBox* spnFrom;
  QSpinBox* spnTo;
  QLineEdit* edtFilename;
  QToolButton* btnFilename;
  QLineEdit* edtExportfile;
  QToolButton* btnExportfile;
  QPushButton* cmdFormat;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QStatusBar* staBar;
  QLabel* staPanel;
  QProgressBar* gauPrg;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CheckDate1();
  void CheckDate2();
  void CheckCounts(bool to);
  bool CheckFile(bool excel);
  void ChooseOutput(int id);
  void PrintClicked();
  void FormatClicked();
  void DesignerKey();
  void Browse(bool excel);
  void FocusRule();
  void Sync();
  bool Output(const TReportRun& run);
  ui::report::TReport* ReportNamed(const std::string& name);

  TReportsLogic logic_;
  std::unique_ptr<TfrmRepcon> repcon_;
  ui::TQtMarkedField* date2Mark_ = nullptr;
  ui::TQtMarkedField* toMark_ = nullptr;
  ui::TQtMarkedField* pdfMark_ = nullptr;
  ui::TQtMarkedField* excelMark_ = nullptr;
  bool shown_ = false;
  bool filling_ = false;
  std::unique_ptr<ui::TWaitCursor> wait_;
};

}  // namespace brask::messaging
