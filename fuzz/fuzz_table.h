// The small damaged table that several fuzz targets work on: a table of
// three records (an auto-increment code, a name, a memo whose value takes a
// chain of BLOB blocks, a unique and a non-unique secondary index) is
// written once; each input then damages one of its three files before the
// target opens, reads, verifies or repairs it.
//
// The table may be encrypted (the current format's enciphered headers,
// records, index pages and BLOB blocks).
//
// An input's first four bytes say how: byte 0 the file (.dat, .idx, .blb,
// by its value modulo 3; bit 7 set: cut the file short), bytes 1-2 where
// the rest of the input is written over the file, byte 3 how much of the
// file is left when cut (in 1/256).
#pragma once


#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "fuzz/fuzz_dir.h"

namespace fuzztable {

using namespace brdb;

using fuzzdir::ReadAll;
using fuzzdir::WriteAll;

inline TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint8_t sub, uint16_t size, uint16_t offset) {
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

inline TIndexDescriptor Index(const char* name, uint16_t field, bool unique, uint16_t keySize) {
  TIndexDescriptor d;
  d.Name = name;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = field;
  d.Unique = unique ? 1 : 0;
  d.KeySize = keySize;
  return d;
}

class TFuzzTable {
 public:
  std::string dir;
  std::unique_ptr<TDataEngine> engine;
  TDataSession* session = nullptr;
  TDataDirectory* db = nullptr;
  std::vector<uint8_t> pristine[3];
  const char* ext[3] = {".dat", ".idx", ".blb"};

  // encrypted: the table is enciphered with the password "key", which the
  // session holds.
  explicit TFuzzTable(bool encrypted = false) {
    dir = fuzzdir::MakeFuzzDirectory(encrypted ? "fuzz_table_encrypted" : "fuzz_table");
    engine = std::make_unique<TDataEngine>();
    engine->Activate("brdb.lck");
    session = engine->CreateSession<TDataSession>();
    db = session->OpenDatabase("db", dir, false, false, false);
    TFormatTableDefinition def;
    def.Encrypted = encrypted;
    def.Password = encrypted ? "key" : "";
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
      std::vector<uint8_t> rec(c.GetRecordSize());
      c.InitRecord(rec.data());
      const std::string name = "n" + std::to_string(i % 2);
      c.SetFieldData(2, rec.data(), name.c_str());
      if (i == 2) {
        // A memo whose value takes a chain of a few blocks.
        c.OpenBlob(3, rec.data(), {.Mode = kBlobReadWrite});
        const std::string memo(150, 'm');
        c.PutBlob(3, rec.data(), 0, memo.data(), static_cast<int32_t>(memo.size()), false);
      }
      c.AppendRecord(rec.data());
      c.FreeAllBlobs(true);
    }
    // Full-text parameters long enough for a chain of two pages.
    std::vector<std::string> stopWords;
    for (int i = 0; i < 500; ++i) stopWords.push_back("STOP" + std::to_string(1000 + i));
    c.SetTextIndexParams(stopWords, GetDefaultSpaceChars(), GetDefaultIncludeChars());
    c.CloseCursor(false);
    for (int i = 0; i < 3; ++i) pristine[i] = ReadAll(Path(i));
  }
  std::string Path(int i) const { return dir + "/t" + ext[i]; }

  // Writes the three files, the one the input names damaged; false when
  // the input is too short to say how.
  bool Damage(const uint8_t* data, size_t size) {
    if (size < 4) return false;
    const int which = data[0] % 3;
    const bool cut = (data[0] & 0x80) != 0;
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> bytes = pristine[i];
      if (i == which && !bytes.empty()) {
        const size_t at = (static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8)) % bytes.size();
        for (size_t k = 4; k < size && at + k - 4 < bytes.size(); ++k) bytes[at + k - 4] = data[k];
        if (cut) bytes.resize(bytes.size() * data[3] / 256);
      }
      WriteAll(Path(i), bytes);
    }
    fuzzdir::Remove(dir + "/t.ibk");
    return true;
  }
};

}  // namespace fuzztable
