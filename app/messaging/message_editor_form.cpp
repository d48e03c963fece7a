/*
 * Builds the message editor's window and acts as the view of logic_, which holds the rules.
 * Clicks, focus changes, tab changes and typing are passed to logic_, which reads and changes the
 * window through the view methods at the end. The window starts out as an e-mail editor; the
 * Show...Layout methods then turn it into the SMS, edit or display form, and none of them can be
 * undone. logic_ gets the form's tag at the first show and is told of the closing once, in done.
 * The SMS length limit is kept here and not in logic_.
 */
#include "app/messaging/message_editor_form.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include "app/messaging/spell_check_form.h"
#include "app/shell/dta_mod.h"
#include "platform/spell/spell_checker.h"
#include "ui/form_keys.h"
#include "ui/navigator_bar.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"
#include "ui/wait_cursor.h"

namespace brask::messaging {

using C = TEmaildetView::TControl;

// Each widget gets a parent at creation, so Qt deletes it with the window; adding it to a page's
// layout later moves it under that page.
TfrmEmaildet::TfrmEmaildet(shell::TdtaMod& module, shell::TProgramState& state, QWidget* parent)
    : TKitDialog(parent),
      pgcEmaildet(new QTabWidget(this)),
      edtEmailsubject(new QLineEdit(this)),
      lblMessage(new QLabel(QStringLiteral("&Message:"), this)),
      memEmailmess(new QPlainTextEdit(this)),
      lblAttachments(new QLabel(QStringLiteral("&Attachment(s):"), this)),
      memEmailfile(new QPlainTextEdit(this)),
      cmdFile(new QPushButton(QStringLiteral("&File(s)"), this)),
      edtEmaildate(new QLineEdit(this)),
      lblMaxsms(new QLabel(QStringLiteral("Max. 160 chars."), this)),
      lblCursms(new QLabel(QStringLiteral("Cur. 0 chars."), this)),
      memEmaillog(new QPlainTextEdit(this)),
      navEmail(new ui::TNavigatorBar(nullptr, this)),
      cmdOK(new QPushButton(QStringLiteral("Sa&ve"), this)),
      cmdNext(new QPushButton(QStringLiteral("&Next"), this)),
      cmdSpell(new QPushButton(QStringLiteral("Spell Check"), this)),
      cmdCancel(new QPushButton(QStringLiteral("Cancel"), this)),
      logic_(*this, module, state),
      module_(module) {
  setObjectName(QStringLiteral("frmEmaildet"));
  pgcEmaildet->setObjectName(QStringLiteral("pgcEmaildet"));
  edtEmailsubject->setObjectName(QStringLiteral("edtEmailsubject"));
  lblMessage->setObjectName(QStringLiteral("lblMessage"));
  memEmailmess->setObjectName(QStringLiteral("memEmailmess"));
  memEmailfile->setObjectName(QStringLiteral("memEmailfile"));
  cmdFile->setObjectName(QStringLiteral("cmdFile"));
  edtEmaildate->setObjectName(QStringLiteral("edtEmaildate"));
  lblMaxsms->setObjectName(QStringLiteral("lblMaxsms"));
  lblCursms->setObjectName(QStringLiteral("lblCursms"));
  memEmaillog->setObjectName(QStringLiteral("memEmaillog"));
  navEmail->setObjectName(QStringLiteral("navEmail"));
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdNext->setObjectName(QStringLiteral("cmdNext"));
  cmdSpell->setObjectName(QStringLiteral("cmdSpell"));
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  edtEmailsubject->setMaxLength(100);
  edtEmaildate->setReadOnly(true);
  // The date is display only, so neither a click nor Tab stops at it.
  edtEmaildate->setFocusPolicy(Qt::NoFocus);
  memEmaillog->setReadOnly(true);
  lblMessage->setBuddy(memEmailmess);
  lblAttachments->setBuddy(memEmailfile);
  lblMaxsms->hide();
  lblCursms->hide();
  // Room for a five-digit count is reserved at once, so the counters do not shift sideways as the
  // number grows.
  lblCursms->setMinimumWidth(lblCursms->fontMetrics().horizontalAdvance(QStringLiteral("Cur. 99999 chars.")));
  navEmail->hide();
  // The three editable controls get their marked field now; Field adds one for another control
  // when it is first asked for.
  for (C c : {C::Subject, C::Message, C::Attachments}) fields_[c] = &MarkedField(Control(c));

  // Details
  auto* details = new QWidget(pgcEmaildet);
  auto* group = new QGroupBox(details);
  auto* grid = new QGridLayout(group);
  auto* subjectLabel = new QLabel(QStringLiteral("&Subject:"), group);
  subjectLabel->setBuddy(edtEmailsubject);
  grid->addWidget(subjectLabel, 0, 0);
  grid->addWidget(edtEmailsubject, 0, 1, 1, 2);
  grid->addWidget(lblMessage, 1, 0, Qt::AlignTop);
  grid->addWidget(memEmailmess, 1, 1, 1, 2);
  // Spare height is shared 3 to 1 between the message and the attachments.
  grid->setRowStretch(1, 3);
  grid->addWidget(lblAttachments, 2, 0, Qt::AlignTop);
  grid->addWidget(memEmailfile, 2, 1);
  grid->addWidget(cmdFile, 2, 2, Qt::AlignTop);
  grid->setRowStretch(2, 1);
  auto* dateLabel = new QLabel(QStringLiteral("Date/Time Sent:"), group);
  grid->addWidget(dateLabel, 3, 0);
  grid->addWidget(edtEmaildate, 3, 1);
  auto* legend = new QHBoxLayout;
  for (const char* text : {"Template Codes:-", "^salutation^", "^shortname^", "^name^"})
    legend->addWidget(new QLabel(QString::fromLatin1(text), group));
  legend->addStretch();
  grid->addLayout(legend, 4, 0, 1, 3);
  auto* counters = new QHBoxLayout;
  counters->addStretch();
  counters->addWidget(lblMaxsms);
  counters->addSpacing(12);
  counters->addWidget(lblCursms);
  grid->addLayout(counters, 5, 0, 1, 3);
  // Kept so that ShowSmsLayout can take the attachment row's share of the height away.
  details_grid_ = grid;
  auto* detailsLayout = new QVBoxLayout(details);
  detailsLayout->addWidget(group);
  pgcEmaildet->addTab(details, QStringLiteral("Details  "));
  // Log
  log_tab_ = new QWidget(pgcEmaildet);
  auto* logLayout = new QVBoxLayout(log_tab_);
  logLayout->addWidget(memEmaillog);
  // Added second, so the log is tab 1, the index that ShowEditLayout hides.
  pgcEmaildet->addTab(log_tab_, QStringLiteral("Log  "));

  navEmail->SetDataSource(module.dtsEmail);
  navEmail->SetVisibleButtons({ui::TNavigateButton::nbFirst, ui::TNavigateButton::nbPrior,
                               ui::TNavigateButton::nbNext, ui::TNavigateButton::nbLast});
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(navEmail);
  buttons->addStretch();
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter in the subject line
  // would then press one of them.
  for (QPushButton* b : {cmdOK, cmdNext, cmdSpell, cmdCancel, cmdFile}) b->setAutoDefault(false);
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdNext);
  buttons->addWidget(cmdSpell);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pgcEmaildet, 1);
  layout->addLayout(buttons);
  setTabOrder(edtEmailsubject, memEmailmess);
  setTabOrder(memEmailmess, memEmailfile);
  setTabOrder(memEmailfile, cmdFile);
  setTabOrder(cmdFile, cmdOK);

  Keys().SetEscapeButton(cmdCancel);
  for (QWidget* w : {static_cast<QWidget*>(edtEmailsubject), static_cast<QWidget*>(memEmailmess),
                     static_cast<QWidget*>(memEmailfile), static_cast<QWidget*>(memEmaillog)})
    ui::TFormKeys::SetEscapeCloses(w, true);
  // Sends the key presses of these two editors through eventFilter, which handles F2.
  edtEmailsubject->installEventFilter(this);
  memEmailmess->installEventFilter(this);
  for (C c : {C::Subject, C::Message, C::Attachments}) {
    // The control is captured by value, since the handlers run long after the loop variable is
    // gone.
    ui::WatchFocus(
        Control(c), [this, c] { logic_.FieldEntered(c); }, [this, c] { logic_.FieldLeft(c); });
  }
  // The text is cut before logic_ hears of the change, so the counter is worked out from what
  // stays. Cutting sets the text and so raises this signal again; the inner call finds limiting_
  // set, skips the cut and still reports the change.
  connect(memEmailmess, &QPlainTextEdit::textChanged, this, [this] {
    KeepSmsLength();
    ui::RunGuarded([this] { logic_.MessageChanged(); });
  });
  connect(pgcEmaildet, &QTabWidget::currentChanged, this,
          [this](int tab) { ui::RunGuarded([&] { logic_.TabChanged(tab); }); });
  connect(cmdFile, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.FilesPressed(); }); });
  connect(cmdNext, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.NextPressed(); }); });
  connect(cmdSpell, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { SpellCheck(); }); });
  connect(cmdOK, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.SavePressed(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.CancelPressed(); }); });
}

void TfrmEmaildet::showEvent(QShowEvent* event) {
  // The rules run at the first show only, so hiding and showing the window again does not load the
  // message anew.
  if (!shown_) {
    shown_ = true;
    // The rules size the window before it is placed.
    ui::RunGuarded([this] { logic_.Show(Tag()); });
  }
  TKitDialog::showEvent(event);
}

// Save, Cancel and Escape all end here, because QDialog's accept and reject call done. The flag is
// set before logic_ is told, so a second call made during Closing does not report the closing
// again.
void TfrmEmaildet::done(int result) {
  if (!closing_) {
    closing_ = true;
    ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

bool TfrmEmaildet::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == edtEmailsubject || watched == memEmailmess) && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2) {
    ui::RunGuarded([this] { logic_.ReplaceFromFilePressed(); });
    // Returning true uses the key up, so the editor itself never sees F2.
    return true;
  }
  return TKitDialog::eventFilter(watched, event);
}

void TfrmEmaildet::SpellCheck() {
  std::unique_ptr<spell::SpellChecker> checker;
  {
    // Loading the dictionary has its own scope, so the wait cursor is gone before the dialog
    // opens.
    ui::TWaitCursor wait;
    checker = std::make_unique<spell::SpellChecker>(spell::BritishDictionary(), spell::PersonalWordListPath());
  }
  TfrmSpell dialog(*checker, memEmailmess->toPlainText().toStdString(), this);
  // The memo is touched only when the dialog is accepted; otherwise the message stays as it was.
  if (dialog.Run()) {
    memEmailmess->setPlainText(QString::fromStdString(dialog.Text()));
    // Text set by code does not make the memo lose focus, so logic_ is told by hand, as if the
    // user had left the field after editing.
    logic_.FieldLeft(C::Message);
  }
  memEmailmess->setFocus();
}

void TfrmEmaildet::KeepSmsLength() {
  // Does nothing for e-mail. limiting_ stops the method from entering itself through the
  // textChanged signal that its own setPlainText raises.
  if (!sms_ || limiting_) return;
  const QString text = memEmailmess->toPlainText();
  // Counts whole characters, not QChars: an emoji outside the basic plane takes two QChars but
  // counts as one.
  if (text.toUcs4().size() <= kSmsMaxChars) return;
  // Typing or pasting past the limit keeps the first 160 characters.
  limiting_ = true;
  QString kept;
  int n = 0;
  // n counts characters while the iterator moves over QChars, and a high surrogate takes its
  // partner along so that no pair is split. Of 161 characters starting with such an emoji, 160 are
  // kept, which makes 161 QChars.
  for (auto it = text.cbegin(); it != text.cend() && n < kSmsMaxChars; ++n) {
    kept += *it;
    if (it->isHighSurrogate() && it + 1 != text.cend()) kept += *++it;
    ++it;
  }
  // Read before the text is replaced, because setPlainText puts the cursor back to the start. Both
  // numbers are in QChars: a cursor at 170 after a paste goes to the end of 160 kept ones, and one
  // at 5 stays at 5.
  const int at = std::min(memEmailmess->textCursor().position(), static_cast<int>(kept.size()));
  memEmailmess->setPlainText(kept);
  QTextCursor cursor = memEmailmess->textCursor();
  cursor.setPosition(at);
  memEmailmess->setTextCursor(cursor);
  limiting_ = false;
}

QWidget* TfrmEmaildet::Control(TControl control) const {
  switch (control) {
    case C::Subject:
      return edtEmailsubject;
    case C::Message:
      return memEmailmess;
    case C::Attachments:
      return memEmailfile;
    case C::Date:
      return edtEmaildate;
    case C::Log:
      // The log leaves the switch for the return below. There is no default, so a compiler can
      // warn when a new control is left out.
      break;
  }
  return memEmaillog;
}

// Finds the control's marked field, creating the entry on first use. The map holds pointers and
// does not own the fields.
ui::TMarkedField& TfrmEmaildet::Field(TControl control) {
  auto it = fields_.find(control);
  if (it == fields_.end()) it = fields_.emplace(control, &MarkedField(Control(control))).first;
  return *it->second;
}

std::string TfrmEmaildet::Text(TControl control) const {
  // The cast gives null for a control that is not a line edit. Control returns line edits and
  // plain text memos and nothing else, which is what the static cast below relies on.
  if (auto* edit = qobject_cast<QLineEdit*>(Control(control))) return edit->text().toStdString();
  return static_cast<QPlainTextEdit*>(Control(control))->toPlainText().toStdString();
}

void TfrmEmaildet::SetText(TControl control, const std::string& text) {
  const QString t = QString::fromStdString(text);
  if (auto* edit = qobject_cast<QLineEdit*>(Control(control))) {
    edit->setText(t);
    // A subject longer than the field then shows its beginning and not its end.
    edit->setCursorPosition(0);
  } else {
    static_cast<QPlainTextEdit*>(Control(control))->setPlainText(t);
  }
}

void TfrmEmaildet::SelectText(TControl control) {
  // Memos are left as they are; selecting applies to the line edits alone.
  if (auto* edit = qobject_cast<QLineEdit*>(Control(control))) edit->selectAll();
}

void TfrmEmaildet::Focus(TControl control) { Control(control)->setFocus(Qt::OtherFocusReason); }

void TfrmEmaildet::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TfrmEmaildet::SetSaveEnabled(bool enabled) { cmdOK->setEnabled(enabled); }

void TfrmEmaildet::ShowSmsLayout() {
  // From here on KeepSmsLength applies to the message.
  sms_ = true;
  // Qt cuts text that is already longer, so a subject set before this call would be shortened to
  // 50 characters.
  edtEmailsubject->setMaxLength(50);
  lblAttachments->hide();
  memEmailfile->hide();
  cmdFile->hide();
  // The body takes the attachments' room.
  details_grid_->setRowStretch(2, 0);
  lblMaxsms->show();
  lblCursms->show();
  // The navigator was bound to the e-mail rows in the constructor and has to step through the SMS
  // rows instead.
  navEmail->SetDataSource(module_.dtsSms);
}

void TfrmEmaildet::ShowEditLayout() {
  // The label names the key that eventFilter handles; Alt+M still leads to the memo.
  lblMessage->setText(QStringLiteral("&Message (F2):"));
  pgcEmaildet->setTabVisible(1, false);
  cmdNext->hide();
}

void TfrmEmaildet::ShowDisplayLayout(bool navigator) {
  // The fields take the tooltip background as a sign that they cannot be edited. They are made
  // read-only and not disabled, so text can still be selected, copied and scrolled.
  const QColor info = palette().color(QPalette::ToolTipBase);
  for (QWidget* w : {static_cast<QWidget*>(edtEmailsubject), static_cast<QWidget*>(memEmailmess),
                     static_cast<QWidget*>(memEmailfile), static_cast<QWidget*>(edtEmaildate)}) {
    if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setReadOnly(true);
    if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) memo->setReadOnly(true);
    // The palette is copied, changed in one colour and set back, which leaves the widget's other
    // colours alone.
    QPalette p = w->palette();
    p.setColor(QPalette::Base, info);
    w->setPalette(p);
  }
  cmdOK->hide();
  cmdSpell->hide();
  cmdFile->hide();
  navEmail->setVisible(navigator);
  cmdCancel->setText(QStringLiteral("Close"));
  // The editing buttons are hidden by now, so focus goes to the one button that closes the window.
  cmdCancel->setFocus();
}

void TfrmEmaildet::SetCounter(const std::string& text, TColour colour) {
  // Indexed by the value of TColour, so the order here must match the enumeration, and a new
  // colour there needs an entry here.
  static const char* const kColours[] = {"#008000", "#800000", "#ff0000"};
  lblCursms->setText(QString::fromStdString(text));
  lblCursms->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(kColours[static_cast<int>(colour)])));
}

int TfrmEmaildet::Tab() const { return pgcEmaildet->currentIndex(); }

// Changing the page raises currentChanged, so logic_.TabChanged runs for this call just as for a
// click; showing the tab already open raises nothing.
void TfrmEmaildet::ShowTab(int tab) { pgcEmaildet->setCurrentIndex(tab); }

// Width and height leave out the window's frame, and resize takes the same measure, so a size read
// here can be handed to SetClientSize.
TEmaildetView::TSize TfrmEmaildet::ClientSize() const { return {width(), height()}; }

void TfrmEmaildet::SetClientSize(TSize size) { resize(size.Width, size.Height); }

TEmaildetView::TSize TfrmEmaildet::ScreenSize() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen a fixed size is answered, so that the sizing rules still have numbers to work
  // with.
  if (screen == nullptr) return {1024, 768};
  return {screen->geometry().width(), screen->geometry().height()};
}

// Goes through done and not a plain hide, so logic_ hears of the closing and the caller gets
// Accepted after a save and Rejected otherwise.
void TfrmEmaildet::Close(bool saved) { done(saved ? QDialog::Accepted : QDialog::Rejected); }

}  // namespace brask::messaging
