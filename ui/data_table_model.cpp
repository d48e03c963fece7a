/*
 * Answers the view from the cached rows and turns the cache's callbacks into model signals. A
 * reload reaches the view as beginResetModel before the cache is cleared and endResetModel once it
 * is filled, so the view does not use old indexes on new rows. Cell texts are read without
 * touching the dataset; an edited cell goes the other way, moving the dataset to the row, then
 * editing and posting there.
 */
#include "ui/data_table_model.h"

#include "platform/dataset/data_set.h"
#include "platform/dataset/field.h"
#include "ui/qt_field_editors.h"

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
    // The callback may name a row the cache does not hold, and with no columns the last column
    // would be -1; both would give dataChanged an invalid index.
    if (row >= 0 && row < rows_.RowCount() && rows_.ColumnCount() > 0)
      emit dataChanged(index(row, 0), index(row, rows_.ColumnCount() - 1), {Qt::DisplayRole});
  };
}

TDataTableModel::~TDataTableModel() {
  // rows_ is destroyed after this body has run, so its callbacks into the model are cut first.
  rows_.OnBeforeReset = nullptr;
  rows_.OnAfterReset = nullptr;
  rows_.OnRowChanged = nullptr;
}

// A valid parent is a cell, and the cells of a table have no children.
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
  if (role == Qt::TextAlignmentRole && orientation == Qt::Horizontal) {
    const data::TField* f = rows_.ColumnField(section);
    if (f != nullptr && IsNumeric(f->DataType())) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
  }
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return QString::fromStdString(rows_.ColumnTitle(section));
  // Row headers count from 1: section 0 shows 1.
  return section + 1;
}

bool TDataTableModel::IsEditable(int column) const {
  const data::TField* f = rows_.ColumnField(column);
  if (f == nullptr) return false;
  const QString name = QString::fromStdString(f->FieldName());
  for (const std::string& e : editable_)
    if (name.compare(QString::fromStdString(e), Qt::CaseInsensitive) == 0) return true;
  return false;
}

Qt::ItemFlags TDataTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.isValid() && IsEditable(index.column())) f |= Qt::ItemIsEditable;
  return f;
}

bool TDataTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole || !IsEditable(index.column())) return false;
  data::TField* f = rows_.ColumnField(index.column());
  data::TDataSet* ds = f->DataSet();
  bool done = false;
  RunGuarded([&] {
    if (rows_.CurrentRow() != index.row()) rows_.SetCurrentRow(index.row());
    // The move can be answered by a reload or end on another record. Writing then would change the
    // wrong record, so the edit is given up and done stays false.
    if (rows_.CurrentRow() != index.row()) return;
    ds->Edit();
    try {
      f->SetAsString(value.toString().toStdString());
      ds->Post();
    } catch (...) {
      // Cancel takes the dataset out of the failed edit before RunGuarded gets the exception; the
      // view is told false.
      ds->Cancel();
      throw;
    }
    done = true;
  });
  return done;
}

}  // namespace brask::ui
