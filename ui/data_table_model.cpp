#include "ui/data_table_model.h"

#include "platform/dataset/field.h"

namespace brask::ui {

namespace {

bool IsNumeric(data::TFieldType t) {
  switch (t) {
    case data::ftSmallint:
    case data::ftInteger:
    case data::ftWord:
    case data::ftFloat:
    case data::ftCurrency:
    case data::ftBCD:
    case data::ftAutoInc:
    case data::ftLargeint:
      return true;
    default:
      return false;
  }
}

}  // namespace

TDataTableModel::TDataTableModel(QObject* parent) : QAbstractTableModel(parent) {
  rows_.OnBeforeReset = [this] { beginResetModel(); };
  rows_.OnAfterReset = [this] { endResetModel(); };
  rows_.OnRowChanged = [this](int row) {
    if (row >= 0 && row < rows_.RowCount() && rows_.ColumnCount() > 0)
      emit dataChanged(index(row, 0), index(row, rows_.ColumnCount() - 1), {Qt::DisplayRole});
  };
}

TDataTableModel::~TDataTableModel() {
  rows_.OnBeforeReset = nullptr;
  rows_.OnAfterReset = nullptr;
  rows_.OnRowChanged = nullptr;
}

int TDataTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.RowCount(); }

int TDataTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_.ColumnCount();
}

QVariant TDataTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) {
    const std::string_view text = rows_.Text(index.row(), index.column());
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }
  if (role == Qt::TextAlignmentRole) {
    const data::TField* f = rows_.ColumnField(index.column());
    if (f != nullptr && IsNumeric(f->DataType())) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  }
  return {};
}

QVariant TDataTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return QString::fromStdString(rows_.ColumnTitle(section));
  return section + 1;
}

}  // namespace brask::ui
