// The template designer: Save writes only a template that reads, naming
// the file and the fault otherwise; closing with changes asks; its
// settings go to the user's configuration folder. Writes
// report_designer.png into the build folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/ui/report/report_test_support.h"
#include "ui/message_dialogs.h"
#include "ui/report/report.h"
#include "ui/report/report_designer.h"

namespace brask::ui::report {
namespace {

using namespace testing;

// Answers the designer's dialogs without a user: errors and questions are kept in the order they
// came, and Confirm returns whatever Answer holds at that moment. A test sets Answer before the
// click that leads to the question and reads the lists afterwards.
class TRecordingDialogs : public TMessageDialogs {
 public:
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  bool Confirm(const std::string& text) override {
    Questions.push_back(text);
    return Answer;
  }
  std::vector<std::string> Errors;
  std::vector<std::string> Questions;
  bool Answer = false;
};

// The save test changes this text by searching for "width": 60 and "height": 6 as written. If the
// spacing or numbers here change, the replace finds nothing and the test saves an unchanged
// template.
const char kTemplate[] = R"({
  "report": "ppSmall", "version": 1,
  "detail": {"name": "det", "height": 6, "elements": [
    {"type": "field", "field": "name", "x": 0, "y": 0, "width": 60, "height": 5}]}
}
)";

// Gives each test a small.rtm of its own in the temporary folder and a report that points to it.
// The report and the dialogs are members, so they outlive the designers, which take them as
// arguments and are local to the tests.
class ReportTemplateDesigner : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The unnamed stream is closed at the end of this statement, so the whole text is on disk
    // before a designer reads it.
    std::ofstream(Path("small.rtm")) << kTemplate;
    report_.TemplateFileName = Path("small.rtm");
  }
  // Reads the disk again on each call, so it shows what was saved and not what the editor holds.
  std::string File() {
    std::ifstream in(Path("small.rtm"));
    return {std::istreambuf_iterator<char>(in), {}};
  }

  TReport report_{"ppSmall"};
  TRecordingDialogs dialogs_;
};

TEST_F(ReportTemplateDesigner, SavesOnlyAValidTemplate) {
  TReportDesigner designer(report_, dialogs_);
  designer.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&designer));
  EXPECT_EQ(designer.windowTitle(), "QUILM Brask Report Writer");
  EXPECT_EQ(designer.memTemplate->toPlainText().toStdString(), kTemplate);
  EXPECT_FALSE(designer.Modified());
  ASSERT_TRUE(designer.grab().save(QStringLiteral(BRASK_BUILD_DIR "/report_designer.png")));

  // A width past the page: refused, the file untouched.
  QString text = designer.memTemplate->toPlainText();
  text.replace(QStringLiteral("\"width\": 60"), QStringLiteral("\"width\": 600"));
  designer.memTemplate->setPlainText(text);
  QTest::mouseClick(designer.cmdSave, Qt::LeftButton);
  ASSERT_EQ(dialogs_.Errors.size(), 1u);
  // rfind with position 0 tests for a prefix: the file and the path to the faulty element are
  // fixed, the wording after them is left open.
  EXPECT_EQ(dialogs_.Errors[0].rfind("Invalid report template " + Path("small.rtm") + ": detail.elements[0].width: ", 0),
            0u);
  EXPECT_EQ(File(), kTemplate);

  // Text that is no JSON: the caret goes to the fault.
  designer.memTemplate->setPlainText(QStringLiteral("{\"report\": \"ppSmall\", \"version\": 1,, }"));
  // Calls Save directly to get its result. False means that the text was not written.
  EXPECT_FALSE(designer.Save());
  ASSERT_EQ(dialogs_.Errors.size(), 2u);
  EXPECT_NE(dialogs_.Errors[1].find(": offset "), std::string::npos);
  // The second comma, the fault, is at offset 35 of this text. A caret left at the start would
  // fail the check, while a position slightly off the comma is still allowed.
  EXPECT_GT(designer.memTemplate->textCursor().position(), 30);

  // A valid change is written and becomes the report's template.
  text = QString::fromLatin1(kTemplate).replace(QStringLiteral("\"height\": 6"), QStringLiteral("\"height\": 9"));
  designer.memTemplate->setPlainText(text);
  EXPECT_TRUE(designer.Save());
  EXPECT_EQ(File(), text.toStdString());
  // The report in memory has taken over the saved height, 9 instead of 6, without being loaded
  // again.
  EXPECT_EQ(report_.Template().Detail.Height, 9);
  EXPECT_FALSE(designer.Modified());
  EXPECT_EQ(dialogs_.Errors.size(), 2u);
}

TEST_F(ReportTemplateDesigner, ClosingWithChangesAsksAndSettingsGoToTheUsersFolder) {
  const QString settings = TReportDesigner::SettingsPath();
  // The run's configuration folder (XDG_CONFIG_HOME), not the program's.
  EXPECT_TRUE(settings.startsWith(QString::fromLocal8Bit(std::getenv("XDG_CONFIG_HOME")))) << settings.toStdString();
  // Removes the settings of an earlier run, so the check after the block proves that this designer
  // wrote them.
  QFile::remove(settings);
  {
    TReportDesigner designer(report_, dialogs_);
    designer.show();
    designer.memTemplate->moveCursor(QTextCursor::End);
    QTest::keyClicks(designer.memTemplate, " ");
    EXPECT_TRUE(designer.Modified());
    dialogs_.Answer = false;  // do not save
    QTest::mouseClick(designer.cmdClose, Qt::LeftButton);
    // No means discard, not stay: the window closes and the file keeps its old text.
    EXPECT_FALSE(designer.isVisible());
    ASSERT_EQ(dialogs_.Questions.size(), 1u);
    EXPECT_EQ(dialogs_.Questions[0],
              "The template " + Path("small.rtm") + " has changed. Do you wish to save it?");
    EXPECT_EQ(File(), kTemplate);
  }
  // Checked after the block has ended, when the first designer has been both closed and destroyed.
  EXPECT_TRUE(QFileInfo::exists(settings));

  // Answering Yes with a text that does not read keeps the window open.
  TReportDesigner designer(report_, dialogs_);
  designer.show();
  designer.memTemplate->selectAll();
  QTest::keyClicks(designer.memTemplate, "{");
  // Yes leads to a save, "{" is refused as a template, and the failed save stops the close. The
  // one error counted below is that refusal.
  dialogs_.Answer = true;
  // Escape inside the text edit leads to the same question as the Close button.
  QTest::keyClick(designer.memTemplate, Qt::Key_Escape);
  EXPECT_TRUE(designer.isVisible());
  EXPECT_EQ(dialogs_.Errors.size(), 1u);
  EXPECT_EQ(File(), kTemplate);
}

TEST_F(ReportTemplateDesigner, AFileThatCannotBeReadIsAnErrorAndAnEmptyText) {
  // Replaces the name set by SetUp with a file that was not created.
  report_.TemplateFileName = Path("missing.rtm");
  TReportDesigner designer(report_, dialogs_);
  // The error comes from the constructor: it is already counted before the window is shown.
  ASSERT_EQ(dialogs_.Errors.size(), 1u);
  EXPECT_EQ(dialogs_.Errors[0].rfind("Cannot read the file " + Path("missing.rtm") + ": ", 0), 0u);
  EXPECT_TRUE(designer.memTemplate->toPlainText().isEmpty());
}

}  // namespace
}  // namespace brask::ui::report
