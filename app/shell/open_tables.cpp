/*
 * Opens and closes the program's table components from one ordered list and completes their
 * contents on the way. A request walks that list; opening an entry opens its components, adds the
 * rows or links it lacks and picks its index. The order matters, since the rows added to town draw
 * numbers from nextnum, which must be open by then. A request for all first resets the counters in
 * nextnum, through the same walk limited to that table. The bulk changes are SQL scripts, run
 * before mnmodcod is opened here and between closing and reopening contact.
 */
#include "app/shell/open_tables.h"

#include <functional>
#include <vector>

#include "app/shell/common_routines.h"
#include "app/shell/default_rows.h"
#include "app/shell/dta_mod.h"
#include "app/shell/dta_temp.h"
#include "app/shell/next_number.h"
#include "app/shell/program_state.h"
#include "components/brdb_database.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/brdb_table.h"
#include "components/components_unit.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"

namespace brask::shell {

using components::TBRDBTable;

namespace {

components::TBRDBSession& DefaultSession() {
  components::TBRDBSession* session = components::GetDefaultSession();
  if (!session) throw data::EDatabaseError("The session \"Default\" does not exist");
  return *session;
}

// Runs sql as one script on a query made for it.
void RunScript(const std::string& sql) {
  components::TBRDBQuery query(nullptr);
  query.SetSessionName(kSessionName);
  query.SetDatabaseName(kDatabaseName);
  query.SQL().SetText(sql);
  query.ExecSQL();
}

// Modules of mdaccess missing from mnmodcod are copied with their code
// and description; their level and type take the column defaults, and
// the levels already set are kept.
void CopyMissingModulesBySql() {
  // The scratch table takes the list of missing modules first, so the insert reads a finished list
  // and not the table it is adding to.
  const std::string directory = DataDirectory();
  const std::string scratch = MakeScratchTableName(directory);
  // The name goes into the script between quotes without escaping, so anything but a plain file
  // name stops here. The files already reserved under it are deleted before the throw.
  if (!IsPlainFileName(scratch)) {
    DeleteTableFiles(scratch, directory);
    throw data::EDatabaseError("Unusable scratch table name " + scratch);
  }
  try {
    RunScript("select * into \"" + scratch + "\" from mdaccess where " +
              " not modcode+modcodesub in (select modcode+modcodesub from mnmodcod); " +
              "insert into mnmodcod (modcode, modcodesub, moddesc) select modcode, modcodesub, moddesc from \"" +
              scratch + "\";");
  } catch (...) {
    DeleteTableFiles(scratch, directory);
    throw;
  }
  DeleteTableFiles(scratch, directory);
}

// Contacts get the record number of their salutation, when the first
// contact shown has none (a table of contacts from before the link).
void FillSalutationLinks(TBRDBTable& contact) {
  // The first row stands for the whole table. Emptiness is tested first so that no field is read
  // without a row; an empty table goes on to the update, which then changes nothing.
  if (!contact.IsEmpty() && !contact.FieldByName("saluterecno")->IsNull()) return;
  // The component is closed for the update and reopened so that it reads the new links. If the
  // script throws, contact stays closed.
  contact.Close();
  RunScript(
      "update contact set saluterecno=salute.record from contact left outer join salute on "
      "(contact.salutation=salute.name) ");
  contact.Open();
}

// One line of the opening list. Name is both the word OpenTables compares and the key of the
// component; {"contact", true, ...} stands for the two components contact and contactref.
struct TEntry {
  const char* Name;
  bool WithRef;          // the "ref" component is opened and closed too
  const char* Index;     // working index of the first component ("" none)
  const char* RefIndex;  // of the "ref" component
};

// The tables in the order they open; mdaccess is never opened as a
// component and tblConfestref is not opened here.
const TEntry kEntries[] = {
    {"prefer", false, "", ""},           {"nextnum", false, "", ""},
    {"mnmodcod", false, "", ""},         {"mnpsmain", true, "name", "name"},
    {"company", true, "name", "name"},   {"contact", true, "corecno", "corecnoname"},
    {"confest", false, "conrecno", ""},  {"business", true, "name", "name"},
    {"area", true, "name", "name"},      {"festival", true, "name", "name"},
    {"town", true, "name", "name"},      {"fieldexp", false, "", ""},
    {"visit", false, "date", ""},        {"sgroup", true, "name", "name"},
    {"email", true, "emaildate", "emaildate"}, {"sms", true, "smsdate", "smsdate"},
    {"smsgate", true, "code", "code"},   {"smserror", true, "errorcode", "errorcode"},
    {"maincol", false, "tablename", ""}, {"usercol", false, "userrecno", ""},
    {"source", true, "name", "name"},    {"salute", true, "name", "name"},
    {"import", false, "", ""},           {"group", true, "name", "name"},
    {"groupdet", true, "grprecno", "grprecno"}, {"spamchek", false, "record", ""},
    {"oimpsrce", false, "coname", ""},
};

TBRDBTable& Component(TdtaMod& module, const std::string& name) {
  TBRDBTable* table = module.TableComponent(name);
  if (!table) throw data::EDatabaseError("Component tbl" + name + " not found");
  return *table;
}

// Both components are looked up before either is opened, so a missing one fails with neither
// touched. The missing modules are copied before main opens, so that it shows them from the start.
void OpenEntry(TdtaMod& module, const TEntry& entry) {
  const std::string name = entry.Name;
  TBRDBTable& main = Component(module, name);
  TBRDBTable* ref = entry.WithRef ? &Component(module, name + "ref") : nullptr;
  if (name == "mnmodcod") CopyMissingModulesBySql();
  main.Open();
  if (ref) ref->Open();
  // Missing rows go in through the main component while its working index is not yet set here;
  // only the smsgate row is added after the index.
  if (name == "prefer") {
    AddPreferenceRow(main, ProgramState());
  } else if (name == "mnpsmain") {
    AddDefaultUsers(main, ProgramState().Settings);
  } else if (name == "contact") {
    FillSalutationLinks(main);
  } else if (name == "town") {
    // Each new town takes its number from tblNextnum. In a walk over all tables nextnum comes
    // earlier in kEntries; a caller opening town alone must have it open already.
    AddDefaultTowns(main, [&] { return NextNumber(module, "town"); });
  } else if (name == "fieldexp") {
    AddMissingExportFields(main);
  } else if (name == "maincol") {
    AddMissingGridColumns(main);
  }
  // An empty index name leaves the component's index as it is.
  if (*entry.Index) main.SetIndexName(entry.Index);
  if (ref && *entry.RefIndex) ref->SetIndexName(entry.RefIndex);
  if (name == "smsgate") AddInfoblastGateway(main);
}

}  // namespace

components::TBRDBDatabase& DataDatabase() {
  components::TBRDBDatabase* database = DefaultSession().FindDatabase(kDatabaseName);
  if (!database) throw data::EDatabaseError(std::string("Database ") + kDatabaseName + " not found");
  return *database;
}

std::string DataDirectory() { return DataDatabase().Directory(); }

void OpenTables(TdtaMod& module, const std::string& name, bool open) {
  // ResetNextNumbers calls back into this function with "nextnum", which does not take this
  // branch, so the recursion ends there. It leaves nextnum closed, and the loop below opens it
  // again when open is true.
  if (name == "all") ResetNextNumbers(module);
  for (const TEntry& entry : kEntries) {
    if (name != "all" && name != entry.Name) continue;
    if (module.OnOpeningTable) module.OnOpeningTable("Opening " + AsciiUpper(entry.Name) + ".DAT...");
    if (open) {
      OpenEntry(module, entry);
    } else {
      Component(module, entry.Name).Close();
      if (entry.WithRef) Component(module, std::string(entry.Name) + "ref").Close();
    }
  }
}

void ResetNextNumbers(TdtaMod& module) {
  OpenTables(module, "nextnum", true);
  try {
    // Added before the loop, because the HighestRecord queries read the named tables directly.
    DefaultSession().AddPassword(ProgramState().Settings.TablePassword);
    TBRDBTable& nextnum = *module.tblNextnum;
    for (nextnum.First(); !nextnum.Eof(); nextnum.Next()) {
      const std::string table = nextnum.FieldByName("tablename")->AsString();
      if (!IsPlainIdentifier(table)) continue;
      const int highest = HighestRecord(kSessionName, kDatabaseName, table);
      nextnum.Edit();
      // The counter is set, not only raised: with a highest record of 57 lastno becomes 57
      // whatever it held, and the next NextNumber gives 58.
      nextnum.FieldByName("lastno")->SetAsInteger(highest);
      nextnum.Post();
    }
    nextnum.FlushBuffers();
  } catch (...) {
    // An error during this clean-up is dropped so that the first one reaches the caller. A pending
    // edit is cancelled before the table is closed.
    try {
      if (module.tblNextnum->State() == data::dsEdit) module.tblNextnum->Cancel();
      OpenTables(module, "nextnum", false);
    } catch (...) {
    }
    throw;
  }
  OpenTables(module, "nextnum", false);
}

int NextNumber(TdtaMod& module, const std::string& table) { return NextNumber(*module.tblNextnum, table); }

}  // namespace brask::shell
