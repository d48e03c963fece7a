// The shared form parts on real widgets offscreen: what each builder makes
// (names, captions, focus, order), the progress bar's clamping, the
// capitals typed into an edit and a job window that stays open while its
// job runs.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <memory>

#include "app/shell/form_parts.h"
#include "app/shell/job_dialog.h"
#include "ui/form_state_text.h"

namespace brask::shell {
namespace {

TEST(FormParts, BuildersMakeNamedWidgetsInOrder) {
  QWidget form;
  form.setObjectName(QStringLiteral("form"));
  const TBrowseRow row = NewBrowseRow(&form, QStringLiteral("&File Name:"), "lblFile", "edtFile", "btnFile");
  QPushButton* ok = NewButton(&form, "&Start", "cmdOK");
  QPushButton* cancel = NewButton(&form, "Close", "cmdCancel");
  const TProgressStatusBar status = NewProgressStatusBar(&form);
  auto* layout = new QGridLayout(&form);
  AddBrowseRow(layout, 0, row);
  QHBoxLayout* buttons = NewButtonRow({ok, cancel});
  layout->addLayout(buttons, 1, 0, 1, 3);
  layout->addWidget(status.Bar, 2, 0, 1, 3);

  EXPECT_EQ(ui::FormStateText(&form),
            "lblFile '&File Name:'\n"
            "edtFile ''\n"
            "btnFile '...'\n"
            "cmdOK '&Start'\n"
            "cmdCancel 'Close'\n"
            "staBar \n"
            "staPanel ''\n"
            "gauPrg \n");
  EXPECT_EQ(row.Label->buddy(), row.Edit);
  EXPECT_EQ(row.Button->focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(ok->autoDefault());
  EXPECT_FALSE(cancel->autoDefault());
  // The stretch comes first: the buttons sit on the right.
  ASSERT_EQ(buttons->count(), 3);
  EXPECT_NE(buttons->itemAt(0)->spacerItem(), nullptr);
  EXPECT_EQ(buttons->itemAt(1)->widget(), ok);
  EXPECT_EQ(buttons->itemAt(2)->widget(), cancel);
  EXPECT_EQ(status.Panel->parentWidget(), status.Bar);
  EXPECT_EQ(status.Gauge->parentWidget(), status.Bar);
  EXPECT_TRUE(status.Panel->autoFillBackground());
  EXPECT_EQ(status.Panel->palette().color(QPalette::Window), QColor(224, 223, 228));
}

TEST(FormParts, ProgressKeepsWithinRange) {
  QProgressBar gauge;
  struct TCase {
    int64_t Position, Max;
    int Minimum, Maximum, Value;
  };
  const TCase cases[] = {
      {0, 0, 0, 1, 0},                                  // nothing to do: an empty bar, not a busy one
      {5, 10, 0, 10, 5},                                //
      {int64_t{3} << 40, int64_t{4} << 40, 0, 1 << 30, 1 << 30},  // beyond an int: held at the top
  };
  for (const TCase& c : cases) {
    ShowProgress(&gauge, c.Position, c.Max);
    EXPECT_EQ(gauge.minimum(), c.Minimum) << c.Max;
    EXPECT_EQ(gauge.maximum(), c.Maximum) << c.Max;
    EXPECT_EQ(gauge.value(), c.Value) << c.Max;
  }
}

TEST(FormParts, UpperCaseKeepsTheCaret) {
  QLineEdit edit;
  MakeUpperCase(&edit);
  edit.show();
  QTest::keyClicks(&edit, QStringLiteral("yes"));
  EXPECT_EQ(edit.text(), QStringLiteral("YES"));
  edit.setCursorPosition(1);
  QTest::keyClicks(&edit, QStringLiteral("x"));
  EXPECT_EQ(edit.text(), QStringLiteral("YXES"));
  EXPECT_EQ(edit.cursorPosition(), 2);
}

// A job window whose job runs while Running is set; it counts its closes.
class TJobForm : public TJobDialog {
 public:
  bool Running = false;
  int Closes = 0;

 protected:
  bool JobRunning() const override { return Running; }
  void CloseJob() override { ++Closes; }
};

TEST(FormParts, AJobWindowStaysOpenWhileItsJobRunsAndClosesItsRulesOnce) {
  TJobForm form;
  form.show();
  form.Running = true;
  EXPECT_FALSE(form.close());
  form.reject();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.Closes, 0);
  form.Running = false;
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.Closes, 1);
  form.show();
  form.reject();
  EXPECT_EQ(form.Closes, 1);
}

}  // namespace
}  // namespace brask::shell
