// The main window over a program folder of N companies with one contact
// each (the tables made by the program's own code, the rows appended
// through the engine's cursor), in phases:
//
//   main_window_bench [--rows=N] [--keep=<dir>]
//
//   script      the grid script's SELECT INTO alone (a query of its own)
//   open        the live "select * from" the scratch table alone
//   fill        the first screen's rows read (TPagedGridRows, 40 rows)
//   fill-end    the last screen's rows read (a jump to the end)
//   fill-all    every row read (TGridRows), for comparison
//   shown       from the main window's show() to its first activation
//               done and painted (login skipped by the marker): the
//               script, the open, the columns, the fill and the paint
//   refresh     Refresh Data without its message (the script again,
//               relocated on the current row)
//   delete-row  one row of the grid's copy deleted (no re-run)
//
// N = 0 measures the window with an empty grid.
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/common_routines.h"
#include "app/shell/data_modules.h"
#include "app/shell/form_factory.h"
#include "app/shell/main_grid_logic.h"
#include "app/shell/main_grid_widget.h"
#include "app/shell/main_window.h"
#include "app/shell/module_access.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "bench/table_filler.h"
#include "components/brdb_database.h"
#include "components/brdb_engine_component.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "engine/public/cursor.h"
#include "platform/dataset/data_source.h"
#include "ui/grid_rows.h"
#include "ui/paged_grid_rows.h"

namespace {

using namespace brask;
using Clock = std::chrono::steady_clock;

// Milliseconds since `from`, with fractions. The clock is a steady one, so a change of the system
// time during a phase cannot distort it.
double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// Each character advances the caller's seed by one multiply-and-add step, wrapping modulo 2^64.
// The digit comes from the bits above 33 because the low bits of such a generator repeat after
// short periods.
std::string Digits(uint64_t& seed, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    s += static_cast<char>('0' + (seed >> 33) % 10);
  }
  return s;
}

// Takes the same step on the same seed as Digits(), so the two share one sequence: adding,
// dropping or resizing a field in Fill() changes every value drawn after it.
std::string Letters(uint64_t& seed, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    s += static_cast<char>('a' + (seed >> 33) % 26);
  }
  return s;
}

// Appends the rows through exclusive cursors, which close when their fillers leave scope. All are
// closed on return, before main() opens the tables through the data modules.
void Fill(const std::string& dir, int rows) {
  brdb::TDataDirectory& db = *components::GetDefaultSession()->OpenDatabase(dir)->Handle();
  // A fixed start, so that runs of the same build fill their folders with the same texts and their
  // timings can be compared.
  uint64_t seed = 20170301;
  {
    // The inner scope closes the cursors of these two small tables before the large ones are
    // opened.
    brask::bench::TTableFiller area(db, "area");
    for (int i = 1; i <= 50; ++i) {
      area.Begin();
      area.Int("record", i);
      area.Text("name", "Area " + Letters(seed, 6));
      area.Append();
    }
    brask::bench::TTableFiller business(db, "business");
    for (int i = 1; i <= 30; ++i) {
      business.Begin();
      business.Int("record", i);
      business.Text("name", "Business " + Letters(seed, 8));
      business.Append();
    }
  }
  brask::bench::TTableFiller company(db, "company");
  brask::bench::TTableFiller contact(db, "contact");
  for (int i = 1; i <= rows; ++i) {
    // One record buffer serves all rows of a filler, so Begin() has to reset it before the fields
    // are set; otherwise values of the previous row could remain.
    company.Begin();
    company.Int("record", i);
    company.Text("name", Letters(seed, 3) + " " + Letters(seed, 10) + " Sdn Bhd");
    company.Text("add1", Digits(seed, 3) + " Jalan " + Letters(seed, 9));
    company.Text("add2", "Taman " + Letters(seed, 8));
    company.Text("tel1", "03-" + Digits(seed, 8));
    company.Text("tel2", "03-" + Digits(seed, 8));
    company.Text("fax", "03-" + Digits(seed, 8));
    company.Text("email", "info@" + Letters(seed, 8) + ".com");
    company.Text("postcode", Digits(seed, 5));
    company.Int("townrecno", 1 + i % 2);
    // Stays within the 50 area records made above: i = 49 gives 50, i = 50 gives 1. The next line
    // does the same for the 30 business records, so changing either loop's limit means changing
    // its divisor here.
    company.Int("arearecno", 1 + i % 50);
    company.Int("busirecno", 1 + i % 30);
    company.Append();
    contact.Begin();
    contact.Int("record", i);
    // Ties the contact to the company appended just before it, which has the same number.
    contact.Int("corecno", i);
    contact.Text("name", Letters(seed, 6) + " " + Letters(seed, 8));
    contact.Text("hphone", "012-" + Digits(seed, 7));
    contact.Text("email", Letters(seed, 7) + "@" + Letters(seed, 6) + ".com");
    contact.Append();
  }
}

}  // namespace

// Returns 0 when all phases ran, 1 after an exception and 2 for an unknown argument, which is
// refused before any folder is made.
int main(int argc, char** argv) {
  int rows = 100000;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) {
      // Text that is not a number gives 0, which is the run with an empty grid.
      rows = std::atoi(argv[i] + 7);
    } else if (std::strncmp(argv[i], "--keep=", 7) == 0) {
      keep = argv[i] + 7;
    } else {
      std::fprintf(stderr, "usage: main_window_bench [--rows=N] [--keep=<dir>]\n");
      return 2;
    }
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt picks its platform while the application object is constructed, so the variable is set
  // first. The 0 passed to setenv keeps a platform already chosen in the environment.
  QApplication app(argc, argv);
  components::InitializeComponents();
  char pattern[] = "/tmp/brask_window_bench_XXXXXX";
  // mkdtemp() replaces the X's in `pattern` in place and creates the folder; a folder given with
  // --keep is created further down if need be.
  const std::string dir = keep.empty() ? std::string(::mkdtemp(pattern)) : keep;
  int rc = 0;
  try {
    using namespace brask::shell;
    std::filesystem::create_directories(dir);
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
    TProgramState& state = ProgramState();
    state.DataDir = dir;
    {
      // The engine as start-up sets it.
      components::TBRDBEngine* engine = components::GetEngine();
      // The buffer settings are made with the engine inactive and before the session is activated
      // below.
      engine->SetActive(false);
      engine->SetCreateTempTablesInDatabase(true);
      engine->SetMaxTableDataBufferCount(32768);
      engine->SetMaxTableDataBufferSize(131072);
      engine->SetMaxTableIndexBufferCount(32768);
      engine->SetMaxTableIndexBufferSize(131072);
      engine->SetMaxTableBlobBufferCount(32768);
      engine->SetMaxTableBlobBufferSize(131072);
    }
    state.VersionText = "2017.3.01 ";
    components::GetDefaultSession()->SetActive(true);
    components::GetDefaultSession()->AddPassword(state.Settings.TablePassword);
    auto t0 = Clock::now();
    // A kept folder that already has its company table is reused as it is, and --rows then adds
    // nothing; another size needs another folder.
    if (!std::filesystem::exists(std::filesystem::path(dir) / "company.dat")) {
      CreateBaseTables(dir);
      CreateSeededTables(dir);
      Fill(dir, rows);
    }
    // The marker for skipping the login: an empty file, written on every run and in place before
    // the window is shown.
    std::ofstream(dir + "/sch") << "";
    std::printf("folder       %d companies and contacts ready in %.0f ms\n", rows, Ms(t0));

    TDataModules modules(dir);
    OpenTables(*modules.Mod, "all", true);
    {
      // The script's two statements on their own.
      const std::string scratch = MakeScratchTableName(dir);
      const std::string script = GridScript(scratch);
      // The first line break parts the two statements, and split + 2 skips its two characters: for
      // "A\r\nB" split is 1, giving "A" and "B".
      const size_t split = script.find("\r\n");
      {
        components::TBRDBQuery into(nullptr);
        into.SetSessionName("Default");
        into.SetDatabaseName("MyData");
        into.SQL().SetText(script.substr(0, split));
        t0 = Clock::now();
        into.ExecSQL();
        // Taken before Close() and Unprepare(), so that releasing the query is not counted.
        const double ms = Ms(t0);
        into.Close();
        into.Unprepare();
        std::printf("script       %.0f ms (SELECT INTO of %d rows, %.0f KiB data file)\n", ms, into.RowsAffected(),
                    std::filesystem::file_size(dir + "/" + scratch) / 1024.0);
      }
      components::TBRDBQuery live(nullptr);
      live.SetSessionName("Default");
      live.SetDatabaseName("MyData");
      live.SetRequestLive(true);
      live.SQL().SetText(script.substr(split + 2));
      t0 = Clock::now();
      live.Open();
      std::printf("open         %.1f ms (live result of %d rows)\n", Ms(t0), live.RecordCount());
      data::TDataSource source(nullptr);
      source.SetDataSet(&live);
      ui::TPagedGridRows page;
      page.SetColumns({"coname", "conname", "hphone", "tel1", "tel2", "fax", "email"});
      t0 = Clock::now();
      // Attaching the source is timed together with the reads. The texts are discarded, since
      // asking for them is what matters.
      page.SetDataSource(&source);
      for (int r = 0; r < 40; ++r)
        for (int c = 0; c < page.ColumnCount(); ++c) (void)page.Text(r, c);
      std::printf("fill         %.1f ms (first 40 rows, %lld page read)\n", Ms(t0),
                  static_cast<long long>(page.PagesRead()));
      t0 = Clock::now();
      const int last = page.RowCount() - 1;
      // With 100000 rows this reads 99960 to 99999; with 25 it starts at 0 and reads them all;
      // with none, last is -1 and nothing is read.
      for (int r = std::max(0, last - 39); r <= last; ++r)
        for (int c = 0; c < page.ColumnCount(); ++c) (void)page.Text(r, c);
      std::printf("fill-end     %.1f ms (last 40 rows: a jump to the end)\n", Ms(t0));
      // Detached so that the next measurement has the source to itself.
      page.SetDataSource(nullptr);
      {
        // What reading every row would cost (the grid rows of the other
        // windows).
        ui::TGridRows all;
        all.SetColumns({{"coname", ""}, {"conname", ""}, {"hphone", ""}, {"tel1", ""}, {"tel2", ""}, {"fax", ""},
                        {"email", ""}});
        t0 = Clock::now();
        all.SetDataSource(&source);
        std::printf("fill-all     %.0f ms (every row read, for comparison)\n", Ms(t0));
      }
      // The result is closed before the files of its scratch table are deleted.
      live.Close();
      DeleteTableFiles(scratch, dir);
    }

    TFormFactory forms;
    TModuleAccess access(*modules.Mod, state, forms);
    SetAccessCheck(&access);
    {
      TfrmMain main(state, forms);
      // The window gets plain pointers; `modules` keeps ownership and outlives it, being declared
      // in the enclosing scope.
      main.SetModules(modules.Mod.get(), modules.Qry.get());
      main.resize(1200, 800);
      t0 = Clock::now();
      // Activation finishes while events are processed, so the loop below pumps them until the
      // logic reports it done. There is no time limit.
      main.show();
      while (!main.Logic().ActivationDone()) QApplication::processEvents();
      main.repaint();
      QApplication::processEvents();
      std::printf("shown        %.0f ms (window shown, grid loaded and painted; %s)\n", Ms(t0),
                  main.Panel(1)->text().toStdString().c_str());
      // An empty grid has no row to relocate or delete.
      if (rows > 0) {
        main.Grid().Logic().Refresh(false);  // warms nothing: each run makes its copy anew
        t0 = Clock::now();
        main.Grid().Logic().Refresh(false);
        main.repaint();
        std::printf("refresh      %.0f ms (script again, row relocated, painted)\n", Ms(t0));
        t0 = Clock::now();
        modules.Mod->qryContacts->Delete();
        // Has to come before the print below, which reads the panel's text.
        main.Grid().Logic().ShowCount();
        main.repaint();
        std::printf("delete-row   %.1f ms (the grid's copy only; %s)\n", Ms(t0),
                    main.Panel(1)->text().toStdString().c_str());
      }
      std::ofstream(dir + "/mq2017.dpr") << "";
      main.close();
    }
    // `access` is a local object, so the global pointer to it is cleared before it goes out of
    // scope, and after the window is gone.
    SetAccessCheck(nullptr);
    FreeSharedQuery();
  } catch (const std::exception& e) {
    // The objects of the try block are already destroyed here, and the clean-up below still runs.
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  components::FinalizeComponents();
  // Only the temporary folder is removed, and only once the components are finalized; a kept one
  // stays for the next run.
  if (keep.empty()) std::filesystem::remove_all(dir);
  return rc;
}
