// The messaging forms' long jobs on a real data folder, through their
// rules classes as the windows run them (tables closed and opened again,
// SQL stages, progress callbacks):
//
// backup, restore: a folder of --rows companies with one contact each
// (every text field but the remarks filled, the tables' indexes and the
// company's word index: about 200 MB), backed up into an archive and restored from it.
//
// export/<format>: every contact and company selected, the 23 fields of
// the export catalogue checked, the whole export as the window runs it:
// the pre-processing UPDATE, the contact list query saved into a scratch
// table, the export query over it, the direct phone and fax substitutions
// (both pairs exported: two more scratch tables and UPDATEs), the file.
//
// import/csv: a mail-client CSV file of --csv-rows rows (default
// --rows; half as many
// companies, two contacts each, every column filled) imported through
// the import form's rules (read whole, merged with look-ups through the
// tables' indexes). Each iteration starts from the folder as it was: the
// archive of the backup benchmark is restored, untimed, afterwards.
//
// The folder is made once per run (or kept in --dir=PATH between runs).
// Own flags (before Google Benchmark's): --rows=N (default 100000),
// --csv-rows=N, --dir=PATH.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/messaging/backup_form_logic.h"
#include "app/messaging/export_form_logic.h"
#include "app/messaging/import_form_logic.h"
#include "app/shell/common_routines.h"
#include "app/shell/data_modules.h"
#include "app/shell/message_boxes.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "components/brdb_engine_component.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "components/components_unit.h"
#include "platform/dataset/field.h"

namespace {

namespace fs = std::filesystem;
using namespace brask;

int g_rows = 100000;
int g_csvRows = -1;  // --csv-rows, default --rows
fs::path g_dir;
std::unique_ptr<shell::TDataModules> g_modules;

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

const char* const kWords[] = {"Acme",  "Bright", "Cedar",  "Delta", "Eagle",  "Falcon", "Granite", "Harbour",
                              "Iris",  "Juniper", "Kestrel", "Lotus", "Maple", "Nova",   "Orchid",  "Pine"};

std::string Words(uint64_t seed, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += kWords[Mix(seed + i) % 16];
  }
  return out;
}

fs::path DataFolder() { return g_dir / "data"; }

// Companies and contacts with every text field but the remarks filled:
// about 200 MB of table files for 100 000 of each.
void FillFolder() {
  components::TBRDBTable company(nullptr), contact(nullptr);
  for (auto* t : {&company, &contact}) {
    t->SetSessionName("Default");
    t->SetDatabaseName("MyData");
  }
  company.SetTableName("company");
  contact.SetTableName("contact");
  company.Open();
  contact.Open();
  for (int i = 1; i <= g_rows; ++i) {
    const std::string name = Words(i, 3) + " " + std::to_string(i);
    company.Append();
    company.FieldByName("record")->SetAsInteger(i);
    company.FieldByName("name")->SetAsString(name);
    company.FieldByName("add1")->SetAsString(std::to_string(i) + " " + Words(i * 7, 2) + " Road");
    company.FieldByName("add2")->SetAsString("Taman " + Words(i * 11, 2));
    company.FieldByName("add3")->SetAsString(Words(i * 13, 2));
    company.FieldByName("tel1")->SetAsString("03-" + std::to_string(10000000 + i));
    company.FieldByName("tel2")->SetAsString("03-" + std::to_string(20000000 + i));
    company.FieldByName("fax")->SetAsString("03-" + std::to_string(30000000 + i));
    company.FieldByName("email")->SetAsString("info" + std::to_string(i) + "@example.com");
    company.FieldByName("website")->SetAsString("www.example" + std::to_string(i) + ".com");
    company.FieldByName("contact")->SetAsString(Words(i * 3, 2));
    company.FieldByName("postcode")->SetAsString(std::to_string(40000 + i % 9999));
    company.FieldByName("selected")->SetAsBoolean(true);
    company.Post();
    contact.Append();
    contact.FieldByName("record")->SetAsInteger(i);
    contact.FieldByName("corecno")->SetAsInteger(i);
    contact.FieldByName("name")->SetAsString(Words(i * 17, 2) + " " + std::to_string(i));
    contact.FieldByName("salutation")->SetAsString("Mr.");
    contact.FieldByName("saluterecno")->SetAsInteger(1);
    contact.FieldByName("shortname")->SetAsString(kWords[i % 16]);
    contact.FieldByName("designate")->SetAsString("Manager");
    contact.FieldByName("hphone")->SetAsString("012-" + std::to_string(1000000 + i));
    contact.FieldByName("email")->SetAsString("person" + std::to_string(i) + "@example.com");
    contact.FieldByName("dphone")->SetAsString(i % 2 ? "03-" + std::to_string(40000000 + i) : "");
    contact.FieldByName("selected")->SetAsBoolean(true);
    contact.Post();
  }
  company.FlushBuffers();
  contact.FlushBuffers();
}

void StartProgram() {
  const bool made = fs::exists(DataFolder() / "company.dat");
  fs::create_directories(DataFolder());
  shell::ProgramState().DataDir = DataFolder().string();
  components::InitializeComponents();
  // The engine's settings as the program's start-up makes them.
  components::TBRDBEngine* engine = components::GetEngine();
  engine->SetActive(false);
  engine->SetCreateTempTablesInDatabase(true);
  engine->SetMaxTableDataBufferCount(32768);
  engine->SetMaxTableDataBufferSize(131072);
  engine->SetMaxTableIndexBufferCount(32768);
  engine->SetMaxTableIndexBufferSize(131072);
  engine->SetMaxTableBlobBufferCount(32768);
  engine->SetMaxTableBlobBufferSize(131072);
  shell::CreateBaseTables(DataFolder().string());
  shell::CreateSeededTables(DataFolder().string());
  components::GetDefaultSession()->AddPassword(shell::ProgramState().Settings.TablePassword);
  g_modules = std::make_unique<shell::TDataModules>(DataFolder().string());
  if (!made) {
    std::fprintf(stderr, "Making a data folder of %d companies and contacts...\n", g_rows);
    FillFolder();
  }
  shell::OpenTables(*g_modules->Mod, "all", true);
}

void StopProgram() {
  shell::FreeSharedQuery();
  g_modules.reset();
  components::FinalizeComponents();
}

messaging::TBackupModules Parts() { return {*g_modules->Temp, *g_modules->Mod, *g_modules->Qry}; }

// The bytes of the folder's table files.
uint64_t FolderBytes() {
  uint64_t bytes = 0;
  for (const auto& e : fs::directory_iterator(DataFolder())) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".dat" || ext == ".idx" || ext == ".blb")) bytes += e.file_size();
  }
  return bytes;
}

void BM_Backup(benchmark::State& state) {
  const fs::path archive = g_dir / "BRASKDAT.ZIP";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(archive);
    messaging::TBackupFormLogic logic(shell::ProgramState(), Parts(), messaging::kBackupTag);
    logic.SetFileName(archive.string());
    state.ResumeTiming();
    logic.Start();
  }
  state.counters["folder_MB"] = static_cast<double>(FolderBytes()) / 1e6;
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
}

void BM_Restore(benchmark::State& state) {
  const fs::path archive = g_dir / "BRASKDAT.ZIP";
  if (!fs::exists(archive)) {
    messaging::TBackupFormLogic logic(shell::ProgramState(), Parts(), messaging::kBackupTag);
    logic.SetFileName(archive.string());
    logic.Start();
  }
  for (auto _ : state) {
    messaging::TBackupFormLogic logic(shell::ProgramState(), Parts(), messaging::kRestoreTag);
    logic.SetFileName(archive.string());
    logic.SetConfirmation("YES");
    logic.Start();
  }
}

void BM_Export(benchmark::State& state, messaging::TExportFormat format) {
  const fs::path file = DataFolder() / messaging::DefaultExportFileName(format);
  int64_t rows = 0;
  // Seconds spent in each stage (by the status text shown), summed.
  std::map<std::string, double> stages;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(file);
    messaging::TExportFormLogic logic(shell::ProgramState(), *g_modules->Mod, *g_modules->Qry);
    logic.FirstShow();
    logic.CheckAll(true);
    logic.SetFormat(format);
    std::string stage;
    auto since = std::chrono::steady_clock::now();
    logic.OnChanged = [&] {
      if (logic.Status() == stage) return;
      const auto now = std::chrono::steady_clock::now();
      if (!stage.empty()) stages[stage] += std::chrono::duration<double>(now - since).count();
      stage = logic.Status();
      since = now;
    };
    state.ResumeTiming();
    logic.Export();
    rows = logic.RowsWritten();
  }
  for (const auto& [name, seconds] : stages) {
    std::string key;
    for (char c : name)
      if (std::isalpha(static_cast<unsigned char>(c))) key += c;
    state.counters[key + "_s"] = seconds / static_cast<double>(state.iterations());
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
  fs::remove(file);
}

// The CSV file of the import: --csv-rows rows of half as many companies.
fs::path CsvFile() {
  const fs::path file = g_dir / ("outimp" + std::to_string(g_csvRows) + ".csv");
  if (fs::exists(file)) return file;
  std::FILE* out = std::fopen(file.string().c_str(), "wb");
  std::fputs("Title,First Name,Middle Name,Last Name,Mobile,E-mail Address,Job Title,Company,Street,Zip Code,"
             "Business Phone,Business Fax\r\n",
             out);
  const char* const titles[] = {"", "Mr.", "Ms.", "Dr."};
  for (int i = 0; i < g_csvRows; ++i) {
    const int company = i / 2;
    std::fprintf(out,
                 "%s,%s,,%s %d,012-%07d,person%d@import.example,Manager,Import %s %d,\"%d Jalan %s\r\nTaman %s\","
                 "%05d,03-%08d,03-%08d\r\n",
                 titles[i % 4], kWords[Mix(i) % 16], kWords[Mix(i * 3) % 16], i, i, i, kWords[company % 16], company,
                 company, kWords[Mix(company) % 16], kWords[Mix(company * 5) % 16], company % 99999, company, company);
  }
  std::fclose(out);
  return file;
}

void RestoreFolder(const fs::path& archive) {
  messaging::TBackupFormLogic restore(shell::ProgramState(), Parts(), messaging::kRestoreTag);
  restore.SetFileName(archive.string());
  restore.SetConfirmation("YES");
  restore.Start();
}

void BM_CsvImport(benchmark::State& state) {
  const fs::path file = CsvFile();
  const fs::path archive = g_dir / "BRASKDAT.ZIP";
  if (!fs::exists(archive)) {
    messaging::TBackupFormLogic logic(shell::ProgramState(), Parts(), messaging::kBackupTag);
    logic.SetFileName(archive.string());
    logic.Start();
  }
  shell::TRecordingMessageBoxes boxes;
  shell::SetMessageBoxes(&boxes);
  std::string summary;
  for (auto _ : state) {
    messaging::TImportFormLogic logic(shell::ProgramState(), *g_modules->Mod, messaging::kCsvImportTag);
    logic.FirstShow();
    logic.SetFileName(file.string());
    logic.SetSource("BENCH");
    logic.SetConfirmation("YES");
    boxes.Answers = {shell::TMessageButton::Yes};
    boxes.Shown.clear();
    logic.Start();
    state.PauseTiming();
    summary = boxes.Shown.empty() ? "" : boxes.Shown.back().Text;
    RestoreFolder(archive);
    state.ResumeTiming();
  }
  shell::SetMessageBoxes(nullptr);
  state.SetLabel(summary);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest = {argv[0]};
  bool ownDir = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) {
      g_rows = std::atoi(argv[i] + 7);
    } else if (std::strncmp(argv[i], "--csv-rows=", 11) == 0) {
      g_csvRows = std::atoi(argv[i] + 11);
    } else if (std::strncmp(argv[i], "--dir=", 6) == 0) {
      g_dir = argv[i] + 6;
      ownDir = false;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (ownDir) {
    std::string pattern = (fs::temp_directory_path() / "brask_messaging_bench_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    g_dir = pattern;
  }
  if (g_csvRows < 0) g_csvRows = g_rows;
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  StartProgram();
  benchmark::RegisterBenchmark("export/tab", BM_Export, messaging::TExportFormat::Tab)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("export/xls", BM_Export, messaging::TExportFormat::Xls)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
  benchmark::RegisterBenchmark("backup", BM_Backup)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("restore", BM_Restore)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("import/csv", BM_CsvImport)->Unit(benchmark::kMillisecond)->Iterations(2);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopProgram();
  if (ownDir) fs::remove_all(g_dir);
  return 0;
}
