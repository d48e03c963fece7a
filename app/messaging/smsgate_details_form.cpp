/*
 * Builds the gateway window from two tables of field descriptions and serves as the view for its
 * logic object. The tables fill edits_ and fields_, keyed by control, from which later code takes
 * its widgets. Clicks, grid keys and focus changes go to logic_, which answers through the view
 * methods. showEvent starts the logic once, done ends it once, and ShowDisplayMode turns the same
 * window into a read-only browser.
 */
#include "app/messaging/smsgate_details_form.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/messaging/grid_keys.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_qry.h"
#include "ui/data_grid.h"
#include "ui/navigator_bar.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"
#include "ui/secret_edit.h"

namespace brask::messaging {

namespace {

using C = TSmsgatedView::TControl;

// One row makes one labelled line of the form. The ampersand in Label marks the shortcut letter.
struct TEditSpec {
  C Control;
  const char* Name;
  const char* Label;
  int MaxLength;
  bool Bold;  // a field that should not be changed unless advised
};

// Rows appear on the form in this order. A control may stand in one table only, as the maps keep
// one edit for each. A new row also gets its focus watch and read-only switch, since those loop
// over edits_.
constexpr TEditSpec kDetails[] = {
    {C::Code, "edtCode", "&Gateway Code:", 10, false},
    {C::Name, "edtName", "Gateway &Name:", 50, false},
    {C::Server, "edtSmsserver", "Se&rver Name:", 50, true},
    {C::UserId, "edtSmsuserid", "&User ID:", 15, false},
    {C::Password, "edtSmsuserpass", "User Pa&ssword:", 15, false},
    {C::Password2, "edtSmsuserpass2", "Re-Enter User Pass&word:", 15, false},
    {C::Alias, "edtSmsalias", "S&hortcode Alias:", 15, false},
    {C::Cost, "edtCostpersms", "&Cost Per SMS:", 20, false},
    {C::SpaceSep, "edtSpacesep", "Character For S&paces:", 10, true},
};
constexpr TEditSpec kUrls[] = {
    {C::GetCredit, "edtSmsgetcredit", "Credit Chec&k:", 200, true},
    {C::SendWithAlias, "edtSmswalias", "Sen&d SMS (+A):", 200, true},
    {C::SendWithoutAlias, "edtSmswoalias", "Send S&MS (-A):", 200, true},
};

}  // namespace

// The widget pointers start as null because logic_ is built, with this window as its view, before
// the body creates them. The logic's constructor must therefore not call the view.
TfrmSmsgated::TfrmSmsgated(shell::TdtaMod& module, shell::TdtaQry& queries, const shell::TFormFactory& forms,
                           QWidget* parent)
    : TKitDialog(parent),
      grdSmserror(nullptr),
      cmdErradd(nullptr),
      cmdErrchange(nullptr),
      cmdErrdelete(nullptr),
      lblSystem(nullptr),
      navSmsgate(nullptr),
      cmdOK(nullptr),
      cmdCancel(nullptr),
      logic_(*this, module, queries, forms) {
  setObjectName(QStringLiteral("frmSmsgated"));
  setWindowTitle(QStringLiteral("SMS Gateway Details"));
  auto addEdits = [this](QFormLayout* form, const auto& specs) {
    for (const TEditSpec& spec : specs) {
      auto* edit = new QLineEdit(this);
      edit->setObjectName(QString::fromLatin1(spec.Name));
      edit->setMaxLength(spec.MaxLength);
      if (spec.Control == C::Password || spec.Control == C::Password2) ui::MakeSecretEdit(edit);
      // The label is made by hand so that it can be bold. addRow with a ready label sets no buddy,
      // so the shortcut letter needs setBuddy.
      auto* label = new QLabel(QString::fromUtf8(spec.Label), this);
      label->setBuddy(edit);
      if (spec.Bold) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
      }
      form->addRow(label, edit);
      edits_[spec.Control] = edit;
      fields_[spec.Control] = &MarkedField(edit);
    }
  };
  auto* details = new QGroupBox(this);
  auto* detailsForm = new QFormLayout(details);
  addEdits(detailsForm, kDetails);
  auto* urls = new QGroupBox(QStringLiteral("Data Processing URLs"), this);
  auto* urlsForm = new QFormLayout(urls);
  addEdits(urlsForm, kUrls);

  grdSmserror = new ui::TDataGrid(this);
  grdSmserror->setObjectName(QStringLiteral("grdSmserror"));
  grdSmserror->Rows().SetColumns({{"errorcode", "Code"}, {"errordesc", "Description"}});
  grdSmserror->horizontalHeader()->setStretchLastSection(true);
  // The grid reads the query module's source, the working rows of error codes. The navigator below
  // uses the source of the same name in the data module instead, so the two do not move together
  // by sharing a source.
  grdSmserror->SetDataSource(queries.dtsSmsgate);
  auto* errorsLabel = new QLabel(QStringLiteral("&Error Codes:"), this);
  errorsLabel->setBuddy(grdSmserror);
  cmdErradd = new QPushButton(QStringLiteral("Add"), this);
  cmdErrchange = new QPushButton(QStringLiteral("Change"), this);
  cmdErrdelete = new QPushButton(QStringLiteral("Delete"), this);
  cmdErradd->setObjectName(QStringLiteral("cmdErradd"));
  cmdErrchange->setObjectName(QStringLiteral("cmdErrchange"));
  cmdErrdelete->setObjectName(QStringLiteral("cmdErrdelete"));
  lblSystem = new QLabel(QStringLiteral("Fields in bold should not be changed unless advised!"), this);
  lblSystem->setObjectName(QStringLiteral("lblSystem"));
  navSmsgate = new ui::TNavigatorBar(nullptr, this);
  navSmsgate->setObjectName(QStringLiteral("navSmsgate"));
  navSmsgate->SetDataSource(module.dtsSmsgate);
  navSmsgate->SetVisibleButtons({ui::TNavigateButton::nbFirst, ui::TNavigateButton::nbPrior,
                                 ui::TNavigateButton::nbNext, ui::TNavigateButton::nbLast});
  navSmsgate->hide();
  cmdOK = new QPushButton(QStringLiteral("Sa&ve"), this);
  cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

  auto* errorButtons = new QHBoxLayout;
  for (QPushButton* b : {cmdErradd, cmdErrchange, cmdErrdelete}) {
    b->setAutoDefault(false);
    errorButtons->addWidget(b);
  }
  errorButtons->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(urls);
  right->addWidget(errorsLabel);
  right->addWidget(grdSmserror, 1);
  right->addLayout(errorButtons);
  auto* top = new QHBoxLayout;
  top->addWidget(details);
  top->addLayout(right, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblSystem);
  buttons->addWidget(navSmsgate);
  buttons->addStretch();
  for (QPushButton* b : {cmdOK, cmdCancel}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
  resize(860, 420);

  Keys().SetEscapeButton(cmdCancel);
  for (auto& [control, edit] : edits_) {
    // A structured binding cannot be captured by a lambda before C++20, so the key is copied.
    const C c = control;
    ui::WatchFocus(edit, {}, [this, c] { logic_.FieldLeft(c); });
  }
  QLineEdit* code = edits_[C::Code];
  // Upper-cases the code as it is typed. textEdited fires for the user's edits and not for
  // setText, so the setText inside does not start it again, and text loaded by the logic is left
  // as it came.
  connect(code, &QLineEdit::textEdited, this, [code](const QString& text) {
    const QString upper = text.toUpper();
    if (upper == text) return;
    // setText moves the cursor to the end, so its place is put back: typing b between A and C
    // gives AbC with the cursor at 2, and ABC has it at 2 again.
    const int at = code->cursorPosition();
    code->setText(upper);
    code->setCursorPosition(at);
  });
  new TGridKeys(
      grdSmserror,
      [this] {
        // A disabled button gives no click, but that does not hold back a key in the grid, so the
        // logic is asked first, here and for delete.
        if (logic_.ErrorButtonsEnabled()) logic_.ErrorChangePressed();
      },
      [this] {
        if (logic_.ErrorButtonsEnabled()) logic_.ErrorDeletePressed();
      });
  connect(cmdErradd, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.ErrorAddPressed(); }); });
  connect(cmdErrchange, &QPushButton::clicked, this,
          [this] { ui::RunGuarded([this] { logic_.ErrorChangePressed(); }); });
  connect(cmdErrdelete, &QPushButton::clicked, this,
          [this] { ui::RunGuarded([this] { logic_.ErrorDeletePressed(); }); });
  connect(cmdOK, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.SavePressed(); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.CancelPressed(); }); });
}

void TfrmSmsgated::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // Only the first show starts the logic, so Tag has to be set before it. Showing a hidden window
  // again leaves the typed text alone.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(Tag()); });
}

void TfrmSmsgated::done(int result) {
  // Close ends up here too, as does a reject by the dialog itself, so the flag lets this call to
  // Closing happen once.
  if (!closing_) {
    closing_ = true;
    ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

// at throws for a control that has no row in the tables, where operator[] would add a null entry.
ui::TMarkedField& TfrmSmsgated::Field(TControl control) { return *fields_.at(control); }

std::string TfrmSmsgated::Text(TControl control) const { return Edit(control)->text().toStdString(); }

void TfrmSmsgated::SetText(TControl control, const std::string& text) {
  Edit(control)->setText(QString::fromStdString(text));
  // Shows the start of a long text, such as a URL of up to 200 characters, instead of its end.
  Edit(control)->setCursorPosition(0);
}

void TfrmSmsgated::SelectText(TControl control) { Edit(control)->selectAll(); }

void TfrmSmsgated::Focus(TControl control) { Edit(control)->setFocus(Qt::OtherFocusReason); }

void TfrmSmsgated::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TfrmSmsgated::SetSaveEnabled(bool enabled) { cmdOK->setEnabled(enabled); }

void TfrmSmsgated::ShowDisplayMode() {
  lblSystem->hide();
  // Read-only rather than disabled, so the text can still be selected and copied.
  for (auto& [control, edit] : edits_) edit->setReadOnly(true);
  for (QPushButton* b : {cmdErradd, cmdErrchange, cmdErrdelete}) b->setEnabled(false);
  navSmsgate->show();
  cmdOK->hide();
  // cmdCancel stays as the way out, with the same click handler and Escape role under its new
  // caption.
  cmdCancel->setText(QStringLiteral("Close"));
  cmdCancel->setFocus();
}

void TfrmSmsgated::Close(bool saved) { done(saved ? QDialog::Accepted : QDialog::Rejected); }

}  // namespace brask::messaging
