// Verify and repair over hostile table files: a small valid table (three
// records, a BLOB chain, a unique and a non-unique secondary index) is
// written once; every input overwrites bytes of one of its files (and may
// cut the file short), then verify, repair and verify again run. They may
// raise engine errors for files they cannot open, but must never crash,
// hang or read outside a file, and a repair that went through must leave
// a table that verifies clean.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

namespace {

using namespace brdb;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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

TIndexDescriptor Index(const char* name, uint16_t field, bool unique, uint16_t keySize) {
  TIndexDescriptor d;
  d.Name = name;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = field;
  d.Unique = unique ? 1 : 0;
  d.KeySize = keySize;
  return d;
}

struct World {
  std::string dir;
  std::unique_ptr<TDataEngine> engine;
  TDataSession* session = nullptr;
  TDataDirectory* db = nullptr;
  std::vector<uint8_t> pristine[3];
  const char* ext[3] = {".dat", ".idx", ".blb"};

  World() {
    dir = fuzzdir::MakeFuzzDirectory("fuzz_repair");
    engine = std::make_unique<TDataEngine>();
    engine->Activate("brdb.lck");
    session = engine->CreateSession<TDataSession>();
    db = session->OpenDatabase("db", dir, false, false, false);
    TFormatTableDefinition def;
    def.Fields = {Field(1, "Code", kTypeInteger, kSubTypeAutoInc, 0, 25), Field(2, "Name", kTypeString, 0, 10, 30),
                  Field(3, "Memo", kTypeBlob, kSubTypeMemo, 0, 42)};
    def.Indexes = {MakeDefaultPrimaryIndex(), Index("ByCode", 1, true, 5), Index("ByName", 2, false, 16)};
    def.BlobBlockSize = 64;
    TDataTable* t = db->CreateTable("t", "t", false, def);
    db->CloseTable(t, false, false);
    TDataCursor c(*db);
    c.SetTableName("t");
    c.OpenCursor();
    for (int i = 1; i <= 3; ++i) {
      std::vector<uint8_t> rec(c.RecordSize);
      c.InitRecord(rec.data());
      const std::string name = "n" + std::to_string(i % 2);
      c.SetFieldData(2, rec.data(), name.c_str());
      c.AppendRecord(rec.data());
      if (i == 2) {
        // A chain of a few blocks, stored as a post stores it.
        const uint32_t n = TDataCursor::GetRecordNumber(rec.data());
        c.Table->LockWrite();
        c.ReadPhysicalRecord(static_cast<int32_t>(n));
        std::vector<uint8_t> image = c.CurrentRecord;
        int32_t size = 0;
        c.OpenBlob(3, image.data(), kBlobReadWrite, false, false, size);
        const std::string memo(150, 'm');
        c.PutBlob(3, image.data(), 0, memo.data(), static_cast<int32_t>(memo.size()), false);
        c.WriteChangedBlobs(image.data());
        TBuffer* buffer = nullptr;
        if (!c.DataFile().GetBuffer(&c, kNaturalOrder, static_cast<int32_t>(n), false, 0, buffer)) std::abort();
        buffer->SetData(image.data());
        TBufferedFile::ReleaseBuffer(buffer);
        c.Table->FlushBuffers(false, true, true, true, false);
        c.Table->UnlockWrite();
      }
    }
    c.CloseCursor(false);
    for (int i = 0; i < 3; ++i) pristine[i] = ReadAll(Path(i));
  }
  std::string Path(int i) const { return dir + "/t" + ext[i]; }

  // One verify or repair run: 1 clean, 0 damage found, -1 when it raised
  // an engine error (a file it cannot open). Any other exception is a
  // fault and ends the run. The log is kept for a failure report.
  int RunOnce(bool verifyOnly) {
    TDataCursor c(*db);
    c.SetTableName("t");
    c.Options.Exclusive = true;
    log.clear();
    c.SetLogCallback(&log, [](void* u, const std::string& line) { *static_cast<std::string*>(u) += line + "\n"; });
    try {
      return c.RepairTable(verifyOnly, false, false) ? 1 : 0;
    } catch (const EBRDBEngineError& e) {
      log += std::string("raised: ") + e.what() + "\n";
      return -1;
    }
  }
  std::string log;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Never destroyed: the engine must not outlive the process-wide locale
  // tables it uses when the process exits.
  static World& world = *new World;
  if (size < 4) return 0;
  // Byte 0: the file (and whether to cut it), bytes 1-2: where the rest of
  // the input goes, byte 3: what is left of the file when cut (in 1/256).
  const int which = data[0] % 3;
  const bool cut = (data[0] & 0x80) != 0;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> bytes = world.pristine[i];
    if (i == which && !bytes.empty()) {
      const size_t at = (static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8)) % bytes.size();
      for (size_t k = 4; k < size && at + k - 4 < bytes.size(); ++k) bytes[at + k - 4] = data[k];
      if (cut) bytes.resize(bytes.size() * data[3] / 256);
    }
    WriteAll(world.Path(i), bytes);
  }
  unlink((world.dir + "/t.ibk").c_str());
  world.RunOnce(true);
  // A repair that went through leaves a table that verifies clean, unless
  // it said what it could not mend.
  if (world.RunOnce(false) >= 0 && world.log.find("cannot be fixed") == std::string::npos) {
    const std::string repairLog = world.log;
    if (world.RunOnce(true) != 1) {
      std::fprintf(stderr, "repaired table does not verify clean\nrepair:\n%s\nverify:\n%s", repairLog.c_str(),
                   world.log.c_str());
      std::abort();
    }
  }
  return 0;
}
