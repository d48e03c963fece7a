/*
 * Builds the mapping dialog and keeps its controls in step with the mapping rules. A change of
 * separator goes to the rules, which read the file again, and Refill then rebuilds the column
 * boxes and the preview from the result. The header and column choices go straight to the rules
 * without a new read. While Refill runs, filling_ keeps the signals of the boxes it rebuilds from
 * being taken for choices of the user.
 */
#include "app/messaging/text_mapping_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/shell/form_parts.h"

namespace brask::messaging {

using shell::Named;

namespace {
const char* const kTargets[] = {"&Company:", "Co&ntact:", "&E-mail:", "&Handphone:"};
const char* const kTargetNames[] = {"cboCompany", "cboContact", "cboEmail", "cboHandphone"};
}  // namespace

TfrmTextMapping::TfrmTextMapping(const std::string& path, QWidget* parent) : ui::TKitDialog(parent), logic_(path) {
  setObjectName(QStringLiteral("frmTextMapping"));
  setWindowTitle(QStringLiteral("Delimited Text Mapping"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromStdString(path), this));
  auto* form = new QFormLayout;
  cboSeparator = Named(new QComboBox(this), "cboSeparator");
  // The boxes are filled in the order of Separators(), so a box index can be used directly as an
  // index into that list. The signal is connected further down, so adding the items here triggers
  // no read.
  for (const auto& [name, c] : TTextMappingLogic::Separators()) cboSeparator->addItem(QString::fromStdString(name));
  form->addRow(QStringLiteral("&Separator:"), cboSeparator);
  chkHeader = Named(new QCheckBox(QStringLiteral("&First row holds the column names"), this), "chkHeader");
  form->addRow(QString(), chkHeader);
  for (int i = 0; i < 4; ++i) {
    cboColumns[i] = Named(new QComboBox(this), kTargetNames[i]);
    form->addRow(QString::fromLatin1(kTargets[i]), cboColumns[i]);
  }
  layout->addLayout(form);
  grdPreview = Named(new QTableWidget(this), "grdPreview");
  grdPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdPreview->setMinimumSize(480, 160);
  layout->addWidget(grdPreview, 1);
  cmdOK = Named(new QPushButton(QStringLiteral("OK"), this), "cmdOK");
  cmdCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");
  layout->addLayout(shell::NewButtonRow({cmdOK, cmdCancel}));
  Keys().SetEscapeButton(cmdCancel);
  connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
  // An index of -1 means that nothing is selected and must not reach the list lookup.
  connect(cboSeparator, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (filling_ || index < 0) return;
    logic_.SetSeparator(TTextMappingLogic::Separators()[static_cast<size_t>(index)].second);
    Refill();
  });
  connect(chkHeader, &QCheckBox::toggled, this, [this](bool on) { logic_.SetHeaderRow(on); });
  // i is captured by value, so each box keeps its own target number: the third box passes 2, the
  // e-mail column. The box index needs no conversion, as entry 0 is "(none)" and entry 1 is
  // Field1.
  for (int i = 0; i < 4; ++i)
    connect(cboColumns[i], &QComboBox::currentIndexChanged, this, [this, i](int index) {
      if (!filling_) logic_.SetColumn(i, index);
    });
  Refill();
}

void TfrmTextMapping::Refill() {
  filling_ = true;
  // At least four fields are offered even when the file has fewer columns or could not be read.
  // Two columns still give Field1 to Field4, while six give Field1 to Field6; the preview grid
  // shows the real count.
  const int columns = std::max(logic_.ColumnCount(), 4);
  for (int i = 0; i < 4; ++i) {
    // Clearing and refilling a box changes its current index and emits the signal. Without
    // filling_ those changes would overwrite the stored column before it is read back below.
    cboColumns[i]->clear();
    cboColumns[i]->addItem(QStringLiteral("(none)"));
    for (int c = 1; c <= columns; ++c) cboColumns[i]->addItem(QStringLiteral("Field%1").arg(c));
    cboColumns[i]->setCurrentIndex(std::min(logic_.Column(i), columns));
  }
  grdPreview->clear();
  grdPreview->setColumnCount(logic_.ColumnCount());
  grdPreview->setRowCount(static_cast<int>(logic_.Preview().size()));
  QStringList titles;
  for (int c = 1; c <= logic_.ColumnCount(); ++c) titles << QStringLiteral("Field%1").arg(c);
  grdPreview->setHorizontalHeaderLabels(titles);
  for (size_t r = 0; r < logic_.Preview().size(); ++r)
    for (size_t c = 0; c < logic_.Preview()[r].size(); ++c)
      grdPreview->setItem(static_cast<int>(r), static_cast<int>(c),
                          new QTableWidgetItem(QString::fromStdString(logic_.Preview()[r][c])));
  // A failed read shows its reason as the grid's tooltip; after a good read the text is empty,
  // which removes the tooltip.
  grdPreview->setToolTip(QString::fromStdString(logic_.Error()));
  filling_ = false;
}

std::optional<TTextMapping> TfrmTextMapping::Ask(const std::string& path, QWidget* parent) {
  TfrmTextMapping dialog(path, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The mapping is copied into the result before the dialog, which owns it, is destroyed.
  return dialog.Logic().Mapping();
}

}  // namespace brask::messaging
