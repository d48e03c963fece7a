// The contact-management rules over a program data folder with many
// contacts (default 100 000 contacts of 10 000 companies, ten each),
// made once by the program's own table code and filled through table
// components, then opened as the program opens it (data modules,
// OpenTables).
//
//   contact_name/duplicate, contact_name/unique
//       the contact form's name rule when the name field is left: the
//       look-up twin refreshed and searched through "corecnoname" for
//       another contact of the company with exactly that name (target
//       below 50 ms).
//   company_name/duplicate, company_name/unique
//       the company form's name rule the same way through "name".
//   GroupMembership/open
//       group membership's list of every contact read afresh (the data
//       module's contact list query, its rows read) and the group's
//       members ticked (target below 1 s; the window itself only paints
//       the rows it shows).
//   GroupMembership/select_all, /deselect_all
//       Select All on a group without members (a groupdet row appended for
//       every contact; target below 2 s), Deselect All on a full group.
//   DuplicateCheck/read, /find, /write, /whole
//       the duplicate check's steps: the contacts read, the reasons
//       judged, the results written; the whole check as Start runs it
//       (target below 1 s).
//
// Own flags (before Google Benchmark's): --contacts=N (default 100000),
// --per-company=N (default 10), --dir=PATH (default a fresh folder under
// the temporary directory, removed at the end).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/contacts/company_form_logic.h"
#include "app/contacts/contact_form_logic.h"
#include "app/contacts/duplicate_check_logic.h"
#include "app/contacts/group_membership_logic.h"
#include "app/contacts/on_the_fly_company.h"
#include "app/shell/data_modules.h"
#include "app/shell/form_factory.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "app/shell/table_access.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "components/components_unit.h"
#include "platform/dataset/field.h"

namespace {

namespace fs = std::filesystem;
using namespace brask;

int g_contacts = 100000;
int g_per_company = 10;
fs::path g_dir;
bool g_own_dir = false;

std::string CompanyName(int i) { return "Company " + std::to_string(i); }
std::string ContactName(int i) { return "Contact " + std::to_string(i); }

class TNoMark : public ui::TMarkedField {
 public:
  void ShowBad(bool) override {}
  void SetHint(const std::string&) override {}
};

class TContactView : public contacts::TContactFormView {
 public:
  ui::TMarkedField& Field(TControl) override { return field_; }
  void SetCaption(const std::string&) override {}
  void SetSaveEnabled(bool) override {}
  void Focus(TControl) override {}
  void SelectName() override {}
  void ShowQuickEntry() override {}
  void ShowDisplayMode(bool) override {}
  void ShowOccasions(const std::vector<std::string>&, const std::vector<std::string>&) override {}
  void Close() override {}

 private:
  TNoMark field_;
};

class TCompanyView : public contacts::TCompanyFormView {
 public:
  ui::TMarkedField& Field(TControl) override { return field_; }
  void SetCaption(const std::string&) override {}
  void SetSaveEnabled(bool) override {}
  void ShowTab(int) override {}
  void Focus(TControl) override {}
  void SelectName() override {}
  void ShowDisplayMode(bool) override {}
  void Close() override {}

 private:
  TNoMark field_;
};

class TMembershipView : public contacts::TGroupMembershipView {
 public:
  void BeginReset() override {}
  void EndReset() override {}
  void RowChanged(int) override {}
  void SetCountText(const std::string& text) override { Count = text; }
  void SetGroupText(const std::string&) override {}
  void ProgressStart(int) override { ++Progress; }
  void ProgressStep(int) override { ++Progress; }
  void ProgressEnd() override {}
  void SetBusy(bool) override {}
  void ShowRow(int, bool) override {}
  int CurrentRow() const override { return 0; }
  void ProcessEvents() override {}
  std::string Count;
  int Progress = 0;
};

void Run(const std::string& sql) {
  components::TBRDBQuery query(nullptr);
  query.SetSessionName("Default");
  query.SetDatabaseName("MyData");
  query.SQL().SetText(sql);
  query.ExecSQL();
}

// The folder: the program's tables, companies and contacts appended
// through plain table components.
void MakeFolder() {
  shell::TProgramState& state = shell::ProgramState();
  shell::CreateBaseTables(g_dir.string());
  shell::CreateSeededTables(g_dir.string());
  shell::TDatabaseUse use(g_dir.string());
  auto companies = shell::OpenTable(use.Database(), "company");
  auto contacts = shell::OpenTable(use.Database(), "contact");
  const int companyCount = (g_contacts + g_per_company - 1) / g_per_company;
  for (int c = 1; c <= companyCount; ++c) {
    companies->Append();
    companies->FieldByName("record")->SetAsInteger(c);
    companies->FieldByName("name")->SetAsString(CompanyName(c));
    companies->Post();
  }
  for (int i = 1; i <= g_contacts; ++i) {
    contacts->Append();
    contacts->FieldByName("record")->SetAsInteger(i);
    contacts->FieldByName("corecno")->SetAsInteger((i - 1) / g_per_company + 1);
    contacts->FieldByName("name")->SetAsString(ContactName(i));
    contacts->FieldByName("sex")->SetAsString(i % 2 ? "M" : "F");
    // For the duplicate check: two in three have a handphone, shared by
    // about one in nine; three in four an e-mail, some of them shared,
    // at 7 000 domains, every fiftieth an "info" mailbox.
    if (i % 3 != 0) contacts->FieldByName("hphone")->SetAsString("01" + std::to_string(i % 60000));
    if (i % 4 != 0) {
      const std::string local = i % 50 == 0 ? "info" : "user" + std::to_string(i % 70000);
      contacts->FieldByName("email")->SetAsString(local + "@dom" + std::to_string(i % 7000) + ".com");
    }
    contacts->Post();
  }
  auto groups = shell::OpenTable(use.Database(), "group");
  groups->Append();
  groups->FieldByName("name")->SetAsString("Everybody");
  groups->Post();
  (void)state;
}

struct TProgram {
  std::unique_ptr<shell::TDataModules> Modules;
  shell::TFormFactory Forms;
};
TProgram* g_program = nullptr;

void ContactName(benchmark::State& s, bool duplicate) {
  shell::TdtaMod& mod = *g_program->Modules->Mod;
  TContactView view;
  contacts::TContactFormLogic logic(view, mod, shell::ProgramState(), contacts::OnTheFlyCompany(),
                                    g_program->Forms);
  // A contact of the middle company being changed.
  const int company = g_contacts / g_per_company / 2;
  mod.tblCompany->Locate("record", data::TVariant(company), 0);
  logic.Show(2);
  const std::string name = duplicate ? ContactName((company - 1) * g_per_company + 2) : "Somebody Else";
  for (auto _ : s) benchmark::DoNotOptimize(logic.NameLeft(name, false));
  logic.Closing();
}

void CompanyName(benchmark::State& s, bool duplicate) {
  shell::TdtaMod& mod = *g_program->Modules->Mod;
  TCompanyView view;
  contacts::TCompanyFormLogic logic(view, mod, shell::ProgramState(), contacts::OnTheFlyCompany());
  mod.tblCompany->First();
  logic.Show(2);
  const std::string name = duplicate ? CompanyName(g_contacts / g_per_company / 2) : "Nobody Ltd";
  for (auto _ : s) benchmark::DoNotOptimize(logic.NameLeft(name));
  logic.Closing();
}

void GroupOpen(benchmark::State& s) {
  shell::TdtaMod& mod = *g_program->Modules->Mod;
  Run("delete from groupdet; insert into groupdet (grprecno, conrecno) select 1, record from contact where "
      "record<=1000");
  mod.tblGroupdet->Refresh();
  mod.tblGroup->First();
  TMembershipView view;
  for (auto _ : s) {
    contacts::TGroupMembershipLogic logic(view, mod, *g_program->Modules->Qry);
    logic.Show();
    benchmark::DoNotOptimize(logic.Rows().size());
    logic.Closing();
  }
  s.counters["rows"] = g_contacts;
  s.counters["progress_calls"] = view.Progress / static_cast<double>(s.iterations());
  std::printf("label: %s\n", view.Count.c_str());
}

void GroupSelectAll(benchmark::State& s, bool select) {
  shell::TdtaMod& mod = *g_program->Modules->Mod;
  mod.tblGroup->First();
  TMembershipView view;
  contacts::TGroupMembershipLogic logic(view, mod, *g_program->Modules->Qry);
  for (auto _ : s) {
    s.PauseTiming();
    Run(select ? "delete from groupdet"
               : "delete from groupdet; insert into groupdet (grprecno, conrecno) select 1, record from contact");
    mod.tblGroupdet->Refresh();
    logic.Show();
    view.Progress = 0;
    s.ResumeTiming();
    if (select) {
      logic.SelectAll();
    } else {
      logic.DeselectAll();
    }
  }
  s.counters["progress_calls"] = view.Progress;
  std::printf("label: %s\n", view.Count.c_str());
  logic.Closing();
}

// The duplicate check's steps, and the whole check as Start runs it.
void DuplicateRead(benchmark::State& s) {
  size_t n = 0;
  for (auto _ : s) n = contacts::ReadCheckContacts().size();
  s.counters["contacts"] = static_cast<double>(n);
}

const std::vector<std::string> kInclude = {"info", "sales"};
const std::vector<std::string> kExclude = {"DOM1.com", "dom2.com"};

void DuplicateFind(benchmark::State& s) {
  const std::vector<contacts::TCheckContact> all = contacts::ReadCheckContacts();
  size_t n = 0;
  for (auto _ : s) n = contacts::FindDuplicates(all, kInclude, kExclude).size();
  s.counters["results"] = static_cast<double>(n);
}

void DuplicateWrite(benchmark::State& s) {
  const auto results = contacts::FindDuplicates(contacts::ReadCheckContacts(), kInclude, kExclude);
  for (auto _ : s) contacts::WriteCheckResults(*g_program->Modules->Mod, results);
  s.counters["results"] = static_cast<double>(results.size());
}

void DuplicateWhole(benchmark::State& s) {
  size_t n = 0;
  for (auto _ : s) {
    const auto results = contacts::FindDuplicates(contacts::ReadCheckContacts(), kInclude, kExclude);
    contacts::WriteCheckResults(*g_program->Modules->Mod, results);
    n = results.size();
  }
  s.counters["results"] = static_cast<double>(n);
}

BENCHMARK(DuplicateRead)->Name("DuplicateCheck/read")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DuplicateFind)->Name("DuplicateCheck/find")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DuplicateWrite)->Name("DuplicateCheck/write")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DuplicateWhole)->Name("DuplicateCheck/whole")->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(GroupOpen)->Name("GroupMembership/open")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(GroupSelectAll, select_all, true)->Name("GroupMembership/select_all")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(GroupSelectAll, deselect_all, false)->Name("GroupMembership/deselect_all")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(ContactName, duplicate, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ContactName, unique, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CompanyName, duplicate, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CompanyName, unique, false)->Unit(benchmark::kMillisecond);

bool TakeFlag(const char* arg, const char* name, std::string& value) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = arg + n + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string v;
    if (TakeFlag(argv[i], "--contacts", v)) {
      g_contacts = std::max(1, std::atoi(v.c_str()));
    } else if (TakeFlag(argv[i], "--per-company", v)) {
      g_per_company = std::max(1, std::atoi(v.c_str()));
    } else if (TakeFlag(argv[i], "--dir", v)) {
      g_dir = v;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (g_dir.empty()) {
    char pattern[] = "/tmp/brask_contacts_bench_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    g_dir = pattern;
    g_own_dir = true;
  }
  fs::create_directories(g_dir);
  components::InitializeComponents();
  int status = 0;
  {
    shell::TProgramState& state = shell::ProgramState();
    components::GetDefaultSession()->SetActive(true);
    components::GetDefaultSession()->AddPassword(state.Settings.TablePassword);
    std::printf("folder %s: %d contacts of %d companies\n", g_dir.c_str(), g_contacts,
                (g_contacts + g_per_company - 1) / g_per_company);
    if (!fs::exists(g_dir / "contact.dat")) MakeFolder();
    const fs::path old = fs::current_path();
    fs::current_path(g_dir);
    TProgram program;
    program.Modules = std::make_unique<shell::TDataModules>(g_dir.string());
    shell::OpenTables(*program.Modules->Mod, "all", true);
    g_program = &program;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_program = nullptr;
    shell::OpenTables(*program.Modules->Mod, "all", false);
    program.Modules.reset();
    fs::current_path(old);
  }
  components::FinalizeComponents();
  if (g_own_dir) fs::remove_all(g_dir);
  return status;
}
