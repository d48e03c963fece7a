// Opening and closing the table components of TdtaMod: the one place that
// gives each its working index and adds the rows the program relies on
// when they are missing, and that keeps nextnum in step with the tables.
#pragma once

#include <string>

namespace brask::components {
class TBRDBDatabase;
}

namespace brask::shell {

class TdtaMod;

// name: "all" or one table name, compared exactly (lower case; anything
// else does nothing). "all" first runs ResetNextNumbers, also when
// closing. Then, for every table in a fixed order, its components are
// opened (with their working index and missing rows) or closed, and
// module.OnOpeningTable is told "Opening <NAME>.DAT...". A failure
// propagates; the tables opened before it stay open.
// REQUIRES: the session "Default" holds the table password and the
// database "MyData" points at the data folder.
void OpenTables(TdtaMod& module, const std::string& name, bool open);

// For every row of nextnum: lastno := the highest record of the table it
// names. A row whose tablename is no plain identifier is skipped; a row
// naming a missing table fails the query, which propagates. Opens nextnum
// through OpenTables and always closes it again.
void ResetNextNumbers(TdtaMod& module);

// The database component "MyData" of the session "Default". Throws when
// it is missing.
components::TBRDBDatabase& DataDatabase();

// The data folder of the database "MyData" (where scratch tables go, as
// the SQL names them relative to it). Throws when the database is missing.
std::string DataDirectory();

// NextNumber on module's tblNextnum (open).
int NextNumber(TdtaMod& module, const std::string& table);

}  // namespace brask::shell
