// Hostile replies to the remote client's other requests: record steps
// served from read-ahead blocks, bookmarks, locate, ranges, the database's
// transactions (whole and listed), table exists, backup, backup
// information and restore on the server, a table rename, the session's
// passwords, and a reconnect that resumes the server session. Each input
// damages one reply of the run below (in the order sent, the reconnect's
// handshake included) or turns it into an error reply; the client must
// take it or refuse it with an engine error (or abort the request), never
// crash, overrun a buffer or allocate without bound.
//
// Input: as fuzz_remote_cursor_edit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_reach.h"
#include "fuzz/fuzz_remote_world.h"

namespace {

using namespace fuzzremote;

void Operations(TDataSession& session, TDataCursor& c, const std::vector<uint8_t>& serverRecord) {
  TDataDirectory& db = c.GetDirectory();
  std::vector<uint8_t> record(c.GetRecordSize(), 0);
  Try([&] { c.SetToBegin(); });
  Try([&] { c.GetNextRecord(record.data()); });
  Try([&] { c.GetNextRecord(record.data()); });
  Try([&] { c.GetPriorRecord(record.data()); });
  Try([&] {
    std::vector<uint8_t> mark = c.GetBookmark();
    c.SetToBookmark(mark.data());
    (void)c.CompareBookmarks(mark.data(), mark.data());
  });
  Try([&] {
    std::vector<uint8_t> out;
    TLocateArgs a;
    a.FieldCount = 1;
    a.FieldNumbers = {2};
    a.Values = serverRecord.data();
    a.CaseInsensitive = true;
    a.PartialLength = 1;
    a.OutRecord = &out;
    c.Locate(a);
  });
  Try([&] {
    TRangeBound start, end;
    start.Present = end.Present = true;
    start.Record = end.Record = serverRecord.data();
    c.SetRange(start, end);
    c.GetNextRecord(record.data());
    c.ResetRange();
  });
  Try([&] {
    db.StartTransaction(false, {});
    db.Commit(true, true);
  });
  Try([&] {
    db.StartTransaction(false, {"people"});
    db.Rollback();
  });
  Try([&] { (void)db.TableExists("orders", false, false); });
  Try([&] { (void)db.Backup("nightly.bak", "nightly", {"people"}, 6); });
  Try([&] {
    std::string description;
    std::vector<std::string> tables;
    TDateTime when = 0;
    if (db.GetBackupInfo("nightly.bak", description, tables, when) && tables.size() > 1u << 20) std::abort();
  });
  Try([&] { (void)db.Restore("nightly.bak", {"people"}); });
  Try([&] {
    TDataCursor other(db);
    other.SetTableName("orders");
    other.RenameTable("orders2");
  });
  Try([&] {
    session.AddPassword("pw");
    session.RemovePassword("pw");
    session.RemoveAllPasswords();
  });
  // The connection goes; the next request resumes the server session on a
  // new one.
  Try([&] {
    session.Remote().Disconnect();
    c.SetToBegin();
  });
  Try([&] { c.GetNextRecord(record.data()); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine and the server thread stay for the
  // process's life.
  static TRemoteWorld& world = *new TRemoteWorld("fuzz_remote_requests");
  if (size < 4) return 0;
  TDamage d;
  const size_t used = ReadDamageHead(data, size, d);
  d.CallbacksAt = static_cast<size_t>(-1);
  d.Bytes.assign(data + used, data + size);
  world.Run(d, [&](TDataSession& session, TDataCursor& c) { Operations(session, c, world.Record()); });
  return 0;
}
