/*
 * Lays out the reports dialog and joins its widgets to TReportsLogic, which holds the choices and
 * runs the report. The first show gives the logic its tag and fills the widgets from it; later,
 * the checks copy a widget's value into the logic and mark the field when a message comes back.
 * Print copies the inputs once more and calls Run, which calls back into Output to load a template
 * and print through the dialog's own container. Sync brings the widgets in line with the logic and
 * is called after nearly every change, so enabled states belong there.
 */
#include "app/messaging/reports_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/messaging/report_container.h"
#include "app/shell/common_routines.h"
#include "app/shell/file_dialogs.h"
#include "app/shell/form_parts.h"
#include "app/shell/program_state.h"
#include "app/shell/qt_program_services.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"
#include "ui/report/report.h"
#include "ui/wait_cursor.h"

namespace brask::messaging {

using shell::Named;

namespace {

// The index in both arrays is the button's id in rdgOutput, which ChooseOutput casts to
// TReportOutput and Sync uses to find the button again, so the order must follow the enum. Index 3
// is Export.
const char* const kOutputCaptions[] = {"&Screen", "P&rinter", "&File", "E&xport"};
const char* const kOutputNames[] = {"rdbScreen", "rdbPrinter", "rdbFile", "rdbExport"};

QDate ToQDate(data::TDateTime value) {
  int y = 0, m = 0, d = 0;
  data::DecodeDate(value, y, m, d);
  return QDate(y, m, d);
}

data::TDateTime FromQDate(const QDate& date) { return data::EncodeDate(date.year(), date.month(), date.day()); }

QDateEdit* MakeDateEdit(QWidget* parent, const char* name) {
  auto* edit = Named(new QDateEdit(parent), name);
  edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  edit->setCalendarPopup(true);
  return edit;
}

}  // namespace

TfrmReports::TfrmReports(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry, QWidget* parent)
    : ui::TKitDialog(parent), logic_(state, qry), repcon_(std::make_unique<TfrmRepcon>(qry, mod)) {
  setObjectName(QStringLiteral("frmReports"));
  auto* layout = new QVBoxLayout(this);

  auto* output = Named(new QGroupBox(QStringLiteral("Output Options"), this), "rdgOutput");
  auto* outputLayout = new QHBoxLayout(output);
  rdgOutput = new QButtonGroup(this);
  for (int i = 0; i < 4; ++i) {
    rdbOutput[i] = Named(new QRadioButton(QString::fromLatin1(kOutputCaptions[i]), output), kOutputNames[i]);
    rdgOutput->addButton(rdbOutput[i], i);
    outputLayout->addWidget(rdbOutput[i]);
  }
  layout->addWidget(output);

  grpOption = Named(new QGroupBox(QStringLiteral("Report Options"), this), "grpOption");
  auto* optionLayout = new QVBoxLayout(grpOption);
  chkSummary = Named(new QCheckBox(QStringLiteral("S&ummary Report"), grpOption), "chkSummary");
  chkNocontact = Named(new QCheckBox(QStringLiteral("&Omit Contact Details"), grpOption), "chkNocontact");
  optionLayout->addWidget(chkSummary);
  optionLayout->addWidget(chkNocontact);
  layout->addWidget(grpOption);

  grpDate = Named(new QGroupBox(QStringLiteral("Dates"), this), "grpDate");
  auto* dateLayout = new QGridLayout(grpDate);
  datDate1 = MakeDateEdit(grpDate, "datDate1");
  datDate2 = MakeDateEdit(grpDate, "datDate2");
  auto* lblDate1 = Named(new QLabel(QStringLiteral("S&tarting:"), grpDate), "lblDate1");
  auto* lblDate2 = Named(new QLabel(QStringLiteral("&Ending:"), grpDate), "lblDate2");
  lblDate1->setBuddy(datDate1);
  lblDate2->setBuddy(datDate2);
  dateLayout->addWidget(lblDate1, 0, 0);
  dateLayout->addWidget(datDate1, 0, 1);
  dateLayout->addWidget(lblDate2, 0, 2);
  dateLayout->addWidget(datDate2, 0, 3);
  layout->addWidget(grpDate);

  grpCriteria2 = Named(new QGroupBox(QStringLiteral("Meeting Criteria"), this), "grpCriteria2");
  auto* criteria = new QGridLayout(grpCriteria2);
  cboType = Named(new QComboBox(grpCriteria2), "cboType");
  for (const std::string& t : MeetingTypes()) cboType->addItem(QString::fromStdString(t));
  chkZerocomm = Named(new QCheckBox(QStringLiteral("&No Contact:"), grpCriteria2), "chkZerocomm");
  chkZerocomm->setLayoutDirection(Qt::RightToLeft);
  // Checked before its handler is connected, so no template is looked up here; FirstShow starts
  // the logic with No Contact on to match.
  chkZerocomm->setChecked(true);
  spnFrom = Named(new QSpinBox(grpCriteria2), "spnFrom");
  spnTo = Named(new QSpinBox(grpCriteria2), "spnTo");
  for (QSpinBox* s : {spnFrom, spnTo}) s->setRange(TReportsLogic::kCountMin, TReportsLogic::kCountMax);
  spnFrom->setValue(1);
  spnTo->setValue(999998);
  auto* lblType = Named(new QLabel(QStringLiteral("T&ype:"), grpCriteria2), "lblType");
  auto* lblFrom = Named(new QLabel(QStringLiteral("Co&unt From:"), grpCriteria2), "lblFrom");
  auto* lblTo = Named(new QLabel(QStringLiteral("T&o:"), grpCriteria2), "lblTo");
  lblType->setBuddy(cboType);
  lblFrom->setBuddy(spnFrom);
  lblTo->setBuddy(spnTo);
  criteria->addWidget(lblType, 0, 0);
  criteria->addWidget(cboType, 0, 1);
  criteria->addWidget(chkZerocomm, 0, 2, 1, 2);
  criteria->addWidget(lblFrom, 1, 0);
  criteria->addWidget(spnFrom, 1, 1);
  criteria->addWidget(lblTo, 1, 2);
  criteria->addWidget(spnTo, 1, 3);
  layout->addWidget(grpCriteria2);

  auto* files = new QGridLayout;
  edtFilename = Named(new QLineEdit(this), "edtFilename");
  edtExportfile = Named(new QLineEdit(this), "edtExportfile");
  btnFilename = Named(new QToolButton(this), "btnFilename");
  btnExportfile = Named(new QToolButton(this), "btnExportfile");
  auto* lblFilename = Named(new QLabel(QStringLiteral("PDF File:"), this), "lblFilename");
  auto* lblExportfile = Named(new QLabel(QStringLiteral("Excel File:"), this), "lblExportfile");
  for (QToolButton* b : {btnFilename, btnExportfile}) {
    b->setText(QStringLiteral("..."));
    b->setFocusPolicy(Qt::NoFocus);
  }
  files->addWidget(lblFilename, 0, 0);
  files->addWidget(edtFilename, 0, 1);
  files->addWidget(btnFilename, 0, 2);
  files->addWidget(lblExportfile, 1, 0);
  files->addWidget(edtExportfile, 1, 1);
  files->addWidget(btnExportfile, 1, 2);
  layout->addLayout(files);

  auto* buttons = new QHBoxLayout;
  cmdFormat = shell::NewButton(this, "For&mat", "cmdFormat");
  cmdOK = shell::NewButton(this, "&Print", "cmdOK");
  cmdCancel = shell::NewButton(this, "Cancel", "cmdCancel");
  buttons->addWidget(cmdFormat);
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  layout->addLayout(buttons);

  const shell::TProgressStatusBar status = shell::NewProgressStatusBar(this);
  staBar = status.Bar;
  staPanel = status.Panel;
  gauPrg = status.Gauge;
  staPanel->setText(QStringLiteral("Ready"));
  layout->addWidget(staBar);
  // The window is held at its layout's size hint, so it shrinks when showEvent hides the groups a
  // report does not use.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  setMinimumWidth(480);

  Keys().SetEscapeButton(cmdCancel);
  shell::SetHelpContext(this, 10152);
  date2Mark_ = &MarkedField(datDate2);
  toMark_ = &MarkedField(spnTo);
  pdfMark_ = &MarkedField(edtFilename);
  excelMark_ = &MarkedField(edtExportfile);
  // A mark going on or off changes whether Print is allowed, so the widgets are brought up to date
  // at each change of the count.
  Marks().OnCountChanged = [this](int) { Sync(); };

  ui::WatchFocus(datDate1, {}, [this] { CheckDate1(); });
  ui::WatchFocus(datDate2, {}, [this] { CheckDate2(); });
  ui::WatchFocus(spnFrom, {}, [this] { CheckCounts(false); });
  ui::WatchFocus(spnTo, {}, [this] { CheckCounts(true); });
  ui::WatchFocus(edtFilename, {}, [this] { CheckFile(false); });
  ui::WatchFocus(edtExportfile, [this] { logic_.EnterExcelName(); }, [this] { CheckFile(true); });
  connect(rdgOutput, &QButtonGroup::idClicked, this, [this](int id) { ChooseOutput(id); });
  connect(chkSummary, &QCheckBox::toggled, this, [this](bool on) {
    if (filling_) return;
    ui::RunGuarded([this, on] {
      // SetSummary returns false when the new report's template file is not found, and the dialog
      // then closes. The zero timer puts reject off until the event loop runs again, after the
      // check box has finished its own signal.
      if (!logic_.SetSummary(on)) QTimer::singleShot(0, this, [this] { reject(); });
    });
  });
  connect(chkNocontact, &QCheckBox::toggled, this, [this](bool on) { logic_.SetOmitContactDetails(on); });
  connect(chkZerocomm, &QCheckBox::toggled, this, [this](bool on) {
    if (filling_) return;
    ui::RunGuarded([this, on] {
      if (!logic_.SetNoContact(on)) QTimer::singleShot(0, this, [this] { reject(); });
      Sync();
    });
  });
  // Connected after the types were added, so the first entry is not passed on here; PrintClicked
  // copies the current text before each run.
  connect(cboType, &QComboBox::currentTextChanged, this,
          [this](const QString& text) { logic_.MeetingType = text.toStdString(); });
  connect(btnFilename, &QToolButton::clicked, this, [this] { ui::RunGuarded([this] { Browse(false); }); });
  connect(btnExportfile, &QToolButton::clicked, this, [this] { ui::RunGuarded([this] { Browse(true); }); });
  connect(cmdOK, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { PrintClicked(); }); });
  connect(cmdFormat, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { FormatClicked(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
  auto* designerKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
  designerKey->setContext(Qt::WindowShortcut);
  connect(designerKey, &QShortcut::activated, this, [this] { ui::RunGuarded([this] { DesignerKey(); }); });

  logic_.OnOutput = [this](const TReportRun& run) { return Output(run); };
  logic_.OnBusy = [this](bool busy) { shell::SetWaitCursor(wait_, busy); };
  // Run calls this from inside its loops. Pumping events lets the gauge repaint during a long run;
  // Sync has to come first, because it disables the controls and a click waiting in the queue
  // would otherwise reach them.
  logic_.OnChanged = [this] {
    Sync();
    QApplication::processEvents();
  };
}

// Defined here because the header only forward-declares TfrmRepcon and TWaitCursor, and unique_ptr
// needs the whole types to delete them.
TfrmReports::~TfrmReports() = default;

// The set-up runs on the first show only, so the caller must have set the tag by then; the focus
// rule runs on each show.
void TfrmReports::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    filling_ = true;
    // The tag picks the report kind, on which the caption, FirstShow and the visible groups all
    // depend, so it goes first.
    logic_.SetTag(Tag());
    setWindowTitle(QString::fromStdString(logic_.Caption()));
    const bool ok = logic_.FirstShow();
    grpDate->setVisible(logic_.DatesShown());
    grpDate->setTitle(QString::fromStdString(logic_.DateGroupCaption()));
    grpCriteria2->setVisible(logic_.MeetingCriteriaShown());
    grpOption->setVisible(logic_.OptionsShown());
    if (logic_.DatesShown()) {
      // FirstShow has filled both dates whenever DatesShown is true, so the optionals hold a value
      // here.
      datDate1->setDate(ToQDate(*logic_.Date1));
      datDate2->setDate(ToQDate(*logic_.Date2));
    }
    edtFilename->setText(QString::fromStdString(logic_.PdfName));
    edtExportfile->setText(QString::fromStdString(logic_.ExcelName));
    rdbOutput[0]->setChecked(true);
    filling_ = false;
    Marks().Clear();
    Sync();
    if (!ok) QTimer::singleShot(0, this, [this] { reject(); });
  }
  ui::TKitDialog::showEvent(event);
  FocusRule();
}

void TfrmReports::FocusRule() {
  if (logic_.DatesShown())
    datDate1->setFocus();
  else
    chkSummary->setFocus();
}

void TfrmReports::CheckDate1() {
  logic_.Date1 = FromQDate(datDate1->date());
  logic_.CheckDate1();
}

void TfrmReports::CheckDate2() {
  logic_.Date1 = FromQDate(datDate1->date());
  logic_.Date2 = FromQDate(datDate2->date());
  const std::string message = logic_.CheckDate2();
  Marks().Mark(*date2Mark_, message.empty(), message);
}

void TfrmReports::CheckCounts(bool) {
  logic_.CountFrom = spnFrom->value();
  logic_.CountTo = spnTo->value();
  logic_.CheckCountFrom();
  const std::string message = logic_.CheckCountTo();
  Marks().Mark(*toMark_, message.empty(), message);
}

// Passes the name through the logic and writes it back, since the logic may change it: an emptied
// field returns as the report's default name and "list" as "list.PDF". May ask about overwriting
// an existing file. Returns true when the name is accepted.
bool TfrmReports::CheckFile(bool excel) {
  QLineEdit* edit = excel ? edtExportfile : edtFilename;
  (excel ? logic_.ExcelName : logic_.PdfName) = edit->text().toStdString();
  const std::string message = logic_.CheckFileName(excel);
  edit->setText(QString::fromStdString(excel ? logic_.ExcelName : logic_.PdfName));
  // CheckFileName has already switched the logic to Export; setChecked does not emit idClicked, so
  // the button is only brought into step.
  if (excel) rdbOutput[3]->setChecked(true);
  Marks().Mark(excel ? *excelMark_ : *pdfMark_, message.empty(), message);
  Sync();
  return message.empty();
}

void TfrmReports::ChooseOutput(int id) {
  logic_.SetOutput(static_cast<TReportOutput>(id));
  Sync();
}

void TfrmReports::Browse(bool excel) {
  shell::TFileDialogRequest request;
  request.Kind = shell::TFileDialogKind::Save;
  request.Caption = logic_.Caption();
  request.Directory = shell::ProgramState().DataDir;
  request.FileName = (excel ? edtExportfile : edtFilename)->text().toStdString();
  request.Filter = excel ? "XLS files (*.XLS)" : "PDF files (*.PDF)";
  const std::optional<std::string> chosen = shell::AskFileName(request);
  if (!chosen) return;
  (excel ? edtExportfile : edtFilename)->setText(QString::fromStdString(*chosen));
  CheckFile(excel);
}

// Runs the report with what the widgets show now, not with what the last focus checks copied. The
// button goes off first, so a second click cannot start another run; Sync gives it back when no
// run is on and no field is marked.
void TfrmReports::PrintClicked() {
  cmdOK->setEnabled(false);
  logic_.Date1 = FromQDate(datDate1->date());
  logic_.Date2 = FromQDate(datDate2->date());
  logic_.CountFrom = spnFrom->value();
  logic_.CountTo = spnTo->value();
  logic_.MeetingType = cboType->currentText().toStdString();
  // Run clears the checked flags at its end, so the name is checked, and overwriting asked about,
  // again for each new run.
  if (logic_.Output() == TReportOutput::File && !logic_.FileNameChecked(false)) CheckFile(false);
  if (logic_.Output() == TReportOutput::Export && !logic_.FileNameChecked(true)) CheckFile(true);
  Sync();
  if (!Marks().AllGood()) return;
  logic_.Run();
  Sync();
  FocusRule();
}

// Finds a report by the component name the logic keeps in its table, such as "ppBday"; null for a
// name the container does not have.
ui::report::TReport* TfrmReports::ReportNamed(const std::string& name) {
  TfrmRepcon& r = *repcon_;
  for (ui::report::TReport* report :
       {&r.ppList, &r.ppSumlist, &r.ppNocomm, &r.ppConcomm, &r.ppRefprov, &r.ppCreminder, &r.ppBday, &r.ppReport})
    if (report->Name() == name) return report;
  return nullptr;
}

// Called by the logic's Run while the extracted query is still open, so the report walks those
// rows. Returns false, with nothing printed, for an unknown report or a missing template.
bool TfrmReports::Output(const TReportRun& run) {
  ui::report::TReport* report = ReportNamed(run.Report);
  if (report == nullptr) return false;
  // CheckReportFile puts the path into TemplateFileName, which LoadTemplate then reads, so the
  // order matters.
  if (!shell::CheckReportFile(report->TemplateFileName, run.Template)) return false;
  report->LoadTemplate();
  // Set on every run because the container lives as long as the dialog and would keep the last
  // run's choice.
  repcon_->OmitContactDetails = run.OmitContactDetails;
  switch (run.Output) {
    case TReportOutput::File:
      report->Device = ui::report::TReportDevice::PdfFile;
      report->OutputFile = run.PdfPath;
      report->ShowCancelDialog = false;
      report->ShowPrintDialog = false;
      break;
    case TReportOutput::Printer:
      report->Device = ui::report::TReportDevice::Printer;
      report->ShowCancelDialog = true;
      report->ShowPrintDialog = true;
      break;
    // Screen, in practice: Run writes an Excel export itself and does not call Output for it.
    default:
      report->Device = ui::report::TReportDevice::Screen;
      break;
  }
  return report->Print();
}

void TfrmReports::FormatClicked() {
  ui::report::TReport* report = ReportNamed(logic_.ReportName());
  if (report == nullptr) return;
  {
    // The block ends the wait cursor before the designer, and perhaps its password prompt, opens.
    ui::TWaitCursor wait;
    if (!shell::CheckReportFile(report->TemplateFileName, logic_.TemplateName())) return;
    report->LoadTemplate();
  }
  repcon_->ShowDesigner(*report, TDesignerAccess::RequirePassword, this);
  FocusRule();
}

void TfrmReports::DesignerKey() {
  if (shell::ProgramState().DesignerAllowed) return;
  if (repcon_->DesignerPrompt) repcon_->DesignerPrompt();
  Sync();
}

void TfrmReports::Sync() {
  const bool running = logic_.Running();
  for (QWidget* w : std::initializer_list<QWidget*>{rdbOutput[0], rdbOutput[1], rdbOutput[2], rdbOutput[3],
                                                    grpOption, grpDate, grpCriteria2, cmdFormat, cmdCancel})
    w->setEnabled(!running);
  cmdFormat->setVisible(logic_.FormatVisible());
  edtFilename->setEnabled(!running && logic_.PdfEnabled());
  edtExportfile->setEnabled(!running && logic_.ExcelEnabled());
  btnFilename->setEnabled(edtFilename->isEnabled());
  btnExportfile->setEnabled(edtExportfile->isEnabled());
  // Both sit in grpCriteria2, and a disabled group box disables its children, so they stay off
  // during a run whatever CountsEnabled says.
  spnFrom->setEnabled(logic_.CountsEnabled());
  spnTo->setEnabled(logic_.CountsEnabled());
  // The logic can change the output by itself, as when an Excel name is checked. Checking the
  // button from code emits no idClicked, so this does not loop back into ChooseOutput.
  if (rdgOutput->checkedId() != static_cast<int>(logic_.Output()))
    rdbOutput[static_cast<int>(logic_.Output())]->setChecked(true);
  cmdOK->setEnabled(!running && Marks().AllGood());
  staPanel->setText(QString::fromStdString(logic_.Status()));
  shell::ShowProgress(gauPrg, logic_.Progress(), logic_.ProgressMax());
}

}  // namespace brask::messaging
