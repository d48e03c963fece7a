/*
 * Builds the three-page search window in code and serves as the view that TAdvancedSearchLogic
 * drives. Clicks and focus changes go to logic_, which calls back through the view methods to read
 * the fields as one TSearchCriteria, fill them again, switch pages and show progress. The
 * constructor builds the widgets before it calls Create, and the first showEvent hands over to
 * Show. Closing runs once, from done or, if done was not called, from the destructor, while the
 * widgets can still be read.
 */
#include "app/contacts/advanced_search_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/contacts/form_widgets.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "ui/data_grid.h"
#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"
#include "ui/wait_cursor.h"

namespace brask::contacts {

namespace {

// Stands for "no date". QDateEdit cannot be empty, so this value is the minimum of each date box,
// and DateOf and SetDate translate it to and from nullopt.
const QDate kBlank(100, 1, 1);

// Qt shows the special value text whenever the date equals the minimum, so a box at kBlank looks
// empty. The minimum has to be lowered before setDate, which would otherwise clamp kBlank to Qt's
// own, much later default minimum.
QDateEdit* NewDate(QWidget* parent, const char* name) {
  auto* edit = new QDateEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  edit->setMinimumDate(kBlank);
  edit->setSpecialValueText(QStringLiteral(" "));
  edit->setCalendarPopup(true);
  edit->setDate(kBlank);
  return edit;
}

// A box left at kBlank gives nullopt, so the criteria never carry 1 January 100 as a real date
// bound.
std::optional<TYmd> DateOf(const QDateEdit* edit) {
  const QDate d = edit->date();
  if (!d.isValid() || d == kBlank) return std::nullopt;
  return TYmd{d.year(), d.month(), d.day()};
}

void SetDate(QDateEdit* edit, const std::optional<TYmd>& date) {
  edit->setDate(date ? QDate(date->Year, date->Month, date->Day) : kBlank);
}

// NoInsert keeps typed text out of the item list, so the list holds just what FillLookup put
// there.
QComboBox* NewLookupBox(QWidget* parent, const char* name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  return box;
}

// Clearing the box and adding items also changes the edit text, so the text is saved first and put
// back last. The blank first item lets the user choose "nothing"; it also shifts the items, so
// item 1 is rows[0], which is why ChoiceOf matches by text and not by index.
void FillLookup(QComboBox* box, const TLookupRows& rows) {
  const QString text = box->currentText();
  box->clear();
  box->addItem(QString());
  for (const auto& row : rows) box->addItem(QString::fromStdString(row.second));
  box->setEditText(text);
}

// The text and the record of the row it names: exactly, then ignoring
// case.
TLookupChoice ChoiceOf(const QComboBox* box, const TLookupRows& rows) {
  TLookupChoice choice;
  choice.Text = box->currentText().toStdString();
  // An empty text returns before the loops, so it cannot pick up a row whose name happens to be
  // empty.
  if (choice.Text.empty()) return choice;
  // The exact pass comes first so that rows differing only in case stay distinct. With rows {3,
  // "Retail"} and {7, "RETAIL"}, the text "RETAIL" gives 7, while "retail" fails here and gets 3
  // from the second pass, as the first match wins.
  for (const auto& row : rows)
    if (row.second == choice.Text) return {choice.Text, row.first};
  const QString text = box->currentText();
  for (const auto& row : rows)
    if (QString::fromStdString(row.second).compare(text, Qt::CaseInsensitive) == 0) return {choice.Text, row.first};
  // Text that names no row is still returned, with the record left at its default.
  return choice;
}

QLineEdit* NewEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  return edit;
}

QCheckBox* NewCheck(QWidget* parent, const char* text, const char* name, bool checked) {
  auto* box = new QCheckBox(QString::fromUtf8(text), parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setChecked(checked);
  return box;
}

}  // namespace

// logic_ receives *this before any widget exists. That works because the logic's constructor only
// stores the reference and sets a callback; it must not call the view. Qt parents own the widgets
// created here.
TfrmAdvsrch::TfrmAdvsrch(shell::TdtaMod& module, shell::TProgramState& state, const shell::TFormFactory& forms,
                         QWidget* parent)
    : TKitDialog(parent), logic_(*this, module, state, forms) {
  setObjectName(QStringLiteral("frmAdvsrch"));
  setWindowTitle(QStringLiteral("Search/Export Data For Companies/Contacts"));
  pagCtrl = new QTabWidget(this);
  pagCtrl->setObjectName(QStringLiteral("pagCtrl"));

  // --- "Search  " ---
  auto* search = new QWidget(pagCtrl);
  search->setObjectName(QStringLiteral("tabSearch"));
  edtConame = NewEdit(search, "edtConame");
  edtConname = NewEdit(search, "edtConname");
  edtTelephone = NewEdit(search, "edtTelephone");
  edtFax = NewEdit(search, "edtFax");
  edtHphone = NewEdit(search, "edtHphone");
  cboSex = new QComboBox(search);
  cboSex->setObjectName(QStringLiteral("cboSex"));
  cboSex->setEditable(true);
  cboSex->setInsertPolicy(QComboBox::NoInsert);
  // "All" has to stay at index 0, since the focus handler below goes back to that index when the
  // text is blank.
  cboSex->addItems({QStringLiteral("All"), QStringLiteral("Male"), QStringLiteral("Female")});
  datCondate1 = NewDate(search, "datCondate1");
  datCondate2 = NewDate(search, "datCondate2");
  datBdate1 = NewDate(search, "datBdate1");
  datBdate2 = NewDate(search, "datBdate2");
  spnAge1 = new QSpinBox(search);
  spnAge1->setObjectName(QStringLiteral("spnAge1"));
  spnAge2 = new QSpinBox(search);
  spnAge2->setObjectName(QStringLiteral("spnAge2"));
  // The range comes before setValue, because a new QSpinBox stops at 99 and would cut 150 down to
  // that.
  for (QSpinBox* spin : {spnAge1, spnAge2}) spin->setRange(0, 150);
  spnAge2->setValue(150);
  // Kept so that Age1Field and Age2Field hand the logic the same marked field each time.
  age1_mark_ = &MarkedField(spnAge1);
  age2_mark_ = &MarkedField(spnAge2);
  edtPostcode = NewEdit(search, "edtPostcode");
  edtRemarks = NewEdit(search, "edtRemarks");
  cboBusiness = NewLookupBox(search, "cboBusiness");
  cboFestival = NewLookupBox(search, "cboFestival");
  cboSource = NewLookupBox(search, "cboSource");
  cboArea = NewLookupBox(search, "cboArea");
  edtCo1 = NewEdit(search, "edtCo1");
  edtCo2 = NewEdit(search, "edtCo2");
  chkUseOr = NewCheck(search, "&Use OR Between Criteria", "chkUseOr", true);
  chkInccontact = NewCheck(search, "Inclu&de Contacts In Search", "chkInccontact", true);
  chkSelectdata = NewCheck(search, "Extract Data For Export/&Listing", "chkSelectdata", true);
  chkClearprev = NewCheck(search, "Clear Previous Selection &First", "chkClearprev", true);
  chkReverse = NewCheck(search, "Reverse Selection Order", "chkReverse", false);
  rdgMethod = new QGroupBox(QStringLiteral("Search Method"), search);
  rdgMethod->setObjectName(QStringLiteral("rdgMethod"));
  rdoWithin = new QRadioButton(QStringLiteral("&Within Fields"), rdgMethod);
  rdoWithin->setObjectName(QStringLiteral("rdoWithin"));
  rdoBeginning = new QRadioButton(QStringLiteral("From &Beginning of Fields"), rdgMethod);
  rdoBeginning->setObjectName(QStringLiteral("rdoBeginning"));
  // One of the two radio buttons starts checked. Criteria reads only rdoWithin and takes its
  // unchecked state to mean "from the beginning".
  rdoBeginning->setChecked(true);
  auto* methodLayout = new QVBoxLayout(rdgMethod);
  methodLayout->addWidget(rdoWithin);
  methodLayout->addWidget(rdoBeginning);
  cmdSearch = NewButton(search, "&Search", "cmdSearch");
  cmdResetall = NewButton(search, "&Reset All", "cmdResetall");

  auto* form = new QGridLayout(search);
  int row = 0;
  // Adds one grid row: caption and field in columns 0 and 1, and an optional second pair in
  // columns 2 and 3. toCaption is read only when second is given. Each call moves row on, so the
  // order of the calls is the order on screen, and the options placed after them land on the next
  // free row.
  auto line = [&](const char* caption, QWidget* first, const char* toCaption = nullptr, QWidget* second = nullptr) {
    form->addWidget(NewLabel(search, QString::fromUtf8(caption), first), row, 0);
    form->addWidget(first, row, 1);
    if (second != nullptr) {
      form->addWidget(NewLabel(search, QString::fromUtf8(toCaption), second), row, 2);
      form->addWidget(second, row, 3);
    }
    ++row;
  };
  line("Co&mpany:", edtConame);
  line("Co&ntact:", edtConname);
  line("&Telephone:", edtTelephone, "&Facsimile:", edtFax);
  line("&Handphone:", edtHphone, "Se&x:", cboSex);
  line("Cont&act Dates:", datCondate1, "To", datCondate2);
  line("&Birth Dates:", datBdate1, "To", datBdate2);
  line("A&ges:", spnAge1, "To", spnAge2);
  line("&Postcode:", edtPostcode);
  line("&Remarks:", edtRemarks);
  line("Business T&ype:", cboBusiness, "Special &Occasion:", cboFestival);
  line("Sour&ce:", cboSource, "Ar&ea:", cboArea);
  line("Startin&g Co.:", edtCo1, "Endin&g Co.:", edtCo2);
  auto* options = new QVBoxLayout;
  for (QCheckBox* box : {chkUseOr, chkInccontact, chkSelectdata, chkClearprev, chkReverse}) options->addWidget(box);
  form->addLayout(options, row, 0, 1, 2);
  form->addWidget(rdgMethod, row, 2, 1, 2);
  ++row;
  auto* searchButtons = new QHBoxLayout;
  searchButtons->addStretch();
  searchButtons->addWidget(cmdSearch);
  searchButtons->addWidget(cmdResetall);
  form->addLayout(searchButtons, row, 0, 1, 4);
  // The order of the addTab calls fixes the page numbers: 0 search, 1 groups, 2 results.
  // PageChanged and ShowPage both depend on it.
  pagCtrl->addTab(search, QStringLiteral("Search  "));

  // --- "Groups  " ---
  auto* groups = new QWidget(pagCtrl);
  groups->setObjectName(QStringLiteral("tabGroups"));
  tblView2 = new ui::TDataGrid(groups);
  tblView2->setObjectName(QStringLiteral("tblView2"));
  // Each pair is a field name and the heading shown for it.
  tblView2->Rows().SetColumns({{"name", "Search Group Name"}});
  tblView2->SetDataSource(module.dtsSgroup);
  tblView2->horizontalHeader()->setStretchLastSection(true);
  cmdLoad = NewButton(groups, "&Load", "cmdLoad");
  cmdSave = NewButton(groups, "Sa&ve", "cmdSave");
  cmdChange = NewButton(groups, "&Change", "cmdChange");
  cmdDelete = NewButton(groups, "De&lete", "cmdDelete");
  auto* groupsLayout = new QHBoxLayout(groups);
  groupsLayout->addWidget(tblView2, 1);
  auto* groupButtons = new QVBoxLayout;
  for (QPushButton* b : {cmdLoad, cmdSave, cmdChange, cmdDelete}) groupButtons->addWidget(b);
  groupButtons->addStretch();
  groupsLayout->addLayout(groupButtons);
  pagCtrl->addTab(groups, QStringLiteral("Groups  "));

  // --- "Results  " ---
  auto* results = new QWidget(pagCtrl);
  results->setObjectName(QStringLiteral("tabResults"));
  grdResult = new ui::TDataGrid(results);
  grdResult->setObjectName(QStringLiteral("grdResult"));
  // The logic reads "email" and "hphone" from its result query by these same field names, so a
  // rename has to be made in both places.
  grdResult->Rows().SetColumns({{"coname", "Company"},
                                {"conname", "Contact"},
                                {"tel1", "Tel. 1"},
                                {"tel2", "Tel. 2"},
                                {"fax", "Fax"},
                                {"hphone", "H/Phone"},
                                {"email", "E-Mail Address"}});
  grdResult->SetDataSource(module.dtsAdvsrch);
  cmdViewco = NewButton(results, "Com&pany", "cmdViewco");
  cmdViewcon = NewButton(results, "C&ontact", "cmdViewcon");
  cmdExport = NewButton(results, "&Export/List", "cmdExport");
  auto* resultsLayout = new QVBoxLayout(results);
  resultsLayout->addWidget(grdResult, 1);
  auto* resultButtons = new QHBoxLayout;
  resultButtons->addStretch();
  for (QPushButton* b : {cmdViewco, cmdViewcon, cmdExport}) resultButtons->addWidget(b);
  resultsLayout->addLayout(resultButtons);
  pagCtrl->addTab(results, QStringLiteral("Results  "));

  lblNoemail = new QLabel(QStringLiteral("There are 0 contacts with no e-mail addresses."), this);
  lblNoemail->setObjectName(QStringLiteral("lblNoemail"));
  cmdNext = NewButton(this, "&Next Tab", "cmdNext");
  cmdCancel = NewButton(this, "Close", "cmdCancel");
  staStatus = new QStatusBar(this);
  staStatus->setObjectName(QStringLiteral("staStatus"));
  staStatus->setSizeGripEnabled(false);
  lblStatus = new QLabel(QString(), staStatus);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  prgProgress = new QProgressBar(staStatus);
  prgProgress->setObjectName(QStringLiteral("prgProgress"));
  prgProgress->setValue(0);
  staStatus->addWidget(lblStatus, 1);
  staStatus->addWidget(prgProgress, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lblNoemail, 1);
  bottom->addWidget(cmdNext);
  bottom->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pagCtrl, 1);
  layout->addLayout(bottom);
  layout->addWidget(staStatus);
  resize(720, 640);
  Keys().SetEscapeButton(cmdCancel);
  for (ui::TDataGrid* grid : {tblView2, grdResult}) ui::TFormKeys::SetEnterMovesOn(grid, false);
  // Lets eventFilter see the group grid's keys before the grid handles them. The result grid has
  // no such filter.
  tblView2->installEventFilter(this);

  // Wraps a slot so that its action runs inside ui::RunGuarded. The action is captured by value
  // because the local is gone by the time a click arrives.
  auto guarded = [this](auto action) {
    return [this, action] { ui::RunGuarded([&] { action(); }); };
  };
  connect(cmdSearch, &QPushButton::clicked, this, guarded([this] { logic_.Search(); }));
  connect(cmdResetall, &QPushButton::clicked, this, guarded([this] { logic_.ResetAll(); }));
  connect(cmdViewco, &QPushButton::clicked, this, guarded([this] { logic_.ViewCompany(); }));
  connect(cmdViewcon, &QPushButton::clicked, this, guarded([this] { logic_.ViewContact(); }));
  connect(cmdExport, &QPushButton::clicked, this, guarded([this] { logic_.ExportList(); }));
  connect(cmdLoad, &QPushButton::clicked, this, guarded([this] { logic_.LoadGroup(); }));
  // Save and Change share one method; the flag says whether the current group is edited or a new
  // one is made.
  connect(cmdSave, &QPushButton::clicked, this, guarded([this] { logic_.SaveGroup(false); }));
  connect(cmdChange, &QPushButton::clicked, this, guarded([this] { logic_.SaveGroup(true); }));
  connect(cmdDelete, &QPushButton::clicked, this, guarded([this] { logic_.DeleteGroup(); }));
  // Goes through the button, so a double-click does nothing while Change is disabled.
  connect(tblView2, &QAbstractItemView::doubleClicked, this, [this] {
    if (cmdChange->isEnabled()) cmdChange->click();
  });
  connect(cmdNext, &QPushButton::clicked, this,
          [this] { pagCtrl->setCurrentIndex((pagCtrl->currentIndex() + 1) % pagCtrl->count()); });
  // Connected after the tabs are added, since adding the first tab already emits currentChanged
  // and would move the focus during construction.
  connect(pagCtrl, &QTabWidget::currentChanged, this, [this](int page) { PageChanged(page); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  // A spin box keeps its former number while its text is empty. It is therefore set to its
  // minimum, 0, before AgeLeft reads both ages; the ending age is treated the same way.
  ui::WatchFocus(spnAge1, nullptr, [this] {
    if (spnAge1->text().isEmpty()) spnAge1->setValue(spnAge1->minimum());
    ui::RunGuarded([this] { logic_.AgeLeft(true); });
  });
  ui::WatchFocus(spnAge2, nullptr, [this] {
    if (spnAge2->text().isEmpty()) spnAge2->setValue(spnAge2->minimum());
    ui::RunGuarded([this] { logic_.AgeLeft(false); });
  });
  ui::WatchFocus(cboSex, nullptr, [this] {
    // Blank is not a choice of its own here; it goes back to "All", just as Criteria reads it.
    if (cboSex->currentText().isEmpty()) cboSex->setCurrentIndex(0);
  });
  // Comes last, when every widget and connection is in place for whatever the logic may call on
  // the view.
  ui::RunGuarded([this] { logic_.Create(); });
}

// Covers a form destroyed without passing through done. Closing reads the fields through Criteria,
// which still works here because the child widgets and logic_ are destroyed only after this body.
// The filter is taken off first, as the grid lives on until the base class deletes it.
TfrmAdvsrch::~TfrmAdvsrch() {
  tblView2->removeEventFilter(this);
  if (!closing_) {
    closing_ = true;
    ui::RunGuarded([this] { logic_.Closing(); });
  }
}

void TfrmAdvsrch::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // Qt sends further show events, for instance when a minimised window is restored, and those must
  // not start the logic again. The flag is set before the call, so a failed Show is not repeated.
  // Tag() is read only here, so a caller has to set it before the first show.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] { logic_.Show(Tag()); });
}

// QDialog's accept and reject, and closing a visible window, all end up here, so this one override
// catches each way out. The flag is set before Closing so that a nested call, or the destructor
// later, does not run it twice. The base call comes last, while the fields still hold what Closing
// reads.
void TfrmAdvsrch::done(int result) {
  if (!closing_) {
    closing_ = true;
    ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

// Gives HandleGridKey the three actions it may take for the group grid: change, delete and close.
// Change and delete go through their buttons and so respect the disabled state. Returning true
// stops the key from reaching the grid.
bool TfrmAdvsrch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tblView2) {
    const auto change = [this] {
      if (cmdChange->isEnabled()) cmdChange->click();
    };
    const auto remove = [this] {
      if (cmdDelete->isEnabled()) cmdDelete->click();
    };
    if (HandleGridKey(event, change, remove, [this] { done(QDialog::Rejected); })) return true;
  }
  return TKitDialog::eventFilter(watched, event);
}

// Puts the focus on the main control of the new page, whether the user or ShowPage switched to it.
void TfrmAdvsrch::PageChanged(int page) {
  if (page == 0) {
    edtConame->setFocus(Qt::OtherFocusReason);
  } else if (page == 1) {
    tblView2->setFocus(Qt::OtherFocusReason);
  } else {
    grdResult->setFocus(Qt::OtherFocusReason);
  }
}

// Takes a snapshot of all the fields. The lookup texts are resolved to record numbers here,
// against the rows stored by SetLookupLists, so until that has run a lookup carries its text
// alone.
TSearchCriteria TfrmAdvsrch::Criteria() const {
  TSearchCriteria c;
  auto text = [](const QLineEdit* e) { return e->text().toStdString(); };
  c.Company = text(edtConame);
  c.Contact = text(edtConname);
  c.Telephone = text(edtTelephone);
  c.Fax = text(edtFax);
  c.Hphone = text(edtHphone);
  c.Sex = cboSex->currentText().isEmpty() ? "All" : cboSex->currentText().toStdString();
  c.ConDate1 = DateOf(datCondate1);
  c.ConDate2 = DateOf(datCondate2);
  c.BDate1 = DateOf(datBdate1);
  c.BDate2 = DateOf(datBdate2);
  c.Age1 = spnAge1->value();
  c.Age2 = spnAge2->value();
  c.Postcode = text(edtPostcode);
  c.Remarks = text(edtRemarks);
  c.Business = ChoiceOf(cboBusiness, business_);
  c.Festival = ChoiceOf(cboFestival, festival_);
  c.Source = ChoiceOf(cboSource, source_);
  c.Area = ChoiceOf(cboArea, area_);
  c.StartCo = text(edtCo1);
  c.EndCo = text(edtCo2);
  c.UseOr = chkUseOr->isChecked();
  c.IncContact = chkInccontact->isChecked();
  c.SelectData = chkSelectdata->isChecked();
  c.ClearPrev = chkClearprev->isChecked();
  c.Reverse = chkReverse->isChecked();
  c.FromBeginning = !rdoWithin->isChecked();
  return c;
}

// The reverse of Criteria. For the lookups only the text is put back; any record number in the
// argument is ignored, and the next Criteria call finds it again from the text.
void TfrmAdvsrch::SetCriteria(const TSearchCriteria& c) {
  auto set = [](QLineEdit* e, const std::string& t) { e->setText(QString::fromStdString(t)); };
  set(edtConame, c.Company);
  set(edtConname, c.Contact);
  set(edtTelephone, c.Telephone);
  set(edtFax, c.Fax);
  set(edtHphone, c.Hphone);
  // findText gives -1 for a text not in the list, which is then shown as typed text. A group
  // stored with an empty sex takes that path, leaves the box blank and is read back by Criteria as
  // "All".
  const int sex = cboSex->findText(QString::fromStdString(c.Sex));
  if (sex >= 0) {
    cboSex->setCurrentIndex(sex);
  } else {
    cboSex->setEditText(QString::fromStdString(c.Sex));
  }
  SetDate(datCondate1, c.ConDate1);
  SetDate(datCondate2, c.ConDate2);
  SetDate(datBdate1, c.BDate1);
  SetDate(datBdate2, c.BDate2);
  // The spin boxes clamp to 0 to 150, so a stored age of 200 comes back as 150.
  spnAge1->setValue(c.Age1);
  spnAge2->setValue(c.Age2);
  set(edtPostcode, c.Postcode);
  set(edtRemarks, c.Remarks);
  cboBusiness->setEditText(QString::fromStdString(c.Business.Text));
  cboFestival->setEditText(QString::fromStdString(c.Festival.Text));
  cboSource->setEditText(QString::fromStdString(c.Source.Text));
  cboArea->setEditText(QString::fromStdString(c.Area.Text));
  set(edtCo1, c.StartCo);
  set(edtCo2, c.EndCo);
  chkUseOr->setChecked(c.UseOr);
  chkInccontact->setChecked(c.IncContact);
  chkSelectdata->setChecked(c.SelectData);
  chkClearprev->setChecked(c.ClearPrev);
  chkReverse->setChecked(c.Reverse);
  (c.FromBeginning ? rdoBeginning : rdoWithin)->setChecked(true);
}

// The rows are kept as well as shown, because ChoiceOf needs the record numbers that the boxes do
// not hold. Both copies have to come from the same lists. Text already in the boxes survives.
void TfrmAdvsrch::SetLookupLists(const TLookupRows& business, const TLookupRows& festival, const TLookupRows& source,
                                 const TLookupRows& area) {
  business_ = business;
  festival_ = festival;
  source_ = source;
  area_ = area;
  FillLookup(cboBusiness, business_);
  FillLookup(cboFestival, festival_);
  FillLookup(cboSource, source_);
  FillLookup(cboArea, area_);
}

ui::TMarkedField& TfrmAdvsrch::Age1Field() { return *age1_mark_; }
ui::TMarkedField& TfrmAdvsrch::Age2Field() { return *age2_mark_; }
void TfrmAdvsrch::SetSearchEnabled(bool enabled) { cmdSearch->setEnabled(enabled); }

// Used when the window was opened to return a selection to its caller. The suffix is appended to
// the present title, so a second call would add it twice; Show makes this call at most once.
void TfrmAdvsrch::SetReturnMode(const std::string& captionSuffix) {
  for (QPushButton* b : {cmdViewco, cmdViewcon, cmdExport}) b->setVisible(false);
  cmdCancel->setText(QStringLiteral("Return"));
  setWindowTitle(windowTitle() + QString::fromStdString(captionSuffix));
}

void TfrmAdvsrch::SetStatus(const std::string& text) {
  lblStatus->setText(QString::fromStdString(text));
  // Painted at once, because the logic goes straight on to long statements without returning to
  // the event loop.
  lblStatus->repaint();
}
void TfrmAdvsrch::SetNoEmailText(const std::string& text) { lblNoemail->setText(QString::fromStdString(text)); }

void TfrmAdvsrch::ProgressStart(int maximum) {
  // A range of 0 to 0 turns a QProgressBar into an endless busy animation, so an empty result gets
  // a maximum of 1.
  prgProgress->setRange(0, std::max(maximum, 1));
  prgProgress->setValue(0);
}
// QProgressBar ignores a value beyond its maximum, so a larger one is cut: with a maximum of 10,
// position 12 shows as 10.
void TfrmAdvsrch::ProgressStep(int position) { prgProgress->setValue(std::min(position, prgProgress->maximum())); }
// Returns the bar to an empty 0 to 100 state, whatever range the last run used.
void TfrmAdvsrch::ProgressEnd() {
  prgProgress->setRange(0, 100);
  prgProgress->setValue(0);
}
// Lets the window repaint during the row loops but holds back keys and clicks, so the user cannot
// start another search or close the form in the middle of one.
void TfrmAdvsrch::ProcessEvents() { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// Calls nest: two starts need two ends, the count goes 1, 2, 1, 0, and the wait cursor lasts until
// it reaches 0. A surplus end is set back to 0, so it cannot cancel out the next start.
void TfrmAdvsrch::SetBusy(bool busy) {
  busy_ += busy ? 1 : -1;
  if (busy_ > 0 && !wait_) wait_ = std::make_unique<ui::TWaitCursor>();
  if (busy_ <= 0) {
    busy_ = 0;
    wait_.reset();
  }
}

// Stops the grid from repainting while the logic walks through the result; it does not block
// input.
void TfrmAdvsrch::SetResultsDisabled(bool disabled) { grdResult->setUpdatesEnabled(!disabled); }

// The values of TSearchPage must equal the tab indexes, as they are cast without a check.
void TfrmAdvsrch::ShowPage(TSearchPage page) { pagCtrl->setCurrentIndex(static_cast<int>(page)); }
void TfrmAdvsrch::FocusCompany() { edtConame->setFocus(Qt::OtherFocusReason); }
void TfrmAdvsrch::FocusGroups() { tblView2->setFocus(Qt::OtherFocusReason); }
void TfrmAdvsrch::FocusResults() { grdResult->setFocus(Qt::OtherFocusReason); }

}  // namespace brask::contacts
