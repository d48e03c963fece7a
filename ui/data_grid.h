// TDataGrid: a read-only table view over a data source. It owns its model
// (TDataTableModel) and keeps the view's current row and the dataset's
// current record together both ways: selecting a row moves the dataset
// (a move the dataset refuses is shown through the platform's exception
// hook and the selection returns to the dataset's record), and a scroll of
// the dataset by anyone selects its row. Rows have one fixed height, so
// the view never measures the rows it does not show.
#pragma once

#include <QTableView>

#include "ui/data_table_model.h"

namespace brask::ui {

class TDataGrid : public QTableView {
 public:
  explicit TDataGrid(QWidget* parent = nullptr);
  ~TDataGrid() override;

  void SetDataSource(data::TDataSource* source) { model_->SetDataSource(source); }
  TDataTableModel& Model() { return *model_; }
  TGridRows& Rows() { return model_->Rows(); }

 private:
  void ShowCurrentRow(int row);
  void RowChosen(const QModelIndex& current);

  TDataTableModel* model_;
  bool syncing_ = false;
};

}  // namespace brask::ui
