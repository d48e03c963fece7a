/*
 * Tests and repairs the table files of a data folder, then brings older tables up to the present
 * structure. CheckTableIntegrity drives it: TableFilesToCheck gives the names, each table is
 * repaired where needed and opened in turn, and then the statements of StructureUpgrades run
 * through the same TStatementRunner. The order matters, because the upgrades alter tables that the
 * first half has tested. A repair also puts indexes back through RestoreIndexes, from the
 * program's own table descriptions. The two halves treat failures differently: a table beyond
 * repair is reported and passed over, while a failing upgrade ends the run with an exception.
 */
#include "app/shell/table_check.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>

#include "app/shell/folder_files.h"
#include "app/shell/installation_settings.h"
#include "app/shell/program_tables.h"
#include "app/shell/startup_view.h"
#include "app/shell/table_access.h"
#include "components/brdb_database.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "platform/os/name_text.h"

namespace brask::shell {

namespace {

std::string Upper(std::string s) {
  // The cast to unsigned char is needed: std::toupper is undefined for negative values, which a
  // signed char holds for bytes from 0x80 up.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Searching backwards from position 0 can match only at the very start, so the rest of a long name
// is not scanned.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A text as an SQL string literal.
std::string Literal(const std::string& text) {
  std::string out = "'";
  // A quote inside the text is doubled so that it does not end the literal: O'Neil becomes
  // 'O''Neil'.
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A name is put between double quotes into the repair statement, so one
// that could end the quotes or name another place is never a table here.
bool UsableTableName(const std::string& name) {
  // The bytes are compared unsigned, so those from 0x80 up pass; as negative chars they would
  // count as control characters. An empty name passes too, so the caller has to exclude it.
  for (unsigned char c : name)
    if (c < 32 || c == '"' || c == '/' || c == '\\' || c == 127) return false;
  return true;
}

// A statement run on the folder's database; the query goes with it.
class TStatementRunner {
 public:
  // The query is tied to its database by session and database name, so both are set before the
  // first Run.
  explicit TStatementRunner(components::TBRDBDatabase& database) : query_(nullptr) {
    query_.SetSessionName(database.SessionName());
    query_.SetDatabaseName(database.DatabaseName());
  }
  void Run(const std::string& statement) {
    query_.SQL().SetText(statement);
    query_.ExecSQL();
    query_.Close();
  }
  components::TBRDBQuery& Query() { return query_; }

 private:
  components::TBRDBQuery query_;
};

// A table repaired without a readable index file keeps only its primary
// index (the others were described in that file): a program table gets
// its missing indexes back from its description, so that the program can
// set its working indexes again.
void RestoreIndexes(TStatementRunner& statements, const std::string& fileName,
                    const TInstallationSettings& settings) {
  // Cuts the four characters of ".DAT" and lowers the rest, the form in which the descriptions are
  // compared: "CONTACT.DAT" becomes "contact". The name must have at least four characters, or the
  // unsigned subtraction wraps. A table without a description matches nothing and gets no
  // statement.
  std::string table = fileName.substr(0, fileName.size() - 4);
  for (char& c : table) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const TProgramTableDef& definition : ProgramTables(settings)) {
    if (definition.Name != table) continue;
    // Starts at 1 because entry 0 is the primary index, which the repair keeps. "If not exists"
    // leaves surviving indexes alone, so this can follow any repair, even one that lost nothing.
    for (size_t i = 1; i < definition.Indexes.size(); ++i) {
      const TProgramIndexDef& index = definition.Indexes[i];
      // Becomes a quoted list with commas: two fields a and b give "a", "b".
      std::string fields;
      for (const std::string& field : os::SplitNames(index.Fields))
        fields += (fields.empty() ? "\"" : ", \"") + field + "\"";
      statements.Run("create index if not exists \"" + index.Name + "\" on \"" + table + "\" (" + fields + ")" +
                     (index.Compression == components::TIndexCompression::icTrailingByte ? " compress trailbyte" : ""));
    }
  }
}

}  // namespace

std::vector<TStructureUpgrade> StructureUpgrades(const TInstallationSettings& settings) {
  // The two address columns are built from the table's description, so an upgraded table gets the
  // size and default stated there.
  const TProgramTableDef gate = ProgramTable("smsgate", settings);
  std::string gateways = "alter table smsgate ";
  bool first = true;
  for (const char* name : {"loginurl", "sendsmsurl"}) {
    for (const TProgramFieldDef& f : gate.Fields) {
      if (f.Name != name) continue;
      gateways += std::string(first ? "" : ", ") + "add if not exists " + f.Name + " varchar(" +
                  std::to_string(f.Size) + ")";
      // A column without a default gets no default clause; Literal quotes the others, as an
      // address could contain a quote.
      if (!f.DefaultValue.empty()) gateways += " default " + Literal(f.DefaultValue);
      first = false;
    }
  }
  gateways += " ";
  // The same order rule holds inside an entry: PREFER.DAT first adds server as varchar(20) when it
  // is missing, then redefines it to varchar(50). Old and new columns so end at the same width,
  // and the redefinition finds the column in place.
  return {
      {"Checking Table Structure for CONTACT.DAT ....",
       {"alter table contact add if not exists source varchar(50), add if not exists dphone varchar(15), "
       "add if not exists dfax varchar(15), add if not exists sourcerecno integer default 0, "
       "add if not exists saluterecno integer default 0, add if not exists sex varchar(1) default 'M', "
       "add if not exists processed boolean default False, add if not exists allowdup boolean default False, "
       "add if not exists impsrce varchar(10), add if not exists procsms boolean default True, "
       "add if not exists procemail boolean default True, add if not exists procexp boolean default True, "
       "add if not exists proclabel boolean default True "},
       ""},
      // age2 takes the default a new table gives it: a saved search of
      // ages 0 to 0 would find nobody.
      {"Checking Table Structure for SGROUP.DAT ....",
       {"alter table sgroup add if not exists postcode varchar(5), add if not exists source varchar(50), "
       "add if not exists age1 integer default 0, add if not exists age2 integer default 150, "
       "add if not exists reverse boolean default False "},
       ""},
      {"Checking Table Structure for COMPANY.DAT ....",
       {"alter table company add if not exists arearecno integer, add if not exists impsrce varchar(10), "
       "add if not exists busirecno2 integer, add if not exists busirecno3 integer, "
       "add if not exists busirecno4 integer, add if not exists busirecno5 integer, redefine code varchar(20) "},
       ""},
      {"Checking Table Structure for EMAIL.DAT...",
       {"alter table email add if not exists html boolean default False, redefine emailsubject varchar(100) "}, ""},
      {"Checking Table Structure for GROUPDET.DAT...",
       {"create index if not exists conrecno on groupdet (conrecno) "},
       ""},
      {"Checking Table Structure for PREFER.DAT...",
       {"alter table prefer add if not exists server varchar(20), add if not exists username varchar(30), "
       "add if not exists userpass varchar(30), add if not exists port integer default 110, "
       "add if not exists phoneentry varchar(30), add if not exists mainemailto varchar(50), "
       "add if not exists mainemailfrom varchar(50), add if not exists maxbcc integer default 50, "
       "add if not exists emailonebyone boolean default True, add if not exists smsgaterecno integer, "
       "add if not exists sysuserid varchar(10), add if not exists sysuserpass varchar(10), "
       "add if not exists vendorid varchar(10), add if not exists backfilename varchar(50), "
       "add if not exists messheight integer default 449, add if not exists messwidth integer default 643, "
       "add if not exists impsoftware integer default 0, add if not exists impsrce varchar(10) default 'OUTLOOK', "
       "add if not exists outimpfile varchar(50) default 'OUTIMP.CSV', add if not exists implocation varchar(50), "
       "add if not exists outimplist memo, add if not exists smtpport integer default 25, "
       "add if not exists prefixspam memo, add if not exists skipdomain memo, "
       "add if not exists reverse boolean default False, add if not exists counsubemail varchar(50), "
       "add if not exists pausecount integer default 30, add if not exists pausetime integer default 2 ",
       "alter table prefer redefine server varchar(50), redefine username varchar(50), "
       "redefine userpass varchar(50) "},
       ""},
      {"Checking Table Structure for SALES.DAT...", {"drop table outlist "}, "outlist.dat"},
      {"Checking Table Structure for MNPSMAIN.DAT...",
       {"alter table mnpsmain add if not exists outbarwidth integer default 142 "}, ""},
      {"Checking Table Structure for MNMODCOD.DAT...",
       {"alter table mnmodcod add if not exists modtype varchar(10) default 'all' "}, ""},
      {"Checking Table Structure for MDACCESS.DAT...",
       {"alter table mdaccess add if not exists modtype varchar(10) default 'all' "}, ""},
      {"Checking Table Structures for SMSGATE.DAT....", {gateways}, ""},
  };
}

std::vector<std::string> TableFilesToCheck(const std::string& directory) {
  std::vector<std::string> names;
  for (const std::string& file : ListFiles(directory, ".dat")) {
    // Capitals first, so that the exclusions below catch version.dat as well as VERSION.DAT and
    // the sort does not depend on how the names are written on disk.
    const std::string name = Upper(file);
    // ".DAT" alone would leave an empty table name once its ending is cut.
    if (name == ".DAT" || name == "VERSION.DAT") continue;
    if (StartsWith(name, "UNIN") || StartsWith(name, "WREN") || StartsWith(name, "NC")) continue;
    // Twelve characters are eight for the name and four for the ending: MNPSMAIN.DAT just fits, a
    // name of nine letters does not.
    if (name.size() > 12 || !UsableTableName(name)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void CheckTableIntegrity(const std::string& directory, bool showProgress, bool forced, bool versionChanged,
                         const TInstallationSettings& settings, IStartupView& view) {
  if (showProgress) view.SetStatusText("Checking Table Integrity ....");
  // Declared before the runner, so the runner's query is destroyed first, while the database is
  // still in use.
  TDatabaseUse use(directory);
  TStatementRunner statements(use.Database());
  if (showProgress && forced)
    statements.Query().OnRepairProgress = [&view](data::TObject*, const std::string&, uint16_t percent) {
      view.SetProgress(percent);
    };

  const std::vector<std::string> names = TableFilesToCheck(directory);
  if (!names.empty()) {
    // The session needs the password before the first repair or opening below.
    use.Session().AddPassword(settings.TablePassword);
    const std::string count = std::to_string(names.size());
    int counter = 0;
    for (const std::string& name : names) {
      ++counter;
      // A repair that failed fails the same way a second time: the table
      // is reported once, with the engine's own reason after the box's
      // usual text.
      bool repairFailed = false;
      // Called from two places: before the opening test, when forced or when the index file is
      // missing, and after an opening that threw. For a table that cannot be repaired, the first
      // call shows the error box, and if the opening then throws, the second call returns at once.
      auto repair = [&] {
        if (repairFailed) return;
        if (showProgress)
          view.SetStatusText("Repairing Table " + name + " ... (" + std::to_string(counter) + "/" + count + ")");
        try {
          statements.Run("repair table if exists \"" + name + "\" forceindexrebuild ");
          // Inside the same try, so an index that cannot be created is reported as a failed repair
          // of its table.
          RestoreIndexes(statements, name, settings);
        } catch (const std::exception& e) {
          repairFailed = true;
          view.ShowError(name + " could not be repaired. This could be due to another user having the file opened.\n" +
                         e.what());
        }
      };
      try {
        if (showProgress) view.SetStatusText("Checking Table Integrity for " + name + " ...");
        const std::string stem = name.substr(0, name.size() - 4);
        if (forced || FindFile(directory, stem + ".IDX").empty()) repair();
        // Opening is the whole test; no record is read. It follows a repair too, so a repaired
        // table that still does not open is repaired once more, but not opened again.
        auto table = MakeTable(use.Database(), name);
        table->Open();
        table->Close();
      } catch (const std::exception&) {
        repair();
      }
    }
  }
  // Cleared before the upgrades, which run through the same query and should not move the gauge.
  statements.Query().OnRepairProgress = nullptr;

  if (!forced && !versionChanged) return;
  for (const TStructureUpgrade& upgrade : StructureUpgrades(settings)) {
    if (showProgress) view.SetStatusText(upgrade.StatusText);
    // The status text has been set by now even when the step is skipped. The statement that drops
    // outlist has no condition of its own, so it relies on this look for outlist.dat.
    if (!upgrade.OnlyWhenFileExists.empty() && FindFile(directory, upgrade.OnlyWhenFileExists).empty()) continue;
    // Nothing is caught here: the first statement that throws ends the function, and the upgrades
    // after it do not run.
    for (const std::string& statement : upgrade.Statements) statements.Run(statement);
  }
}

}  // namespace brask::shell
