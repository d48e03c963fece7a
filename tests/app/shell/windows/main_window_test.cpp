// The windowed program: start-up through the real splash, the main window
// with its menus, tool bar, side panel and status bar, the login, the
// exit with and without its marker, the style the switches reach, and the
// window's placement kept between two starts.
#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <fstream>
#include <sstream>

#include "app/shell/about_form.h"
#include "app/shell/dta_mod.h"
#include "app/shell/form_size.h"
#include "app/shell/ini_file.h"
#include "app/shell/main_window.h"
#include "app/shell/program_clock.h"
#include "app/shell/program_modules.h"
#include "components/brdb_table.h"
#include "tests/app/shell/windows/windowed_program_fixture.h"

namespace brask::shell {
namespace {

using testing::WindowedProgramTest;
using testing::WhenModal;

// A missing label becomes a text of its own, so the comparison fails with a readable message and
// no null pointer is followed.
std::string Text(const QLabel* label) { return label ? label->text().toStdString() : "<none>"; }

// Binary mode keeps zero bytes and line ends as they are, which the check of version.chk relies
// on. A file that can't be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// --- The window without data -------------------------------------------------------------------------

class MainWindowLayout : public testing::WindowTest {};

TEST_F(MainWindowLayout, ToolBarMenusSidePanelAndStatusBarAsTheUserSeesThem) {
  TFixedClock clock(data::EncodeDate(2017, 3, 9) + data::EncodeTime(8, 5, 0, 0));
  // The clock is a local object reached through a global setting, so it is taken out again right
  // after the window is built. The date panel has its text by then.
  SetClock(&clock);
  TFormFactory forms;
  TfrmMain main(ProgramState(), forms);
  SetClock(nullptr);

  std::vector<std::string> buttons;
  for (QAction* a : main.ToolBar()->actions()) {
    // Actions without a tool button, such as separators, would give null here and end the test.
    auto* b = qobject_cast<QToolButton*>(main.ToolBar()->widgetForAction(a));
    ASSERT_NE(b, nullptr);
    buttons.push_back(b->objectName().toStdString() + " " + b->text().toStdString() + " (" +
                      b->toolTip().toStdString() + ")");
  }
  EXPECT_EQ(buttons, (std::vector<std::string>{
                         "spdCompany Company (Manage contacts by company)",
                         "spdQuick Quick (Quick entry of contacts)",
                         "spdMeeting Meeting (Manage contact communications data)",
                         "spdAdvsrch Search (Search/Export data)",
                         "spdBusiness Business (Manage business data)",
                         "spdOccasion Occasion (Manage special occasion data)",
                         "spdArea Area (Manage area data)",
                         "spdTown Town (Manage town data)",
                         "spdSms SMS (Send SMS)",
                         "spdEmail E-Mail (Send e-mail)",
                         "spdPrefer Preferences (Change preferences)",
                         "spdExit Exit (Exit program)",
                         "spdSource Source (Manage source data)",
                         "spdSalute Salutation (Manage salutation data)",
                         "spdLabel Labels (Print mailing labels)",
                         "spdGroup Group (Manage group data)",
                         "spdDupchek Duplicates (Perform duplicate checks)",
                     }));

  std::vector<std::string> menus;
  for (QAction* m : main.menuBar()->actions()) {
    std::string line = m->text().toStdString() + ":";
    // Only visible entries are listed, since the menus also hold hidden ones, which are checked on
    // their own below. The ampersands stay in the texts and so fix the access keys too.
    for (QAction* a : m->menu()->actions())
      if (a->isVisible()) line += " [" + a->text().toStdString() + "]";
    menus.push_back(line);
  }
  EXPECT_EQ(menus, (std::vector<std::string>{
                       "&File: [Manage Contact Data By Company] [&Quick Entry By Contact] [Manage Data For Meetings] "
                       "[Perform Duplicate Chec&ks] [&Search/Export Contacts] [Send SMS] [Send E-Mail] "
                       "[Manage &Business Type Data] [Manage Special &Occasion Data] [Manage Ar&ea Data] "
                       "[Manage &Town Data] [Manage So&urce Data] [Manage Salutations Data] [Manage &E-Mail Messages] "
                       "[Manage &Group Data] [Change &Preferences] [&Import Contacts From Outlook (Express)] "
                       "[Import Contacts From Other Software] [&Refresh Data] [Manage Columns] [&Backup Data Files] "
                       "[&Restore Data Files] [E&xit Program]",
                       "&Reports: [Print Meetin&g Analysis Report] [Print Referral &Provision Analysis Report] "
                       "[Print Referral &Receipt Analysis Report] [Print Contact Re&minder Report] "
                       "[Print &Birthday List] [Print &Mailing Labels]",
                       "&Security: [Change &Supervisor's Name And Password] [Manage &Users' Names And Passwords] "
                       "[Manage &Module Access Levels]",
                       "&Help: [Display Help &Contents] [&About This Program]",
                   }));
  EXPECT_EQ(main.Action("mnuHelp")->shortcut(), QKeySequence(Qt::Key_F1));
  // These actions exist but are hidden, so looking them up by name must still work.
  for (const char* hidden : {"mnu11k", "mnuFax", "mnuSmsgate"}) EXPECT_FALSE(main.Action(hidden)->isVisible()) << hidden;

  EXPECT_EQ(main.SidePanel()->windowTitle().toStdString(), "Options");
  std::vector<std::string> items;
  for (QLabel* section : main.SideSections()) {
    std::string line = section->text().toStdString() + ":";
    // Each button carries the title of its section as a property. Buttons are grouped by comparing
    // that with the heading's text, so a button with a misspelt section would be missing from the
    // list.
    for (auto* b : main.SidePanel()->findChildren<QToolButton*>())
      if (b->property("section").toString() == section->text()) line += " [" + b->text().toStdString() + "]";
    items.push_back(line);
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Manage Companies: [Add] [Change] [Display]",
                                             "Manage Contacts: [Add] [Change] [Display] [Delete]",
                                             "Miscellaneous: [Refresh Data] [Manage Columns]"}));
  EXPECT_EQ(main.SidePanel()->width(), 142);

  std::vector<std::string> panels;
  for (int i = 0; i < 6; ++i) panels.push_back(Text(main.Panel(i)));
  // The last panel shows the fixed clock, day before month: 9 March 2017, 08:05. The count is 0
  // because no data modules were given to this window.
  EXPECT_EQ(panels, (std::vector<std::string>{"Ready", "Count: 0", "Caps", "Num", "Ins", "09/03/2017 08:05"}));
  EXPECT_EQ(main.Panel(1)->width(), 100);
  EXPECT_TRUE(main.Panel(1)->font().bold());
  EXPECT_EQ(main.minimumSize(), QSize(966, 600));
}

// --- The program ---------------------------------------------------------------------------------------

class MainWindowProgram : public WindowedProgramTest {};

TEST_F(MainWindowProgram, FreshFolderWithTheMarkerShowsTheWindowAndExitsOnlyAfterYes) {
  // The marker takes the folder's version as the program's, so only "/fr"
  // makes the tables of a fresh folder.
  Touch("sch");
  // The first exit is answered with No and the second with Yes; a third question would go beyond
  // the list.
  boxes_.Answers = {TMessageButton::No, TMessageButton::Yes};
  // The checks sit in a callback, so this flag proves that they were run at all.
  bool ran = false;
  const int status = RunProgram({"/fr"}, [&](TfrmMain& main) {
    ran = true;
    EXPECT_TRUE(Exists("company.dat"));
    EXPECT_TRUE(Exists("version.chk"));
    EXPECT_EQ(main.windowTitle().toStdString(), "QUILM Brask Professional 2017.3.01 - The Sample Company");
    EXPECT_EQ(Text(main.Panel(0)), "Ready - Directory: " + [this] {
      std::string upper = dir_;
      // toupper is undefined for negative values, so each character passes through unsigned char.
      // The folder name is expected in capitals in the status bar.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return upper;
    }() + ", User: d");
    EXPECT_EQ(QApplication::style()->name().toStdString(), "fusion");
    testing::Screenshot(&main, "main_window.png");

    // The About box from the Help menu.
    bool about = false;
    // The handler must be set before the menu click, because the click does not return until the
    // modal box has closed.
    WhenModal([&](QWidget* w) {
      about = true;
      auto* box = dynamic_cast<TfrmAbout*>(w);
      // A plain EXPECT with a test for null, not an ASSERT: leaving early would skip the Escape
      // below, and the box would stay open and hold up the program.
      EXPECT_NE(box, nullptr);
      if (box != nullptr) {
        EXPECT_EQ(box->windowTitle().toStdString(), "About This Program");
        EXPECT_EQ(Text(box->lblCompanyName), "The Sample Company");
        // The About box shows the version with a trailing blank; the splash below is given it
        // without one.
        EXPECT_EQ(Text(box->lblVersion), "2017.3.01 ");
        testing::Screenshot(box, "about.png");
      }
      QTest::keyClick(w, Qt::Key_Escape);
    });
    ClickMenu(main, "mnuHelpMenu", "mnuAbout");
    EXPECT_TRUE(about);

    // No keeps everything as it was.
    ClickMenu(main, "mnuFileMenu", "mnuExit");
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Confirm: Are you sure you want to exit?"}));
    EXPECT_EQ(boxes_.Shown.back().Default, TMessageButton::No);
    // rfind from position 0 is a "starts with" test: the status text must not have changed to the
    // closing message.
    EXPECT_EQ(Text(main.Panel(0)).rfind("Ready - Directory: ", 0), 0u);
    // The query still works after No, so the data was not closed before the question was answered.
    EXPECT_EQ(Count("select count(*) from company"), 0);
    // Yes closes every file and ends the program.
    ClickMenu(main, "mnuFileMenu", "mnuExit");
    EXPECT_FALSE(main.isVisible());
    EXPECT_EQ(Text(main.Panel(0)), "Closing files ... Please wait");
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(status, 0);
  // Two questions, one for each exit, and no other message during the whole run.
  EXPECT_EQ(BoxesShown().size(), 2u);
  // The grid writes its rows into files with this prefix, and none may be left behind after the
  // exit.
  EXPECT_TRUE(FilesStartingWith("nc").empty());
  EXPECT_TRUE(Exists("ovbrask.ini"));
}

class Splash : public WindowedProgramTest {};

TEST_F(Splash, ShowsVersionTextsAndGaugeAndPassesErrorsToBoxes) {
  // The view is driven directly, without the program, so each call can be checked against the form
  // it changes.
  TSplashView view(ProgramState());
  // There is no form before ShowSplash and none after CloseSplash, so callers of Splash() have to
  // expect null.
  EXPECT_EQ(view.Splash(), nullptr);
  view.ShowSplash("2017.3.01");
  TfrmAbout* splash = view.Splash();
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(splash->isVisible());
  EXPECT_EQ(splash->windowTitle().toStdString(), "About This Program");
  EXPECT_EQ(Text(splash->lblCompanyName), "Loading Files...");
  EXPECT_EQ(Text(splash->lblVersion), "2017.3.01");
  EXPECT_FALSE(splash->gauPrg->isTextVisible());
  view.SetStatusText("Opening Data Files ...");
  view.SetProgress(40);
  EXPECT_EQ(Text(splash->lblCompanyName), "Opening Data Files ...");
  EXPECT_EQ(splash->gauPrg->value(), 40);
  // Errors and warnings go to message boxes and do not replace the status text.
  view.ShowError("Unable to create temporary directory /x");
  view.ShowWarning("Unable to open all data files");
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Error: Unable to create temporary directory /x",
                                                    "Warning: Unable to open all data files"}));
  view.CloseSplash();
  EXPECT_EQ(view.Splash(), nullptr);
}

TEST_F(Splash, EmptyFolderStartsThroughTheSplashAndTheExitMarkerSkipsTheQuestion) {
  const int status = RunProgram({}, [&](TfrmMain& main) {
    EXPECT_TRUE(main.isVisible());
    // The marker is created only once the program is running, which shows that it is looked for at
    // the exit and not remembered from the start.
    Touch("mq2017.dpr");
    main.close();
    EXPECT_FALSE(main.isVisible());
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(BoxesShown().empty());  // no login (every level 9), no question
  const std::vector<std::string> expected = {"Creating Common Data Module ...", "Creating Query Module ...",
                                             "Closing Queries ...", "Opening Data Files ...",
                                             "Opening PREFER.DAT...", "Opening Report Files ..."};
  // Other texts may come in between, so each expected one is only searched for here; the order is
  // checked separately below.
  for (const std::string& text : expected)
    EXPECT_NE(std::find(splash_texts_.begin(), splash_texts_.end(), text), splash_texts_.end()) << text;
  // The order of start-up's own steps.
  std::vector<std::string> steps;
  // Keeps the expected texts in the order they were shown and drops all others. PREFER.DAT is left
  // out, so its place among the steps is not fixed. A step shown twice would appear twice and fail
  // the comparison.
  for (const std::string& t : splash_texts_)
    if (std::find(expected.begin(), expected.end(), t) != expected.end() && t.find("PREFER") == std::string::npos)
      steps.push_back(t);
  EXPECT_EQ(steps, (std::vector<std::string>{"Creating Common Data Module ...", "Creating Query Module ...",
                                             "Closing Queries ...", "Opening Data Files ...",
                                             "Opening Report Files ..."}));
  // Ten characters, with the trailing blank, and eleven zero bytes make 21 bytes. The zeros are
  // built by count, since a plain literal would end at the first one.
  EXPECT_EQ(ReadAll(dir_ + "/version.chk"), std::string("2017.3.01 ") + std::string(11, '\0'));
  EXPECT_TRUE(FilesStartingWith("nc").empty());
}

TEST_F(MainWindowProgram, AFailedOrCancelledLoginEndsTheProgramWithAnErrorStatus) {
  Touch("mq2017.dpr");
  // A first complete run creates the tables, so that the access level can be changed in them.
  ASSERT_EQ(RunProgram({}, [](TfrmMain& main) { main.close(); }), 0);
  components::TBRDBQuery q(nullptr);
  q.SetSessionName("Default");
  q.SetDatabaseName("MyData");
  q.SQL().SetText("update mnmodcod set modaccess=0 where modcode='99999' and modcodesub='0'");
  q.ExecSQL();
  // An update that matches no row is not an error in SQL. Without this check the second run would
  // simply start without a login, and the cause would be hard to see.
  ASSERT_EQ(q.RowsAffected(), 1);
  bool asked = false;
  // Cancels the login as soon as it appears. It has to be set before RunProgram, which would
  // otherwise wait in the modal form.
  WhenModal([&](QWidget* w) {
    asked = true;
    EXPECT_EQ(w->windowTitle().toStdString(), "Module Access Verification");
    if (auto* cancel = w->findChild<QPushButton*>(QStringLiteral("cmdCancel"))) QTest::mouseClick(cancel, Qt::LeftButton);
  });
  // If the callback is reached at all, the window must not have been activated.
  const int status = RunProgram({}, [](TfrmMain& main) { EXPECT_FALSE(main.Logic().ActivationDone()); });
  EXPECT_TRUE(asked);
  EXPECT_NE(status, 0);
}

TEST_F(MainWindowProgram, SwitchesReachTheStyle) {
  Touch("mq2017.dpr");
  // One start of the program: its arguments, the style it must end up with, and whether the
  // extended borders stay on.
  struct TCase {
    std::vector<std::string> Arguments;
    const char* Style;
    bool ExtendedBorders;
  };
  // The switches ignore case and are read from left to right. In the fifth case "/fr" comes first,
  // so "/notheme" after it has no effect and the style stays fusion; in the sixth the order is
  // reversed and the style changes.
  const TCase cases[] = {
      {{}, "fusion", true},
      {{"/notheme"}, "windows", true},
      {{"/NoTheme", "/noeb"}, "windows", false},
      {{"/noeb"}, "fusion", false},
      {{"/fr", "/notheme"}, "fusion", true},  // "/fr" ends the scan
      {{"/NOTHEME", "/fr"}, "windows", true},
  };
  for (const TCase& c : cases) {
    std::string style;
    bool borders = false;
    EXPECT_EQ(RunProgram(c.Arguments,
                         [&](TfrmMain& main) {
                           // Both values are copied while the window exists, because it can't be
                           // asked once RunProgram has returned.
                           style = QApplication::style()->name().toStdString();
                           borders = main.property("braskExtendedBorders").toBool();
                           main.close();
                         }),
              0);
    // The message gives the number of arguments as a hint to which case failed.
    EXPECT_EQ(style, c.Style) << c.Arguments.size();
    EXPECT_EQ(borders, c.ExtendedBorders) << c.Arguments.size();
  }
}

TEST_F(MainWindowProgram, WindowPlacementComesBackAtTheNextStart) {
  Touch("mq2017.dpr");
  QRect saved;
  ASSERT_EQ(RunProgram({},
                       [&](TfrmMain& main) {
                         // A place the screen can hold whatever its size (the window
                         // may be wider than an offscreen screen).
                         const QRect screen = main.screen()->geometry();
                         // Ten pixels are left free at the right edge. A screen 1280 wide gives a
                         // left edge of 304, one 800 wide gives -176, so the stored position may
                         // well be negative.
                         main.setGeometry(screen.width() - 966 - 10, 3, 966, 600);
                         // Gives the window system time to apply the move before the rectangle is
                         // read.
                         QTest::qWait(50);
                         saved = main.normalGeometry();
                         main.close();
                       }),
            0);
  const TIniFile ini(dir_ + "/ovbrask.ini");
  EXPECT_EQ(ini.ReadInteger("frmMain", "Left", -1), saved.x());
  EXPECT_EQ(ini.ReadInteger("frmMain", "Top", -1), saved.y());
  // Right and Bottom are stored as position plus size, one more than QRect's own right() and
  // bottom(). Reading them with those functions would shrink the window by a pixel at each start.
  EXPECT_EQ(ini.ReadInteger("frmMain", "Right", -1), saved.x() + saved.width());
  EXPECT_EQ(ini.ReadInteger("frmMain", "Bottom", -1), saved.y() + saved.height());
  // The default is the opposite of what is expected, so a missing key fails the check, as -1 does
  // for the numbers above.
  EXPECT_FALSE(ini.ReadBool("frmMain", "Maximized", true));
  QRect restored;
  ASSERT_EQ(RunProgram({},
                       [&](TfrmMain& main) {
                         // Read before closing, as the window was placed by the program itself and
                         // not by the test.
                         restored = main.geometry();
                         main.close();
                       }),
            0);
  EXPECT_EQ(restored, saved);
}

// --- Placement on a plain window ---------------------------------------------------------------------

class WindowPlacementForm : public testing::WindowTest {};

TEST_F(WindowPlacementForm, MaximisedKeepsItsNormalRectangleAndOpensOverTheDesktop) {
  const std::string path = dir_ + "/ovbrask.ini";
  QRect normal;
  {
    QWidget form;
    // No SaveKey is set here, so the section takes its name from the form's object name. The
    // second form below has no name and sets the key itself.
    form.setObjectName(QStringLiteral("frmMain"));
    // The form owns the component as its child and deletes it, so there is no delete here.
    auto* size = new TFormSize(&form);
    size->SaveName = path;
    // A fixed desktop makes the maximised rectangle below independent of the screen the test runs
    // on.
    size->SetDesktopSize({1280, 1024});
    size->Load();
    form.setGeometry(50, 60, 400, 300);
    form.show();
    // Taken before maximising, because this is the rectangle that has to be stored.
    normal = form.geometry();
    form.showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isMaximized(); }, 5000));
  }  // the form goes: its placement is written
  const TIniFile ini(path);
  // The whole text is compared, so an additional key would fail too. At 50, 60 with 400 by 300 the
  // lines are Left=50, Top=60, Right=450 and Bottom=360.
  EXPECT_EQ(ini.Text(), "[frmMain]\nLeft=" + std::to_string(normal.x()) + "\nTop=" + std::to_string(normal.y()) +
                            "\nRight=" + std::to_string(normal.x() + normal.width()) +
                            "\nBottom=" + std::to_string(normal.y() + normal.height()) + "\nMaximized=1\n");
  QWidget again;
  auto* size = new TFormSize(&again);
  size->SaveKey = "frmMain";
  size->SaveName = path;
  size->SetDesktopSize({1280, 1024});
  size->Load();
  // A maximised form opens over the full desktop size, not at the stored normal rectangle.
  EXPECT_EQ(again.geometry(), QRect(0, 0, 1280, 1024));
  EXPECT_TRUE(again.windowState() & Qt::WindowMaximized);
}

TEST_F(WindowPlacementForm, OnlyAFormAndOnlyOnce) {
  QWidget form;
  // With a parent this widget is no window of its own, which is what the constructor refuses.
  QWidget child(&form);
  try {
    TFormSize bad(&child);
    // Reached only when nothing was thrown; FAIL then ends the test.
    FAIL() << "a control got a placement";
  } catch (const EFormSizeError& e) {
    EXPECT_STREQ(e.what(), "Control parent must be a form!");
  }
  // The first one stays with the form as its child, and that is how the second attempt can find
  // it.
  new TFormSize(&form);
  try {
    // When the constructor throws, the language frees the memory of the new object, so nothing is
    // left to delete.
    new TFormSize(&form);
    FAIL() << "a second placement";
  } catch (const EFormSizeError& e) {
    EXPECT_STREQ(e.what(), "The form already contains a TFormSize component");
  }
}

}  // namespace
}  // namespace brask::shell
