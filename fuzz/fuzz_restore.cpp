// Restore as a whole from a hostile backup file: the header, the images,
// the switch of each table into the database (tables of the same names
// exist already), then opening and reading every table the backup names.
// The restore may fail and a restored table may be refused when opened,
// but nothing may crash, overrun or allocate without bound, and a failed
// restore leaves the existing tables as they were.
//
// The tables live in the in-memory database and are dropped after each
// input, so that inputs run fast and do not see each other; only the
// backup file itself is on disk, as the restore reads it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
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

std::string BackupPath() {
  static const std::string path = fuzzdir::MakeFuzzDirectory("fuzz_restore") + "/in.bak";
  return path;
}

TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint8_t sub, uint16_t size) {
  TFieldDefinition f;
  f.FieldNumber = number;
  f.Name = name;
  f.DataType = type;
  f.SubType = sub;
  f.Size = size;
  return f;
}

// A table "items" (string, integer, memo; a unique secondary index) with
// two rows, as a restore meets it.
void CreateItems(TDataDirectory& db) {
  TDataCursor c(db);
  c.SetExclusive(true);
  c.SetTableName("items");
  TCreateTableArgs args;
  args.Fields = {Field(1, "Name", kTypeString, 0, 20), Field(2, "Value", kTypeInteger, 0, 0),
                 Field(3, "Notes", kTypeBlob, kSubTypeMemo, 0)};
  TIndexDescriptor byValue;
  byValue.Name = "ByValue";
  byValue.KeyFields[0] = 2;
  byValue.Unique = 1;
  args.Indexes = {TIndexDescriptor(), byValue};
  args.Overwrite = true;
  c.CreateTable(args);
  c.OpenCursor();
  std::vector<uint8_t> rec(c.GetRecordSize());
  for (int32_t v : {1, 2}) {
    c.InitRecord(rec.data());
    c.SetFieldData(2, rec.data(), &v, true);
    c.AppendRecord(rec.data(), TAppendOptions{.Resync = false});
  }
  c.CloseCursor(false);
}

// Opens a table and reads it, a bounded number of steps, in natural order
// and in the order of its first index.
void ReadTable(TDataDirectory& db, const std::string& name) {
  TDataCursor c(db);
  c.SetTableName(name);
  try {
    c.OpenCursor();
    (void)c.GetRecordCount();
    for (int32_t index : {kNaturalOrder, 0}) {
      c.SetIndexNo(index);
      c.SetToBegin();
      for (int steps = 0; steps < 512 && c.GetNextRecord(nullptr) == TDataCursor::kReadOk; ++steps) {
      }
    }
  } catch (const EBRDBEngineError&) {
  }
  try {
    c.CloseCursor(false);
  } catch (const EBRDBEngineError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  const std::string path = BackupPath();
  fuzzdir::WriteAll(path, data, size);
  // Never destroyed: its teardown would run after the locale services'.
  static TDataDirectory* db = [] {
    auto* engine = new TDataEngine();
    engine->Activate("brdb.lck");
    auto* session = engine->CreateSession<TDataSession>();
    return session->OpenDatabase("Memory", "", false, false, false);
  }();
  CreateItems(*db);
  std::string description;
  std::vector<std::string> tables;
  TDateTime time = 0;
  if (!db->GetBackupInfo(path, description, tables, time)) tables = {"items"};
  if (tables.size() > 8) tables.resize(8);
  const bool restored = db->Restore(path, tables);
  if (restored) fuzzreach::Reached();
  if (!restored) {
    // The existing table is untouched: both rows, in key order.
    TDataCursor c(*db);
    c.SetTableName("items");
    c.OpenCursor();
    if (c.GetRecordCount() != 2) std::abort();
    c.CloseCursor(false);
  }
  for (const std::string& name : tables) ReadTable(*db, name);
  std::vector<std::string> left;
  db->ListTables(left);
  for (const std::string& name : left) {
    try {
      TDataCursor c(*db);
      c.SetTableName(name);
      c.DeleteTable();
    } catch (const EBRDBEngineError&) {
    }
  }
  return 0;
}
