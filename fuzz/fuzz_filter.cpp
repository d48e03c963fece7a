// Filter evaluation on a local table: each input is a filter text (after
// one byte of options) applied to a real table of twenty rows with
// strings, numbers, dates, booleans, a memo and NULLs, indexed so that
// conditions can be optimised through the indexes. The filter is parsed,
// checked, optimised and activated, the table walked forwards and
// backwards. The filter must be refused with an engine error or give one
// answer: both walks and the record count agree, and the costed and the
// uncosted optimisation pass the same records.
//
// Input: byte 0 bit 0 case-insensitive, bit 1 no partial compare; the
// rest is the filter text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/field_types.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace brdb;

constexpr int kMaxSteps = 64;

struct World {
  std::unique_ptr<TDataEngine> engine;
  TDataDirectory* db = nullptr;

  World() {
    const std::string dir = fuzzdir::MakeFuzzDirectory("fuzz_filter");
    engine = std::make_unique<TDataEngine>();
    engine->Activate("brdb.lck");
    SetDataEngine(engine.get());
    TDataSession* session = engine->CreateSession<TDataSession>();
    session->SetPrivateDir(dir);
    db = session->OpenDatabase("db", dir, false, false, false);
    Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), born DATE, amount DECIMAL(10,2), ratio FLOAT, "
        "flag BOOLEAN, notes MEMO, PRIMARY KEY (id))");
    Run("CREATE NOCASE INDEX byname ON t (name)");
    Run("CREATE INDEX byborn ON t (born)");
    Run("CREATE INDEX byamount ON t (amount DESC)");
    // SQL literals of the names: cases, a wildcard character, an empty
    // text, a quote, non-ASCII text and NULL.
    const char* names[] = {"'Ann'", "'ann'", "'Bob'", "'Carla'", "NULL", "'Dan*'", "''", "'\u00c9mile'",
                           "'O''Brien'", "'zed'"};
    for (int i = 1; i <= 20; ++i) {
      const std::string born =
          i % 7 == 0 ? "NULL" : "'2007-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "'";
      const char* flag = i % 3 == 0 ? "TRUE" : i % 3 == 1 ? "FALSE" : "NULL";
      const std::string notes = i % 4 == 0 ? "NULL" : "'note " + std::to_string(i) + " of the row'";
      Run("INSERT INTO t VALUES (" + std::to_string(i) + ", " + names[i % 10] + ", " + born + ", " +
          std::to_string(i * 37 % 200) + ".5, " + std::to_string(i) + ".25, " + flag + ", " + notes + ")");
    }
  }

  void Run(const std::string& sql) {
    TQueryStatement s(db);
    s.Prepare(sql);
    s.Execute();
  }

  // The RecordIDs the filter passes, walking forwards (or backwards), and
  // the cursor's record count under it. False when the filter was
  // refused.
  bool Pass(const std::string& text, bool caseInsensitive, bool noPartial, bool costs, bool forward,
            std::set<uint32_t>& ids, uint32_t& count) {
    TDataCursor c(*db);
    c.SetTableName("t");
    try {
      c.OpenCursor();
      TFilterArgs args;
      args.FilterText = text;
      args.CaseInsensitive = caseInsensitive;
      args.NoPartialCompare = noPartial;
      args.WithCosts = costs;
      TFilter* filter = c.AddFilter(args);
      c.ActivateFilter(filter);
      fuzzreach::Reached();
      std::vector<uint8_t> record(c.GetRecordBufferSize());
      if (forward) c.SetToBegin();
      else c.SetToEnd();
      for (int steps = 0; steps < kMaxSteps; ++steps) {
        const int code = forward ? c.GetNextRecord(record.data()) : c.GetPriorRecord(record.data());
        if (code != TDataCursor::kReadOk) break;
        ids.insert(TDataCursor::GetRecordID(record.data()));
      }
      count = c.GetRecordCount();
      c.DeactivateFilter(filter);
      c.DropFilter(filter);
      c.CloseCursor(false);
    } catch (const EBRDBEngineError&) {
      return false;
    }
    return true;
  }
};

std::string Ids(const std::set<uint32_t>& ids) {
  std::string s;
  for (uint32_t id : ids) s += std::to_string(id) + " ";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine must not outlive the process-wide locale
  // tables it uses when the process exits.
  static World& world = *new World;
  if (size < 1 || size > 4096) return 0;
  const bool caseInsensitive = (data[0] & 1) != 0, noPartial = (data[0] & 2) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::set<uint32_t> forward, backward, uncosted;
  uint32_t count = 0, countBack = 0, countUncosted = 0;
  if (!world.Pass(text, caseInsensitive, noPartial, true, true, forward, count)) return 0;
  const bool back = world.Pass(text, caseInsensitive, noPartial, true, false, backward, countBack);
  const bool plain = world.Pass(text, caseInsensitive, noPartial, false, true, uncosted, countUncosted);
  if (forward.size() != count || (back && backward != forward) || (plain && uncosted != forward)) {
    std::fprintf(stderr, "filter %s: forward %s(count %u), backward %s, uncosted %s\n", text.c_str(),
                 Ids(forward).c_str(), count, Ids(backward).c_str(), Ids(uncosted).c_str());
    std::abort();
  }
  return 0;
}
