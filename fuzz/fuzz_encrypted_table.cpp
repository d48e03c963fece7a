// Hostile files of an encrypted table in the current format: the small
// table of fuzz_table.h, enciphered with a password the session holds, is
// damaged by each input (headers, field definitions, index pages and BLOB
// blocks are all enciphered, so a changed byte garbles a whole cipher
// block); a cursor then opens it, walks every index both ways reading
// every record and memo, and the table is repaired. A repair that went
// through leaves a table that verifies clean unless its log said what it
// could not mend. Only engine errors count as refusals.
//
// Input: as fuzz_navigation (fuzz_table.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "fuzz/fuzz_reach.h"
#include "fuzz/fuzz_table.h"

namespace {

using namespace brdb;

constexpr int kMaxSteps = 64;

template <class F>
void Try(F&& f) {
  try {
    f();
  } catch (const EBRDBEngineError&) {
  }
}

void ReadRow(TDataCursor& c) {
  std::vector<uint8_t> rec = c.GetCurrentRecordBuffer();
  if (rec.size() < c.GetRecordSize()) return;
  for (uint16_t field = 1; field <= c.GetCursorFieldCount(); ++field) {
    const TFieldDefinition* f = c.FieldByNumber(field);
    if (f == nullptr || f->DataType != kTypeBlob) continue;
    Try([&] {
      int32_t size = c.OpenBlob(field, rec.data(), {.Mode = kBlobReadOnly});
      std::vector<uint8_t> value(static_cast<size_t>(std::clamp(size, 0, 1 << 20)));
      if (!value.empty()) c.GetBlob(field, rec.data(), 0, value.data(), static_cast<int32_t>(value.size()), false);
      c.FreeBlob(field, rec.data(), false);
    });
  }
}

// Through the whole index one way, reading each row (BLOBs included).
void Walk(TDataCursor& c, bool forward) {
  Try([&] {
    forward ? c.SetToBegin() : c.SetToEnd();
    for (int steps = 0; steps < kMaxSteps; ++steps) {
      if ((forward ? c.GetNextRecord(nullptr) : c.GetPriorRecord(nullptr)) != TDataCursor::kReadOk) break;
      Try([&] { ReadRow(c); });
    }
  });
}

struct World : fuzztable::TFuzzTable {
  World() : TFuzzTable(true) {}

  // 1 clean, 0 damage found, -1 refused with an engine error.
  int Repair(bool verifyOnly) {
    TDataCursor c(*db);
    c.SetTableName("t");
    c.SetExclusive(true);
    log.clear();
    c.SetLogCallback(&log, [](void* u, const std::string& line) { *static_cast<std::string*>(u) += line + "\n"; });
    try {
      return c.RepairTable({.VerifyOnly = verifyOnly}) ? 1 : 0;
    } catch (const EBRDBEngineError& e) {
      log += std::string("raised: ") + e.what() + "\n";
      return -1;
    }
  }
  std::string log;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine must not outlive the process-wide locale
  // tables it uses when the process exits.
  static World& world = *new World;
  if (!world.Damage(data, size)) return 0;
  {
    TDataCursor c(*world.db);
    c.SetTableName("t");
    c.SetExclusive(true);
    Try([&] {
      c.OpenCursor();
      // Past the password check and the enciphered headers.
      fuzzreach::Reached();
      for (int32_t index = 0; index < c.IndexCount(); ++index) {
        Try([&] { c.SetCurrentIndex(index); });
        Walk(c, true);
        Walk(c, false);
      }
    });
    Try([&] { c.CloseCursor(false); });
  }
  if (world.Repair(false) >= 0 && world.log.find("cannot be fixed") == std::string::npos) {
    const std::string repairLog = world.log;
    if (world.Repair(true) != 1) {
      std::fprintf(stderr, "repaired encrypted table does not verify clean\nrepair:\n%s\nverify:\n%s",
                   repairLog.c_str(), world.log.c_str());
      std::abort();
    }
  }
  return 0;
}
