/*
 * Turns a text file of addresses into contacts under numbered companies. Start guards against a
 * second run, wraps Run with the busy signal, the table refresh and the closing message, and turns
 * an exception into an error message and -1. Run goes through removing, checking and processing in
 * that order, and the status and progress it sets are what the window reads whenever OnChanged is
 * called.
 */
#include "app/messaging/list_import_logic.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/messaging/import_tables.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/message_boxes.h"
#include "app/shell/program_state.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "platform/export/byte_sink.h"
#include "platform/os/env.h"
#include "platform/os/locale_text.h"

namespace brask::messaging {

namespace {

constexpr int kRefreshEvery = 200;

std::string Plural(int count, const std::string& word) { return word + (count == 1 ? "" : "s"); }

}  // namespace

void TListImportLogic::FirstShow() { directory_ = state_.DataDir; }

std::string TListImportLogic::InputPath() const {
  if (directory_.empty()) return {};
  os::Env* env = os::Env::Default();
  const std::string path = env->ResolveName(directory_ + "/11k.txt");
  return env->FileExists(path) ? path : std::string();
}

bool TListImportLogic::LeaveDirectory() {
  if (directory_.empty()) directory_ = state_.DataDir;
  return !InputPath().empty();
}

void TListImportLogic::Changed() {
  if (OnChanged) OnChanged();
}

int TListImportLogic::Start() {
  // OnChanged may handle pending events, so Start can be entered again during a run; the flag
  // turns that call away.
  if (running_) return -1;
  const std::string input = InputPath();
  if (input.empty()) {
    shell::ShowMessageByKind("File 11K.TXT does not exist in the directory specified", "warning");
    return -1;
  }
  running_ = true;
  if (OnBusy) OnBusy(true);
  int added = -1;
  std::string failure;
  try {
    added = Run(input);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  running_ = false;
  if (failure.empty()) {
    status_ = "Completed";
    progress_ = progressMax_;
    Changed();
  }
  // The forms' tables show what the run changed.
  try {
    // The refresh also follows a failed run, since batches committed before the failure stay. An
    // exception here is dropped so that the run's own result still gets reported.
    mod_.tblCompany->Refresh();
    mod_.tblContact->Refresh();
  } catch (...) {
  }
  state_.GridChanged = true;
  if (OnBusy) OnBusy(false);
  if (failure.empty())
    shell::ShowMessageByKind("Import process completed. " + std::to_string(added) + " " + Plural(added, "record") +
                                 " added.",
                             "info");
  status_ = "Ready";
  progress_ = 0;
  progressMax_ = 100;
  Changed();
  if (!failure.empty()) shell::ShowMessageByKind(failure, "error");
  return failure.empty() ? added : -1;
}

int TListImportLogic::Run(const std::string& input) {
  status_ = "Removing...";
  Changed();
  ClearImportedRows(kListImportTag);

  std::ifstream in(input, std::ios::binary);
  if (!in) throw exchange::ExchangeError("Cannot open file " + input);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw exchange::ExchangeError("Cannot read file " + input);
  std::vector<std::string_view> lines;
  // next is fixed before the carriage return is trimmed, so trimming cannot shift the following
  // line. For "a\r\nb" the first pass has end 2, trimmed to 1, and next 3, giving "a"; the second
  // runs to the end of the text and gives "b". A final line break adds no empty line.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') --end;
    // The views point into text, which must stay unchanged and alive as long as lines is used.
    lines.emplace_back(text.data() + start, end - start);
    start = next;
  }

  TImportTables tables(*mod_.tblNextnum);
  const int emailSize = tables.Contact().FieldByName("email")->Size();
  os::Env* env = os::Env::Default();
  exchange::FileSink errors(env->ResolveName(directory_ + "/11kerror.txt"));
  status_ = "Checking...";
  // The maximum is at least 11000, so a file of 500 lines ends this phase at 500 of 11000.
  progressMax_ = std::max<int>(11000, static_cast<int>(lines.size()));
  progress_ = 0;
  Changed();
  std::vector<std::string> addresses;
  for (std::string_view line : lines) {
    std::string lowered = os::LowerCaseUtf8(0, line);
    // The size is taken in bytes after lowering, as that is the form stored. An address that is
    // too long is rejected, not cut, because a cut one would be a different address.
    if (shell::IsValidEmail(lowered) && static_cast<int>(lowered.size()) <= emailSize) {
      addresses.push_back(std::move(lowered));
    } else {
      errors.Write(lowered);
      errors.Write("\r\n");
    }
    if (++progress_ % kRefreshEvery == 0) Changed();
  }
  errors.Finish();
  // unique drops equal neighbours only, so the sort must come first. Addresses that differed just
  // in case are already equal here.
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());

  status_ = "Processing...";
  progressMax_ = std::max<int>(1, static_cast<int>(addresses.size()));
  progress_ = 0;
  Changed();
  int company = -1;
  int companies = 0;
  int added = 0;
  // Declared after tables and so destroyed before it: on an exception the open batch is committed
  // while the tables are still open.
  TImportBatch batch;
  for (const std::string& address : addresses) {
    // Called before the address is added, so a commit falls between two addresses. With 2000 per
    // batch the first commit comes ahead of the 2000th address and covers 1999.
    batch.Row();
    // added is 0 for the first address, so a company exists before any contact needs it. With 200
    // to a company, 401 addresses give three companies, the last with one contact.
    if (added % kContactsPerListCompany == 0) {
      const std::string name = "11K " + shell::ZeroPadInt(++companies, 3);
      company = tables.AddCompany([&](components::TBRDBTable& t) {
        t.FieldByName("name")->SetAsString(name);
        t.FieldByName("impsrce")->SetAsString(kListImportTag);
      });
    }
    tables.AddContact(company, [&](components::TBRDBTable& t) {
      t.FieldByName("name")->SetAsString(address);
      t.FieldByName("email")->SetAsString(address);
      t.FieldByName("impsrce")->SetAsString(kListImportTag);
    });
    ++added;
    if (++progress_ % kRefreshEvery == 0) Changed();
  }
  batch.Finish();
  tables.Flush();
  return added;
}

}  // namespace brask::messaging
