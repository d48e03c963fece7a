// The data layer over the table component itself: a grid in an index
// order chosen by name, a form beside it, and the component's own
// read-only switch.
#include <QLineEdit>
#include <QSpinBox>

#include "components/brdb_table.h"
#include "ui/grid_rows.h"
#include "ui/qt_field_editors.h"
#include "tests/ui/ui_fixture.h"

namespace brask::ui::testing {
namespace {

TEST_F(UiTest, GridAndFormOverTheTableComponent) {
  components::TBRDBTable table(nullptr);
  table.SetDatabaseName(db_->DatabaseName());
  table.SetTableName("people");
  table.SetIndexName("ByName");
  table.Open();
  for (const char* n : {"Mia", "Ari", "Zoe"}) AddPerson(table, 1, n, 5);
  data::TDataSource source(nullptr);
  source.SetDataSet(&table);
  TGridRows rows;
  rows.SetDataSource(&source);
  QLineEdit name;
  auto* binder = new TLineEditBinder(&name);
  binder->Binder().SetDataSource(&source);
  binder->Binder().SetDataField("Name");
  ASSERT_EQ(rows.RowCount(), 3);
  EXPECT_EQ(rows.Text(0, 1), "Ari");
  EXPECT_EQ(rows.Text(2, 1), "Zoe");

  rows.SetCurrentRow(1);
  EXPECT_EQ(name.text(), "Mia");
  name.setText("Bea");
  binder->Binder().UserChanged();
  table.Post();  // update-data writes the name; the new key moves the row
  EXPECT_EQ(rows.Text(1, 1), "Bea");
  EXPECT_EQ(rows.Text(0, 1), "Ari");
  EXPECT_EQ(rows.CurrentRow(), 1);

  // The component's read-only switch makes the form read-only.
  table.Close();
  table.SetReadOnly(true);
  table.Open();
  EXPECT_TRUE(name.isReadOnly());
  EXPECT_EQ(rows.RowCount(), 3);
  name.setText("Nope");
  binder->Binder().UserChanged();
  EXPECT_EQ(table.State(), data::dsBrowse);
  EXPECT_EQ(name.text(), QString::fromStdString(table.FieldByName("Name")->AsString()));
  EXPECT_TRUE(errors_.empty());
  binder->Binder().SetDataSource(nullptr);
  rows.SetDataSource(nullptr);
}

}  // namespace
}  // namespace brask::ui::testing
