/*
 * Ties eight printed reports to their datasets, template files and event handlers, and opens the
 * report designer behind a permission check. The constructor sets the template paths and then
 * calls Bind, which hooks the handlers up by the names of bands and elements in the templates.
 * While a report runs, group footers add to variables in its context and the text handlers turn
 * those numbers into phrases such as "3 contacts listed." The contact list also keeps a map of
 * special occasions, filled before printing and read for each detail row.
 */
#include "app/messaging/report_container.h"

#include <QStringList>

#include "app/messaging/report_templates.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "app/shell/format_form_logic.h"
#include "app/shell/program_state.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "ui/report/report_designer.h"
#include "ui/report/report_preview.h"

namespace brask::messaging {

using ui::report::TReport;
using ui::report::TReportContext;

namespace {

// Report variables are doubles; the cast drops any fraction, so 2.0 gives 2 and 2.9 would give 2
// as well.
int WholeNumber(double value) { return static_cast<int>(value); }

}  // namespace

// The stem is joined to one of two endings, so irregular plurals work: with " compan", "y" and
// "ies", 1 gives "1 company listed." and 0 or 3 give "0 companies listed." and "3 companies
// listed." The stem brings its own leading space.
QString ListedText(int n, const char* stem, const char* one, const char* many) {
  return QString::number(n) + QLatin1String(stem) + QLatin1String(n == 1 ? one : many) + QStringLiteral(" listed.");
}

// Keeps references into the two data modules, so both must outlive this object.
TfrmRepcon::TfrmRepcon(shell::TdtaQry& qry, shell::TdtaMod& mod)
    : qry_(qry),
      pDblist(*qry.qryList),
      pDbconvisit(*qry.qryConvisit),
      pDbrefprov(*qry.qryRefprov),
      pDbcreminder(*qry.qryCreminder),
      pDbbday(*qry.qryBday),
      pDball(*qry.qryMaillbl),
      pDbprefer(*mod.tblPrefer) {
  // An empty data folder becomes ".", because "" + "/" + "repList.rtm" would point at the root of
  // the file system.
  const std::string dir = shell::ProgramState().DataDir.empty() ? "." : shell::ProgramState().DataDir;
  InstallDefaultReportTemplates(dir);
  const std::pair<TReport*, const char*> defaults[] = {
      {&ppList, "repList.rtm"},     {&ppSumlist, "repSList.rtm"}, {&ppNocomm, "repNocom.rtm"},
      {&ppConcomm, "repCocom.rtm"}, {&ppRefprov, "repRefer.rtm"}, {&ppCreminder, "repCrmd.rtm"},
      {&ppBday, "repBday.rtm"},     {&ppReport, "repMail2.rtm"}};
  for (const auto& [report, file] : defaults) report->TemplateFileName = dir + "/" + file;
  // Both hooks are plain function members set to the real windows here; ShowDesigner checks them
  // before calling, so a caller may replace or empty them.
  Designer = [](TReport& report, QWidget* parent) { ui::report::ShowReportDesigner(report, parent); };
  // The designer password prompt ("TfrmFormat" of the program's forms).
  DesignerPrompt = [] { shell::ShowFormatForm(); };
  Bind();
}

// Handlers are found by name, so renaming a band, label or variable in a template needs the same
// change here. The lambdas hold this, which means the object must stay at its address for as long
// as the reports can run.
void TfrmRepcon::Bind() {
  // ppList and ppSumlist share one dataset, as ppNocomm and ppConcomm do, so whatever moves or
  // refilters it for one report affects the other.
  ppList.SetData(&pDblist);
  ppSumlist.SetData(&pDblist);
  ppNocomm.SetData(&pDbconvisit);
  ppConcomm.SetData(&pDbconvisit);
  ppRefprov.SetData(&pDbrefprov);
  ppCreminder.SetData(&pDbcreminder);
  ppBday.SetData(&pDbbday);
  ppReport.SetData(&pDball);
  for (TReport* r : {&ppList, &ppSumlist, &ppNocomm, &ppConcomm, &ppRefprov, &ppCreminder, &ppBday, &ppReport}) {
    r->SetSource(QStringLiteral("prefer"), &pDbprefer);
    r->Options.DateFormat = QString::fromStdString(shell::ProgramState().DateFormatText);
    // Every preview opens maximised at the page width.
    r->PreviewMaximized = true;
    r->PreviewZoom = ui::report::TZoomMode::PageWidth;
  }

  // Title labels.
  const std::pair<TReport*, const char*> titles[] = {
      {&ppList, "ppLabel9"},       {&ppSumlist, "ppLabel18"},  {&ppNocomm, "ppLabel14"}, {&ppConcomm, "ppLabel25"},
      {&ppRefprov, "ppLabel39"}, {&ppCreminder, "ppLabel43"}, {&ppBday, "ppLabel64"}};
  // Titles come from ProgramState when the text is asked for, not when the handler is bound, so a
  // title set just before printing is the one used.
  for (const auto& [report, label] : titles)
    report->OnGetText(QLatin1String(label), [this](TReportContext& c, QString& text) { TitleGetText(c, text); });

  // Group footers count their groups into the report's variable.
  const std::tuple<TReport*, const char*, const char*> footers[] = {
      {&ppList, "ppListgrpfot", "varListcnt"},
      {&ppSumlist, "ppSumlistgrpfot", "varSlistcnt"},
      {&ppNocomm, "ppNocommgrpfot", "varNocommcnt"},
      {&ppConcomm, "ppConcommgrpfot1", "varConcommcnt"},
      {&ppConcomm, "ppConcommgrpfot2", "varConcommcocnt"},
      {&ppRefprov, "ppRefprovgrpfot", "varRefprovcnt"},
      {&ppCreminder, "ppCremindergrpfot", "varCremindercnt"},
      {&ppBday, "ppBdaygrpfot", "varBdaycnt"}};
  // ppConcomm has two group levels and so two counters: ppConcommgrpfot1 feeds the "counts" text
  // and ppConcommgrpfot2 the "companies" text.
  for (const auto& [report, band, variable] : footers) {
    // The handler outlives this loop, so it captures its own copy of the name.
    const QString v = QLatin1String(variable);
    report->OnBeforeGenerate(QLatin1String(band), [this, v](TReportContext& c) { GroupFooterBeforeGenerate(c, v); });
  }

  // The texts of the counts.
  using TTextMember = void (TfrmRepcon::*)(TReportContext&, const QString&, QString&);
  // Each row pairs an element with the wording of its count. The var... names are the variables
  // raised by the group footers above; for the others, this class only reads the value. The same
  // name serves as element to hook and variable to read.
  const std::tuple<TReport*, const char*, TTextMember> texts[] = {
      {&ppList, "varListcnt", &TfrmRepcon::CompaniesGetText},
      {&ppSumlist, "varSlistcnt", &TfrmRepcon::CompaniesGetText},
      {&ppNocomm, "varNocommcnt", &TfrmRepcon::CompaniesGetText},
      {&ppConcomm, "varConcommcocnt", &TfrmRepcon::CompaniesGetText},
      {&ppCreminder, "varCremindercnt", &TfrmRepcon::CompaniesGetText},
      {&ppBday, "varBdaycnt", &TfrmRepcon::CompaniesGetText},
      {&ppConcomm, "varConcommcnt", &TfrmRepcon::CountsGetText},
      {&ppRefprov, "varRefprovcnt", &TfrmRepcon::DatesGetText},
      {&ppList, "nContact", &TfrmRepcon::ContactsGetText},
      {&ppSumlist, "calContact", &TfrmRepcon::ContactsGetText},
      {&ppNocomm, "calConcnt", &TfrmRepcon::ContactsGetText},
      {&ppRefprov, "calRefprovcnt", &TfrmRepcon::ContactsGetText},
      {&ppCreminder, "calCremindercnt", &TfrmRepcon::ContactsGetText},
      {&ppBday, "calBdaycnt", &TfrmRepcon::ContactsGetText},
      {&ppConcomm, "calConcnt2", &TfrmRepcon::CommunicationsGetText}};
  for (const auto& [report, element, member] : texts) {
    const QString name = QLatin1String(element);
    // Copied to an ordinary variable because a structured binding cannot be captured by a lambda
    // before C++20.
    const TTextMember m = member;
    report->OnGetText(name, [this, name, m](TReportContext& c, QString& text) { (this->*m)(c, name, text); });
  }

  // The BeforePrint handler loads the occasions that the ppListdet handler looks up for each row,
  // so the two belong together.
  ppList.BeforePrint = [this](TReportContext& c) { ppListBeforePrint(c); };
  ppSumlist.BeforePrint = [this](TReportContext& c) { ppSumlistBeforePrint(c); };
  ppList.OnBeforeGenerate(QStringLiteral("ppListdet"), [this](TReportContext& c) { ppListdetBeforeGenerate(c); });
  ppList.OnGetText(QStringLiteral("dbtSex"), [this](TReportContext& c, QString& text) { dbtSexGetText(c, text); });
  // dbtRefertype passes its text through unchanged: no handler.
  ppBday.OnPrint(QStringLiteral("lblbdayadj"), [this](TReportContext& c, bool& visible) { lblbdayadjPrint(c, visible); });
  ppList.OnPreviewFormCreate = [](ui::report::TfrmMyprevue& p) { ui::report::MaximizePreview(p); };
  ppSumlist.OnPreviewFormCreate = [](ui::report::TfrmMyprevue& p) { ui::report::MaximizePreview(p); };
}

void TfrmRepcon::TitleGetText(TReportContext&, QString& text) {
  text = QString::fromStdString(shell::ProgramState().ReportTitle);
}

// Adds one each time the footer band is about to be generated, so the variable holds the number of
// groups finished so far, the current one included.
void TfrmRepcon::GroupFooterBeforeGenerate(TReportContext& context, const QString& variable) {
  context.SetVariable(variable, context.Variable(variable) + 1);
}

void TfrmRepcon::CompaniesGetText(TReportContext& context, const QString& variable, QString& text) {
  text = ListedText(WholeNumber(context.Variable(variable)), " compan", "y", "ies");
}

void TfrmRepcon::CountsGetText(TReportContext& context, const QString& variable, QString& text) {
  text = ListedText(WholeNumber(context.Variable(variable)), " count", "", "s");
}

void TfrmRepcon::DatesGetText(TReportContext& context, const QString& variable, QString& text) {
  text = ListedText(WholeNumber(context.Variable(variable)), " date", "", "s");
}

void TfrmRepcon::ContactsGetText(TReportContext& context, const QString& variable, QString& text) {
  text = ListedText(WholeNumber(context.Variable(variable)), " contact", "", "s");
}

void TfrmRepcon::CommunicationsGetText(TReportContext& context, const QString& variable, QString& text) {
  text = ListedText(WholeNumber(context.Variable(variable)), " contact communication", "", "s");
}

// Starts each run with an empty map, so occasions changed since the last print are read anew and
// names are not added twice.
void TfrmRepcon::ppListBeforePrint(TReportContext& context) {
  festivals_.clear();
  if (OmitContactDetails) {
    // Bands and elements are looked up by name and may be absent, for example after a template was
    // edited, so each result is tested before use.
    if (auto* band = context.Band(QStringLiteral("ppListdet"))) band->Visible = false;
    for (const char* name : {"lblContactname", "lblShortname", "lblDesignation", "lblEmail", "lblHphone", "lblFestivals",
                             "linContact", "nContact"})
      if (auto* e = context.Element(QLatin1String(name))) e->Visible = false;
  }
  // Looked up after the step above, so the occasions are read only if the detail band will show,
  // whether it was hidden here or already in the template.
  const auto* detail = context.Band(QStringLiteral("ppListdet"));
  if (detail != nullptr && detail->Visible) LoadFestivals();
}

void TfrmRepcon::ppSumlistBeforePrint(TReportContext& context) {
  if (!OmitContactDetails) return;
  if (auto* band = context.Band(QStringLiteral("ppSumlistdet"))) band->Visible = false;
  for (const char* name : {"lblScontactname", "lblSdesignation", "lblShphone", "linScontact", "calContact"})
    if (auto* e = context.Element(QLatin1String(name))) e->Visible = false;
  // Besides hiding the contact count, the group footer is reduced to no height, so it takes up no
  // space between companies. The band itself stays, since its handler counts the companies.
  if (auto* footer = context.Band(QStringLiteral("ppSumlistgrpfot"))) footer->Height = 0;
}

void TfrmRepcon::LoadFestivals() {
  // One query for every contact's occasions instead of one per detail row:
  // a query costs a result table of its own, which a long list would pay
  // once per contact. The names and their order are qryFestival's.
  components::TBRDBQuery all(nullptr);
  // Session and database are taken from qryFestival, so this query reads the same tables even if
  // that one is pointed elsewhere.
  all.SetSessionName(qry_.qryFestival->SessionName());
  all.SetDatabaseName(qry_.qryFestival->DatabaseName());
  all.SQL().SetText(
      "select a.conrecno, b.name from confest a left join festival b on (a.festrecno=b.record) "
      "order by a.conrecno");
  all.Open();
  data::TField* contact = all.FieldByName("conrecno");
  data::TField* name = all.FieldByName("name");
  for (all.First(); !all.Eof(); all.Next())
    festivals_[contact->AsInteger()] << QString::fromStdString(name->AsString());
  all.Close();
}

// An empty cnrecord is looked up as 0. The memo is set for each row, with an empty text when
// nothing is found, so a contact without occasions does not show the names of an earlier one. Two
// occasions come out on two lines.
void TfrmRepcon::ppListdetBeforeGenerate(TReportContext& context) {
  const data::TVariant contact = context.Value(QStringLiteral("cnrecord"));
  auto found = festivals_.find(contact.IsClear() ? 0 : contact.AsInteger());
  context.SetMemoText(QStringLiteral("memFestival"), found == festivals_.end() ? QString() : found->second.join(u'\n'));
}

void TfrmRepcon::dbtSexGetText(TReportContext& context, QString& text) {
  text = context.Value(QStringLiteral("sex")).AsString() == "M" ? QStringLiteral("Male") : QStringLiteral("Female");
}

// Shows the label when the reminder falls on another day of the month than the birthday. Born on
// 29 February with a reminder on 1 March: 29 and 1 differ, so it shows. Born 15 May 1980 with a
// reminder on 15 May 2024: both are 15, so it stays hidden. Year and month play no part, and
// without both dates there is nothing to compare.
void TfrmRepcon::lblbdayadjPrint(TReportContext& context, bool& visible) {
  const data::TVariant remind = context.Value(QStringLiteral("reminddate"));
  const data::TVariant born = context.Value(QStringLiteral("bdate"));
  if (remind.IsClear() || born.IsClear()) {
    visible = false;
    return;
  }
  int y1 = 0, m1 = 0, d1 = 0, y2 = 0, m2 = 0, d2 = 0;
  data::DecodeDate(remind.AsDateTime(), y1, m1, d1);
  data::DecodeDate(born.AsDateTime(), y2, m2, d2);
  visible = d1 != d2;
}

// The result tells whether access was granted, not whether anything was edited.
bool TfrmRepcon::ShowDesigner(TReport& report, TDesignerAccess access, QWidget* parent) {
  if (access == TDesignerAccess::RequirePassword && !shell::ProgramState().DesignerAllowed) {
    if (DesignerPrompt) DesignerPrompt();
    // Read again because the prompt reports its outcome only through this flag. While the flag
    // stays set, later calls skip the prompt.
    if (!shell::ProgramState().DesignerAllowed) return false;
  }
  if (Designer) Designer(report, parent);
  return true;
}

}  // namespace brask::messaging
