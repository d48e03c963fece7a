/*
 * Translates tables of older format versions: byte images of the data, index and BLOB headers and
 * of field definitions become structs and back, and those structs are then turned into the forms
 * the current engine works with. Decode and Encode of a type mirror each other at fixed byte
 * offsets, so an offset changed in one must change in the other. Where layouts differ, the version
 * number picks the branch, with steps after versions 2, 3 and 4. Buffers are the caller's and
 * carry no length, so they must hold the full size for that version. The functions share no state;
 * the one order that matters is to decode a definition first, since its offset and type drive the
 * conversion of record values.
 */
#include "engine/cursor/old_table_format.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/foundation/bcd.h"
#include "engine/foundation/date_time_format.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/sql_literals.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/value_helpers.h"
#include "engine/storage/format_io.h"
#include "platform/os/name_text.h"

namespace brdb {
namespace {

using fmt::GetU16;
using fmt::GetU32;
using fmt::PutU16;
using fmt::PutU32;

// A length-prefixed text in a slot of 1 + maxChars bytes: the length byte
// is never honoured beyond the slot.
std::string GetOldText(const uint8_t* slot, size_t maxChars) {
  const size_t n = std::min<size_t>(slot[0], maxChars);
  return std::string(reinterpret_cast<const char*>(slot + 1), n);
}

void PutOldText(uint8_t* slot, size_t maxChars, const std::string& text) {
  fmt::PutShortString(slot, maxChars, text);
}

}  // namespace

// Works in place. The data header runs the same call with the same seeds for reading and for
// writing, so one function serves both directions here too.
void ScrambleOldData(uint8_t* buffer, size_t length) {
  if (length > 0) ScrambleBuffer(buffer, length, kOldDataSeed1, kOldDataSeed2);
}

// Up to version 3 only the length modulo 65536 is scrambled: an area of 70000 bytes gives 4464,
// and one of exactly 65536 gives 0, which ScrambleOldData treats as nothing to do. Both directions
// must use this length or the bytes past it come out wrong.
size_t OldDefinitionScrambleLength(uint8_t version, size_t areaLength) {
  return version <= 3 ? areaLength % 65536 : areaLength;
}

// Must agree with the branches in TOldFieldDefinition: from version 3 on, everything from Offset
// to the end sits two bytes later than in the oldest layout.
size_t OldFieldDefinitionSize(uint8_t version) {
  return version <= 2 ? kOldestFieldDefinitionSize : kOldFieldDefinitionSize;
}

size_t OldIndexHeaderSize(uint8_t version) { return version <= 2 ? kOldestIndexHeaderSize : kOldIndexHeaderSize; }

// --- Data header --------------------------------------------------------------------------------

TOldDataHeader TOldDataHeader::Decode(const uint8_t* in) {
  TOldDataHeader h;
  h.ChangeCount = GetU32(in + 0);
  h.BlobBlockSize = GetU32(in + 4);
  h.Version = in[8];
  h.FirstFreeRecord = GetU32(in + 9);
  h.NextRecordNumber = GetU32(in + 13);
  h.RecordIdCounter = GetU32(in + 17);
  h.RecordLength = GetU16(in + 21);
  h.FieldCount = GetU16(in + 23);
  h.BlobFieldCount = GetU16(in + 25);
  h.LastUpdate = fmt::GetF64(in + 27);
  h.Encrypted = in[86];
  uint8_t description[51];
  uint8_t password[16];
  // The two texts are unscrambled in local copies, so the caller's buffer stays as read. Each copy
  // is a whole slot, length byte included: 51 = 1 + 50 and 16 = 1 + 15.
  std::memcpy(description, in + 35, sizeof description);
  std::memcpy(password, in + 87, sizeof password);
  if (h.Encrypted != 0) {
    ScrambleBuffer(description, sizeof description, kOldHeaderSeed1, kOldHeaderSeed2);
    ScrambleBuffer(password, sizeof password, kOldHeaderSeed1, kOldHeaderSeed2);
  }
  h.Description = GetOldText(description, 50);
  h.Password = GetOldText(password, 15);
  std::memset(password, 0, sizeof password);
  h.LanguageId = GetU16(in + 103);
  h.SortId = GetU16(in + 105);
  h.UserMajorVersion = GetU16(in + 107);
  h.UserMinorVersion = GetU16(in + 109);
  // Read for every version, but it counts only from version 4 on; use CurrentLastBlobStamp to get
  // a value that holds for older tables as well.
  h.LastBlobStamp = GetU32(in + 112);
  return h;
}

void TOldDataHeader::Encode(uint8_t* out) const {
  // Clearing first gives defined zeros to the bytes no field covers, such as 111, and to the stamp
  // at 112 when the version is below 4.
  std::memset(out, 0, kOldDataHeaderSize);
  PutU32(out + 0, ChangeCount);
  PutU32(out + 4, BlobBlockSize);
  out[8] = Version;
  PutU32(out + 9, FirstFreeRecord);
  PutU32(out + 13, NextRecordNumber);
  PutU32(out + 17, RecordIdCounter);
  PutU16(out + 21, RecordLength);
  PutU16(out + 23, FieldCount);
  PutU16(out + 25, BlobFieldCount);
  fmt::PutF64(out + 27, LastUpdate);
  PutOldText(out + 35, 50, Description);
  out[86] = Encrypted;
  PutOldText(out + 87, 15, Password);
  // Runs after both texts are in place and covers the full slots, so the length bytes and the
  // padding are scrambled too, just as Decode expects. The flag at 86 lies between the slots and
  // stays readable, since Decode needs it first.
  if (Encrypted != 0) {
    ScrambleBuffer(out + 35, 51, kOldHeaderSeed1, kOldHeaderSeed2);
    ScrambleBuffer(out + 87, 16, kOldHeaderSeed1, kOldHeaderSeed2);
  }
  PutU16(out + 103, LanguageId);
  PutU16(out + 105, SortId);
  PutU16(out + 107, UserMajorVersion);
  PutU16(out + 109, UserMinorVersion);
  if (Version >= 4) PutU32(out + 112, LastBlobStamp);
}

// Before version 4 the header holds no usable stamp, so one is derived as one stamp per BLOB field
// and record slot: 3 BLOB fields and 100 slots give 300. Only the low 32 bits of the product are
// kept.
uint32_t TOldDataHeader::CurrentLastBlobStamp(uint16_t blobFields) const {
  if (Version >= 4) return LastBlobStamp;
  return static_cast<uint32_t>(static_cast<uint64_t>(blobFields) * RecordSlots());
}

// Version keeps the old number, so later code can still tell which format it deals with. The
// password is not carried over, and the signature digest comes from the caller because the old
// header has none.
TDataHeader PresentOldDataHeader(const TOldDataHeader& old, const TDigest16& signatureDigest) {
  TDataHeader h;
  h.ChangeCount = old.ChangeCount;
  h.Version = old.Version;
  h.SignatureDigest = signatureDigest;
  h.FirstFreeRecord = old.FirstFreeRecord;
  h.NextRecordNumber = old.NextRecordNumber;
  // The old format has a single counter, which feeds both the last record id and the last
  // autoincrement value.
  h.LastRecordID = old.RecordIdCounter;
  h.LastAutoIncValue = old.RecordIdCounter;
  // The old header stores no record count; 0 is a placeholder, not a statement that the table is
  // empty.
  h.RecordCount = 0;
  h.RecordLength = old.RecordLength;
  h.FieldCount = old.FieldCount;
  h.BlobFieldCount = old.BlobFieldCount;
  h.BlobBlockSize = old.BlobBlockSize;
  h.LastBlobStamp = old.CurrentLastBlobStamp(old.BlobFieldCount);
  h.IndexPageSize = static_cast<uint32_t>(kOldIndexPageSize);
  h.LastUpdate = old.LastUpdate;
  h.Description = old.Description;
  h.Encrypted = old.Encrypted;
  h.LocaleID = MakeLocaleID(old.LanguageId, old.SortId);
  h.UserMajorVersion = old.UserMajorVersion;
  h.UserMinorVersion = old.UserMinorVersion;
  return h;
}

// --- Field definitions and values ---------------------------------------------------------------

TOldFieldDefinition TOldFieldDefinition::Decode(const uint8_t* in, uint8_t version) {
  TOldFieldDefinition d;
  d.FieldNumber = GetU16(in + 0);
  d.Name = GetOldText(in + 2, 30);
  d.Description = GetOldText(in + 33, 50);
  d.DataType = in[84];
  d.SubType = in[85];
  d.Size = in[86];
  d.Scale = in[87];
  if (version <= 2) {
    // The oldest layout has no byte for Decimals, so it takes the value of Scale. Later layouts
    // store it at 89, which pushes the fields behind it back.
    d.Decimals = d.Scale;
    d.Offset = GetU16(in + 88);
    d.Required = in[90];
    d.CharCase = 0;
    d.MinValue = GetOldText(in + 92, 50);
    d.MaxValue = GetOldText(in + 143, 50);
    d.DefaultValue = GetOldText(in + 194, 50);
  } else {
    d.Decimals = in[89];
    d.Offset = GetU16(in + 90);
    d.Required = in[92];
    // Version 3 shares the later layout but not this byte, so its content is ignored there and
    // Encode leaves it zero.
    d.CharCase = version >= 4 ? in[93] : 0;
    d.MinValue = GetOldText(in + 94, 50);
    d.MaxValue = GetOldText(in + 145, 50);
    d.DefaultValue = GetOldText(in + 196, 50);
  }
  return d;
}

void TOldFieldDefinition::Encode(uint8_t* out, uint8_t version) const {
  std::memset(out, 0, OldFieldDefinitionSize(version));
  PutU16(out + 0, FieldNumber);
  PutOldText(out + 2, 30, Name);
  PutOldText(out + 33, 50, Description);
  out[84] = DataType;
  out[85] = SubType;
  out[86] = Size;
  out[87] = Scale;
  if (version <= 2) {
    PutU16(out + 88, Offset);
    out[90] = Required;
    PutOldText(out + 92, 50, MinValue);
    PutOldText(out + 143, 50, MaxValue);
    PutOldText(out + 194, 50, DefaultValue);
  } else {
    out[89] = Decimals;
    PutU16(out + 90, Offset);
    out[92] = Required;
    if (version >= 4) out[93] = CharCase;
    PutOldText(out + 94, 50, MinValue);
    PutOldText(out + 145, 50, MaxValue);
    PutOldText(out + 196, 50, DefaultValue);
  }
}

// Bytes the value takes in an old record, usually a leading flag byte plus the physical size.
// Returns 0 for a type the old formats do not know.
uint32_t TOldFieldDefinition::StoredSize(uint8_t version) const {
  switch (DataType) {
    case kTypeString: case kTypeDate: case kTypeBoolean: case kTypeSmallInt: case kTypeFloat:
    case kTypeBytes: case kTypeTime: case kTypeTimestamp: case kTypeWord: case kTypeVarBytes:
    case kTypeLargeInt:
      break;
    case kTypeInteger:
      // An autoincrement value is four bare bytes without the flag byte; other integers take the
      // general path below.
      if (SubType == kSubTypeAutoInc) return 4;
      break;
    case kTypeBlob:
      // Flag and 4-byte position make 5; version 4 adds a 4-byte stamp, which makes 9.
      return version <= 3 ? 5 : 9;
    case kTypeBCD:
      // Up to version 4 the value is a flag and a scaled 64-bit integer, 1 + 8; later it is a flag
      // and a full BCD value.
      return version <= 4 ? 9 : 1 + kBCDValueSize;
    default:
      return 0;
  }
  const uint32_t physical = FieldPhysicalSize(DataType, SubType, Size);
  // A physical size of 0 stays 0, so that an unsupported size is not mistaken for a one-byte value
  // holding only the flag.
  return physical == 0 ? 0 : physical + 1;
}

// Turns a byte offset in the BLOB file into a block number counted from 1; 0 means no BLOB and
// stays 0. With 512-byte blocks, the offset right behind the header gives 1 and the one 512 bytes
// later gives 2. An offset inside the header, or a block size of 0, gives 0xFFFFFFFF instead of a
// plausible block.
uint32_t OldBlobOffsetToBlock(uint32_t offset, uint32_t blockSize) {
  if (offset == 0) return 0;
  if (offset < kOldBlobHeaderSize || blockSize == 0) return 0xFFFFFFFFu;
  return (offset - static_cast<uint32_t>(kOldBlobHeaderSize)) / blockSize + 1;
}

// Writes one field of an old record in the current layout. Here target points at the field itself,
// while old points at the start of the record. The target must have room for the current size,
// which can exceed the old one: a BLOB grows from 5 to 9 bytes, and a BCD value from 9 to 1 +
// kBCDValueSize.
void ConvertOldValue(const TOldFieldDefinition& def, uint8_t version, const uint8_t* old, uint8_t* target,
                     uint32_t blobStamp, uint32_t blockSize) {
  const uint8_t* value = old + def.Offset;
  if (def.DataType == kTypeInteger && def.SubType == kSubTypeAutoInc) {
    // The old value has no flag byte, so the flag is set here and the four bytes move up by one.
    target[0] = 1;
    std::memcpy(target + 1, value, 4);
    return;
  }
  if (def.DataType == kTypeBlob) {
    target[0] = value[0];
    uint32_t block = GetU32(value + 1);
    // The two version limits differ on purpose of the layout: version 4 still stores a byte offset
    // but already has its own stamp. Up to version 3 the value ends after 5 bytes, so reading a
    // stamp at value + 5 would pick up the next field; the caller's blobStamp is used instead.
    if (version <= 4) block = OldBlobOffsetToBlock(block, blockSize);
    PutU32(target + 1, block);
    PutU32(target + 5, version <= 3 ? blobStamp : GetU32(value + 5));
    return;
  }
  if (def.DataType == kTypeBCD && version <= 4) {
    target[0] = value[0];
    // Cleared before the flag is tested, so a null value leaves zeros rather than old bytes in the
    // target.
    std::memset(target + 1, 0, kBCDValueSize);
    if (value[0] != 0) {
      const int64_t scaled = static_cast<int64_t>(fmt::GetU64(value + 1));
      TBCD bcd;
      CurrencyToBCDValue(def.Decimals, bcd, ScaledInt64ToCurrency(scaled));
      std::memcpy(target + 1, &bcd, kBCDValueSize);
    }
    return;
  }
  // The remaining types have the same layout in both formats, flag byte included. For an unknown
  // type the size is 0 and the target is left untouched.
  std::memcpy(target, value, def.StoredSize(version));
}

// --- Index header ------------------------------------------------------------------------------

TIndexDescriptor TOldIndexDescriptor::ToCurrent() const {
  TIndexDescriptor d;
  d.Name = Utf8Cut(Name, kMaxIndexNameLength);
  d.KeySize = KeySize;
  d.Descending = Descending;
  d.CaseInsensitive = CaseInsensitive;
  d.Unique = Unique;
  d.Compression = Compression;
  d.KeyFieldCount = KeyFieldCount;
  for (size_t i = 0; i < kOldIndexKeyFields; ++i) d.KeyFields[i] = KeyFields[i];
  // An old index has one direction for the whole key, so the flag is spread over all fields, as 1
  // for any nonzero value.
  d.DescendingFields.fill(Descending != 0 ? 1 : 0);
  return d;
}

TOldIndexHeader TOldIndexHeader::Decode(const uint8_t* in, uint8_t version) {
  TOldIndexHeader h;
  h.ChangeCount = GetU32(in + 0);
  h.SecondaryIndexCount = in[13];
  const bool oldest = version <= 2;
  // The descriptors follow each other from byte 14, so a wrong stride would misread every one but
  // the first.
  const size_t size = oldest ? kOldestIndexDescriptorSize : kOldIndexDescriptorSize;
  for (size_t i = 0; i < h.Indexes.size(); ++i) {
    const uint8_t* p = in + 14 + i * size;
    TOldIndexDescriptor& d = h.Indexes[i];
    d.Name = GetOldText(p, 30);
    if (oldest) {
      // The key size is a single byte in the oldest layout, which moves all later members up by
      // one, and there is no compression byte.
      d.KeySize = p[31];
      d.Descending = p[32];
      d.CaseInsensitive = p[33];
      d.Unique = p[34];
      d.Compression = 0;
      d.KeyFieldCount = p[35];
      for (size_t k = 0; k < kOldIndexKeyFields; ++k) d.KeyFields[k] = GetU16(p + 36 + 2 * k);
    } else {
      d.KeySize = GetU16(p + 31);
      d.Descending = p[33];
      d.CaseInsensitive = p[34];
      d.Unique = p[35];
      d.Compression = p[36];
      d.KeyFieldCount = p[37];
      for (size_t k = 0; k < kOldIndexKeyFields; ++k) d.KeyFields[k] = GetU16(p + 54 + 2 * k);
    }
  }
  // Only version 5 has the text fields; for other versions these members keep their initial
  // values.
  if (version == 5) {
    h.TextFieldCount = in[3891];
    for (size_t k = 0; k < kOldIndexKeyFields; ++k) h.TextFields[k] = GetU16(in + 3908 + 2 * k);
    h.TextParamsFirstPage = GetU32(in + 3950);
  }
  if (!oldest) h.NoUserPrimaryIndex = in[3978];
  return h;
}

void TOldIndexHeader::Encode(uint8_t* out, uint8_t version) const {
  // Bytes that Decode skips, such as 4 to 12 of the header, are written as zero and do not survive
  // a decode and encode round trip.
  std::memset(out, 0, OldIndexHeaderSize(version));
  PutU32(out + 0, ChangeCount);
  out[13] = SecondaryIndexCount;
  const bool oldest = version <= 2;
  const size_t size = oldest ? kOldestIndexDescriptorSize : kOldIndexDescriptorSize;
  for (size_t i = 0; i < Indexes.size(); ++i) {
    uint8_t* p = out + 14 + i * size;
    const TOldIndexDescriptor& d = Indexes[i];
    PutOldText(p, 30, d.Name);
    if (oldest) {
      p[31] = static_cast<uint8_t>(d.KeySize);
      p[32] = d.Descending;
      p[33] = d.CaseInsensitive;
      p[34] = d.Unique;
      p[35] = d.KeyFieldCount;
      for (size_t k = 0; k < kOldIndexKeyFields; ++k) PutU16(p + 36 + 2 * k, d.KeyFields[k]);
    } else {
      PutU16(p + 31, d.KeySize);
      p[33] = d.Descending;
      p[34] = d.CaseInsensitive;
      p[35] = d.Unique;
      p[36] = d.Compression;
      p[37] = d.KeyFieldCount;
      for (size_t k = 0; k < kOldIndexKeyFields; ++k) PutU16(p + 54 + 2 * k, d.KeyFields[k]);
    }
  }
  if (version == 5) {
    out[3891] = TextFieldCount;
    for (size_t k = 0; k < kOldIndexKeyFields; ++k) PutU16(out + 3908 + 2 * k, TextFields[k]);
    PutU32(out + 3950, TextParamsFirstPage);
  }
  if (!oldest) out[3978] = NoUserPrimaryIndex;
}

// --- BLOB header ------------------------------------------------------------------------------

TOldBlobHeader TOldBlobHeader::Decode(const uint8_t* in) {
  TOldBlobHeader h;
  h.ChangeCount = GetU32(in + 0);
  h.FirstFreeBlock = GetU32(in + 9);
  h.NextBlock = GetU32(in + 13);
  return h;
}

void TOldBlobHeader::Encode(uint8_t* out) const {
  // Bytes 4 to 8 have no member and are written as zero.
  std::memset(out, 0, kOldBlobHeaderSize);
  PutU32(out + 0, ChangeCount);
  PutU32(out + 9, FirstFreeBlock);
  PutU32(out + 13, NextBlock);
}

// --- Value texts --------------------------------------------------------------------------------

std::string UpgradeDefaultValue(const std::string& text, uint8_t dataType, const TFormatSettings& settings) {
  // Rewrites a default value from text in the given format settings to its SQL form. An empty text
  // stays empty, and types without a case below keep their text.
  if (text.empty()) return text;
  TDateTime value = 0;
  // A date or time outside what the literal forms can show stays as it was.
  auto literal = [&](auto&& make) -> std::string {
    try {
      return make();
    } catch (const std::exception&) {
      return text;
    }
  };
  switch (dataType) {
    case kTypeDate:
      if (brask::os::SameText(text, "DATE")) return "CURRENT_DATE";
      if (TryStrToDate(text, value, settings)) return literal([&] { return DateToSQLStr(value); });
      return text;
    case kTypeFloat:
      // Unlike the date and time conversions, the numeric ones run outside the literal helper, so
      // whatever they throw reaches the caller.
      return FloatToSQLStr(StrToFloat(text, settings));
    case kTypeBCD:
      return CurrencyToSQLStr(StrToCurr(text, settings));
    case kTypeTime:
      if (brask::os::SameText(text, "TIME")) return "CURRENT_TIME";
      if (TryStrToTime(text, value, settings)) return literal([&] { return TimeToSQLStr(true, value); });
      return text;
    case kTypeTimestamp:
      // The keywords are tested before any parsing. After them the full date and time is tried
      // first, then a date alone, then a time alone, and the first form that parses decides which
      // kind of literal results.
      if (brask::os::SameText(text, "NOW")) return "CURRENT_TIMESTAMP";
      if (brask::os::SameText(text, "DATE")) return "CURRENT_DATE";
      if (brask::os::SameText(text, "TIME")) return "CURRENT_TIME";
      if (TryStrToDateTime(text, value, settings)) return literal([&] { return TimestampToSQLStr(true, value); });
      if (TryStrToDate(text, value, settings)) return literal([&] { return DateToSQLStr(value); });
      if (TryStrToTime(text, value, settings)) return literal([&] { return TimeToSQLStr(true, value); });
      return text;
    default:
      return text;
  }
}

}  // namespace brdb
