// The Qt side of field binders: one adapter per kind of editing widget.
// Each adapter is a child object of its widget (it goes with the widget),
// implements TFieldEditor for it and owns the TFieldBinder that carries
// the rules; Binder() is where a form sets the data source and field.
//
// - TLineEditBinder: the field's text; written when the user leaves the
//   edit (or on update-data); an empty text is null.
// - TPlainTextEditBinder: the same for memos; written when focus leaves.
// - TCheckBoxBinder: a boolean, written at once; null shows unchecked.
// - TDateEditBinder: the date part of a date or date-time field (a
//   date-time keeps its time), written at once; null shows blank (the
//   widget's lowest date, shown as a blank special value) and a blank
//   date writes null.
// - TSpinBoxBinder: an integer, written at once; null shows an empty box,
//   and emptying the box writes null. The widget's range is the form's.
// - TComboBoxBinder: the field's text among the widget's items; a fixed
//   list writes at once, an editable one when the user leaves it.
//
// Failures (a refused value, a record another user locked) never leave a
// Qt slot: they go to the platform's exception hook (a message box).
#pragma once

#include <QObject>

#include "ui/field_binder.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace brask::ui {

// Runs f inside a Qt slot: an exception goes to the platform's hook.
void RunGuarded(const std::function<void()>& f) noexcept;

class TQtFieldEditor : public QObject, public TFieldEditor {
 public:
  TFieldBinder& Binder() { return binder_; }

 protected:
  explicit TQtFieldEditor(QObject* widget) : QObject(widget), binder_(nullptr) {}
  TFieldBinder binder_;
};

class TLineEditBinder : public TQtFieldEditor {
 public:
  explicit TLineEditBinder(QLineEdit* edit);
  void LoadFrom(data::TField* field) override;
  void StoreTo(data::TField* field) override;
  void SetReadOnly(bool readOnly) override;

 private:
  QLineEdit* edit_;
};

class TPlainTextEditBinder : public TQtFieldEditor {
 public:
  explicit TPlainTextEditBinder(QPlainTextEdit* edit);
  void LoadFrom(data::TField* field) override;
  void StoreTo(data::TField* field) override;
  void SetReadOnly(bool readOnly) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPlainTextEdit* edit_;
};

class TCheckBoxBinder : public TQtFieldEditor {
 public:
  explicit TCheckBoxBinder(QCheckBox* box);
  void LoadFrom(data::TField* field) override;
  void StoreTo(data::TField* field) override;
  void SetReadOnly(bool readOnly) override;
  bool WritesAtOnce() const override { return true; }

 private:
  QCheckBox* box_;
};

class TDateEditBinder : public TQtFieldEditor {
 public:
  explicit TDateEditBinder(QDateEdit* edit);
  void LoadFrom(data::TField* field) override;
  void StoreTo(data::TField* field) override;
  void SetReadOnly(bool readOnly) override;
  bool WritesAtOnce() const override { return true; }

 private:
  QDateEdit* edit_;
};

class TSpinBoxBinder : public TQtFieldEditor {
 public:
  explicit TSpinBoxBinder(QSpinBox* box);
  void LoadFrom(data::TField* field) override;
  void StoreTo(data::TField* field) override;
  void SetReadOnly(bool readOnly) override;
  bool WritesAtOnce() const override { return true; }

 private:
  QSpinBox* box_;
};

class TComboBoxBinder : public TQtFieldEditor {
 public:
  explicit TComboBoxBinder(QComboBox* box);
  void LoadFrom(data::TField* field) override;
  void StoreTo(data::TField* field) override;
  void SetReadOnly(bool readOnly) override;
  bool WritesAtOnce() const override;

 private:
  QComboBox* box_;
};

}  // namespace brask::ui
