// The table the crash worker writes and the crash test checks, and the
// values of a row at each generation. Both sides build them from here so
// that a row read back can be compared with what was written.
//
// Table "crash": 1 Key INTEGER, 2 Name VARCHAR(24), 3 Gen INTEGER,
// 4 Notes MEMO. Primary index on Key; secondary "ByName" (non-unique) on
// Name, which changes with every generation so that a modify moves the
// row's secondary key.
#pragma once

#include <cstdint>
#include <string>

#include "engine/public/cursor.h"
#include "engine/public/field_types.h"

namespace brdb::crash_rows {

inline constexpr char kTable[] = "crash";
inline constexpr uint16_t kKeyField = 1, kNameField = 2, kGenField = 3, kNotesField = 4;
inline constexpr int32_t kByName = 1;

inline TCreateTableArgs Definition() {
  TCreateTableArgs args;
  auto field = [&](uint16_t n, const char* name, uint8_t type, uint8_t sub, uint16_t size) {
    TFieldDefinition d;
    d.FieldNumber = n;
    d.Name = name;
    d.DataType = type;
    d.SubType = sub;
    d.Size = size;
    args.Fields.push_back(d);
  };
  field(kKeyField, "Key", kTypeInteger, 0, 0);
  field(kNameField, "Name", kTypeString, 0, 24);
  field(kGenField, "Gen", kTypeInteger, 0, 0);
  field(kNotesField, "Notes", kTypeBlob, kSubTypeMemo, 0);
  TIndexDescriptor primary;
  primary.KeyFields[0] = kKeyField;
  TIndexDescriptor byName;
  byName.Name = "ByName";
  byName.KeyFields[0] = kNameField;
  args.Indexes = {primary, byName};
  return args;
}

inline std::string NameOf(int32_t key, int32_t gen) {
  return "k" + std::to_string(key) + "g" + std::to_string(gen);
}

// A memo of 40 to about 1800 bytes (one to four BLOB blocks of 512), its
// length and contents tied to the key and generation.
inline std::string NotesOf(int32_t key, int32_t gen) {
  const uint32_t length = 40 + (static_cast<uint32_t>(key) * 131u + static_cast<uint32_t>(gen) * 577u) % 1760u;
  const std::string unit = NameOf(key, gen) + ";";
  std::string s;
  while (s.size() < length) s += unit;
  s.resize(length);
  return s;
}

}  // namespace brdb::crash_rows
