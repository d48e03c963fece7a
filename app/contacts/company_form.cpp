/*
 * Builds a two-page form whose edits, memo and look-ups are bound to the module's company data
 * source, so the controls and its current record share their values. Leaving a checked field,
 * changing the page and pressing Save hand the texts to logic_, which answers through the view
 * methods at the end: marks, caption, focus, page and display mode. The first showEvent passes the
 * form's Tag to the logic, and done() gives it one chance to finish before the window closes.
 */
#include "app/contacts/company_form.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/contacts/form_widgets.h"
#include "app/shell/dta_mod.h"
#include "ui/form_keys.h"
#include "ui/lookup_combo_box.h"
#include "ui/navigator_bar.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"

namespace brask::contacts {

// logic_ receives *this before the widgets and the marked fields exist, so its constructor must
// not call any view method.
TfrmCodet::TfrmCodet(shell::TdtaMod& module, shell::TProgramState& state, TOnTheFlyCompany& onTheFly,
                     QWidget* parent)
    : TKitDialog(parent), logic_(*this, module, state, onTheFly) {
  setObjectName(QStringLiteral("frmCodet"));
  data::TDataSource* company = module.dtsCompany;
  pgcCompany = new QTabWidget(this);
  pgcCompany->setObjectName(QStringLiteral("pgcCompany"));
  auto* details = new QWidget(pgcCompany);
  auto* others = new QWidget(pgcCompany);
  pgcCompany->addTab(details, QStringLiteral("Details  "));
  pgcCompany->addTab(others, QStringLiteral("Others  "));

  edtName = NewBoundEdit(details, "edtName", company, "name");
  edtAdd1 = NewBoundEdit(details, "edtAdd1", company, "add1");
  edtAdd2 = NewBoundEdit(details, "edtAdd2", company, "add2");
  edtAdd3 = NewBoundEdit(details, "edtAdd3", company, "add3");
  edtTel1 = NewBoundEdit(details, "edtTel1", company, "tel1");
  edtTel2 = NewBoundEdit(details, "edtTel2", company, "tel2");
  edtFax = NewBoundEdit(details, "edtFax", company, "fax");
  edtEmail = NewBoundEdit(details, "edtEmail", company, "email");
  edtWebsite = NewBoundEdit(details, "edtWebsite", company, "website");
  memRemarks = NewBoundMemo(details, "memRemarks", company, "remarks");
  edtContact = NewBoundEdit(details, "edtContact", company, "contact");
  edtPostcode = NewBoundEdit(details, "edtPostcode", company, "postcode");
  cboTown = NewLookup(details, "cboTown", company, "townrecno", module.dtsTownref);
  edtCode = NewBoundEdit(details, "edtCode", company, "code");
  cboArea = NewLookup(details, "cboArea", company, "arearecno", module.dtsArearef);
  MakeUpperCase(cboTown);
  MakeUpperCase(cboArea);
  // One field for each box, in the same order: index 0 gives cboBusiness1 on busirecno, index 4
  // gives cboBusiness5 on busirecno5. The list must be as long as cboBusiness, since the loop runs
  // over the boxes.
  static const char* const kBusinessFields[] = {"busirecno", "busirecno2", "busirecno3", "busirecno4",
                                                "busirecno5"};
  for (size_t i = 0; i < cboBusiness.size(); ++i) {
    const std::string name = "cboBusiness" + std::to_string(i + 1);
    cboBusiness[i] = NewLookup(others, name.c_str(), company, kBusinessFields[i], module.dtsBusinessref);
    // A text typed into the box that its list does not hold can be added from here; the logic gets
    // the text as typed.
    cboBusiness[i]->SetNotInListOffer(
        AddOffer("Business type", [this](const std::string& text) { logic_.AddBusinessType(text); }));
  }
  cboTown->SetNotInListOffer(AddOffer("Town", [this](const std::string& text) { logic_.AddTown(text); }));
  cboArea->SetNotInListOffer(AddOffer("Area", [this](const std::string& text) { logic_.AddArea(text); }));
  // Bound to the same field as edtName, so the second page shows the name of the company without
  // any code to copy it.
  edtFor = NewBoundEdit(others, "edtFor", company, "name");
  edtFor->setReadOnly(true);

  cmdNextTab = new QPushButton(QStringLiteral("&Next Tab"), this);
  cmdNextTab->setObjectName(QStringLiteral("cmdNextTab"));
  cmdOK = new QPushButton(QStringLiteral("Sa&ve"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  // Qt makes push buttons in a dialog auto-default, and Enter in a field would then press one of
  // them. It is switched off for all three so that Enter does not save or cancel by accident.
  cmdOK->setAutoDefault(false);
  cmdOK->setDefault(false);
  cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  cmdCancel->setAutoDefault(false);
  cmdNextTab->setAutoDefault(false);
  navCompany = new ui::TNavigatorBar(nullptr, this);
  navCompany->setObjectName(QStringLiteral("navCompany"));
  // Only the four moves are offered, none of the editing buttons. The bar stays hidden until
  // ShowDisplayMode asks for it.
  navCompany->SetVisibleButtons({ui::TNavigateButton::nbFirst, ui::TNavigateButton::nbPrior,
                                 ui::TNavigateButton::nbNext, ui::TNavigateButton::nbLast});
  navCompany->SetDataSource(company);
  navCompany->hide();

  // Details.
  auto* grid = new QGridLayout(details);
  int row = 0;
  // Puts the label into the given column and the control into the next one. With 0 and 3 the name
  // edit covers columns 1 to 3; with 2 and the default span the second telephone has its label in
  // column 2 and its edit in column 3.
  auto add = [&](const QString& label, QWidget* w, int column = 0, int span = 1) {
    grid->addWidget(NewLabel(details, label, w), row, column);
    grid->addWidget(w, row, column + 1, 1, span);
  };
  add(QStringLiteral("N&ame:"), edtName, 0, 3);
  ++row;
  add(QStringLiteral("A&ddress:"), edtAdd1, 0, 3);
  // The row is advanced inside the call: the address starts in row 1, these two lines take rows 2
  // and 3 without a label, and the telephones follow in row 4.
  grid->addWidget(edtAdd2, ++row, 1, 1, 3);
  grid->addWidget(edtAdd3, ++row, 1, 1, 3);
  ++row;
  add(QStringLiteral("&Telephone 1:"), edtTel1);
  add(QStringLiteral("&2:"), edtTel2, 2);
  ++row;
  add(QStringLiteral("&Facsimile:"), edtFax);
  add(QStringLiteral("&E-Mail:"), edtEmail, 2);
  ++row;
  add(QStringLiteral("&Web Site:"), edtWebsite, 0, 3);
  ++row;
  add(QStringLiteral("Remar&ks:"), memRemarks, 0, 3);
  ++row;
  add(QStringLiteral("&Main Contact:"), edtContact, 0, 3);
  ++row;
  add(QStringLiteral("&Postcode:"), edtPostcode);
  add(QStringLiteral("T&own:"), cboTown, 2);
  ++row;
  add(QStringLiteral("&Code:"), edtCode);
  add(QStringLiteral("A&rea:"), cboArea, 2);
  memRemarks->setMinimumHeight(70);

  // Others.
  auto* businessTypes = new QGroupBox(QStringLiteral("Business Types"), others);
  auto* businessForm = new QFormLayout(businessTypes);
  // The labels read "&1:" to "&5:". Alt+2 also belongs to the second telephone, but that is on the
  // other page, and Qt does not fire the shortcut of a hidden label.
  for (size_t i = 0; i < cboBusiness.size(); ++i)
    businessForm->addRow(NewLabel(businessTypes, QStringLiteral("&%1:").arg(i + 1), cboBusiness[i]), cboBusiness[i]);
  auto* othersLayout = new QVBoxLayout(others);
  auto* forRow = new QHBoxLayout;
  forRow->addWidget(new QLabel(QStringLiteral("For:"), others));
  forRow->addWidget(edtFor, 1);
  othersLayout->addLayout(forRow);
  othersLayout->addWidget(businessTypes);
  othersLayout->addStretch();

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(navCompany);
  buttons->addStretch();
  buttons->addWidget(cmdNextTab);
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pgcCompany);
  layout->addLayout(buttons);
  resize(560, 470);

  // The order in which Tab walks, which is not the order of creation. Each call links one pair, so
  // 16 controls need 15 calls, and the calls after the loop carry the chain on from edtFor through
  // the business types to the buttons. A new control has to be put in at its place here.
  QWidget* order[] = {edtName, edtAdd1,     edtAdd2,    edtAdd3,     edtTel1,    edtTel2, edtFax,
                      edtEmail, edtWebsite, memRemarks, edtContact,  edtPostcode, cboTown, edtCode,
                      cboArea, edtFor};
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
  setTabOrder(edtFor, cboBusiness[0]);
  for (size_t i = 0; i + 1 < cboBusiness.size(); ++i) setTabOrder(cboBusiness[i], cboBusiness[i + 1]);
  setTabOrder(cboBusiness[4], cmdNextTab);
  setTabOrder(cmdNextTab, cmdOK);
  setTabOrder(cmdOK, cmdCancel);

  // Field() dereferences these pointers, so they are set before any handler that could make the
  // logic mark a field.
  name_field_ = &MarkedField(edtName);
  email_field_ = &MarkedField(edtEmail);
  postcode_field_ = &MarkedField(edtPostcode);
  code_field_ = &MarkedField(edtCode);
  ui::TFormKeys::SetEscapeCloses(edtName, true);
  ui::TFormKeys::SetEscapeCloses(memRemarks, true);

  // A local of the constructor, therefore copied into each handler. It reads the edit at the
  // moment of the event, so the logic sees what is on the screen.
  auto text = [](QLineEdit* e) { return e->text().toStdString(); };
  ui::WatchFocus(edtName, {}, [this, text] { logic_.NameLeft(text(edtName)); });
  ui::WatchFocus(edtEmail, {}, [this, text] { logic_.EmailLeft(text(edtEmail)); });
  ui::WatchFocus(edtPostcode, {}, [this, text] { logic_.PostcodeLeft(text(edtPostcode)); });
  ui::WatchFocus(edtCode, {}, [this, text] { logic_.CodeLeft(text(edtCode)); });
  ui::WatchFocus(cboTown, {}, [this] {
    logic_.TownLeft(cboTown->currentText().toStdString(), cboArea->currentText().toStdString());
  });
  ui::WatchFocus(cboArea, {}, [this] { logic_.AreaLeft(cboArea->currentText().toStdString()); });
  // The company's name on the second tab is only shown: entering it
  // moves on to the first business type.
  ui::WatchFocus(edtFor, [this] { cboBusiness[0]->setFocus(Qt::TabFocusReason); }, {});
  // Connected only after the pages were added: QTabWidget already reports a current page when the
  // first one goes in, and the logic should not hear of that.
  connect(pgcCompany, &QTabWidget::currentChanged, this,
          [this](int tab) { ui::RunGuarded([&] { logic_.TabChanged(tab); }); });
  // The remainder wraps round: with two pages 0 goes to 1, and 1 goes back to 0.
  connect(cmdNextTab, &QPushButton::clicked, this,
          [this] { pgcCompany->setCurrentIndex((pgcCompany->currentIndex() + 1) % pgcCompany->count()); });
  connect(cmdOK, &QPushButton::clicked, this, [this, text] {
    ui::RunGuarded([&] {
      // The values are matched by position: name, e-mail, postcode, code.
      logic_.SavePressed({text(edtName), text(edtEmail), text(edtPostcode), text(edtCode)});
    });
  });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

// The Tag is read here and not in the constructor, so the caller has to set it before the form is
// shown. Later show events do not start the logic again.
void TfrmCodet::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(Tag()); });
}

// Cancel, Close() and QDialog's own reject all end here, so this is the one place for the logic's
// closing work. closing_ is set first: a done() called from within Closing() goes straight to the
// base. Neither closing_ nor shown_ is ever reset, so a form object serves one showing.
void TfrmCodet::done(int result) {
  if (!closing_) {
    closing_ = true;
    ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

// Only four controls carry a mark. Any other value, such as Town or Cancel, gets the mark of the
// name.
ui::TMarkedField& TfrmCodet::Field(TControl control) {
  switch (control) {
    case TControl::Email:
      return *email_field_;
    case TControl::Postcode:
      return *postcode_field_;
    case TControl::Code:
      return *code_field_;
    default:
      return *name_field_;
  }
}

void TfrmCodet::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TfrmCodet::SetSaveEnabled(bool enabled) { cmdOK->setEnabled(enabled); }

void TfrmCodet::ShowTab(int tab) { pgcCompany->setCurrentIndex(tab); }

// Name keeps the target set at the start. The page is not changed here: Business1 is on the second
// one, so ShowTab(1) has to come first. With the Tab reason a line edit selects its text, as if
// the user had tabbed into it.
void TfrmCodet::Focus(TControl control) {
  QWidget* target = edtName;
  switch (control) {
    case TControl::Email:
      target = edtEmail;
      break;
    case TControl::Postcode:
      target = edtPostcode;
      break;
    case TControl::Code:
      target = edtCode;
      break;
    case TControl::Town:
      target = cboTown;
      break;
    case TControl::Area:
      target = cboArea;
      break;
    case TControl::Business1:
      target = cboBusiness[0];
      break;
    case TControl::Cancel:
      target = cmdCancel;
      break;
    case TControl::Name:
      break;
  }
  target->setFocus(Qt::TabFocusReason);
}

// selectAll() is called explicitly because setFocus() does nothing when the edit already has the
// focus.
void TfrmCodet::SelectName() {
  edtName->setFocus(Qt::TabFocusReason);
  edtName->selectAll();
}

// Turns the form into a viewer, and nothing here turns it back. edtFor is missing from the list
// because it is read-only from the start. With Save hidden the remaining button reads "Close" and
// takes the focus.
void TfrmCodet::ShowDisplayMode(bool showNavigator) {
  for (QLineEdit* e : {edtName, edtAdd1, edtAdd2, edtAdd3, edtTel1, edtTel2, edtFax, edtEmail, edtWebsite, edtContact,
                       edtPostcode, edtCode})
    SetBoundReadOnly(e, true);
  SetBoundReadOnly(memRemarks, true);
  for (ui::TLookupComboBox* box : {cboTown, cboArea}) SetLookupReadOnly(box, true);
  for (ui::TLookupComboBox* box : cboBusiness) SetLookupReadOnly(box, true);
  cmdOK->hide();
  cmdCancel->setText(QStringLiteral("Close"));
  navCompany->setVisible(showNavigator);
  cmdCancel->setFocus(Qt::OtherFocusReason);
}

// Goes through done() like Cancel, so Closing() runs here too; only the result tells the caller
// the difference.
void TfrmCodet::Close() { done(QDialog::Accepted); }

}  // namespace brask::contacts
