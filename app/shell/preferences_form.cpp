/*
 * Builds the preferences window and serves as the screen for the rules object it owns. The input
 * controls are registered in one map, through which the rules read, write, enable and focus them;
 * button, tab and list signals go the other way, into the rules, inside an error guard. The first
 * show event loads the data. Closing ends in done, which has the pending edit cancelled unless the
 * form was saved. A connection test runs on a worker thread behind a nested event loop, and a flag
 * keeps the window open until it ends.
 */
#include "app/shell/preferences_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <thread>

#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"
#include "ui/secret_edit.h"
#include "ui/wait_cursor.h"

namespace brask::shell {

namespace {

using C = TPreferFormView::TControl;

// What one line edit needs. An empty Label still gives a form row, as for the second and third
// address lines; a null one leaves the edit out of the form layout.
struct TEditSpec {
  C Control;
  const char* Name;
  const char* Label;
  int MaxLength;
  bool Secret;
};

QLineEdit* NewEdit(QWidget* parent, const TEditSpec& spec) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(spec.Name));
  edit->setMaxLength(spec.MaxLength);
  if (spec.Secret) ui::MakeSecretEdit(edit);
  return edit;
}

// Hands back the new box and points form at its layout, so the rows added after the call land in
// this group until the next call moves form on.
QGroupBox* Group(const char* title, QFormLayout*& form, QWidget* parent) {
  auto* box = new QGroupBox(QString::fromUtf8(title), parent);
  form = new QFormLayout(box);
  return box;
}

}  // namespace

// logic_ receives this object as its view while the window is still being built. That works
// because its constructor only stores the references and sets a callback; it must not call the
// view there. The widgets and both maps are declared before logic_ and so exist by then.
TfrmPrefer::TfrmPrefer(TdtaMod& module, TProgramState& state, QWidget* parent)
    : TKitDialog(parent),
      pgcPrefer(new QTabWidget(this)),
      cboSmsgaterecno(new QComboBox(this)),
      spnPausecount(new QSpinBox(this)),
      spnPausetime(new QSpinBox(this)),
      cmdTest(new QPushButton(QStringLiteral("Test"), this)),
      lblPop3(new QLabel(this)),
      lblSmtp(new QLabel(this)),
      cmdNext(new QPushButton(QStringLiteral("&Next Tab"), this)),
      cmdOK(new QPushButton(QStringLiteral("Sa&ve"), this)),
      cmdCancel(new QPushButton(QStringLiteral("Cancel"), this)),
      logic_(*this, module, state) {
  setObjectName(QStringLiteral("frmPrefer"));
  setWindowTitle(QStringLiteral("Change Preferences"));
  pgcPrefer->setObjectName(QStringLiteral("pgcPrefer"));
  cboSmsgaterecno->setObjectName(QStringLiteral("cboSmsgaterecno"));
  spnPausecount->setObjectName(QStringLiteral("spnPausecount"));
  // A spin edit pulls a value outside its range to the nearest limit, which also applies to values
  // loaded through SetText.
  spnPausecount->setRange(0, 999999);
  spnPausetime->setObjectName(QStringLiteral("spnPausetime"));
  spnPausetime->setRange(1, 60);
  cmdTest->setObjectName(QStringLiteral("cmdTest"));
  lblPop3->setObjectName(QStringLiteral("lblPop3"));
  lblSmtp->setObjectName(QStringLiteral("lblSmtp"));
  cmdNext->setObjectName(QStringLiteral("cmdNext"));
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  // QDialog lets Enter press an auto-default button; with this off, Enter in an edit does not
  // save, cancel or start a test by that route.
  for (QPushButton* b : {cmdTest, cmdNext, cmdOK, cmdCancel}) b->setAutoDefault(false);
  // These three are not made by add below, so they are registered by hand. Control() throws for a
  // control that is not in the map.
  controls_[C::SmsGateway] = cboSmsgaterecno;
  controls_[C::PauseCount] = spnPausecount;
  controls_[C::PauseTime] = spnPausetime;

  // Makes the edit, registers it under its control and adds its row to the group that is current
  // at the call.
  auto add = [this](QFormLayout* form, const TEditSpec& spec) {
    QLineEdit* edit = NewEdit(this, spec);
    controls_[spec.Control] = edit;
    if (spec.Label != nullptr) form->addRow(QString::fromUtf8(spec.Label), edit);
    return edit;
  };

  // Company
  auto* company = new QWidget(pgcPrefer);
  auto* companyLayout = new QVBoxLayout(company);
  QFormLayout* form = nullptr;
  companyLayout->addWidget(Group("Details", form, company));
  add(form, {C::CompanyNumber, "edtConumber", "&Company Number:", 15, false});
  add(form, {C::Address1, "edtCoadd1", "&Address:", 50, false});
  add(form, {C::Address2, "edtCoadd2", "", 50, false});
  add(form, {C::Address3, "edtCoadd3", "", 50, false});
  add(form, {C::Telephone1, "edtCotel1", "&Telephone 1:", 15, false});
  add(form, {C::Telephone2, "edtCotel2", "&2:", 15, false});
  add(form, {C::Facsimile, "edtCofax", "&Facsimile:", 15, false});
  add(form, {C::ContactPerson, "edtCocontact", "C&ontact Person:", 50, false});
  add(form, {C::CompanyEmail, "edtCoemail", "&E-Mail:", 50, false});
  add(form, {C::WebSite, "edtCowebsite", "&Web Site:", 50, false});
  companyLayout->addWidget(Group("System Security", form, company));
  add(form, {C::SysUserId, "edtSysuserid", "&User ID:", 10, false});
  add(form, {C::SysUserPassword, "edtSysuserpass", "U&ser Password:", 10, true});
  add(form, {C::VendorId, "edtVendorid", "Ven&dor ID:", 10, false});
  pgcPrefer->addTab(company, QStringLiteral("Company"));

  // E-Mail
  auto* email = new QWidget(pgcPrefer);
  auto* emailLayout = new QVBoxLayout(email);
  emailLayout->addWidget(Group("Parameters", form, email));
  add(form, {C::MailServer, "edtServer", "&Mail Server:", 50, false});
  add(form, {C::Pop3Port, "edtPort", "POP3 &Port Number:", 5, false});
  add(form, {C::UserName, "edtUsername", "&User Name:", 50, false});
  add(form, {C::UserPassword, "edtUserpass", "User Pa&ssword:", 50, true});
  add(form, {C::EmailFrom, "edtMainemailfrom", "E-Mail &From:", 50, false});
  add(form, {C::EmailTo, "edtMainemailto", "E-Mai&l To:", 50, false});
  add(form, {C::UnsubscribeEmail, "edtCounsubemail", "Unsubscri&be E-Mail:", 50, false});
  form->addRow(QStringLiteral("Email P&ause Count:"), spnPausecount);
  form->addRow(QStringLiteral("Email Pause &Time (secs):"), spnPausetime);
  add(form, {C::SmtpPort, "edtSmtpport", "SM&TP Port Number:", 5, false});
  auto* test = new QHBoxLayout;
  test->addWidget(cmdTest);
  auto* probeLabels = new QVBoxLayout;
  probeLabels->addWidget(lblPop3);
  probeLabels->addWidget(lblSmtp);
  test->addLayout(probeLabels, 1);
  emailLayout->addLayout(test);
  emailLayout->addStretch();
  pgcPrefer->addTab(email, QStringLiteral("E-Mail"));

  // SMS
  auto* sms = new QWidget(pgcPrefer);
  auto* smsLayout = new QVBoxLayout(sms);
  smsLayout->addWidget(Group("Parameters", form, sms));
  form->addRow(QStringLiteral("&SMS Gateway:"), cboSmsgaterecno);
  smsLayout->addWidget(Group("Login Parameters", form, sms));
  add(form, {C::SmsUserId, "edtSmsuserid", "&User ID:", 15, false});
  add(form, {C::SmsUserPassword, "edtSmsuserpass", "User Pa&ssword:", 15, true});
  add(form, {C::CostPerSms, "edtCostpersms", "&Cost Per SMS:", 20, false});
  add(form, {C::SmsAlias, "edtSmsalias", "S&hortcode Alias:", 15, false});
  form->addRow(QString(), new QLabel(QStringLiteral("(Enter value as provided by your SMS vendor)"), sms));
  smsLayout->addStretch();
  pgcPrefer->addTab(sms, QStringLiteral("SMS"));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cmdNext);
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pgcPrefer);
  layout->addLayout(buttons);
  setMinimumWidth(460);

  // Tab order as the controls are laid out.
  const std::vector<QWidget*> order = {
      Control(C::CompanyNumber), Control(C::Address1),     Control(C::Address2),     Control(C::Address3),
      Control(C::Telephone1),    Control(C::Telephone2),   Control(C::Facsimile),    Control(C::ContactPerson),
      Control(C::CompanyEmail),  Control(C::WebSite),      Control(C::SysUserId),    Control(C::SysUserPassword),
      Control(C::VendorId),      Control(C::MailServer),   Control(C::Pop3Port),     Control(C::UserName),
      Control(C::UserPassword),  Control(C::EmailFrom),    Control(C::EmailTo),      Control(C::UnsubscribeEmail),
      spnPausecount,             spnPausetime,             Control(C::SmtpPort),     cmdTest,
      cboSmsgaterecno,           Control(C::SmsUserId),    Control(C::SmsUserPassword), Control(C::CostPerSms),
      Control(C::SmsAlias),      cmdNext,                  cmdOK,                    cmdCancel};
  // Qt's default order is that of creation, in which the spin edits and buttons come before the
  // line edits. Each call links one neighbour to the next, so a new control has to be put into the
  // list at its place.
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

  Keys().SetEscapeButton(cmdCancel);
  // The drop-down and the spin edits are left out, as Validate has no rule for them. The control
  // is copied into c because the callback runs long after the loop variable is gone.
  for (auto& [control, widget] : controls_) {
    const C c = control;
    if (c == C::SmsGateway || c == C::PauseCount || c == C::PauseTime) continue;
    ui::WatchFocus(widget, {}, [this, c] { logic_.FieldLeft(c); });
  }
  // Connected after the pages were added, so adding the first page does not reach the rules. The
  // signal also comes when the rules themselves call ShowTab, not only on a click.
  connect(pgcPrefer, &QTabWidget::currentChanged, this,
          [this](int tab) { ui::RunGuarded([&] { logic_.TabChanged(tab); }); });
  // activated reports a choice by the user but not setCurrentIndex, so SetGatewayIndex does not
  // come back as a new choice.
  connect(cboSmsgaterecno, &QComboBox::activated, this,
          [this](int index) { ui::RunGuarded([&] { logic_.GatewayChosen(index); }); });
  connect(cmdNext, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.NextTabPressed(); }); });
  connect(cmdTest, &QPushButton::clicked, this, [this] {
    ui::RunGuarded([this] {
      ui::TWaitCursor wait;
      // While this is set, closeEvent and done refuse to close the window, since the rules are
      // still running inside the nested loop. Both ways out below must reset it, or the form could
      // not be closed again.
      testing_ = true;
      cmdTest->setEnabled(false);
      try {
        logic_.TestPressed();
      } catch (...) {
        testing_ = false;
        cmdTest->setEnabled(true);
        throw;
      }
      testing_ = false;
      cmdTest->setEnabled(true);
    });
  });
  connect(cmdOK, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.SavePressed(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.CancelPressed(); }); });
  // The rules call this as an ordinary blocking function and know nothing of the thread or the
  // event loop behind it.
  logic_.SetProbeRunner(
      [this](mail::MailProtocol protocol, const mail::ProbeSettings& settings) { return RunProbe(protocol, settings); });
}

mail::ProbeResult TfrmPrefer::RunProbe(mail::MailProtocol protocol, const mail::ProbeSettings& settings) {
  // The probe waits on the network for up to its deadline: it runs on a
  // worker while this loop keeps the window painted. User input waits,
  // so nothing can change the form or start a second test meanwhile.
  mail::ProbeResult result;
  QEventLoop loop;
  std::thread worker([&] {
    result = RunProbeHere(protocol, settings);
    // The quit is queued to the thread that owns the loop. If the probe ends before exec has
    // started, the request waits and is handled once the loop runs; a direct quit at that moment
    // would be lost and the loop would not end.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // The join makes the worker's result complete before it is read, and keeps loop and result alive
  // until the worker has stopped using them.
  worker.join();
  return result;
}

void TfrmPrefer::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // Only the first show loads the data; loading again would overwrite what the user has typed. The
  // flag is set before the load, so a failed load is not repeated by a later show event.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] {
    ui::TWaitCursor wait;
    logic_.Show();
  });
}

void TfrmPrefer::closeEvent(QCloseEvent* event) {
  if (testing_) {
    event->ignore();
    return;
  }
  TKitDialog::closeEvent(event);
}

// Save, Cancel and QDialog's own reject come through here. For any result but Accepted the rules
// drop the pending edit. After CancelPressed this calls Closing a second time, which then finds
// nothing left to cancel. closing_ stops a nested call from repeating the step.
void TfrmPrefer::done(int result) {
  if (testing_) return;
  if (!closing_) {
    closing_ = true;
    if (result != QDialog::Accepted) ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

QWidget* TfrmPrefer::Control(TControl control) const { return controls_.at(control); }

// The cast gives null for the spin edits and the drop-down, so Text and SetText deal with those
// separately.
QLineEdit* TfrmPrefer::Edit(TControl control) const { return qobject_cast<QLineEdit*>(Control(control)); }

// The marked field is looked up on first use and kept, so later marks on a control go to the same
// object.
ui::TMarkedField& TfrmPrefer::Field(TControl control) {
  auto it = fields_.find(control);
  if (it == fields_.end()) it = fields_.emplace(control, &MarkedField(Control(control))).first;
  return *it->second;
}

std::string TfrmPrefer::Text(TControl control) const {
  if (control == C::PauseCount) return std::to_string(spnPausecount->value());
  if (control == C::PauseTime) return std::to_string(spnPausetime->value());
  if (control == C::SmsGateway) return cboSmsgaterecno->currentText().toStdString();
  return Edit(control)->text().toStdString();
}

// The gateway drop-down has no line edit, so text for it is ignored; its content comes through
// SetGatewayNames and SetGatewayIndex. Text that is no number counts as 0 for the spin edits, so
// an empty pause time shows as 1, the lower limit.
void TfrmPrefer::SetText(TControl control, const std::string& text) {
  const QString t = QString::fromStdString(text);
  if (control == C::PauseCount) {
    spnPausecount->setValue(t.toInt());
  } else if (control == C::PauseTime) {
    spnPausetime->setValue(t.toInt());
  } else if (QLineEdit* edit = Edit(control)) {
    edit->setText(t);
    // Shows the start of a long text and not its end.
    edit->setCursorPosition(0);
  }
}

void TfrmPrefer::SetEnabled(TControl control, bool enabled) { Control(control)->setEnabled(enabled); }

// With the Tab reason a line edit selects its whole text on getting the focus, so typing replaces
// it.
void TfrmPrefer::Focus(TControl control) { Control(control)->setFocus(Qt::TabFocusReason); }

void TfrmPrefer::SetSaveEnabled(bool enabled) { cmdOK->setEnabled(enabled); }

int TfrmPrefer::Tab() const { return pgcPrefer->currentIndex(); }

void TfrmPrefer::ShowTab(int tab) { pgcPrefer->setCurrentIndex(tab); }

// A combo box selects its first item when items are added to an empty list, so SetGatewayIndex has
// to follow to show the real choice, or -1 for none.
void TfrmPrefer::SetGatewayNames(const std::vector<std::string>& names) {
  cboSmsgaterecno->clear();
  for (const std::string& name : names) cboSmsgaterecno->addItem(QString::fromStdString(name));
}

void TfrmPrefer::SetGatewayIndex(int index) { cboSmsgaterecno->setCurrentIndex(index); }

void TfrmPrefer::HideProbeLabel(mail::MailProtocol protocol) {
  (protocol == mail::MailProtocol::kPop3 ? lblPop3 : lblSmtp)->hide();
}

void TfrmPrefer::ShowProbeLabel(mail::MailProtocol protocol, const std::string& text, TColour colour,
                                const std::string& hint) {
  QLabel* label = protocol == mail::MailProtocol::kPop3 ? lblPop3 : lblSmtp;
  // Indexed by the value of TColour, so the order here must match that enumeration.
  static const char* const kColours[] = {"#800000", "#008000", "#ff0000"};
  label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(kColours[static_cast<int>(colour)])));
  label->setText(QString::fromStdString(text));
  label->setToolTip(QString::fromStdString(hint));
  label->show();
  // Paints at once, so the label is up to date before the rules go on to the next step of the
  // test.
  label->repaint();
}

void TfrmPrefer::Close(bool saved) { done(saved ? QDialog::Accepted : QDialog::Rejected); }

}  // namespace brask::shell
