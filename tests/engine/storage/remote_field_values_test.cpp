// Field values appended to a remote request: count, definitions, value
// slots in field order, BLOB data after its slot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/remote_connection.h"

namespace brdb {
namespace {

// offset is where the field's slot starts. A slot takes one leading byte plus physicalSize, so an
// integer of 4 at 25 covers 25 to 29 and the next slot can start at 30.
TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint16_t physicalSize, uint16_t offset) {
  TFieldDefinition f;
  f.FieldNumber = number;
  f.Name = name;
  f.DataType = type;
  f.Size = physicalSize;
  f.PhysicalSize = physicalSize;
  f.Offset = offset;
  return f;
}

// Splits request data into its parameters with the same reader the protocol uses, copying each one
// so that the result does not depend on data.
std::vector<std::string> Params(const std::vector<uint8_t>& data) {
  TRemoteParamReader r(data.data(), data.size());
  std::vector<std::string> out;
  while (!r.AtEnd()) out.emplace_back(r.ReadParam());
  return out;
}

TEST(RemoteFieldValuesTest, CountDefinitionsThenSlotsWithBlobDataAfterItsSlot) {
  TDataEngine engine;
  TRemoteConnection connection(engine);
  // Record: header 25, integer at 25 (1 + 4), BLOB at 30 (1 + 8), string at 39 (1 + 6).
  std::vector<TFieldDefinition> fields{Field(1, "Id", kTypeInteger, 4, 25), Field(3, "Notes", kTypeBlob, 8, 30),
                                       Field(2, "Name", kTypeString, 6, 39)};
  // The last slot ends at 39 + 1 + 6 = 46, which leaves two spare bytes that must not be sent.
  std::vector<uint8_t> record(48, 0);
  record[25] = 1;
  record[26] = 7;
  record[30] = 1;
  record[31] = 0xFE;  // an open BLOB's handle
  record[39] = 1;
  std::memcpy(&record[40], "Ann", 3);

  connection.BeginRequest(REQUEST_LOCATE);
  connection.Request().WriteUInt32(99);  // a parameter before the values stays first
  std::vector<std::string> asked;
  // The callback supplies the BLOB's contents, since the record holds only a handle. It returns a
  // view of a literal, which stays valid after the call; asked records which fields it was called
  // for.
  connection.WriteFieldValues(fields, record.data(), record.size(), [&](const TFieldDefinition& f) {
    asked.push_back(f.Name);
    return std::string_view("blob bytes");
  });

  std::vector<std::string> p = Params(connection.Request().Data());
  // One leading parameter, the count, three definitions, then three slots plus the BLOB's data:
  // nine in all.
  ASSERT_EQ(p.size(), 1u + 1 + 3 + 4);
  // The count is two bytes, low byte first. The explicit length is needed because the string would
  // otherwise end at the zero byte.
  EXPECT_EQ(p[1], std::string("\x03\x00", 2));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(p[2 + i].size(), kFieldDefinitionSize);
    TFieldDefinition back = TFieldDefinition::Decode(reinterpret_cast<const uint8_t*>(p[2 + i].data()));
    // Definitions keep the order of the vector, not of the field numbers: field 3 comes before
    // field 2.
    EXPECT_EQ(back.Name, fields[i].Name);
    EXPECT_EQ(back.Offset, fields[i].Offset);
  }
  EXPECT_EQ(p[5], std::string(reinterpret_cast<const char*>(&record[25]), 5));
  // The BLOB's slot goes out as it stands, handle included; the data is a parameter of its own
  // right behind it.
  EXPECT_EQ(p[6], std::string(reinterpret_cast<const char*>(&record[30]), 9));
  EXPECT_EQ(p[7], "blob bytes");
  EXPECT_EQ(p[8], std::string(reinterpret_cast<const char*>(&record[39]), 7));
  EXPECT_EQ(asked, std::vector<std::string>{"Notes"});
}

TEST(RemoteFieldValuesTest, BlobWithoutSourceSendsEmptyDataAndASlotPastTheRecordIsRefused) {
  TDataEngine engine;
  TRemoteConnection connection(engine);
  std::vector<uint8_t> record(40, 0);
  connection.BeginRequest(REQUEST_LOCATE);
  connection.WriteFieldValues({Field(1, "Notes", kTypeBlob, 8, 25)}, record.data(), record.size());
  std::vector<std::string> p = Params(connection.Request().Data());
  // Count, definition, slot and the BLOB's data. The data parameter is sent even when empty, so
  // that a reader finds the next slot in its place.
  ASSERT_EQ(p.size(), 4u);
  EXPECT_TRUE(p[3].empty());

  // A slot reaching one byte past the buffer: nothing is appended.
  connection.BeginRequest(REQUEST_LOCATE);
  try {
    // The second slot needs 36 + 1 + 4 = 41 bytes of a 40-byte record. The first one fits, so an
    // empty request afterwards shows that all slots are checked before anything is written.
    connection.WriteFieldValues({Field(1, "Id", kTypeInteger, 4, 25), Field(2, "Late", kTypeInteger, 4, 36)},
                                record.data(), record.size());
    FAIL() << "no error";
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_OUTOFRANGE);
  }
  EXPECT_TRUE(connection.Request().Data().empty());
}

}  // namespace
}  // namespace brdb
