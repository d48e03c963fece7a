/*
 * Runs the duplicate check from the contact table into spamchek and keeps the user's two lists in
 * the preferences row. StartPressed reads the contacts into memory, has FindDuplicates judge them,
 * and only then lets WriteCheckResults replace the stored rows. The work is done in one call on
 * the caller's thread; a poll between steps lets the view handle events and turns a stop request
 * into an exception. Show must come first, because it opens spamchek and records the stored list
 * texts that ListLeft and Closing compare against.
 */
#include "app/contacts/duplicate_check_logic.h"

#include <exception>
#include <stdexcept>

#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_temp.h"
#include "app/shell/form_factory.h"
#include "app/shell/open_tables.h"
#include "app/shell/scope_guards.h"
#include "components/brdb_database.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::contacts {

namespace {

constexpr char kCompleted[] = "Completed";

// Makes a separate component on a table in the data folder, without an owner, so the unique_ptr
// alone frees it. It is returned closed, which lets the caller set read-only or exclusive use
// before Open.
std::unique_ptr<components::TBRDBTable> FolderTable(const std::string& name) {
  auto table = std::make_unique<components::TBRDBTable>(nullptr);
  table->SetSessionName(shell::kSessionName);
  table->SetDatabaseName(shell::kDatabaseName);
  table->SetTableName(name);
  return table;
}

const char* PreferField(TDuplicateCheckView::TList list) {
  return list == TDuplicateCheckView::TList::Include ? "prefixspam" : "skipdomain";
}

// The text with every line break as "\r\n", the form the preferences row
// keeps (a list box hands its text back with "\n").
std::string StoredLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      // Skips the "\n" of a "\r\n" pair; otherwise the pair would count as two breaks and add an
      // empty line.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::vector<TCheckContact> ReadCheckContacts(const std::function<void(int, int)>& progress) {
  auto table = FolderTable("contact");
  table->SetReadOnly(true);
  table->Open();
  std::vector<TCheckContact> out;
  const int total = table->RecordCount();
  // A negative count would become a huge size_t, hence the floor of 0.
  out.reserve(static_cast<size_t>(std::max(0, total)));
  data::TField* record = table->FieldByName("record");
  data::TField* hphone = table->FieldByName("hphone");
  data::TField* email = table->FieldByName("email");
  int done = 0;
  // The call with 0 comes before any row is read; StartPressed uses it to set the bar's range.
  if (progress) progress(0, total);
  for (table->First(); !table->Eof(); table->Next()) {
    TCheckContact c;
    c.Hphone = hphone->AsString();
    c.Email = email->AsString();
    if (!c.Hphone.empty() || !c.Email.empty()) {
      c.Record = record->IsNull() ? 0 : record->AsInteger();
      out.push_back(std::move(c));
    }
    // Rows that were skipped count as well, since total includes them. The mask 511 is zero at
    // 512, 1024 and so on: 1300 rows give calls at 0, 512 and 1024, and none at 1300. The callback
    // may throw to end the reading, and the unique_ptr then frees the table.
    if ((++done & 511) == 0 && progress) progress(done, total);
  }
  table->Close();
  return out;
}

namespace {

void AppendResults(components::TBRDBTable& table, const std::vector<TCheckResult>& results) {
  data::TField* conrecno = table.FieldByName("conrecno");
  data::TField* email1 = table.FieldByName("email1");
  data::TField* email2 = table.FieldByName("email2");
  data::TField* reason = table.FieldByName("reason");
  for (const TCheckResult& r : results) {
    table.Append();
    conrecno->SetAsInteger(r.Conrecno);
    email1->SetAsString(r.Email1);
    email2->SetAsString(r.Email2);
    reason->SetAsString(r.Reason);
    table.Post();
  }
}

}  // namespace

void WriteCheckResults(shell::TdtaMod& module, const std::vector<TCheckResult>& results) {
  // The table's own component is closed meanwhile, so that the results
  // can be written on an exclusive table: a shared one takes and gives
  // back a record lock for every row (ten times slower).
  const bool reopen = module.tblSpamchek->Active();
  if (reopen) shell::OpenTables(module, "spamchek", false);
  // Declared before table, so it is destroyed after it: the module's component is reopened only
  // once the exclusive one is gone, on a normal return and on an exception alike.
  shell::TFinally reopened([&] {
    if (reopen) shell::OpenTables(module, "spamchek", true);
  });
  auto table = FolderTable("spamchek");
  table->SetExclusive(true);
  try {
    table->Open();
  } catch (...) {
    // Another copy of the program has it open: shared, in one transaction.
    table->SetExclusive(false);
  }
  // The flag now tells which way the open went: it is still set only if the exclusive Open
  // succeeded. A failure for some other reason also leads to the shared Open below, whose
  // exception goes to the caller.
  if (table->Exclusive()) {
    table->EmptyTable();
    try {
      AppendResults(*table, results);
      table->FlushBuffers();
    } catch (...) {
      table->Cancel();
      throw;
    }
    table->Close();
    return;
  }
  table->Open();
  components::TBRDBDatabase& database = shell::DataDatabase();
  database.StartTransaction({"spamchek"});
  try {
    database.Execute("delete from spamchek");
    // The rows were deleted by SQL, not through this component, so it is refreshed before rows are
    // appended.
    table->Refresh();
    AppendResults(*table, results);
    database.Commit(true);
  } catch (...) {
    // An error during the clean-up is swallowed, so that the throw below passes on the one that
    // made the write fail.
    try {
      table->Cancel();
      database.Rollback();
    } catch (...) {
    }
    throw;
  }
  table->Close();
}

// Results are written through another component, so the module's own one is refreshed before it is
// asked. A closed table counts as having no results.
bool TDuplicateCheckLogic::HasResults() {
  components::TBRDBTable& results = *module_.tblSpamchek;
  if (!results.Active()) return false;
  results.Refresh();
  return !results.IsEmpty();
}

void TDuplicateCheckLogic::Show() {
  shell::OpenTables(module_, "spamchek", true);
  components::TBRDBTable& prefer = *module_.tblPrefer;
  for (TList list : {TList::Include, TList::Exclude}) {
    // Include is 0 and Exclude is 1 in stored_ and modified_. Closing uses these indexes as plain
    // numbers, so the order of the enum must not change.
    const int i = static_cast<int>(list);
    stored_[i] = prefer.Active() && !prefer.IsEmpty() ? prefer.FieldByName(PreferField(list))->AsString() : "";
    modified_[i] = false;
    view_.SetListText(list, stored_[i]);
    view_.SetListEnabled(list, false);
  }
  view_.SetResultsEnabled(HasResults());
  view_.FocusFirstChange();
}

void TDuplicateCheckLogic::ChangeToggled(TList list, bool ticked) { view_.SetListEnabled(list, ticked); }

void TDuplicateCheckLogic::ListLeft(TList list, const std::string& text) {
  const int i = static_cast<int>(list);
  // Both sides are normalised because the memo returns "\n": a stored "sales\r\ninfo" and an
  // untouched "sales\ninfo" count as equal. Typing the old text back clears the mark again.
  modified_[i] = StoredLineBreaks(text) != StoredLineBreaks(stored_[i]);
}

void TDuplicateCheckLogic::StartPressed(const std::string& includeText, const std::string& excludeText) {
  // Events are handled during the check, so a second start could arrive before the first has
  // returned.
  if (running_) return;
  running_ = true;
  stop_ = false;
  view_.SetRunning(true);
  view_.SetStatus("Preparing...");
  // A failure is held here until the form is usable again, and rethrown after that.
  std::exception_ptr failure;
  bool stopped = false;
  bool wrote = false;
  try {
    const std::vector<std::string> include = ListLines(includeText);
    const std::vector<std::string> exclude = ListLines(excludeText);
    auto poll = [this] {
      view_.ProcessEvents();
      if (stop_) throw TCheckStopped();
    };
    view_.SetStatus("Extracting data...");
    const std::vector<TCheckContact> contacts = ReadCheckContacts([&](int done, int total) {
      if (done == 0) view_.ProgressStart(total);
      view_.ProgressStep(done);
      poll();
    });
    const std::vector<TCheckResult> results = FindDuplicates(contacts, include, exclude, [&](const std::string& s) {
      view_.SetStatus(s);
      poll();
    });
    // The last point at which a stop counts. Once writing begins there is no further poll, so the
    // replacement of the rows isn't interrupted halfway by Stop.
    poll();
    WriteCheckResults(module_, results);
    wrote = true;
  } catch (const TCheckStopped&) {
    stopped = true;
  } catch (...) {
    failure = std::current_exception();
  }
  view_.ProgressEnd();
  view_.SetStatus(stopped ? "Stopped" : kCompleted);
  view_.SetRunning(false);
  running_ = false;
  if (failure) std::rethrow_exception(failure);
  if (!wrote) return;
  if (HasResults()) {
    view_.SetResultsEnabled(true);
    ResultsPressed();
  } else {
    view_.SetResultsEnabled(false);
  }
}

void TDuplicateCheckLogic::ResultsPressed() {
  shell::ShowForm(forms_, "TfrmSpamfix", 0);
  view_.SetStatus("Waiting To Process");
}

void TDuplicateCheckLogic::Closing(const std::string& includeText, const std::string& excludeText) {
  shell::OpenTables(module_, "spamchek", false);
  // Both lists are compared again, because the window can close while the cursor is still in a
  // list whose text was never reported as left.
  ListLeft(TList::Include, includeText);
  ListLeft(TList::Exclude, excludeText);
  if (!modified_[0] && !modified_[1]) return;
  components::TBRDBTable& prefer = *module_.tblPrefer;
  if (!prefer.Active() || prefer.IsEmpty()) return;
  prefer.Edit();
  try {
    if (modified_[0]) prefer.FieldByName("prefixspam")->SetAsString(StoredLineBreaks(includeText));
    if (modified_[1]) prefer.FieldByName("skipdomain")->SetAsString(StoredLineBreaks(excludeText));
    shell::PostTable(prefer);
  } catch (...) {
    prefer.Cancel();
    throw;
  }
  // Reached only after the row has been posted, so the remembered texts match what is stored.
  modified_[0] = modified_[1] = false;
  stored_[0] = includeText;
  stored_[1] = excludeText;
}

}  // namespace brask::contacts
