// Hostile replies past the frame in a whole remote conversation: a server
// on 127.0.0.1 answers the connect handshake, the login, the session
// settings, the database open, the cursor creation and open (definitions
// and cursor state), then navigation, record, find and locate requests
// (cursor states and record images), as a sound server would; each input
// damages one of those replies. The client must take every reply or
// refuse it with an engine error (or abort the request), never crash,
// overrun its buffers or allocate without bound.
//
// Input: byte 0 the reply to damage (in the order sent, the handshake
// first), bytes 1-2 where in its parameters the rest of the input is
// written, byte 3 bit 0: cut the reply after the written bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_remote_world.h"
#include "fuzz/fuzz_reach.h"

using namespace fuzzremote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine and the server thread stay for the
  // process's life.
  static TRemoteWorld& world = *new TRemoteWorld("fuzz_remote_session");
  if (size < 4) return 0;
  TDamage d;
  d.FromHandshake = true;
  d.Reply = data[0];
  d.At = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
  d.Cut = (data[3] & 1) != 0;
  d.Bytes.assign(data + 4, data + size);
  world.Run(d, [](TDataSession&, TDataCursor& c) {
    std::vector<uint8_t> out(c.GetRecordSize(), 0);
    std::vector<uint8_t> record(c.GetRecordSize(), 0);
    Try([&] { c.SetToBegin(); });
    Try([&] { c.SetToEnd(); });
    Try([&] { c.SetToRecordNo(2); });
    Try([&] { c.Refresh(); });
    Try([&] { c.GetCurrentRecord(out.data(), false); });
    Try([&] {
      TFindKeyArgs a;
      a.Record = record.data();
      a.FieldCount = 1;
      a.OutRecord = &out;
      c.FindKey(a);
    });
  });
  return 0;
}
