// TReportDesigner ("QUILM Brask Report Writer"): the template of one
// report as its JSON text in an editor. Save reads the text as a template
// first and writes the file only when it is valid (else the error box
// names the place and the problem and the caret goes there when the text
// is no JSON); the report then holds the saved template. Closing with
// unsaved changes asks whether to save them.
//
// Its own settings (window geometry, editor font size) live in the user's
// configuration location (SettingsPath), never in the program's folder.
// Who may open it is the caller's decision (the designer password).
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace brask::ui {
class TMessageDialogs;
}

namespace brask::ui::report {

class TReport;

class TReportDesigner : public QDialog {
 public:
  // Reads report.TemplateFileName (a file that cannot be read is an
  // error box and an empty text). dialogs must outlive the designer.
  TReportDesigner(TReport& report, TMessageDialogs& dialogs, QWidget* parent = nullptr);
  ~TReportDesigner() override;

  // Checks and writes the text; false (after an error box) when it is no
  // valid template or the file cannot be written.
  bool Save();
  bool Modified() const;

  // "<configuration location>/report_designer.ini".
  static QString SettingsPath();

  QLabel* lblFile;
  QPlainTextEdit* memTemplate;
  QToolButton* cmdSave;
  QToolButton* cmdClose;

 protected:
  // Also what closing the window does.
  void reject() override;

 private:
  bool MayClose();
  void SaveSettings();

  TReport& report_;
  TMessageDialogs& dialogs_;
};

// Shows the designer for report modally with Qt message boxes.
void ShowReportDesigner(TReport& report, QWidget* parent = nullptr);

}  // namespace brask::ui::report
