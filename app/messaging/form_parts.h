// Small pieces the messaging windows share: named controls and the status
// panel in the program's panel colour.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include "app/shell/common_routines.h"

namespace brask::messaging {

template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// A status bar panel: sunken, filled with PanelColor.
inline QLabel* MakeStatusPanel(QWidget* parent, const char* name) {
  auto* panel = Named(new QLabel(parent), name);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  panel->setAutoFillBackground(true);
  QPalette palette = panel->palette();
  const shell::TRgbColor c = shell::PanelColor();
  palette.setColor(QPalette::Window, QColor(c.Red, c.Green, c.Blue));
  panel->setPalette(palette);
  panel->setMinimumWidth(160);
  return panel;
}

}  // namespace brask::messaging
