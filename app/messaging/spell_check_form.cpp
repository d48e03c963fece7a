/*
 * Shows one word at a time with its suggestions and passes the user's choice to the spelling
 * logic, which drives the window through ShowWord and Close. Run is the entry point: it starts the
 * logic, shows the dialog modally unless the check has already ended, and returns whether the text
 * changed. ended_ records that Close was called, which lets Run tell a finished check from a
 * window that was merely shut.
 */
#include "app/messaging/spell_check_form.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"

namespace brask::messaging {

TfrmSpell::TfrmSpell(spell::SpellChecker& checker, std::string text, QWidget* parent)
    : TKitDialog(parent),
      edtWord(new QLineEdit(this)),
      edtContext(new QLineEdit(this)),
      edtChangeto(new QLineEdit(this)),
      lstSuggestions(new QListWidget(this)),
      cmdReplace(new QPushButton(QStringLiteral("&Replace"), this)),
      cmdIgnore(new QPushButton(QStringLiteral("&Ignore"), this)),
      cmdAdd(new QPushButton(QStringLiteral("&Add"), this)),
      cmdClose(new QPushButton(QStringLiteral("Close"), this)),
      logic_(*this, checker, std::move(text)) {
  setObjectName(QStringLiteral("frmSpell"));
  setWindowTitle(QStringLiteral("Spell Check"));
  edtWord->setObjectName(QStringLiteral("edtWord"));
  edtContext->setObjectName(QStringLiteral("edtContext"));
  edtChangeto->setObjectName(QStringLiteral("edtChangeto"));
  lstSuggestions->setObjectName(QStringLiteral("lstSuggestions"));
  cmdReplace->setObjectName(QStringLiteral("cmdReplace"));
  cmdIgnore->setObjectName(QStringLiteral("cmdIgnore"));
  cmdAdd->setObjectName(QStringLiteral("cmdAdd"));
  cmdClose->setObjectName(QStringLiteral("cmdClose"));
  for (QLineEdit* e : {edtWord, edtContext}) {
    e->setReadOnly(true);
    // Keeps both Tab and mouse clicks from moving the focus to the display-only edits.
    e->setFocusPolicy(Qt::NoFocus);
  }
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Not in Dictionary:"), edtWord);
  form->addRow(QStringLiteral("In:"), edtContext);
  form->addRow(QStringLiteral("Change &To:"), edtChangeto);
  form->addRow(QStringLiteral("&Suggestions:"), lstSuggestions);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {cmdReplace, cmdIgnore, cmdAdd, cmdClose}) {
    // Stops Qt from letting Enter press whichever button it would treat as the default.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  buttons->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(form, 1);
  layout->addLayout(buttons);
  setMinimumWidth(520);

  Keys().SetEscapeButton(cmdClose);
  // Enter in "Change To" replaces.
  ui::TFormKeys::SetEnterMovesOn(edtChangeto, false);
  connect(edtChangeto, &QLineEdit::returnPressed, cmdReplace, &QPushButton::click);
  // Picking a suggestion copies it into the edit, so Replace has a single source for the new word,
  // whether picked or typed.
  connect(lstSuggestions, &QListWidget::currentTextChanged, edtChangeto, &QLineEdit::setText);
  connect(lstSuggestions, &QListWidget::itemDoubleClicked, cmdReplace, &QPushButton::click);
  connect(cmdReplace, &QPushButton::clicked, this, [this] {
    ui::RunGuarded([this] { logic_.ReplacePressed(edtChangeto->text().toStdString()); });
  });
  connect(cmdIgnore, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.IgnorePressed(); }); });
  connect(cmdAdd, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.AddPressed(); }); });
  connect(cmdClose, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.ClosePressed(); }); });
}

bool TfrmSpell::Run() {
  logic_.Start();
  // Close may already have run during Start, before the dialog was up; exec would then open a
  // window with nothing left to ask.
  if (!ended_) exec();
  if (!ended_) logic_.ClosePressed();  // closed by the window's own means
  return logic_.Changed();
}

void TfrmSpell::ShowWord(const std::string& word, const std::string& context,
                         const std::vector<std::string>& suggestions) {
  edtWord->setText(QString::fromStdString(word));
  edtContext->setText(QString::fromStdString(context));
  // setText leaves the cursor at the end, which would scroll a long context to its tail; this
  // shows its beginning.
  edtContext->setCursorPosition(0);
  lstSuggestions->clear();
  for (const std::string& s : suggestions) lstSuggestions->addItem(QString::fromStdString(s));
  // Set after the list is refilled, because a change of the list's current item also writes to
  // this edit. For the word teh with suggestions the and ten it offers the; without suggestions it
  // offers teh itself for correcting by hand.
  edtChangeto->setText(QString::fromStdString(suggestions.empty() ? word : suggestions.front()));
  if (!suggestions.empty()) lstSuggestions->setCurrentRow(0);
  edtChangeto->setFocus();
  // With the whole text selected, typing replaces the proposal at once.
  edtChangeto->selectAll();
}

void TfrmSpell::Close(bool) {
  ended_ = true;
  // Before exec or after the window has gone there is no dialog to end, and setting the flag is
  // enough.
  if (isVisible()) done(QDialog::Accepted);
}

}  // namespace brask::messaging
