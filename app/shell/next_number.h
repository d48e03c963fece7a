// Record numbers of the tables whose "record" is a plain integer field
// (company, contact, confest, area, business, festival, town, sgroup,
// smsgate), kept as the last number given in the table nextnum
// (tablename, lastno).
#pragma once

#include <string>

namespace brask::components {
class TBRDBTable;
}

namespace brask::shell {

// The highest "record" of table, 0 for an empty table, read by the query
// "select max(record) as lastnum from <table>" on the session and database
// of the given component. REQUIRES: IsPlainIdentifier(table).
int HighestRecord(const std::string& sessionName, const std::string& databaseName, const std::string& table);

// The next record number for table from nextnum (open): refreshes it,
// finds the first row whose tablename is table (exact, case-sensitive),
// raises its lastno by one under the record lock and returns it. A table
// without a row gets one starting from its highest record (when its name
// is a plain identifier, else from 0), so that the first number given
// never collides with an existing row. When another copy of the program
// changed the row in between, the engine's record-changed error
// propagates and no number is given; two copies never get one number.
int NextNumber(components::TBRDBTable& nextnum, const std::string& table);
// The first of count consecutive record numbers for table, taken as
// NextNumber takes one (lastno raised by count in one change), for jobs
// that add many rows. REQUIRES: count >= 1.
int NextNumbers(components::TBRDBTable& nextnum, const std::string& table, int count);

}  // namespace brask::shell
