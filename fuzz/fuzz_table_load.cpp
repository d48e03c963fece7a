// Hostile import files and table streams loaded into a real table: the
// first byte picks the way in (bit 0: a table stream, else a delimited
// text file; bits 1-2 the stream mode or the delimiter; bit 3 a header
// line; bit 4 a decimal comma); the rest is the stream or the file. Each
// input starts from the same few rows. A load may refuse its input with an
// engine error, keeping the records appended before it, but must never
// crash, overrun or allocate without bound, and the table it leaves must
// verify clean.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace brdb;

TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint8_t sub, uint16_t size,
                       uint8_t scale = 0) {
  TFieldDefinition f;
  f.FieldNumber = number;
  f.Name = name;
  f.DataType = type;
  f.SubType = sub;
  f.Size = size;
  f.Scale = scale;
  return f;
}

struct World {
  std::string dir = fuzzdir::MakeFuzzDirectory("fuzz_table_load");
  std::unique_ptr<TDataEngine> engine;
  TDataDirectory* db = nullptr;

  World() {
    engine = std::make_unique<TDataEngine>();
    engine->Activate("brdb.lck");
    TDataSession* session = engine->CreateSession<TDataSession>();
    db = session->OpenDatabase("db", dir, false, false, false);
    TCreateTableArgs args;
    args.Fields = {Field(1, "Name", kTypeString, 0, 20), Field(2, "Qty", kTypeInteger, 0, 0),
                   Field(3, "Price", kTypeBCD, 0, 0, 2), Field(4, "Seen", kTypeTimestamp, 0, 0),
                   Field(5, "Notes", kTypeBlob, kSubTypeMemo, 0)};
    TIndexDescriptor byName;
    byName.Name = "ByName";
    byName.KeyFieldCount = 1;
    byName.KeyFields[0] = 1;
    byName.KeySize = 26;
    args.Indexes = {TIndexDescriptor{}, byName};
    Cursor()->CreateTable(args);
  }

  std::unique_ptr<TDataCursor> Cursor() {
    auto c = std::make_unique<TDataCursor>(*db);
    c->SetTableName("t");
    c->SetExclusive(true);
    return c;
  }

  // The same two rows before every input: the stream's modifications and
  // deletions have rows to meet.
  void Reset() {
    auto c = Cursor();
    c->OpenCursor();
    c->EmptyTable();
    for (int i = 1; i <= 2; ++i) {
      std::vector<uint8_t> rec(c->GetRecordSize());
      c->InitRecord(rec.data());
      const std::string name = "row" + std::to_string(i);
      c->SetFieldData(1, rec.data(), name.c_str());
      int32_t qty = i;
      c->SetFieldData(2, rec.data(), &qty);
      c->AppendRecord(rec.data());
    }
    c->CloseCursor(false);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine must not outlive the process-wide locale
  // tables it uses when the process exits.
  static World& world = *new World;
  if (size < 1) return 0;
  world.Reset();
  const uint8_t how = data[0];
  {
    auto c = world.Cursor();
    try {
      c->OpenCursor();
      if (how & 1) {
        c->LoadFromStream(data + 1, size - 1, (how >> 1) % 3);
      } else {
        const std::string file = world.dir + "/import.txt";
        fuzzdir::WriteAll(file, data + 1, size - 1);
        TTextTransferOptions options;
        const char delimiters[] = {',', ';', '\t', '|'};
        options.Delimiter = delimiters[(how >> 1) & 3];
        options.Headers = (how & 8) != 0;
        options.DateFormat = "dd/mm/yyyy";
        options.TimeFormat = "hh:mm:ss";
        options.DecimalSeparator = (how & 16) ? "," : ".";
        std::vector<TFieldDefinition> fields;
        if (!options.Headers) fields = c->GetFieldDefinitions();
        c->ImportTable(file, fields, options);
      }
      fuzzreach::Reached();
    } catch (const EBRDBEngineError&) {
    }
    try {
      c->CloseCursor(false);
    } catch (const EBRDBEngineError&) {
    }
  }
  std::string log;
  auto c = world.Cursor();
  c->SetLogCallback(&log, [](void* u, const std::string& line) { *static_cast<std::string*>(u) += line + "\n"; });
  if (!c->RepairTable({.VerifyOnly = true})) {
    std::fprintf(stderr, "a load left a table that does not verify clean:\n%s", log.c_str());
    std::abort();
  }
  return 0;
}
