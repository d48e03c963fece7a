/*
 * Builds the dialogs that choose a message or label template, pick its recipients and start the
 * run, and ties their widgets to the rule objects held in logic_. User actions go to logic_, and
 * the lists, captions and button states are then read back from it. Grid row numbers are handed to
 * logic_ as indexes into its row vectors, so a grid must keep the order of its vector. While a
 * grid or combo is refilled, filling_ keeps the resulting change signals from being taken for user
 * input. First-time loading happens in showEvent and closing work in done, each behind a flag so
 * that it runs once per dialog.
 */
#include "app/messaging/send_dialog_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

#include "app/messaging/report_container.h"
#include "app/shell/common_routines.h"
#include "app/shell/form_parts.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"
#include "ui/report/report.h"
#include "ui/wait_cursor.h"

namespace brask::messaging {

using shell::Named;

namespace {

// Typing into cells is switched off, but tick boxes still respond, because Qt toggles them by the
// item's ItemIsUserCheckable flag and not by the edit triggers.
QTableWidget* MakeGrid(QWidget* parent, const char* name, const QStringList& titles) {
  auto* grid = Named(new QTableWidget(parent), name);
  grid->setColumnCount(static_cast<int>(titles.size()));
  grid->setHorizontalHeaderLabels(titles);
  grid->verticalHeader()->setVisible(false);
  grid->verticalHeader()->setDefaultSectionSize(20);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  return grid;
}

// The item has no owner until setItem hands it to a grid, which then deletes it.
QTableWidgetItem* TextItem(const std::string& text) {
  auto* item = new QTableWidgetItem(QString::fromStdString(text));
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

QTableWidgetItem* TickItem(bool on) {
  auto* item = new QTableWidgetItem;
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  // Set before the item joins a grid, so this call raises no itemChanged.
  item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  return item;
}

}  // namespace

// --- TfrmSendsms -----------------------------------------------------------------------------------

TfrmSendsms::TfrmSendsms(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry,
                         const shell::TFormFactory& forms, QWidget* parent)
    : ui::TKitDialog(parent), logic_(state, mod, qry, forms), repcon_(std::make_unique<TfrmRepcon>(qry, mod)) {
  setObjectName(QStringLiteral("frmSendsms"));
  setWindowTitle(QStringLiteral("Send SMS"));
  auto* layout = new QVBoxLayout(this);

  lblSelectMsg = Named(new QLabel(QStringLiteral("Select Message"), this), "lblSelectMsg");
  QFont bold = lblSelectMsg->font();
  bold.setBold(true);
  lblSelectMsg->setFont(bold);
  layout->addWidget(lblSelectMsg);
  auto* messageRow = new QHBoxLayout;
  cboSms = Named(new QComboBox(this), "cboSms");
  cboSms->setMinimumWidth(320);
  cmdMaintain = Named(new QPushButton(QStringLiteral("&Manage"), this), "cmdMaintain");
  messageRow->addWidget(cboSms, 1);
  messageRow->addWidget(cmdMaintain);
  layout->addLayout(messageRow);

  auto* selectRow = new QHBoxLayout;
  rdgMethod = Named(new QGroupBox(QStringLiteral("Selection Method"), this), "rdgMethod");
  auto* methods = new QHBoxLayout(rdgMethod);
  rdbIndividual = Named(new QRadioButton(QStringLiteral("&Individual/Group"), rdgMethod), "rdbIndividual");
  rdbAdvanced = Named(new QRadioButton(QStringLiteral("&Advanced"), rdgMethod), "rdbAdvanced");
  rdbIndividual->setChecked(true);
  methods->addWidget(rdbIndividual);
  methods->addWidget(rdbAdvanced);
  cmdSelect = Named(new QPushButton(QStringLiteral("Se&lect"), this), "cmdSelect");
  selectRow->addWidget(rdgMethod, 1);
  selectRow->addWidget(cmdSelect, 0, Qt::AlignBottom);
  layout->addLayout(selectRow);

  grdSelect = MakeGrid(this, "grdSelect", {QStringLiteral("Contact"), QStringLiteral("Sent"), QStringLiteral("Company")});
  grdSelect->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grdSelect->setColumnWidth(0, 200);
  grdSelect->setColumnWidth(1, 50);
  grdSelect->horizontalHeader()->setStretchLastSection(true);
  grdSelect->setMinimumHeight(220);
  // Makes a right click raise customContextMenuRequested, which opens popGrid below.
  grdSelect->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(grdSelect, 1);
  popGrid = new QMenu(this);
  mnuProc = popGrid->addAction(QStringLiteral("Mark Selected Contacts As &Processed"));
  mnuUproc = popGrid->addAction(QStringLiteral("Mark Selected Contacts As &Unprocessed"));
  mnuProc->setObjectName(QStringLiteral("mnuProc"));
  mnuUproc->setObjectName(QStringLiteral("mnuUproc"));

  lblSendsms = Named(new QLabel(QStringLiteral("Send SMS"), this), "lblSendsms");
  lblSendsms->setFont(bold);
  layout->addWidget(lblSendsms);
  auto* startRow = new QHBoxLayout;
  chkSkipsent = Named(new QCheckBox(QStringLiteral("S&kip Sent"), this), "chkSkipsent");
  // This runs before toggled is connected, so logic_ does not hear of it; StartClicked copies the
  // box into logic_ before each run.
  chkSkipsent->setChecked(true);
  rdgOutput = Named(new QGroupBox(QStringLiteral("To"), this), "rdgOutput");
  auto* outputs = new QHBoxLayout(rdgOutput);
  rdbScreen = Named(new QRadioButton(QStringLiteral("&Screen"), rdgOutput), "rdbScreen");
  rdbPrinter = Named(new QRadioButton(QStringLiteral("P&rinter"), rdgOutput), "rdbPrinter");
  rdbScreen->setChecked(true);
  outputs->addWidget(rdbScreen);
  outputs->addWidget(rdbPrinter);
  // Only the label case offers screen or printer; showEvent reveals the group once logic_ knows
  // its tag.
  rdgOutput->setVisible(false);
  cmdOK = Named(new QPushButton(QStringLiteral("&Start"), this), "cmdOK");
  cmdCancel = Named(new QPushButton(QStringLiteral("Close"), this), "cmdCancel");
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in another field
  // would then click one of them.
  for (QPushButton* b : {cmdMaintain, cmdSelect, cmdOK, cmdCancel}) b->setAutoDefault(false);
  startRow->addWidget(chkSkipsent);
  startRow->addWidget(rdgOutput);
  startRow->addStretch();
  startRow->addWidget(cmdOK);
  startRow->addWidget(cmdCancel);
  layout->addLayout(startRow);
  resize(560, 480);

  Keys().SetEscapeButton(cmdCancel);
  Keys().SetEnterMovesOn(grdSelect, false);
  // LeaveCombo dereferences this pointer, so it must be set before the first FillMessages, which
  // ends by calling LeaveCombo.
  comboMark_ = &MarkedField(cboSms);
  Marks().OnCountChanged = [this](int) { cmdOK->setEnabled(Marks().AllGood()); };

  ui::WatchFocus(cboSms, {}, [this] { LeaveCombo(); });
  connect(cboSms, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Refilling moves the index by itself: clear() gives -1 and the first addItem gives 0. Without
    // the guard those values would reach Choose and could replace the choice before FillMessages
    // reads it back with Chosen().
    if (!filling_) logic_.Choose(index);
  });
  connect(cmdMaintain, &QPushButton::clicked, this, [this] {
    ui::RunGuarded([this] {
      logic_.Manage();
      // The combo is rebuilt because managing the messages may have changed the list and the
      // chosen entry.
      FillMessages();
    });
  });
  connect(cmdSelect, &QPushButton::clicked, this, [this] {
    ui::RunGuarded([this] {
      logic_.Select(rdbAdvanced->isChecked());
      // Select works on the recipients inside logic_, so the grid shows the new ones only after
      // this refill.
      FillGrid();
      grdSelect->setFocus();
    });
  });
  connect(cmdOK, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { StartClicked(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(chkSkipsent, &QCheckBox::toggled, this, [this](bool on) { logic_.SkipSent = on; });
  connect(rdbPrinter, &QRadioButton::toggled, this, [this](bool on) { logic_.ToPrinter = on; });
  connect(grdSelect, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // Column 1 holds the tick; the text columns have nothing to store. FillGrid also raises
    // itemChanged for each cell it sets, and without filling_ every refill would write the marks
    // back to logic_.
    if (filling_ || item->column() != 1) return;
    ui::RunGuarded(
        [this, item] { logic_.SetProcessed(static_cast<size_t>(item->row()), item->checkState() == Qt::Checked); });
  });
  connect(grdSelect, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popGrid->popup(grdSelect->viewport()->mapToGlobal(at)); });
  connect(mnuProc, &QAction::triggered, this, [this] { ui::RunGuarded([this] { Mark(true); }); });
  connect(mnuUproc, &QAction::triggered, this, [this] { ui::RunGuarded([this] { Mark(false); }); });

  logic_.OnPrintLabels = [this](bool toPrinter) { return PrintLabels(toPrinter); };
  logic_.OnDesignLabels = [this] { DesignLabels(); };
}

// Defined in this file, where report_container.h makes TfrmRepcon a complete type, as deleting it
// through repcon_ requires.
TfrmSendsms::~TfrmSendsms() = default;

void TfrmSendsms::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    // Read at the first show and not in the constructor, so an opener can still set the tag on the
    // finished dialog. It comes before the captions and Labels(), which are asked of logic_ only
    // once it has the tag.
    logic_.SetTag(Tag());
    setWindowTitle(QString::fromStdString(logic_.Caption()));
    lblSelectMsg->setText(QString::fromStdString(logic_.SelectMessageCaption()));
    lblSendsms->setText(QString::fromStdString(logic_.SendCaption()));
    chkSkipsent->setText(QString::fromStdString(logic_.SkipCaption()));
    cmdMaintain->setText(QString::fromStdString(logic_.MaintainCaption()));
    cmdOK->setText(QString::fromStdString(logic_.StartCaption()));
    // The table takes ownership of the new header item and deletes the one it replaces.
    grdSelect->setHorizontalHeaderItem(1, new QTableWidgetItem(QString::fromStdString(logic_.SentColumnCaption())));
    if (logic_.Labels()) {
      rdgOutput->setVisible(true);
      grdSelect->setColumnWidth(1, 70);
      // The label case has a single entry in the combo, so the drop-down arrow is hidden.
      cboSms->setStyleSheet(QStringLiteral("QComboBox::drop-down { width: 0px; border: none; }"));
    }
    // Must precede the two fills, which read the messages, the chosen index and the recipients
    // from logic_.
    ui::RunGuarded([this] { logic_.FirstShow(); });
    FillMessages();
    FillGrid();
  }
  ui::TKitDialog::showEvent(event);
  cboSms->setFocus();
}

void TfrmSendsms::FillMessages() {
  filling_ = true;
  cboSms->clear();
  if (logic_.Labels()) {
    cboSms->addItem(QString::fromLatin1(kDefaultLabelTemplate));
  } else {
    for (const TMessageItem& m : logic_.Messages()) cboSms->addItem(QString::fromStdString(m.Subject));
    // Restores the choice held by logic_. With three messages and Chosen() at 2, the index runs
    // through -1, 0 and 2, all ignored under filling_. If Chosen() is -1, the combo is left
    // without a choice and LeaveCombo picks the first entry.
    cboSms->setCurrentIndex(logic_.Chosen());
  }
  filling_ = false;
  // Called after filling_ is cleared, so that a first entry picked by LeaveCombo is passed on to
  // logic_.Choose.
  LeaveCombo();
}

void TfrmSendsms::FillGrid() {
  filling_ = true;
  const std::vector<TRecipientRow>& rows = logic_.Recipients();
  // Removes the cells but keeps the header titles, among them the column 1 title set at the first
  // show.
  grdSelect->clearContents();
  grdSelect->setRowCount(static_cast<int>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    const int r = static_cast<int>(i);
    grdSelect->setItem(r, 0, TextItem(rows[i].Contact));
    grdSelect->setItem(r, 1, TickItem(rows[i].Processed));
    grdSelect->setItem(r, 2, TextItem(rows[i].Company));
  }
  // Every refill puts the current cell back on the first row; a caller that wants another row must
  // save it beforehand, as Mark does.
  if (!rows.empty()) grdSelect->setCurrentCell(0, 0);
  filling_ = false;
}

// Judges the message choice, both when the combo loses focus and after each refill. An empty text
// from CheckMessage means good; any other text marks the field bad and is its message.
void TfrmSendsms::LeaveCombo() {
  if (!logic_.Labels() && cboSms->currentIndex() < 0 && cboSms->count() > 0) cboSms->setCurrentIndex(0);
  const std::string message = logic_.CheckMessage();
  Marks().Mark(*comboMark_, message.empty(), message);
  // Set here as well as in OnCountChanged, so the button is right even when this check leaves the
  // number of marks unchanged.
  cmdOK->setEnabled(Marks().AllGood());
}

void TfrmSendsms::StartClicked() {
  // Both options are copied again at the start, since their toggled signals report only changes
  // made after construction.
  logic_.SkipSent = chkSkipsent->isChecked();
  logic_.ToPrinter = rdbPrinter->isChecked();
  logic_.Start();
  // Shows the processed marks as logic_ holds them after the run.
  FillGrid();
  grdSelect->setFocus();
}

void TfrmSendsms::Mark(bool processed) {
  // The set turns the order of picking into ascending row order: rows picked as 4, 1, 2 are passed
  // on as 1, 2, 4. With nothing selected, MarkRows gets an empty list.
  std::set<size_t> rows;
  for (const QModelIndex& index : grdSelect->selectionModel()->selectedRows()) rows.insert(static_cast<size_t>(index.row()));
  // Has to be read before FillGrid, which moves the current cell to row 0. A value of -1 means
  // there was no current row, and the row set by FillGrid then stays.
  const int current = grdSelect->currentRow();
  logic_.MarkRows({rows.begin(), rows.end()}, processed);
  FillGrid();
  if (current >= 0) grdSelect->setCurrentCell(current, 0);
}

// Answers logic_'s request to print the labels. The result is false when the template check fails,
// before anything is loaded, and otherwise whatever Print returns.
bool TfrmSendsms::PrintLabels(bool toPrinter) {
  ui::report::TReport& report = repcon_->ppReport;
  if (!shell::CheckReportFile(report.TemplateFileName, "repMail2.rtm")) return false;
  report.LoadTemplate();
  if (toPrinter) {
    report.Device = ui::report::TReportDevice::Printer;
    report.ShowCancelDialog = true;
    report.ShowPrintDialog = true;
  } else {
    report.Device = ui::report::TReportDevice::Screen;
  }
  return report.Print();
}

void TfrmSendsms::DesignLabels() {
  ui::report::TReport& report = repcon_->ppReport;
  {
    ui::TWaitCursor wait;
    if (!shell::CheckReportFile(report.TemplateFileName, "repMail2.rtm")) return;
    report.LoadTemplate();
  }
  repcon_->ShowDesigner(report, TDesignerAccess::Open, this);
}

void TfrmSendsms::done(int result) {
  // The Close button, Escape and accept or reject all end in done. The flag is set before Close is
  // called, so a second pass through done cannot run the closing work twice.
  if (!closed_) {
    closed_ = true;
    ui::RunGuarded([this] { logic_.Close(); });
  }
  ui::TKitDialog::done(result);
}

// --- TfrmFselect -----------------------------------------------------------------------------------

TfrmFselect::TfrmFselect(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry,
                         const shell::TFormFactory& forms, QWidget* parent)
    : ui::TKitDialog(parent), logic_(state, mod, qry, forms) {
  setObjectName(QStringLiteral("frmFselect"));
  setWindowTitle(QStringLiteral("Select Individual/Group"));
  auto* layout = new QVBoxLayout(this);
  grdSelect = MakeGrid(this, "grdSelect",
                       {QStringLiteral("Select"), QStringLiteral("Contact's Name"), QStringLiteral("Company's Name")});
  // The highlighted row serves only the Group button; which contacts are selected is told by the
  // ticks in column 0, so several can be ticked although one row is highlighted.
  grdSelect->setSelectionMode(QAbstractItemView::SingleSelection);
  grdSelect->setColumnWidth(0, 50);
  grdSelect->setColumnWidth(1, 220);
  grdSelect->horizontalHeader()->setStretchLastSection(true);
  grdSelect->setMinimumHeight(260);
  layout->addWidget(grdSelect, 1);
  lblCount = Named(new QLabel(QStringLiteral("0 contacts selected"), this), "lblCount");
  gauPrg = Named(new QProgressBar(this), "gauPrg");
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(lblCount, 1);
  countRow->addWidget(gauPrg, 1);
  layout->addLayout(countRow);
  auto* buttons = new QHBoxLayout;
  cmdSelectall = Named(new QPushButton(QStringLiteral("Select &All"), this), "cmdSelectall");
  cmdDeselectall = Named(new QPushButton(QStringLiteral("&Deselect All"), this), "cmdDeselectall");
  cmdGroup = Named(new QPushButton(QStringLiteral("&Group"), this), "cmdGroup");
  cmdOK = Named(new QPushButton(QStringLiteral("&Process"), this), "cmdOK");
  cmdCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");
  for (QPushButton* b : {cmdSelectall, cmdDeselectall, cmdGroup, cmdOK, cmdCancel}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  // Position 3 lies after Select All, Deselect All and Group, which stay on the left while Process
  // and Cancel move to the right edge.
  buttons->insertStretch(3);
  layout->addLayout(buttons);
  resize(560, 440);

  Keys().SetEscapeButton(cmdCancel);
  Keys().SetEnterMovesOn(grdSelect, false);
  connect(grdSelect, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (filling_ || item->column() != 0) return;
    logic_.SetSelected(static_cast<size_t>(item->row()), item->checkState() == Qt::Checked);
    Sync();
  });
  // Whether Group is enabled depends on the current row, so each move through the grid needs a
  // Sync.
  connect(grdSelect, &QTableWidget::currentCellChanged, this, [this](int, int, int, int) { Sync(); });
  connect(cmdSelectall, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { SelectAllClicked(cmdSelectall); }); });
  connect(cmdDeselectall, &QPushButton::clicked, this,
          [this] { ui::RunGuarded([this] { SelectAllClicked(cmdDeselectall); }); });
  connect(cmdGroup, &QPushButton::clicked, this, [this] {
    ui::RunGuarded([this] {
      // An empty grid has current row -1, which would become a huge index when cast to size_t.
      if (grdSelect->currentRow() >= 0) logic_.Group(static_cast<size_t>(grdSelect->currentRow()));
    });
  });
  connect(cmdOK, &QPushButton::clicked, this, [this] {
    ui::RunGuarded([this] {
      // The dialog stays open when Process returns false; otherwise accept closes it through done.
      if (logic_.Process()) accept();
    });
  });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
  logic_.OnBusy = [this](bool busy) {
    setEnabled(!busy);
    shell::SetWaitCursor(wait_, busy);
  };
  logic_.OnChanged = [this] {
    Sync();
    // Lets the count and progress bar repaint during a long run. While OnBusy keeps the dialog
    // disabled, clicks handled here cannot reach its buttons and start a second run.
    QApplication::processEvents();
  };
}

TfrmFselect::~TfrmFselect() = default;

void TfrmFselect::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    ui::RunGuarded([this] { logic_.FirstShow(); });
    FillGrid();
    // Needed even after FillGrid: with no rows the current cell does not change, so no signal
    // would set the label and buttons.
    Sync();
  }
  ui::TKitDialog::showEvent(event);
  grdSelect->setFocus();
}

void TfrmFselect::FillGrid() {
  filling_ = true;
  // Saved before the row count changes, since shrinking the grid can move the current cell.
  const int current = grdSelect->currentRow();
  const std::vector<TSelectorRow>& rows = logic_.Rows();
  grdSelect->setRowCount(static_cast<int>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    const int r = static_cast<int>(i);
    grdSelect->setItem(r, 0, TickItem(rows[i].Selected));
    grdSelect->setItem(r, 1, TextItem(rows[i].Contact));
    grdSelect->setItem(r, 2, TextItem(rows[i].Company));
  }
  // Keeps the user's row while it still exists: with 5 rows left, a current row of 3 is kept, but
  // 7 or -1 falls back to row 0.
  if (!rows.empty()) grdSelect->setCurrentCell(current >= 0 && current < static_cast<int>(rows.size()) ? current : 0, 0);
  filling_ = false;
}

void TfrmFselect::SelectAllClicked(QPushButton* button) {
  // The button's object name decides the direction, so renaming cmdSelectall would turn Select All
  // into a deselect.
  logic_.SelectAll(button->objectName() == QLatin1String("cmdSelectall"));
  FillGrid();
  Sync();
}

// Brings the count, buttons and progress bar in line with logic_. It only reads from logic_, so it
// may be called at any time, including from currentCellChanged in the middle of a refill.
void TfrmFselect::Sync() {
  lblCount->setText(QString::fromStdString(logic_.Label()));
  cmdOK->setEnabled(logic_.ProcessEnabled());
  const int row = grdSelect->currentRow();
  // The row test comes first so that GroupEnabled is never asked about row -1.
  cmdGroup->setEnabled(row >= 0 && logic_.GroupEnabled(static_cast<size_t>(row)));
  shell::ShowProgress(gauPrg, logic_.Progress(), logic_.ProgressMax());
}

void TfrmFselect::done(int result) {
  // Process and Cancel both pass through here, so logic_.Close runs once whichever way the dialog
  // ends.
  if (!closed_) {
    closed_ = true;
    ui::RunGuarded([this] { logic_.Close(); });
  }
  ui::TKitDialog::done(result);
}

}  // namespace brask::messaging
