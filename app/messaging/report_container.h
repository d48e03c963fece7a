// TfrmRepcon ("Report Container"): the program's report objects, the data
// each walks and the handlers bound to the component names their
// templates keep. It is made once at start-up, after the data modules, and
// is never shown. The reports dialog and the send dialog's labels pick a
// report, point it at its template (CheckReportFile), load it, choose a
// device and print:
//
//   TfrmRepcon& repcon = ...;
//   if (!CheckReportFile(repcon.ppList.TemplateFileName, "repList.rtm")) return;
//   repcon.ppList.LoadTemplate();
//   ProgramState().ReportTitle = "Detailed Contact List For ...";
//   repcon.OmitContactDetails = chkNocontact;   // ppList and ppSumlist only
//   dtaQry.qryList->Open();
//   repcon.ppList.Device = report::TReportDevice::PdfFile;   // or Screen, Printer
//   repcon.ppList.OutputFile = "CONTACT.PDF";
//   repcon.ppList.Print();
//
// | report      | rows (query of the query module) | template       |
// | ppList      | qryList                          | "repList.rtm"  |
// | ppSumlist   | qryList                          | "repSList.rtm" |
// | ppNocomm    | qryConvisit                      | "repNocom.rtm" |
// | ppConcomm   | qryConvisit                      | "repCocom.rtm" |
// | ppRefprov   | qryRefprov                       | "repRefer.rtm" |
// | ppCreminder | qryCreminder                     | "repCrmd.rtm"  |
// | ppBday      | qryBday                          | "repBday.rtm"  |
// | ppReport    | qryMaillbl (mailing labels)      | "repMail2.rtm" |
// Every report also reads the preferences row as the source "prefer"
// (its header shows prefer.coname).
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>
#include <unordered_map>

#include "ui/report/report.h"
#include "ui/report/report_data.h"

namespace brask::shell {
class TdtaMod;
class TdtaQry;
}  // namespace brask::shell

namespace brask::messaging {

// Who may open the designer: the reports dialog's templates only after
// the designer password; the label template as it is.
enum class TDesignerAccess { Open, RequirePassword };

class TfrmRepcon {
 public:
  // The queries of qry and the preferences table of mod feed the reports;
  // both must outlive the container. The shipped templates the data folder
  // (ProgramState().DataDir) lacks are written into it, and every report
  // points at its default template there.
  TfrmRepcon(shell::TdtaQry& qry, shell::TdtaMod& mod);
  TfrmRepcon(const TfrmRepcon&) = delete;
  TfrmRepcon& operator=(const TfrmRepcon&) = delete;

  static constexpr const char* Caption() { return "Report Container"; }

  ui::report::TReport ppList{"ppList"};
  ui::report::TReport ppSumlist{"ppSumlist"};
  ui::report::TReport ppNocomm{"ppNocomm"};
  ui::report::TReport ppConcomm{"ppConcomm"};
  ui::report::TReport ppRefprov{"ppRefprov"};
  ui::report::TReport ppCreminder{"ppCreminder"};
  ui::report::TReport ppBday{"ppBday"};
  ui::report::TReport ppReport{"ppReport"};

  // The reports dialog's "Omit Contact Details": ppList and ppSumlist
  // leave the contacts out while it is set.
  bool OmitContactDetails = false;

  // Opens the template designer (ppDesigner) for report. With
  // RequirePassword and DesignerAllowed off, DesignerPrompt asks first;
  // false when the designer stayed closed.
  bool ShowDesigner(ui::report::TReport& report, TDesignerAccess access, QWidget* parent = nullptr);
  // The designer password prompt; it sets ProgramState().DesignerAllowed.
  // ShowFormatForm at first; empty: nobody is asked and the designer stays
  // closed.
  std::function<void()> DesignerPrompt;
  // The designer window itself (tests put a recorder here).
  std::function<void(ui::report::TReport&, QWidget*)> Designer;

  // --- Event handlers (bound in the constructor by component name) ---
  // Title labels: the program's ReportTitle.
  void TitleGetText(ui::report::TReportContext& context, QString& text);
  // Group footers: their report variable counts one more group.
  void GroupFooterBeforeGenerate(ui::report::TReportContext& context, const QString& variable);
  void CompaniesGetText(ui::report::TReportContext& context, const QString& variable, QString& text);
  void CountsGetText(ui::report::TReportContext& context, const QString& variable, QString& text);
  void DatesGetText(ui::report::TReportContext& context, const QString& variable, QString& text);
  void ContactsGetText(ui::report::TReportContext& context, const QString& variable, QString& text);
  void CommunicationsGetText(ui::report::TReportContext& context, const QString& variable, QString& text);
  void ppListBeforePrint(ui::report::TReportContext& context);
  void ppSumlistBeforePrint(ui::report::TReportContext& context);
  // Fills memFestival with the contact's special occasions, one a line.
  void ppListdetBeforeGenerate(ui::report::TReportContext& context);
  void dbtSexGetText(ui::report::TReportContext& context, QString& text);
  void lblbdayadjPrint(ui::report::TReportContext& context, bool& visible);

 private:
  void Bind();
  // Every contact's special occasions, read once per run of ppList.
  void LoadFestivals();

  shell::TdtaQry& qry_;
  ui::report::TDataSetReportData pDblist;
  ui::report::TDataSetReportData pDbconvisit;
  ui::report::TDataSetReportData pDbrefprov;
  ui::report::TDataSetReportData pDbcreminder;
  ui::report::TDataSetReportData pDbbday;
  ui::report::TDataSetReportData pDball;
  ui::report::TDataSetReportData pDbprefer;
  std::unordered_map<int, QStringList> festivals_;
};

// n + singular when n is 1, else n + plural, then " listed.":
// ListedText(2, " compan", "y", "ies") is "2 companies listed.".
QString ListedText(int n, const char* stem, const char* one, const char* many);

}  // namespace brask::messaging
