/*
 * Builds the meeting detail window and links it to logic_. Most controls are bound to fields of
 * the visit data source and load and store through their binders; contact, company and referral
 * type are not, and pass through logic_ and the view methods instead. The first show event hands
 * the form's tag to the logic, leaving a control reports its content, and each way out runs
 * through done(), which lets the logic finish before the dialog ends.
 */
#include "app/contacts/meeting_form.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/contacts/form_widgets.h"
#include "app/shell/dta_mod.h"
#include "platform/dataset/field.h"
#include "ui/form_keys.h"
#include "ui/navigator_bar.h"
#include "ui/qt_field_editors.h"
#include "ui/qt_marked_field.h"

namespace brask::contacts {

namespace {

// Day 0 of the date numbers the dataset fields use: the whole part counts days from here, the
// fraction is the time of day.
const QDateTime kDayZero(QDate(1899, 12, 30), QTime(0, 0));
// Stands for "no date" inside the edit, which cannot hold a null itself. LoadFrom and StoreTo
// translate it from and to a null field.
const QDateTime kBlankDateTime(QDate(100, 1, 1), QTime(0, 0));

// The meeting's date and time in one edit (null: a blank special value).
class TDateTimeBinder : public ui::TQtFieldEditor {
 public:
  explicit TDateTimeBinder(QDateTimeEdit* edit) : TQtFieldEditor(edit), edit_(edit) {
    // Qt shows the special text only while the value equals the minimum, so the minimum has to be
    // the blank value itself. The text is a space because an empty string would switch the feature
    // off.
    edit_->setMinimumDateTime(kBlankDateTime);
    edit_->setSpecialValueText(QStringLiteral(" "));
    connect(edit_, &QDateTimeEdit::dateTimeChanged, this,
            [this] { ui::RunGuarded([this] { binder_.UserChanged(); }); });
    binder_.SetEditor(this);
  }
  void LoadFrom(data::TField* field) override {
    if (field == nullptr || field->IsNull()) {
      edit_->setDateTime(kBlankDateTime);
      return;
    }
    const double value = field->AsDateTime();
    // Splits the number into day and time: 45000.75 gives day 45000, which is 15 March 2023, and
    // 0.75 * 86400000 = 64800000 ms, which is 18:00.
    const double day = std::floor(value);
    // Rounded, not truncated: a time such as 08:00 is a third of a day with no exact double, and
    // cutting it off could give 07:59:59.999.
    const auto ms = static_cast<qint64>(std::llround((value - day) * 86400000.0));
    edit_->setDateTime(kDayZero.addDays(static_cast<qint64>(day)).addMSecs(ms));
  }
  void StoreTo(data::TField* field) override {
    const QDateTime at = edit_->dateTime();
    // The blank value must go back as null; otherwise a meeting without a time would be stored as
    // a date in the year 100.
    if (!at.isValid() || at == kBlankDateTime) {
      field->Clear();
      return;
    }
    // The reverse of LoadFrom: 18:00 is 64800000 ms, divided by 86400000 gives 0.75, added to the
    // day count.
    const auto day = static_cast<double>(kDayZero.date().daysTo(at.date()));
    field->SetAsDateTime(day + at.time().msecsSinceStartOfDay() / 86400000.0);
  }
  void SetReadOnly(bool readOnly) override { edit_->setReadOnly(readOnly); }
  bool WritesAtOnce() const override { return true; }

 private:
  QDateTimeEdit* edit_;
};

}  // namespace

TfrmVisitdet::TfrmVisitdet(shell::TdtaMod& module, shell::TProgramState& state, const shell::TFormFactory& forms,
                           QWidget* parent)
    : TKitDialog(parent), logic_(*this, module, state, forms) {
  setObjectName(QStringLiteral("frmVisitdet"));
  data::TDataSource* visit = module.dtsVisit;
  grpData = new QWidget(this);
  grpData->setObjectName(QStringLiteral("grpData"));
  datDate = new QDateEdit(grpData);
  datDate->setCalendarPopup(true);
  datDate->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  BindControl<ui::TDateEditBinder>(datDate, "datDate", visit, "date");
  // No field is given for contact and company: their texts come from logic_ through SetContactText
  // and SetCompanyText.
  edtContact = NewBoundEdit(grpData, "edtContact");
  edtContact->setMaxLength(70);
  edtContact->installEventFilter(this);
  edtCompany = NewBoundEdit(grpData, "edtCompany");
  edtCompany->setReadOnly(true);
  edtCompany->setFocusPolicy(Qt::NoFocus);
  edtPlace = NewBoundEdit(grpData, "edtPlace", visit, "place");
  cboCommtype = new QComboBox(grpData);
  cboCommtype->addItems({QStringLiteral("Telephone"), QStringLiteral("E-mail"), QStringLiteral("Visit"),
                         QStringLiteral("Mail"), QStringLiteral("Facsimile"), QStringLiteral("SMS")});
  BindControl<ui::TComboBoxBinder>(cboCommtype, "cboCommtype", visit, "commtype");
  dtpVisitdatetime = new QDateTimeEdit(grpData);
  dtpVisitdatetime->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm"));
  BindControl<TDateTimeBinder>(dtpVisitdatetime, "dtpVisitdatetime", visit, "visitdatetime");
  memRemarks = NewBoundMemo(grpData, "memRemarks", visit, "remarks");
  ui::TFormKeys::SetEscapeCloses(memRemarks, true);

  grpReferral = new QGroupBox(QStringLiteral("Referral"), grpData);
  grpReferral->setObjectName(QStringLiteral("grpReferral"));
  // Not bound to a field either. The item order matters: logic_ receives the index (0 None, 1
  // Receipt, 2 Provision), and ShowReferralType accepts the same range.
  cboRefertype = new QComboBox(grpReferral);
  cboRefertype->setObjectName(QStringLiteral("cboRefertype"));
  cboRefertype->addItems({QStringLiteral("None"), QStringLiteral("Receipt"), QStringLiteral("Provision")});
  edtRefername = NewBoundEdit(grpReferral, "edtRefername", visit, "refername");
  spnRefercount = new QSpinBox(grpReferral);
  spnRefercount->setRange(0, 9999);
  BindControl<ui::TSpinBoxBinder>(spnRefercount, "spnRefercount", visit, "refercount");
  edtRefervalue = NewBoundEdit(grpReferral, "edtRefervalue", visit, "refervalue");
  lblRefername = NewLabel(grpReferral, QStringLiteral("Re&ferrer:"), edtRefername);
  lblRefername->setObjectName(QStringLiteral("lblRefername"));
  lblRefercount = NewLabel(grpReferral, QStringLiteral("C&ount:"), spnRefercount);
  lblRefervalue = NewLabel(grpReferral, QStringLiteral("&Amount:"), edtRefervalue);
  auto* referral = new QFormLayout(grpReferral);
  referral->addRow(NewLabel(grpReferral, QStringLiteral("&Type:"), cboRefertype), cboRefertype);
  referral->addRow(lblRefername, edtRefername);
  referral->addRow(lblRefercount, spnRefercount);
  referral->addRow(lblRefervalue, edtRefervalue);

  auto* data = new QFormLayout(grpData);
  data->addRow(NewLabel(grpData, QStringLiteral("&Date Scheduled:"), datDate), datDate);
  data->addRow(NewLabel(grpData, QStringLiteral("&Contact (F2):"), edtContact), edtContact);
  data->addRow(NewLabel(grpData, QStringLiteral("Company:")), edtCompany);
  data->addRow(NewLabel(grpData, QStringLiteral("Meeting &Place:"), edtPlace), edtPlace);
  data->addRow(NewLabel(grpData, QStringLiteral("Meeting B&y:"), cboCommtype), cboCommtype);
  data->addRow(NewLabel(grpData, QStringLiteral("Meet. Date/Ti&me:"), dtpVisitdatetime), dtpVisitdatetime);
  data->addRow(NewLabel(grpData, QStringLiteral("&Remarks:"), memRemarks), memRemarks);
  data->addRow(grpReferral);

  // Belongs to the form, not to grpData, so it stays usable when ShowDisplayMode disables the
  // data; until then it is hidden.
  dbNav = new ui::TNavigatorBar(nullptr, this);
  dbNav->setObjectName(QStringLiteral("dbNav"));
  dbNav->SetVisibleButtons({ui::TNavigateButton::nbFirst, ui::TNavigateButton::nbPrior, ui::TNavigateButton::nbNext,
                            ui::TNavigateButton::nbLast});
  dbNav->SetDataSource(visit);
  dbNav->hide();
  cmdOK = NewButton(this, "Sa&ve", "cmdOK");
  cmdCancel = NewButton(this, "Cancel", "cmdCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(dbNav);
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(grpData, 1);
  layout->addLayout(buttons);
  resize(460, 560);
  Keys().SetEscapeButton(cmdCancel);
  // Kept for Field(), through which logic_ reaches the two edits it can mark. Both edits have to
  // exist by now.
  contact_field_ = &MarkedField(edtContact);
  amount_field_ = &MarkedField(edtRefervalue);

  ui::WatchFocus(datDate, {}, [this] { logic_.DateLeft(); });
  ui::WatchFocus(edtContact, {}, [this] { logic_.ContactLeft(edtContact->text().toStdString()); });
  ui::WatchFocus(cboRefertype, {}, [this] { logic_.RefertypeLeft(cboRefertype->currentIndex()); });
  // The text is examined because value() is an int and cannot express that the user erased the
  // count.
  ui::WatchFocus(spnRefercount, {}, [this] { logic_.RefercountLeft(spnRefercount->cleanText().isEmpty()); });
  ui::WatchFocus(edtRefervalue, {}, [this] { logic_.AmountLeft(edtRefervalue->text().toStdString()); });
  connect(cboRefertype, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Skips changes made by ShowReferralType, and index -1, which means no item is selected.
    if (showing_type_ || index < 0) return;
    ui::RunGuarded([&] { logic_.RefertypeChanged(index); });
  });
  // Contact, company and referral type do not follow the data source by themselves, so logic_ is
  // told after a click on a navigator button.
  for (ui::TNavigateButton b : {ui::TNavigateButton::nbFirst, ui::TNavigateButton::nbPrior,
                                ui::TNavigateButton::nbNext, ui::TNavigateButton::nbLast})
    connect(dbNav->Button(b), &QToolButton::clicked, this, [this] { ui::RunGuarded([this] { logic_.RowChanged(); }); });
  connect(cmdOK, &QPushButton::clicked, this,
          [this] { ui::RunGuarded([this] { logic_.SavePressed(edtRefervalue->text().toStdString()); }); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

// edtContact outlives this class's own members, as the base class deletes child widgets last; its
// remaining events must not come back here.
TfrmVisitdet::~TfrmVisitdet() { edtContact->removeEventFilter(this); }

void TfrmVisitdet::showEvent(QShowEvent* event) {
  TKitDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  // The tag is read at the first show, so the opener has to set it before showing the form.
  ui::RunGuarded([this] { logic_.Show(Tag()); });
}

void TfrmVisitdet::done(int result) {
  // The flag is set before the call, so Closing runs once even if done() is entered again while it
  // works or is called a second time.
  if (!closing_) {
    closing_ = true;
    ui::RunGuarded([this] { logic_.Closing(); });
  }
  TKitDialog::done(result);
}

bool TfrmVisitdet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edtContact && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2) {
    ui::RunGuarded([this] { logic_.ContactF2(edtContact->text().toStdString()); });
    // F2 ends here and is not passed on to the edit.
    return true;
  }
  return TKitDialog::eventFilter(watched, event);
}

// Each control other than Contact is answered with the amount field.
ui::TMarkedField& TfrmVisitdet::Field(TControl control) {
  return control == TControl::Contact ? *contact_field_ : *amount_field_;
}

void TfrmVisitdet::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TfrmVisitdet::SetSaveEnabled(bool enabled) { cmdOK->setEnabled(enabled); }

void TfrmVisitdet::SetContactText(const std::string& text) { edtContact->setText(QString::fromStdString(text)); }

void TfrmVisitdet::SetCompanyText(const std::string& text) { edtCompany->setText(QString::fromStdString(text)); }

// A type outside 0 to 2 leaves the box without a selection: 7 becomes -1. Qt emits
// currentIndexChanged inside setCurrentIndex, so raising the flag around that one call is enough
// to keep RefertypeChanged from running for a value that was only shown.
void TfrmVisitdet::ShowReferralType(int type) {
  showing_type_ = true;
  cboRefertype->setCurrentIndex(type >= 0 && type <= 2 ? type : -1);
  showing_type_ = false;
}

// The type box and its label are left out on purpose of this list's scope: they stay enabled, so
// another type can still be chosen while the details are off.
void TfrmVisitdet::SetReferral(bool enabled, const std::string& label) {
  lblRefername->setText(QString::fromStdString(label));
  for (QWidget* w : std::initializer_list<QWidget*>{lblRefername, edtRefername, lblRefercount, spnRefercount,
                                                   lblRefervalue, edtRefervalue})
    w->setEnabled(enabled);
}

void TfrmVisitdet::ShowDisplayMode() {
  // Disabling the container disables its children with it, the referral group included, so no
  // control needs its own switch.
  grpData->setEnabled(false);
  dbNav->show();
  cmdOK->hide();
  cmdCancel->setText(QStringLiteral("Close"));
  // The disabled controls cannot hold the focus, and Save is hidden, so Close takes it.
  cmdCancel->setFocus(Qt::OtherFocusReason);
}

// Both texts are selected first and the focus is set last, so entry begins at the date.
void TfrmVisitdet::StartEntry() {
  edtContact->selectAll();
  edtPlace->selectAll();
  FocusDate();
}

void TfrmVisitdet::FocusDate() { datDate->setFocus(Qt::OtherFocusReason); }

// Takes the same route as Cancel, through done(), so Closing runs here too; only the result
// differs.
void TfrmVisitdet::Close() { done(QDialog::Accepted); }

}  // namespace brask::contacts
