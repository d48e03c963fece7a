/*
 * Shows contacts with their companies in a grid and lets the user choose one. The Select button, a
 * double click and Enter in the grid all end in logic_.SelectPressed. Close turns the choice into
 * the dialog's result, and done runs the logic's Closing before the window goes.
 */
#include "app/contacts/pick_list_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/dta_mod.h"
#include "ui/data_grid.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"

namespace brask::contacts {

TfrmHelpform::TfrmHelpform(shell::TdtaMod& module, shell::TProgramState& state, QWidget* parent)
    : TKitDialog(parent), logic_(*this, module, state) {
  setObjectName(QStringLiteral("frmHelpform"));
  setWindowTitle(QStringLiteral("Help Display for Contacts"));
  hlpTables = new ui::TDataGrid(this);
  hlpTables->setObjectName(QStringLiteral("hlpTables"));
  hlpTables->Rows().SetColumns({{"contact", "Contact"}, {"company", "Company"}});
  hlpTables->SetDataSource(module.dtsHelpcontact);
  hlpTables->horizontalHeader()->setStretchLastSection(true);
  // Enter is to choose the row in eventFilter, so the form must not use it to move the focus on.
  ui::TFormKeys::SetEnterMovesOn(hlpTables, false);
  hlpTables->installEventFilter(this);
  cmdOK = new QPushButton(QStringLiteral("&Select"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdOK->setAutoDefault(false);
  cmdCancel = new QPushButton(QStringLiteral("Close"), this);
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  cmdCancel->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(hlpTables);
  layout->addLayout(buttons);
  resize(560, 420);
  Keys().SetEscapeButton(cmdCancel);
  connect(cmdOK, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.SelectPressed(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.ClosePressed(); }); });
  connect(hlpTables, &QAbstractItemView::doubleClicked, this,
          [this] { ui::RunGuarded([this] { logic_.SelectPressed(); }); });
}

void TfrmHelpform::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  if (shown_) return;
  // Set before the call, so later show events do not start the logic again.
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(); });
}

void TfrmHelpform::done(int result) {
  if (!closing_) {
    // Set first, so that a second call of done, even from within Closing, does not run Closing
    // twice.
    closing_ = true;
    ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

bool TfrmHelpform::eventFilter(QObject* watched, QEvent* event) {
  if (watched == hlpTables && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Enter on the number pad carries KeypadModifier, which is masked out. Ctrl+Enter keeps its
    // modifier, fails the test and goes to the base class.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      ui::RunGuarded([this] { logic_.SelectPressed(); });
      // Stops the key here, so the grid does not act on it as well.
      return true;
    }
  }
  return TKitDialog::eventFilter(watched, event);
}

void TfrmHelpform::FocusGrid() { hlpTables->setFocus(Qt::OtherFocusReason); }

void TfrmHelpform::Close(bool chosen) { done(chosen ? QDialog::Accepted : QDialog::Rejected); }

}  // namespace brask::contacts
