// Plain navigation over hostile table files, without verify or repair: the
// small table's files are damaged by each input, then a cursor opens the
// table and walks it through every index, forwards and backwards, and
// seeks it by record number, reading every record and its memo.
// Each step must end in a row or an engine error, never a crash, an
// overrun or an unbounded allocation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "fuzz/fuzz_table.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace brdb;

// A walk that keeps returning rows is cut off here; the table has three.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine must not outlive the process-wide locale
  // tables it uses when the process exits.
  static fuzztable::TFuzzTable& table = *new fuzztable::TFuzzTable;
  if (!table.Damage(data, size)) return 0;
  TDataCursor c(*table.db);
  c.SetTableName("t");
  c.SetExclusive(true);
  Try([&] {
    c.OpenCursor();
    fuzzreach::Reached();
    for (int32_t index = 0; index < c.IndexCount(); ++index) {
      Try([&] { c.SetCurrentIndex(index); });
      Walk(c, true);
      Walk(c, false);
    }
    for (int32_t n = 0; n <= 5; ++n) Try([&] {
        if (c.SetToRecordNo(n)) ReadRow(c);
      });
    Try([&] { (void)c.GetRecordCount(); });
  });
  Try([&] { c.CloseCursor(false); });
  return 0;
}
