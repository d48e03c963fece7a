/*
 * Takes over a table's structure and counters from a remote reply instead of from the table's own
 * files. Parameters are consumed strictly in sequence, so each read must stay in its place. The
 * definitions go through the header checks first and are then handed to the data, index and BLOB
 * parts of the local table files; the second method later refreshes only the data header's
 * changing values.
 */
#include <bit>
#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/blob_file_format.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/local_table_files.h"

namespace brdb {

namespace {
// The next parameter, which must be exactly size bytes.
const uint8_t* ExactParam(TRemoteParamReader& reply, size_t size) {
  std::string_view p = reply.ReadParam();
  if (p.size() != size) RaiseEngineError(BRDB_UNCOMPRESS);
  return reinterpret_cast<const uint8_t*>(p.data());
}
}  // namespace

void TDataTable::ReadRemoteDefinitions(TRemoteParamReader& reply) {
  const bool readOnly = reply.ReadBool();
  const bool media = reply.ReadBool();
  const std::string name = GetMessageName();

  TDataHeader data = TDataHeader::Decode(ExactParam(reply, kDataHeaderSize));
  EnsureFiles();
  auto* files = dynamic_cast<TLocalTableFiles*>(files_.get());
  if (files == nullptr) RaiseEngineError(BRDB_HEADERCORRUPT, name);
  const TTableFileSettings& s = files->FileSettings();
  CheckDataHeaderOnOpen(data, s.CurrentDigest, s.DefaultDigest, name);
  std::string_view area = reply.ReadParam();
  // This size check bounds the decode loop below: with 3 fields the area must hold exactly 3 *
  // kFieldDefinitionSize bytes.
  if (area.size() != static_cast<size_t>(data.FieldCount) * kFieldDefinitionSize) {
    RaiseEngineError(BRDB_UNCOMPRESS);
  }
  std::vector<TFieldDefinition> defs;
  defs.reserve(data.FieldCount);
  for (size_t i = 0; i < data.FieldCount; ++i) {
    defs.push_back(TFieldDefinition::Decode(reinterpret_cast<const uint8_t*>(area.data()) + i * kFieldDefinitionSize));
  }
  // The same logical checks as a local open: field offsets and sizes fit
  // the record, counts agree. The physical record count stands in for
  // the file size.
  const uint64_t physical = data.NextRecordNumber > 0 ? data.NextRecordNumber - 1u : 0u;
  // NextRecordNumber is one past the last physical record: 11 means 10 records, so the size is the
  // data start plus 10 * RecordLength. Zero is treated as no records instead of wrapping around.
  const int64_t size = DataStartFor(data.FieldCount) + static_cast<int64_t>(physical) * data.RecordLength;
  VerifyDataHeader(data, defs, size, name, nullptr);

  TIndexHeader index = TIndexHeader::Decode(ExactParam(reply, kIndexHeaderSize));
  CheckIndexHeaderOnOpen(index, data.IndexPageSize, s.CurrentDigest, s.DefaultDigest, name);
  const std::array<TIndexDescriptor, kIndexSlotCount> slots =
      DecodeDescriptorArea(ExactParam(reply, kIndexDescriptorAreaSize));

  std::string_view blobImage = reply.ReadParam();
  TBlobHeader blob;
  // An empty image is accepted only when the table has no BLOB fields; blob then keeps its default
  // values.
  if (!blobImage.empty() || data.BlobFieldCount > 0) {
    if (blobImage.size() != kBlobHeaderSize) RaiseEngineError(BRDB_UNCOMPRESS);
    blob = TBlobHeader::Decode(reinterpret_cast<const uint8_t*>(blobImage.data()));
    CheckBlobHeaderOnOpen(blob, data.BlobBlockSize, s.CurrentDigest, s.DefaultDigest, name);
  }

  // Adopted only after every check has passed, so a reply refused halfway replaces none of the
  // three headers.
  files->Data().AdoptRemoteHeader(data, std::move(defs));
  files->Index().AdoptRemoteHeader(index, slots);
  files->Blob().AdoptRemoteHeader(blob);
  readOnlyMedia_ = media;
  readOnly_ = readOnly || media;
}

void TDataTable::ReadRemoteDataInfo(TRemoteParamReader& reply) {
  const uint32_t physical = reply.ReadUInt32();
  const uint32_t autoInc = reply.ReadUInt32();
  // The double travels as its 64-bit pattern in an integer, hence a bit cast and not a numeric
  // conversion.
  const double lastUpdate = std::bit_cast<double>(reply.ReadInt64());
  const uint32_t count = reply.ReadUInt32();
  auto* files = dynamic_cast<TLocalTableFiles*>(files_.get());
  if (files != nullptr) files->Data().SetRemoteHeaderValues(physical, autoInc, lastUpdate, count);
}

}  // namespace brdb
