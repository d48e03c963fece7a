// TQtMarkedField: the look of a bad field (bad_field_marks.h) on a widget:
// yellow base colour and the rule's message as tool tip; good gives the
// widget its own palette back and clears the tip. The object is a child
// of the widget and goes with it; the widget's "braskBad" property tells
// tests and screenshots which fields are marked.
#pragma once

#include <QObject>
#include <QPalette>

#include "ui/bad_field_marks.h"

class QWidget;

namespace brask::ui {

class TQtMarkedField : public QObject, public TMarkedField {
 public:
  explicit TQtMarkedField(QWidget* widget);
  ~TQtMarkedField() override;

  QWidget* Widget() const { return widget_; }
  void ShowBad(bool bad) override;
  void SetHint(const std::string& hint) override;
  bool ShownBad() const { return bad_; }

  // The marks to forget this field when it goes (optional).
  void SetMarks(TBadFieldMarks* marks) { marks_ = marks; }

 private:
  QWidget* widget_;
  QPalette own_palette_;
  TBadFieldMarks* marks_ = nullptr;
  bool bad_ = false;
};

}  // namespace brask::ui
