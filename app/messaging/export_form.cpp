/*
 * Builds the export dialog and wires its widgets to logic_, which holds the item list, file name,
 * format and options that the export runs on. User input goes into the logic first; the widgets
 * are then brought into line by FillList for the rows and by Sync for the button, status and
 * progress. During a run the logic calls back through OnChanged, which refreshes the form and lets
 * events through. The first showEvent must load the logic before the widgets are filled from it.
 */
#include "app/messaging/export_form.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/file_dialogs.h"
#include "app/shell/form_parts.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"
#include "ui/wait_cursor.h"

namespace brask::messaging {

using shell::Named;

namespace {

// The index is also the button id and, in ChooseFormat, the TExportFormat value, so this order
// must match the enumeration: index 3, "X&Base", becomes Dbf.
const char* const kFormatCaptions[] = {"&Tab Delimited", "&Comma Delimited", "&SDF",
                                       "X&Base",         "&Excel",           "&Access"};
const char* const kFormatNames[] = {"rdbTab", "rdbComma", "rdbSdf", "rdbXbase", "rdbExcel", "rdbAccess"};

}  // namespace

TfrmExport::TfrmExport(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry, QWidget* parent)
    : shell::TJobDialog(parent), logic_(state, mod, qry) {
  setObjectName(QStringLiteral("frmExport"));
  setWindowTitle(QStringLiteral("Export Selected Data"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  auto* lblFields = Named(new QLabel(QStringLiteral("&Fields To Export:"), this), "lblFields");
  lstFields = Named(new QListWidget(this), "lstFields");
  lblFields->setBuddy(lstFields);
  lstFields->setDragDropMode(QAbstractItemView::InternalMove);
  lstFields->setDefaultDropAction(Qt::MoveAction);
  lstFields->setSelectionMode(QAbstractItemView::SingleSelection);
  lstFields->setAutoScroll(true);
  lstFields->setMinimumHeight(260);
  left->addWidget(lblFields);
  left->addWidget(lstFields, 1);
  auto* listButtons = new QHBoxLayout;
  cmdSelectAll = shell::NewButton(this, "Se&lect All", "cmdSelectAll");
  cmdDeselectAll = shell::NewButton(this, "&Deselect All", "cmdDeselectAll");
  listButtons->addWidget(cmdSelectAll);
  listButtons->addWidget(cmdDeselectAll);
  left->addLayout(listButtons);
  top->addLayout(left, 1);

  auto* right = new QVBoxLayout;
  auto* formats = Named(new QGroupBox(QStringLiteral("Export Formats"), this), "rdgExport");
  auto* formatGrid = new QGridLayout(formats);
  rdgExport = new QButtonGroup(this);
  for (int i = 0; i < 6; ++i) {
    rdbFormats[i] = Named(new QRadioButton(QString::fromLatin1(kFormatCaptions[i]), formats), kFormatNames[i]);
    rdgExport->addButton(rdbFormats[i], i);
    // Three rows by two columns, filled downwards: i = 4 goes to row 1, column 1.
    formatGrid->addWidget(rdbFormats[i], i % 3, i / 3);
  }
  right->addWidget(formats);
  auto* fileRow = new QHBoxLayout;
  const shell::TBrowseRow file =
      shell::NewBrowseRow(this, QStringLiteral("File &Name:"), "lblFilename", "edtFilename", "btnBrowse");
  edtFilename = file.Edit;
  btnBrowse = file.Button;
  fileRow->addWidget(file.Label);
  fileRow->addWidget(edtFilename, 1);
  fileRow->addWidget(btnBrowse);
  right->addLayout(fileRow);
  auto* options = Named(new QGroupBox(QStringLiteral("Options (If Direct Fields Selected)"), this), "grpOptions");
  auto* optionsLayout = new QVBoxLayout(options);
  chkDphone = Named(new QCheckBox(QStringLiteral("Use Direct P&hone For Office Phone If Available"), options),
                    "chkDphone");
  chkDfax = Named(new QCheckBox(QStringLiteral("Use Di&rect Fax For Office Fax If Available"), options), "chkDfax");
  // These match the logic's own defaults of true. The toggled handlers are connected further down,
  // so these calls do not reach the logic.
  chkDphone->setChecked(true);
  chkDfax->setChecked(true);
  optionsLayout->addWidget(chkDphone);
  optionsLayout->addWidget(chkDfax);
  right->addWidget(options);
  right->addStretch();
  cmdOK = shell::NewButton(this, "Exp&ort", "cmdOK");
  cmdCancel = shell::NewButton(this, "Cancel", "cmdCancel");
  right->addLayout(shell::NewButtonRow({cmdOK, cmdCancel}));
  top->addLayout(right, 1);
  layout->addLayout(top, 1);

  const shell::TProgressStatusBar status = shell::NewProgressStatusBar(this);
  staBar = status.Bar;
  staPanel = status.Panel;
  gauPrg = status.Gauge;
  layout->addWidget(staBar);
  lstFields->setMinimumWidth(250);
  setMinimumWidth(720);
  resize(720, 420);

  Keys().SetEscapeButton(cmdCancel);
  listMark_ = &MarkedField(lstFields);
  fileMark_ = &MarkedField(edtFilename);
  Marks().OnCountChanged = [this](int) { Sync(); };

  // The handler must ignore changes made by FillList, or rebuilt rows would be written back and
  // the list would count as changed by the user.
  connect(lstFields, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (filling_) return;
    logic_.SetChecked(static_cast<size_t>(lstFields->row(item)), item->checkState() == Qt::Checked);
    CheckList();
  });
  connect(lstFields->model(), &QAbstractItemModel::rowsMoved, this,
          [this](const QModelIndex&, int start, int, const QModelIndex&, int row) {
            if (filling_) return;
            // Qt gives the target as the row to insert before, counted while the moved row is
            // still in place; MoveItem wants the final position. Dragging row 1 below row 3
            // reports start 1 and row 4, so to is 3; dragging row 3 up to row 1 needs no
            // correction.
            const int to = row > start ? row - 1 : row;
            logic_.MoveItem(static_cast<size_t>(start), static_cast<size_t>(to));
            lstFields->setCurrentRow(to);
          });
  ui::WatchFocus(lstFields, {}, [this] { CheckList(); });
  ui::WatchFocus(edtFilename, {}, [this] { CheckFileName(); });
  connect(cmdSelectAll, &QPushButton::clicked, this, [this] {
    logic_.CheckAll(true);
    FillList();
    CheckList();
  });
  connect(cmdDeselectAll, &QPushButton::clicked, this, [this] {
    logic_.CheckAll(false);
    FillList();
    CheckList();
  });
  connect(rdgExport, &QButtonGroup::idClicked, this, [this](int id) { ui::RunGuarded([this, id] { ChooseFormat(id); }); });
  // textEdited fires for typing but not for setText, so ChooseFormat and Browse call CheckFileName
  // after setting the text.
  connect(edtFilename, &QLineEdit::textEdited, this, [this](const QString& text) {
    logic_.SetFileName(text.toStdString());
    Sync();
  });
  connect(chkDphone, &QCheckBox::toggled, this, [this](bool on) { logic_.SetUseDirectPhone(on); });
  connect(chkDfax, &QCheckBox::toggled, this, [this](bool on) { logic_.SetUseDirectFax(on); });
  connect(btnBrowse, &QToolButton::clicked, this, [this] { ui::RunGuarded([this] { Browse(); }); });
  connect(cmdOK, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { ExportClicked(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { close(); });
  logic_.OnBusy = [this](bool busy) { shell::SetWaitCursor(wait_, busy); };
  logic_.OnChanged = [this] {
    // Sync disables the form before pending events are delivered, so that clicks made during a run
    // do not reach its controls.
    Sync();
    QApplication::processEvents();
  };
}

// Defined here because destroying wait_ needs the full TWaitCursor type, which the header only
// declares.
TfrmExport::~TfrmExport() = default;

void TfrmExport::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    logic_.FirstShow();
    FillList();
    // setChecked does not emit idClicked, so the tab format set by FirstShow stands without a pass
    // through ChooseFormat. Later shows skip this block and keep the user's choices.
    rdbFormats[0]->setChecked(true);
    edtFilename->setText(QString::fromStdString(logic_.FileName()));
    Marks().Clear();
    Sync();
  }
  shell::TJobDialog::showEvent(event);
  lstFields->setFocus();
  if (lstFields->currentRow() < 0 && lstFields->count() > 0) lstFields->setCurrentRow(0);
}

void TfrmExport::FillList() {
  filling_ = true;
  // Read before clear(), which drops the current row. On the first fill it is -1, and showEvent
  // picks row 0 instead.
  const int current = lstFields->currentRow();
  lstFields->clear();
  for (const TExportItem& item : logic_.Items()) {
    auto* row = new QListWidgetItem(QString::fromStdString(item.Description), lstFields);
    // Without ItemIsDropEnabled a dragged field lands between rows, not on another one.
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
    row->setCheckState(item.Checked ? Qt::Checked : Qt::Unchecked);
  }
  if (current >= 0 && current < lstFields->count()) lstFields->setCurrentRow(current);
  filling_ = false;
}

void TfrmExport::CheckList() {
  Marks().Mark(*listMark_, logic_.ListGood(), "At least one field must be selected for export");
  Sync();
}

void TfrmExport::CheckFileName() {
  logic_.SetFileName(edtFilename->text().toStdString());
  Marks().Mark(*fileMark_, logic_.FileNameGood(), "File name cannot be blank");
  Sync();
}

void TfrmExport::ChooseFormat(int index) {
  // SetFormat puts the format's default name in place of a typed one, so the edit is refilled from
  // the logic.
  logic_.SetFormat(static_cast<TExportFormat>(index));
  edtFilename->setText(QString::fromStdString(logic_.FileName()));
  CheckFileName();
}

void TfrmExport::Browse() {
  shell::TFileDialogRequest request;
  request.Kind = shell::TFileDialogKind::Save;
  request.Caption = "Export Selected Data";
  request.FileName = logic_.FileName();
  const std::optional<std::string> chosen = shell::AskFileName(request);
  // No choice leaves the name as it was.
  if (!chosen) return;
  edtFilename->setText(QString::fromStdString(*chosen));
  CheckFileName();
  edtFilename->setFocus();
}

void TfrmExport::ExportClicked() {
  logic_.SetFileName(edtFilename->text().toStdString());
  const TExportFocus focus = logic_.Export();
  // The form must be enabled again before focus moves, as Qt gives none to a disabled widget.
  Sync();
  if (focus == TExportFocus::FieldList) lstFields->setFocus();
  if (focus == TExportFocus::FileName) edtFilename->setFocus();
}

void TfrmExport::Sync() {
  const bool running = logic_.Running();
  setEnabled(!running);
  // The marks alone are not enough: they are refreshed by CheckList and CheckFileName, whereas
  // ExportEnabled looks at the present list, name and format, and so also keeps the button off for
  // Access.
  cmdOK->setEnabled(!running && Marks().AllGood() && logic_.ExportEnabled());
  staPanel->setText(QString::fromStdString(logic_.Status()));
  shell::ShowProgress(gauPrg, logic_.Progress(), logic_.ProgressMax());
}

void TfrmExport::CloseJob() {
  logic_.Close();
}

}  // namespace brask::messaging
