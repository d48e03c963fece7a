// Export writers and data-folder archives.
//
// export/<format>: 100 000 rows of the 23 fields of the default export
// catalogue (21 texts, the postcode as an integer, the birth date), each
// row a different contact of a company shared by two contacts, written
// into a file in a temporary folder. The row source hands out values
// prepared in memory before the clock starts, so the figure is the
// writer's (and the file's) alone.
//
// backup, restore: a data folder of about 200 MB of table-like files
// (fixed-length records of text and numbers with zero padding, index
// pages, BLOB blocks), made once; backup writes it into an archive,
// restore puts the archive back over a copy of the folder.
//
// Own flags (before Google Benchmark's): --rows=N (default 100000),
// --megabytes=N (default 200), --dir=PATH (work folder; default a fresh
// one under the temporary directory, removed at the end).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/export/export_writer.h"
#include "platform/zip/data_archive.h"

namespace {

namespace fs = std::filesystem;
using namespace brask::exchange;

// main sets this before any benchmark runs. TheContacts builds that many rows on its first call,
// and BM_Export checks its row count against it.
int g_rows = 100000;
int g_megabytes = 200;
// Set in main before MakeDataFolder runs. The export files, the data folder, the archive and the
// restored copy all lie below it.
fs::path g_dir;

// The SplitMix64 step. The same input gives the same output, so the data is the same in each run,
// and callers shift the result to draw several choices from one number.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Sixteen words, so that four bits of a hash pick one; the shifts by 4 and 8 in the callers pick
// further words from other bits.
const char* const kWords[] = {"Acme",  "Bright", "Cedar",  "Delta", "Eagle",  "Falcon", "Granite", "Harbour",
                              "Iris",  "Juniper", "Kestrel", "Lotus", "Maple", "Nova",   "Orchid",  "Pine"};
const char* const kTowns[] = {"Kuala Lumpur", "Petaling Jaya", "Shah Alam", "Ipoh", "Penang", "Melaka", "Johor Bahru"};

// The 23 catalogue fields with their widths.
std::vector<Field> CatalogueFields() {
  struct F {
    const char* Name;
    FieldType Type;
    int Width;
  };
  // The order is a contract with TheContacts, which fills its rows by position. A field added or
  // moved here needs the same change there. The integer and the date carry width 0.
  const F f[] = {{"coname", FieldType::Text, 50},     {"coadd1", FieldType::Text, 50},   {"coadd2", FieldType::Text, 50},
                 {"coadd3", FieldType::Text, 50},     {"cotel1", FieldType::Text, 15},   {"cotel2", FieldType::Text, 15},
                 {"cofax", FieldType::Text, 15},      {"coemail", FieldType::Text, 50},  {"cowebsite", FieldType::Text, 50},
                 {"cocontact", FieldType::Text, 50},  {"copostcode", FieldType::Integer, 0}, {"cotown", FieldType::Text, 20},
                 {"businame", FieldType::Text, 40},   {"cnname", FieldType::Text, 50},   {"cnsalute", FieldType::Text, 10},
                 {"cnshtname", FieldType::Text, 20},  {"cndesignat", FieldType::Text, 50}, {"cnhphone", FieldType::Text, 15},
                 {"cnemail", FieldType::Text, 50},    {"cnbdate", FieldType::Date, 0},   {"cndphone", FieldType::Text, 15},
                 {"cndfax", FieldType::Text, 15},     {"cnsource", FieldType::Text, 50}};
  std::vector<Field> fields;
  for (const F& x : f) fields.push_back({x.Name, x.Type, x.Width, 0});
  return fields;
}

// Every contact's values, made once.
struct Contacts {
  std::vector<Field> Fields = CatalogueFields();
  std::vector<std::vector<Value>> Rows;
};

// The rows are built on the first call and live until the program ends, so g_rows must have its
// final value by then and PreparedSource can hold a reference.
const Contacts& TheContacts() {
  static const Contacts contacts = [] {
    Contacts c;
    c.Rows.reserve(static_cast<size_t>(g_rows));
    char buf[128];
    for (int i = 0; i < g_rows; ++i) {
      // Rows 0 and 1 belong to company 0, rows 2 and 3 to company 1. Values drawn from h repeat
      // within such a pair, values drawn from p belong to the single contact.
      const int company = i / 2;
      const uint64_t h = Mix(static_cast<uint64_t>(company));
      // The offset keeps the contact's hash input apart from the small company numbers; without it
      // contact 0 and company 0 would draw the same words.
      const uint64_t p = Mix(static_cast<uint64_t>(i) + 7777777);
      const std::string co = std::string(kWords[h % 16]) + " " + kWords[(h >> 4) % 16] + " Sdn Bhd " + std::to_string(company);
      const std::string person = std::string(kWords[p % 16]) + " " + kWords[(p >> 4) % 16] + "son " + std::to_string(i);
      std::vector<Value> row;
      // Appends one text column, so the order of the calls below is the column order of
      // CatalogueFields.
      auto text = [&](const std::string& s) { row.push_back(Value::OfText(s)); };
      text(co);
      std::snprintf(buf, sizeof buf, "%d, Jalan %s %d", static_cast<int>(h % 300) + 1, kWords[(h >> 8) % 16],
                    static_cast<int>(h >> 12) % 20 + 1);
      text(buf);
      text(std::string("Taman ") + kWords[(h >> 16) % 16]);
      // Empty texts still take their place in the row; leaving one out would shift the later
      // values under the wrong fields.
      text("");
      // The remainder has at most eight digits and is padded to eight, so 42 becomes 03-00000042,
      // which fits the field's width of 15.
      std::snprintf(buf, sizeof buf, "03-%08llu", static_cast<unsigned long long>(h % 100000000));
      text(buf);
      text("");
      std::snprintf(buf, sizeof buf, "03-%08llu", static_cast<unsigned long long>((h >> 20) % 100000000));
      text(buf);
      text("info@company" + std::to_string(company) + ".example");
      text("www.company" + std::to_string(company) + ".example");
      text(person);
      // The remainder runs from 0 to 89999, so the postcode runs from 10000 to 99999 and has five
      // digits throughout.
      row.push_back(Value::OfInteger(static_cast<int64_t>(h % 90000) + 10000));
      text(kTowns[(h >> 24) % 7]);
      text(std::string(kWords[(h >> 28) % 16]) + " trading");
      text(person);
      text(p % 2 ? "Mr." : "Ms.");
      text(kWords[p % 16]);
      text(p % 3 ? "Manager" : "Director of Sales and Marketing");
      std::snprintf(buf, sizeof buf, "012-%07llu", static_cast<unsigned long long>(p % 10000000));
      text(buf);
      text("person" + std::to_string(i) + "@company" + std::to_string(company) + ".example");
      // Years run from 1950 to 1999. Days stop at 28, so that the date exists in each month,
      // February included.
      row.push_back(Value::OfDate(1950 + static_cast<int>(p % 50), 1 + static_cast<int>((p >> 8) % 12),
                                  1 + static_cast<int>((p >> 16) % 28)));
      // A direct phone is present where p divides by 4, about one row in four; the others exercise
      // the empty value.
      text(p % 4 ? "" : "03-77778888");
      text("");
      text("IMPORT");
      c.Rows.push_back(std::move(row));
    }
    return c;
  }();
  return contacts;
}

// Hands out the prepared rows; copying a prepared value is all it does.
class PreparedSource : public RowSource {
 public:
  explicit PreparedSource(const Contacts& c) : c_(c) {}
  const std::vector<Field>& Fields() const override { return c_.Fields; }
  // Makes a single pass: after the last row it keeps returning false, which is why BM_Export
  // builds a new source in each iteration.
  bool Next(std::vector<Value>& row) override {
    if (next_ >= c_.Rows.size()) return false;
    const std::vector<Value>& from = c_.Rows[next_++];
    // Changes nothing when the caller passes the same vector again, so later rows overwrite the
    // values already there.
    row.resize(from.size());
    for (size_t i = 0; i < from.size(); ++i) {
      const Value& v = from[i];
      switch (v.Kind) {
        case ValueKind::Text: row[i].SetText(v.Text); break;
        default: row[i] = v; break;
      }
    }
    return true;
  }

 private:
  const Contacts& c_;
  size_t next_ = 0;
};

void BM_Export(benchmark::State& state, ExportFormat format, const char* name) {
  // Fetched before the loop, so that building the rows on the first call is not timed.
  const Contacts& contacts = TheContacts();
  const std::string path = (g_dir / name).string();
  uint64_t bytes = 0;
  for (auto _ : state) {
    PreparedSource source(contacts);
    FileSink sink(path);
    auto writer = MakeExportWriter(format, sink);
    const int64_t rows = ExportRows(source, *writer);
    // A figure for a partial export would mislead, so a differing count marks the benchmark as
    // failed.
    if (rows != g_rows) state.SkipWithError("rows lost");
    bytes = fs::file_size(path);
  }
  state.counters["rows"] = g_rows;
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  fs::remove(path);
}

// --- Data folder ----------------------------------------------------------------

fs::path DataFolder() { return g_dir / "data"; }

// About g_megabytes of table files: per table a data file of 512-byte
// records (a few texts, numbers, then zeros), an index of 4 KiB pages
// (sorted keys and record numbers), and for some a BLOB file of 512-byte
// blocks of text.
void MakeDataFolder() {
  fs::create_directories(DataFolder());
  // Megabytes are decimal here, as in the counters: 200 gives 200,000,000 bytes.
  const uint64_t target = static_cast<uint64_t>(g_megabytes) * 1000 * 1000;
  const char* const tables[] = {"company", "contact", "confest", "groupdet", "meeting", "business", "town", "area"};
  // Matched to the table names by position, and the loop below counts to 8, so both arrays need
  // eight entries. The shares add up to 1.
  const double share[] = {0.30, 0.40, 0.08, 0.08, 0.06, 0.03, 0.03, 0.02};
  // One counter runs through all tables, so records differ from each other while the folder comes
  // out the same for the same size.
  uint64_t seed = 1;
  for (int t = 0; t < 8; ++t) {
    const uint64_t bytes = static_cast<uint64_t>(static_cast<double>(target) * share[t]);
    // The BLOB part takes what is left after rounding. With the default size company gets
    // 60,000,000 bytes: 36,000,000 for records, 18,000,000 for the index and 6,000,000 for BLOBs.
    const uint64_t dat = bytes * 6 / 10, idx = bytes * 3 / 10, blb = bytes - dat - idx;
    std::string record(512, '\0');
    {
      std::ofstream out(DataFolder() / (std::string(tables[t]) + ".dat"), std::ios::binary);
      // Runs while the record's start lies below dat, so the last one is written whole: 36,000,000
      // bytes take 70,313 records, 256 bytes more than asked.
      for (uint64_t r = 0; r * 512 < dat; ++r) {
        std::fill(record.begin(), record.end(), '\0');
        const uint64_t h = Mix(seed++);
        // The text starts behind the two 8-byte numbers and is cut at 400 bytes, so it cannot pass
        // byte 416 of the 512; the rest stays zero as padding.
        const int n = std::snprintf(record.data() + 16, 400, "%s %s Sdn Bhd %llu|%llu Jalan %s|person%llu@x.example",
                                    kWords[h % 16], kWords[(h >> 4) % 16], static_cast<unsigned long long>(r),
                                    static_cast<unsigned long long>(h % 300), kWords[(h >> 8) % 16],
                                    static_cast<unsigned long long>(r));
        // Written after the text, into the first 16 bytes, which snprintf left alone: the record
        // number, then the raw hash, both in the machine's byte order.
        std::memcpy(record.data(), &r, 8);
        std::memcpy(record.data() + 8, &h, 8);
        (void)n;
        out.write(record.data(), 512);
      }
    }
    {
      std::ofstream out(DataFolder() / (std::string(tables[t]) + ".idx"), std::ios::binary);
      std::string page(4096, '\0');
      uint64_t key = 0;
      for (uint64_t p = 0; p * 4096 < idx; ++p) {
        std::fill(page.begin(), page.end(), '\0');
        // Entries are 20 bytes apart from offset 16: 8 bytes of key, 8 of record number and 4 left
        // zero. The last number ends at byte 4012, inside the 4096-byte page.
        for (int k = 0; k < 200; ++k) {
          // The key grows by 0 to 999 and is carried over from page to page, so the keys stay
          // sorted through the whole file, with an occasional duplicate.
          key += Mix(seed++) % 1000;
          std::memcpy(page.data() + 16 + k * 20, &key, 8);
          const uint64_t rec = Mix(seed++) % 1000000;
          std::memcpy(page.data() + 24 + k * 20, &rec, 8);
        }
        out.write(page.data(), 4096);
      }
    }
    // blb is zero only when the table's whole share is zero, so at the default size each table
    // gets this file.
    if (blb > 0) {
      std::ofstream out(DataFolder() / (std::string(tables[t]) + ".blb"), std::ios::binary);
      std::string block(512, ' ');
      for (uint64_t b = 0; b * 512 < blb; ++b) {
        // The divisor 19 is the length of the alphabet, counting the blank, CR and LF. The hash is
        // the same for the whole block and the shift repeats after 40, so a block is one
        // 40-character pattern over and over.
        for (size_t i = 0; i < block.size(); ++i) block[i] = "abcdefghij klmnop\r\n"[(Mix(seed) >> (i % 40)) % 19];
        ++seed;
        out.write(block.data(), 512);
      }
    }
  }
  std::ofstream(DataFolder() / "brask.ini") << "[Settings]\r\nDataDir=/data\r\n";
}

// Looks at the top level alone and counts files of any extension, brask.ini included.
uint64_t FolderBytes(const fs::path& folder) {
  uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// The archive is deleted at the start of each iteration, so each one writes it afresh; the last
// one stays behind for BM_Restore.
void BM_Backup(benchmark::State& state) {
  const fs::path archive = g_dir / "BRASKDAT.ZIP";
  const std::vector<std::string> names = brask::zip::ListDataFiles(DataFolder().string());
  for (auto _ : state) {
    fs::remove(archive);
    brask::zip::BackupDataFiles(archive.string(), DataFolder().string(), names);
  }
  state.counters["files"] = static_cast<double>(names.size());
  state.counters["folder_MB"] = static_cast<double>(FolderBytes(DataFolder())) / 1e6;
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
}

void BM_Restore(benchmark::State& state) {
  const fs::path archive = g_dir / "BRASKDAT.ZIP";
  // Covers a run where a filter leaves the backup benchmark out; the archive is then made here,
  // before the clock starts.
  if (!fs::exists(archive))
    brask::zip::BackupDataFiles(archive.string(), DataFolder().string(), brask::zip::ListDataFiles(DataFolder().string()));
  // Restored over a copy of the folder, so that every file is replaced.
  const fs::path target = g_dir / "restored";
  // fs::copy without options fails on files that already exist, so a leftover target has to go
  // first.
  fs::remove_all(target);
  fs::copy(DataFolder(), target);
  size_t files = 0;
  // From the second iteration on, the files replaced are those the previous iteration restored.
  for (auto _ : state) files = brask::zip::RestoreDataFiles(archive.string(), target.string());
  state.counters["files"] = static_cast<double>(files);
  fs::remove_all(target);
}

}  // namespace

int main(int argc, char** argv) {
  // The program name stays first, because benchmark::Initialize expects an argv of the usual
  // shape. Arguments not matched below are passed on to it.
  std::vector<char*> rest = {argv[0]};
  // Decides the clean-up at the end: a folder given with --dir is kept, one made here is removed.
  bool ownDir = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) {
      g_rows = std::atoi(argv[i] + 7);
    } else if (std::strncmp(argv[i], "--megabytes=", 12) == 0) {
      g_megabytes = std::atoi(argv[i] + 12);
    } else if (std::strncmp(argv[i], "--dir=", 6) == 0) {
      g_dir = argv[i] + 6;
      ownDir = false;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (ownDir) {
    std::string pattern = (fs::temp_directory_path() / "brask_files_bench_XXXXXX").string();
    // mkdtemp creates the folder and writes its name over the six X's in place, so pattern holds
    // the real path afterwards.
    if (!::mkdtemp(pattern.data())) return 1;
    g_dir = pattern;
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RegisterBenchmark("export/tab", BM_Export, ExportFormat::Tab, "ADEXPORT.TAB")->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("export/comma", BM_Export, ExportFormat::Comma, "ADEXPORT.TXT")->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("export/sdf", BM_Export, ExportFormat::Sdf, "ADEXPORT.SDF")->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("export/dbf", BM_Export, ExportFormat::Dbf, "ADEXPORT.DBF")->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("export/xls", BM_Export, ExportFormat::Xls, "ADEXPORT.XLS")->Unit(benchmark::kMillisecond);
  // Runs whatever filter was given, and must come before the backup and restore benchmarks, which
  // read the folder.
  MakeDataFolder();
  // Three fixed iterations, as each handles the whole folder. Registered before restore, so that
  // restore normally finds the archive ready.
  benchmark::RegisterBenchmark("backup", BM_Backup)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("restore", BM_Restore)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ownDir) fs::remove_all(g_dir);
  return 0;
}
