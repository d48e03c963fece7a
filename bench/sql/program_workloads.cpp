// The program's own statements over a generated program folder: the tables
// made by the program's table-creation code (app/shell), filled with
// companies, their contacts and the master tables, then the main grid's
// script, the advanced search's first statement and the duplicate check's
// handphone grouping, each with the text the program builds. SQLite has no
// counterpart: the times are printed alone.
#include "bench/sql/program_workloads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "bench/contact_data.h"
#include "bench/table_filler.h"
#include "components/components_unit.h"
#include "engine/public/cursor.h"
#include "engine/public/field_types.h"
#include "engine/public/sql.h"
#include "engine/public/engine.h"

namespace brask::bench {
namespace {

using namespace brdb;

// A fixed seed, so that repeated runs work on the same generated data.
constexpr uint64_t kProgramSeed = 20261218;

std::string Letters(SplitMix64& rng, int n) {
  std::string w;
  for (int i = 0; i < n; ++i) w += static_cast<char>('a' + rng.Below(26));
  return w;
}

std::string Digits(SplitMix64& rng, int n) {
  std::string w;
  for (int i = 0; i < n; ++i) w += static_cast<char>('0' + rng.Below(10));
  return w;
}

// Appends rows through an exclusive cursor; fill sets one row's fields by
// name.
void FillFolder(TDataDirectory& db, int companies) {
  // One generator feeds all the tables, so adding, removing or moving a draw changes the values
  // generated after it, and with them the row counts of the workloads.
  SplitMix64 rng(kProgramSeed);
  const int areas = 50, towns = 200, businesses = 30, sources = 20;
  // Fills a master table with n rows. Except for source, which numbers its own rows, the records
  // are set to 1 to n, the range from which the company rows below draw their references.
  auto master = [&](const char* table, int n, bool autoInc) {
    TTableFiller f(db, table);
    for (int i = 1; i <= n; ++i) {
      f.Begin();
      if (!autoInc) f.Int("record", i);
      f.Text("name", std::string(table) + " " + Letters(rng, 8));
      f.Append();
    }
  };
  master("area", areas, false);
  master("town", towns, false);
  master("business", businesses, false);
  master("source", sources, true);
  {
    TTableFiller f(db, "company");
    for (int i = 1; i <= companies; ++i) {
      f.Begin();
      f.Int("record", i);
      f.Text("name", Letters(rng, 1 + static_cast<int>(rng.Below(3))) + " " + Letters(rng, 10) + " Sdn Bhd");
      f.Text("add1", Digits(rng, 3) + " Jalan " + Letters(rng, 9));
      f.Text("add2", "Taman " + Letters(rng, 8));
      f.Text("add3", Letters(rng, 10));
      f.Text("tel1", "03-" + Digits(rng, 8));
      f.Text("tel2", "03-" + Digits(rng, 8));
      f.Text("fax", "03-" + Digits(rng, 8));
      f.Text("email", "info@" + Letters(rng, 8) + ".com");
      f.Text("website", "www." + Letters(rng, 8) + ".com");
      f.Text("contact", Letters(rng, 6) + " " + Letters(rng, 8));
      f.Text("postcode", Digits(rng, 5));
      // Below(towns) starts at 0, so the 1 added gives 1 to 200, the records the town table was
      // filled with. The area and business references are made the same way.
      f.Int("townrecno", 1 + static_cast<int32_t>(rng.Below(towns)));
      f.Int("arearecno", 1 + static_cast<int32_t>(rng.Below(areas)));
      f.Int("busirecno", 1 + static_cast<int32_t>(rng.Below(businesses)));
      // Record numbers start at 1, so 0 refers to no business and the grid's left join finds
      // nothing for it. About half the companies get a second business and a quarter a third; the
      // fourth and fifth are 0 throughout, yet the grid still has to make those joins.
      f.Int("busirecno2", rng.Below(2) == 0 ? 0 : 1 + static_cast<int32_t>(rng.Below(businesses)));
      f.Int("busirecno3", rng.Below(4) == 0 ? 1 + static_cast<int32_t>(rng.Below(businesses)) : 0);
      f.Int("busirecno4", 0);
      f.Int("busirecno5", 0);
      f.Append();
    }
  }
  {
    // As many contacts as companies, each at a company picked at random
    // (so some companies have none and some several); a handphone number
    // from a pool a little smaller than the contacts (duplicates), or none.
    TTableFiller f(db, "contact");
    // With 100000 companies the pool holds 90001 numbers, 012-1000000 to 012-1090000. About 90000
    // contacts draw from it, so many numbers repeat and the duplicate check has groups to find.
    // Widening before the multiplication keeps a large company count from overflowing int.
    const uint64_t phones = static_cast<uint64_t>(companies) * 9 / 10 + 1;
    for (int i = 1; i <= companies; ++i) {
      f.Begin();
      f.Int("record", i);
      f.Int("corecno", 1 + static_cast<int32_t>(rng.Below(static_cast<uint64_t>(companies))));
      f.Text("name", Letters(rng, 6) + " " + Letters(rng, 9));
      f.Text("salutation", rng.Below(2) == 0 ? "Mr." : "Ms.");
      f.Text("designate", "Manager " + Letters(rng, 5));
      // About one contact in ten gets no handphone and, drawn separately, one in five no e-mail.
      // Those with neither are left out of the duplicate check's working table.
      if (rng.Below(10) != 0) f.Text("hphone", "012-" + std::to_string(1000000 + rng.Below(phones)));
      if (rng.Below(5) != 0) f.Text("email", Letters(rng, 7) + "@" + Letters(rng, 6) + ".com");
      f.Date("bdate", 700000 + static_cast<int32_t>(rng.Below(20000)));
      f.Date("firstcontact", 735000 + static_cast<int32_t>(rng.Below(3000)));
      f.Text("sex", rng.Below(2) == 0 ? "M" : "F");
      f.Text("dphone", "03-" + Digits(rng, 8));
      f.Text("dfax", "03-" + Digits(rng, 8));
      f.Int("sourcerecno", 1 + static_cast<int32_t>(rng.Below(sources)));
      // True for about nine contacts in ten; the advanced search filters on this field.
      f.Bool("procemail", rng.Below(10) != 0);
      f.Append();
    }
  }
}

// Before is called ahead of each timed run, not once per workload, so it has to clear away
// whatever the previous Body left.
struct TProgramWorkload {
  std::string Name, What;
  std::function<void(TDataDirectory&)> Before;       // untimed
  std::function<int64_t(TDataDirectory&)> Body;      // timed; the rows it gave
};

// Runs a statement whose result rows, if it has any, are not read.
void Exec(TDataDirectory& db, const std::string& text) {
  TQueryStatement s(&db);
  s.Prepare(text);
  s.Execute();
}

// Runs a SELECT and reads every row of its result; the rows read.
int64_t ReadAll(TDataDirectory& db, const std::string& text, bool live) {
  TQueryStatement s(&db);
  // Set before Prepare, as in the SQL side's Run.
  s.RequestLive = live;
  s.Prepare(text);
  TDataCursor* result = s.Execute();
  // A statement that gives no cursor counts as 0 rows.
  if (result == nullptr) return 0;
  std::vector<uint8_t> record(result->GetRecordBufferSize());
  int64_t rows = 0;
  result->SetToBegin();
  while (result->GetNextRecord(record.data()) == TDataCursor::kReadOk) ++rows;
  return rows;
}

// Builds the list without running anything. The lambdas capture the table names and statement
// texts by value because they are called after this function's locals are gone.
std::vector<TProgramWorkload> Workloads() {
  std::vector<TProgramWorkload> w;
  const std::string grid = "nc1f2e.dat";
  // Company is joined to contact first and the lookups follow, all as left joins, so a company
  // without contacts still gives one row with null contact fields. Three companies with contacts
  // at companies 1, 1 and 3 give four rows: two for the first and one for each of the others.
  const std::string gridScript =
      std::string("select a.name as coname, a.record as corecno, a.tel1, a.tel2, a.fax, a.add1, a.add2, a.add3, "
                  "a.email as coemail, a.website, a.contact as cocontact, a.postcode, b.salutation, b.designate, "
                  "b.bdate, b.sex, b.dphone, b.dfax, b.name as conname, b.record as conrecno,b.hphone, b.email, "
                  "c.name as source, b.firstcontact, d.name as area, e.name as town, f.name as businesstype1, "
                  "g.name as businesstype2, h.name as businesstype3, i.name as businesstype4, j.name as "
                  "businesstype5, 'a'+cast(a.record as char(10))+'b'+cast(b.record as char(10)) as cRecord") +
      "  into \"" + grid + "\" " + " from company a left outer join contact b on (a.record=b.corecno) " +
      " left outer join source c on (b.sourcerecno=c.record) " + " left outer join area d on (a.arearecno=d.record) " +
      " left outer join town e on (a.townrecno=e.record) " + " left outer join business f on (a.busirecno=f.record) " +
      " left outer join business g on (a.busirecno2=g.record) " +
      " left outer join business h on (a.busirecno3=h.record) " +
      " left outer join business i on (a.busirecno4=i.record) " +
      " left outer join business j on (a.busirecno5=j.record) " + " order by conname; ";
  w.push_back({"program_grid", "main grid script: SELECT INTO the scratch table (10-way LEFT JOIN), then its rows live",
               [grid](TDataDirectory& db) {
                 // The script creates this table itself, so the copy left by the previous run has
                 // to go first, outside the timing.
                 if (db.TableExists(grid, false, false)) Exec(db, "DROP TABLE \"" + grid + "\"");
               },
               [grid, gridScript](TDataDirectory& db) {
                 // Both parts are timed: making and filling the scratch table, then reading it
                 // back through a result asked for as live.
                 Exec(db, gridScript);
                 return ReadAll(db, " select * from \"" + grid + "\"; ", true);
               }});
  const std::string search = "sr3a4b.dat";
  // The condition on procemail undoes part of the left join: a company without contacts has null
  // there and drops out, so only contacts marked for e-mail remain.
  const std::string searchText =
      "select a.name as coname, a.record as corecno, b.name as conname, b.record as conrecno, a.tel1, a.tel2, a.fax, "
      "b.hphone, a.remarks as coremarks, b.sex,  b.remarks as conremarks, b.firstcontact, b.bdate, a.arearecno, "
      "b.email, a.tel1+' '+a.tel2 as telephone, a.postcode, e.name as source into \"" +
      search + "\" from company a left outer join contact b on (a.record=b.corecno) " +
      " left join source e on (b.sourcerecno=e.record) " + "where procemail " + ";";
  w.push_back({"program_search", "advanced search, first statement (e-mail purpose, no other criteria)",
               [search](TDataDirectory& db) {
                 if (db.TableExists(search, false, false)) Exec(db, "DROP TABLE \"" + search + "\"");
               },
               [search, searchText](TDataDirectory& db) {
                 Exec(db, searchText);
                 return ReadAll(db, "select * from \"" + search + "\" ", false);
               }});
  // Two tables take part: Before drops both and builds the working table from contact untimed, and
  // Body only groups that table into the counts table and reads the duplicates.
  const std::string work = "dw5c6d.dat", counts = "dc7e8f.dat";
  w.push_back({"program_duplicates", "duplicate check, handphone grouping of the working table",
               [work, counts](TDataDirectory& db) {
                 for (const std::string& t : {work, counts})
                   if (db.TableExists(t, false, false)) Exec(db, "DROP TABLE \"" + t + "\"");
                 Exec(db, "select record, hphone, email, cast('' as char(30)) as email1, cast('' as char(30)) as "
                          "email2, False as inemail1 into \"" +
                              work + "\" from contact where hphone<>'' or email<>'' ");
               },
               [work, counts](TDataDirectory& db) {
                 // Groups by number and then keeps the counts above 1, so the rows reported are
                 // repeated numbers, not contacts. Handphones A, A and B give the groups A with 2
                 // and B with 1, and one row is read.
                 Exec(db, "select hphone, count(hphone) as nCount into \"" + counts + "\" from \"" + work +
                              "\" where hphone<>'' group by hphone ");
                 return ReadAll(db, "select * from \"" + counts + "\" where nCount>1", false);
               }});
  return w;
}

// Switches units at one second: 0.25 gives "250.0 ms" and 1.5 gives "1.500 s".
std::string Seconds(double s) {
  char buf[32];
  if (s < 1) std::snprintf(buf, sizeof buf, "%.1f ms", s * 1e3);
  else std::snprintf(buf, sizeof buf, "%.3f s", s);
  return buf;
}

}  // namespace

// Needs runs to be at least 1, because the median is taken from the collected times; the SQL
// benchmark's main passes 3 or more. No other engine may be registered during the call, so that
// main destroys its own engines first.
void RunProgramWorkloads(const std::string& dir, int companies, int runs, const std::string& filter) {
  std::vector<TProgramWorkload> workloads = Workloads();
  bool any = false;
  // The filter is matched as plain text anywhere in the name: "dup" picks program_duplicates. When
  // nothing matches, the function returns before the costly folder is made.
  for (const TProgramWorkload& w : workloads) any = any || filter.empty() || w.Name.find(filter) != std::string::npos;
  if (!any) return;
  const std::string folder = dir + "/program/";
  // Whatever an earlier run left in the program folder is deleted, so the tables are created in an
  // empty one.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "temp");
  // The program's tables, made by the program's own code.
  shell::ResetProgramState();
  // The components layer is needed only to create the tables. It is shut down again before this
  // function registers an engine of its own on the same folder.
  components::InitializeComponents();
  shell::CreateBaseTables(folder);
  components::FinalizeComponents();

  TDataEngine engine;
  SetDataEngine(&engine);
  engine.Activate("brdb.lck");
  {
    TDataSession* session = engine.CreateSession<TDataSession>();
    session->SetPrivateDir(folder + "temp");
    // The password comes from the program state reset above, the same state the tables were
    // created under, and is added before any of them is opened.
    session->AddPassword(shell::ProgramState().Settings.TablePassword);
    TDataDirectory* db = session->OpenDatabase("MyData", folder, false, false, false);
    const auto start = std::chrono::steady_clock::now();
    FillFolder(*db, companies);
    std::printf("\nProgram statements: a program folder of %d companies and %d contacts (made in %.1f s by the "
                "program's table code and cursor appends); %d run(s) each, this engine only (SQLite has no "
                "counterpart)\n\n",
                companies, companies,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), runs);
    std::printf("| workload | what | rows | time (median) | fastest | slowest |\n| --- | --- | ---: | ---: | ---: | ---: |\n");
    for (const TProgramWorkload& w : workloads) {
      if (!filter.empty() && w.Name.find(filter) == std::string::npos) continue;
      std::vector<double> times;
      int64_t rows = 0;
      std::string failure;
      // The first failure ends this workload's runs. Its message takes the place of the times in
      // the table, and the loop goes on with the next workload.
      for (int r = 0; r < runs && failure.empty(); ++r) {
        try {
          // Stands inside the try so that a failed preparation is reported like a failed run, but
          // ahead of the clock's start so that it is not timed.
          w.Before(*db);
          const auto t0 = std::chrono::steady_clock::now();
          rows = w.Body(*db);
          times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        } catch (const std::exception& e) {
          failure = e.what();
        }
      }
      if (!failure.empty()) {
        std::printf("| %s | %s | - | fails: %s | - | - |\n", w.Name.c_str(), w.What.c_str(), failure.c_str());
        continue;
      }
      // Sorting puts the fastest time first and the slowest last. The median is the element at
      // size / 2: index 1 of three runs, and index 2 of four, the upper of the middle two.
      std::sort(times.begin(), times.end());
      std::printf("| %s | %s | %lld | %s | %s | %s |\n", w.Name.c_str(), w.What.c_str(), static_cast<long long>(rows),
                  Seconds(times[times.size() / 2]).c_str(), Seconds(times.front()).c_str(),
                  Seconds(times.back()).c_str());
      std::fflush(stdout);
    }
  }
  // Clears the registration while the engine, a local of this function, still exists.
  SetDataEngine(nullptr);
}

}  // namespace brask::bench
