// Hostile open replies from a database server: the table definitions a
// remote table takes over (header images, field definitions, index
// descriptors) and the cursor state after them. A sound reply is built
// once from a real table; every input overwrites bytes of it (and may cut
// it short). Reading must end in the definitions or an engine error, and
// selecting any index the definitions name and building its key from a
// record must stay inside the cursor's buffers.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_remote_world.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace brdb;

TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint8_t sub, uint16_t size, uint16_t offset) {
  TFieldDefinition f;
  f.FieldNumber = number;
  f.Name = name;
  f.DataType = type;
  f.SubType = sub;
  f.Size = size;
  SetFieldPhysicalSize(f);
  f.Offset = offset;
  return f;
}

struct World {
  std::unique_ptr<TDataEngine> engine;
  TDataSession* session = nullptr;
  TDataDirectory* db = nullptr;
  std::vector<uint8_t> reply;

  World() {
    const std::string dir = fuzzdir::MakeFuzzDirectory("fuzz_remote_definitions");
    engine = std::make_unique<TDataEngine>();
    engine->Activate("brdb.lck");
    session = engine->CreateSession<TDataSession>();
    db = session->OpenDatabase("db", dir, false, false, false);
    TFormatTableDefinition def;
    def.Fields = {Field(1, "Id", kTypeInteger, 0, 0, 25), Field(2, "Name", kTypeString, 0, 10, 30),
                  Field(3, "Photo", kTypeBlob, kSubTypeGraphic, 0, 42)};
    TIndexDescriptor byName;
    byName.Name = "ByName";
    byName.KeyFieldCount = 1;
    byName.KeyFields[0] = 2;
    byName.KeySize = 16;
    def.Indexes = {MakeDefaultPrimaryIndex(), byName};
    db->CloseTable(db->CreateTable("t", "t", false, def), false, false);
    TDataCursor c(*db);
    c.SetTableName("t");
    c.OpenCursor();
    TLocalTableFiles& f = c.Files();
    TRemoteParamWriter w;
    w.WriteBool(false);
    w.WriteBool(false);
    fuzzremote::WriteTableImages(f, w);
    // The changing header values that follow in a cursor state.
    w.WriteUInt32(3);
    w.WriteUInt32(0);
    w.WriteInt64(std::bit_cast<int64_t>(1.5));
    w.WriteUInt32(3);
    c.CloseCursor(false);
    reply = w.Data();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine must not outlive the process-wide locale
  // tables it uses when the process exits.
  static World& world = *new World;
  if (size < 4) return 0;
  // Bytes 0-2: where the rest of the input goes (and byte 3 bit 0: cut
  // the reply after it).
  std::vector<uint8_t> reply = world.reply;
  const size_t at = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8 |
                     static_cast<size_t>(data[2]) << 16) % reply.size();
  const bool cut = (data[3] & 1) != 0;
  const size_t n = std::min(size - 4, reply.size() - at);
  std::copy(data + 4, data + 4 + n, reply.begin() + static_cast<std::ptrdiff_t>(at));
  if (cut) reply.resize(at + n);

  TDataTable table(*world.db, "t", "t");
  TDataCursor cursor(*world.db);
  try {
    TRemoteParamReader reader(reply.data(), reply.size());
    table.ReadRemoteDefinitions(reader);
    table.ReadRemoteDataInfo(reader);
    fuzzreach::Reached();
    // What a remote open does next: the definitions and every index.
    cursor.AdoptTableLayout(&table);
    std::vector<uint8_t> record(cursor.GetRecordSize(), 0xFF);
    TKey key{};
    for (int32_t slot = 0; slot <= cursor.IndexCount(); ++slot) {
      try {
        cursor.SetCurrentIndex(slot);
        cursor.BuildKey(record.data(), key.data());
      } catch (const EBRDBEngineError&) {
      }
    }
  } catch (const EBRDBEngineError&) {
  }
  cursor.ReleaseTableLayout();
  return 0;
}
