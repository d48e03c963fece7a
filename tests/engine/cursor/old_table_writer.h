// Writes small tables in the older formats (versions 0 to 5) for the
// upgrade tests and the upgrade fuzz target: fields at their old offsets,
// records, BLOB chains linked by byte offsets (versions 0-4) or block
// numbers (version 5), an index header with descriptors, and the older
// scrambling when the table is encrypted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cursor/old_table_format.h"
#include "engine/cursor/text_params_chain.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/format_io.h"

namespace brdb::testing {

// Builds an old-format table in memory and turns it into the bytes of its data, index and BLOB
// files. Fields come first, because each one takes the next offset and a record buffer is sized
// from the fields known when it is added. The setters then fill the buffer that AddRecord
// returned, and SetBlob also appends to a block list shared by the whole table. The file builders
// encode that state and scramble copies when the header says Encrypted, so the stored records,
// blocks and pages stay plain.
class OldTableWriter {
 public:
  explicit OldTableWriter(uint8_t version, uint32_t blockSize = 64) : version_(version), blockSize_(blockSize) {
    header_.Version = version;
    header_.BlobBlockSize = blockSize;
    header_.LanguageId = 0;
    header_.UserMajorVersion = 1;
    index_.NoUserPrimaryIndex = version >= 3 ? 1 : 0;
    if (version <= 2) {
      // The oldest formats always name their primary index: RecordID.
      index_.Indexes[0].Unique = 1;
      index_.Indexes[0].KeySize = 5;
      index_.Indexes[0].KeyFieldCount = 1;
      index_.Indexes[0].KeyFields[0] = 65535;
    }
  }

  uint8_t Version() const { return version_; }
  TOldDataHeader& Header() { return header_; }
  TOldIndexHeader& Index() { return index_; }
  std::vector<TOldFieldDefinition>& Fields() { return fields_; }

  // Appends a field at the next old offset; answers its position (0-based).
  size_t AddField(const std::string& name, uint8_t type, uint8_t sub = 0, uint8_t size = 0, uint8_t decimals = 0) {
    TOldFieldDefinition f;
    f.FieldNumber = static_cast<uint16_t>(fields_.size() + 1);
    f.Name = name;
    f.DataType = type;
    f.SubType = sub;
    f.Size = size;
    f.Scale = decimals;
    f.Decimals = decimals;
    f.Offset = static_cast<uint16_t>(length_);
    // The stored size depends on the version, so the same fields can lie at different offsets in
    // two versions.
    length_ += f.StoredSize(version_);
    fields_.push_back(f);
    return fields_.size() - 1;
  }

  // Adds a secondary index over one field.
  void AddIndex(const std::string& name, uint16_t fieldNumber, bool unique, uint16_t keySize) {
    // The count is raised before it is used, which leaves slot 0 to the primary index. The field
    // number given here is 1-based, unlike the position AddField answers.
    TOldIndexDescriptor& d = index_.Indexes[++index_.SecondaryIndexCount];
    d.Name = name;
    d.Unique = unique ? 1 : 0;
    d.KeySize = keySize;
    d.KeyFieldCount = 1;
    d.KeyFields[0] = fieldNumber;
  }

  // A new live record with the RecordID; fields are null.
  std::vector<uint8_t>& AddRecord(uint32_t id, bool deleted = false) {
    // The reference returned below points into records_, so adding another record may invalidate
    // it. Fill one record before adding the next.
    records_.emplace_back(RecordLength(), 0);
    std::vector<uint8_t>& r = records_.back();
    r[0] = deleted ? 1 : 0;
    // A live record carries its own physical number, counted from 1 and including deleted records
    // before it; a deleted one carries 0.
    fmt::PutU32(r.data() + 1, deleted ? 0 : static_cast<uint32_t>(records_.size()));
    fmt::PutU32(r.data() + 5, id);
    if (id > header_.RecordIdCounter) header_.RecordIdCounter = id;
    return r;
  }

  // Sets the leading byte to 1 to mark the field as not null and puts the value right after it.
  // The caller must keep n within the field's stored size, or the bytes run into the next field.
  void SetValue(std::vector<uint8_t>& r, size_t field, const void* bytes, size_t n) {
    uint8_t* p = r.data() + fields_[field].Offset;
    p[0] = 1;
    std::memcpy(p + 1, bytes, n);
  }
  void SetInt(std::vector<uint8_t>& r, size_t field, int32_t v) { SetValue(r, field, &v, 4); }
  // An AutoInc value has no leading null byte here, so it starts at the field's offset itself.
  void SetAutoInc(std::vector<uint8_t>& r, size_t field, int32_t v) {
    std::memcpy(r.data() + fields_[field].Offset, &v, 4);
  }
  // The terminating zero is stored too: "abc" takes four bytes after the null byte.
  void SetString(std::vector<uint8_t>& r, size_t field, const std::string& s) {
    SetValue(r, field, s.c_str(), s.size() + 1);
  }
  void SetScaledBcd(std::vector<uint8_t>& r, size_t field, int64_t scaled) { SetValue(r, field, &scaled, 8); }

  // Stores a BLOB value as a chain of old blocks. stamp: what versions 4
  // and 5 keep in the record and the blocks.
  void SetBlob(std::vector<uint8_t>& r, size_t field, const std::string& value, uint32_t stamp = 0) {
    // Each block starts with an 18-byte header, so the default size of 64 leaves 46 bytes for
    // data. The block size must be larger than 18.
    const size_t payload = blockSize_ - 18;
    const uint32_t first = static_cast<uint32_t>(blocks_.size() + 1);
    // Rounds up: with 46 bytes per block, a value of 100 bytes needs (100 + 45) / 46 = 3 blocks,
    // holding 46, 46 and 8 bytes.
    const size_t count = (value.size() + payload - 1) / payload;
    for (size_t i = 0; i < count; ++i) {
      std::vector<uint8_t> b(blockSize_, 0);
      const uint32_t number = static_cast<uint32_t>(blocks_.size() + 1);
      const size_t used = std::min(payload, value.size() - i * payload);
      fmt::PutU32(b.data() + 0, i == 0 ? 0 : Ref(number - 1));
      // The next block can be referenced before it exists because the chain is appended in one go,
      // so its numbers are consecutive. A reference of 0 ends the chain in either direction.
      fmt::PutU32(b.data() + 4, i + 1 < count ? Ref(number + 1) : 0);
      fmt::PutU16(b.data() + 8, static_cast<uint16_t>(used));
      fmt::PutU32(b.data() + 10, version_ >= 4 ? stamp : 0);
      // Only the first block carries the length of the whole value; the others hold 0.
      fmt::PutU32(b.data() + 14, i == 0 ? static_cast<uint32_t>(value.size()) : 0);
      std::memcpy(b.data() + 18, value.data() + i * payload, used);
      blocks_.push_back(std::move(b));
    }
    uint8_t* p = r.data() + fields_[field].Offset;
    p[0] = 1;
    // With 64-byte blocks, block 3 is stored as 512 + 2 * 64 = 640 up to version 4, and simply as
    // 3 in version 5.
    fmt::PutU32(p + 1, Ref(first));
    if (version_ >= 4) fmt::PutU32(p + 5, stamp);
    if (version_ >= 4 && stamp > header_.LastBlobStamp) header_.LastBlobStamp = stamp;
  }

  // Rounds up to a multiple of 8: a length of 41 gives 48, and 48 stays 48.
  uint16_t RecordLength() const { return static_cast<uint16_t>((length_ + 7) / 8 * 8); }
  // A block reference as the version stores it.
  uint32_t Ref(uint32_t number) const { return version_ <= 4 ? 512 + (number - 1) * blockSize_ : number; }

  std::vector<uint8_t> DataFile() {
    // These header fields are derived from the fields and records, so they must be set before
    // Encode; values a test put in them are overwritten.
    header_.RecordLength = RecordLength();
    header_.FieldCount = static_cast<uint16_t>(fields_.size());
    header_.BlobFieldCount = 0;
    for (const auto& f : fields_) header_.BlobFieldCount += f.DataType == kTypeBlob ? 1 : 0;
    header_.NextRecordNumber = static_cast<uint32_t>(records_.size() + 1);
    std::vector<uint8_t> out(kOldDataHeaderSize);
    header_.Encode(out.data());
    const size_t defSize = OldFieldDefinitionSize(version_);
    std::vector<uint8_t> area(fields_.size() * defSize);
    for (size_t i = 0; i < fields_.size(); ++i) fields_[i].Encode(area.data() + i * defSize, version_);
    if (header_.Encrypted) ScrambleOldData(area.data(), OldDefinitionScrambleLength(version_, area.size()));
    out.insert(out.end(), area.begin(), area.end());
    // Taken by value, so that padding and scrambling leave the stored record alone and the file
    // can be built again. Each record is scrambled on its own.
    for (std::vector<uint8_t> r : records_) {
      r.resize(RecordLength(), 0);
      if (header_.Encrypted) ScrambleOldData(r.data(), r.size());
      out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  }

  std::vector<uint8_t> IndexFile() {
    std::vector<uint8_t> out(OldIndexHeaderSize(version_));
    index_.Encode(out.data(), version_);
    if (header_.Encrypted) ScrambleOldData(out.data(), out.size());
    for (std::vector<uint8_t> page : textPages_) {
      if (header_.Encrypted) ScrambleOldData(page.data(), page.size());
      out.insert(out.end(), page.begin(), page.end());
    }
    return out;
  }

  // Adds a full-text parameter page (version 5) at page number 1, 2 ...
  // linked to the next one added.
  void AddTextParamPage(uint8_t fill) { AddTextParamPage(std::vector<uint8_t>(kOldIndexPageSize - 13, fill)); }
  // The parameters as a chain of pages.
  void AddTextParams(const TTextIndexParams& params) {
    for (const std::vector<uint8_t>& payload : EncodeTextParamsPages(params, kOldIndexPageSize - 13))
      AddTextParamPage(payload);
  }
  // The payload goes behind a 13-byte page header and must not exceed kOldIndexPageSize - 13
  // bytes.
  void AddTextParamPage(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> page(kOldIndexPageSize, 0);
    std::copy(payload.begin(), payload.end(), page.begin() + 13);
    page[0] = 4;
    const uint32_t number = static_cast<uint32_t>(textPages_.size() + 1);
    fmt::PutU32(page.data() + 3, number - 1);
    fmt::PutU32(page.data() + 7, 0);
    // The new page is written as the end of the chain, and the former last page is now pointed at
    // it. Later calls therefore extend the same chain.
    if (!textPages_.empty()) fmt::PutU32(textPages_.back().data() + 7, number);
    if (number == 1) index_.TextParamsFirstPage = 1;
    textPages_.push_back(std::move(page));
  }

  std::vector<uint8_t> BlobFile() {
    TOldBlobHeader h;
    // Refers to the place just after the last block, where the next one would go.
    h.NextBlock = Ref(static_cast<uint32_t>(blocks_.size() + 1));
    std::vector<uint8_t> out(kOldBlobHeaderSize);
    h.Encode(out.data());
    if (header_.Encrypted) ScrambleOldData(out.data(), out.size());
    for (std::vector<uint8_t> b : blocks_) {
      if (header_.Encrypted) {
        // Block header and data are scrambled as two separate runs, not as one run over the block.
        ScrambleOldData(b.data(), 18);
        ScrambleOldData(b.data() + 18, b.size() - 18);
      }
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }

  // Writes base + ".dat", ".idx" and (with BLOB fields) ".blb".
  void Write(const std::string& base) {
    // DataFile must run first: it counts the BLOB fields, and the test below relies on that count.
    Save(base + ".dat", DataFile());
    Save(base + ".idx", IndexFile());
    if (header_.BlobFieldCount > 0) Save(base + ".blb", BlobFile());
  }

  static void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  uint8_t version_;
  uint32_t blockSize_;
  // Unrounded record length so far, which is also the offset of the next field. It starts behind
  // the record header that AddRecord fills.
  uint32_t length_ = kOldRecordHeaderSize;
  TOldDataHeader header_;
  TOldIndexHeader index_;
  std::vector<TOldFieldDefinition> fields_;
  std::vector<std::vector<uint8_t>> records_;
  std::vector<std::vector<uint8_t>> blocks_;
  std::vector<std::vector<uint8_t>> textPages_;
};

}  // namespace brdb::testing
