// TDataTableModel: a Qt table model over the rows a grid shows of a
// dataset (TGridRows): one row per record, one column per visible field,
// the field's display label as the column title and its display text as
// the cell. Cells come from the cache, so the view never moves the
// dataset to paint. The model tells the view about reloads and changed
// rows; the current row is the grid's business (TDataGrid).
#pragma once

#include <QAbstractTableModel>
#include <string>
#include <vector>

#include "ui/grid_rows.h"

namespace brask::ui {

class TDataTableModel : public QAbstractTableModel {
 public:
  explicit TDataTableModel(QObject* parent = nullptr);
  ~TDataTableModel() override;

  TGridRows& Rows() { return rows_; }
  void SetDataSource(data::TDataSource* source) { rows_.SetDataSource(source); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // Fields whose cells the user may edit (by name, any case).
  void SetEditableFields(std::vector<std::string> names) { editable_ = std::move(names); }
  bool IsEditable(int column) const;

 private:
  TGridRows rows_;
  std::vector<std::string> editable_;
};

}  // namespace brask::ui
