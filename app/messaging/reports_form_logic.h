// The rules of the reports dialog (TfrmReports): one dialog for six
// reports, chosen by the opener's code: 600000 meeting analysis, 600005
// and 600010 referral analysis of provisions and receipts, 600015 contact
// reminder, 600020 birthday list, anything else the contact list
// (detailed or summary; the selection form opens it with 0).
//
// - Each kind extracts its rows by SQL into its query of the query module
//   (qryConvisit, qryRefprov, qryCreminder, qryBday, qryList), partly
//   through three scratch tables of the data folder, sets ReportTitle, and
//   sends the query to the screen, the printer or a PDF file through its
//   report of the report container (OnOutput, installed by the window),
//   or writes it as an Excel file with the kind's columns and titles.
// - The data query's SQL text is restored, the scratch tables are deleted
//   and the status returns to "Ready" after every run, whatever happened.
// - Dates: blank starting date = the first of the month, blank ending date
//   = today; the ending date may not lie before the starting date, and for
//   the reminder and birthday lists not after 31 December of the starting
//   year. Counts: blanks take the spin limits; To below From is refused.
// - File names are used as typed (the case kept, since Linux paths are
//   case-sensitive): a blank name takes the kind's default, double quotes
//   are dropped, ".PDF" (".XLS") is appended unless the name holds it in
//   any case, and an existing file is replaced only after the question.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dataset/value_types.h"

namespace brask::components {
class TBRDBQuery;
}
namespace brask::shell {
struct TProgramState;
class TdtaQry;
}  // namespace brask::shell

namespace brask::messaging {

inline constexpr int kMeetingAnalysisCode = 600000;
inline constexpr int kReferralProvisionsCode = 600005;
inline constexpr int kReferralReceiptsCode = 600010;
inline constexpr int kContactReminderCode = 600015;
inline constexpr int kBirthdayListCode = 600020;

enum class TReportKind { MeetingAnalysis, ReferralProvisions, ReferralReceipts, ContactReminder, BirthdayList, ContactList };
enum class TReportOutput { Screen, Printer, File, Export };

TReportKind ReportKindOf(int code);

// The meeting types of "T&ype:", "All" first.
const std::vector<std::string>& MeetingTypes();

// A date as the program shows it ("dd/mm/yyyy").
std::string ProgramDateText(data::TDateTime date);

// The day a birthday (or first-contact day) falls on in year: its day
// and month in that year, 29 February becoming 28 February when the year
// is not a leap year.
data::TDateTime DayInYear(data::TDateTime base, int year);

// One column of the Excel export: the query's field and its title.
struct TExportColumn {
  std::string Field;
  std::string Title;
};

// What the window's report container prints.
struct TReportRun {
  std::string Report;    // "ppBday", "ppList", ...
  std::string Template;  // "repBday.rtm", ... (in the data folder)
  TReportOutput Output = TReportOutput::Screen;
  std::string PdfPath;   // File: the PDF to write
  bool OmitContactDetails = false;
};

class TReportsLogic {
 public:
  TReportsLogic(shell::TProgramState& state, shell::TdtaQry& qry) : state_(state), qry_(qry) {}

  // The opener's code, before the first show.
  void SetTag(int code);
  TReportKind Kind() const { return kind_; }
  std::string Caption() const;
  // The first show: dates, file names, the report and its template. False
  // when the template is missing (its error box shown): the dialog closes.
  bool FirstShow();

  // Which groups the kind shows.
  bool DatesShown() const { return kind_ != TReportKind::ContactList; }
  bool MeetingCriteriaShown() const { return kind_ == TReportKind::MeetingAnalysis; }
  bool OptionsShown() const { return kind_ == TReportKind::ContactList; }
  // "Birthdays Falling Between" for the birthday list, else "Dates".
  std::string DateGroupCaption() const;
  bool FormatVisible() const;

  // --- Report options (false: the new template is missing; the dialog
  // closes) ---
  bool SetSummary(bool on);
  bool Summary() const { return summary_; }
  void SetOmitContactDetails(bool on) { omit_ = on; }
  bool OmitContactDetails() const { return omit_; }
  bool SetNoContact(bool on);
  bool NoContact() const { return noContact_; }
  bool CountsEnabled() const { return !noContact_; }
  // The current report and template ("ppList", "repList.rtm").
  const std::string& ReportName() const { return report_; }
  const std::string& TemplateName() const { return template_; }

  // --- Fields. Each Check judges the field as leaving it does and
  // answers the message that marks it bad ("" when good); blanks are
  // filled in first. ---
  std::optional<data::TDateTime> Date1, Date2;
  std::string CheckDate1();
  std::string CheckDate2();
  static constexpr int kCountMin = 1, kCountMax = 999999;
  std::optional<int> CountFrom = 1, CountTo = 999998;
  std::string CheckCountFrom();
  std::string CheckCountTo();
  std::string MeetingType = "All";

  TReportOutput Output() const { return output_; }
  void SetOutput(TReportOutput output) { output_ = output; }
  bool PdfEnabled() const { return output_ == TReportOutput::File; }
  bool ExcelEnabled() const { return output_ == TReportOutput::Export; }
  std::string PdfName, ExcelName;
  // Judges the PDF (excel false) or Excel name: the name is rewritten as
  // above; an existing file asks before it may be replaced. Leaving the
  // Excel name also chooses Export.
  std::string CheckFileName(bool excel);
  // Entering the Excel edit: its name is judged again before the next run.
  void EnterExcelName() { excelChecked_ = false; }
  bool FileNameChecked(bool excel) const { return excel ? excelChecked_ : pdfChecked_; }
  const std::string& DefaultPdfName() const { return defaultPdf_; }
  const std::string& DefaultExcelName() const { return defaultExcel_; }

  // The whole run after the window found every field good: extraction,
  // output, clean-up. False when nothing was put out (no data, cancelled
  // or failed: a failure shows its message in an "Error" box).
  bool Run();

  // The Excel columns of the kind (at most 21).
  std::vector<TExportColumn> ExportColumns() const;
  // The query the kind's report walks.
  components::TBRDBQuery& DataQuery() const;

  bool Running() const { return running_; }
  const std::string& Status() const { return status_; }
  int64_t ProgressMax() const { return progressMax_; }
  int64_t Progress() const { return progress_; }

  // Prints run through the report container; false when cancelled.
  std::function<bool(const TReportRun& run)> OnOutput;
  std::function<void()> OnChanged;
  std::function<void(bool busy)> OnBusy;

 private:
  void Changed();
  void SetStatus(const std::string& status);
  // Points the report at a template of the data folder; false (with the
  // error box) when it is missing.
  bool UseTemplate(const std::string& report, const std::string& templateName);
  std::string Path(const std::string& name) const;
  // The extraction of each kind; false when there is nothing to print.
  bool ExtractMeetings(const std::vector<std::string>& scratch);
  bool ExtractReferrals();
  bool ExtractDays(const std::vector<std::string>& scratch);
  bool ExtractList(const std::vector<std::string>& scratch);
  void ExportExcel();
  void NoData();

  shell::TProgramState& state_;
  shell::TdtaQry& qry_;
  int code_ = 0;
  TReportKind kind_ = TReportKind::ContactList;
  std::string report_, template_;
  std::string defaultPdf_, defaultExcel_;
  bool summary_ = false;
  bool omit_ = false;
  bool noContact_ = true;
  TReportOutput output_ = TReportOutput::Screen;
  bool pdfChecked_ = false;
  bool excelChecked_ = false;
  bool running_ = false;
  std::string status_ = "Ready";
  int64_t progressMax_ = 100;
  int64_t progress_ = 0;
};

}  // namespace brask::messaging
