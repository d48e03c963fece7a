// How a grid over a large real table behaves: the time to fill its rows
// (one walk of the dataset), the memory the rows take, the time the view
// needs to show them, and the cost of moving through them.
//
//   ui_bench [--rows=N] [--keep=<dir>]
//
// Builds a table of N rows (default 100000) in a scratch directory
// through the engine's cursor, then measures over the table dataset:
//   walk       the dataset walked with controls disabled, nothing kept
//   fill       TGridRows reading every row (controls disabled)
//   memory     the rows' cache (texts, offsets, bookmarks, search index)
//              and the heap growth the fill caused
//   view       a grid view (offscreen) set on the source, shown and painted
//   select     the view's row moving the dataset, per move (random rows)
//   scroll     the dataset moving by one record with the grid following
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "components/brdb_database.h"
#include "components/brdb_dataset.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "engine/public/cursor.h"
#include "engine/public/engine.h"
#include "engine/public/field_types.h"
#include "platform/dataset/data_source.h"
#include "ui/data_grid.h"
#include "ui/grid_rows.h"

namespace {

using namespace brask;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;  // small blocks and mapped large ones
}

class TBenchTable : public components::TBRDBDataSet {
 public:
  TBenchTable(components::TBRDBDatabase* db, std::string table)
      : TBRDBDataSet(nullptr), db_(db), table_(std::move(table)) {}
  ~TBenchTable() override {
    Destroying();
    try {
      Close();
    } catch (...) {
    }
  }

 protected:
  brdb::TDataCursor* CreateCursor() override {
    auto c = std::make_unique<brdb::TDataCursor>(*db_->Handle());
    c->SetTableName(table_);
    c->OpenCursor();
    return c.release();
  }

 private:
  components::TBRDBDatabase* db_;
  std::string table_;
};

void MakeTable(components::TBRDBDatabase* db, int rows) {
  brdb::TCreateTableArgs args;
  const struct {
    const char* name;
    uint8_t type;
    uint16_t size;
  } columns[] = {{"Name", brdb::kTypeString, 40},  {"Company", brdb::kTypeString, 40}, {"Town", brdb::kTypeString, 30},
               {"Visits", brdb::kTypeInteger, 0}, {"Born", brdb::kTypeDate, 0},       {"Customer", brdb::kTypeBoolean, 0}};
  uint16_t number = 0;
  for (const auto& s : columns) {
    brdb::TFieldDefinition f;
    f.FieldNumber = ++number;
    f.Name = s.name;
    f.DataType = s.type;
    f.Size = s.size;
    args.Fields.push_back(f);
  }
  args.Indexes = {brdb::TIndexDescriptor()};
  {
    brdb::TDataCursor creator(*db->Handle());
    creator.SetExclusive(true);
    creator.SetTableName("contacts");
    creator.CreateTable(args);
  }

  brdb::TDataCursor c(*db->Handle());
  c.SetTableName("contacts");
  c.OpenCursor();
  // Large enough for any record: the cursor reads and writes its own length.
  std::vector<uint8_t> record(65536, 0);
  const char* towns[] = {"Leeds", "York", "Bristol", "Ely", "Bath", "Hull"};
  for (int i = 0; i < rows; ++i) {
    c.InitRecord(record.data());
    const std::string name = "Contact number " + std::to_string(i + 1);
    const std::string company = "Company " + std::to_string(i % 977);
    const int32_t visits = i % 50;
    const int32_t born = 715000 + i % 20000;
    const int16_t customer = static_cast<int16_t>(i % 2);
    c.SetFieldData(1, record.data(), name.c_str());
    c.SetFieldData(2, record.data(), company.c_str());
    c.SetFieldData(3, record.data(), towns[i % 6]);
    c.SetFieldData(4, record.data(), &visits);
    c.SetFieldData(5, record.data(), &born);
    c.SetFieldData(6, record.data(), &customer);
    c.AppendRecord(record.data(), brdb::TAppendOptions{.Resync = false});
  }
  c.CloseCursor(false);
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 100000;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) {
      rows = std::atoi(argv[i] + 7);
    } else if (std::strncmp(argv[i], "--keep=", 7) == 0) {
      keep = argv[i] + 7;
    } else {
      std::fprintf(stderr, "usage: ui_bench [--rows=N] [--keep=<dir>]\n");
      return 2;
    }
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  components::InitializeComponents();
  char pattern[] = "/tmp/brask_ui_bench_XXXXXX";
  const std::string dir = keep.empty() ? std::string(::mkdtemp(pattern)) : keep;
  int rc = 0;
  try {
    std::filesystem::create_directories(dir);
    components::TBRDBDatabase* db = components::GetDefaultSession()->OpenDatabase(dir);
    auto t0 = Clock::now();
    if (!std::filesystem::exists(std::filesystem::path(dir) / "contacts.dat")) MakeTable(db, rows);
    std::printf("table        %d rows made in %.0f ms\n", rows, Ms(t0));

    TBenchTable ds(db, "contacts");
    ds.Open();
    data::TDataSource source(nullptr);
    source.SetDataSet(&ds);
    {
      // What the dataset itself costs: the same walk without texts.
      t0 = Clock::now();
      ds.DisableControls();
      int walked = 0;
      for (ds.First(); !ds.Eof(); ds.Next()) ++walked;
      ds.First();
      ds.EnableControls();
      std::printf("walk         %.0f ms for %d records without the grid\n", Ms(t0), walked);
    }
    {
      ui::TGridRows grid;
      const size_t heap = HeapInUse();
      t0 = Clock::now();
      grid.SetDataSource(&source);
      const double fill = Ms(t0);
      std::printf("fill         %.0f ms for %d rows x %d columns (%.2f us a row)\n", fill, grid.RowCount(),
                  grid.ColumnCount(), fill * 1000.0 / std::max(1, grid.RowCount()));
      std::printf("memory       cache %.1f MiB (%.0f bytes a row), heap growth %.1f MiB\n",
                  grid.CacheBytes() / 1048576.0, static_cast<double>(grid.CacheBytes()) / std::max(1, grid.RowCount()),
                  (static_cast<double>(HeapInUse()) - static_cast<double>(heap)) / 1048576.0);
    }
    {
      ui::TDataGrid view;
      view.resize(1000, 700);
      t0 = Clock::now();
      view.SetDataSource(&source);
      view.show();
      QApplication::processEvents();
      view.repaint();
      std::printf("view         %.0f ms to fill, show and paint the grid\n", Ms(t0));

      std::mt19937 random(42);
      const int moves = 2000;
      t0 = Clock::now();
      for (int i = 0; i < moves; ++i) {
        const int row = static_cast<int>(random() % static_cast<unsigned>(view.Rows().RowCount()));
        view.selectionModel()->setCurrentIndex(view.Model().index(row, 0), QItemSelectionModel::ClearAndSelect);
      }
      std::printf("select       %.1f us a move of the view's row (dataset follows)\n", Ms(t0) * 1000.0 / moves);
      ds.First();
      t0 = Clock::now();
      int steps = 0;
      for (; steps < 20000 && !ds.Eof(); ++steps) ds.Next();
      std::printf("scroll       %.1f us a record moved by the dataset (view follows)\n", Ms(t0) * 1000.0 / steps);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  components::FinalizeComponents();
  if (keep.empty()) std::filesystem::remove_all(dir);
  return rc;
}
