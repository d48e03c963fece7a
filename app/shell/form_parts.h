// The parts the program's windows build alike: named controls, buttons
// that never become the default, a row of buttons on the right, the
// "pick a file or folder" row (a label, a line edit and its "..."
// button), the status bar with its panel in the program's panel colour and
// a progress bar, typing in capitals and the hourglass while busy. Each
// builder makes its widgets in a fixed order (tab order and the order the
// form's state text lists them follow it) and returns them; the form
// places them and binds them to its rules.
#pragma once

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <memory>

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QToolButton;
class QWidget;

namespace brask::ui {
class TWaitCursor;
}

namespace brask::shell {

// widget, named name.
template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// A push button named name that never becomes the default button.
QPushButton* NewButton(QWidget* parent, const char* text, const char* name);
// A label whose mnemonic focuses buddy.
QLabel* NewLabel(QWidget* parent, const QString& text, QWidget* buddy = nullptr);
// buttons side by side on the right of a row (a stretch before them).
QHBoxLayout* NewButtonRow(std::initializer_list<QWidget*> buttons);

// A file or folder name typed or picked: the label (its mnemonic focuses
// the edit), the edit and the "..." button, which takes no focus.
struct TBrowseRow {
  QLabel* Label;
  QLineEdit* Edit;
  QToolButton* Button;
};
TBrowseRow NewBrowseRow(QWidget* parent, const QString& caption, const char* labelName, const char* editName,
                        const char* buttonName);
// The row's parts in columns 0, 1 and 2 of row.
void AddBrowseRow(QGridLayout* grid, int row, const TBrowseRow& parts);

// widget's background filled with the program's panel colour.
void FillPanelColour(QWidget* widget);
// A status bar panel: sunken, filled with the panel colour.
QLabel* MakeStatusPanel(QWidget* parent, const char* name);

// The long jobs' status bar "staBar": the panel "staPanel" and the
// progress bar "gauPrg" sharing its width.
struct TProgressStatusBar {
  QStatusBar* Bar;
  QLabel* Panel;
  QProgressBar* Gauge;
};
TProgressStatusBar NewProgressStatusBar(QWidget* parent);
// position of max on gauge (max at least 1; both kept within an int's
// range).
void ShowProgress(QProgressBar* gauge, int64_t position, int64_t max);

// Letters typed into the edit (or the drop-down's edit) come out in
// capitals, the caret kept.
void MakeUpperCase(QLineEdit* edit);
void MakeUpperCase(QComboBox* box);

// The hourglass kept in wait while busy.
void SetWaitCursor(std::unique_ptr<ui::TWaitCursor>& wait, bool busy);

}  // namespace brask::shell
