// TKitDialog: the base of the program's modal forms: a dialog with a tag
// (the operation or module code its opener gives it), the shared keys
// (TFormKeys: Enter moves on, Esc only where the form says), the form's
// bad-field marks, and opened centred on the screen.
#pragma once

#include <QDialog>
#include <QPointer>
#include <vector>

#include "ui/bad_field_marks.h"
#include "ui/form_keys.h"

namespace brask::ui {

class TQtMarkedField;

class TKitDialog : public QDialog {
 public:
  explicit TKitDialog(QWidget* parent = nullptr);
  ~TKitDialog() override;

  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  TFormKeys& Keys() { return *keys_; }
  TBadFieldMarks& Marks() { return marks_; }
  // A marked-field adapter for control, forgotten by the marks when the
  // control goes.
  TQtMarkedField& MarkedField(QWidget* control);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  int tag_ = 0;
  TFormKeys* keys_;
  TBadFieldMarks marks_;
  std::vector<QPointer<QObject>> marked_;
  bool placed_ = false;
};

}  // namespace brask::ui
