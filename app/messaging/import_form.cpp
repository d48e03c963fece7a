/*
 * Builds one window for both import operations and keeps it in step with logic_, which holds the
 * settings and the rules. Widget signals and the check methods push text, ticks and row moves into
 * logic_, and Sync reads back the status, the progress and whether Start may run. The first show
 * loads the stored settings and hides the widgets of the operation not in use. While code fills
 * the widgets, filling_ is set so that their signals are not taken for user input. During an
 * import logic_ calls OnChanged, which redraws the form from inside the running call.
 */
#include "app/messaging/import_form.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/messaging/text_mapping_form.h"
#include "app/shell/file_dialogs.h"
#include "app/shell/form_parts.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"
#include "ui/wait_cursor.h"

namespace brask::messaging {

using shell::Named;

// Creates the widgets of both operations whatever the tag is, because the tag may still change
// before the form shows; showEvent then hides one set.
TfrmImport::TfrmImport(shell::TProgramState& state, shell::TdtaMod& mod, int tag, QWidget* parent)
    : shell::TJobDialog(parent), logic_(state, mod, tag) {
  setObjectName(QStringLiteral("frmImport"));
  SetTag(tag);
  auto* layout = new QVBoxLayout(this);
  memMessage = Named(new QPlainTextEdit(this), "memMessage");
  memMessage->setReadOnly(true);
  memMessage->setFocusPolicy(Qt::NoFocus);
  memMessage->setMaximumHeight(90);
  layout->addWidget(memMessage);
  auto* warning = new QHBoxLayout;
  auto* lblWarning = Named(new QLabel(QStringLiteral("WARNING!"), this), "lblWarning");
  QFont bold = lblWarning->font();
  bold.setBold(true);
  lblWarning->setFont(bold);
  warning->addWidget(lblWarning);
  warning->addWidget(Named(new QLabel(QStringLiteral("Make a backup of the data files before performing the import."), this),
                           "lblBackup"),
                     1);
  layout->addLayout(warning);

  auto* grid = new QGridLayout;
  int row = 0;
  const shell::TBrowseRow file =
      shell::NewBrowseRow(this, QStringLiteral("&File Name:"), "lblFilename", "edtFilename", "btnFilename");
  lblFilename = file.Label;
  edtFilename = file.Edit;
  btnFilename = file.Button;
  shell::AddBrowseRow(grid, row++, file);
  lblSoftware = Named(new QLabel(QStringLiteral("&Software:"), this), "lblSoftware");
  cboSoftware = Named(new QComboBox(this), "cboSoftware");
  cboSoftware->setEditable(true);
  cboSoftware->setInsertPolicy(QComboBox::NoInsert);
  for (const TSoftware& s : SoftwareList()) cboSoftware->addItem(QString::fromLatin1(s.Item));
  lblSoftware->setBuddy(cboSoftware);
  grid->addWidget(lblSoftware, row, 0);
  grid->addWidget(cboSoftware, row++, 1, 1, 2);
  const shell::TBrowseRow location =
      shell::NewBrowseRow(this, QStringLiteral("&Location:"), "lblLocation", "dirEdit", "btnLocation");
  lblLocation = location.Label;
  dirEdit = location.Edit;
  btnLocation = location.Button;
  shell::AddBrowseRow(grid, row++, location);
  lblColumns = Named(new QLabel(QStringLiteral("&Allowed Fields:-"), this), "lblColumns");
  lstBox = Named(new QListWidget(this), "lstBox");
  lstBox->setDragDropMode(QAbstractItemView::InternalMove);
  lstBox->setDefaultDropAction(Qt::MoveAction);
  lstBox->setMinimumHeight(200);
  lblColumns->setBuddy(lstBox);
  grid->addWidget(lblColumns, row, 0, Qt::AlignTop);
  grid->addWidget(lstBox, row++, 1, 1, 2);
  auto* lblSource = Named(new QLabel(QStringLiteral("S&ource:"), this), "lblSource");
  edtSource = Named(new QLineEdit(this), "edtSource");
  edtSource->setMaxLength(10);
  lblSource->setBuddy(edtSource);
  grid->addWidget(lblSource, row, 0);
  grid->addWidget(edtSource, row++, 1, 1, 2);
  chkClear = Named(new QCheckBox(QStringLiteral("&Clear Previous Imported Data First"), this), "chkClear");
  grid->addWidget(chkClear, row++, 1, 1, 2);
  auto* lblYes = Named(new QLabel(QStringLiteral("Type &YES To Confirm Import:"), this), "lblYes");
  edtYes = Named(new QLineEdit(this), "edtYes");
  edtYes->setMaxLength(3);
  lblYes->setBuddy(edtYes);
  grid->addWidget(lblYes, row, 0);
  grid->addWidget(edtYes, row++, 1, 1, 2);
  layout->addLayout(grid);

  cmdOK = shell::NewButton(this, "&Start", "cmdOK");
  cmdCancel = shell::NewButton(this, "Close", "cmdCancel");
  layout->addLayout(shell::NewButtonRow({cmdOK, cmdCancel}));
  const shell::TProgressStatusBar status = shell::NewProgressStatusBar(this);
  staBar = status.Bar;
  staPanel = status.Panel;
  gauPrg = status.Gauge;
  layout->addWidget(staBar);
  setMinimumWidth(560);

  Keys().SetEscapeButton(cmdCancel);
  ui::TFormKeys::SetEscapeCloses(edtFilename, true);
  ui::TFormKeys::SetEscapeCloses(dirEdit, true);
  fileMark_ = &MarkedField(edtFilename);
  locationMark_ = &MarkedField(dirEdit);
  sourceMark_ = &MarkedField(edtSource);
  // A change in the number of bad boxes can allow or forbid Start, so it goes through Sync like
  // other state changes.
  Marks().OnCountChanged = [this](int) { Sync(); };
  shell::MakeUpperCase(edtSource);
  shell::MakeUpperCase(edtYes);

  ui::WatchFocus(edtFilename, {}, [this] { CheckFileName(); });
  ui::WatchFocus(dirEdit, {}, [this] { CheckLocation(); });
  ui::WatchFocus(edtSource, {}, [this] { CheckSource(); });
  // Runs on each change of the text, so Start becomes available as soon as the third letter
  // completes the word. Clearing the box in StartClicked comes through here too and empties the
  // confirmation in logic_.
  connect(edtYes, &QLineEdit::textChanged, this, [this](const QString& text) {
    logic_.SetConfirmation(text.toStdString());
    Sync();
  });
  connect(chkClear, &QCheckBox::toggled, this, [this](bool on) {
    if (!filling_) logic_.SetClearPrevious(on);
  });
  connect(cboSoftware, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    if (!filling_) ui::RunGuarded([this, text] { SoftwareChanged(text); });
  });
  // The row number is used directly as the index into the columns of logic_, so the list and that
  // vector must stay in the same order. FillColumns and the rowsMoved handler keep them so.
  connect(lstBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (!filling_) logic_.SetColumnChecked(static_cast<size_t>(lstBox->row(item)), item->checkState() == Qt::Checked);
  });
  // Qt gives the target as the row before which the item lands, counted while the item is still in
  // its old place. MoveColumn wants the index after removal, so a move down is one less: dragging
  // row 1 below row 3 gives target 4 and to 3. Dragging row 3 above row 1 gives target 1 and to 1.
  connect(lstBox->model(), &QAbstractItemModel::rowsMoved, this,
          [this](const QModelIndex&, int start, int, const QModelIndex&, int target) {
            if (filling_) return;
            const int to = target > start ? target - 1 : target;
            logic_.MoveColumn(static_cast<size_t>(start), static_cast<size_t>(to));
            lstBox->setCurrentRow(to);
          });
  connect(btnFilename, &QToolButton::clicked, this, [this] {
    shell::TFileDialogRequest request;
    request.Kind = shell::TFileDialogKind::Open;
    request.Caption = logic_.Caption();
    request.FileName = logic_.FileName();
    request.Filter = "CSV text files (*.CSV *.csv)";
    // A cancelled dialog leaves the box and its mark as they were. After a choice the check is
    // called directly, since setting the text moves no focus.
    if (const auto chosen = shell::AskFileName(request)) {
      edtFilename->setText(QString::fromStdString(*chosen));
      CheckFileName();
    }
  });
  connect(btnLocation, &QToolButton::clicked, this, [this] {
    shell::TFileDialogRequest request;
    request.Kind = shell::TFileDialogKind::Directory;
    request.Caption = logic_.Caption();
    request.Directory = logic_.Location();
    if (const auto chosen = shell::AskFileName(request)) {
      dirEdit->setText(QString::fromStdString(*chosen));
      CheckLocation();
    }
  });
  connect(cmdOK, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { StartClicked(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { close(); });
  logic_.AskMapping = [this](const std::string& path) { return TfrmTextMapping::Ask(path, this); };
  logic_.OnBusy = [this](bool busy) { shell::SetWaitCursor(wait_, busy); };
  // The import runs inside the click handler, so without processEvents the window would not
  // repaint until it ended. Sync comes first: it disables the form while running, before any
  // waiting clicks or keys are delivered.
  logic_.OnChanged = [this] {
    Sync();
    QApplication::processEvents();
  };
}

TfrmImport::~TfrmImport() = default;

// Loads the form on the first show alone; later shows keep what the user entered and just set the
// focus. SetTag must precede FirstShow and the visibility choice, since both the texts and the
// checks depend on the operation.
void TfrmImport::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    logic_.SetTag(Tag());
    logic_.FirstShow();
    setWindowTitle(QString::fromStdString(logic_.Caption()));
    memMessage->setPlainText(QString::fromStdString(logic_.Explanation()));
    const bool other = logic_.IsOther();
    for (QWidget* w : std::initializer_list<QWidget*>{lblFilename, edtFilename, btnFilename, lblColumns, lstBox})
      w->setVisible(!other);
    for (QWidget* w : std::initializer_list<QWidget*>{lblSoftware, cboSoftware, lblLocation, dirEdit, btnLocation})
      w->setVisible(other);
    // Without this flag, a changed software text would run SoftwareChanged and then CheckLocation.
    // That reads dirEdit, which is filled one line later, and would overwrite the stored location
    // with the empty box.
    filling_ = true;
    edtFilename->setText(QString::fromStdString(logic_.FileName()));
    edtSource->setText(QString::fromStdString(logic_.Source()));
    cboSoftware->setCurrentText(QString::fromStdString(logic_.Software()));
    dirEdit->setText(QString::fromStdString(logic_.Location()));
    chkClear->setChecked(logic_.ClearPrevious());
    chkClear->setEnabled(logic_.ClearEnabled());
    filling_ = false;
    FillColumns();
    // Starts with no marks, then checks the one box that belongs to this operation. The source is
    // not marked on opening, but an empty one still keeps Start disabled through StartEnabled.
    Marks().Clear();
    if (other)
      CheckLocation();
    else
      CheckFileName();
    adjustSize();
  }
  shell::TJobDialog::showEvent(event);
  if (logic_.IsOther())
    cboSoftware->setFocus();
  else
    lstBox->setFocus();
}

// Rebuilds the list from logic_. The flag is needed because setCheckState on an item already in
// the list raises itemChanged, which would write the tick back while the list is half filled.
void TfrmImport::FillColumns() {
  filling_ = true;
  lstBox->clear();
  for (const TImportColumn& c : logic_.Columns()) {
    auto* item = new QListWidgetItem(QString::fromStdString(c.Name), lstBox);
    // Qt::ItemIsDropEnabled is left out so that a dragged item lands between rows and not on top
    // of another item.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
    item->setCheckState(c.Checked ? Qt::Checked : Qt::Unchecked);
  }
  if (lstBox->count() > 0) lstBox->setCurrentRow(0);
  filling_ = false;
}

// Hands the box text to logic_ and marks the box with the answer, an empty message meaning good.
// It does nothing for other software: a bad mark on the hidden box would hold Start back with
// nothing for the user to correct.
void TfrmImport::CheckFileName() {
  if (logic_.IsOther()) return;
  logic_.SetFileName(edtFilename->text().toStdString());
  const std::string message = logic_.CheckFileName();
  Marks().Mark(*fileMark_, message.empty(), message);
  Sync();
}

void TfrmImport::CheckLocation() {
  if (!logic_.IsOther()) return;
  logic_.SetLocation(dirEdit->text().toStdString());
  const std::string message = logic_.CheckLocation();
  Marks().Mark(*locationMark_, message.empty(), message);
  Sync();
}

// Writes the source back to the box because SetSource changes it to capitals and cuts it to the
// field length; the user then sees the tag that will be used.
void TfrmImport::CheckSource() {
  logic_.SetSource(edtSource->text().toStdString());
  edtSource->setText(QString::fromStdString(logic_.Source()));
  const std::string message = logic_.CheckSource();
  Marks().Mark(*sourceMark_, message.empty(), message);
  Sync();
}

// The software decides the key file, so the clear box is refreshed and the location checked again:
// a folder that suited the previous software may lack the new key file.
void TfrmImport::SoftwareChanged(const QString& text) {
  logic_.SetSoftware(text.toStdString());
  filling_ = true;
  chkClear->setChecked(logic_.ClearPrevious());
  chkClear->setEnabled(logic_.ClearEnabled());
  filling_ = false;
  CheckLocation();
}

// Takes the texts from the boxes first, because the Alt shortcut of the button can start the
// import while a box still has the focus and its last edit has not been handed over.
void TfrmImport::StartClicked() {
  logic_.SetFileName(edtFilename->text().toStdString());
  logic_.SetLocation(dirEdit->text().toStdString());
  logic_.SetSource(edtSource->text().toStdString());
  const TImportFocus focus = logic_.Start();
  // Start returns early when a check fails or the question is answered No, and then keeps its
  // confirmation. Clearing the box empties it in those cases as well, so each attempt needs a new
  // YES.
  edtYes->clear();
  Sync();
  // The focus is set after Sync because a disabled widget cannot take it.
  switch (focus) {
    case TImportFocus::Columns:
      lstBox->setFocus();
      break;
    case TImportFocus::Software:
      cboSoftware->setFocus();
      break;
    case TImportFocus::FileName:
      edtFilename->setFocus();
      break;
    case TImportFocus::Location:
      dirEdit->setFocus();
      break;
    case TImportFocus::Source:
      edtSource->setFocus();
      break;
    case TImportFocus::Unchanged:
      break;
  }
}

// Start needs both tests: the marks cover boxes already checked, while StartEnabled tests the
// current settings, including files on disk. The running test stands first so that progress
// updates during an import do not repeat those disk checks.
void TfrmImport::Sync() {
  const bool running = logic_.Running();
  setEnabled(!running);
  cmdOK->setEnabled(!running && Marks().AllGood() && logic_.StartEnabled());
  staPanel->setText(QString::fromStdString(logic_.Status()));
  shell::ShowProgress(gauPrg, logic_.Progress(), logic_.ProgressMax());
}

// Fetches the three texts for the same reason as StartClicked, so that an edit in a box that still
// has the focus is saved too.
void TfrmImport::CloseJob() {
  logic_.SetFileName(edtFilename->text().toStdString());
  logic_.SetLocation(dirEdit->text().toStdString());
  logic_.SetSource(edtSource->text().toStdString());
  logic_.Close();
}

}  // namespace brask::messaging
