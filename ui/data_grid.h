// TDataGrid: a table view over a data source. It owns its model
// (TDataTableModel) and keeps the view's current row and the dataset's
// current record together both ways: selecting a row moves the dataset
// (a move the dataset refuses is shown through the platform's exception
// hook and the selection returns to the dataset's record), and a scroll of
// the dataset by anyone selects its row. Rows have one fixed height, so
// the view never measures the rows it does not show.
//
// Read-only unless fields are made editable (SetEditableField: an integer
// field edited with a spin box within a range, written and posted when the
// cell is left). SetSortable lets a click on a column title sort the rows
// shown by that column's text (the dataset's own order is untouched);
// without it the view shows the model's rows directly.
#pragma once

#include <QTableView>

#include "ui/data_table_model.h"

class QSortFilterProxyModel;

namespace brask::ui {

class TDataGrid : public QTableView {
 public:
  explicit TDataGrid(QWidget* parent = nullptr);
  ~TDataGrid() override;

  void SetDataSource(data::TDataSource* source) { model_->SetDataSource(source); }
  TDataTableModel& Model() { return *model_; }
  TGridRows& Rows() { return model_->Rows(); }

  void SetEditableField(const std::string& name, int minimum, int maximum);
  void SetSortable(bool sortable);
  // The view's row of a model row and back (the same without sorting).
  int ViewRow(int modelRow) const;
  int ModelRow(int viewRow) const;

 private:
  void ShowCurrentRow(int row);
  void RowChosen(const QModelIndex& current);
  void ConnectSelection();

  TDataTableModel* model_;
  QSortFilterProxyModel* proxy_ = nullptr;
  bool syncing_ = false;
};

}  // namespace brask::ui
