/*
 * Decides what each kind of report is called, which query feeds it and which rows it gets, and
 * runs it. SetTag picks the kind and FirstShow its start values; the checks then fill in or refuse
 * the dates, counts and file names. Run calls one of four extracts, which set the title and leave
 * the kind's query open on the wanted rows, and the export or the OnOutput callback reads those
 * rows. Several extracts work through scratch tables or replace the query's SQL text, so Run
 * restores the text and deletes the tables after success and failure alike.
 */
#include "app/messaging/reports_form_logic.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "app/messaging/dataset_row_source.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_qry.h"
#include "app/shell/message_boxes.h"
#include "app/shell/module_access.h"
#include "app/shell/program_clock.h"
#include "app/shell/program_state.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "platform/dataset/field.h"
#include "platform/export/export_writer.h"

namespace brask::messaging {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoData = "No data available within criteria selected";
// Rows between two progress updates in the row loops: with 1200 rows the gauge moves at 500 and at
// 1000.
constexpr int64_t kRefreshEvery = 500;

struct TKindData {
  TReportKind Kind;
  const char* Caption;
  const char* Report;
  const char* Template;
  const char* Pdf;
  const char* Excel;
};

const TKindData kKinds[] = {
    {TReportKind::MeetingAnalysis, "Print Meeting Analysis Report", "ppNocomm", "repNocom.rtm", "MEETANLY.PDF",
     "MEETANLY.XLS"},
    {TReportKind::ReferralProvisions, "Print Referral Analysis Report For Provisions", "ppRefprov", "repRefer.rtm",
     "REFPROV.PDF", "REFPROV.XLS"},
    {TReportKind::ReferralReceipts, "Print Referral Analysis Report For Receipts", "ppRefprov", "repRefer.rtm",
     "REFRCT.PDF", "REFRCT.XLS"},
    {TReportKind::ContactReminder, "Print Contact Reminder Report", "ppCreminder", "repCrmd.rtm", "CONRMD.PDF",
     "CONRMD.XLS"},
    {TReportKind::BirthdayList, "Print Birthday List", "ppBday", "repBday.rtm", "BDAY.PDF", "BDAY.XLS"},
    {TReportKind::ContactList, "Print Contact List", "ppList", "repList.rtm", "CONTACT.PDF", "CONTACT.XLS"},
};

const TKindData& KindData(TReportKind kind) {
  for (const TKindData& k : kKinds)
    if (k.Kind == kind) return k;
  // Index 5 is the contact list, the same fallback as in ReportKindOf; a row put in before it
  // would change the fallback.
  return kKinds[5];
}

std::string Trim(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::string Quoted(const std::string& scratch) { return "\"" + scratch + "\""; }

// A scratch table's name without its ".dat", as the table copy takes it.
std::string TableBase(const std::string& scratch) {
  // "abc.dat" gives "abc"; a bare ".dat" is returned unchanged rather than as an empty name.
  return scratch.size() > 4 && scratch.ends_with(".dat") ? scratch.substr(0, scratch.size() - 4) : scratch;
}

exchange::FieldType ExportType(data::TFieldType type) {
  switch (type) {
    case data::ftSmallint:
    case data::ftInteger:
    case data::ftWord:
    case data::ftAutoInc:
    case data::ftLargeint:
      return exchange::FieldType::Integer;
    case data::ftFloat:
    case data::ftCurrency:
    case data::ftBCD:
      return exchange::FieldType::Float;
    case data::ftDate:
      return exchange::FieldType::Date;
    case data::ftDateTime:
      return exchange::FieldType::DateTime;
    case data::ftBoolean:
      return exchange::FieldType::Boolean;
    default:
      return exchange::FieldType::Text;
  }
}

// The rows of a dataset under column titles of their own: the writers
// title each column with its field's name.
class TTitledRows : public exchange::RowSource {
 public:
  // Titles go to fields by position, so columns must be in the same order as the fields of rows.
  // Only this copy is renamed; rows keeps its field names for reading the values, and must outlive
  // this object.
  TTitledRows(TDataSetRowSource& rows, const std::vector<TExportColumn>& columns) : rows_(rows) {
    fields_ = rows.Fields();
    for (size_t i = 0; i < fields_.size() && i < columns.size(); ++i) fields_[i].Name = columns[i].Title;
  }
  const std::vector<exchange::Field>& Fields() const override { return fields_; }
  bool Next(std::vector<exchange::Value>& row) override { return rows_.Next(row); }

 private:
  TDataSetRowSource& rows_;
  std::vector<exchange::Field> fields_;
};

}  // namespace

TReportKind ReportKindOf(int code) {
  switch (code) {
    case kMeetingAnalysisCode:
      return TReportKind::MeetingAnalysis;
    case kReferralProvisionsCode:
      return TReportKind::ReferralProvisions;
    case kReferralReceiptsCode:
      return TReportKind::ReferralReceipts;
    case kContactReminderCode:
      return TReportKind::ContactReminder;
    case kBirthdayListCode:
      return TReportKind::BirthdayList;
    default:
      return TReportKind::ContactList;
  }
}

// "All" stands for no restriction and is turned into a range by ExtractMeetings; the others are
// compared with visit.commtype as they stand, so their spelling must match the stored values.
const std::vector<std::string>& MeetingTypes() {
  static const std::vector<std::string> types = {"All", "Telephone", "E-Mail", "Visit", "Mail", "Facsimile", "SMS"};
  return types;
}

std::string ProgramDateText(data::TDateTime date) { return data::DateToText(date); }

// Moves a date into the given year and drops its time of day. 29 February 1984 becomes 28 February
// in 2023 but stays the 29th in 2024; EncodeDate would otherwise be handed a day that does not
// exist.
data::TDateTime DayInYear(data::TDateTime base, int year) {
  int y = 0, m = 0, d = 0;
  data::DecodeDate(base, y, m, d);
  if (m == 2 && d == 29 && !IsLeapYear(year)) d = 28;
  return data::EncodeDate(year, m, d);
}

void TReportsLogic::SetTag(int code) {
  code_ = code;
  kind_ = ReportKindOf(code);
}

std::string TReportsLogic::Caption() const { return KindData(kind_).Caption; }

std::string TReportsLogic::DateGroupCaption() const {
  return kind_ == TReportKind::BirthdayList ? "Birthdays Falling Between" : "Dates";
}

bool TReportsLogic::FormatVisible() const { return state_.DesignerAllowed; }

// "BDAY.PDF" goes into the data folder; a name starting with a slash is taken as a full path and
// left alone.
std::string TReportsLogic::Path(const std::string& name) const {
  return !name.empty() && name[0] == '/' ? name : state_.DataDir + "/" + name;
}

// Records the report and template even when the file is missing; false tells the dialog to close.
// The path found is dropped here, as the dialog looks it up again for the report it prints.
bool TReportsLogic::UseTemplate(const std::string& report, const std::string& templateName) {
  report_ = report;
  template_ = templateName;
  std::string file;
  return shell::CheckReportFile(file, templateName);
}

// Sets the start values for the kind chosen by SetTag. On 17 March the dates become 1 March to 17
// March; for a kind without dates they are left as they were.
bool TReportsLogic::FirstShow() {
  const TKindData& k = KindData(kind_);
  defaultPdf_ = k.Pdf;
  defaultExcel_ = k.Excel;
  PdfName = defaultPdf_;
  ExcelName = defaultExcel_;
  summary_ = false;
  omit_ = false;
  noContact_ = true;
  output_ = TReportOutput::Screen;
  pdfChecked_ = excelChecked_ = false;
  if (DatesShown()) {
    const data::TDateTime today = shell::Today();
    int y = 0, m = 0, d = 0;
    data::DecodeDate(today, y, m, d);
    Date1 = data::EncodeDate(y, m, 1);
    Date2 = today;
  }
  return UseTemplate(k.Report, k.Template);
}

bool TReportsLogic::SetSummary(bool on) {
  summary_ = on;
  return on ? UseTemplate("ppSumlist", "repSList.rtm") : UseTemplate("ppList", "repList.rtm");
}

bool TReportsLogic::SetNoContact(bool on) {
  noContact_ = on;
  return on ? UseTemplate("ppNocomm", "repNocom.rtm") : UseTemplate("ppConcomm", "repCocom.rtm");
}

std::string TReportsLogic::CheckDate1() {
  if (!Date1) {
    int y = 0, m = 0, d = 0;
    data::DecodeDate(shell::Today(), y, m, d);
    Date1 = data::EncodeDate(y, m, 1);
  }
  return {};
}

std::string TReportsLogic::CheckDate2() {
  if (!Date2) Date2 = shell::Today();
  CheckDate1();
  if (*Date2 < *Date1) return "Ending date must be later than or equal to starting date";
  // These two kinds move each contact's date into the starting date's year, so a range running
  // into the next year would miss its January days. From 10 November 2024, an ending date of 5
  // January 2025 is refused; 31 December 2024 is the last allowed.
  if (kind_ == TReportKind::ContactReminder || kind_ == TReportKind::BirthdayList) {
    int y = 0, m = 0, d = 0;
    data::DecodeDate(*Date1, y, m, d);
    const data::TDateTime last = data::EncodeDate(y, 12, 31);
    if (*Date2 > last) return "Ending date must be earlier than or equal " + ProgramDateText(last);
  }
  return {};
}

std::string TReportsLogic::CheckCountFrom() {
  if (!CountFrom) CountFrom = kCountMin;
  return {};
}

std::string TReportsLogic::CheckCountTo() {
  if (!CountTo) CountTo = kCountMax;
  CheckCountFrom();
  if (*CountTo < *CountFrom) return "Ending count must be greater than or equal to the starting count";
  return {};
}

// Tidies the name in place, then asks before an existing file is overwritten. An empty name takes
// the kind's default, double quotes are removed, and the extension is added unless the name has it
// in upper or lower case: "list" becomes "list.PDF", "list.pdf" stays.
std::string TReportsLogic::CheckFileName(bool excel) {
  std::string& name = excel ? ExcelName : PdfName;
  if (name.empty()) name = excel ? defaultExcel_ : defaultPdf_;
  name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
  const std::string extension = excel ? ".XLS" : ".PDF";
  if (Upper(name).find(extension) == std::string::npos) name += extension;
  std::string message;
  if (Trim(name).empty()) {
    message = "Blank file name not allowed";
  } else {
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be looked up counts as not existing.
    if (fs::exists(Path(Trim(name)), ec) &&
        !shell::AskConfirm("File name " + name + " exists. Do you wish to overwrite?"))
      message = "File name already exists";
  }
  (excel ? excelChecked_ : pdfChecked_) = true;
  if (excel) output_ = TReportOutput::Export;
  return message;
}

// The dialog's handler pumps events, so other handlers can run before this returns; members must
// be in a consistent state at each call.
void TReportsLogic::Changed() {
  if (OnChanged) OnChanged();
}

void TReportsLogic::SetStatus(const std::string& status) {
  status_ = status;
  Changed();
}

// The same query is filled by the extract, walked by the report and exported, so the choice here
// must agree with the one made in the extracts.
components::TBRDBQuery& TReportsLogic::DataQuery() const {
  switch (kind_) {
    case TReportKind::MeetingAnalysis:
      return *qry_.qryConvisit;
    case TReportKind::ReferralProvisions:
    case TReportKind::ReferralReceipts:
      return *qry_.qryRefprov;
    case TReportKind::ContactReminder:
      return *qry_.qryCreminder;
    case TReportKind::BirthdayList:
      return *qry_.qryBday;
    case TReportKind::ContactList:
      break;
  }
  return *qry_.qryList;
}

// Field name in the query, then title in the sheet, in sheet order. A field the open query does
// not have is skipped by ExportExcel.
std::vector<TExportColumn> TReportsLogic::ExportColumns() const {
  switch (kind_) {
    case TReportKind::MeetingAnalysis:
      if (noContact_)
        return {{"coname", "company"}, {"conname", "contact"}, {"hphone", "hphone"},
                {"email", "email"},    {"tel1", "tel1"},       {"tel2", "tel2"}};
      return {{"ncount", "count"},          {"coname", "company"},         {"tel1", "tel1"},
              {"tel2", "tel2"},             {"conname", "contact"},        {"date", "date"},
              {"place", "place"},           {"commtype", "comm. type"},    {"refertype", "refer. type"},
              {"refercount", "refer. count"}, {"refervalue", "refer. value"}};
    case TReportKind::ReferralProvisions:
    case TReportKind::ReferralReceipts:
      return {{"refername", "refername"}, {"date", "date"},           {"conname", "contact"},
              {"coname", "company"},      {"place", "place"},         {"commtype", "comm. type"},
              {"refercount", "refer. count"}, {"refervalue", "refer. value"}};
    case TReportKind::ContactReminder:
    case TReportKind::BirthdayList:
      return {{"conname", "contact"},
              {"salutation", "salutation"},
              {"shortname", "short name"},
              {"designate", "designation"},
              {"hphone", "hphone"},
              {"email", "email"},
              {"bdate", "birth date"},
              {"coname", "company"},
              {"add1", "add1"},
              {"add2", "add2"},
              {"add3", "add3"},
              {"postcode", "postcode"},
              {"town", "town"},
              {"reminddate", kind_ == TReportKind::ContactReminder ? "reminder date" : "birthday on"}};
    case TReportKind::ContactList:
      break;
  }
  return {{"coname", "company"},     {"coadd1", "coadd1"},         {"coadd2", "coadd2"},
          {"coadd3", "coadd3"},      {"copostcode", "copostcode"}, {"cotown", "cotown"},
          {"cotel1", "cotel1"},      {"cotel2", "cotel2"},         {"cofax", "cofax"},
          {"coemail", "coemail"},    {"cowebsite", "cowebsite"},   {"cocontact", "cocontact"},
          {"businame", "business name"}, {"cnname", "contact"},    {"cnsalute", "salutation"},
          {"cnshtname", "shortname"}, {"cndesignat", "designation"}, {"cnhphone", "handphone"},
          {"cnemail", "cnemail"},    {"cnbdate", "birthdate"},     {"cnsource", "source"}};
}

void TReportsLogic::NoData() {
  if (OnBusy) OnBusy(false);
  shell::ShowMessageByKind(kNoData, "info");
}

// Extracts the rows, prints or exports them and cleans up. Returns true only when the output
// succeeded and no step failed; an empty result shows a message and returns false. Errors are kept
// as text until the clean-up is done and shown last.
bool TReportsLogic::Run() {
  const std::string& folder = state_.DataDir;
  components::TBRDBQuery& query = DataQuery();
  const std::string savedSql = query.SQL().Text();
  std::vector<std::string> scratch;
  bool printed = false;
  std::string failure;
  running_ = true;
  Changed();
  if (OnBusy) OnBusy(true);
  try {
    for (int i = 0; i < 3; ++i) {
      scratch.push_back(shell::MakeScratchTableName(folder));
      // The names are pasted into SQL text between double quotes, so a name that is not plain
      // stops the run here.
      if (!shell::IsPlainFileName(scratch.back()))
        throw std::runtime_error("Unusable scratch table name " + scratch.back());
    }
    state_.ReportTitle = "Some Report Name";
    SetStatus("Extracting data ...");
    bool any = false;
    switch (kind_) {
      case TReportKind::MeetingAnalysis:
        any = ExtractMeetings(scratch);
        break;
      case TReportKind::ReferralProvisions:
      case TReportKind::ReferralReceipts:
        any = ExtractReferrals();
        break;
      case TReportKind::ContactReminder:
      case TReportKind::BirthdayList:
        any = ExtractDays(scratch);
        break;
      case TReportKind::ContactList:
        any = ExtractList(scratch);
        break;
    }
    if (!any) {
      NoData();
    } else if (output_ == TReportOutput::Export) {
      SetStatus("Exporting ...");
      ExportExcel();
      printed = true;
    } else {
      SetStatus("Printing ...");
      TReportRun run;
      run.Report = report_;
      run.Template = template_;
      run.Output = output_;
      run.PdfPath = Path(Trim(PdfName));
      run.OmitContactDetails = kind_ == TReportKind::ContactList && omit_;
      // Printing may open a dialog or a preview, so the wait cursor goes off first.
      if (OnBusy) OnBusy(false);
      printed = OnOutput ? OnOutput(run) : false;
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The clean-up of every run.
  try {
    // Closed before the scratch tables are deleted, as its rows may come from them. The SQL goes
    // back too: left as it is, the next run of ExtractDays would open a table that no longer
    // exists.
    query.Close();
    query.OnQueryProgress = nullptr;
    if (query.SQL().Text() != savedSql) query.SQL().SetText(savedSql);
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
  }
  for (const std::string& s : scratch) {
    // Each table is tried on its own; a failure here neither stops the others nor hides an earlier
    // error.
    try {
      shell::DeleteTableFiles(s, folder);
    } catch (...) {
    }
  }
  progress_ = 0;
  running_ = false;
  pdfChecked_ = excelChecked_ = false;
  if (OnBusy) OnBusy(false);
  // Comes after running_ is cleared: the refresh it sets off reads Running to enable the controls.
  SetStatus("Ready");
  if (!failure.empty()) shell::ShowMessageByKind(failure, "error");
  shell::UpdateStatusBar();
  return printed && failure.empty();
}

bool TReportsLogic::ExtractMeetings(const std::vector<std::string>& scratch) {
  components::TBRDBQuery& q = *qry_.qryConvisit;
  const std::string start = ProgramDateText(*Date1), end = ProgramDateText(*Date2);
  // For "All" the range runs from "##" to "zz", between which all the type names in MeetingTypes
  // sort. A single type is put at both ends, so between acts as an equals test.
  std::string type1 = "##", type2 = "zz";
  if (MeetingType != "All") type1 = type2 = MeetingType;
  const int from = CountFrom.value_or(kCountMin), to = CountTo.value_or(kCountMax);
  q.Close();
  q.OnQueryProgress = [this](data::TObject*, uint16_t percent, bool&) {
    progressMax_ = 100;
    progress_ = percent;
    Changed();
  };
  if (noContact_) {
    state_.ReportTitle = "Meeting Analysis Report From Dates " + start + " To " + end + " (No Contact)";
    // Two statements in one text: the first collects the contacts met in the period with the
    // wanted type, the second lists the contacts not among them. The parameters, all in the first,
    // are set at the end of the method.
    q.SQL().SetText("select distinct conrecno into " + Quoted(scratch[0]) +
                    " from visit where (date between :dDate1 and :dDate2) and (commtype between :cCommtype1 and "
                    ":cCommtype2); select a.name as conname, b.name as coname, a.hphone, a.email, b.tel1, b.tel2 "
                    "from contact a join company b on (a.corecno=b.record) where a.record not in (select conrecno "
                    "from " +
                    Quoted(scratch[0]) + ") order by b.name, a.name ");
  } else {
    state_.ReportTitle = "Meeting Analysis Report From Dates " + start + " To " + end + " (Contact Count: " +
                         std::to_string(from) + " To " + std::to_string(to) + ")";
    // The counts per contact, the contacts within the range, then their
    // visits of any date and type.
    components::TBRDBQuery& counts = q;
    // A contact with no visit in the period gets no row here, so it is not listed whatever the
    // From count is.
    counts.SQL().SetText("select conrecno, count(conrecno) as nCount into " + Quoted(scratch[0]) +
                         " from visit where (date between :dDate1 and :dDate2) and  (commtype between :cCommtype1 "
                         "and :cCommtype2) group by conrecno; ");
    counts.ParamByName("dDate1")->SetAsDate(*Date1);
    counts.ParamByName("dDate2")->SetAsDate(*Date2);
    counts.ParamByName("cCommtype1")->SetAsString(type1);
    counts.ParamByName("cCommtype2")->SetAsString(type2);
    counts.ExecSQL();
    counts.Close();
    counts.SQL().SetText("select * into " + Quoted(scratch[1]) + " from " + Quoted(scratch[0]) +
                         " where (nCount between :nFrom and :nTo); ");
    counts.ParamByName("nFrom")->SetAsInteger(from);
    counts.ParamByName("nTo")->SetAsInteger(to);
    counts.ExecSQL();
    q.Close();
    // The first scratch table supplies nCount and the second limits the contacts. With a range of
    // 2 to 3, a contact with 2 visits in the period is listed with all its visits, one with 4 not
    // at all.
    q.SQL().SetText(
        "select a.date, a.place, a.refercount, a.refervalue,  "
        "if(a.refertype=1 then 'Receipt' else if(a.refertype=2 then 'Provision' else 'None')) as refertype, "
        "a.commtype, a.conrecno,  b.name as conname, c.name as coname, c.tel1, c.tel2, d.nCount from visit a join "
        "contact b on (a.conrecno=b.record)  join company c on (b.corecno=c.record)  join " +
        Quoted(scratch[0]) + " d on (a.conrecno=d.conrecno)  where a.conrecno in (select conrecno from " +
        Quoted(scratch[1]) + ") order by d.nCount, c.name, b.name; ");
    q.Open();
    return !q.IsEmpty();
  }
  q.ParamByName("dDate1")->SetAsDate(*Date1);
  q.ParamByName("dDate2")->SetAsDate(*Date2);
  q.ParamByName("cCommtype1")->SetAsString(type1);
  q.ParamByName("cCommtype2")->SetAsString(type2);
  q.Open();
  return !q.IsEmpty();
}

bool TReportsLogic::ExtractReferrals() {
  components::TBRDBQuery& q = *qry_.qryRefprov;
  const bool provisions = kind_ == TReportKind::ReferralProvisions;
  state_.ReportTitle = std::string("Referral Analysis Report For ") + (provisions ? "Provisions" : "Receipts") +
                       " From Dates " + ProgramDateText(*Date1) + " To " + ProgramDateText(*Date2);
  q.Close();
  q.OnQueryProgress = [this](data::TObject*, uint16_t percent, bool&) {
    progressMax_ = 100;
    progress_ = percent;
    Changed();
  };
  q.ParamByName("dDate1")->SetAsDate(*Date1);
  q.ParamByName("dDate2")->SetAsDate(*Date2);
  // The same codes as in the meeting SQL: 1 is a receipt, 2 a provision.
  q.ParamByName("nRefertype")->SetAsInteger(provisions ? 2 : 1);
  q.Open();
  return !q.IsEmpty();
}

// Opens the query with its own SQL, writes into each row the day its date falls on in the starting
// year, saves the rows as a scratch table and opens the query again on the days in range. A
// birthday of 14 May 1970 becomes 14 May 2024 and is found by a range of 1 to 31 May 2024.
bool TReportsLogic::ExtractDays(const std::vector<std::string>& scratch) {
  const bool reminder = kind_ == TReportKind::ContactReminder;
  components::TBRDBQuery& q = reminder ? *qry_.qryCreminder : *qry_.qryBday;
  state_.ReportTitle = std::string(reminder ? "Contact Reminder Report" : "Birthday List") + " From Dates " +
                       ProgramDateText(*Date1) + " To " + ProgramDateText(*Date2);
  const auto progress = [this](data::TObject*, uint16_t percent, bool&) {
    progressMax_ = 100;
    progress_ = percent;
    Changed();
  };
  q.Close();
  q.OnQueryProgress = progress;
  q.Open();
  if (q.IsEmpty()) return false;

  SetStatus("Processing...");
  int year = 0, m = 0, d = 0;
  data::DecodeDate(*Date1, year, m, d);
  progressMax_ = std::max(1, q.RecordCount());
  progress_ = 0;
  data::TField* base = q.FieldByName(reminder ? "firstcontact" : "bdate");
  data::TField* shown = q.FieldByName("reminddate");
  for (q.First(); !q.Eof(); q.Next()) {
    q.Edit();
    // A contact without a date gets a null day, which no between test matches, so it drops out of
    // the final select.
    if (base->IsNull())
      shown->Clear();
    else
      shown->SetAsDateTime(DayInYear(base->AsDateTime(), year));
    q.Post();
    if (++progress_ % kRefreshEvery == 0) Changed();
  }
  SetStatus("Saving...");
  q.SaveToTable(state_.DataDir, TableBase(scratch[0]));
  SetStatus("Extracting...");
  q.Close();
  q.SQL().SetText("select * from " + Quoted(scratch[0]) + " where reminddate between :dDate1 and :dDate2");
  q.ParamByName("dDate1")->SetAsDate(*Date1);
  q.ParamByName("dDate2")->SetAsDate(*Date2);
  q.OnQueryProgress = progress;
  q.Open();
  return !q.IsEmpty();
}

bool TReportsLogic::ExtractList(const std::vector<std::string>& scratch) {
  state_.ReportTitle = std::string(summary_ ? "Summary " : "Detailed ") +
                       "Contact List For Business Type: All, Special Occasion: All" +
                       (omit_ ? " (Contact Details Omitted)" : "");
  const auto progress = [this](data::TObject*, uint16_t percent, bool&) {
    progressMax_ = 100;
    progress_ = percent;
    Changed();
  };
  SetStatus("Pre-processing data ...");
  {
    components::TBRDBQuery pre(nullptr);
    pre.SetSessionName("Default");
    pre.SetDatabaseName("MyData");
    pre.OnQueryProgress = progress;
    // Marks as selected each company with a selected contact: if contact 12 of company 7 is
    // selected, company 7 becomes so too. This is written to the company table itself and the
    // clean-up does not take it back.
    pre.SQL().SetText("select corecno into " + Quoted(scratch[0]) +
                      " from contact where selected; update company set selected=True where record in (select "
                      "corecno from " +
                      Quoted(scratch[0]) + ") ");
    pre.ExecSQL();
  }
  SetStatus("Extracting data ...");
  components::TBRDBQuery& q = *qry_.qryList;
  q.Close();
  q.OnQueryProgress = progress;
  q.Open();
  return !q.IsEmpty();
}

// Reads the rows of the query the extract left open and writes them with titles from
// ExportColumns. fields and used grow together, because TTitledRows matches them by position.
void TReportsLogic::ExportExcel() {
  components::TBRDBQuery& q = DataQuery();
  const std::vector<TExportColumn> columns = ExportColumns();
  std::vector<exchange::Field> fields;
  std::vector<TExportColumn> used;
  for (const TExportColumn& c : columns) {
    // The contact list, the longest set, has exactly 21 columns, so a further one would be dropped
    // here.
    if (used.size() == 21) break;
    data::TField* f = q.FindField(c.Field);
    if (f == nullptr) continue;
    fields.push_back({f->FieldName(), ExportType(f->DataType()), 0, 0});
    used.push_back(c);
  }
  progressMax_ = std::max(1, q.RecordCount());
  progress_ = 0;
  Changed();
  TDataSetRowSource rows(q, fields);
  TTitledRows titled(rows, used);
  exchange::ExportToFile(exchange::ExportFormat::Xls, Path(Trim(ExcelName)), titled, {}, [this](int64_t written) {
    progress_ = written;
    if (written % kRefreshEvery == 0) Changed();
  });
}

}  // namespace brask::messaging
