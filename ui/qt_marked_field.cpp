/*
 * Swaps the widget's palette for a yellow-based one while the field is bad, and puts the saved
 * palette back afterwards.
 */
#include "ui/qt_marked_field.h"

#include <QWidget>

namespace brask::ui {

TQtMarkedField::TQtMarkedField(QWidget* widget) : QObject(widget), widget_(widget), own_palette_(widget->palette()) {}

TQtMarkedField::~TQtMarkedField() {
  if (marks_ != nullptr) marks_->Forget(*this);
}

void TQtMarkedField::ShowBad(bool bad) {
  // Without this return a second ShowBad(true) would save the yellow palette as the widget's own.
  if (bad == bad_) return;
  bad_ = bad;
  if (bad) {
    own_palette_ = widget_->palette();
    QPalette yellow = own_palette_;
    yellow.setColor(QPalette::Base, QColor(255, 255, 0));
    widget_->setPalette(yellow);
  } else {
    widget_->setPalette(own_palette_);
  }
  widget_->setProperty("braskBad", bad);
}

void TQtMarkedField::SetHint(const std::string& hint) { widget_->setToolTip(QString::fromStdString(hint)); }

}  // namespace brask::ui
