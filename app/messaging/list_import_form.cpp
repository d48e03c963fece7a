/*
 * Builds the import window and ties it to the logic object, which holds the directory, the run
 * state and the progress. Typed text goes to the logic at once, and Sync copies the logic's state
 * back to the controls on first show, on each reported change and after Start returns. The run
 * happens on the window's own thread, so the change callback has to keep the window alive
 * meanwhile.
 */
#include "app/messaging/list_import_form.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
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

Tfrm11K::Tfrm11K(shell::TProgramState& state, shell::TdtaMod& mod, QWidget* parent)
    : shell::TJobDialog(parent), logic_(state, mod) {
  setObjectName(QStringLiteral("frm11K"));
  setWindowTitle(QStringLiteral("Import 11K Email Addresses"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  const shell::TBrowseRow directory =
      shell::NewBrowseRow(this, QStringLiteral("Source &Directory:"), "lblDirectory", "edtDirectory", "btnBrowse");
  edtDirectory = directory.Edit;
  btnBrowse = directory.Button;
  shell::AddBrowseRow(grid, 0, directory);
  grid->addWidget(Named(new QLabel(QStringLiteral("11K.TXT"), this), "lblFile"), 1, 1);
  auto* lblCaution = Named(new QLabel(QStringLiteral("CAUTION:"), this), "lblCaution");
  QFont bold = lblCaution->font();
  bold.setBold(true);
  lblCaution->setFont(bold);
  grid->addWidget(lblCaution, 2, 0);
  grid->addWidget(Named(new QLabel(QStringLiteral("Current 11K prefix companies will be deleted!"), this),
                        "lblCautionText"),
                  2, 1);
  layout->addLayout(grid);
  cmdOK = shell::NewButton(this, "&Start", "cmdOK");
  cmdCancel = shell::NewButton(this, "Close", "cmdCancel");
  layout->addLayout(shell::NewButtonRow({cmdOK, cmdCancel}));
  const shell::TProgressStatusBar status = shell::NewProgressStatusBar(this);
  staBar = status.Bar;
  staPanel = status.Panel;
  gauPrg = status.Gauge;
  layout->addWidget(staBar);
  resize(480, 200);

  Keys().SetEscapeButton(cmdCancel);
  ui::TFormKeys::SetEscapeCloses(edtDirectory, true);
  directoryMark_ = &MarkedField(edtDirectory);
  // textEdited fires for typing but not for setText, so code that fills the box has to bring the
  // logic into step itself.
  connect(edtDirectory, &QLineEdit::textEdited, this,
          [this](const QString& text) { logic_.SetDirectory(text.toStdString()); });
  ui::WatchFocus(edtDirectory, {}, [this] { ui::RunGuarded([this] { LeaveDirectory(); }); });
  connect(btnBrowse, &QToolButton::clicked, this, [this] {
    shell::TFileDialogRequest request;
    request.Kind = shell::TFileDialogKind::Directory;
    request.Caption = "Source Directory";
    request.Directory = logic_.Directory();
    if (const auto chosen = shell::AskFileName(request)) {
      edtDirectory->setText(QString::fromStdString(*chosen));
      logic_.SetDirectory(*chosen);
      // A chosen folder is checked at once, as if the box had been left, so its mark is current.
      LeaveDirectory();
    }
  });
  connect(cmdOK, &QPushButton::clicked, this, [this] {
    ui::RunGuarded([this] {
      logic_.SetDirectory(edtDirectory->text().toStdString());
      logic_.Start();
      Sync();
      edtDirectory->setFocus();
    });
  });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { close(); });
  logic_.OnBusy = [this](bool busy) { shell::SetWaitCursor(wait_, busy); };
  logic_.OnChanged = [this] {
    Sync();
    // Start does not return to the event loop until the run is over; without this call the window
    // would not repaint. Sync comes first, so that the events handled here meet controls that
    // match the logic's state.
    QApplication::processEvents();
  };
}

Tfrm11K::~Tfrm11K() = default;

void Tfrm11K::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    logic_.FirstShow();
    edtDirectory->setText(QString::fromStdString(logic_.Directory()));
    Marks().Clear();
    Sync();
  }
  shell::TJobDialog::showEvent(event);
  edtDirectory->setFocus();
}

// The logic puts the data folder in place of an empty directory, so its value is written back to
// the box; the mark then judges the folder shown.
void Tfrm11K::LeaveDirectory() {
  logic_.SetDirectory(edtDirectory->text().toStdString());
  const bool good = logic_.LeaveDirectory();
  edtDirectory->setText(QString::fromStdString(logic_.Directory()));
  Marks().Mark(*directoryMark_, good, "File 11K.TXT does not exist in the directory specified");
}

void Tfrm11K::Sync() {
  const bool running = logic_.Running();
  edtDirectory->setEnabled(!running);
  btnBrowse->setEnabled(!running);
  cmdOK->setEnabled(!running);
  cmdCancel->setEnabled(!running);
  staPanel->setText(QString::fromStdString(logic_.StatusText()));
  // The range goes before the value because QProgressBar ignores a value outside its range: 5000
  // set against an old maximum of 100 would be dropped.
  gauPrg->setRange(0, logic_.ProgressMax());
  gauPrg->setValue(logic_.Progress());
}

}  // namespace brask::messaging
