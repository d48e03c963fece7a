// SQL workloads run on this engine and on SQLite over the same generated
// tables; each workload is timed from the statement's preparation through
// the last row fetched, and a table gives both times and the ratio (this
// engine divided by SQLite). A workload this engine cannot run yet shows
// "not supported yet"; one whose rows differ between the engines shows
// "DIFFERS".
//
// Flags: --rows=N (rows of the big table t, default 100000; u and the
// documents d have a tenth and w a hundredth of it), --runs=N (whole runs,
// the engines taking turns at going first; the table shows the median),
// --filter=TEXT (only the
// workloads whose name contains TEXT), --caches=bench|default (80 MiB for
// each engine, or both as they come), --dir=PATH, --keep. Other flags
// (the table benchmark's) are ignored, so that one command line serves
// both programs. After the table, the program's own statements run over a
// program folder of --rows companies and contacts (program_workloads.cpp;
// a filter starting with "program" runs only those).
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "bench/contact_data.h"
#include "bench/sql/program_workloads.h"
#include "bench/sql/sql_side.h"

namespace brask::bench {
namespace {

constexpr uint64_t kSeed = 20261217;

struct Config {
  int Rows = 100000;
  int Runs = 1;
  // Workloads whose names this regular expression finds (all when empty);
  // a plain name is its own expression.
  std::string Filter;
  bool BigCaches = true;
  std::string Dir;
  bool Keep = false;
};
Config g_config;

// --- Data ---------------------------------------------------------------------------

// A lower-case ASCII word of 6 to 12 letters.
std::string Word(SplitMix64& rng) {
  const int n = 6 + static_cast<int>(rng.Below(7));
  std::string w;
  for (int i = 0; i < n; ++i) w += static_cast<char>('a' + rng.Below(26));
  return w;
}

// t: the big table; u: a tenth of it, each row pointing at a row of t and
// a row of w; w: a hundredth. Every column the workloads join or look up
// through an index is indexed, except those named "unindexed".
struct Tables {
  SqlTable T, U, W;
  // d: documents of a few words each, searched by word.
  SqlTable D;
  std::vector<std::string> Vocabulary;
};

constexpr int kVocabulary = 2000;
constexpr int kWordsPerDocument = 6;

Tables Generate(int rows) {
  SplitMix64 rng(kSeed);
  const int uRows = std::max(1, rows / 10), wRows = std::max(1, rows / 100);
  Tables d;
  d.T.Name = "t";
  d.T.Columns = {{"id", false, false}, {"k", false, true},   {"v", false, false},   {"grp", false, false},
                 {"many", false, false}, {"name", true, true}, {"uid", false, true}};
  d.U.Name = "u";
  d.U.Columns = {{"id"}, {"tid", false, true}, {"wid"}, {"label", true}};
  d.W.Name = "w";
  d.W.Columns = {{"id"}, {"title", true}};
  for (int i = 1; i <= rows; ++i)
    d.T.Rows.push_back({int64_t{i}, static_cast<int64_t>(rng.Below(static_cast<uint64_t>(rows))),
                        static_cast<int64_t>(rng.Below(1000000)), int64_t{i % 10},
                        static_cast<int64_t>(rng.Below(static_cast<uint64_t>(uRows))), Word(rng),
                        static_cast<int64_t>(rng.Below(static_cast<uint64_t>(uRows)) + 1)});
  for (int i = 1; i <= uRows; ++i)
    d.U.Rows.push_back({int64_t{i}, static_cast<int64_t>(rng.Below(static_cast<uint64_t>(rows)) + 1),
                        static_cast<int64_t>(rng.Below(static_cast<uint64_t>(wRows)) + 1), Word(rng)});
  for (int i = 1; i <= wRows; ++i) d.W.Rows.push_back({int64_t{i}, Word(rng)});
  // Each word of the vocabulary is in about 0.3% of the documents.
  d.D.Name = "d";
  d.D.Columns = {{"id"}, {"body", true, false, true, 80}};
  for (int i = 0; i < kVocabulary; ++i) d.Vocabulary.push_back(Word(rng));
  for (int i = 1; i <= uRows; ++i) {
    std::string body;
    for (int k = 0; k < kWordsPerDocument; ++k)
      body += (k == 0 ? "" : " ") + d.Vocabulary[rng.Below(static_cast<uint64_t>(kVocabulary))];
    d.D.Rows.push_back({int64_t{i}, body});
  }
  return d;
}

// --- Workloads ----------------------------------------------------------------------

// One statement of a workload: this engine's text and SQLite's (empty:
// the same), the parameter sets it runs with, whether the digest follows
// the row order, and whether a live result is asked for.
struct Step {
  std::string Brdb, Sqlite;
  std::vector<SqlParams> Params;
  bool Ordered = false;
  bool Live = false;
  const std::string& Text(const SqlSide& side) const { return side.Name() == "sqlite" && !Sqlite.empty() ? Sqlite : Brdb; }
};

Step Same(std::string sql, bool ordered = false) { return Step{std::move(sql), {}, {}, ordered}; }
Step Both(std::string brdb, std::string sqlite, bool ordered = false) {
  return Step{std::move(brdb), std::move(sqlite), {}, ordered};
}

struct Workload {
  std::string Name;
  std::string What;
  // Untimed: tables to drop first, then steps.
  std::vector<std::string> Drop;
  std::vector<Step> Before;
  std::vector<Step> Body;  // timed
  std::vector<Step> After;  // untimed check of what the body left
  bool ChangesTables = false;  // t, u and w are loaded again afterwards
};

std::vector<SqlParams> IntParams(const std::vector<int>& values) {
  std::vector<SqlParams> p;
  for (int v : values) p.push_back({int64_t{v}});
  return p;
}

std::vector<Workload> MakeWorkloads(const Tables& d) {
  const int n = g_config.Rows;
  std::vector<Workload> w;
  const std::vector<int> picks = RandomPicks(std::min(n, 10000), n, kSeed + 1);
  std::vector<int> ids;
  for (int p : picks) ids.push_back(p + 1);

  Step live{"SELECT * FROM t WHERE id = ?", {}, IntParams(ids), false, true};
  w.push_back({"point_live", std::to_string(ids.size()) + " lookups by primary key, live result", {}, {}, {live}});
  Step canned = live;
  canned.Live = false;
  w.push_back({"point_canned", std::to_string(ids.size()) + " lookups by primary key, canned result", {}, {}, {canned}});

  // 100 ranges of 1% of the rows on an indexed column; 10 ranges of 1% on
  // an unindexed one (each a full scan).
  std::vector<SqlParams> ranges;
  for (int start : RandomPicks(100, std::max(1, n - n / 100), kSeed + 2))
    ranges.push_back({int64_t{start}, int64_t{start + n / 100 - 1}});
  w.push_back({"range_indexed", "100 ranges of 1% on an indexed column", {}, {},
               {Step{"SELECT id, v FROM t WHERE k BETWEEN ? AND ?", {}, ranges}}});
  std::vector<SqlParams> vranges;
  for (int start : RandomPicks(10, 990000, kSeed + 3)) vranges.push_back({int64_t{start}, int64_t{start + 9999}});
  w.push_back({"range_unindexed", "10 ranges of 1% on an unindexed column", {}, {},
               {Step{"SELECT id, k FROM t WHERE v BETWEEN ? AND ?", {}, vranges}}});

  w.push_back({"like_prefix", "LIKE 'abc%' on an indexed column", {}, {},
               {Same("SELECT id, name FROM t WHERE name LIKE 'abc%'")}});
  w.push_back({"like_contains", "LIKE '%abc%' (every row checked)", {}, {},
               {Same("SELECT id, name FROM t WHERE name LIKE '%abc%'")}});
  w.push_back({"top_indexed", "ORDER BY an indexed column, first 10", {}, {},
               {Both("SELECT id, k FROM t ORDER BY k, id TOP 10", "SELECT id, k FROM t ORDER BY k, id LIMIT 10", true)}});
  w.push_back({"top_unindexed", "ORDER BY an unindexed column, first 10", {}, {},
               {Both("SELECT id, v FROM t ORDER BY v, id TOP 10", "SELECT id, v FROM t ORDER BY v, id LIMIT 10", true)}});
  w.push_back({"count_star", "COUNT(*) of the big table", {}, {}, {Same("SELECT COUNT(*) FROM t")}});
  w.push_back({"min_max_indexed", "MIN and MAX of an indexed column", {}, {},
               {Same("SELECT MIN(k) FROM t"), Same("SELECT MAX(k) FROM t")}});
  w.push_back({"group_few", "GROUP BY with 10 groups", {}, {},
               {Same("SELECT grp, COUNT(*), SUM(v) FROM t GROUP BY grp")}});
  w.push_back({"group_many", "GROUP BY with a tenth as many groups as rows", {}, {},
               {Same("SELECT many, COUNT(*), MAX(v) FROM t GROUP BY many")}});
  w.push_back({"distinct", "DISTINCT over an unindexed column", {}, {}, {Same("SELECT DISTINCT many FROM t")}});

  w.push_back({"join2_indexed", "t joined to u on u's key, t named first", {}, {},
               {Same("SELECT t.id, u.label FROM t INNER JOIN u ON t.uid = u.id")}});
  w.push_back({"join3_indexed", "t, u and w on indexed keys, t named first", {}, {},
               {Same("SELECT t.id, u.label, w.title FROM t INNER JOIN u ON t.uid = u.id INNER JOIN w ON u.wid = w.id")}});
  w.push_back({"join_unindexed", "w joined to u on an unindexed column", {}, {},
               {Same("SELECT w.id, u.id FROM w INNER JOIN u ON w.id = u.wid")}});
  // One chain of eight tables (u, t, u, t, u, t, u, w: each row of the
  // first meets one row of every other), written from either end: the
  // written order must not decide the time.
  w.push_back({"join_chain8", "8-table chain join, written from the many side (u, t, ..., w)", {}, {},
               {Same("SELECT a.id, h.title FROM u a JOIN t b ON b.id = a.tid JOIN u c ON c.id = b.uid "
                     "JOIN t d ON d.id = c.tid JOIN u e ON e.id = d.uid JOIN t f ON f.id = e.tid "
                     "JOIN u g ON g.id = f.uid JOIN w h ON h.id = g.wid")}});
  w.push_back({"join_chain8_reversed", "the same chain written from the other end (w, u, ..., u)", {}, {},
               {Same("SELECT a.id, h.title FROM w h JOIN u g ON g.wid = h.id JOIN t f ON f.uid = g.id "
                     "JOIN u e ON e.tid = f.id JOIN t d ON d.uid = e.id JOIN u c ON c.tid = d.id "
                     "JOIN t b ON b.uid = c.id JOIN u a ON a.tid = b.id")}});
  w.push_back({"left_outer", "u LEFT OUTER JOIN t on t's key", {}, {},
               {Same("SELECT u.id, t.k FROM u LEFT OUTER JOIN t ON u.tid = t.id")}});
  w.push_back({"in_select", "IN (SELECT ...) over the small table", {}, {},
               {Same("SELECT id, v FROM t WHERE uid IN (SELECT id FROM u WHERE wid <= 10)")}});
  w.push_back({"union", "UNION of two filters", {}, {},
               {Same("SELECT id FROM t WHERE grp = 1 UNION SELECT id FROM t WHERE many < 100")}});
  w.push_back({"intersect", "INTERSECT of two filters", {}, {},
               {Same("SELECT id FROM t WHERE grp = 1 INTERSECT SELECT id FROM t WHERE many < 1000")}});
  w.push_back({"except", "EXCEPT of two filters", {}, {},
               {Same("SELECT id FROM t WHERE grp = 1 EXCEPT SELECT id FROM t WHERE many < 1000")}});

  // Full-text search: 100 single words and 100 pairs (rows holding both).
  std::vector<SqlParams> words, pairs;
  for (int p : RandomPicks(100, kVocabulary, kSeed + 4)) words.push_back({d.Vocabulary[static_cast<size_t>(p)]});
  const std::vector<int> firsts = RandomPicks(100, kVocabulary, kSeed + 5);
  const std::vector<int> seconds = RandomPicks(100, kVocabulary, kSeed + 6);
  for (size_t i = 0; i < firsts.size() && i < seconds.size(); ++i)
    pairs.push_back({d.Vocabulary[static_cast<size_t>(firsts[i])] + " " + d.Vocabulary[static_cast<size_t>(seconds[i])]});
  const std::string brdbSearch = "SELECT id FROM d WHERE TEXTSEARCH(? IN body) = TRUE";
  const std::string sqliteSearch = "SELECT rowid FROM d_fts WHERE d_fts MATCH ?";
  w.push_back({"textsearch", "100 one-word and 100 two-word searches over a full-text index", {}, {},
               {Step{brdbSearch, sqliteSearch, words}, Step{brdbSearch, sqliteSearch, pairs}}});

  const std::string columns = "id, k, v, grp, many, name, uid";
  const Step emptyCopy = Same("CREATE TABLE t2 (id INTEGER, k INTEGER, v INTEGER, grp INTEGER, many INTEGER, "
                              "name VARCHAR(20), uid INTEGER, PRIMARY KEY (id))");
  const Step readCopy = Same("SELECT " + columns + " FROM t2");
  const Step readT = Same("SELECT " + columns + " FROM t");
  w.push_back({"select_into", "SELECT INTO a new table, half the rows", {"t2"}, {},
               {Both("SELECT " + columns + " INTO t2 FROM t WHERE grp < 5",
                     "CREATE TABLE t2 AS SELECT " + columns + " FROM t WHERE grp < 5")},
               {readCopy}});
  w.push_back({"insert_select", "INSERT ... SELECT of 10% of the rows", {"t2"}, {emptyCopy},
               {Same("INSERT INTO t2 SELECT " + columns + " FROM t WHERE grp = 3")}, {readCopy}});
  w.push_back({"update_10pct", "UPDATE of 10% of the rows", {}, {}, {Same("UPDATE t SET v = v + 1 WHERE grp = 3")},
               {readT}, true});
  w.push_back({"delete_10pct", "DELETE of 10% of the rows", {}, {}, {Same("DELETE FROM t WHERE grp = 7")}, {readT},
               true});

  // INSERT ... VALUES of a tenth of the rows, one statement run per row.
  std::vector<SqlParams> inserts;
  for (size_t i = 0; i < d.T.Rows.size() && inserts.size() < static_cast<size_t>(std::max(1, n / 10)); ++i)
    inserts.push_back(d.T.Rows[i]);
  Step insert{"INSERT INTO t2 VALUES (?, ?, ?, ?, ?, ?, ?)", {}, inserts};
  w.push_back({"insert_loop", std::to_string(inserts.size()) + " INSERT VALUES, each its own transaction", {"t2"},
               {emptyCopy}, {insert}, {readCopy}});
  w.push_back({"insert_loop_txn", std::to_string(inserts.size()) + " INSERT VALUES inside one transaction", {"t2"},
               {emptyCopy},
               {Both("START TRANSACTION", "BEGIN"), insert, Same("COMMIT")},
               {readCopy}});
  // Single-row UPDATEs by key inside one transaction (a quarter as many as
  // rows): each statement's cost must not grow with the ones before it.
  std::vector<SqlParams> updates;
  for (int p : RandomPicks(std::max(1, n / 4), n, kSeed + 7)) updates.push_back({int64_t{p + 1}});
  Step update{"UPDATE t SET v = v + 1 WHERE id = ?", {}, updates};
  w.push_back({"update_txn", std::to_string(updates.size()) + " single-row UPDATEs inside one transaction", {}, {},
               {Both("START TRANSACTION", "BEGIN"), update, Same("COMMIT")}, {readT}, true});
  return w;
}

// --- Running ------------------------------------------------------------------------

struct Outcome {
  std::vector<double> Seconds;  // one per run
  std::vector<uint64_t> Checks;
  std::optional<std::string> Failure;  // "not supported yet" or the error
  int64_t Rows = 0;
};

struct Engine {
  std::unique_ptr<SqlSide> Side;
  bool Loaded = false;
};

void LoadAll(Engine& e, const Tables& d) {
  for (const SqlTable* t : {&d.T, &d.U, &d.W, &d.D}) e.Side->Load(*t);
  e.Loaded = true;
}

SqlAnswer RunSteps(SqlSide& side, const std::vector<Step>& steps) {
  SqlAnswer all;
  for (const Step& s : steps) {
    const SqlAnswer a = side.Run(s.Text(side), s.Params, s.Ordered, s.Live);
    all.Rows += a.Rows;
    all.Digest = all.Digest * 31 + a.Digest;
  }
  return all;
}

void RunOne(const Workload& w, Engine& e, const Tables& d, Outcome& out) {
  if (out.Failure) return;
  try {
    if (!e.Loaded) LoadAll(e, d);
    for (const std::string& t : w.Drop) e.Side->DropIfExists(t);
    RunSteps(*e.Side, w.Before);
    const auto start = std::chrono::steady_clock::now();
    const SqlAnswer body = RunSteps(*e.Side, w.Body);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const SqlAnswer after = RunSteps(*e.Side, w.After);
    out.Seconds.push_back(seconds);
    // A writing workload is judged by what it left: the rows its body
    // hands back differ by dialect (SELECT INTO returns its rows here,
    // CREATE TABLE AS nothing in SQLite).
    const SqlAnswer& judged = w.After.empty() ? body : after;
    out.Rows = judged.Rows;
    out.Checks.push_back(judged.Digest * 1000003 + static_cast<uint64_t>(judged.Rows));
  } catch (const NotSupportedYet&) {
    out.Failure = "not supported yet";
  } catch (const Unavailable& ex) {
    out.Failure = ex.what();
  } catch (const std::exception& ex) {
    out.Failure = std::string("fails: ") + ex.what();
  }
  if (w.ChangesTables) e.Loaded = false;
  for (const std::string& t : w.Drop) {
    try {
      e.Side->DropIfExists(t);
    } catch (const std::exception&) {
    }
  }
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string FormatTime(double s) {
  char buf[32];
  if (s <= 0) return "-";
  if (s < 1e-3) std::snprintf(buf, sizeof buf, "%.1f us", s * 1e6);
  else if (s < 1) std::snprintf(buf, sizeof buf, "%.2f ms", s * 1e3);
  else std::snprintf(buf, sizeof buf, "%.3f s", s);
  return buf;
}

int ParseCount(const std::string& text, const char* flag, int low, int high) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < low || v > high) {
    std::fprintf(stderr, "%s needs a number from %d to %d\n", flag, low, high);
    std::exit(2);
  }
  return v;
}

bool TakeFlag(const std::string& arg, const char* name, std::string& value) {
  const std::string prefix = std::string("--") + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  value = arg.substr(prefix.size());
  return true;
}

int Main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string v;
    if (TakeFlag(a, "rows", v)) g_config.Rows = ParseCount(v, "--rows", 100, 10000000);
    else if (TakeFlag(a, "runs", v)) g_config.Runs = ParseCount(v, "--runs", 1, 100);
    else if (TakeFlag(a, "filter", v)) g_config.Filter = v;
    else if (TakeFlag(a, "caches", v)) g_config.BigCaches = v == "bench";
    else if (TakeFlag(a, "dir", v)) g_config.Dir = v;
    else if (a == "--keep") g_config.Keep = true;
  }
  std::regex filter;
  try {
    filter = std::regex(g_config.Filter);
  } catch (const std::regex_error&) {
    std::fprintf(stderr, "--filter is no regular expression\n");
    return 2;
  }
  const auto selected = [&](const std::string& name) {
    return g_config.Filter.empty() || std::regex_search(name, filter);
  };
  bool ownDir = false;
  if (g_config.Dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "brask_sql_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    g_config.Dir = pattern;
    ownDir = true;
  } else {
    std::filesystem::create_directories(g_config.Dir);
  }

  const Tables data = Generate(g_config.Rows);
  std::vector<Engine> engines;
  engines.push_back({MakeBrdbSqlSide(g_config.Dir, g_config.BigCaches)});
  engines.push_back({MakeSqliteSqlSide(g_config.Dir, g_config.BigCaches)});
  std::printf("\nSQL workloads: t %zu rows (id key, k, name and uid indexed), u %zu rows (tid indexed), w %zu rows,"
              " d %zu documents of %d words (full-text indexed); ASCII data, seed %llu; %d run(s), the engines"
              " taking turns at going first; folder %s\n",
              data.T.Rows.size(), data.U.Rows.size(), data.W.Rows.size(), data.D.Rows.size(), kWordsPerDocument,
              static_cast<unsigned long long>(kSeed),
              g_config.Runs, g_config.Dir.c_str());
  for (const Engine& e : engines) std::printf("%s: %s\n", e.Side->Name().c_str(), e.Side->Settings().c_str());
  std::fflush(stdout);

  const std::vector<Workload> workloads = MakeWorkloads(data);
  std::map<std::string, std::vector<Outcome>> outcomes;  // per workload, per engine
  for (const Workload& w : workloads) outcomes[w.Name].resize(engines.size());
  for (int run = 0; run < g_config.Runs; ++run) {
    for (const Workload& w : workloads) {
      if (!selected(w.Name)) continue;
      for (size_t k = 0; k < engines.size(); ++k) {
        const size_t i = run % 2 == 0 ? k : engines.size() - 1 - k;
        RunOne(w, engines[i], data, outcomes[w.Name][i]);
      }
    }
  }

  std::printf("\nSQL: time per workload from preparation through the last row (median of %d run(s));"
              " ratio = brdb / sqlite, target <= 1.00\n\n",
              g_config.Runs);
  std::printf("| workload | what | rows | brdb | sqlite | ratio | spread | check |\n");
  std::printf("| --- | --- | ---: | ---: | ---: | ---: | --- | --- |\n");
  double logSum = 0;
  int ratios = 0;
  for (const Workload& w : workloads) {
    if (!selected(w.Name)) continue;
    const Outcome& b = outcomes[w.Name][0];
    const Outcome& q = outcomes[w.Name][1];
    const double bt = Median(b.Seconds), qt = Median(q.Seconds);
    std::string ratio = "-", spread = "-", check;
    if (b.Failure) {
      check = *b.Failure;
    } else if (q.Failure) {
      check = q.Failure->rfind("no ", 0) == 0 ? *q.Failure : "sqlite " + *q.Failure;
    } else {
      check = b.Checks == q.Checks ? "same" : "DIFFERS";
      if (bt > 0 && qt > 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", bt / qt);
        ratio = buf;
        logSum += std::log(bt / qt);
        ++ratios;
      }
      // Lowest and highest ratio of one run's pair (runs pair up by index).
      double lo = 0, hi = 0;
      const size_t pairs = std::min(b.Seconds.size(), q.Seconds.size());
      for (size_t i = 0; i < pairs; ++i) {
        if (b.Seconds[i] <= 0 || q.Seconds[i] <= 0) continue;
        const double r = b.Seconds[i] / q.Seconds[i];
        lo = lo == 0 ? r : std::min(lo, r);
        hi = std::max(hi, r);
      }
      if (pairs > 1 && lo > 0) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%.2f-%.2f", lo, hi);
        spread = buf;
      }
    }
    std::printf("| %s | %s | %lld | %s | %s | %s | %s | %s |\n", w.Name.c_str(), w.What.c_str(),
                static_cast<long long>(b.Failure ? q.Rows : b.Rows), b.Failure ? "-" : FormatTime(bt).c_str(),
                FormatTime(qt).c_str(), ratio.c_str(), spread.c_str(), check.c_str());
  }
  if (ratios > 0) std::printf("\nGeometric mean of the %d ratios: %.2f\n", ratios, std::exp(logSum / ratios));
  std::fflush(stdout);

  engines.clear();
  if (g_config.Filter.empty() || g_config.Filter.rfind("program", 0) == 0)
    RunProgramWorkloads(g_config.Dir, g_config.Rows, std::max(g_config.Runs, 3), g_config.Filter);
  if (ownDir && !g_config.Keep) std::filesystem::remove_all(g_config.Dir);
  return 0;
}

}  // namespace
}  // namespace brask::bench

int main(int argc, char** argv) { return brask::bench::Main(argc, argv); }
