/*
 * Connects Qt input widgets to dataset fields, one binder class for each kind of widget. User
 * signals go through RunGuarded to binder_, as UserChanged while a value changes and, for most
 * widgets, EditingFinished when the entry is complete. LoadFrom shows a field's value and accepts
 * a null pointer; StoreTo writes the widget's value back and needs a real field. Except for the
 * check box, an empty widget is stored as null. Constructors connect the signals first and
 * register with binder_ last.
 */
#include "ui/qt_field_editors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <cmath>

#include "platform/dataset/application_hooks.h"
#include "platform/dataset/field.h"

namespace brask::ui {

namespace {

QString ToQt(const std::string& s) { return QString::fromStdString(s); }
std::string FromQt(const QString& s) { return s.toStdString(); }

// Day 2 is therefore 1 January 1900, and dates before day 0 have negative numbers.
const QDate kDayZero(1899, 12, 30);  // day 0 of a TDateTime
// The date a date edit shows for null (as a blank special value).
const QDate kBlankDate(100, 1, 1);

bool IsStringField(const data::TField* f) { return data::IsStringType(f->DataType()); }

}  // namespace

// Keeps exceptions out of Qt's signal and event code, which is not built to pass them on. Being
// noexcept, it ends the program if HandleException itself throws.
void RunGuarded(const std::function<void()>& f) noexcept {
  try {
    f();
  } catch (...) {
    data::HandleException(nullptr);
  }
}

// --- Line edit ------------------------------------------------------------------------

TLineEditBinder::TLineEditBinder(QLineEdit* edit) : TQtFieldEditor(edit), edit_(edit) {
  // textEdited fires for typing but not for setText, so LoadFrom does not look like a user change.
  connect(edit_, &QLineEdit::textEdited, this, [this] { RunGuarded([this] { binder_.UserChanged(); }); });
  connect(edit_, &QLineEdit::editingFinished, this, [this] { RunGuarded([this] { binder_.EditingFinished(); }); });
  binder_.SetEditor(this);
}

void TLineEditBinder::LoadFrom(data::TField* field) {
  if (field != nullptr && IsStringField(field) && field->Size() > 0) {
    // The limit is set before the text, because setText cuts the text to the limit in force, which
    // could be the previous field's.
    edit_->setMaxLength(field->Size());
  } else {
    edit_->setMaxLength(32767);
  }
  edit_->setText(field != nullptr ? ToQt(field->AsString()) : QString());
}

void TLineEditBinder::StoreTo(data::TField* field) {
  const QString text = edit_->text();
  if (text.isEmpty()) {
    field->Clear();
  } else {
    field->SetAsString(FromQt(text));
  }
}

void TLineEditBinder::SetReadOnly(bool readOnly) { edit_->setReadOnly(readOnly); }

// --- Plain-text edit ------------------------------------------------------------------

TPlainTextEditBinder::TPlainTextEditBinder(QPlainTextEdit* edit) : TQtFieldEditor(edit), edit_(edit) {
  // Unlike textEdited, this signal also fires when LoadFrom replaces the text.
  connect(edit_, &QPlainTextEdit::textChanged, this, [this] { RunGuarded([this] { binder_.UserChanged(); }); });
  edit_->installEventFilter(this);
  binder_.SetEditor(this);
}

// A plain-text edit has no editingFinished signal, so losing the focus stands in for it. The event
// is still passed on to the edit.
bool TPlainTextEditBinder::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::FocusOut) {
    RunGuarded([this] { binder_.EditingFinished(); });
  }
  return QObject::eventFilter(watched, event);
}

void TPlainTextEditBinder::LoadFrom(data::TField* field) {
  const QString text = field != nullptr ? ToQt(field->AsString()) : QString();
  // Setting the same text again would reset the cursor and the undo history.
  if (edit_->toPlainText() != text) edit_->setPlainText(text);
}

void TPlainTextEditBinder::StoreTo(data::TField* field) {
  const QString text = edit_->toPlainText();
  if (text.isEmpty()) {
    field->Clear();
  } else {
    field->SetAsString(FromQt(text));
  }
}

void TPlainTextEditBinder::SetReadOnly(bool readOnly) { edit_->setReadOnly(readOnly); }

// --- Check box ------------------------------------------------------------------------

TCheckBoxBinder::TCheckBoxBinder(QCheckBox* box) : TQtFieldEditor(box), box_(box) {
  // clicked is not emitted by setChecked, so loading a value does not count as a user change.
  connect(box_, &QCheckBox::clicked, this, [this] { RunGuarded([this] { binder_.UserChanged(); }); });
  binder_.SetEditor(this);
}

void TCheckBoxBinder::LoadFrom(data::TField* field) {
  // Null shows as unchecked; storing an unchecked box writes false, not null.
  box_->setChecked(field != nullptr && !field->IsNull() && field->AsBoolean());
}

void TCheckBoxBinder::StoreTo(data::TField* field) { field->SetAsBoolean(box_->isChecked()); }

void TCheckBoxBinder::SetReadOnly(bool readOnly) {
  // Keeps the normal look of a read-only box while refusing clicks and keys.
  box_->setAttribute(Qt::WA_TransparentForMouseEvents, readOnly);
  box_->setFocusPolicy(readOnly ? Qt::NoFocus : Qt::StrongFocus);
}

// --- Date edit ------------------------------------------------------------------------

TDateEditBinder::TDateEditBinder(QDateEdit* edit) : TQtFieldEditor(edit), edit_(edit) {
  // Qt shows the special text when the date equals the minimum, so the blank date must be that
  // minimum. The text is a space because an empty one turns the feature off.
  edit_->setMinimumDate(kBlankDate);
  edit_->setSpecialValueText(QStringLiteral(" "));
  connect(edit_, &QDateEdit::dateChanged, this, [this] { RunGuarded([this] { binder_.UserChanged(); }); });
  binder_.SetEditor(this);
}

void TDateEditBinder::LoadFrom(data::TField* field) {
  if (field == nullptr || field->IsNull()) {
    edit_->setDate(kBlankDate);
    return;
  }
  const double value = field->AsDateTime();
  // Truncation is towards zero because the fraction is a time of day even in negative values:
  // -1.25 is day -1, 29 December 1899, at 06:00.
  edit_->setDate(kDayZero.addDays(static_cast<qint64>(std::trunc(value))));
}

void TDateEditBinder::StoreTo(data::TField* field) {
  const QDate date = edit_->date();
  if (!date.isValid() || date == kBlankDate) {
    field->Clear();
    return;
  }
  // The widget edits only the date, so the field's old time of day is kept. Changing 2.75 to 3
  // January 1900 gives day 4 and stores 4.75.
  double time = 0;
  if (!field->IsNull()) {
    const double old = field->AsDateTime();
    time = std::fabs(old - std::trunc(old));
  }
  const auto day = static_cast<double>(kDayZero.daysTo(date));
  // Before day 0 the time is subtracted: day -2 with time 0.25 is stored as -2.25.
  field->SetAsDateTime(day + (day < 0 ? -time : time));
}

void TDateEditBinder::SetReadOnly(bool readOnly) { edit_->setReadOnly(readOnly); }

// --- Spin box -------------------------------------------------------------------------

TSpinBoxBinder::TSpinBoxBinder(QSpinBox* box) : TQtFieldEditor(box), box_(box) {
  connect(box_, &QSpinBox::valueChanged, this, [this] { RunGuarded([this] { binder_.UserChanged(); }); });
  connect(box_, &QSpinBox::editingFinished, this, [this] {
    RunGuarded([this] {
      // Emptying the box changes no value: it is the user's null.
      data::TField* f = binder_.Field();
      if (box_->cleanText().isEmpty() && f != nullptr && !f->IsNull()) binder_.UserChanged();
      binder_.EditingFinished();
    });
  });
  binder_.SetEditor(this);
}

void TSpinBoxBinder::LoadFrom(data::TField* field) {
  if (field == nullptr || field->IsNull()) {
    box_->setValue(box_->minimum());
    // clear() empties only the text while value() still returns a number, which is why StoreTo
    // tests the text.
    box_->clear();
    return;
  }
  box_->setValue(field->AsInteger());
}

void TSpinBoxBinder::StoreTo(data::TField* field) {
  if (box_->cleanText().isEmpty()) {
    field->Clear();
  } else {
    field->SetAsInteger(box_->value());
  }
}

void TSpinBoxBinder::SetReadOnly(bool readOnly) { box_->setReadOnly(readOnly); }

// --- Combo box ------------------------------------------------------------------------

TComboBoxBinder::TComboBoxBinder(QComboBox* box) : TQtFieldEditor(box), box_(box) {
  // Emitted when the user picks an item, not when code sets the index; a pick is both a change and
  // a finished entry.
  connect(box_, &QComboBox::activated, this, [this] {
    RunGuarded([this] {
      binder_.UserChanged();
      binder_.EditingFinished();
    });
  });
  connect(box_, &QComboBox::editTextChanged, this, [this] {
    // editTextChanged also fires for setEditText, so the focus test keeps out loads made while the
    // user is elsewhere.
    if (box_->isEditable() && box_->lineEdit() != nullptr && box_->lineEdit()->hasFocus())
      RunGuarded([this] { binder_.UserChanged(); });
  });
  // A box that is not editable has no line edit; make it editable before creating the binder, or
  // this connection is missing.
  if (box_->lineEdit() != nullptr) {
    connect(box_->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { RunGuarded([this] { binder_.EditingFinished(); }); });
  }
  binder_.SetEditor(this);
}

// In a fixed list a pick is complete in itself, while an editable box may still be in the middle
// of typing.
bool TComboBoxBinder::WritesAtOnce() const { return !box_->isEditable(); }

void TComboBoxBinder::LoadFrom(data::TField* field) {
  const QString text = field != nullptr ? ToQt(field->AsString()) : QString();
  if (box_->isEditable()) {
    box_->setEditText(text);
  } else {
    // findText returns -1 for a text the list lacks, which leaves no item selected.
    box_->setCurrentIndex(box_->findText(text));
  }
}

void TComboBoxBinder::StoreTo(data::TField* field) {
  const QString text = box_->currentText();
  if (text.isEmpty()) {
    field->Clear();
  } else {
    field->SetAsString(FromQt(text));
  }
}

// QComboBox has no read-only mode, so the box is disabled instead.
void TComboBoxBinder::SetReadOnly(bool readOnly) { box_->setEnabled(!readOnly); }

}  // namespace brask::ui
