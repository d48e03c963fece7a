// The report engine's speed on a real data folder made by the program's
// table creation, through the report container and the query module:
//
//   detailed_list_pdf/N   the detailed contact list (the shipped template)
//                         over N selected contacts (four to a company,
//                         each with one special occasion) written to a PDF
//                         file: qryList opened, every page made and
//                         written, the special occasions looked up row by
//                         row, qryList closed
//   preview_first_page/N  the same list sent to the screen until the
//                         preview window has painted its first page
//                         (offscreen): qryList opened, the preview made
//                         and shown, its first page painted
//   engine_pdf/N          the renderer alone: the same template over N
//                         rows held in memory, without the queries
//
//   report_bench [--benchmark_...]
// Targets: the detailed list of 1 000 contacts to PDF under 2 s, the
// first preview page under 0.5 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QPixmap>
#include <filesystem>
#include <memory>
#include <string>

#include "app/messaging/report_container.h"
#include "app/shell/common_routines.h"
#include "app/shell/data_modules.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "ui/report/report_data.h"
#include "ui/report/report_devices.h"
#include "ui/report/report_document.h"
#include "ui/report/report_preview.h"

namespace {

using namespace brask;
namespace fs = std::filesystem;

// One data folder per contact count, made on first use and kept for the
// run.
class TFolder {
 public:
  explicit TFolder(int contacts) {
    char pattern[] = "/tmp/brask_report_bench_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    shell::ResetProgramState();
    shell::ProgramState().DataDir = dir_;
    shell::ProgramState().ReportTitle = "Detailed Contact List For Business Type: All, Special Occasion: All";
    components::InitializeComponents();
    shell::CreateBaseTables(dir_);
    shell::CreateSeededTables(dir_);
    components::GetDefaultSession()->AddPassword(shell::ProgramState().Settings.TablePassword);
    modules_ = std::make_unique<shell::TDataModules>(dir_);
    shell::OpenTables(*modules_->Mod, "prefer", true);
    Fill(contacts);
    repcon_ = std::make_unique<messaging::TfrmRepcon>(*modules_->Qry, *modules_->Mod);
    if (!shell::CheckReportFile(repcon_->ppList.TemplateFileName, "repList.rtm")) std::abort();
    repcon_->ppList.LoadTemplate();
  }
  ~TFolder() {
    repcon_.reset();
    shell::FreeSharedQuery();
    modules_.reset();
    components::FinalizeComponents();
    fs::remove_all(dir_);
  }

  messaging::TfrmRepcon& Repcon() { return *repcon_; }
  components::TBRDBQuery& List() { return *modules_->Qry->qryList; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  void Fill(int contacts) {
    components::TBRDBQuery q(nullptr);
    q.SetSessionName("Default");
    q.SetDatabaseName("MyData");
    auto exec = [&](const std::string& sql) {
      q.SQL().SetText(sql);
      q.ExecSQL();
    };
    exec("insert into festival (record, name) values (1, 'Birthday')");
    for (int c = 1; c <= (contacts + 3) / 4; ++c)
      exec("insert into company (record, name, add1, add2, tel1, email, selected) values (" + std::to_string(c) +
           ", 'Company " + std::to_string(100000 + c) + "', 'Street " + std::to_string(c) +
           "', 'District', '5550100', 'office@example.com', True)");
    for (int n = 1; n <= contacts; ++n) {
      exec("insert into contact (record, corecno, name, salutation, designate, hphone, email, bdate, sex, remarks, "
           "selected) values (" +
           std::to_string(n) + ", " + std::to_string((n + 3) / 4) + ", 'Contact Person " + std::to_string(n) +
           "', 'Mr', 'Manager', '0812345', 'person@example.com', '1980-05-17', 'M', 'Met at the fair.', True)");
      exec("insert into confest (record, conrecno, festrecno) values (" + std::to_string(n) + ", " +
           std::to_string(n) + ", 1)");
    }
  }

  std::string dir_;
  std::unique_ptr<shell::TDataModules> modules_;
  std::unique_ptr<messaging::TfrmRepcon> repcon_;
};

TFolder& Folder(int contacts) {
  static std::unique_ptr<TFolder> folder;
  static int made = -1;
  if (made != contacts) {
    folder.reset();
    folder = std::make_unique<TFolder>(contacts);
    made = contacts;
  }
  return *folder;
}

void detailed_list_pdf(benchmark::State& state) {
  TFolder& f = Folder(static_cast<int>(state.range(0)));
  ui::report::TReport& list = f.Repcon().ppList;
  list.Device = ui::report::TReportDevice::PdfFile;
  list.OutputFile = f.Path("CONTACT.PDF");
  for (auto _ : state) {
    f.List().Open();
    list.Print();
    f.List().Close();
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(list.OutputFile));
}

void preview_first_page(benchmark::State& state) {
  TFolder& f = Folder(static_cast<int>(state.range(0)));
  ui::report::TReport& list = f.Repcon().ppList;
  list.Device = ui::report::TReportDevice::Screen;
  int pages = 0;
  ui::report::TPreviewer old = ui::report::SetPreviewer([&](ui::report::TReport& report, ui::report::TReportDocument& doc) {
    ui::report::TfrmMyprevue preview(report, doc);
    preview.show();
    // Painting the window paints the page it shows.
    benchmark::DoNotOptimize(preview.grab());
    pages = doc.PagesReady();
  });
  for (auto _ : state) {
    f.List().Open();
    list.Print();
    f.List().Close();
  }
  ui::report::SetPreviewer(std::move(old));
  state.counters["pages_made"] = pages;
}

void engine_pdf(benchmark::State& state) {
  TFolder& f = Folder(1000);
  const int rows = static_cast<int>(state.range(0));
  ui::report::TMemoryReportData data({"coname", "coadd1", "coadd2", "cotel1", "coemail", "cnname", "cnsalute",
                                      "cndesignat", "cnhphone", "cnemail", "cnbdate", "sex", "cnremarks"});
  for (int n = 1; n <= rows; ++n)
    data.Add({data::TVariant("Company " + std::to_string(100000 + (n + 3) / 4)), data::TVariant("Street"),
              data::TVariant("District"), data::TVariant("5550100"), data::TVariant("office@example.com"),
              data::TVariant("Contact Person " + std::to_string(n)), data::TVariant("Mr"), data::TVariant("Manager"),
              data::TVariant("0812345"), data::TVariant("person@example.com"),
              data::TVariant::Date(data::EncodeDate(1980, 5, 17)), data::TVariant("M"),
              data::TVariant("Met at the fair.")});
  ui::report::TReport report("ppList");
  report.SetTemplate(f.Repcon().ppList.Template());
  report.SetData(&data);
  report.Device = ui::report::TReportDevice::PdfFile;
  report.OutputFile = f.Path("ENGINE.PDF");
  for (auto _ : state) report.Print();
}

BENCHMARK(detailed_list_pdf)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(engine_pdf)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(preview_first_page)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
