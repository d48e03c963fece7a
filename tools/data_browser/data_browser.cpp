// brask_data_browser: shows one table of a data directory in a grid with a
// form of its fields beside it and a navigator above, for trying the data
// layer by hand (the window is TBrowserWindow).
//
//   brask_data_browser <dir> <table> [--make-sample] [--screenshot <file.png>]
//
// --make-sample creates the table in <dir> with a few hundred made-up
// contacts first (when it does not exist yet); --screenshot saves a picture
// of the window once it is shown and quits.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "components/brdb_database.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "components/components_unit.h"
#include "engine/public/cursor.h"
#include "engine/public/engine.h"
#include "engine/public/field_types.h"
#include "tools/data_browser/browser_window.h"
#include "ui/data_grid.h"
#include "ui/qt_message_dialogs.h"
#include "ui/ui_application_hooks.h"

namespace {

using namespace brask;

// Creates the table through an engine cursor, then fills it through a TBRDBTable. Every value is
// computed from the row index, so each run produces the same 240 rows.
void MakeSample(components::TBRDBDatabase* db, const std::string& table) {
  brdb::TCreateTableArgs args;
  struct TColumn {
    const char* name;
    uint8_t type;
    uint8_t sub;
    uint16_t size;
  };
  const TColumn columns[] = {{"Name", brdb::kTypeString, 0, 40},        {"Company", brdb::kTypeString, 0, 40},
                        {"Town", brdb::kTypeString, 0, 30},        {"Born", brdb::kTypeDate, 0, 0},
                        {"Customer", brdb::kTypeBoolean, 0, 0},    {"Visits", brdb::kTypeInteger, 0, 0},
                        {"Notes", brdb::kTypeBlob, brdb::kSubTypeMemo, 0}};
  // Incremented before use, so fields are numbered from 1: Name is 1 and Notes is 7.
  uint16_t number = 0;
  for (const TColumn& s : columns) {
    brdb::TFieldDefinition f;
    f.FieldNumber = ++number;
    f.Name = s.name;
    f.DataType = s.type;
    f.SubType = s.sub;
    f.Size = s.size;
    args.Fields.push_back(f);
  }
  args.Indexes = {brdb::TIndexDescriptor()};
  brdb::TDataCursor creator(*db->Handle());
  creator.SetExclusive(true);
  creator.SetTableName(table);
  creator.CreateTable(args);

  const char* first[] = {"Anna", "Ben", "Carla", "David", "Eva", "Frank", "Greta", "Hugo", "Ines", "Jonas"};
  const char* last[] = {"Meyer", "Okafor", "Lindqvist", "Santos", "Novak", "Tanaka", "Brennan", "Haddad"};
  const char* companies[] = {"Northwind Tools", "Blue Harbour Ltd", "Keller & Sons", "Orchard Bakery", "Atlas Freight"};
  const char* towns[] = {"Leeds", "York", "Bristol", "Ely", "Bath", "Hull"};
  components::TBRDBTable t(nullptr);
  t.SetDatabaseName(db->DatabaseName());
  t.SetTableName(table);
  t.Open();
  for (int i = 0; i < 240; ++i) {
    t.Append();
    // The first name changes with every row and the last name every ten rows: row 13 is David
    // Okafor. The 80 combinations repeat from row 80, so each full name occurs three times.
    t.FieldByName("Name")->SetAsString(std::string(first[i % 10]) + " " + last[(i / 10) % 8]);
    // 7 shares no factor with 5, so five consecutive rows use all five companies, in the index
    // order 0, 2, 4, 1, 3. The towns work the same way with 5 and 6.
    t.FieldByName("Company")->SetAsString(companies[(i * 7) % 5]);
    t.FieldByName("Town")->SetAsString(towns[(i * 5) % 6]);
    // Stays within 20000 to 31999: row 87 gives 31919, and row 88 wraps round to 20056.
    t.FieldByName("Born")->SetAsDateTime(20000 + (i * 137) % 12000);
    t.FieldByName("Customer")->SetAsBoolean(i % 3 != 0);
    t.FieldByName("Visits")->SetAsInteger((i * 13) % 40);
    // Only 60 of the 240 rows get a note; the others never have the field set.
    if (i % 4 == 0) t.FieldByName("Notes")->SetAsString("Met at the spring fair.\nPrefers e-mail.");
    t.Post();
  }
}

// The result becomes the exit code, so a wrong command line (2) can be told from a failed run (1).
int Usage() {
  std::fprintf(stderr, "usage: brask_data_browser <dir> <table> [--make-sample] [--screenshot <file.png>]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Brask data browser"));
  // Read from QApplication rather than argv because Qt has by then removed the options it handles
  // itself. Index 0 is the program, so a directory and a table make at least three entries.
  const QStringList args = QApplication::arguments();
  if (args.size() < 3) return Usage();
  const std::string dir = args[1].toStdString();
  const std::string table = args[2].toStdString();
  bool makeSample = false;
  QString screenshot;
  for (int i = 3; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--make-sample")) {
      makeSample = true;
    } else if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) {
      // Steps over the file name so the loop doesn't take it for an option. A trailing
      // --screenshot without a name fails the bounds check and ends in Usage.
      screenshot = args[++i];
    } else {
      return Usage();
    }
  }

  components::InitializeComponents();
  int rc = 0;
  {
    // The inner block ends before FinalizeComponents, so the window, the table and the hooks are
    // destroyed while the components are still initialized. The hooks refer to dialogs and are
    // therefore declared after it.
    ui::TQtMessageDialogs dialogs;
    ui::TUiApplicationHooks hooks(dialogs);
    try {
      std::filesystem::create_directories(dir);
      components::TBRDBDatabase* db = components::GetDefaultSession()->OpenDatabase(dir);
      // An existing data file is left alone, so repeating --make-sample neither recreates the
      // table nor adds rows.
      if (makeSample && !std::filesystem::exists(std::filesystem::path(dir) / (table + ".dat")))
        MakeSample(db, table);
      // An encrypted table asks for its password by name.
      tools::InstallTablePasswordPrompt(*components::GetDefaultSession(), table);
      // Declared before the window, which keeps a reference to it, so the window is destroyed
      // first. The password prompt is already installed because opening the table may need it.
      components::TBRDBTable ds(nullptr);
      ds.SetDatabaseName(db->DatabaseName());
      ds.SetTableName(table);
      ds.Open();
      tools::TBrowserWindow window(ds, &dialogs);
      window.setWindowTitle(QStringLiteral("%1 - %2").arg(QString::fromStdString(table), QString::fromStdString(dir)));
      window.resize(1100, 560);
      window.show();
      window.Grid()->resizeColumnsToContents();
      if (!screenshot.isEmpty()) {
        ds.MoveBy(3);
        // The timer can fire only once exec below runs the event loop, which gives the window half
        // a second to be laid out and painted. The captured locals outlive that loop.
        QTimer::singleShot(500, &window, [&] {
          QPixmap shot = window.screen()->grabWindow(window.winId());
          // Some platforms don't let a program read the screen and return a null pixmap; the
          // widget is then rendered directly.
          if (shot.isNull()) shot = window.grab();
          if (!shot.save(screenshot)) rc = 1;
          QApplication::quit();
        });
      }
      const int result = QApplication::exec();
      // A failed save has already set rc to 1, and the 0 that quit makes exec return must not
      // overwrite it.
      if (rc == 0) rc = result;
      // Called inside the try while the table is still open, so an exception from it is printed
      // and turns the exit code into 1.
      ds.CheckBrowseMode();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      rc = 1;
    }
  }
  components::FinalizeComponents();
  return rc;
}
