// Side-by-side benchmarks: this engine (through cursors) and SQLite run
// the same workloads on the same generated data; at the end a table gives
// each workload's time per operation for both and the ratio (this engine
// divided by SQLite).
//
// Own flags (before Google Benchmark's): --rows=N (default 100000),
// --blobs=N (default 1000), --dir=PATH (work folder; default a fresh one
// under the temporary directory, removed at the end), --keep (keep it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_engine.h"
#include "bench/contact_data.h"

namespace brask::bench {
namespace {

constexpr uint64_t kSeed = 20240611;

struct Config {
  int Rows = 100000;
  int Blobs = 1000;
  int BlobMin = 10 * 1024;
  int BlobMax = 100 * 1024;
  std::string Dir;
  bool Keep = false;
};

// One engine with what the workloads know of its tables.
struct EngineSlot {
  std::unique_ptr<BenchEngine> Engine;
  bool ContactsFull = false;  // holds exactly the generated rows
  bool DocsFull = false;
};

// Data shared by both engines.
struct Data {
  std::vector<ContactRow> Rows;  // insertion order
  std::vector<const ContactRow*> ById;  // index id - 1
  std::vector<std::string> Blobs;
};

Config g_config;
Data g_data;
std::vector<EngineSlot> g_engines;
// What each engine answered per workload (found counts, digests), so that
// a wrong answer shows up next to the timing.
std::map<std::string, std::map<std::string, uint64_t>> g_checks;

void EnsureContacts(EngineSlot& slot) {
  if (slot.ContactsFull) return;
  slot.Engine->CreateContacts();
  for (const ContactRow& r : g_data.Rows) slot.Engine->Append(r);
  slot.ContactsFull = true;
}

void EnsureDocs(EngineSlot& slot) {
  if (slot.DocsFull) return;
  slot.Engine->CreateDocs();
  for (size_t i = 0; i < g_data.Blobs.size(); ++i) slot.Engine->WriteBlob(static_cast<int32_t>(i + 1), g_data.Blobs[i]);
  slot.DocsFull = true;
}

// A workload: untimed preparation, then the timed body, which returns its
// check value. ops is the number of operations the body performs.
struct Workload {
  const char* Name;
  const char* Unit;  // what one operation is
  std::function<int64_t()> Ops;
  std::function<void(EngineSlot&)> Prepare;
  std::function<uint64_t(EngineSlot&)> Body;
};

std::vector<Workload> MakeWorkloads() {
  std::vector<Workload> w;
  const auto rows = [] { return static_cast<int64_t>(g_config.Rows); };
  const auto tenth = [] { return static_cast<int64_t>(std::max(1, g_config.Rows / 10)); };
  const auto onePercent = [] { return std::max(1, g_config.Rows / 100); };
  constexpr int kRanges = 100;

  w.push_back({"append", "row", rows,
               [](EngineSlot& s) {
                 s.ContactsFull = false;
                 s.Engine->CreateContacts();
               },
               [](EngineSlot& s) {
                 for (const ContactRow& r : g_data.Rows) s.Engine->Append(r);
                 s.ContactsFull = true;
                 return uint64_t{0};
               }});
  w.push_back({"find_primary", "lookup", rows, EnsureContacts, [](EngineSlot& s) {
                 uint64_t found = 0;
                 ContactRow r;
                 for (int i : RandomPicks(g_config.Rows, g_config.Rows, kSeed + 1))
                   if (s.Engine->FindById(i + 1, r) && r.Id == i + 1) found += RowDigest(r);
                 return found;
               }});
  w.push_back({"find_secondary", "lookup", rows, EnsureContacts, [](EngineSlot& s) {
                 uint64_t found = 0;
                 ContactRow r;
                 for (int i : RandomPicks(g_config.Rows, g_config.Rows, kSeed + 2))
                   if (s.Engine->FindByEmail(g_data.ById[static_cast<size_t>(i)]->Email, r)) found += RowDigest(r);
                 return found;
               }});
  w.push_back({"scan_index_order", "row", rows, EnsureContacts, [](EngineSlot& s) {
                 uint64_t digest = 0;
                 const int64_t n = s.Engine->ScanByName(digest);
                 return digest + static_cast<uint64_t>(n);
               }});
  w.push_back({"range_1pct", "row", [=] { return static_cast<int64_t>(kRanges) * onePercent(); }, EnsureContacts,
               [=](EngineSlot& s) {
                 uint64_t digest = 0;
                 const int width = onePercent();
                 for (int start : RandomPicks(kRanges, g_config.Rows - width + 1, kSeed + 3))
                   s.Engine->RangeById(start + 1, start + width, digest);
                 return digest;
               }});
  w.push_back({"modify", "row", tenth, EnsureContacts, [=](EngineSlot& s) {
                 uint64_t done = 0;
                 for (int i : DistinctPicks(static_cast<int>(tenth()), g_config.Rows, kSeed + 4))
                   done += s.Engine->ModifyName(i + 1, AlternateName(i + 1, kSeed)) ? 1 : 0;
                 // The table no longer holds the generated names.
                 s.ContactsFull = false;
                 return done;
               }});
  w.push_back({"delete", "row", tenth, EnsureContacts, [=](EngineSlot& s) {
                 uint64_t done = 0;
                 for (int i : DistinctPicks(static_cast<int>(tenth()), g_config.Rows, kSeed + 5))
                   done += s.Engine->DeleteById(i + 1) ? 1 : 0;
                 s.ContactsFull = false;
                 return done;
               }});
  w.push_back({"blob_write", "BLOB", [] { return static_cast<int64_t>(g_config.Blobs); },
               [](EngineSlot& s) {
                 s.DocsFull = false;
                 s.Engine->CreateDocs();
               },
               [](EngineSlot& s) {
                 for (size_t i = 0; i < g_data.Blobs.size(); ++i)
                   s.Engine->WriteBlob(static_cast<int32_t>(i + 1), g_data.Blobs[i]);
                 s.DocsFull = true;
                 return uint64_t{0};
               }});
  w.push_back({"blob_read", "BLOB", [] { return static_cast<int64_t>(g_config.Blobs); }, EnsureDocs,
               [](EngineSlot& s) {
                 uint64_t matched = 0;
                 std::string out;
                 for (int i : DistinctPicks(g_config.Blobs, g_config.Blobs, kSeed + 6))
                   if (s.Engine->ReadBlob(i + 1, out) && out == g_data.Blobs[static_cast<size_t>(i)]) ++matched;
                 return matched;
               }});
  return w;
}

// --- Reporting -----------------------------------------------------------------------

struct Measured {
  std::string Unit;
  int64_t Ops = 0;
  std::vector<double> NsPerOp;  // one per repetition
};

// Prints Google Benchmark's usual lines, then the comparison table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  explicit TableReporter(std::vector<std::string> engines)
      : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular), engines_(std::move(engines)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const std::string name = run.run_name.function_name;  // "<workload>/<engine>"
      const size_t slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      auto ops = run.counters.find("ops");
      if (ops == run.counters.end() || ops->second.value <= 0) continue;
      Measured& m = results_[name.substr(0, slash)][name.substr(slash + 1)];
      m.Ops = static_cast<int64_t>(ops->second.value);
      m.NsPerOp.push_back(run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations) / ops->second.value);
      if (std::find(order_.begin(), order_.end(), name.substr(0, slash)) == order_.end())
        order_.push_back(name.substr(0, slash));
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nTime per operation (median of repetitions); ratio = brdb / sqlite, target <= 1.00\n\n");
    std::printf("| workload | ops | per | brdb | sqlite | ratio | check |\n");
    std::printf("| --- | ---: | --- | ---: | ---: | ---: | --- |\n");
    for (const std::string& w : order_) {
      const auto& byEngine = results_[w];
      double brdb = Median(byEngine, "brdb"), sqlite = Median(byEngine, "sqlite");
      int64_t ops = 0;
      std::string unit;
      for (const auto& [e, m] : byEngine) {
        ops = m.Ops;
        unit = m.Unit;
      }
      (void)unit;
      char ratio[32] = "-";
      if (brdb > 0 && sqlite > 0) std::snprintf(ratio, sizeof ratio, "%.2f", brdb / sqlite);
      std::printf("| %s | %lld | %s | %s | %s | %s | %s |\n", w.c_str(), static_cast<long long>(ops),
                  UnitOf(w).c_str(), Format(brdb).c_str(), Format(sqlite).c_str(), ratio, Check(w).c_str());
    }
    std::fflush(stdout);
  }

  std::map<std::string, std::string> Units;

 private:
  static double Median(const std::map<std::string, Measured>& m, const std::string& engine) {
    auto it = m.find(engine);
    if (it == m.end() || it->second.NsPerOp.empty()) return 0;
    std::vector<double> v = it->second.NsPerOp;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  static std::string Format(double ns) {
    if (ns <= 0) return "-";
    char buf[32];
    if (ns < 1e3)
      std::snprintf(buf, sizeof buf, "%.0f ns", ns);
    else if (ns < 1e6)
      std::snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
    else
      std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
    return buf;
  }
  std::string UnitOf(const std::string& w) const {
    auto it = Units.find(w);
    return it == Units.end() ? "op" : it->second;
  }
  // "same" when every engine gave the same answer, else "DIFFERS".
  std::string Check(const std::string& w) const {
    auto it = g_checks.find(w);
    if (it == g_checks.end() || it->second.size() < 2) return "";
    const uint64_t first = it->second.begin()->second;
    for (const auto& [e, v] : it->second)
      if (v != first) return "DIFFERS";
    return "same";
  }

  std::vector<std::string> engines_;
  std::vector<std::string> order_;
  std::map<std::string, std::map<std::string, Measured>> results_;
};

bool TakeFlag(const std::string& arg, const char* name, std::string& value) {
  const std::string prefix = std::string("--") + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  value = arg.substr(prefix.size());
  return true;
}

int ParseCount(const std::string& text, const char* flag) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < 100) {
    std::fprintf(stderr, "%s needs a number of at least 100\n", flag);
    std::exit(2);
  }
  return v;
}

int Main(int argc, char** argv) {
  // Own flags out of argv first; the rest is Google Benchmark's.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], v;
    if (TakeFlag(a, "rows", v))
      g_config.Rows = ParseCount(v, "--rows");
    else if (TakeFlag(a, "blobs", v))
      g_config.Blobs = ParseCount(v, "--blobs");
    else if (TakeFlag(a, "dir", v))
      g_config.Dir = v;
    else if (a == "--keep")
      g_config.Keep = true;
    else
      rest.push_back(argv[i]);
  }
  int restCount = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;

  bool ownDir = false;
  if (g_config.Dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "brask_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    g_config.Dir = pattern;
    ownDir = true;
  } else {
    std::filesystem::create_directories(g_config.Dir);
  }

  g_data.Rows = GenerateContacts(g_config.Rows, kSeed);
  g_data.ById.resize(g_data.Rows.size());
  for (const ContactRow& r : g_data.Rows) g_data.ById[static_cast<size_t>(r.Id - 1)] = &r;
  g_data.Blobs = GenerateBlobs(g_config.Blobs, g_config.BlobMin, g_config.BlobMax, kSeed + 7);

  std::vector<std::string> names;
  if (auto e = MakeBrdbEngine(g_config.Dir)) g_engines.push_back({std::move(e)});
  g_engines.push_back({MakeSqliteEngine(g_config.Dir)});
  std::printf("Data: %d contact rows (200-byte records: id, name, email, city, birth date, active),"
              " %d BLOBs of %d-%d KiB, seed %llu; folder %s\n",
              g_config.Rows, g_config.Blobs, g_config.BlobMin / 1024, g_config.BlobMax / 1024,
              static_cast<unsigned long long>(kSeed), g_config.Dir.c_str());
  for (EngineSlot& s : g_engines) {
    names.push_back(s.Engine->Name());
    std::printf("%s: %s\n", s.Engine->Name().c_str(), s.Engine->Settings().c_str());
  }
  if (g_engines.size() == 1) std::printf("brdb: not available in this build (only SQLite runs)\n");
  std::fflush(stdout);

  TableReporter reporter(names);
  static std::vector<Workload> workloads = MakeWorkloads();
  for (const Workload& w : workloads) {
    reporter.Units[w.Name] = w.Unit;
    for (EngineSlot& slot : g_engines) {
      const std::string name = std::string(w.Name) + "/" + slot.Engine->Name();
      benchmark::RegisterBenchmark(name.c_str(), [&w, &slot](benchmark::State& state) {
        try {
          for (auto _ : state) {
            state.PauseTiming();
            w.Prepare(slot);
            state.ResumeTiming();
            g_checks[w.Name][slot.Engine->Name()] = w.Body(slot);
          }
          state.counters["ops"] = static_cast<double>(w.Ops());
        } catch (const std::exception& e) {
          state.SkipWithError(e.what());
        }
      })
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  g_engines.clear();
  if (ownDir && !g_config.Keep) std::filesystem::remove_all(g_config.Dir);
  return 0;
}

}  // namespace
}  // namespace brask::bench

int main(int argc, char** argv) { return brask::bench::Main(argc, argv); }
