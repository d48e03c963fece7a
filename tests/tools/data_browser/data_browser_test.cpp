// The data browser's window over real tables: the record count follows the
// table, the form scrolls to every field of a wide table, an AutoInc field
// is never editable, and the password prompt names its table. Each window
// test writes a picture of it into the build folder.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "tests/ui/ui_fixture.h"
#include "tools/data_browser/browser_window.h"
#include "ui/message_dialogs.h"
#include "ui/password_dialog.h"

namespace brask::ui::testing {
namespace {

class NoDialogs : public TMessageDialogs {
 public:
  void ShowError(const std::string&) override {}
  bool Confirm(const std::string&) override { return true; }
};

void SavePicture(QWidget& window, const char* name) {
  window.grab().save(QCoreApplication::applicationDirPath() + "/" + name);
}

class DataBrowserTest : public UiTest {
 protected:
  // A table like the program's preference table: an AutoInc "record" and
  // 48 more fields, more than a form shows at once.
  TTestTable& Wide() {
    std::vector<FieldSpec> fields = {{"record", brdb::kTypeInteger, brdb::kSubTypeAutoInc, 0}};
    static std::vector<std::string> names;
    names.clear();
    for (int i = 1; i <= 48; ++i) names.push_back("setting" + std::to_string(i));
    for (const std::string& n : names) fields.push_back({n.c_str(), brdb::kTypeString, 0, 20});
    CreateTable(*db_->Handle(), "prefer", fields);
    return Table("prefer");
  }
  NoDialogs dialogs_;
};

TEST_F(DataBrowserTest, TheCountFollowsTheTable) {
  TTestTable& people = Table("people");
  tools::TBrowserWindow window(people, &dialogs_);
  window.resize(1100, 560);
  window.show();
  EXPECT_EQ(window.Status()->text(), "0 records");
  AddPerson(people, 1, "Ada");
  EXPECT_EQ(window.Status()->text(), "1 record");
  AddPerson(people, 2, "Bob");
  AddPerson(people, 3, "Cy");
  EXPECT_EQ(window.Status()->text(), "3 records");
  people.First();
  people.Delete();
  EXPECT_EQ(window.Status()->text(), "2 records");
  // Rows another user adds show with a refresh.
  TTestTable& other = Table("people");
  AddPerson(other, 4, "Dee");
  people.Refresh();
  EXPECT_EQ(window.Status()->text(), "3 records");
  SavePicture(window, "data_browser_people.png");
}

TEST_F(DataBrowserTest, AWideFormScrollsAndTheAutoIncFieldStaysReadOnly) {
  TTestTable& prefer = Wide();
  prefer.Append();
  prefer.FieldByName("setting1")->SetAsString("first");
  prefer.FieldByName("setting48")->SetAsString("last");
  prefer.Post();
  tools::TBrowserWindow window(prefer, &dialogs_);
  window.resize(1100, 560);
  window.show();
  QApplication::processEvents();
  SavePicture(window, "data_browser_wide_form.png");

  // The form is taller than its room: it scrolls to the last field.
  QScrollArea* area = window.FormArea();
  ASSERT_NE(area, nullptr);
  EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
  auto* last = qobject_cast<QLineEdit*>(window.EditorOf("setting48"));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->text(), "last");
  area->ensureWidgetVisible(last);
  QApplication::processEvents();
  EXPECT_FALSE(last->visibleRegion().isEmpty());

  // The engine numbers the row: its field is shown, never editable, in
  // browsing, editing and inserting alike.
  auto* record = qobject_cast<QSpinBox*>(window.EditorOf("record"));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->value(), 1);
  EXPECT_TRUE(record->isReadOnly());
  prefer.Edit();
  EXPECT_TRUE(record->isReadOnly());
  EXPECT_FALSE(last->isReadOnly());
  prefer.Cancel();
  prefer.Append();
  EXPECT_TRUE(record->isReadOnly());
  prefer.Cancel();
}

TEST_F(DataBrowserTest, ThePasswordPromptNamesItsTable) {
  CreateTable(*db_->Handle(), "secret", {{"Id", brdb::kTypeInteger, 0, 0}}, {}, "table-pass");
  components::TBRDBSession* session = components::GetDefaultSession();
  session->SetActive(false);  // forgets the password the creation added
  db_ = session->OpenDatabase(dir_);
  tools::InstallTablePasswordPrompt(*session, "secret");
  QString caption;
  QObject timers;
  std::function<void()> answer = [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = dynamic_cast<TBRDBPasswordDialog*>(w);
      if (d == nullptr || !d->isVisible()) continue;
      caption = d->windowTitle();
      QTest::keyClicks(d->Edit(), "table-pass");
      d->OKButton()->click();
      return;
    }
    QTimer::singleShot(5, &timers, answer);
  };
  QTimer::singleShot(0, &timers, answer);
  TTestTable& t = Table("secret", false);
  t.Open();
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(caption, "Enter password for secret");
  EXPECT_EQ(tools::PasswordCaption("prefer"), "Enter password for prefer");
  session->OnPassword = nullptr;
}

}  // namespace
}  // namespace brask::ui::testing
