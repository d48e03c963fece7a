// Hostile server callbacks: frames of the callback code arriving while a
// request waits for its reply (TRemoteConnection::ReceiveReply), for the
// session (table password, procedure progress) and for the cursor
// (callback filter record, progress, stepped progress, log line, data
// lost, unknown sub-codes). Each is answered or refused with an engine
// error; a refused callback must leave no stale frames behind for later
// requests, and nothing may crash, overrun or allocate without bound.
//
// Input: byte 0 the reply the callbacks go ahead of (in the order sent,
// counted from the first request after the cursor's open), then
// callbacks, each a byte with its sub-code (bits 0-3, 9 meaning an
// arbitrary sub-code from the next two bytes) and a byte with the length of
// the raw parameter bytes that follow the sub-code.
#include "engine/cursor/filter.h"
#include "fuzz/fuzz_remote_world.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace fuzzremote;

bool Password(void*, TDataSession*) { return false; }
void ProcedureProgress(void*, TDataSession*, const std::string&, int32_t, bool& abort) { abort = false; }
void Progress(void*, int32_t) {}
void Log(void*, const std::string&) {}
void Step(void*, const std::string&, int32_t) {}
void DataLost(void*, int32_t, const std::string&, bool& continueWork, bool& stopAsking) {
  continueWork = true;
  stopAsking = true;
}

void Operations(TDataSession&, TDataCursor& c) {
  c.SetProgressCallback(nullptr, Progress);
  c.SetLogCallback(nullptr, Log);
  c.SetStepProgressCallback(nullptr, Step);
  c.SetDataLostCallback(nullptr, DataLost);
  TFilter* filter = nullptr;
  Try([&] {
    TFilterArgs args;
    args.Callback = [](void*, uint16_t size, const uint8_t* record, int32_t) {
      return size > 0 && record[0] != 0;
    };
    filter = c.AddFilter(args);
  });
  std::vector<uint8_t> record(c.GetRecordSize(), 0);
  Try([&] { c.Refresh(); });
  Try([&] { c.SetToBegin(); });
  Try([&] { c.GetCurrentRecord(record.data(), false); });
  if (filter != nullptr) Try([&] { c.DropFilter(filter); });
}

void Prepare(TDataSession& session) {
  session.SetOnPassword(nullptr, Password);
  session.SetOnProcedureProgress(nullptr, ProcedureProgress);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine and the server thread stay for the
  // process's life.
  static TRemoteWorld& world = *new TRemoteWorld("fuzz_remote_callbacks");
  if (size < 1) return 0;
  TDamage d;
  d.Reply = static_cast<size_t>(-1);
  d.CallbacksAt = data[0];
  size_t i = 1;
  while (i + 2 <= size && d.Callbacks.size() < 16) {
    uint16_t subCode = data[i] & 0x0F;
    size_t length = data[i + 1];
    i += 2;
    if (subCode == 9 && i + 2 <= size) {
      subCode = static_cast<uint16_t>(data[i] | data[i + 1] << 8);
      i += 2;
    }
    length = std::min(length, size - i);
    TRemoteParamWriter w;
    w.WriteUInt16(subCode);
    std::vector<uint8_t> params = w.Data();
    params.insert(params.end(), data + i, data + i + length);
    i += length;
    d.Callbacks.push_back(std::move(params));
  }
  world.Run(d, Operations, Prepare);
  return 0;
}
