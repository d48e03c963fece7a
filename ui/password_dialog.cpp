/*
 * Builds a modal password window and passes its events to logic_, which holds the text and decides
 * which buttons are enabled. Each click runs a logic_ method inside RunGuarded, after which the
 * controls are refreshed from logic_, even if the method threw. OK is the exception: it closes the
 * window on success and otherwise leaves it open.
 */
#include "ui/password_dialog.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "ui/qt_field_editors.h"

namespace brask::ui {

TBRDBPasswordDialog::TBRDBPasswordDialog(components::TBRDBSession& session, QWidget* parent)
    : QDialog(parent), logic_(session) {
  setObjectName(QStringLiteral("BRDBPasswordDialog"));
  setWindowTitle(QStringLiteral("Enter password"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(275, 131);

  auto* group = new QGroupBox(QStringLiteral("Password"), this);
  group->setObjectName(QStringLiteral("GroupBox1"));
  group->setGeometry(8, 8, 257, 81);
  edit_ = new QLineEdit(group);
  edit_->setObjectName(QStringLiteral("Edit"));
  edit_->setGeometry(16, 18, 225, 21);
  edit_->setEchoMode(QLineEdit::Password);
  // 42 is the character code of the asterisk.
  edit_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
  auto button = [](QWidget* parentWidget, const char* name, const char* caption, int x, int y, int w, int h) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parentWidget);
    b->setObjectName(QString::fromUtf8(name));
    b->setGeometry(x, y, w, h);
    // Without this, a focused button would take over as the default and Enter would press it
    // instead of OK.
    b->setAutoDefault(false);
    return b;
  };
  add_ = button(group, "AddButton", "&Add", 16, 46, 65, 25);
  remove_ = button(group, "RemoveButton", "&Remove", 88, 46, 65, 25);
  remove_all_ = button(group, "RemoveAllButton", "Re&move all", 160, 46, 81, 25);
  ok_ = button(this, "OKButton", "&OK", 109, 98, 75, 25);
  ok_->setDefault(true);
  cancel_ = button(this, "CancelButton", "Cancel", 190, 98, 75, 25);

  // textChanged also fires for setText, so text put back by the Add and Remove handlers reaches
  // logic_ too.
  connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
    logic_.EditChange(text.toStdString());
    UpdateButtons();
  });
  connect(add_, &QPushButton::clicked, this, [this] {
    RunGuarded([this] { logic_.AddButtonClick(); });
    edit_->setText(QString::fromStdString(logic_.Text()));
    edit_->setFocus();
    // Needed although textChanged updates the buttons: setText with the same text emits nothing.
    UpdateButtons();
  });
  connect(remove_, &QPushButton::clicked, this, [this] {
    RunGuarded([this] { logic_.RemoveButtonClick(); });
    edit_->setText(QString::fromStdString(logic_.Text()));
    edit_->setFocus();
    UpdateButtons();
  });
  connect(remove_all_, &QPushButton::clicked, this, [this] {
    RunGuarded([this] { logic_.RemoveAllButtonClick(); });
    edit_->setFocus();
    UpdateButtons();
  });
  connect(ok_, &QPushButton::clicked, this, [this] {
    bool added = false;
    RunGuarded([&] {
      logic_.OKButtonClick();
      // Reached only if OKButtonClick did not throw.
      added = true;
    });
    if (added) accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  UpdateButtons();
  edit_->setFocus();
}

void TBRDBPasswordDialog::UpdateButtons() {
  add_->setEnabled(logic_.AddEnabled());
  remove_->setEnabled(logic_.RemoveEnabled());
  remove_all_->setEnabled(logic_.RemoveAllEnabled());
  ok_->setEnabled(logic_.OKEnabled());
}

void TBRDBPasswordDialog::showEvent(QShowEvent* event) {
  // The centre of a 275 x 131 rectangle is (137, 65), so on a screen centred at (960, 540) the
  // window moves to (823, 475).
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  QDialog::showEvent(event);
  edit_->setFocus();
}

bool ShowPasswordDialog(components::TBRDBSession& session) {
  TBRDBPasswordDialog dialog(session);
  // Cancel, Esc and the close button all reject, which gives false.
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace brask::ui
