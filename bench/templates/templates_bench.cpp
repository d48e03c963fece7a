// The message list over many messages, and the spell check of a long body.
//
// list/open: a data folder made by the program's own table code holding
// N e-mail messages (default 10 000; half of them sent), its tables open
// through the data modules; each iteration makes the message list window
// (TfrmEmailbrow, offscreen), shows it (the grid reads every row), paints
// it and closes it.
//
// spell/check: a body of 5 000 words (about one in a hundred unknown to
// the British dictionary, some template codes and HTML) in which every
// word is found and checked, as the spell check dialog walks it.
// spell/first: the dialog's start: the body split and checked up to the
// first unknown word, shown with its suggestions.
// spell/walk: the dialog's whole walk: each unknown word shown with its
// suggestions and ignored, to the end (in use, the user's pace).
//
// Own flags (before Google Benchmark's): --messages=N, --words=N.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/messaging/message_editor_logic.h"
#include "app/messaging/message_list_form.h"
#include "app/messaging/spell_check_logic.h"
#include "app/shell/common_routines.h"
#include "app/shell/data_modules.h"
#include "app/shell/form_factory.h"
#include "app/shell/module_access.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_state.h"
#include "app/shell/program_tables.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "components/components_unit.h"
#include "platform/dataset/field.h"
#include "platform/dataset/value_types.h"
#include "platform/spell/spell_checker.h"

namespace {

namespace fs = std::filesystem;
using namespace brask;

int g_messages = 10000;
int g_words = 5000;

// A data folder with g_messages e-mails and the data modules open on it.
class TMessageFolder {
 public:
  TMessageFolder() {
    char pattern[] = "/tmp/brask_msgbench_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    if (::chdir(dir_.c_str()) != 0) std::abort();
    components::InitializeComponents();
    shell::ProgramState().DataDir = dir_;
    shell::CreateBaseTables(dir_);
    shell::CreateSeededTables(dir_);
    components::GetDefaultSession()->AddPassword(shell::ProgramState().Settings.TablePassword);
    modules_ = std::make_unique<shell::TDataModules>(dir_);
    shell::OpenTables(*modules_->Mod, "all", true);
    components::TBRDBTable& email = *modules_->Mod->tblEmail;
    email.DisableControls();
    for (int i = 0; i < g_messages; ++i) {
      email.Append();
      email.FieldByName("emailsubject")->SetAsString("Promotion number " + std::to_string(i));
      email.FieldByName("emailmess")->SetAsString("Dear ^name^,\nOur offer number " + std::to_string(i) + ".");
      if (i % 2 == 0)
        email.FieldByName("emaildate")->SetAsDateTime(data::EncodeDate(2024, 1, 1) + i / 100.0);
      email.Post();
    }
    email.EnableControls();
    shell::SetAccessCheck(&access_);
  }
  ~TMessageFolder() {
    shell::SetAccessCheck(nullptr);
    shell::FreeSharedQuery();
    shell::OpenTables(*modules_->Mod, "all", false);
    modules_.reset();
    components::FinalizeComponents();
    fs::remove_all(dir_);
  }
  shell::TdtaMod& Mod() { return *modules_->Mod; }

 private:
  std::string dir_;
  std::unique_ptr<shell::TDataModules> modules_;
  shell::TRecordingAccessCheck access_;
};

// Made once, on first use, for every run of the list benchmark.
std::unique_ptr<TMessageFolder> g_folder;

void BM_ListOpen(benchmark::State& state) {
  if (!g_folder) g_folder = std::make_unique<TMessageFolder>();
  shell::TFormFactory forms;
  for (auto _ : state) {
    messaging::TfrmEmailbrow list(g_folder->Mod(), forms);
    list.SetTag(messaging::kEmailManage);
    list.show();
    QApplication::processEvents();
    list.grab();  // painted
    list.close();
    benchmark::DoNotOptimize(list.grdEmail);
  }
  state.counters["messages"] = g_messages;
}
BENCHMARK(BM_ListOpen)->Name("list/open")->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::string LongBody() {
  static const char* const kWords[] = {"the",    "colour",   "of",     "our",   "offer",   "is",   "grey",
                                       "and",    "organise", "your",   "visit", "today",   "with", "friends",
                                       "centre", "prices",   "lowest", "in",    "Malaysia", "shop"};
  std::string body = "<html><body>Dear ^salutation^ ^name^,\n";
  for (int i = 0; i < g_words; ++i) {
    if (i % 100 == 37) {
      // An unknown word of its own (about one in a hundred).
      body += std::string("Kedai") + static_cast<char>('a' + (i / 100) % 26) + static_cast<char>('a' + i / 2600);
    } else {
      body += kWords[(i * 7) % 20];
    }
    body += i % 12 == 11 ? ".\n" : " ";
  }
  return body + "</body></html>";
}

class TSilentSpellView : public messaging::TSpellCheckView {
 public:
  void ShowWord(const std::string&, const std::string&, const std::vector<std::string>& suggestions) override {
    shown += suggestions.empty() ? 0 : 1;
  }
  void Close(bool) override { closed = true; }
  int shown = 0;
  bool closed = false;
};

void BM_SpellCheck(benchmark::State& state) {
  spell::SpellChecker checker(spell::BritishDictionary(), "");
  const std::string body = LongBody();
  for (auto _ : state) {
    int unknown = 0;
    const auto words = spell::FindWords(body);
    for (const spell::WordSpan& w : words)
      if (!checker.Check(body.substr(w.offset, w.length))) ++unknown;
    benchmark::DoNotOptimize(unknown);
    state.counters["words"] = static_cast<double>(words.size());
    state.counters["unknown"] = unknown;
  }
}
BENCHMARK(BM_SpellCheck)->Name("spell/check")->Unit(benchmark::kMillisecond);

void BM_SpellFirst(benchmark::State& state) {
  const std::string body = LongBody();
  spell::SpellChecker checker(spell::BritishDictionary(), "");
  for (auto _ : state) {
    TSilentSpellView view;
    messaging::TSpellCheckLogic logic(view, checker, body);
    logic.Start();
    benchmark::DoNotOptimize(view.shown);
  }
}
BENCHMARK(BM_SpellFirst)->Name("spell/first")->Unit(benchmark::kMillisecond);

void BM_SpellWalk(benchmark::State& state) {
  const std::string body = LongBody();
  for (auto _ : state) {
    state.PauseTiming();
    spell::SpellChecker checker(spell::BritishDictionary(), "");  // ignored words start afresh
    TSilentSpellView view;
    messaging::TSpellCheckLogic logic(view, checker, body);
    state.ResumeTiming();
    logic.Start();
    while (!view.closed) logic.IgnorePressed();
    state.counters["shown"] = view.shown;
  }
}
BENCHMARK(BM_SpellWalk)->Name("spell/walk")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--messages=", 11) == 0) {
      g_messages = std::atoi(argv[i] + 11);
    } else if (std::strncmp(argv[i], "--words=", 8) == 0) {
      g_words = std::atoi(argv[i] + 8);
    } else {
      rest.push_back(argv[i]);
    }
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  int benchArgc = static_cast<int>(rest.size());
  benchmark::Initialize(&benchArgc, rest.data());
  if (!brask::spell::DictionaryPresent(brask::spell::BritishDictionary())) {
    std::fprintf(stderr, "the British dictionary is not installed (scripts/install-deps.sh)\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_folder.reset();
  return 0;
}
