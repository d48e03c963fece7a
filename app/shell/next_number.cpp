#include "app/shell/next_number.h"

#include "app/shell/common_routines.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"

namespace brask::shell {

namespace {

// The first row (in record order) whose tablename is table.
bool FindFirstRow(components::TBRDBTable& nextnum, const std::string& table) {
  for (nextnum.First(); !nextnum.Eof(); nextnum.Next()) {
    data::TField* name = nextnum.FieldByName("tablename");
    if (!name->IsNull() && name->AsString() == table) return true;
  }
  return false;
}

// The highest record of a table about to get its nextnum row: the same
// answer as HighestRecord, through a sorted selection.
int HighestRecordSorted(const std::string& sessionName, const std::string& databaseName, const std::string& table) {
  components::TBRDBQuery query(nullptr);
  query.SetSessionName(sessionName);
  query.SetDatabaseName(databaseName);
  query.SQL().SetText("select record from " + table + " where record is not null order by record desc");
  query.Open();
  const int highest = query.Eof() ? 0 : query.FieldByName("record")->AsInteger();
  query.Close();
  return highest;
}

}  // namespace

int HighestRecord(const std::string& sessionName, const std::string& databaseName, const std::string& table) {
  components::TBRDBQuery query(nullptr);
  query.SetSessionName(sessionName);
  query.SetDatabaseName(databaseName);
  query.SQL().SetText("select max(record) as lastnum from " + table);
  query.Open();
  const int highest = query.FieldByName("lastnum")->AsInteger();
  query.Close();
  return highest;
}

int NextNumber(components::TBRDBTable& nextnum, const std::string& table) {
  return NextNumbers(nextnum, table, 1);
}

int NextNumbers(components::TBRDBTable& nextnum, const std::string& table, int count) {
  nextnum.Refresh();
  if (!FindFirstRow(nextnum, table)) {
    const int start =
        IsPlainIdentifier(table) ? HighestRecordSorted(nextnum.SessionName(), nextnum.DatabaseName(), table) : 0;
    nextnum.Append();
    try {
      nextnum.FieldByName("tablename")->SetAsString(table);
      nextnum.FieldByName("lastno")->SetAsInteger(start);
      nextnum.Post();
    } catch (...) {
      nextnum.Cancel();
      throw;
    }
    nextnum.FlushBuffers();
    // Another copy may have added its own row at the same time: every copy
    // counts on the first one, so that all of them share one counter.
    nextnum.Refresh();
    FindFirstRow(nextnum, table);
  }
  nextnum.Edit();
  try {
    const int next = nextnum.FieldByName("lastno")->AsInteger() + 1;
    nextnum.FieldByName("lastno")->SetAsInteger(next + count - 1);
    nextnum.Post();
    nextnum.FlushBuffers();
    return next;
  } catch (...) {
    if (nextnum.State() == data::dsEdit) nextnum.Cancel();
    throw;
  }
}

}  // namespace brask::shell
