/*
 * Turns the raw header bytes of a data or index file into pairs of name and decimal text. The
 * caller's kind picks the decoder, not anything in the bytes, and the decoded numbers are then
 * added in a fixed order. It reads no file and keeps no state between calls.
 */
#include "engine/storage/file_header_fields.h"

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"

namespace brdb {

// The one length check below serves both decoders, which holds only while both header sizes equal
// the public constant; changing one alone stops the build.
static_assert(kTableFileHeaderBytes == kDataHeaderSize && kTableFileHeaderBytes == kIndexHeaderSize);

std::vector<THeaderField> DescribeTableFileHeader(const uint8_t* image, size_t size, TTableFileKind kind) {
  if (image == nullptr || size < kTableFileHeaderBytes) RaiseEngineError(BRDB_HEADERCORRUPT, std::string());
  std::vector<THeaderField> out;
  auto add = [&](const char* name, uint64_t value) { out.emplace_back(name, std::to_string(value)); };
  if (kind == TTableFileKind::Index) {
    const TIndexHeader h = TIndexHeader::Decode(image);
    add("change count", h.ChangeCount);
    add("version", h.Version);
    add("first free page", h.FirstFreePage);
    add("next page", h.NextPageNumber);
    add("secondary indexes", h.SecondaryIndexCount);
    // A zero root is skipped but the slot number is kept: roots 5, 0, 9 give "root 0" and "root
    // 2".
    for (size_t i = 0; i < kIndexSlotCount; ++i)
      if (h.RootPages[i] != 0) out.emplace_back("root " + std::to_string(i), std::to_string(h.RootPages[i]));
    return out;
  }
  const TDataHeader h = TDataHeader::Decode(image);
  add("change count", h.ChangeCount);
  add("version", h.Version);
  add("first free record", h.FirstFreeRecord);
  add("next record", h.NextRecordNumber);
  add("last RecordID", h.LastRecordID);
  add("last AutoInc", h.LastAutoIncValue);
  add("record count", h.RecordCount);
  add("record length", h.RecordLength);
  add("fields", h.FieldCount);
  add("BLOB fields", h.BlobFieldCount);
  add("BLOB block size", h.BlobBlockSize);
  add("index page size", h.IndexPageSize);
  add("encrypted", h.Encrypted);
  add("locale", h.LocaleID);
  out.emplace_back("user version", std::to_string(h.UserMajorVersion) + "." + std::to_string(h.UserMinorVersion));
  return out;
}

}  // namespace brdb
