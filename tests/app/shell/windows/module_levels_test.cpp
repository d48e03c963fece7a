// The module levels form on a data folder made by the program's own table
// code: a level typed into the grid, Refresh keeping the levels set,
// dropping modules the master list lost, giving a module the saved copy
// lacks the master list's level, and leaving no scratch table behind,
// also when a statement fails.
#include <gtest/gtest.h>
#include <stdio.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <filesystem>

#include "app/shell/module_form.h"
#include "tests/app/shell/windows/program_folder_fixture.h"
#include "ui/data_grid.h"

namespace brask::shell {
namespace {

using testing::RunKeys;

class ModuleLevels : public testing::ProgramFolderTest {
 protected:
  void Open() {
    form_ = std::make_unique<TfrmModule>(Mod(), dir_);
    testing::ShowActive(form_.get());
    QApplication::processEvents();
  }
  // The grid's row of a module description.
  int RowOf(const std::string& description) {
    auto* model = form_->grdModule->model();
    for (int r = 0; r < model->rowCount(); ++r)
      if (model->index(r, 0).data().toString().toStdString() == description) return r;
    return -1;
  }
  std::string Level(int code) {
    const std::string text = std::to_string(code);
    const auto rows = Rows("mnmodcod", {"modaccess"}, "modcode='" + text.substr(0, 5) + "' and modcodesub='" + text.substr(5) + "'");
    return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
  }
  // What the Done-when asks: the scratch files in the data folder.
  std::string ScratchCount() {
    FILE* p = ::popen(("ls " + dir_ + " | grep -ci '^nc'").c_str(), "r");
    char buffer[32] = {};
    const size_t n = p ? fread(buffer, 1, sizeof buffer - 1, p) : 0;
    if (p) ::pclose(p);
    return std::string(buffer, n);
  }
  std::unique_ptr<TfrmModule> form_;
};

TEST_F(ModuleLevels, ALevelTypedIntoTheGridSurvivesRefresh) {
  Open();
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("Manage Module Access Levels"));
  EXPECT_FALSE(form_->lblWait->isVisible());
  EXPECT_EQ(form_->grdModule->model()->rowCount(), 85);
  EXPECT_EQ(form_->grdModule->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Module Name"));
  EXPECT_EQ(form_->grdModule->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Access"));
  // Typed into the Access cell of the supervisor's module.
  const int row = RowOf("Change supervisor's name and password");
  ASSERT_GE(row, 0);
  form_->grdModule->setFocus();
  form_->grdModule->setCurrentIndex(form_->grdModule->model()->index(row, 1));
  QApplication::processEvents();
  RunKeys("3{enter}");
  EXPECT_EQ(Level(300300), "3");
  // The spin box keeps levels within 0 to 9.
  form_->grdModule->setCurrentIndex(form_->grdModule->model()->index(row + 1, 1));
  RunKeys("12{enter}");
  EXPECT_EQ(Level(300400), "1");
  testing::Screenshot(form_.get(), "module_levels.png");

  RunKeys("{click:cmdRefresh}");
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_EQ(Level(300300), "3");
  EXPECT_EQ(Level(300400), "1");
  EXPECT_EQ(Level(100100), "9");
  EXPECT_EQ(ScratchCount(), "0\n");
  EXPECT_TRUE(Mod().tblMnmodcod->Active());
  EXPECT_EQ(form_->grdModule->model()->rowCount(), 85);
  EXPECT_TRUE(form_->isEnabled());
  EXPECT_FALSE(form_->lblWait->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ModuleLevels, RefreshFollowsTheMasterList) {
  SetLevel(300500, 2);
  // The master list loses a module and has one the table lacks.
  Exec("delete from mdaccess where modcode='30050'");
  Exec("delete from mnmodcod where modcode='30040'");
  Exec("update mdaccess set modaccess=4 where modcode='30040'");
  Open();
  RunKeys("{click:cmdRefresh}");
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_EQ(Level(300500), "rows: 0");
  EXPECT_EQ(Level(300400), "4");  // the master list's level, never none
  EXPECT_EQ(Rows("mnmodcod", {"modcode"}, "modaccess is null"), std::vector<std::string>{});
  EXPECT_EQ(form_->grdModule->model()->rowCount(), 84);
  EXPECT_EQ(ScratchCount(), "0\n");
}

TEST_F(ModuleLevels, AFailingStatementLeavesNoScratchTableAndTheTableOpen) {
  SetLevel(300300, 1);
  // Another component holding mnmodcod keeps "empty table" from running.
  auto other = std::make_unique<components::TBRDBTable>(nullptr);
  other->SetSessionName("Default");
  other->SetDatabaseName("MyData");
  other->SetTableName("mnmodcod");
  other->Open();
  Open();
  RunKeys("{click:cmdRefresh}");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(ScratchCount(), "0\n");
  EXPECT_TRUE(Mod().tblMnmodcod->Active());
  EXPECT_TRUE(form_->isEnabled());
  EXPECT_EQ(Level(300300), "1");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  other.reset();
  // Close with Esc.
  form_->grdModule->setFocus();
  RunKeys("{esc}");
  EXPECT_FALSE(form_->isVisible());
}

}  // namespace
}  // namespace brask::shell
