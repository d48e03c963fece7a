/*
 * Pins the on-disk layout of table headers, field definitions and records, and the rules for
 * checking and mending them. The layout tests fill the buffer with 0xEE first, so that a byte the
 * encoder skips shows up, then decode, encode again and compare. A file is a 512-byte header, 768
 * bytes for each field definition, then the records. A record starts with a status byte, a 4-byte
 * link, a 4-byte ID and a 16-byte hash, which is why the first field lies at offset 25.
 */
#include "engine/storage/data_file_format.h"

#include <gtest/gtest.h>

#include "engine/foundation/engine_error.h"
#include "tests/engine/storage/format_test_util.h"

namespace brdb {
namespace {

using test::F64At;
using test::TextAt;
using test::U16At;
using test::U32At;

// Builds a string field whose physical size is one more than its size. The record spends one
// further byte on it, so size 10 means physical size 11 and 12 bytes of the record.
TFieldDefinition StringField(uint16_t number, const std::string& name, uint16_t size, uint16_t offset) {
  TFieldDefinition f;
  f.FieldNumber = number;
  f.Name = name;
  f.DataType = 1;
  f.Size = size;
  f.PhysicalSize = static_cast<uint16_t>(size + 1);
  f.Offset = offset;
  return f;
}

// Returns the engine error code that f raises, or 0 if it returns normally, so a case table can
// hold sound input too. Other exceptions pass through.
uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(DataFileFormat, HeaderBytesAtTheirOffsets) {
  TDataHeader h;
  h.ChangeCount = 0x01020304;
  h.Version = 6;
  for (int i = 0; i < 16; ++i) h.SignatureDigest[i] = uint8_t(0xA0 + i);
  h.FirstFreeRecord = 7;
  h.NextRecordNumber = 11;
  h.LastRecordID = 2147483647;
  h.LastAutoIncValue = 42;
  h.RecordCount = 9;
  h.RecordLength = 40;
  h.FieldCount = 1;
  h.BlobFieldCount = 2;
  h.BlobBlockSize = 512;
  h.LastBlobStamp = 77;
  h.IndexPageSize = 4096;
  h.LastUpdate = 36526.5 - 693594.0;  // 2000-01-01 12:00
  h.Description = "Customers";
  h.Encrypted = 1;
  for (int i = 0; i < 16; ++i) h.PasswordCheckValue[i] = uint8_t(i + 1);
  h.LocaleID = 1033;
  h.UserMajorVersion = 3;
  h.UserMinorVersion = 4;
  h.Modified = 1;

  std::vector<uint8_t> b(512, 0xEE);
  h.Encode(b.data());
  EXPECT_EQ(U32At(b, 0), 0x01020304u);
  EXPECT_TRUE(test::AllZero(b, 4, 8));
  EXPECT_EQ(b[8], 6);
  EXPECT_EQ(b[9], 0xA0);
  EXPECT_EQ(b[24], 0xAF);
  EXPECT_EQ(U32At(b, 25), 7u);
  EXPECT_EQ(U32At(b, 29), 11u);
  EXPECT_EQ(U32At(b, 33), 2147483647u);
  EXPECT_EQ(U32At(b, 37), 42u);
  EXPECT_EQ(U32At(b, 41), 9u);
  EXPECT_EQ(U16At(b, 45), 40);
  EXPECT_EQ(U16At(b, 47), 1);
  EXPECT_EQ(U16At(b, 49), 2);
  EXPECT_EQ(U32At(b, 51), 512u);
  EXPECT_EQ(U32At(b, 55), 77u);
  EXPECT_EQ(U32At(b, 59), 4096u);
  // 36526.5 - 693594 = -657067.5; adding kLastUpdateBias after reading gives the day number again.
  EXPECT_DOUBLE_EQ(F64At(b, 63), -657067.5);
  EXPECT_EQ(TextAt(b, 71), "Customers");
  // The slot is a length byte at 71 and 100 characters up to 171. The nine letters end at 80, and
  // the rest must be zero.
  EXPECT_TRUE(test::AllZero(b, 72 + 9, 172));
  EXPECT_EQ(b[172], 1);
  EXPECT_EQ(b[173], 1);
  EXPECT_EQ(b[188], 16);
  EXPECT_EQ(U32At(b, 189), 1033u);
  EXPECT_EQ(U16At(b, 193), 3);
  EXPECT_EQ(U16At(b, 195), 4);
  EXPECT_EQ(b[197], 1);
  EXPECT_TRUE(test::AllZero(b, 198, 512));

  TDataHeader back = TDataHeader::Decode(b.data());
  EXPECT_EQ(back.Modified, 0) << "reading always clears the modified flag";
  back.Modified = 1;
  std::vector<uint8_t> again(512);
  back.Encode(again.data());
  EXPECT_EQ(again, b);
  EXPECT_DOUBLE_EQ(back.LastUpdate + kLastUpdateBias, 36526.5);
}

// The limit holds both ways: 150 characters are written as 100, and a length byte of 255 is read
// as 100. Otherwise the text would run into the encrypted flag at 172.
TEST(DataFileFormat, DescriptionIsCutToItsSlot) {
  TDataHeader h;
  h.Description = std::string(150, 'x');
  std::vector<uint8_t> b(512);
  h.Encode(b.data());
  EXPECT_EQ(b[71], 100);
  EXPECT_EQ(b[172], 0) << "the encrypted flag is not overwritten";
  b[71] = 255;  // a damaged length byte
  EXPECT_EQ(TDataHeader::Decode(b.data()).Description.size(), 100u);
}

// The name has a length byte and 60 characters, so the description starts at 2 + 61 = 63. The
// value texts have 100 characters each: 176 + 101 = 277, then 378, then 479 for the compression
// byte.
TEST(DataFileFormat, FieldDefinitionBytesAtTheirOffsets) {
  TFieldDefinition f = StringField(1, "Name", 10, 25);
  f.Description = "Customer name";
  f.SubType = 31;
  f.Scale = 0;
  f.PhysicalScale = 0;
  f.Required = 1;
  f.CharCase = 2;
  f.MinValue = "A";
  f.MaxValue = "Z";
  f.DefaultValue = "'x'";
  f.Compression = 0;
  f.CursorArea[0] = 0x55;
  f.CursorArea[287] = 0x66;
  std::vector<uint8_t> b(768, 0xEE);
  f.Encode(b.data());
  EXPECT_EQ(U16At(b, 0), 1);
  EXPECT_EQ(TextAt(b, 2), "Name");
  EXPECT_TRUE(test::AllZero(b, 7, 63));
  EXPECT_EQ(TextAt(b, 63), "Customer name");
  EXPECT_EQ(b[164], 1);
  EXPECT_EQ(b[165], 31);
  EXPECT_EQ(U16At(b, 166), 10);
  EXPECT_EQ(b[168], 0);
  EXPECT_EQ(U16At(b, 169), 11);
  EXPECT_EQ(b[171], 0);
  EXPECT_EQ(U16At(b, 172), 25);
  EXPECT_EQ(b[174], 1);
  EXPECT_EQ(b[175], 2);
  EXPECT_EQ(TextAt(b, 176), "A");
  EXPECT_EQ(TextAt(b, 277), "Z");
  EXPECT_EQ(TextAt(b, 378), "'x'");
  EXPECT_EQ(b[479], 0);
  EXPECT_EQ(b[480], 0x55);
  EXPECT_EQ(b[767], 0x66);

  TFieldDefinition back = TFieldDefinition::Decode(b.data());
  std::vector<uint8_t> again(768);
  back.Encode(again.data());
  EXPECT_EQ(again, b);
}

// Unlike the header's description, the name is not held to its slot on reading. A length byte of
// 255 takes bytes 3 to 257, past the 60 characters but within the 768-byte definition.
TEST(DataFileFormat, OverlongNameIsCutWhenWrittenAndSeenWhenRead) {
  TFieldDefinition f = StringField(1, std::string(70, 'n'), 10, 25);
  std::vector<uint8_t> b(768);
  f.Encode(b.data());
  EXPECT_EQ(b[2], 60);
  b[2] = 255;  // hostile length byte: read stays inside the record
  TFieldDefinition back = TFieldDefinition::Decode(b.data());
  EXPECT_EQ(back.Name.size(), 255u);
}

// The length is the 25 bytes before the first field plus, for each field, its physical size and
// one byte, rounded up to a multiple of 8.
TEST(DataFileFormat, RecordLengthIsRoundedToEight) {
  std::vector<TFieldDefinition> defs = {StringField(1, "Name", 10, 25)};
  EXPECT_EQ(ComputeRecordLength(defs), 40u);  // 25 + 12 = 37 -> 40
  EXPECT_EQ(DataStartFor(1), 1280);
  defs.push_back(StringField(2, "City", 2, 37));  // 37 + 4 = 41 -> 48
  EXPECT_EQ(ComputeRecordLength(defs), 48u);
  std::vector<TFieldDefinition> big;
  // 25 + 128 * 514 = 65817, more than the header's 16-bit record length can hold. The offsets are
  // all 0, so the sum has to come from the sizes.
  for (uint16_t i = 0; i < 128; ++i) big.push_back(StringField(i + 1, "F" + std::to_string(i), 512, 0));
  EXPECT_GE(ComputeRecordLength(big), kRecordLengthLimit);
}

// The record ID and hash are described as fields numbered from the top of the 16-bit range, out of
// reach of table fields, which are refused at 1025. Their offsets follow from the record's start:
// 1 + 4 = 5, and 5 + 4 = 9.
TEST(DataFileFormat, HiddenFields) {
  TFieldDefinition id = MakeRecordIDDefinition();
  EXPECT_EQ(id.FieldNumber, 65535);
  EXPECT_EQ(id.Name, "RecordID");
  EXPECT_EQ(id.DataType, 6);
  EXPECT_EQ(id.PhysicalSize, 4);
  EXPECT_EQ(id.Offset, 5);
  TFieldDefinition hash = MakeRecordHashDefinition();
  EXPECT_EQ(hash.FieldNumber, 65534);
  EXPECT_EQ(hash.Name, "RecordHash");
  EXPECT_EQ(hash.DataType, 9);
  EXPECT_EQ(hash.SubType, 100);
  EXPECT_EQ(hash.Size, 16);
  EXPECT_EQ(hash.PhysicalSize, 16);
  EXPECT_EQ(hash.Offset, 9);

  std::vector<uint8_t> rec(40, 0);
  SetRecordIDOf(rec.data(), 0x11223344);
  TDigest16 digest;
  for (int i = 0; i < 16; ++i) digest[i] = uint8_t(100 + i);
  SetRecordHashOf(rec.data(), digest);
  SetRecordLink(rec.data(), 3);
  EXPECT_EQ(U32At(rec, 5), 0x11223344u);
  EXPECT_EQ(rec[9], 100);
  EXPECT_EQ(rec[24], 115);
  EXPECT_EQ(U32At(rec, 1), 3u);
  EXPECT_EQ(GetRecordNextFree(rec.data()), 0u) << "a live record has no free-list link";
  rec[0] = 7;  // any status but 1 reads as live
  EXPECT_EQ(GetRecordNextFree(rec.data()), 0u);
}

TEST(DataFileFormat, SequenceWrapsToOne) {
  EXPECT_EQ(NextTableSequence(0), 1u);
  EXPECT_EQ(NextTableSequence(41), 42u);
  EXPECT_EQ(NextTableSequence(2147483647u), 1u);
  EXPECT_EQ(NextTableSequence(0xFFFFFFFFu), 1u);
}

// Each case starts from a copy of a sound header and changes at most one thing. The digest may
// match the current or the default signature. An older version has its own code, 12035, while a
// newer one shares 12036 with a foreign digest. A length of 24 cannot even hold the 25 bytes
// before the first field.
TEST(DataFileFormat, OpenChecks) {
  TDigest16 current{}, def{};
  current[0] = 1;
  def[0] = 2;
  TDataHeader h;
  h.Version = 6;
  h.SignatureDigest = current;
  h.FieldCount = 1;
  h.RecordLength = 40;
  struct Case {
    const char* what;
    std::function<void(TDataHeader&)> change;
    uint16_t code;
  } cases[] = {
      {"sound", [](TDataHeader&) {}, 0},
      {"default signature", [&](TDataHeader& x) { x.SignatureDigest = def; }, 0},
      {"version 5", [](TDataHeader& x) { x.Version = 5; }, 12035},
      {"version 7", [](TDataHeader& x) { x.Version = 7; }, 12036},
      {"foreign digest", [](TDataHeader& x) { x.SignatureDigest[3] = 9; }, 12036},
      {"1025 fields", [](TDataHeader& x) { x.FieldCount = 1025; }, 8961},
      {"record too short", [](TDataHeader& x) { x.RecordLength = 24; }, 8961},
  };
  for (const Case& c : cases) {
    TDataHeader x = h;
    c.change(x);
    EXPECT_EQ(CodeOf([&] { CheckDataHeaderOnOpen(x, current, def, "t"); }), c.code) << c.what;
  }
}

// Deleted records form a stack: the header points at the last one deleted, each link at the one
// deleted before it, and 0 ends the list. Deleting 3 and then 7 gives 7, 3, 0, and they are reused
// in that order.
TEST(DataFileFormat, FreeListIsLastDeletedFirst) {
  TDataHeader h;
  h.NextRecordNumber = 11;
  // Eleven buffers make the index equal to the record number; 0 stands for no record, and
  // NextRecordNumber 11 means records 1 to 10.
  std::vector<std::vector<uint8_t>> records(11, std::vector<uint8_t>(40, 0));
  for (uint32_t n = 1; n <= 10; ++n) SetRecordLink(records[n].data(), n);

  LinkFreeRecord(h, records[3].data(), 3);
  LinkFreeRecord(h, records[7].data(), 7);
  EXPECT_EQ(h.FirstFreeRecord, 7u);
  EXPECT_EQ(records[7][0], 1);
  EXPECT_EQ(U32At(records[7], 1), 3u);
  EXPECT_EQ(U32At(records[3], 1), 0u);

  EXPECT_EQ(TakeFreeRecord(h, records[7].data(), "t"), 7u);
  EXPECT_EQ(h.FirstFreeRecord, 3u);
  EXPECT_EQ(records[7][0], 0);
  EXPECT_EQ(U32At(records[7], 1), 7u) << "a live record links to itself";
  EXPECT_EQ(TakeFreeRecord(h, records[3].data(), "t"), 3u);
  EXPECT_EQ(h.FirstFreeRecord, 0u);

  // A damaged link (outside the file, or to itself) is refused.
  LinkFreeRecord(h, records[5].data(), 5);
  SetRecordLink(records[5].data(), 99);
  EXPECT_EQ(CodeOf([&] { TakeFreeRecord(h, records[5].data(), "t"); }), 8961);
  // Accepting a self link would put record 5 back at the head, to be handed out again while in
  // use.
  SetRecordLink(records[5].data(), 5);
  EXPECT_EQ(CodeOf([&] { TakeFreeRecord(h, records[5].data(), "t"); }), 8961);
}

// A sound table of two fields and three records for the tests to damage. Its size is 512 + 2 * 768
// + 3 * 144 = 2480 bytes, and NextRecordNumber is one past the last record.
class DataHeaderCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    defs = {StringField(1, "Name", 10, 25), StringField(2, "City", 100, 37)};
    header.Version = 6;
    header.FieldCount = 2;
    header.RecordLength = 144;  // 25 + 12 + 102 = 139 -> 144
    header.NextRecordNumber = 4;
    fileSize = DataStartFor(2) + 3 * 144;
  }
  // Runs the examination and returns its messages in order. With verifyOnly false it also mends
  // header and defs in place; bytes to cut from the file are just reported, in TruncateBy.
  std::vector<std::string> Repair(bool verifyOnly, TDataHeaderExamination* out = nullptr) {
    std::vector<std::string> log;
    auto r = ExamineDataHeader(header, defs, fileSize, !verifyOnly,
                               [&](const std::string& m) { log.push_back(m); }, nullptr);
    if (out) *out = r;
    return log;
  }
  std::vector<TFieldDefinition> defs;
  TDataHeader header;
  int64_t fileSize = 0;
};

TEST_F(DataHeaderCheck, SoundHeaderPasses) {
  EXPECT_NO_THROW(VerifyDataHeader(header, defs, fileSize, "t", nullptr));
  EXPECT_TRUE(Repair(true).empty());
}

TEST_F(DataHeaderCheck, TrailingPartialRecordIsCut) {
  fileSize += 100;
  EXPECT_EQ(CodeOf([&] { VerifyDataHeader(header, defs, fileSize, "t", nullptr); }), 8961);
  EXPECT_EQ(Repair(true), std::vector<std::string>{"Physical records not aligned on even record size boundaries"});
  TDataHeaderExamination r;
  EXPECT_EQ(Repair(false, &r),
            std::vector<std::string>{"Physical records not aligned on even record size boundaries, error fixed"});
  EXPECT_EQ(r.TruncateBy, 100);
}

// Names are compared without case and outer blanks, so both forms clash with the first field. The
// mend puts the field number in front and keeps the rest, trailing blank included. That blank also
// causes the double space in the message.
TEST_F(DataHeaderCheck, DuplicateNamesIgnoreCaseAndBlanks) {
  defs[1].Name = " name ";
  EXPECT_EQ(CodeOf([&] { VerifyDataHeader(header, defs, fileSize, "t", nullptr); }), 8961);
  defs[1].Name = "name ";
  EXPECT_EQ(CodeOf([&] { VerifyDataHeader(header, defs, fileSize, "t", nullptr); }), 8961);
  EXPECT_EQ(Repair(false), std::vector<std::string>{
                               "Invalid field name (duplicate) for field name  in table header, error fixed"});
  EXPECT_EQ(defs[1].Name, "2name ");
}

// The order of the findings matters: fields are mended first, the record length is worked out from
// them, and the file is then judged by the new length. Its 3 * 144 = 432 data bytes hold no whole
// record of 552, so the alignment is reported too.
TEST_F(DataHeaderCheck, FindingsAndMends) {
  defs[0].Name = "";
  defs[1].Size = 600;
  defs[1].Offset = 99;
  header.NextRecordNumber = 9;
  header.FirstFreeRecord = 50;
  header.RecordLength = 8;
  auto log = Repair(false);
  std::vector<std::string> expected = {
      "Invalid field name (blank) for field # 1 in table header, error fixed",
      "Invalid field length for field City in table header (600), error fixed",
      "Invalid field offset for field City in table header, error fixed",
      "Invalid physical record length in table header, error fixed",
      // Judged by the mended record length: the old records no longer fit.
      "Physical records not aligned on even record size boundaries, error fixed",
      "Physical record count not correct, error fixed",
      "Invalid next free record pointer, error fixed",
  };
  EXPECT_EQ(log, expected);
  EXPECT_EQ(defs[0].Name, "Repaired_Fld1");
  EXPECT_EQ(defs[1].Size, 512);
  EXPECT_EQ(defs[1].PhysicalSize, 513);
  EXPECT_EQ(defs[1].Offset, 37);
  EXPECT_EQ(header.RecordLength, 552);  // 25 + 12 + 514 = 551 -> 552
  EXPECT_EQ(header.FirstFreeRecord, 0u);
  EXPECT_EQ(header.Version, 6);
  EXPECT_EQ(header.Modified, 1);
}

// An unknown type or a zero length leaves nothing to rebuild from. The first field has both but is
// reported once: the second message is already about City.
TEST_F(DataHeaderCheck, UnfixableFindingsSaySo) {
  defs[0].DataType = 0;
  defs[0].Size = 0;
  defs[1].Size = 0;
  defs[1].PhysicalSize = 1;
  auto log = Repair(false);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "Invalid field data type (Unknown) for field Name in table header, error cannot be fixed");
  EXPECT_EQ(log[1], "Invalid field length for field City in table header (0), error cannot be fixed");
}

}  // namespace
}  // namespace brdb
