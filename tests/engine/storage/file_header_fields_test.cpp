// A table file's header as the named values the tools show: every field
// in the header's order, decoded from a header written by the layout's own
// encoder, and a short image refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/file_header_fields.h"
#include "engine/storage/index_file_format.h"

namespace brdb {
namespace {

// Each header gets values that differ from row to row, so two swapped fields show up. The vectors
// are compared whole: names, values and order all count.
TEST(TableFileHeaderTest, DataAndIndexHeadersAsNamedValues) {
  TDataHeader d;
  d.ChangeCount = 7;
  d.Version = 6;
  d.FirstFreeRecord = 3;
  d.NextRecordNumber = 11;
  d.LastRecordID = 12;
  d.LastAutoIncValue = 40;
  d.RecordCount = 9;
  d.RecordLength = 120;
  d.FieldCount = 5;
  d.BlobFieldCount = 2;
  d.BlobBlockSize = 512;
  d.IndexPageSize = 4096;
  d.Encrypted = 1;
  d.LocaleID = 1031;
  d.UserMajorVersion = 2;
  d.UserMinorVersion = 13;
  // Encode gets a bare pointer, so the image must already have the full header size; zeros stand
  // wherever the encoder writes nothing.
  std::vector<uint8_t> image(kTableFileHeaderBytes, 0);
  d.Encode(image.data());
  // Sixteen fields give fifteen rows, because the major and minor user versions join into "2.13".
  const std::vector<THeaderField> data = {
      {"change count", "7"},     {"version", "6"},          {"first free record", "3"}, {"next record", "11"},
      {"last RecordID", "12"},   {"last AutoInc", "40"},    {"record count", "9"},      {"record length", "120"},
      {"fields", "5"},           {"BLOB fields", "2"},      {"BLOB block size", "512"}, {"index page size", "4096"},
      {"encrypted", "1"},        {"locale", "1031"},        {"user version", "2.13"},
  };
  EXPECT_EQ(DescribeTableFileHeader(image.data(), image.size(), TTableFileKind::Data), data);

  TIndexHeader x;
  x.ChangeCount = 4;
  x.Version = 6;
  x.FirstFreePage = 0;
  x.NextPageNumber = 9;
  x.SecondaryIndexCount = 2;
  // Only three root slots are set, the first and last among them. Slots left at 0 get no row,
  // while a first free page of 0 is still listed.
  x.RootPages[0] = 1;
  x.RootPages[2] = 8;
  x.RootPages[31] = 5;
  // The buffer is reused, so the data header's bytes are cleared before the index header goes in.
  std::fill(image.begin(), image.end(), 0);
  x.Encode(image.data());
  const std::vector<THeaderField> index = {
      {"change count", "4"}, {"version", "6"}, {"first free page", "0"}, {"next page", "9"},
      {"secondary indexes", "2"}, {"root 0", "1"}, {"root 2", "8"}, {"root 31", "5"},
  };
  EXPECT_EQ(DescribeTableFileHeader(image.data(), image.size(), TTableFileKind::Index), index);

  try {
    // Only the size passed is one byte short; the buffer itself is still whole.
    DescribeTableFileHeader(image.data(), kTableFileHeaderBytes - 1, TTableFileKind::Index);
    ADD_FAILURE() << "a short image was decoded";
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_HEADERCORRUPT);
  }
}

}  // namespace
}  // namespace brdb
