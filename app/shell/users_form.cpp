/*
 * Builds the dialog for managing users and connects it to logic_, which decides what each action
 * does. Clicks, keys in the grid, row changes and edits losing the focus are forwarded to logic_
 * together with the texts it needs. logic_ is given the form itself, and the small methods at the
 * end read or change single widgets, addressed by TControl. Show and Closing frame the dialog's
 * life and are each passed on once.
 */
#include "app/shell/users_form.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/shell/account_edits.h"
#include "app/shell/dta_mod.h"
#include "app/shell/form_parts.h"
#include "components/brdb_table.h"
#include "ui/data_grid.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"

namespace brask::shell {

// Members are initialised in the order the class declares them, not the order written here, so the
// edits must be declared before the field pointers taken from them. The module's two tables are
// dereferenced at once and must exist already. The widgets have this dialog as parent, so Qt
// deletes them with it.
TfrmUsers::TfrmUsers(TdtaMod& module, QWidget* parent)
    : TKitDialog(parent),
      grdUsers(new ui::TDataGrid(this)),
      edtName(NewAccountEdit(this, "edtName", false)),
      edtNewname(NewAccountEdit(this, "edtNewname", false)),
      edtPassword(NewAccountEdit(this, "edtPassword", true)),
      edtNewpass(NewAccountEdit(this, "edtNewpass", true)),
      edtVerifypass(NewAccountEdit(this, "edtVerifypass", true)),
      spnAccess(new QSpinBox(this)),
      chkOverride(new QCheckBox(this)),
      cmdOK(new QPushButton(QStringLiteral("Sa&ve"), this)),
      cmdAbort(new QPushButton(QStringLiteral("&Cancel"), this)),
      cmdCancel(new QPushButton(QStringLiteral("Close"), this)),
      staStatus(new QLabel(this)),
      new_name_field_(&MarkedField(edtNewname)),
      password_field_(&MarkedField(edtPassword)),
      new_password_field_(&MarkedField(edtNewpass)),
      verify_field_(&MarkedField(edtVerifypass)),
      logic_(*this, *module.tblMnpsmain, *module.tblMnpsmainref) {
  setObjectName(QStringLiteral("frmUsers"));
  setWindowTitle(QStringLiteral("Manage Users' Names and Passwords"));
  grdUsers->setObjectName(QStringLiteral("grdUsers"));
  spnAccess->setObjectName(QStringLiteral("spnAccess"));
  chkOverride->setObjectName(QStringLiteral("chkOverride"));
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdAbort->setObjectName(QStringLiteral("cmdAbort"));
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  staStatus->setObjectName(QStringLiteral("staStatus"));
  edtName->setReadOnly(true);
  // The existing name is for display; without a focus policy neither Tab nor a click stops at it.
  edtName->setFocusPolicy(Qt::NoFocus);
  // Kept before any greying, so that SetPasswordGreyed can restore the original colours.
  password_palette_ = edtPassword->palette();
  spnAccess->setRange(0, 9);
  spnAccess->setSingleStep(1);
  // With TabFocus a mouse click does not take the focus, so clicking Cancel or Close does not
  // first trigger the leave checks of the edit being typed in.
  cmdAbort->setFocusPolicy(Qt::TabFocus);
  cmdCancel->setFocusPolicy(Qt::TabFocus);

  grdUsers->Rows().SetColumns({{"name", "User's Name"}, {"access", "Access Level"}});
  grdUsers->SetDataSource(module.dtsMnpsmain);
  grdUsers->SetSortable(true);
  // Enter in the grid means "change this user" (see eventFilter), so it must not move to the next
  // control.
  ui::TFormKeys::SetEnterMovesOn(grdUsers, false);
  grdUsers->installEventFilter(this);
  auto* access = new ui::TSpinBoxBinder(spnAccess);
  access->Binder().SetDataSource(module.dtsMnpsmain);
  access->Binder().SetDataField("access");
  // This binder is kept in a member because SetEnabled needs it later; the one for the access
  // level is not used again.
  override_binder_ = new ui::TCheckBoxBinder(chkOverride);
  override_binder_->Binder().SetDataSource(module.dtsMnpsmain);
  override_binder_->Binder().SetDataField("override");

  QGroupBox* names = NewNameBox(this, QStringLiteral("Existing:"), edtName, edtNewname);
  QGroupBox* passwords = NewPasswordBox(this, edtPassword, edtNewpass, edtVerifypass);
  auto* rights = new QFormLayout;
  rights->addRow(QStringLiteral("&Access Level:"), spnAccess);
  rights->addRow(QStringLiteral("&Override:"), chkOverride);
  auto* side = new QVBoxLayout;
  side->addWidget(names);
  side->addWidget(passwords);
  side->addLayout(rights);
  side->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(grdUsers, 1);
  top->addLayout(side);
  QHBoxLayout* buttons = NewButtonRow({cmdOK, cmdAbort, cmdCancel});
  auto* status = new QStatusBar(this);
  status->setSizeGripEnabled(false);
  status->addWidget(staStatus, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
  layout->addWidget(status);
  resize(620, 360);
  // Each call places its second widget right after its first, so the chain has to be built from
  // front to back.
  setTabOrder(grdUsers, edtNewname);
  setTabOrder(edtNewname, edtPassword);
  setTabOrder(edtPassword, edtNewpass);
  setTabOrder(edtNewpass, edtVerifypass);
  setTabOrder(edtVerifypass, spnAccess);
  setTabOrder(spnAccess, chkOverride);
  setTabOrder(chkOverride, cmdOK);

  auto text = [](QLineEdit* e) { return e->text().toStdString(); };
  ui::WatchFocus(edtNewname, {}, [this, text] {
    // Qt moves the focus away from a widget that is disabled while holding it, so a leave can come
    // from an edit that has just been switched off; its text is then not checked.
    if (edtNewname->isEnabled()) logic_.NewNameLeft(text(edtNewname));
  });
  ui::WatchFocus(edtPassword, {}, [this, text] {
    if (edtPassword->isEnabled()) logic_.PasswordLeft(text(edtPassword));
  });
  // These two pass the text of the edit being left first and its counterpart second, so the order
  // of the arguments is swapped between them.
  ui::WatchFocus(edtNewpass, {}, [this, text] { logic_.NewPasswordLeft(text(edtNewpass), text(edtVerifypass)); });
  ui::WatchFocus(edtVerifypass, {}, [this, text] { logic_.VerifyLeft(text(edtVerifypass), text(edtNewpass)); });
  connect(cmdOK, &QPushButton::clicked, this, [this, text] {
    ui::RunGuarded([&] { logic_.SavePressed(text(edtNewname), text(edtNewpass), text(edtVerifypass), spnAccess->value()); });
  });
  connect(cmdAbort, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.AbortPressed(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.ClosePressed(); }); });
  // A double click does the same as Enter in the grid.
  connect(grdUsers, &QAbstractItemView::doubleClicked, this,
          [this] { ui::RunGuarded([this] { logic_.ChangePressed(); }); });
  // Connected to the selection model the grid has at this moment. Qt creates a new one when a view
  // gets another model, and this connection would not follow it.
  connect(grdUsers->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { ui::RunGuarded([this] { logic_.RowChanged(); }); });
}

// The grid is a child and is deleted later, by the base class; from here on its events no longer
// come to this form.
TfrmUsers::~TfrmUsers() { grdUsers->removeEventFilter(this); }

void TfrmUsers::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // Qt sends a show event each time the window appears, also after being minimised, but logic_
  // starts just once.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(); });
}

void TfrmUsers::done(int result) {
  if (!closing_) {
    // Set before the call, so that if Closing itself leads back to done, it is not run a second
    // time.
    closing_ = true;
    ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

bool TfrmUsers::eventFilter(QObject* watched, QEvent* event) {
  if (watched != grdUsers || event->type() != QEvent::KeyPress) return TKitDialog::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Keys of the numeric pad carry KeypadModifier, which is ignored so that its Enter works like
  // Return. With any other modifier, as in Ctrl+Delete, the key goes on to the grid.
  if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  switch (key->key()) {
    case Qt::Key_Insert:
      ui::RunGuarded([this] { logic_.InsPressed(); });
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      ui::RunGuarded([this] { logic_.ChangePressed(); });
      return true;
    case Qt::Key_Delete:
      ui::RunGuarded([this] { logic_.DelPressed(); });
      return true;
    default:
      return false;
  }
}

// Mind the names: Save is cmdOK, Abort is cmdAbort with the caption "Cancel", and Close is
// cmdCancel. Close leaves the switch by break and takes the final return, which also answers for
// values not listed.
QWidget* TfrmUsers::Control(TControl control) const {
  switch (control) {
    case TControl::Grid:
      return grdUsers;
    case TControl::NewName:
      return edtNewname;
    case TControl::Password:
      return edtPassword;
    case TControl::NewPassword:
      return edtNewpass;
    case TControl::Verify:
      return edtVerifypass;
    case TControl::Access:
      return spnAccess;
    case TControl::Override:
      return chkOverride;
    case TControl::Abort:
      return cmdAbort;
    case TControl::Save:
      return cmdOK;
    case TControl::Close:
      break;
  }
  return cmdCancel;
}

ui::TMarkedField& TfrmUsers::Field(TControl control) {
  switch (control) {
    case TControl::Password:
      return *password_field_;
    case TControl::NewPassword:
      return *new_password_field_;
    case TControl::Verify:
      return *verify_field_;
    // Controls without a marked field of their own also end here and get the new-name field.
    default:
      return *new_name_field_;
  }
}

void TfrmUsers::SetNewName(const std::string& text) { edtNewname->setText(QString::fromStdString(text)); }

void TfrmUsers::ShowExistingName(const std::string& text) { edtName->setText(QString::fromStdString(text)); }

// The access level and the override box are left alone, as they show the current record through
// their binders.
void TfrmUsers::ClearEdits() {
  for (QLineEdit* e : {edtName, edtNewname, edtPassword, edtNewpass, edtVerifypass}) e->clear();
}

void TfrmUsers::SetEnabled(TControl control, bool enabled) {
  if (control == TControl::Override) {
    // The box is made read-only through its binder and taken out of the focus order, but stays
    // enabled, so it is not drawn as disabled.
    override_binder_->Binder().SetReadOnly(!enabled);
    chkOverride->setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    return;
  }
  Control(control)->setEnabled(enabled);
}

void TfrmUsers::SetPasswordGreyed(bool greyed) {
  if (greyed) {
    // Starts from the saved palette, so repeated calls do not add up. The edit's enabled state is
    // not touched here.
    QPalette silver = password_palette_;
    silver.setColor(QPalette::Base, QColor(192, 192, 192));
    edtPassword->setPalette(silver);
  } else {
    edtPassword->setPalette(password_palette_);
  }
}

void TfrmUsers::SetEscapeTarget(TControl control) {
  // The cast is unchecked: control must be Abort, Save or Close, the ones Control answers with a
  // button.
  Keys().SetEscapeButton(static_cast<QAbstractButton*>(Control(control)));
}

void TfrmUsers::SetStatusText(const std::string& text) { staStatus->setText(QString::fromStdString(text)); }

// With the Tab reason a line edit selects its whole text, so typing replaces it.
void TfrmUsers::Focus(TControl control) { Control(control)->setFocus(Qt::TabFocusReason); }

// Goes through done, so logic_ hears of the closing here as well.
void TfrmUsers::Close() { done(QDialog::Rejected); }

}  // namespace brask::shell
