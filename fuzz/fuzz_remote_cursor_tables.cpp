// Hostile replies to a remote cursor's index, filter and table operations:
// cursor states after an index or filter change, filter handles and
// optimisation levels, the alter path, transfer counts, a saved stream,
// the repair result, the data header with its password, the full-text
// parameters. Each input damages one reply of the run below (in the order
// sent); the cursor must take it or refuse it with an engine error, never
// crash, overrun a buffer or allocate without bound.
//
// Input: as fuzz_remote_cursor_edit.
#include "engine/cursor/remote_cursor.h"
#include "engine/foundation/exp_token.h"
#include "engine/foundation/token_tree.h"
#include "fuzz/fuzz_remote_world.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace fuzzremote;

void Operations(TDataSession&, TDataCursor& c) {
  TRemoteCursor& r = *c.RemotePart();
  Try([&] { r.SetIndexName("ByName", 1); });
  Try([&] {
    TIndexDescriptor d;
    d.Name = "ById";
    d.KeyFieldCount = 1;
    d.KeyFields[0] = 1;
    d.KeySize = 5;
    r.AddIndex(d, false);
  });
  Try([&] { r.DeleteIndex("ById", 2); });
  Try([&] {
    TFilterArgs args;
    args.Callback = [](void*, uint16_t, const uint8_t*, int32_t) { return true; };
    TFilter* filter = c.AddFilter(args);
    c.ActivateFilter(filter);
    c.DeactivateFilter(filter);
    c.DropFilter(filter);
  });
  Try([&] {
    TFilterArgs args;
    args.FilterText = "Id > 1";
    TFilter* filter = c.AddFilter(args);
    c.ActivateFilter(filter);
    c.DropFilter(filter);
  });
  Try([&] { r.EmptyTable(); });
  Try([&] { r.OptimizeTable("", true); });
  Try([&] { r.CopyTable("Archive", "people2", true); });
  Try([&] {
    TDataCursor::TAlterTableArgs args;
    for (uint16_t i = 1; i <= c.GetFieldCount(); ++i) args.Fields.push_back(c.GetFieldDefinitionByIndex(i));
    r.AlterTable(args);
  });
  Try([&] { r.TextTransfer(false, "people.txt", {}, TTextTransferOptions{}); });
  Try([&] { r.SaveToStream(0); });
  Try([&] {
    const uint8_t bytes[] = {1, 2, 3};
    r.LoadFromStream(bytes, sizeof bytes, 0);
  });
  Try([&] { r.RepairTable(true, false, false); });
  Try([&] {
    std::array<uint8_t, kDataHeaderSize> header{};
    std::string password;
    r.ReadTableHeader(header, password, 40);
  });
  Try([&] { r.UpgradeTable(); });
  Try([&] { r.LoadTextIndexParams(); });
  Try([&] { r.DeleteAllIndexes(); });
  Try([&] { r.TableRequest(REQUEST_DELETETABLE, nullptr); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine and the server thread stay for the
  // process's life.
  static TRemoteWorld& world = *new TRemoteWorld("fuzz_remote_cursor_tables");
  if (size < 4) return 0;
  TDamage d;
  const size_t used = ReadDamageHead(data, size, d);
  d.CallbacksAt = static_cast<size_t>(-1);
  d.Bytes.assign(data + used, data + size);
  world.Run(d, Operations);
  return 0;
}
