// Upgrade over hostile old-format files: a small table of every older
// version (plain and encrypted: four fields, a BLOB chain, a deleted slot,
// two secondary indexes) is written once; every input picks one of them,
// overwrites bytes of one of its files (and may cut the file short), then
// reads the table's header, upgrades it, repairs and verifies the result.
// They may raise engine or conversion errors, but must never crash, hang or
// read outside a file, and the repaired table must verify clean.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/old_table_format.h"
#include "engine/foundation/convert_error.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "tests/engine/cursor/old_table_writer.h"

#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_reach.h"

namespace {

using namespace brdb;
using brdb::testing::OldTableWriter;

constexpr int kVersions = 6;

struct World {
  std::string dir;
  std::unique_ptr<TDataEngine> engine;
  TDataSession* session = nullptr;
  TDataDirectory* db = nullptr;
  // [version][encrypted][file]
  std::vector<uint8_t> pristine[kVersions][2][3];
  const char* ext[3] = {".dat", ".idx", ".blb"};

  World() {
    dir = fuzzdir::MakeFuzzDirectory("fuzz_upgrade");
    engine = std::make_unique<TDataEngine>();
    engine->Activate("brdb.lck");
    session = engine->CreateSession<TDataSession>();
    session->AddPassword("key");
    db = session->OpenDatabase("db", dir, false, false, false);
    for (int v = 0; v < kVersions; ++v) {
      for (int e = 0; e < 2; ++e) {
        OldTableWriter w(static_cast<uint8_t>(v));
        const size_t code = w.AddField("Code", kTypeInteger, kSubTypeAutoInc);
        const size_t name = w.AddField("Name", kTypeString, 0, 10);
        const size_t amount = w.AddField("Amount", kTypeBCD, 0, 0, 2);
        const size_t memo = w.AddField("Memo", kTypeBlob, kSubTypeMemo);
        w.Fields()[amount].DefaultValue = "1.5";
        w.AddIndex("ByName", 2, false, 16);
        w.AddIndex("ByCode", 1, true, 5);
        for (uint32_t i = 1; i <= 3; ++i) {
          auto& r = w.AddRecord(i, i == 2);
          w.SetAutoInc(r, code, static_cast<int32_t>(i));
          w.SetString(r, name, "n" + std::to_string(i));
          if (v <= 4) w.SetScaledBcd(r, amount, 123452);
          if (i == 3) w.SetBlob(r, memo, std::string(120, 'm'), 5);
        }
        w.Header().FirstFreeRecord = 2;
        if (v == 5) {
          w.Index().TextFieldCount = 1;
          w.Index().TextFields[0] = 4;
          w.AddTextParamPage(0x11);
        }
        if (e == 1) {
          w.Header().Encrypted = 1;
          w.Header().Password = "key";
        }
        pristine[v][e][0] = w.DataFile();
        pristine[v][e][1] = w.IndexFile();
        pristine[v][e][2] = w.BlobFile();
      }
    }
  }

  std::string Path(int i) const { return dir + "/t" + ext[i]; }

  // Removes what an earlier run left: the upgraded files, the kept old
  // ones and any temporary file.
  void Clean() const {
    for (const std::string& name : fuzzdir::List(dir)) {
      if (name != "brdb.lck") fuzzdir::Remove(dir + "/" + name);
    }
  }

  // Engine and conversion errors are how a damaged table is refused; any
  // other exception is a fault and ends the run.
  template <class F>
  static bool Refused(F&& f) {
    try {
      f();
      return false;
    } catch (const EBRDBEngineError&) {
    } catch (const EConvertError&) {
    }
    return true;
  }

  void RunOnce() {
    TDataCursor c(*db);
    c.SetTableName("t");
    c.SetExclusive(true);
    Refused([&] {
      std::array<uint8_t, kDataHeaderSize> header{};
      std::string password;
      c.ReadTableHeader(header, password, 255);
    });
    if (Refused([&] { c.UpgradeTable(); })) return;
    fuzzreach::Reached();
    // An upgraded table, once repaired, verifies clean (unless the repair
    // said what it could not mend).
    std::string repairLog, verifyLog;
    auto logTo = [&](std::string& log) {
      c.SetLogCallback(&log, [](void* u, const std::string& line) { *static_cast<std::string*>(u) += line + "\n"; });
    };
    logTo(repairLog);
    if (Refused([&] { c.RepairTable({}); }) || repairLog.find("cannot be fixed") != std::string::npos) return;
    logTo(verifyLog);
    bool clean = false;
    if (Refused([&] { clean = c.RepairTable({.VerifyOnly = true}); }) || !clean) {
      std::fprintf(stderr, "upgraded and repaired table does not verify clean\nrepair:\n%s\nverify:\n%s",
                   repairLog.c_str(), verifyLog.c_str());
      std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  // Never destroyed: the engine must not outlive the process-wide locale
  // tables it uses when the process exits.
  static World& world = *new World;
  if (size < 5) return 0;
  // Byte 0: the file (and whether to cut it); byte 1: the version (and
  // whether encrypted); bytes 2-3: where the rest goes; byte 4: what is
  // left of the file when cut (in 1/256).
  const int which = data[0] % 3;
  const bool cut = (data[0] & 0x80) != 0;
  const int version = (data[1] & 0x7F) % kVersions;
  const int encrypted = (data[1] & 0x80) != 0 ? 1 : 0;
  world.Clean();
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> bytes = world.pristine[version][encrypted][i];
    if (i == which && !bytes.empty()) {
      const size_t at = (static_cast<size_t>(data[2]) | (static_cast<size_t>(data[3]) << 8)) % bytes.size();
      for (size_t k = 5; k < size && at + k - 5 < bytes.size(); ++k) bytes[at + k - 5] = data[k];
      if (cut) bytes.resize(bytes.size() * data[4] / 256);
    }
    // Through the in-memory folder the engine reads.
    fuzzdir::WriteAll(world.Path(i), bytes);
  }
  world.RunOnce();
  return 0;
}
