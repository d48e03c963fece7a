// The program's 28 tables: their structure as data (fields with types,
// sizes, defaults and character case; indexes; locale, user version,
// encryption, last AutoInc value and full-text settings) and the two
// routines that create the missing ones in a data folder.
//
// CreateBaseTables makes the tables that start empty; CreateSeededTables
// makes the tables that start with default rows and appends those rows
// right after creating each one. An existing table is never touched.
// Both work through the session "Default" on the directory they are
// given, add the table password of the installation settings to that
// session first (four tables are encrypted with it), and let a failure
// propagate to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/brdb_defs.h"

namespace brask::components {
class TBRDBDatabase;
}

namespace brask::shell {

struct TInstallationSettings;

struct TProgramFieldDef {
  std::string Name;
  data::TFieldType Type = data::ftUnknown;
  int Size = 0;              // string sizes only
  std::string DefaultValue;  // the engine applies it to new rows
  data::TFieldCharCase CharCase = data::fcNoChange;
};

struct TProgramIndexDef {
  std::string Name;    // empty for the primary index
  std::string Fields;  // ";"-separated; "RecordID" is the row identifier
  data::TIndexOptions Options = 0;
  components::TIndexCompression Compression = components::TIndexCompression::icNone;
};

enum class TTableGroup : uint8_t { Base, Seeded };

struct TProgramTableDef {
  std::string Name;
  std::string Description;
  TTableGroup Group = TTableGroup::Base;
  std::vector<TProgramFieldDef> Fields;
  std::vector<TProgramIndexDef> Indexes;  // the primary index first
  uint32_t LocaleId = 0;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  uint32_t LastAutoIncValue = 0;
  // Word-indexed fields; with them the stop words, separators and word
  // characters of TextIndexStopWords()/TextIndexSpaceChars()/
  // TextIndexIncludeChars().
  std::vector<std::string> TextIndexFields;
};

// The 28 tables in creation order (the base group, then the seeded
// group). settings give the host in the default login and send addresses
// of the gateway table.
std::vector<TProgramTableDef> ProgramTables(const TInstallationSettings& settings);
// The table of that name (exact, lower case); throws std::out_of_range.
TProgramTableDef ProgramTable(const std::string& name, const TInstallationSettings& settings);

// Full-text settings of the word-indexed tables.
const std::vector<std::string>& TextIndexStopWords();
std::string TextIndexSpaceChars();
std::string TextIndexIncludeChars();

// The definition as component definitions (fields in order, indexes in order).
void FillDefinitions(const TProgramTableDef& definition, components::TBRDBFieldDefs& fields,
                     components::TBRDBIndexDefs& indexes);

// Creates one table from its definition in database's directory unless it
// exists; true when it was created. An encrypted table takes password.
bool CreateProgramTable(components::TBRDBDatabase& database, const TProgramTableDef& definition,
                        const std::string& password);

// Creation routines (directory: the data folder).
void CreateBaseTables(const std::string& directory);
void CreateSeededTables(const std::string& directory);

}  // namespace brask::shell
