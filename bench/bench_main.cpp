// Side-by-side benchmarks: this engine (through cursors) and SQLite run
// the same workloads on the same generated data; at the end a table gives
// each workload's time per operation for both and the ratio (this engine
// divided by SQLite).
//
// Own flags (before Google Benchmark's): --rows=N (default 100000),
// --blobs=N (default 1000), --caches=bench|program|default (which cache
// sizes both engines run with; see CacheMode), --runs=N (whole runs of
// every workload, the engines taking turns at going first; the table
// shows the median and the spread), --mu-ops=N (operations of each of the
// four processes of the multi-user workload, default 2000), --dir=PATH
// (work folder; default a fresh one under the temporary directory,
// removed at the end), --keep (keep it).
//
// The writing workloads are checked after their timed part: an untimed
// scan of the whole table (or every BLOB read back) gives a digest of
// what each engine holds, which must agree.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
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

const char* CacheModeName(CacheMode mode) {
  switch (mode) {
    case CacheMode::Bench:
      return "bench";
    case CacheMode::Program:
      return "program";
    case CacheMode::Default:
      break;
  }
  return "default";
}

namespace {

constexpr uint64_t kSeed = 20240611;

struct Config {
  int Rows = 100000;
  int Blobs = 1000;
  int BlobMin = 10 * 1024;
  int BlobMax = 100 * 1024;
  CacheMode Caches = CacheMode::Bench;
  int Runs = 1;
  int MuOps = 2000;  // per process
  std::string Dir;
  bool Keep = false;
};

constexpr int kMuProcesses = 4;
constexpr const char* kContacts = "contacts";
constexpr const char* kShared = "shared";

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
std::map<std::string, std::map<std::string, std::vector<uint64_t>>> g_checks;

std::unique_ptr<BenchEngine> MakeEngine(const std::string& name, const std::string& dir, CacheMode caches) {
  if (name == "brdb") return MakeBrdbEngine(dir, caches);
  if (name == "sqlite") return MakeSqliteEngine(dir, caches);
  return nullptr;
}

void EnsureContacts(EngineSlot& slot) {
  if (slot.ContactsFull) return;
  slot.Engine->CreateContacts(kContacts);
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
// check value, then (optionally) an untimed check of what the engine
// holds afterwards, added to it. ops is the number of operations the body
// performs.
struct Workload {
  const char* Name;
  const char* Unit;  // what one operation is
  std::function<int64_t()> Ops;
  std::function<void(EngineSlot&)> Prepare;
  std::function<uint64_t(EngineSlot&)> Body;
  std::function<uint64_t(EngineSlot&)> After = nullptr;
};

// Digest of every row of the current contacts table, read in key order.
uint64_t ContactsDigest(EngineSlot& s) {
  uint64_t digest = 0;
  const int64_t n = s.Engine->ScanById(digest);
  return digest * 31 + static_cast<uint64_t>(n);
}

// Digest of every BLOB read back by its key (a missing one counts too).
uint64_t DocsDigest(EngineSlot& s) {
  uint64_t h = 1469598103934665603ull;
  std::string out;
  for (int i = 1; i <= g_config.Blobs; ++i) {
    if (!s.Engine->ReadBlob(i, out)) out = "<missing>";
    for (unsigned char c : out) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;
  }
  return h;
}

// --- The multi-user workload ---------------------------------------------------------
//
// kMuProcesses processes of this program (started with --mu-worker) open
// one shared table at once; each appends rows of its own and changes the
// names of random rows of the prefilled part, every operation its own
// transaction. A changed row always gets the same new name, so the final
// table is the same whatever the interleaving.

int MuBaseRows() { return std::min(g_config.Rows, 10000); }

ContactRow MuRow(int32_t id) {
  ContactRow r;
  r.Id = id;
  r.Name = "Worker Row " + std::to_string(id % 997);
  r.Email = "row" + std::to_string(id) + "@mu.example";
  r.City = "Shared City";
  r.BirthDay = DayNumber(1970, 1, 1) + id % 10000;
  r.Active = id % 3 == 0;
  return r;
}

// One worker's sequence; the appended ids follow the base rows, a block
// per worker.
void RunMuOperations(BenchEngine& e, int worker, int ops, int base) {
  SplitMix64 rng(kSeed + 100 + static_cast<uint64_t>(worker));
  for (int k = 0; k < ops; ++k) {
    if (k % 2 == 0) {
      e.Append(MuRow(base + worker * ops + k / 2 + 1));
    } else {
      const auto id = static_cast<int32_t>(rng.Below(static_cast<uint64_t>(base)) + 1);
      e.ModifyName(id, AlternateName(id, kSeed));
    }
  }
}

struct MuProcesses {
  std::vector<pid_t> Pids;
  int GoFd = -1;
};
MuProcesses g_mu;

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw std::runtime_error("cannot find this program's path");
  return std::string(buf, static_cast<size_t>(n));
}

// Waits for every started worker; throws when one failed.
void ReapMuWorkers() {
  if (g_mu.GoFd >= 0) ::close(g_mu.GoFd);
  g_mu.GoFd = -1;
  bool failed = false;
  for (pid_t pid : g_mu.Pids) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
  }
  g_mu.Pids.clear();
  if (failed) throw std::runtime_error("a multi-user worker failed");
}

// Prefills the shared table, starts the workers and waits until each has
// opened it; they start when the go pipe closes.
void StartMuWorkers(EngineSlot& s) {
  s.ContactsFull = false;
  s.Engine->CreateContacts(kShared);
  const int base = MuBaseRows();
  for (int id = 1; id <= base; ++id) s.Engine->Append(*g_data.ById[static_cast<size_t>(id - 1)]);

  int ready[2], go[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string self = SelfPath();
  for (int w = 0; w < kMuProcesses; ++w) {
    std::vector<std::string> args = {self,
                                     "--mu-worker=" + s.Engine->Name(),
                                     "--dir=" + g_config.Dir,
                                     std::string("--caches=") + CacheModeName(g_config.Caches),
                                     "--mu-ops=" + std::to_string(g_config.MuOps),
                                     "--mu-index=" + std::to_string(w),
                                     "--mu-base=" + std::to_string(base),
                                     "--mu-ready=" + std::to_string(ready[1]),
                                     "--mu-go=" + std::to_string(go[0])};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(go[1]);
      g_mu.GoFd = -1;
      ReapMuWorkers();
      throw std::runtime_error("fork");
    }
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::fcntl(ready[1], F_SETFD, 0);
      ::fcntl(go[0], F_SETFD, 0);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    g_mu.Pids.push_back(pid);
  }
  ::close(ready[1]);
  ::close(go[0]);
  g_mu.GoFd = go[1];
  int got = 0;
  char c;
  while (got < kMuProcesses) {
    const ssize_t n = ::read(ready[0], &c, 1);
    if (n == 1) {
      ++got;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // a worker died before it was ready
    }
  }
  ::close(ready[0]);
  if (got < kMuProcesses) {
    ReapMuWorkers();
    throw std::runtime_error("a multi-user worker could not open the shared table");
  }
}

int RunMuWorker(const std::string& engineName, int worker, int base, int readyFd, int goFd) {
  try {
    std::unique_ptr<BenchEngine> e = MakeEngine(engineName, g_config.Dir, g_config.Caches);
    if (!e) return 2;
    e->SetSharedWriter();
    e->OpenContacts(kShared);
    const char c = 'r';
    if (::write(readyFd, &c, 1) != 1) return 1;
    ::close(readyFd);
    char buf;
    while (::read(goFd, &buf, 1) < 0 && errno == EINTR) {
    }
    RunMuOperations(*e, worker, g_config.MuOps, base);
    return 0;
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "multi-user worker %d (%s): %s\n", worker, engineName.c_str(), ex.what());
    return 1;
  }
}

std::vector<Workload> MakeWorkloads() {
  std::vector<Workload> w;
  const auto rows = [] { return static_cast<int64_t>(g_config.Rows); };
  const auto tenth = [] { return static_cast<int64_t>(std::max(1, g_config.Rows / 10)); };
  const auto onePercent = [] { return std::max(1, g_config.Rows / 100); };
  constexpr int kRanges = 100;

  w.push_back({"append", "row", rows,
               [](EngineSlot& s) {
                 s.ContactsFull = false;
                 s.Engine->CreateContacts(kContacts);
               },
               [](EngineSlot& s) {
                 for (const ContactRow& r : g_data.Rows) s.Engine->Append(r);
                 s.ContactsFull = true;
                 return uint64_t{0};
               },
               ContactsDigest});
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
               },
               ContactsDigest});
  w.push_back({"delete", "row", tenth, EnsureContacts, [=](EngineSlot& s) {
                 uint64_t done = 0;
                 for (int i : DistinctPicks(static_cast<int>(tenth()), g_config.Rows, kSeed + 5))
                   done += s.Engine->DeleteById(i + 1) ? 1 : 0;
                 s.ContactsFull = false;
                 return done;
               },
               ContactsDigest});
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
               },
               DocsDigest});
  w.push_back({"blob_read", "BLOB", [] { return static_cast<int64_t>(g_config.Blobs); }, EnsureDocs,
               [](EngineSlot& s) {
                 uint64_t matched = 0;
                 std::string out;
                 for (int i : DistinctPicks(g_config.Blobs, g_config.Blobs, kSeed + 6))
                   if (s.Engine->ReadBlob(i + 1, out) && out == g_data.Blobs[static_cast<size_t>(i)]) ++matched;
                 return matched;
               }});
  w.push_back({"multi_user", "op", [] { return static_cast<int64_t>(kMuProcesses) * g_config.MuOps; },
               StartMuWorkers,
               [](EngineSlot&) {
                 ReapMuWorkers();
                 return uint64_t{0};
               },
               [](EngineSlot& s) {
                 // Fresh cursors: the scan steps the benchmark uses are the
                 // cursor's raw index steps, which leave the check for other
                 // processes' changes to the reading calls around them.
                 s.Engine->OpenContacts(kShared);
                 return ContactsDigest(s);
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
    std::printf("\nTime per operation (median of %d run(s)); ratio = brdb / sqlite, target <= 1.00;"
                " spread = lowest and highest ratio of one run's pair\n\n",
                g_config.Runs);
    std::printf("| workload | ops | per | brdb | sqlite | ratio | spread | check |\n");
    std::printf("| --- | ---: | --- | ---: | ---: | ---: | --- | --- |\n");
    for (const std::string& w : order_) {
      const auto& byEngine = results_[w];
      double brdb = Median(byEngine, "brdb"), sqlite = Median(byEngine, "sqlite");
      int64_t ops = 0;
      for (const auto& [e, m] : byEngine) ops = m.Ops;
      char ratio[32] = "-";
      if (brdb > 0 && sqlite > 0) std::snprintf(ratio, sizeof ratio, "%.2f", brdb / sqlite);
      std::printf("| %s | %lld | %s | %s | %s | %s | %s | %s |\n", w.c_str(), static_cast<long long>(ops),
                  UnitOf(w).c_str(), Format(brdb).c_str(), Format(sqlite).c_str(), ratio,
                  Spread(byEngine).c_str(), Check(w).c_str());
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
  // Lowest and highest ratio over the runs, pairing each engine's i-th run.
  static std::string Spread(const std::map<std::string, Measured>& m) {
    auto b = m.find("brdb"), q = m.find("sqlite");
    if (b == m.end() || q == m.end()) return "-";
    const size_t n = std::min(b->second.NsPerOp.size(), q->second.NsPerOp.size());
    if (n < 2) return "-";
    double lo = 1e300, hi = 0;
    for (size_t i = 0; i < n; ++i) {
      if (q->second.NsPerOp[i] <= 0) continue;
      const double r = b->second.NsPerOp[i] / q->second.NsPerOp[i];
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f-%.2f", lo, hi);
    return buf;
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
  // "same" when every engine gave the same answer in every run, else
  // "DIFFERS".
  std::string Check(const std::string& w) const {
    auto it = g_checks.find(w);
    if (it == g_checks.end() || it->second.size() < 2) return "";
    const std::vector<uint64_t>& first = it->second.begin()->second;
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

int ParseCount(const std::string& text, const char* flag, int low = 100, int high = 10000000) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < low || v > high) {
    std::fprintf(stderr, "%s needs a number from %d to %d\n", flag, low, high);
    std::exit(2);
  }
  return v;
}

CacheMode ParseCaches(const std::string& text) {
  for (CacheMode m : {CacheMode::Bench, CacheMode::Program, CacheMode::Default})
    if (text == CacheModeName(m)) return m;
  std::fprintf(stderr, "--caches takes bench, program or default\n");
  std::exit(2);
}

int Main(int argc, char** argv) {
  // Own flags out of argv first; the rest is Google Benchmark's.
  std::vector<char*> rest{argv[0]};
  std::string muWorker;
  int muIndex = -1, muBase = 0, muReady = -1, muGo = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], v;
    if (TakeFlag(a, "rows", v))
      g_config.Rows = ParseCount(v, "--rows");
    else if (TakeFlag(a, "blobs", v))
      g_config.Blobs = ParseCount(v, "--blobs");
    else if (TakeFlag(a, "caches", v))
      g_config.Caches = ParseCaches(v);
    else if (TakeFlag(a, "runs", v))
      g_config.Runs = ParseCount(v, "--runs", 1, 100);
    else if (TakeFlag(a, "mu-ops", v))
      g_config.MuOps = ParseCount(v, "--mu-ops", 2, 10000000);
    else if (TakeFlag(a, "mu-worker", v))
      muWorker = v;
    else if (TakeFlag(a, "mu-index", v))
      muIndex = ParseCount(v, "--mu-index", 0, kMuProcesses - 1);
    else if (TakeFlag(a, "mu-base", v))
      muBase = ParseCount(v, "--mu-base", 1, 10000000);
    else if (TakeFlag(a, "mu-ready", v))
      muReady = ParseCount(v, "--mu-ready", 0, 1 << 20);
    else if (TakeFlag(a, "mu-go", v))
      muGo = ParseCount(v, "--mu-go", 0, 1 << 20);
    else if (TakeFlag(a, "dir", v))
      g_config.Dir = v;
    else if (a == "--keep")
      g_config.Keep = true;
    else
      rest.push_back(argv[i]);
  }
  if (!muWorker.empty()) {
    if (muIndex < 0 || muReady < 0 || muGo < 0 || g_config.Dir.empty()) return 2;
    return RunMuWorker(muWorker, muIndex, muBase, muReady, muGo);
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
  g_engines.push_back({MakeBrdbEngine(g_config.Dir, g_config.Caches)});
  g_engines.push_back({MakeSqliteEngine(g_config.Dir, g_config.Caches)});
  std::printf("Data: %d contact rows (200-byte records: id, name, email, city, birth date, active),"
              " %d BLOBs of %d-%d KiB, seed %llu; folder %s\n",
              g_config.Rows, g_config.Blobs, g_config.BlobMin / 1024, g_config.BlobMax / 1024,
              static_cast<unsigned long long>(kSeed), g_config.Dir.c_str());
  std::printf("Caches: %s; %d run(s), the engines taking turns at going first; multi_user: %d processes,"
              " %d operations each (half appends, half name changes of %d prefilled rows)\n",
              CacheModeName(g_config.Caches), g_config.Runs, kMuProcesses, g_config.MuOps, MuBaseRows());
  for (EngineSlot& s : g_engines) {
    names.push_back(s.Engine->Name());
    std::printf("%s: %s\n", s.Engine->Name().c_str(), s.Engine->Settings().c_str());
  }
  std::fflush(stdout);

  TableReporter reporter(names);
  static std::vector<Workload> workloads = MakeWorkloads();
  // Whole runs one after the other; within a run each workload goes to
  // both engines in turn, and the engine that goes first alternates from
  // run to run, so that neither always meets the other's leftovers (page
  // cache, CPU caches) first.
  for (const Workload& w : workloads) reporter.Units[w.Name] = w.Unit;
  for (int run = 0; run < g_config.Runs; ++run) {
    for (const Workload& w : workloads) {
      for (size_t k = 0; k < g_engines.size(); ++k) {
        EngineSlot& slot = g_engines[run % 2 == 0 ? k : g_engines.size() - 1 - k];
        const std::string name = std::string(w.Name) + "/" + slot.Engine->Name();
        benchmark::RegisterBenchmark(name.c_str(), [&w, &slot](benchmark::State& state) {
          try {
            for (auto _ : state) {
              state.PauseTiming();
              w.Prepare(slot);
              state.ResumeTiming();
              uint64_t check = w.Body(slot);
              state.PauseTiming();
              if (w.After) check = check * 1000003 + w.After(slot);
              g_checks[w.Name][slot.Engine->Name()].push_back(check);
              state.ResumeTiming();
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
