// The rows a grid shows of a real table: the walk that fills them, the
// current row following the dataset both ways, edits, posts, cancels,
// deletes and records added by someone else; the Qt model and grid view
// on the offscreen platform.
#include <QApplication>
#include <QItemSelectionModel>

#include "ui/data_grid.h"
#include "ui/grid_rows.h"
#include "tests/ui/ui_fixture.h"

namespace brask::ui::testing {
namespace {

// A link standing for another control on the same source: counts what it
// is told.
class CountingLink : public data::TDataLink {
 public:
  int changes = 0, scrolls = 0;

 protected:
  void DataSetChanged() override { ++changes; }
  void DataSetScrolled(int) override { ++scrolls; }
};

class GridRowsTest : public UiTest {
 protected:
  TTestTable& People(int count) {
    TTestTable& t = Table("people");
    for (int i = 1; i <= count; ++i) AddPerson(t, i, "P" + std::to_string(i), i * 10);
    t.First();
    return t;
  }
  static std::string Column(const TGridRows& rows, int column) {
    std::string s;
    for (int r = 0; r < rows.RowCount(); ++r) s += std::string(rows.Text(r, column)) + ";";
    return s;
  }
};

TEST_F(GridRowsTest, WalkFillsRowsOnceAndLeavesTheDataSetWhereItWas) {
  TTestTable& t = People(5);
  t.Next();
  t.Next();  // on P3
  data::TDataSource& source = Source(t);
  CountingLink other;
  other.SetDataSource(&source);

  TGridRows rows;
  int resets = 0;
  rows.OnAfterReset = [&] { ++resets; };
  rows.SetDataSource(&source);
  EXPECT_EQ(resets, 1);
  ASSERT_EQ(rows.RowCount(), 5);
  ASSERT_EQ(rows.ColumnCount(), 7);
  EXPECT_EQ(rows.ColumnTitle(1), "Name");
  EXPECT_EQ(Column(rows, 1), "P1;P2;P3;P4;P5;");
  EXPECT_EQ(Column(rows, 4), "10;20;30;40;50;");
  EXPECT_EQ(rows.Text(0, 2), "");  // a null date
  EXPECT_EQ(rows.CurrentRow(), 2);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "P3");
  // The other control saw the walk as one change, and no scroll at all.
  EXPECT_EQ(other.changes, 1);
  EXPECT_EQ(other.scrolls, 0);
  EXPECT_GT(rows.CacheBytes(), 0u);
  other.SetDataSource(nullptr);
}

TEST_F(GridRowsTest, CurrentRowFollowsTheDataSetAndMovesIt) {
  TTestTable& t = People(30);
  TGridRows rows;
  std::vector<int> told;
  rows.OnCurrentRowChanged = [&](int row) { told.push_back(row); };
  rows.SetDataSource(&Source(t));
  EXPECT_EQ(rows.CurrentRow(), 0);
  t.Next();
  EXPECT_EQ(rows.CurrentRow(), 1);
  t.Last();
  EXPECT_EQ(rows.CurrentRow(), 29);
  t.MoveBy(-10);
  EXPECT_EQ(rows.CurrentRow(), 19);

  rows.SetCurrentRow(4);
  EXPECT_EQ(t.FieldByName("Id")->AsInteger(), 5);
  EXPECT_EQ(rows.CurrentRow(), 4);
  rows.SetCurrentRow(27);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "P28");
  EXPECT_EQ(told, (std::vector<int>{0, 1, 29, 19, 4, 27}));

  // Moving away posts a pending edit, as any move does.
  t.Edit();
  t.FieldByName("Qty")->SetAsInteger(7);
  rows.SetCurrentRow(0);
  EXPECT_EQ(t.State(), data::dsBrowse);
  EXPECT_EQ(rows.Text(27, 4), "7");
  t.SetRecNo(28);
  EXPECT_EQ(t.FieldByName("Qty")->AsInteger(), 7);
}

TEST_F(GridRowsTest, EditShowsTypedValuesAndPostOrCancelSettlesThem) {
  TTestTable& t = People(3);
  TGridRows rows;
  std::vector<int> changed;
  rows.OnRowChanged = [&](int row) { changed.push_back(row); };
  rows.SetDataSource(&Source(t));
  t.Next();
  t.Edit();
  t.FieldByName("Name")->SetAsString("Changed");
  EXPECT_EQ(rows.Text(1, 1), "Changed");
  EXPECT_FALSE(changed.empty());
  t.Cancel();
  EXPECT_EQ(rows.Text(1, 1), "P2");
  EXPECT_EQ(rows.CurrentRow(), 1);

  t.Edit();
  t.FieldByName("Qty")->SetAsInteger(99);
  t.Post();
  EXPECT_EQ(rows.Text(1, 4), "99");
  EXPECT_EQ(rows.RowCount(), 3);
}

TEST_F(GridRowsTest, InsertDeleteAndKeyChangesReloadTheRows) {
  TTestTable& t = Table("people", false);
  t.index_name = "ByName";
  t.Open();
  for (const char* n : {"b", "d", "f"}) AddPerson(t, 1, n);
  TGridRows rows;
  int resets = 0;
  rows.OnAfterReset = [&] { ++resets; };
  rows.SetDataSource(&Source(t));
  ASSERT_EQ(Column(rows, 1), "b;d;f;");
  resets = 0;

  t.Insert();
  EXPECT_EQ(rows.CurrentRow(), -1);  // the new record is not a row yet
  t.FieldByName("Name")->SetAsString("c");
  t.Post();
  EXPECT_EQ(Column(rows, 1), "b;c;d;f;");
  EXPECT_EQ(rows.CurrentRow(), 1);
  EXPECT_EQ(resets, 1);

  // A changed key moves the record in the index order.
  t.Edit();
  t.FieldByName("Name")->SetAsString("z");
  t.Post();
  EXPECT_EQ(Column(rows, 1), "b;d;f;z;");
  EXPECT_EQ(rows.CurrentRow(), 3);

  t.First();
  t.Delete();
  EXPECT_EQ(Column(rows, 1), "d;f;z;");
  EXPECT_EQ(rows.CurrentRow(), 0);

  // A cancelled insert changes nothing.
  resets = 0;
  t.Append();
  t.Cancel();
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(rows.RowCount(), 3);
}

TEST_F(GridRowsTest, RecordsOfAnotherCursorAppearOnRefreshAndDeletedOnesReload) {
  TTestTable& t = People(3);
  TTestTable& other = Table("people");
  TGridRows rows;
  rows.SetDataSource(&Source(t));
  AddPerson(other, 4, "P4");
  EXPECT_EQ(rows.RowCount(), 3);
  t.Refresh();
  EXPECT_EQ(Column(rows, 1), "P1;P2;P3;P4;");

  // A row deleted elsewhere: choosing it reads the rows again, and the
  // dataset stands on the record after it.
  t.Last();
  other.First();
  other.Delete();
  rows.SetCurrentRow(0);
  EXPECT_EQ(Column(rows, 1), "P2;P3;P4;");
  EXPECT_EQ(rows.CurrentRow(), 0);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "P2");
}

TEST_F(GridRowsTest, ReloadWaitsWhileEditingAndClosingEmpties) {
  TTestTable& t = People(2);
  TGridRows rows;
  data::TDataSource& source = Source(t);
  rows.SetDataSource(&source);
  t.Edit();
  t.FieldByName("Name")->SetAsString("editing");
  rows.Reload();  // must not post or cancel the edit
  EXPECT_EQ(t.State(), data::dsEdit);
  EXPECT_EQ(rows.RowCount(), 0);
  t.Post();
  EXPECT_EQ(Column(rows, 1), "editing;P2;");

  t.Close();
  EXPECT_EQ(rows.RowCount(), 0);
  EXPECT_EQ(rows.ColumnCount(), 0);
  EXPECT_EQ(rows.CurrentRow(), -1);
  t.Open();
  EXPECT_EQ(rows.RowCount(), 2);
  source.SetEnabled(false);
  EXPECT_EQ(rows.RowCount(), 0);
}

TEST_F(GridRowsTest, ModelAndGridFollowTheDataSetOffscreen) {
  TTestTable& t = People(20);
  TDataGrid grid;
  grid.SetDataSource(&Source(t));
  grid.resize(400, 200);
  grid.show();
  QApplication::processEvents();
  TDataTableModel& model = grid.Model();
  ASSERT_EQ(model.rowCount(), 20);
  ASSERT_EQ(model.columnCount(), 7);
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Name");
  EXPECT_EQ(model.data(model.index(3, 1)).toString(), "P4");
  EXPECT_EQ(model.data(model.index(3, 4), Qt::TextAlignmentRole).toInt() & Qt::AlignRight, Qt::AlignRight);

  // The view's selection moves the dataset...
  grid.selectionModel()->setCurrentIndex(model.index(12, 1), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(t.FieldByName("Id")->AsInteger(), 13);
  // ...and the dataset's scrolls move the selection.
  t.Last();
  EXPECT_EQ(grid.currentIndex().row(), 19);
  t.Edit();
  t.FieldByName("Name")->SetAsString("Last one");
  EXPECT_EQ(model.data(model.index(19, 1)).toString(), "Last one");
  t.Cancel();
  t.Append();
  EXPECT_FALSE(grid.selectionModel()->hasSelection());
  t.Cancel();
  EXPECT_EQ(grid.currentIndex().row(), 19);
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace brask::ui::testing
