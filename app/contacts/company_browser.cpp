/*
 * Puts the company grid over the contact grid, binds both to the module's data sources and turns
 * clicks, double clicks and grid keys into calls on logic_. The logic answers through the private
 * TCompanyBrowserView side, which moves the focus and switches the wait cursor, so it needs no
 * widget of its own. The form keeps no record number: the actions work on the current rows of the
 * module's tables. The logic starts at the first showEvent, when the widgets are in place.
 */
#include "app/contacts/company_browser.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/contacts/form_widgets.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "ui/data_grid.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"

namespace brask::contacts {

// logic_ receives *this before any widget exists. That works because its constructor only stores
// the references; FocusGrid must not be called until both grids are set.
TfrmConbrow::TfrmConbrow(shell::TdtaMod& module, shell::TProgramState& state, const shell::TFormFactory& forms,
                         QWidget* parent)
    : TKitDialog(parent), logic_(*this, module, state, forms) {
  setObjectName(QStringLiteral("frmConbrow"));
  setWindowTitle(QStringLiteral("Manage Contact Data By Company"));
  grdCompany = new ui::TDataGrid(this);
  grdCompany->setObjectName(QStringLiteral("grdCompany"));
  grdCompany->Rows().SetColumns({{"name", "Name"}});
  grdCompany->SetDataSource(module.dtsCompany);
  grdCompany->horizontalHeader()->setStretchLastSection(true);
  grdContact = new ui::TDataGrid(this);
  grdContact->setObjectName(QStringLiteral("grdContact"));
  grdContact->Rows().SetColumns({{"name", "Name"}, {"email", "Email Address"}});
  grdContact->SetDataSource(module.dtsContact);
  grdContact->horizontalHeader()->setStretchLastSection(true);
  grdContact->setColumnWidth(0, 260);
  // Enter in a grid means change, so the form's habit of moving on to the next control is switched
  // off here and the key is left to eventFilter.
  for (ui::TDataGrid* grid : {grdCompany, grdContact}) {
    ui::TFormKeys::SetEnterMovesOn(grid, false);
    grid->installEventFilter(this);
  }
  // The & differs from caption to caption so that each Alt letter is unique in the window: Alt+A
  // adds a company, Alt+D a contact. A new button has to avoid these letters and the C and O of
  // the two grid labels.
  auto button = [this](const char* text, const char* name) { return NewButton(this, text, name); };
  cmdCoAdd = button("&Add", "cmdCoAdd");
  cmdCoChange = button("Chan&ge", "cmdCoChange");
  cmdCoDisplay = button("Dis&play", "cmdCoDisplay");
  cmdCoDelete = button("De&lete", "cmdCoDelete");
  cmdConAdd = button("A&dd", "cmdConAdd");
  cmdConChange = button("C&hange", "cmdConChange");
  cmdConDisplay = button("Displa&y", "cmdConDisplay");
  cmdConDelete = button("Dele&te", "cmdConDelete");
  cmdChangeCo = button("Chang&eCo", "cmdChangeCo");
  cmdCancel = button("Close", "cmdCancel");
  staStatus = new QStatusBar(this);
  staStatus->setObjectName(QStringLiteral("staStatus"));
  staStatus->setSizeGripEnabled(false);
  auto* panel = new QLabel(QStringLiteral(" "), staStatus);
  shell::FillPanelColour(panel);
  staStatus->addWidget(panel, 1);

  auto* grid = new QGridLayout;
  grid->addWidget(NewLabel(this, QStringLiteral("&Companies:"), grdCompany), 0, 0);
  grid->addWidget(grdCompany, 1, 0);
  auto* companyButtons = new QVBoxLayout;
  for (QPushButton* b : {cmdCoAdd, cmdCoChange, cmdCoDisplay, cmdCoDelete}) companyButtons->addWidget(b);
  companyButtons->addStretch();
  grid->addLayout(companyButtons, 1, 1);
  grid->addWidget(NewLabel(this, QStringLiteral("C&ontacts:"), grdContact), 2, 0);
  grid->addWidget(grdContact, 3, 0);
  auto* contactButtons = new QVBoxLayout;
  for (QPushButton* b : {cmdConAdd, cmdConChange, cmdConDisplay, cmdConDelete, cmdChangeCo}) contactButtons->addWidget(b);
  contactButtons->addStretch();
  // Added after the stretch, so Close stays at the bottom of the column, apart from the contact
  // actions.
  contactButtons->addWidget(cmdCancel);
  grid->addLayout(contactButtons, 3, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid, 1);
  layout->addWidget(staStatus);
  resize(620, 560);
  Keys().SetEscapeButton(cmdCancel);

  // Turns a method of the logic into a slot. The pointer is captured by value because the slot
  // outlives this call; the inner lambda may use references since it runs within the click.
  auto guarded = [this](void (TCompanyBrowserLogic::*action)()) {
    return [this, action] { ui::RunGuarded([&] { (logic_.*action)(); }); };
  };
  connect(cmdCoAdd, &QPushButton::clicked, this, guarded(&TCompanyBrowserLogic::CompanyAdd));
  connect(cmdCoChange, &QPushButton::clicked, this, guarded(&TCompanyBrowserLogic::CompanyChange));
  connect(cmdCoDisplay, &QPushButton::clicked, this, guarded(&TCompanyBrowserLogic::CompanyDisplay));
  connect(cmdCoDelete, &QPushButton::clicked, this, guarded(&TCompanyBrowserLogic::CompanyDelete));
  connect(cmdConAdd, &QPushButton::clicked, this, guarded(&TCompanyBrowserLogic::ContactAdd));
  connect(cmdConChange, &QPushButton::clicked, this, guarded(&TCompanyBrowserLogic::ContactChange));
  connect(cmdConDisplay, &QPushButton::clicked, this, guarded(&TCompanyBrowserLogic::ContactDisplay));
  connect(cmdConDelete, &QPushButton::clicked, this, guarded(&TCompanyBrowserLogic::ContactDelete));
  connect(cmdChangeCo, &QPushButton::clicked, this, guarded(&TCompanyBrowserLogic::MoveContact));
  // The index that doubleClicked carries is dropped: the change works on the table's current
  // record, just as the button does.
  connect(grdCompany, &QAbstractItemView::doubleClicked, this, guarded(&TCompanyBrowserLogic::CompanyChange));
  connect(grdContact, &QAbstractItemView::doubleClicked, this, guarded(&TCompanyBrowserLogic::ContactChange));
  connect(cmdCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

// The grids are child widgets, deleted only by the base destructor, after logic_ has gone. Taking
// the filter off first keeps their last events from reaching a form that is half destroyed.
TfrmConbrow::~TfrmConbrow() {
  grdCompany->removeEventFilter(this);
  grdContact->removeEventFilter(this);
}

// A window can get several show events. shown_ lets only the first one through, as logic_.Show()
// moves the companies back to their first row.
void TfrmConbrow::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(); });
}

// Picks the action by the grid the key came from: Del in grdContact runs ContactDelete, in
// grdCompany CompanyDelete. The lambdas refer to locals, so HandleGridKey has to call them before
// it returns. A handled key ends here with true and does not reach the grid as well.
bool TfrmConbrow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grdCompany || watched == grdContact) {
    const bool companies = watched == grdCompany;
    const auto change = [&] { companies ? logic_.CompanyChange() : logic_.ContactChange(); };
    const auto remove = [&] { companies ? logic_.CompanyDelete() : logic_.ContactDelete(); };
    if (HandleGridKey(event, change, remove, [this] { done(QDialog::Rejected); })) return true;
  }
  return TKitDialog::eventFilter(watched, event);
}

void TfrmConbrow::FocusGrid(TGrid grid) {
  (grid == TGrid::Companies ? grdCompany : grdContact)->setFocus(Qt::OtherFocusReason);
}

// wait_ is a member because the busy time spans two calls, one with true and a later one with
// false.
void TfrmConbrow::SetBusy(bool busy) { SetWaitCursor(wait_, busy); }

}  // namespace brask::contacts
