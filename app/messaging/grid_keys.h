// The keys of the messaging forms' lists: Enter (and a double click) runs
// the list's Change, Del its Delete, Esc closes the form. The watch is a
// child of the grid and goes with it.
#pragma once

#include <QObject>
#include <functional>

class QAbstractItemView;

namespace brask::messaging {

class TGridKeys : public QObject {
 public:
  // onEnter runs for Enter and a double click; onDelete for Del. Esc is
  // left to the form's keys (SetEscapeCloses on the grid).
  TGridKeys(QAbstractItemView* grid, std::function<void()> onEnter, std::function<void()> onDelete);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAbstractItemView* grid_;
  std::function<void()> on_enter_, on_delete_;
};

}  // namespace brask::messaging
