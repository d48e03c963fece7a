/*
 * Shows a sending job, by e-mail or SMS, whose work is done on another thread. The first show
 * loads the job's texts and options from the logic, and Sync then copies the run state, the log
 * and the progress to the controls on every change. The worker's reports come in through OnWake,
 * which queues a Pump call on the window's thread, so the controls are not touched from the
 * worker. Closing goes through the logic, and the destructor shuts the worker down before the
 * callbacks are cleared.
 */
#include "app/messaging/mailsend_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include "app/shell/form_parts.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/wait_cursor.h"

namespace brask::messaging {

using shell::Named;

namespace {

QLineEdit* ReadOnlyEdit(QWidget* parent, const char* name) {
  auto* edit = Named(new QLineEdit(parent), name);
  // Read-only instead of disabled, so the text can still be selected and copied.
  edit->setReadOnly(true);
  return edit;
}

}  // namespace

TfrmMailsend::TfrmMailsend(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry,
                           const shell::TFormFactory& forms, QWidget* parent)
    : shell::TJobDialog(parent), logic_(state, mod, qry, forms) {
  setObjectName(QStringLiteral("frmMailsend"));
  auto* layout = new QVBoxLayout(this);

  grpCriteria = Named(new QGroupBox(this), "grpCriteria");
  auto* grid = new QGridLayout(grpCriteria);
  chkEmailonebyone = Named(new QCheckBox(QStringLiteral("Send &Personalized E-mail:"), grpCriteria), "chkEmailonebyone");
  // Right-to-left layout puts the box behind its caption, in line with the captioned number field
  // beside it.
  chkEmailonebyone->setLayoutDirection(Qt::RightToLeft);
  lblMaxbcc = Named(new QLabel(QStringLiteral("&Maximum BCC Per E-mail:"), grpCriteria), "lblMaxbcc");
  spnMaxbcc = Named(new QSpinBox(grpCriteria), "spnMaxbcc");
  // The spin box clamps what the first show gives it: a stored 1500 would appear as 999, and the
  // resulting signal would hand 999 back to the logic.
  spnMaxbcc->setRange(0, 999);
  lblMaxbcc->setBuddy(spnMaxbcc);
  cmdView = shell::NewButton(grpCriteria, "View Message", "cmdView");
  auto* options = new QHBoxLayout;
  // Kept because the button order in this row is settled at the first show, when it is known
  // whether the job is SMS.
  options_row_ = options;
  options->addWidget(chkEmailonebyone);
  options->addSpacing(16);
  options->addWidget(lblMaxbcc);
  options->addWidget(spnMaxbcc);
  options->addStretch();
  options->addWidget(cmdView);
  grid->addLayout(options, 0, 0, 1, 2);
  lblEmailfrom = Named(new QLabel(QStringLiteral("From:"), grpCriteria), "lblEmailfrom");
  edtEmailfrom = ReadOnlyEdit(grpCriteria, "edtEmailfrom");
  lblEmailto = Named(new QLabel(QStringLiteral("To:"), grpCriteria), "lblEmailto");
  edtEmailto = ReadOnlyEdit(grpCriteria, "edtEmailto");
  lblEmailSubject = Named(new QLabel(QStringLiteral("Subject:"), grpCriteria), "lblEmailSubject");
  edtEmailSubject = ReadOnlyEdit(grpCriteria, "edtEmailSubject");
  grid->addWidget(lblEmailfrom, 1, 0);
  grid->addWidget(edtEmailfrom, 1, 1);
  grid->addWidget(lblEmailto, 2, 0);
  grid->addWidget(edtEmailto, 2, 1);
  grid->addWidget(lblEmailSubject, 3, 0);
  grid->addWidget(edtEmailSubject, 3, 1);
  lblStatus = Named(new QLabel(QStringLiteral("Status:"), grpCriteria), "lblStatus");
  memStatus = Named(new QPlainTextEdit(grpCriteria), "memStatus");
  memStatus->setReadOnly(true);
  memStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memStatus->setLineWrapMode(QPlainTextEdit::NoWrap);
  grid->addWidget(lblStatus, 4, 0, Qt::AlignTop);
  grid->addWidget(memStatus, 4, 1);
  grid->setRowStretch(4, 1);
  layout->addWidget(grpCriteria, 1);

  staMsg = Named(new QLabel(this), "staMsg");
  staMsg->setAlignment(Qt::AlignCenter);
  QPalette notice = staMsg->palette();
  notice.setColor(QPalette::WindowText, Qt::darkRed);
  staMsg->setPalette(notice);
  layout->addWidget(staMsg);

  cmdOK = shell::NewButton(this, "&Start", "cmdOK");
  cmdCancel = shell::NewButton(this, "Close", "cmdCancel");
  layout->addLayout(shell::NewButtonRow({cmdOK, cmdCancel}));

  const shell::TProgressStatusBar status = shell::NewProgressStatusBar(this);
  staBar = status.Bar;
  staPanel = status.Panel;
  gauPrg = status.Gauge;
  gauPrg->setRange(0, 100);
  gauPrg->setValue(0);
  layout->addWidget(staBar);
  setMinimumSize(600, 460);
  resize(640, 480);

  connect(chkEmailonebyone, &QCheckBox::toggled, this, [this](bool on) { logic_.SetPersonalised(on); });
  connect(spnMaxbcc, &QSpinBox::valueChanged, this, [this](int value) { logic_.SetMaxBcc(value); });
  connect(cmdView, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.View(); }); });
  connect(cmdOK, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { StartClicked(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { CancelClicked(); });
  logic_.OnChanged = [this] { Sync(); };
  logic_.OnBusy = [this](bool busy) { shell::SetWaitCursor(wait_, busy); };
  // On the worker's thread: a queued call brings the reports to this one.
  logic_.OnWake = [this] {
    // The worker just posts the call and goes on; Pump runs later from this thread's event loop.
    // With the window as the context object, Qt discards calls still queued when the window is
    // destroyed.
    QMetaObject::invokeMethod(this, [this] { ui::RunGuarded([this] { logic_.Pump(); }); }, Qt::QueuedConnection);
  };
}

TfrmMailsend::~TfrmMailsend() {
  // The worker must be gone before the window: it calls back into it.
  logic_.Shutdown();
  // The callbacks are cleared after Shutdown, when no worker can be calling OnWake while it is
  // replaced. logic_ itself is destroyed after this body, and by then can no longer reach the
  // window through them.
  logic_.OnWake = nullptr;
  logic_.OnChanged = nullptr;
}

void TfrmMailsend::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    // The tag is handed over before FirstShow, and the texts and options are read after it, so
    // they belong to the job the tag selects. Showing the window again keeps its contents.
    logic_.SetTag(Tag());
    logic_.FirstShow();
    setWindowTitle(QString::fromStdString(logic_.Caption()));
    grpCriteria->setTitle(QString::fromStdString(logic_.GroupCaption()));
    staMsg->setText(QString::fromStdString(logic_.Notice()));
    chkEmailonebyone->setChecked(logic_.Personalised());
    spnMaxbcc->setValue(logic_.MaxBcc());
    edtEmailfrom->setText(QString::fromStdString(logic_.From()));
    edtEmailto->setText(QString::fromStdString(logic_.To()));
    edtEmailSubject->setText(QString::fromStdString(logic_.Subject()));
    const bool sms = logic_.IsSms();
    // SMS: no mail options, no sender or visible recipient; the subject
    // and the log move up into their room.
    for (QWidget* w : std::initializer_list<QWidget*>{chkEmailonebyone, lblMaxbcc, spnMaxbcc, lblEmailfrom,
                                                     edtEmailfrom, lblEmailto, edtEmailto})
      w->setVisible(!sms);
    if (sms) {
      // View takes the check box's place.
      options_row_->removeWidget(cmdView);
      // removeWidget takes the button out of the layout but leaves it a child of the group box, so
      // it can go back in at position 0.
      options_row_->insertWidget(0, cmdView);
    }
    Sync();
  }
  shell::TJobDialog::showEvent(event);
  // The check box is hidden for SMS and could not take the focus.
  if (logic_.IsSms())
    cmdView->setFocus();
  else
    chkEmailonebyone->setFocus();
}

void TfrmMailsend::Sync() {
  const bool running = logic_.Running();
  cmdOK->setEnabled(!running);
  // This button stays enabled during a run, unlike the others, because it also serves to stop the
  // job.
  cmdCancel->setText(QString::fromStdString(logic_.CloseCaption()));
  chkEmailonebyone->setEnabled(!running);
  spnMaxbcc->setEnabled(!running);
  lblMaxbcc->setEnabled(!running);
  cmdView->setEnabled(!running);
  const std::vector<std::string>& lines = logic_.LogLines();
  // The memo follows the log: lines added at the end, a completed line
  // ("... OK") changed in place, everything again after the log was cleared.
  if (lines.size() < lines_shown_) {
    // With 40 lines shown and 3 in the new log, the count drops to 0, the comparing loop below has
    // nothing to do, and the appending loop writes all 3.
    memStatus->clear();
    lines_shown_ = 0;
  }
  QTextDocument* document = memStatus->document();
  // Block i of the memo stands for log line i. This holds as long as a log line contains no line
  // break, since each break would add a block and shift those after it.
  for (size_t i = 0; i < lines_shown_; ++i) {
    const QTextBlock block = document->findBlockByNumber(static_cast<int>(i));
    const QString text = QString::fromStdString(lines[i]);
    if (block.isValid() && block.text() != text) {
      QTextCursor cursor(block);
      cursor.select(QTextCursor::BlockUnderCursor);
      // Moving without KeepAnchor drops the selection made above; the next move selects from the
      // start to the end of the block. That leaves out the block separator, so insertText replaces
      // the words and the number of blocks stays the same.
      cursor.movePosition(QTextCursor::StartOfBlock);
      cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      cursor.insertText(text);
    }
  }
  // The member itself is the loop counter, so it ends equal to the log's size and the next call
  // appends from there.
  for (; lines_shown_ < lines.size(); ++lines_shown_)
    memStatus->appendPlainText(QString::fromStdString(lines[lines_shown_]));
  staPanel->setText(QString::fromStdString(logic_.StatusText()));
  // A maximum of 0 would turn the bar into a busy indicator, hence at least 1. The value is capped
  // because QProgressBar ignores one above its maximum.
  gauPrg->setMaximum(std::max(1, logic_.ProgressMax()));
  gauPrg->setValue(std::min(logic_.Progress(), gauPrg->maximum()));
  // A job that ended leaves the focus on Close.
  if (was_running_ && !running) cmdCancel->setFocus();
  // Remembered so that the focus moves only on the step from running to stopped; later calls leave
  // it where the user put it.
  was_running_ = running;
}

void TfrmMailsend::StartClicked() {
  // Read again from the controls because a control set to the value it already has sends no
  // signal, and the logic could then hold something other than what is shown.
  logic_.SetPersonalised(chkEmailonebyone->isChecked());
  logic_.SetMaxBcc(spnMaxbcc->value());
  logic_.Start();
  Sync();
}

void TfrmMailsend::CancelClicked() {
  // The logic decides whether this click may close the window; on false it stays open.
  if (logic_.CloseOrStop()) close();
}

void TfrmMailsend::CloseJob() {
  logic_.Close();
}

}  // namespace brask::messaging
