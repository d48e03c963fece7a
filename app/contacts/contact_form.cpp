/*
 * Builds the contact dialog in code and ties it to logic_, which holds the rules. Most edits are
 * bound to the contact row through dtsContact, while leaving a field, clicking or double-clicking
 * calls a rule in logic_. The logic answers through the view methods at the end, which set marks,
 * captions, focus and lists. The constructor only prepares: the first showEvent starts the logic
 * with the form's tag, and done tells it once that the form is closing.
 */
#include "app/contacts/contact_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/contacts/form_widgets.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/qt_program_services.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "ui/form_keys.h"
#include "ui/lookup_combo_box.h"
#include "ui/navigator_bar.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"

namespace brask::contacts {

namespace {

// The gender list: "Male" stands for M, "Female" for F; written at once.
class TGenderBinder : public ui::TQtFieldEditor {
 public:
  explicit TGenderBinder(QComboBox* box) : TQtFieldEditor(box), box_(box) {
    binder_.SetEditor(this);
    // Qt emits activated only when the user picks an entry, not when setCurrentIndex is called
    // from code. Loading a row therefore does not come back as a user change; loading_ guards
    // against it as well.
    QObject::connect(box, &QComboBox::activated, this, [this](int) {
      if (!loading_) ui::RunGuarded([this] { binder_.UserChanged(); });
    });
  }
  void LoadFrom(data::TField* field) override {
    loading_ = true;
    // findData searches the codes, not the shown words: "F" gives index 1. A missing field, an
    // empty value or an unknown code gives -1, which shows no choice.
    box_->setCurrentIndex(field != nullptr ? box_->findData(QString::fromStdString(field->AsString())) : -1);
    loading_ = false;
  }
  void StoreTo(data::TField* field) override {
    const QString code = box_->currentData().toString();
    // With nothing chosen the current data is empty, and the field becomes null instead of holding
    // an empty text.
    if (code.isEmpty()) {
      field->Clear();
    } else {
      field->SetAsString(code.toStdString());
    }
  }
  // A QComboBox has no read-only state of its own, so it is disabled instead.
  void SetReadOnly(bool readOnly) override { box_->setEnabled(!readOnly); }
  bool WritesAtOnce() const override { return true; }

 private:
  QComboBox* box_;
  bool loading_ = false;
};

QCheckBox* NewCheck(QWidget* parent, const char* text, const char* name, data::TDataSource* source,
                    const char* field) {
  return BindControl<ui::TCheckBoxBinder>(new QCheckBox(QString::fromUtf8(text), parent), name, source, field);
}

QDateEdit* NewDate(QWidget* parent, const char* name, data::TDataSource* source, const char* field) {
  auto* edit = new QDateEdit(parent);
  edit->setCalendarPopup(true);
  edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  return BindControl<ui::TDateEditBinder>(edit, name, source, field);
}

}  // namespace

// logic_ receives this view before any widget exists. No rule may run until the constructor has
// set the widgets and the four marked fields, so logic_ is used here only inside handlers that
// fire later.
TfrmCondet::TfrmCondet(shell::TdtaMod& module, shell::TProgramState& state, TOnTheFlyCompany& onTheFly,
                       const shell::TFormFactory& forms, QWidget* parent)
    : TKitDialog(parent), module_(module), logic_(*this, module, state, onTheFly, forms) {
  setObjectName(QStringLiteral("frmCondet"));
  data::TDataSource* contact = module.dtsContact;
  edtName = NewBoundEdit(this, "edtName", contact, "name");
  edtShortname = NewBoundEdit(this, "edtShortname", contact, "shortname");
  cboSalute = NewLookup(this, "cboSalute", contact, "saluterecno", module.dtsSaluteref);
  cboSalute->lineEdit()->setMaxLength(10);
  edtDesignate = NewBoundEdit(this, "edtDesignate", contact, "designate");
  edtHphone = NewBoundEdit(this, "edtHphone", contact, "hphone");
  edtEmail = NewBoundEdit(this, "edtEmail", contact, "email");
  dtpBdate = NewDate(this, "dtpBdate", contact, "bdate");
  memRemarks = NewBoundMemo(this, "memRemarks", contact, "remarks");
  lblTabToExit = new QLabel(QStringLiteral("(Tab to exit)"), this);
  lblTabToExit->setObjectName(QStringLiteral("lblTabToExit"));
  lblTabToExit->hide();
  // Starts out bound to nothing, locked and out of the focus order: ShowCompanyName merely puts
  // the company's name into it as text. ShowQuickEntry later binds it to corecno and opens it for
  // input.
  cboCompany = NewLookup(this, "cboCompany", nullptr, nullptr, nullptr);
  cboCompany->lineEdit()->setMaxLength(70);
  SetLookupReadOnly(cboCompany, true);
  cboCompany->setFocusPolicy(Qt::NoFocus);
  lblCompany = new QLabel(QStringLiteral("Company:"), this);
  lblSelected = new QLabel(QStringLiteral("Selected (Dbl Click To Remove)"), this);
  lstSelected = new QListWidget(this);
  lstSelected->setObjectName(QStringLiteral("lstSelected"));
  lblAvailable = new QLabel(QStringLiteral("Available (Dbl Click To Select)"), this);
  lstAvailable = new QListWidget(this);
  lstAvailable->setObjectName(QStringLiteral("lstAvailable"));
  dtpFirstcontact = NewDate(this, "dtpFirstcontact", contact, "firstcontact");
  chkRecurcontact = NewCheck(this, "Rec&urring Date:", "chkRecurcontact", contact, "recurcontact");
  // Puts the caption to the left of the box, like the labels of the other fields.
  chkRecurcontact->setLayoutDirection(Qt::RightToLeft);
  cboSex = new QComboBox(this);
  cboSex->setObjectName(QStringLiteral("cboSex"));
  // The second argument is the code that TGenderBinder loads and stores; changing the shown word
  // leaves the data alone, changing the code does not.
  cboSex->addItem(QStringLiteral("Male"), QStringLiteral("M"));
  cboSex->addItem(QStringLiteral("Female"), QStringLiteral("F"));
  auto* gender = new TGenderBinder(cboSex);
  gender->Binder().SetDataSource(contact);
  gender->Binder().SetDataField("sex");
  cboSource = NewLookup(this, "cboSource", contact, "sourcerecno", module.dtsSourceref);
  cboSource->lineEdit()->setMaxLength(50);
  edtDphone = NewBoundEdit(this, "edtDphone", contact, "dphone");
  edtDfax = NewBoundEdit(this, "edtDfax", contact, "dfax");
  chkAllowdup = NewCheck(this, "AD", "chkAllowdup", contact, "allowdup");
  // The Tab key passes this box by; it takes focus by click only and is therefore left out of the
  // tab order below.
  chkAllowdup->setFocusPolicy(Qt::ClickFocus);
  chkProcsms = NewCheck(this, "S&MS", "chkProcsms", contact, "procsms");
  chkProcemail = NewCheck(this, "E-ma&il", "chkProcemail", contact, "procemail");
  chkProcexp = NewCheck(this, "Expor&t", "chkProcexp", contact, "procexp");
  chkProclabel = NewCheck(this, "&Labels", "chkProclabel", contact, "proclabel");
  cmdOK = new QPushButton(QStringLiteral("Sa&ve"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter in an edit could then
  // press Save. Cancel is treated the same way.
  cmdOK->setAutoDefault(false);
  cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  cmdCancel->setAutoDefault(false);
  navContact = new ui::TNavigatorBar(nullptr, this);
  navContact->setObjectName(QStringLiteral("navContact"));
  navContact->SetVisibleButtons({ui::TNavigateButton::nbFirst, ui::TNavigateButton::nbPrior,
                                 ui::TNavigateButton::nbNext, ui::TNavigateButton::nbLast});
  navContact->SetDataSource(contact);
  // Stays hidden unless ShowDisplayMode asks for it.
  navContact->hide();
  // Salutations and sources go through a ready-made offer that ends in an add method of logic_.
  // The company box has its own notInList handler instead, as logic_ itself decides there whether
  // the text is accepted.
  cboSalute->SetNotInListOffer(AddOffer("Salutation", [this](const std::string& t) { logic_.AddSalutation(t); }));
  cboSource->SetNotInListOffer(AddOffer("Source", [this](const std::string& t) { logic_.AddSource(t); }));

  // Left: the person; right: occasions, dates and flags.
  auto* left = new QGridLayout;
  int row = 0;
  // Puts a label and its widget on one row of the left grid and then steps row on. The lambda
  // holds row by reference, and the right grid reuses the same counter after it is set back to 0.
  auto addLeft = [&](QWidget* label, QWidget* w) {
    left->addWidget(label, row, 0, Qt::AlignTop);
    left->addWidget(w, row++, 1);
  };
  addLeft(NewLabel(this, QStringLiteral("&Name:"), edtName), edtName);
  addLeft(NewLabel(this, QStringLiteral("&Short Name:"), edtShortname), edtShortname);
  addLeft(NewLabel(this, QStringLiteral("S&alutation:"), cboSalute), cboSalute);
  addLeft(NewLabel(this, QStringLiteral("Desi&gnation:"), edtDesignate), edtDesignate);
  addLeft(NewLabel(this, QStringLiteral("&Handphone:"), edtHphone), edtHphone);
  addLeft(NewLabel(this, QStringLiteral("&E-mail:"), edtEmail), edtEmail);
  addLeft(NewLabel(this, QStringLiteral("&Birthdate:"), dtpBdate), dtpBdate);
  // The label and the "(Tab to exit)" hint share one cell beside the remarks, so showing the hint
  // needs no grid row of its own.
  auto* remarksLabel = new QWidget(this);
  auto* remarksLabelLayout = new QVBoxLayout(remarksLabel);
  remarksLabelLayout->setContentsMargins(0, 0, 0, 0);
  remarksLabelLayout->addWidget(NewLabel(this, QStringLiteral("&Remarks:"), memRemarks));
  remarksLabelLayout->addWidget(lblTabToExit);
  remarksLabelLayout->addStretch();
  addLeft(remarksLabel, memRemarks);
  addLeft(lblCompany, cboCompany);
  memRemarks->setMinimumHeight(90);

  auto* right = new QGridLayout;
  row = 0;
  auto* occasionsLabel = NewLabel(this, QStringLiteral("S&pecial\nOccasions:"), lstSelected);
  right->addWidget(occasionsLabel, row, 0, Qt::AlignTop);
  auto* lists = new QGridLayout;
  lists->addWidget(lblSelected, 0, 0);
  lists->addWidget(lblAvailable, 0, 1);
  lists->addWidget(lstSelected, 1, 0);
  lists->addWidget(lstAvailable, 1, 1);
  // Here and below, row++ stands on the last item of a grid row, and the items before it use row
  // unchanged. The two lists span columns 1 to 3.
  right->addLayout(lists, row++, 1, 1, 3);
  right->addWidget(NewLabel(this, QStringLiteral("First &Contacted:"), dtpFirstcontact), row, 0);
  right->addWidget(dtpFirstcontact, row, 1);
  right->addWidget(chkRecurcontact, row++, 2, 1, 2);
  right->addWidget(new QLabel(QStringLiteral("Gender:"), this), row, 0);
  right->addWidget(cboSex, row, 1);
  right->addWidget(NewLabel(this, QStringLiteral("S&ource:"), cboSource), row, 2);
  right->addWidget(cboSource, row++, 3);
  right->addWidget(NewLabel(this, QStringLiteral("&D/Phone:"), edtDphone), row, 0);
  right->addWidget(edtDphone, row, 1);
  right->addWidget(NewLabel(this, QStringLiteral("D/&Fax:"), edtDfax), row, 2);
  right->addWidget(edtDfax, row++, 3);
  auto* flags = new QHBoxLayout;
  for (QCheckBox* box : {chkAllowdup, chkProcsms, chkProcemail, chkProcexp, chkProclabel}) flags->addWidget(box);
  flags->addStretch();
  right->addLayout(flags, row++, 0, 1, 4);

  auto* columns = new QHBoxLayout;
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(navContact);
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns);
  layout->addLayout(buttons);
  resize(860, 400);

  // cboCompany leads the order although it normally refuses focus, in which case Tab skips it.
  // Once ShowQuickEntry gives it focus, it is the first stop without any reordering.
  QWidget* order[] = {cboCompany,  edtName,     edtShortname,    cboSalute,       edtDesignate, edtHphone,
                      edtEmail,    dtpBdate,    memRemarks,      lstSelected,     lstAvailable, dtpFirstcontact,
                      chkRecurcontact, cboSex,  cboSource,       edtDphone,       edtDfax,      chkProcsms,
                      chkProcemail, chkProcexp, chkProclabel,    cmdOK,           cmdCancel};
  // Each call links one neighbouring pair, so the 23 widgets take 22 calls, and they must run from
  // front to back to form one chain.
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

  name_field_ = &MarkedField(edtName);
  email_field_ = &MarkedField(edtEmail);
  salute_field_ = &MarkedField(cboSalute);
  company_field_ = &MarkedField(cboCompany);
  ui::TFormKeys::SetEscapeCloses(edtName, true);
  ui::TFormKeys::SetEscapeCloses(memRemarks, true);
  ui::TFormKeys::SetEnterMovesOn(lstSelected, true);
  ui::TFormKeys::SetEnterMovesOn(lstAvailable, true);

  // The second argument of WatchFocus runs on entering and the third on leaving; an empty one does
  // nothing. The name rule also gets the AD box, as its verdict depends on both.
  ui::WatchFocus(edtName, {}, [this] {
    logic_.NameLeft(edtName->text().toStdString(), chkAllowdup->isChecked());
  });
  ui::WatchFocus(edtEmail, {}, [this] { logic_.EmailLeft(edtEmail->text().toStdString()); });
  ui::WatchFocus(cboSalute, {}, [this] {
    // Focus can move about within an editable combo box. The rule waits until the box itself no
    // longer has the focus, so a text still being worked on is not judged. The source and company
    // boxes do the same.
    if (!cboSalute->hasFocus()) logic_.SalutationLeft(cboSalute->Logic().Text());
  });
  ui::WatchFocus(cboSource, {}, [this] {
    if (!cboSource->hasFocus()) logic_.SourceLeft(cboSource->Logic().Text());
  });
  ui::WatchFocus(cboCompany, {}, [this] {
    if (!cboCompany->hasFocus()) logic_.CompanyLeft(cboCompany->currentText().toStdString(), cboCompany->Logic().Text());
  });
  ui::WatchFocus(memRemarks, [this] { lblTabToExit->show(); }, [this] { lblTabToExit->hide(); });
  // The sender reads the answer through accept as soon as the signal returns, so the handler must
  // stay a direct call. The answer is false beforehand, so an exception in CompanyNotInList leaves
  // the text refused.
  connect(cboCompany, &ui::TLookupComboBox::notInList, this, [this](const QString& text, bool* accept) {
    *accept = false;
    ui::RunGuarded([&] { *accept = logic_.CompanyNotInList(text.toStdString()); });
  });
  // Picking a company from the list applies the rule at once, without waiting for the focus to
  // leave the box.
  connect(cboCompany, &QComboBox::activated, this, [this] {
    ui::RunGuarded([this] { logic_.CompanyLeft(cboCompany->currentText().toStdString(), cboCompany->Logic().Text()); });
  });
  // Ticking or clearing AD can change the verdict on the name, so the name is judged again. The
  // clicked signal comes from the user only, not from setChecked when a row is loaded.
  connect(chkAllowdup, &QCheckBox::clicked, this, [this] {
    ui::RunGuarded([this] { logic_.NameLeft(edtName->text().toStdString(), chkAllowdup->isChecked()); });
  });
  // The logic is given a position, not a name, so the lists must keep the order in which
  // ShowOccasions filled them; sorting them here would pick the wrong occasion. The row is worked
  // out before the call, because ShowOccasions clears the list and deletes its items.
  connect(lstAvailable, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    ui::RunGuarded([&] { logic_.SelectOccasion(lstAvailable->row(item)); });
  });
  connect(lstSelected, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    ui::RunGuarded([&] { logic_.UnselectOccasion(lstSelected->row(item)); });
  });
  for (ui::TNavigateButton b : {ui::TNavigateButton::nbFirst, ui::TNavigateButton::nbPrior,
                                ui::TNavigateButton::nbNext, ui::TNavigateButton::nbLast}) {
    // Outside quick entry the company box is not bound, so moving to another contact would leave
    // the previous company's name standing. ShowCompanyName replaces it after the logic has dealt
    // with the move.
    connect(navContact->Button(b), &QToolButton::clicked, this, [this] {
      ui::RunGuarded([this] {
        logic_.RecordMoved();
        ShowCompanyName();
      });
    });
  }
  connect(cmdOK, &QPushButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.SavePressed(Texts()); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

void TfrmCondet::ShowCompanyName() {
  // In quick entry the box is bound to corecno and may hold what the user is typing, so its text
  // must not be overwritten.
  if (logic_.QuickEntry()) return;
  data::TField* company = module_.tblContact->FieldByName("corecno");
  // A contact without a company shows an empty box and needs no lookup; otherwise corecno is
  // looked up as the record number in the company reference table.
  const std::string name =
      company->IsNull() ? std::string() : shell::LookupFieldStr(company->Value(), *module_.tblCompanyref, "record", "name");
  cboCompany->setEditText(QString::fromStdString(name));
}

TContactTexts TfrmCondet::Texts() const {
  // The values fill TContactTexts by position, so their order must follow its fields. They are
  // read when Save is pressed and include text whose edit has not been left yet.
  return {edtName->text().toStdString(), edtEmail->text().toStdString(), cboSalute->Logic().Text(),
          cboSource->Logic().Text(), chkAllowdup->isChecked()};
}

void TfrmCondet::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  // Qt sends a show event each time the window appears again after being hidden, and logic_.Show
  // must start the row only once. The company's name comes after Show, which settles the mode and
  // the current row.
  if (shown_) return;
  shown_ = true;
  ui::RunGuarded([this] {
    logic_.Show(Tag());
    ShowCompanyName();
  });
}

void TfrmCondet::done(int result) {
  // Save's Close, the Cancel button and closing the window all end up here. The flag is set before
  // Closing is called, so a second call on the way out does not run it again; the dialog itself is
  // still finished each time.
  if (!closing_) {
    closing_ = true;
    ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

ui::TMarkedField& TfrmCondet::Field(TControl control) {
  switch (control) {
    case TControl::Email:
      return *email_field_;
    case TControl::Salutation:
      return *salute_field_;
    case TControl::Company:
      return *company_field_;
    default:
      // The name's mark also stands in for each control that has none of its own, such as the
      // source.
      return *name_field_;
  }
}

void TfrmCondet::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TfrmCondet::SetSaveEnabled(bool enabled) { cmdOK->setEnabled(enabled); }

void TfrmCondet::Focus(TControl control) {
  QWidget* target = edtName;
  if (control == TControl::Email) target = edtEmail;
  if (control == TControl::Salutation) target = cboSalute;
  if (control == TControl::Company) target = cboCompany;
  if (control == TControl::Cancel) target = cmdCancel;
  // With the Tab reason a QLineEdit selects its whole text on receiving focus, so typing replaces
  // the old value.
  target->setFocus(Qt::TabFocusReason);
}

void TfrmCondet::SelectName() {
  edtName->setFocus(Qt::TabFocusReason);
  // Needed besides setFocus: an edit that already has the focus gets no new focus event and would
  // keep its cursor where it was.
  edtName->selectAll();
}

// Turns the locked company box into a real input. It is bound to its list and field first and
// unlocked afterwards, so the user never types into an unbound box. The "&" in the label works as
// a shortcut only because the label gets a buddy.
void TfrmCondet::ShowQuickEntry() {
  lblCompany->setText(QStringLiteral("&Company:"));
  lblCompany->setBuddy(cboCompany);
  cboCompany->Logic().SetListSource(module_.dtsCompanyref);
  cboCompany->Logic().SetDataSource(module_.dtsContact);
  cboCompany->Logic().SetDataField("corecno");
  SetLookupReadOnly(cboCompany, false);
  cboCompany->setFocusPolicy(Qt::StrongFocus);
  shell::SetHelpContext(this, 1005);
}

void TfrmCondet::ShowDisplayMode(bool showNavigator) {
  for (QWidget* w : std::initializer_list<QWidget*>{edtName, edtShortname, edtDesignate, edtHphone, edtEmail, dtpBdate,
                                                   memRemarks, dtpFirstcontact, chkRecurcontact, cboSex, edtDphone,
                                                   edtDfax, chkAllowdup, chkProcsms, chkProcemail, chkProcexp,
                                                   chkProclabel})
    SetBoundReadOnly(w, true);
  for (ui::TLookupComboBox* box : {cboSalute, cboSource, cboCompany}) SetLookupReadOnly(box, true);
  // Disabling the list keeps double-clicks from removing an occasion, at the price of a greyed
  // look; the available ones are of no use here and are hidden.
  lstSelected->setEnabled(false);
  lblSelected->setText(QStringLiteral("Selected"));
  lstAvailable->hide();
  lblAvailable->hide();
  cmdOK->hide();
  cmdCancel->setText(QStringLiteral("Close"));
  navContact->setVisible(showNavigator);
  // Focus is set last, once the other controls are locked or hidden, so that it rests on the
  // button that closes the form.
  cmdCancel->setFocus(Qt::OtherFocusReason);
}

// Both lists are rebuilt from scratch on each call, so repeated calls add no duplicates, but
// selection and item pointers from before are lost.
void TfrmCondet::ShowOccasions(const std::vector<std::string>& selected, const std::vector<std::string>& available) {
  lstSelected->clear();
  for (const std::string& name : selected) lstSelected->addItem(QString::fromStdString(name));
  lstAvailable->clear();
  for (const std::string& name : available) lstAvailable->addItem(QString::fromStdString(name));
}

// Differs from Cancel only in the result handed to the caller; both go through done and so through
// logic_.Closing.
void TfrmCondet::Close() { done(QDialog::Accepted); }

}  // namespace brask::contacts
