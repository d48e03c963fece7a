// Hostile replies to a remote cursor's record editing, locks, flushing and
// BLOB requests: the cursor state and record images they carry, the
// semaphore answer, the table size, the opened BLOB. Each input damages
// one reply of the run below (in the order sent); the cursor must take it
// or refuse it with an engine error, never crash, overrun a buffer or
// allocate without bound.
//
// Input: byte 0 the reply to damage, bytes 1-2 where in its parameters the
// rest of the input is written, byte 3 bit 0: cut the reply after the
// written bytes, bit 1: answer with the error code in bytes 4-5 instead.
#include "fuzz/fuzz_remote_world.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace fuzzremote;

void Operations(TDataSession&, TDataCursor& c) {
  std::vector<uint8_t> record(c.GetRecordSize(), 0);
  std::vector<uint8_t> stored = record;
  Try([&] { c.GetCurrentRecord(stored.data(), false); });
  record = stored;
  Try([&] { c.AppendRecord(record.data()); });
  record = stored;
  Try([&] {
    int32_t size = c.OpenBlob(3, record.data(), {.Mode = kBlobReadWrite, .ByTableField = true});
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
    c.GetBlob(3, record.data(), 0, bytes.data(), size, true);
    c.PutBlob(3, record.data(), 0, "x", 1, true);
  });
  Try([&] { c.ModifyRecord(record.data()); });
  Try([&] { c.DeleteRecord(stored.data()); });
  Try([&] { c.CancelRecord(); });
  Try([&] { c.FlushBuffers(TFlushOptions{.Force = true}); });
  Try([&] { c.FlushOSBuffers(); });
  Try([&] {
    c.LockRecord(1);
    c.UnlockRecord(1);
  });
  Try([&] {
    c.LockTable();
    c.UnlockTable();
  });
  Try([&] {
    c.LockSemaphore(2);
    c.UnlockSemaphore(2);
  });
  Try([&] { c.GetTableSize(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine and the server thread stay for the
  // process's life.
  static TRemoteWorld& world = *new TRemoteWorld("fuzz_remote_cursor_edit");
  if (size < 4) return 0;
  TDamage d;
  const size_t used = ReadDamageHead(data, size, d);
  d.CallbacksAt = static_cast<size_t>(-1);
  d.Bytes.assign(data + used, data + size);
  world.Run(d, Operations);
  return 0;
}
