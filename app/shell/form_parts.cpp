/*
 * Builds the widgets that windows have in common and hands them to the caller, which places them.
 * Widgets made with a parent belong to that parent, so the returned structs hold plain pointers
 * that stay valid only while it lives. The remaining routines change widgets that already exist:
 * they colour a background, move a gauge or hook into typing.
 */
#include "app/shell/form_parts.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <algorithm>

#include "app/shell/common_routines.h"
#include "ui/wait_cursor.h"

namespace brask::shell {

QPushButton* NewButton(QWidget* parent, const char* text, const char* name) {
  auto* button = Named(new QPushButton(QString::fromUtf8(text), parent), name);
  button->setAutoDefault(false);
  return button;
}

QLabel* NewLabel(QWidget* parent, const QString& text, QWidget* buddy) {
  auto* label = new QLabel(text, parent);
  if (buddy != nullptr) label->setBuddy(buddy);
  return label;
}

// The row has no parent yet: the caller must add it to a layout or set it on a widget, which then
// owns it.
QHBoxLayout* NewButtonRow(std::initializer_list<QWidget*> buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (QWidget* button : buttons) row->addWidget(button);
  return row;
}

TBrowseRow NewBrowseRow(QWidget* parent, const QString& caption, const char* labelName, const char* editName,
                        const char* buttonName) {
  TBrowseRow row;
  row.Label = Named(new QLabel(caption, parent), labelName);
  row.Edit = Named(new QLineEdit(parent), editName);
  row.Button = Named(new QToolButton(parent), buttonName);
  row.Button->setText(QStringLiteral("..."));
  row.Button->setFocusPolicy(Qt::NoFocus);
  row.Label->setBuddy(row.Edit);
  return row;
}

void AddBrowseRow(QGridLayout* grid, int row, const TBrowseRow& parts) {
  grid->addWidget(parts.Label, row, 0);
  grid->addWidget(parts.Edit, row, 1);
  grid->addWidget(parts.Button, row, 2);
}

// A child widget does not paint its own background by default, so without the auto fill the
// palette colour would not show.
void FillPanelColour(QWidget* widget) {
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  const TRgbColor c = PanelColor();
  palette.setColor(QPalette::Window, QColor(c.Red, c.Green, c.Blue));
  widget->setPalette(palette);
}

QLabel* MakeStatusPanel(QWidget* parent, const char* name) {
  auto* panel = Named(new QLabel(parent), name);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  FillPanelColour(panel);
  panel->setMinimumWidth(160);
  return panel;
}

TProgressStatusBar NewProgressStatusBar(QWidget* parent) {
  TProgressStatusBar parts;
  parts.Bar = Named(new QStatusBar(parent), "staBar");
  parts.Bar->setSizeGripEnabled(false);
  parts.Panel = MakeStatusPanel(parent, "staPanel");
  parts.Gauge = Named(new QProgressBar(parent), "gauPrg");
  // The bar may cover the panel with a temporary message, but not the gauge, which is added as
  // permanent.
  parts.Bar->addWidget(parts.Panel, 1);
  parts.Bar->addPermanentWidget(parts.Gauge, 1);
  return parts;
}

// A max of 0 becomes the range 0 to 1, because Qt shows a range of 0 to 0 as a busy indicator. The
// limit is applied before the casts, so neither narrows a value above int.
void ShowProgress(QProgressBar* gauge, int64_t position, int64_t max) {
  constexpr int64_t kLimit = int64_t{1} << 30;
  gauge->setRange(0, static_cast<int>(std::min(std::max<int64_t>(1, max), kLimit)));
  gauge->setValue(static_cast<int>(std::min(position, kLimit)));
}

void MakeUpperCase(QLineEdit* edit) {
  // textEdited reports only the user's edits, not setText, so the correction below does not call
  // this handler again.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
    const QString upper = text.toUpper();
    if (upper == text) return;
    // setText moves the caret to the end, so its place is read first and put back afterwards.
    const int caret = edit->cursorPosition();
    edit->setText(upper);
    edit->setCursorPosition(caret);
  });
}

void MakeUpperCase(QComboBox* box) {
  // A drop-down that is not editable has no line edit and is left as it is.
  if (box->lineEdit() != nullptr) MakeUpperCase(box->lineEdit());
}

void SetWaitCursor(std::unique_ptr<ui::TWaitCursor>& wait, bool busy) {
  if (busy) {
    wait = std::make_unique<ui::TWaitCursor>();
  } else {
    wait.reset();
  }
}

}  // namespace brask::shell
