/*
 * The window holds no rules of its own: user input goes into logic_, and Sync copies the logic's
 * state back to the controls. A run works inside StartClicked on the window's own thread, and the
 * logic's OnChanged callback repaints and handles events meanwhile. Handlers can therefore be
 * entered during a run, which is why Sync disables the inputs and the focus check asks Running
 * first. The tag must be final before the first show, because the texts that depend on it are read
 * only then.
 */
#include "app/messaging/backup_form.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/file_dialogs.h"
#include "app/shell/form_parts.h"
#include "app/shell/qt_program_services.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/wait_cursor.h"

namespace brask::messaging {

using shell::Named;

TfrmBackup::TfrmBackup(shell::TProgramState& state, TBackupModules modules, int tag, QWidget* parent)
    : shell::TJobDialog(parent), logic_(state, modules, tag) {
  setObjectName(QStringLiteral("frmBackup"));
  SetTag(tag);
  auto* layout = new QVBoxLayout(this);
  memMessage = Named(new QPlainTextEdit(this), "memMessage");
  memMessage->setReadOnly(true);
  memMessage->setFocusPolicy(Qt::NoFocus);
  memMessage->setMaximumHeight(80);
  layout->addWidget(memMessage);

  auto* grid = new QGridLayout;
  // The label starts empty because its text depends on the tag, which may still change until the
  // first show.
  const shell::TBrowseRow file = shell::NewBrowseRow(this, QString(), "lblFilename", "edtFilename", "btnBrowse");
  lblFilename = file.Label;
  edtFilename = file.Edit;
  btnBrowse = file.Button;
  shell::AddBrowseRow(grid, 0, file);
  lblStartrestore = Named(new QLabel(QStringLiteral("Type &YES To Start The Restore Process:"), this),
                          "lblStartrestore");
  edtStartrestore = Named(new QLineEdit(this), "edtStartrestore");
  lblStartrestore->setBuddy(edtStartrestore);
  grid->addWidget(lblStartrestore, 1, 0);
  grid->addWidget(edtStartrestore, 1, 1);
  layout->addLayout(grid);

  cmdOK = shell::NewButton(this, "&Start", "cmdOK");
  cmdCancel = shell::NewButton(this, "Cancel", "cmdCancel");
  layout->addLayout(shell::NewButtonRow({cmdOK, cmdCancel}));

  lblWarning = Named(new QLabel(this), "lblWarning");
  lblWarning->setAlignment(Qt::AlignCenter);
  lblWarning->setAutoFillBackground(true);
  QPalette warning = lblWarning->palette();
  warning.setColor(QPalette::Window, Qt::yellow);
  lblWarning->setPalette(warning);
  lblWarning->hide();
  layout->addWidget(lblWarning);

  memStatus = Named(new QPlainTextEdit(this), "memStatus");
  memStatus->setReadOnly(true);
  memStatus->setFocusPolicy(Qt::NoFocus);
  memStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(memStatus, 1);

  const shell::TProgressStatusBar status = shell::NewProgressStatusBar(this);
  staBar = status.Bar;
  staPanel = status.Panel;
  gauPrg = status.Gauge;
  gauPrg->setRange(0, 100);
  gauPrg->setValue(0);
  layout->addWidget(staBar);
  setMinimumWidth(560);
  resize(560, 420);

  Keys().SetEscapeButton(cmdCancel);
  connect(btnBrowse, &QToolButton::clicked, this, [this] { ui::RunGuarded([this] { Browse(); }); });
  connect(cmdOK, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { StartClicked(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { close(); });
  // textEdited comes only from typing, not from setText, so names the form writes into the edit
  // are not echoed back to the logic.
  connect(edtFilename, &QLineEdit::textEdited, this,
          [this](const QString& text) { logic_.SetFileName(text.toStdString()); });
  // The confirmation takes capitals only.
  shell::MakeUpperCase(edtStartrestore);
  // Sync after each keystroke lets cmdOK follow the text: enabled at "YES", disabled again at "YE"
  // or "YESS".
  connect(edtStartrestore, &QLineEdit::textEdited, this, [this] {
    logic_.SetConfirmation(edtStartrestore->text().toStdString());
    Sync();
  });
  // During a run the check is skipped: Sync disables the focused edit, which takes its focus away,
  // and the check could then open a message box in the middle of the run.
  ui::WatchFocus(edtFilename, {}, [this] {
    if (logic_.Running()) return;
    logic_.SetFileName(edtFilename->text().toStdString());
    const bool good = logic_.LeaveFileName();
    edtFilename->setText(QString::fromStdString(logic_.FileName()));
    if (!good) edtFilename->setFocus();
  });
  logic_.OnBusy = [this](bool busy) { shell::SetWaitCursor(wait_, busy); };
  // Sync goes first so that the controls are already disabled when processEvents delivers waiting
  // clicks and keys.
  logic_.OnChanged = [this] {
    Sync();
    QApplication::processEvents();
  };
}

// Defined here, where TWaitCursor is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
TfrmBackup::~TfrmBackup() = default;

void TfrmBackup::showEvent(QShowEvent* event) {
  // A window can be shown more than once; the proposal is made the first time only, so a typed
  // name survives a later show.
  if (!shown_) {
    shown_ = true;
    // The tag comes before FirstShow and the texts below, which all depend on it or on the name it
    // proposes.
    logic_.SetTag(Tag());
    logic_.FirstShow();
    setWindowTitle(QString::fromStdString(logic_.Caption()));
    lblFilename->setText(QString::fromStdString(logic_.NameLabel()));
    memMessage->setPlainText(QString::fromStdString(logic_.Explanation()));
    lblStartrestore->setVisible(logic_.IsRestore());
    edtStartrestore->setVisible(logic_.IsRestore());
    edtFilename->setText(QString::fromStdString(logic_.FileName()));
    shell::SetHelpContext(this, logic_.HelpContext());
    Sync();
  }
  shell::TJobDialog::showEvent(event);
  edtFilename->setFocus();
}

void TfrmBackup::Sync() {
  const bool running = logic_.Running();
  edtFilename->setEnabled(!running);
  btnBrowse->setEnabled(!running);
  edtStartrestore->setEnabled(!running);
  cmdOK->setEnabled(logic_.StartEnabled());
  cmdCancel->setEnabled(!running);
  lblWarning->setText(QString::fromStdString(logic_.WarningText()));
  lblWarning->setVisible(logic_.WarningVisible());
  const std::vector<std::string>& lines = logic_.StatusLines();
  if (lines.size() < linesShown_) {
    memStatus->clear();
    linesShown_ = 0;
  }
  for (; linesShown_ < lines.size(); ++linesShown_)
    memStatus->appendPlainText(QString::fromStdString(lines[linesShown_]));
  staPanel->setText(QString::fromStdString(logic_.Panel()));
  gauPrg->setValue(logic_.Progress());
}

void TfrmBackup::ApplyFocus(TBackupFocus focus) {
  if (focus == TBackupFocus::FileName) edtFilename->setFocus();
  if (focus == TBackupFocus::Cancel) cmdCancel->setFocus();
}

void TfrmBackup::Browse() {
  shell::TFileDialogRequest request;
  request.Kind = logic_.IsRestore() ? shell::TFileDialogKind::Open : shell::TFileDialogKind::Save;
  request.Caption = logic_.Caption();
  request.FileName = logic_.FileName();
  request.Filter = logic_.BrowseFilter();
  const std::optional<std::string> chosen = shell::AskFileName(request);
  // A cancelled dialog leaves the name as it was.
  if (!chosen) return;
  logic_.AfterBrowse(*chosen);
  edtFilename->setText(QString::fromStdString(logic_.FileName()));
  edtFilename->setFocus();
}

void TfrmBackup::StartClicked() {
  // The edit is read again so that the run uses exactly what is on screen.
  logic_.SetFileName(edtFilename->text().toStdString());
  const TBackupFocus focus = logic_.Start();
  edtFilename->setText(QString::fromStdString(logic_.FileName()));
  // Sync comes before ApplyFocus, since a control that is still disabled cannot take the focus.
  Sync();
  ApplyFocus(focus);
}

void TfrmBackup::CloseJob() {
  // The name is taken from the edit once more, so that the stored one matches the screen.
  logic_.SetFileName(edtFilename->text().toStdString());
  logic_.Close();
}

}  // namespace brask::messaging
