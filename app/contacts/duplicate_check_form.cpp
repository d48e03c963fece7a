/*
 * Builds the window for running the duplicate check and passes user actions to logic_, which calls
 * back through the private view methods to change the widgets. The first show has the logic fill
 * both lists; Start hands it their texts, and the check then runs inside that click, on the
 * window's own thread. While it runs, the window handles input only when the logic calls
 * ProcessEvents, and that is how a press of Stop gets through. On closing, both texts go to the
 * logic once more, so that changed lists can be stored before the dialog ends.
 */
#include "app/contacts/duplicate_check_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/contacts/form_widgets.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"

namespace brask::contacts {

namespace {

constexpr char kExplanation[] =
    "This module processes your contact data and picks up contacts with duplicate domain names (while skipping the "
    "list specified below), duplicate handphone numbers and local-parts (portion before @ sign of e-mail address) "
    "listed below. If there are such contacts, you will be given the opportunity to change or delete them as "
    "needed. ";

}  // namespace

// logic_ receives *this as its view before the widgets exist. That works because its constructor
// only stores the references and calls no view method. module and forms are kept by reference too,
// so both must outlive the form.
TfrmSpamchek::TfrmSpamchek(shell::TdtaMod& module, const shell::TFormFactory& forms, QWidget* parent)
    : TKitDialog(parent), logic_(*this, module, forms) {
  setObjectName(QStringLiteral("frmSpamchek"));
  setWindowTitle(QStringLiteral("Perform Duplicate Checks"));
  memMessage = new QPlainTextEdit(QString::fromUtf8(kExplanation), this);
  memMessage->setObjectName(QStringLiteral("memMessage"));
  memMessage->setReadOnly(true);
  memMessage->setFocusPolicy(Qt::NoFocus);
  memMessage->setMaximumHeight(80);
  // Both memos start disabled; ticking the matching change box enables them through ChangeToggled
  // and SetListEnabled.
  auto list = [this](const char* name) {
    auto* memo = new QPlainTextEdit(this);
    memo->setObjectName(QString::fromLatin1(name));
    memo->setEnabled(false);
    return memo;
  };
  memPrefixspam = list("memPrefixspam");
  memSkipdomain = list("memSkipdomain");
  auto* lblPrefixspam =
      new QLabel(QStringLiteral("List Of Local-&Parts To Include (One Per Line; Tab To Exit):"), this);
  lblPrefixspam->setBuddy(memPrefixspam);
  auto* lblSkipdomain =
      new QLabel(QStringLiteral("List Of &Domain Names To Exclude (One Per Line; Tab To Exit):"), this);
  lblSkipdomain->setBuddy(memSkipdomain);
  chkPrefixspam = new QCheckBox(QStringLiteral("&Change"), this);
  chkPrefixspam->setObjectName(QStringLiteral("chkPrefixspam"));
  chkSkipdomain = new QCheckBox(QStringLiteral("C&hange"), this);
  chkSkipdomain->setObjectName(QStringLiteral("chkSkipdomain"));
  auto button = [this](const char* text, const char* name) { return NewButton(this, text, name); };
  cmdStart = button("&Start", "cmdStart");
  cmdResults = button("&Results", "cmdResults");
  cmdStop = button("S&top", "cmdStop");
  cmdCancel = button("Close", "cmdCancel");
  cmdResults->setEnabled(false);
  cmdStop->hide();
  gauPrg = new QProgressBar(this);
  gauPrg->setObjectName(QStringLiteral("gauPrg"));
  gauPrg->setRange(0, 100);
  gauPrg->setValue(0);
  auto* staBar = new QStatusBar(this);
  staBar->setObjectName(QStringLiteral("staBar"));
  staBar->setSizeGripEnabled(false);
  lblStatus = new QLabel(this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  staBar->addWidget(lblStatus, 1);
  staBar->addPermanentWidget(gauPrg, 1);

  auto* lists = new QGridLayout;
  lists->addWidget(lblPrefixspam, 0, 0);
  lists->addWidget(chkPrefixspam, 0, 1);
  lists->addWidget(memPrefixspam, 1, 0, 1, 2);
  lists->addWidget(lblSkipdomain, 2, 0);
  lists->addWidget(chkSkipdomain, 2, 1);
  lists->addWidget(memSkipdomain, 3, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* b : {cmdStart, cmdStop, cmdResults, cmdCancel}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(memMessage);
  layout->addLayout(lists, 1);
  layout->addLayout(buttons);
  layout->addWidget(staBar);
  resize(560, 460);
  // The order puts each change box right before its list, so ticking a box and pressing Tab leads
  // into the list it has just enabled.
  setTabOrder(chkPrefixspam, memPrefixspam);
  setTabOrder(memPrefixspam, chkSkipdomain);
  setTabOrder(chkSkipdomain, memSkipdomain);
  setTabOrder(memSkipdomain, cmdStart);
  setTabOrder(cmdStart, cmdResults);
  setTabOrder(cmdResults, cmdCancel);
  Keys().SetEscapeButton(cmdCancel);

  // The form doesn't enable the memo itself: the toggle goes to the logic, which answers with
  // SetListEnabled.
  connect(chkPrefixspam, &QCheckBox::toggled, this,
          [this](bool on) { ui::RunGuarded([&] { logic_.ChangeToggled(TList::Include, on); }); });
  connect(chkSkipdomain, &QCheckBox::toggled, this,
          [this](bool on) { ui::RunGuarded([&] { logic_.ChangeToggled(TList::Exclude, on); }); });
  // l and memo are captured by value because they change with each pass of the loop, while the
  // callbacks run long after it has ended.
  for (TList l : {TList::Include, TList::Exclude}) {
    QPlainTextEdit* memo = Memo(l);
    ui::WatchFocus(memo, {}, [this, l, memo] { logic_.ListLeft(l, memo->toPlainText().toStdString()); });
  }
  connect(cmdStart, &QPushButton::clicked, this, [this] {
    ui::RunGuarded([this] {
      logic_.StartPressed(memPrefixspam->toPlainText().toStdString(), memSkipdomain->toPlainText().toStdString());
    });
  });
  // StopPressed only sets a flag. The running check acts on it at its next poll, by throwing
  // TCheckStopped.
  connect(cmdStop, &QPushButton::clicked, this, [this] { logic_.StopPressed(); });
  connect(cmdResults, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.ResultsPressed(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

TfrmSpamchek::~TfrmSpamchek() = default;

// The lists are loaded on the first show only. Loading them again when a hidden window reappears
// would overwrite text the user has typed but not yet stored.
void TfrmSpamchek::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(); });
}

void TfrmSpamchek::done(int result) {
  // A running check is stopped first; the form closes once it has ended.
  if (logic_.Running()) {
    // This point is reached from inside ProcessEvents, with StartPressed still on the call stack.
    // Going on would call Closing, which closes spamchek under the check that is about to write to
    // it.
    logic_.StopPressed();
    return;
  }
  // closing_ is set before the call, so a second done, even one made while Closing is still at
  // work, doesn't store the lists twice.
  if (!closing_) {
    closing_ = true;
    ui::RunGuarded([this] {
      logic_.Closing(memPrefixspam->toPlainText().toStdString(), memSkipdomain->toPlainText().toStdString());
    });
  }
  TKitDialog::done(result);
}

void TfrmSpamchek::SetListText(TList list, const std::string& text) {
  Memo(list)->setPlainText(QString::fromStdString(text));
}

void TfrmSpamchek::SetListEnabled(TList list, bool enabled) { Memo(list)->setEnabled(enabled); }

void TfrmSpamchek::SetResultsEnabled(bool enabled) { cmdResults->setEnabled(enabled); }

void TfrmSpamchek::SetStatus(const std::string& text) {
  lblStatus->setText(QString::fromStdString(text));
  // Painted at once, because a step may keep the thread busy before the event loop gets to a
  // normal update.
  lblStatus->repaint();
}

// Switches the whole form between idle and running. When the run ends, a list comes back enabled
// only if its change box is ticked, so a locked list stays locked.
void TfrmSpamchek::SetRunning(bool running) {
  SetWaitCursor(wait_, running);
  for (QWidget* w : std::initializer_list<QWidget*>{chkPrefixspam, chkSkipdomain, cmdStart, cmdResults, cmdCancel})
    w->setEnabled(!running);
  memPrefixspam->setEnabled(!running && chkPrefixspam->isChecked());
  memSkipdomain->setEnabled(!running && chkSkipdomain->isChecked());
  // Shown before it is given the focus below, since a hidden button can't take it. In the same
  // way, cmdStart has been enabled again by the time the focus returns to it.
  cmdStop->setVisible(running);
  if (running) {
    cmdStop->setFocus(Qt::OtherFocusReason);
  } else {
    cmdStart->setFocus(Qt::OtherFocusReason);
  }
}

void TfrmSpamchek::ProgressStart(int maximum) {
  // At least 1, because a QProgressBar with the range 0 to 0 shows a busy animation instead of a
  // position; an empty contact table would cause that.
  gauPrg->setRange(0, std::max(1, maximum));
  gauPrg->setValue(0);
}

// QProgressBar ignores a value outside its range. With a maximum of 1000, position 1024 is
// therefore shown as 1000 rather than leaving the bar where it was.
void TfrmSpamchek::ProgressStep(int position) { gauPrg->setValue(std::min(position, gauPrg->maximum())); }

void TfrmSpamchek::ProgressEnd() {
  gauPrg->setRange(0, 100);
  gauPrg->setValue(0);
}

void TfrmSpamchek::ProcessEvents() { QApplication::processEvents(); }

void TfrmSpamchek::FocusFirstChange() { chkPrefixspam->setFocus(Qt::OtherFocusReason); }

}  // namespace brask::contacts
