// TMainGridWidget (grdGrid): the main window's company and contact grid,
// a read-only table view over the grid query (qryContacts) whose rows are
// read a page at a time as they come into view (ui::TPagedGridRows), with
// the 29 columns of the rules (TMainGridLogic: fields, captions, header
// alignments, widths, order, visibility). The user may move and size the
// columns; the rules read them back when the layout is stored. Enter and
// a double click change the current row's contact, Del deletes it, and
// typing searches the current column incrementally (the first row whose
// text starts with what was typed, ignoring case).
#pragma once

#include <QTableView>
#include <QElapsedTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/main_grid_logic.h"
#include "ui/paged_grid_rows.h"

namespace brask::shell {

class TdtaMod;
class TdtaQry;
class TFormFactory;
class TMainGridModel;
struct TProgramState;

class TMainGridWidget : public QTableView, private TMainGridView {
 public:
  TMainGridWidget(TProgramState& state, const TFormFactory& forms, QWidget* parent = nullptr);
  ~TMainGridWidget() override;

  void SetModules(TdtaMod* mod, TdtaQry* qry);
  TMainGridLogic& Logic() { return logic_; }
  ui::TPagedGridRows& Rows() { return rows_; }
  // Told the count panel's text.
  std::function<void(const std::string& text)> OnCountText;

  void keyboardSearch(const QString& search) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  // TMainGridView.
  void SetCountText(const std::string& text) override;
  void BeginLoad() override;
  void EndLoad() override;
  void ColumnsChanged() override;
  void ReadColumnLayout(std::vector<TGridColumn>& columns) override;
  int TopRow() const override;
  void SetTopRow(int row) override;
  void FocusFirstCell() override;
  void FocusGrid() override;
  void BeginWait() override;
  void EndWait() override;

  void ShowCurrentRow(int row);

  ui::TPagedGridRows rows_;
  TMainGridModel* model_;
  TMainGridLogic logic_;
  TdtaMod* mod_ = nullptr;
  bool syncing_ = false;
  QString search_;
  QElapsedTimer search_timer_;
};

}  // namespace brask::shell
