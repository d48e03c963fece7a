// The table several writer processes share in the shared-writer tests, and
// the values of a row at each generation, so that the writers and the test
// that checks their work build them alike.
//
// Table "shared": 1 Writer INTEGER, 2 Seq INTEGER, 3 Code INTEGER, 4 Name
// VARCHAR(24), 5 Gen INTEGER, 6 Notes MEMO. Primary index on (Writer,
// Seq); "ByName" non-unique on Name, which changes with every generation;
// "ByCode" unique on Code (= Writer * 1000000 + Seq).
#pragma once

#include <cstdint>
#include <string>

#include "engine/public/cursor.h"
#include "engine/public/field_types.h"

namespace brdb::shared_rows {

inline constexpr char kTable[] = "shared";
inline constexpr uint16_t kWriterField = 1, kSeqField = 2, kCodeField = 3, kNameField = 4, kGenField = 5,
                          kNotesField = 6;
inline constexpr int32_t kPrimary = 0, kByName = 1, kByCode = 2;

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
  field(kWriterField, "Writer", kTypeInteger, 0, 0);
  field(kSeqField, "Seq", kTypeInteger, 0, 0);
  field(kCodeField, "Code", kTypeInteger, 0, 0);
  field(kNameField, "Name", kTypeString, 0, 24);
  field(kGenField, "Gen", kTypeInteger, 0, 0);
  field(kNotesField, "Notes", kTypeBlob, kSubTypeMemo, 0);
  TIndexDescriptor primary;
  primary.KeyFields[0] = kWriterField;
  primary.KeyFields[1] = kSeqField;
  TIndexDescriptor byName;
  byName.Name = "ByName";
  byName.KeyFields[0] = kNameField;
  TIndexDescriptor byCode;
  byCode.Name = "ByCode";
  byCode.KeyFields[0] = kCodeField;
  byCode.Unique = 1;
  args.Indexes = {primary, byName, byCode};
  return args;
}

inline int32_t CodeOf(int32_t writer, int32_t seq) { return writer * 1000000 + seq; }

inline std::string NameOf(int32_t writer, int32_t seq, int32_t gen) {
  return "w" + std::to_string(writer) + "s" + std::to_string(seq) + "g" + std::to_string(gen);
}

// A memo of 0 to 20000 bytes (0: null), its length and contents tied to
// the row and its generation. Most are a few blocks long; one in four is
// long enough to need dozens.
inline std::string NotesOf(int32_t writer, int32_t seq, int32_t gen) {
  const uint32_t h = static_cast<uint32_t>(writer) * 2654435761u ^ static_cast<uint32_t>(seq) * 40503u ^
                     static_cast<uint32_t>(gen) * 9973u;
  const uint32_t length = h % 4 == 0 ? h % 20001u : (h >> 3) % 1500u;
  if (h % 11 == 0) return {};
  const std::string unit = NameOf(writer, seq, gen) + ";";
  std::string s;
  s.reserve(length + unit.size());
  while (s.size() < length) s += unit;
  s.resize(length);
  return s;
}

}  // namespace brdb::shared_rows
