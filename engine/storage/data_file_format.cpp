/*
 * Translates the data header, field definitions and record headers between memory and their fixed
 * byte positions in the file, and checks or mends them. Encode and Decode are mirror images, so a
 * position changed in one must change in the other. The record functions work on raw record bytes
 * and maintain the free list, whose links lie in the deleted records themselves. ExamineDataHeader
 * recomputes what the definitions and file size imply and compares it with what is stored;
 * VerifyDataHeader uses it to raise an error, while a repair lets it correct the values.
 */
#include "engine/storage/data_file_format.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/value_helpers.h"
#include "engine/storage/format_io.h"

namespace brdb {
namespace {

using namespace fmt;

// Type codes the layout itself needs to know.
constexpr uint8_t kString = kTypeString, kBlob = kTypeBlob, kInteger = kTypeInteger, kBCD = kTypeBCD,
                  kBytes = kTypeBytes, kVarBytes = kTypeVarBytes;
constexpr uint8_t kWideCharSubType = kSubTypeWideChar;
constexpr uint8_t kRecordHashSubType = 100;

// For these types Size is chosen by the table's designer and must not be 0. For the other known
// types ExamineDataHeader expects Size to be 0.
bool IsSizedType(uint8_t type) { return type == kString || type == kBytes || type == kVarBytes; }

// Strips control characters as well as blanks from both ends; a text made only of them becomes
// empty.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string CutName(const std::string& name) { return Utf8Cut(name, kMaxFieldNameLength); }

}  // namespace

// --- Data header -------------------------------------------------------------

void TDataHeader::Encode(uint8_t* out) const {
  // Clears the whole block first, so unused bytes behind the last value and behind short texts go
  // to the file as zeros and not as leftover memory.
  std::memset(out, 0, kDataHeaderSize);
  EncodeStart(out);
  // The slot runs from 71 through 171, directly in front of the encrypted flag at 172, so the text
  // must stay within its limit.
  PutShortString(out + 71, kMaxDescriptionLength, Description);
  out[172] = Encrypted;
  std::memcpy(out + 173, PasswordCheckValue.data(), 16);
  PutU32(out + 189, LocaleID);
  PutU16(out + 193, UserMajorVersion);
  PutU16(out + 195, UserMinorVersion);
  out[kDataHeaderModifiedOffset] = Modified;
}

// Fills each of the first 71 bytes, the reserved four included. HeaderMatchesFile depends on this:
// it passes an array that was not initialised and compares all of it with the file.
void TDataHeader::EncodeStart(uint8_t* out) const {
  // The last value, the time stamp, begins at 63 and takes 8 bytes, so the start ends at 71. The
  // assertion stops the build if the constant no longer agrees.
  static_assert(kDataHeaderStampEnd == 63 + 8);
  std::memset(out + 4, 0, 4);  // reserved
  PutU32(out + 0, ChangeCount);
  out[8] = Version;
  std::memcpy(out + 9, SignatureDigest.data(), 16);
  PutU32(out + 25, FirstFreeRecord);
  PutU32(out + 29, NextRecordNumber);
  PutU32(out + 33, LastRecordID);
  PutU32(out + 37, LastAutoIncValue);
  PutU32(out + 41, RecordCount);
  PutU16(out + 45, RecordLength);
  PutU16(out + 47, FieldCount);
  PutU16(out + 49, BlobFieldCount);
  PutU32(out + 51, BlobBlockSize);
  PutU32(out + 55, LastBlobStamp);
  PutU32(out + 59, IndexPageSize);
  PutF64(out + 63, LastUpdate);
}

// Takes the values as they stand without judging them; CheckDataHeaderOnOpen does that afterwards.
// The reserved bytes 4 to 7 are skipped.
TDataHeader TDataHeader::Decode(const uint8_t* in) {
  TDataHeader h;
  h.ChangeCount = GetU32(in + 0);
  h.Version = in[8];
  std::memcpy(h.SignatureDigest.data(), in + 9, 16);
  h.FirstFreeRecord = GetU32(in + 25);
  h.NextRecordNumber = GetU32(in + 29);
  h.LastRecordID = GetU32(in + 33);
  h.LastAutoIncValue = GetU32(in + 37);
  h.RecordCount = GetU32(in + 41);
  h.RecordLength = GetU16(in + 45);
  h.FieldCount = GetU16(in + 47);
  h.BlobFieldCount = GetU16(in + 49);
  h.BlobBlockSize = GetU32(in + 51);
  h.LastBlobStamp = GetU32(in + 55);
  h.IndexPageSize = GetU32(in + 59);
  h.LastUpdate = GetF64(in + 63);
  // The description may not reach into the encrypted flag and what
  // follows: a longer length byte is cut to its slot.
  h.Description = Utf8Cut(GetShortString(in, kDataHeaderSize, 71), kMaxDescriptionLength);
  h.Encrypted = in[172];
  std::memcpy(h.PasswordCheckValue.data(), in + 173, 16);
  h.LocaleID = GetU32(in + 189);
  h.UserMajorVersion = GetU16(in + 193);
  h.UserMinorVersion = GetU16(in + 195);
  // The stored flag is ignored, because a header just read equals the file and has nothing
  // pending.
  h.Modified = 0;
  return h;
}

// --- Field definitions ---------------------------------------------------------

void TFieldDefinition::Encode(uint8_t* out) const {
  // Clears the slots first, so a shorter name or text leaves no remains of other data behind it.
  std::memset(out, 0, kFieldDefinitionSize);
  PutU16(out + 0, FieldNumber);
  PutShortString(out + 2, kMaxFieldNameLength, Name);
  PutShortString(out + 63, kMaxDescriptionLength, Description);
  out[164] = DataType;
  out[165] = SubType;
  PutU16(out + 166, Size);
  out[168] = Scale;
  PutU16(out + 169, PhysicalSize);
  out[171] = PhysicalScale;
  PutU16(out + 172, Offset);
  out[174] = Required;
  out[175] = CharCase;
  PutShortString(out + 176, kMaxValueTextLength, MinValue);
  PutShortString(out + 277, kMaxValueTextLength, MaxValue);
  PutShortString(out + 378, kMaxValueTextLength, DefaultValue);
  out[479] = Compression;
  std::memcpy(out + 480, CursorArea.data(), kFieldCursorAreaSize);
}

TFieldDefinition TFieldDefinition::Decode(const uint8_t* in) {
  TFieldDefinition d;
  d.FieldNumber = GetU16(in + 0);
  // Unlike the other texts the name is not cut here, so one that is too long reaches
  // ExamineDataHeader and is reported there.
  d.Name = GetShortString(in, kFieldDefinitionSize, 2);
  d.Description = Utf8Cut(GetShortString(in, kFieldDefinitionSize, 63), kMaxDescriptionLength);
  d.DataType = in[164];
  d.SubType = in[165];
  d.Size = GetU16(in + 166);
  d.Scale = in[168];
  d.PhysicalSize = GetU16(in + 169);
  d.PhysicalScale = in[171];
  d.Offset = GetU16(in + 172);
  d.Required = in[174];
  d.CharCase = in[175];
  // The three value texts lie back to back at 176, 277 and 378. Cutting each one keeps an
  // oversized length byte from drawing the neighbouring slot into the text.
  d.MinValue = Utf8Cut(GetShortString(in, kFieldDefinitionSize, 176), kMaxValueTextLength);
  d.MaxValue = Utf8Cut(GetShortString(in, kFieldDefinitionSize, 277), kMaxValueTextLength);
  d.DefaultValue = Utf8Cut(GetShortString(in, kFieldDefinitionSize, 378), kMaxValueTextLength);
  d.Compression = in[479];
  std::memcpy(d.CursorArea.data(), in + 480, kFieldCursorAreaSize);
  return d;
}

// Describes a value that lies in the record header and not among the table's fields, so it is kept
// out of the definitions and adds nothing to ComputeRecordLength.
TFieldDefinition MakeRecordIDDefinition() {
  TFieldDefinition d;
  d.FieldNumber = kRecordIDFieldNumber;
  d.Name = kRecordIDFieldName;
  d.DataType = kInteger;
  d.PhysicalSize = 4;
  d.Offset = kRecordIDOffset;
  return d;
}

// Like the RecordID definition, this one points into the record header. Its size matches the 16
// bytes that GetRecordHashOf copies.
TFieldDefinition MakeRecordHashDefinition() {
  TFieldDefinition d;
  d.FieldNumber = kRecordHashFieldNumber;
  d.Name = kRecordHashFieldName;
  d.DataType = kBytes;
  d.SubType = kRecordHashSubType;
  d.Size = kRecordHashSize;
  d.PhysicalSize = kRecordHashSize;
  d.Offset = kRecordHashOffset;
  return d;
}

uint32_t ComputePhysicalSize(const TFieldDefinition& def) {
  return FieldPhysicalSize(def.DataType, def.SubType, def.Size);
}

// Each field takes its PhysicalSize plus one byte behind the 25-byte record header, and the sum is
// rounded up to the granularity. Fields of 4 and 20 bytes give 25 + 5 + 21 = 51, which a
// granularity of 8 would round up to 56. The wide result lets the caller test the limit before
// narrowing it.
uint64_t ComputeRecordLength(const std::vector<TFieldDefinition>& defs) {
  uint64_t length = kRecordHeaderSize;
  for (const TFieldDefinition& d : defs) length += static_cast<uint64_t>(d.PhysicalSize) + 1;
  return (length + kRecordLengthGranularity - 1) / kRecordLengthGranularity * kRecordLengthGranularity;
}

void CheckDataHeaderOnOpen(const TDataHeader& header, const TDigest16& currentDigest,
                           const TDigest16& defaultDigest, const std::string& table) {
  // Identity comes first, so a foreign or older file is reported as such and not as a corrupt
  // header.
  CheckTableFileIdentity(header.Version, header.SignatureDigest, currentDigest, defaultDigest, table);
  // Bounds the definitions area that is read next, whose size is computed from this count.
  if (header.FieldCount > kMaxFieldCount) RaiseEngineError(BRDB_HEADERCORRUPT, table);
  // A record shorter than its own 25-byte header cannot be read at all.
  if (header.RecordLength < kRecordHeaderSize) RaiseEngineError(BRDB_HEADERCORRUPT, table);
}

// --- Physical records -------------------------------------------------------------

uint8_t GetRecordStatus(const uint8_t* record) { return record[0]; }
void SetRecordStatus(uint8_t* record, uint8_t status) { record[0] = status; }
uint32_t GetRecordLink(const uint8_t* record) { return GetU32(record + 1); }
// The word at offset 1 has two uses: in a deleted record it links to the next free one, and in a
// live record it holds the record's own number.
void SetRecordLink(uint8_t* record, uint32_t value) { PutU32(record + 1, value); }
// The status decides how the word is read. In a live record it is the record's own number and must
// not be followed as a link, so 0 is returned.
uint32_t GetRecordNextFree(const uint8_t* record) {
  return record[0] == kRecordDeleted ? GetU32(record + 1) : 0;
}
uint32_t GetRecordIDOf(const uint8_t* record) { return GetU32(record + kRecordIDOffset); }
void SetRecordIDOf(uint8_t* record, uint32_t id) { PutU32(record + kRecordIDOffset, id); }
TDigest16 GetRecordHashOf(const uint8_t* record) {
  TDigest16 h;
  std::memcpy(h.data(), record + kRecordHashOffset, 16);
  return h;
}
void SetRecordHashOf(uint8_t* record, const TDigest16& hash) {
  std::memcpy(record + kRecordHashOffset, hash.data(), 16);
}

// Puts the record in front of the free list. The old head has to be stored in the record before
// the header is overwritten, or the rest of the list would be lost. With 7 as the head, freeing
// record 12 stores 7 in record 12 and makes 12 the head.
void LinkFreeRecord(TDataHeader& header, uint8_t* record, uint32_t number) {
  SetRecordStatus(record, kRecordDeleted);
  SetRecordLink(record, header.FirstFreeRecord);
  header.FirstFreeRecord = number;
}

// Expects head to be the bytes of the record that FirstFreeRecord names. With 12 as the head and a
// link to 7, the header moves on to 7, record 12 becomes live with 12 as its own number, and 12 is
// returned.
uint32_t TakeFreeRecord(TDataHeader& header, uint8_t* head, const std::string& table) {
  uint32_t number = header.FirstFreeRecord;
  // A next record number of 0 would wrap when lowered, so it counts as no records.
  uint32_t physical = header.NextRecordNumber > 0 ? header.NextRecordNumber - 1 : 0;
  uint32_t next = GetRecordLink(head);
  // A link to itself or beyond the file would hand the same record out
  // twice or point outside the file.
  if (GetRecordStatus(head) != kRecordDeleted || next == number || !IsValidUnitReference(next, physical)) {
    RaiseEngineError(BRDB_HEADERCORRUPT, table);
  }
  // Nothing has been changed up to here, so a refused record leaves both the header and the list
  // as they were.
  header.FirstFreeRecord = next;
  SetRecordStatus(head, kRecordLive);
  SetRecordLink(head, number);
  return number;
}

// --- Verification and repair -----------------------------------------------------------

TDataHeaderExamination ExamineDataHeader(TDataHeader& header, std::vector<TFieldDefinition>& defs,
                                         int64_t fileSize, bool mend, const THeaderLog& log,
                                         const TValueTextCheck& valueTextOk, bool checkCursorArea) {
  // Walks the definitions in order and then checks the header against their sum and the file size.
  // Without mend it only reports, except that PhysicalSize and PhysicalScale in defs are refreshed
  // in both modes. The checks build on one another, so moving one can change what later ones see.
  TDataHeaderExamination result;
  auto report = [&](const std::string& text) {
    // A finding makes the result unsound even when it is mended, so Sound tells whether anything
    // was wrong and not whether anything is still wrong. An empty log is allowed.
    result.Sound = false;
    if (log) log(text);
  };
  const std::string fieldEnd = mend ? " in table header, error fixed" : " in table header";
  const std::string fileEnd = mend ? ", error fixed" : "";

  // The offset at which the next field should begin, starting right behind the record header.
  uint64_t running = kRecordHeaderSize;
  uint32_t blobFields = 0;
  for (size_t i = 0; i < defs.size(); ++i) {
    TFieldDefinition& f = defs[i];
    const uint16_t position = static_cast<uint16_t>(i + 1);
    uint32_t physical = ComputePhysicalSize(f);
    // Offsets and the record length below are built from this value, so it is derived afresh from
    // the type and size and not taken from the file. It is held at 0xFFFF because the slot has 16
    // bits.
    f.PhysicalSize = static_cast<uint16_t>(physical > 0xFFFF ? 0xFFFF : physical);
    f.PhysicalScale = f.Scale;
    if (f.DataType == kBlob) ++blobFields;

    // The name checks run one after the other on the name as mended so far. A blank name of field
    // 3 becomes Repaired_Fld3 and then passes the first-character check.
    if (f.Name.empty()) {
      report("Invalid field name (blank) for field # " + std::to_string(f.FieldNumber) + fieldEnd);
      if (mend) f.Name = "Repaired_Fld" + std::to_string(f.FieldNumber);
    }
    // Prefixing an underscore keeps the name recognisable: 9ab becomes _9ab. The result is cut
    // again because the prefix may push it over the limit.
    if (!f.Name.empty() && !IsIdentStartChar(static_cast<unsigned char>(f.Name[0]))) {
      report("Invalid field name (first character) for field " + f.Name + fieldEnd);
      if (mend) f.Name = CutName("_" + f.Name);
    }
    if (f.Name.size() > kMaxFieldNameLength) {
      report("Invalid field name (too long) for field " + f.Name + fieldEnd);
      if (mend) f.Name = CutName(f.Name);
    }
    const std::string trimmed = Trim(f.Name);
    // Compares only with earlier fields, so the first holder of a name keeps it and the later one
    // is reported, once at most. Blanks around the names do not make them different.
    for (size_t j = 0; j < i; ++j) {
      if (CompareShortText(Trim(defs[j].Name), trimmed) == 0) {
        report("Invalid field name (duplicate) for field " + f.Name + fieldEnd);
        if (mend) f.Name = CutName(std::to_string(f.FieldNumber) + f.Name);
        break;
      }
    }
    // A code no field may have is as unknown as 0: its size says nothing
    // either, so it is left as it is.
    const bool unknownType = f.DataType == 0 || !IsStorableFieldType(f.DataType);
    if (unknownType) {
      report("Invalid field data type (Unknown) for field " + f.Name +
             (mend ? " in table header, error cannot be fixed" : " in table header"));
    } else if (IsSizedType(f.DataType)) {
      // Wide-character strings may have a Size of 256, the other sized types 512. A longer one is
      // brought down to the limit, for example 600 to 512 for a plain string.
      const uint16_t maxSize = (f.DataType == kString && f.SubType == kWideCharSubType) ? 256 : 512;
      const std::string head = "Invalid field length for field " + f.Name + " in table header (";
      if (f.Size > maxSize) {
        report(head + std::to_string(f.Size) + (mend ? "), error fixed" : ")"));
        if (mend) {
          f.Size = maxSize;
          // The earlier physical size came from the oversized length. It is computed again before
          // the running offset uses it.
          f.PhysicalSize = static_cast<uint16_t>(ComputePhysicalSize(f));
        }
      } else if (f.Size == 0) {
        // The definition gives no hint of the right length, so the zero stays even when mending.
        report(head + "0" + (mend ? "), error cannot be fixed" : ")"));
      }
    } else if (f.Size != 0) {
      report("Invalid field length for field " + f.Name + fieldEnd);
      if (mend) f.Size = 0;
    }
    struct {
      std::string* text;
      const char* what;
    } texts[] = {{&f.DefaultValue, "Invalid default value for field "},
                 {&f.MinValue, "Invalid minimum value for field "},
                 {&f.MaxValue, "Invalid maximum value for field "}};
    // Runs only when the caller supplies a check. A text that does not suit the data type is
    // cleared and not converted.
    for (auto& t : texts) {
      if (valueTextOk && !valueTextOk(*t.text, f.DataType)) {
        report(t.what + f.Name + fieldEnd);
        if (mend) t.text->clear();
      }
    }
    if (f.Scale != 0 && f.DataType != kBCD) {
      report("Invalid field decimals for field " + f.Name + fieldEnd);
      if (mend) f.Scale = f.PhysicalScale = 0;
    }
    // Fields must follow each other without gaps. The first begins at 25, and if its physical size
    // is 4 the second must begin at 25 + 4 + 1 = 30.
    if (f.Offset != running) {
      report("Invalid field offset for field " + f.Name + fieldEnd);
      if (mend) f.Offset = static_cast<uint16_t>(running > 0xFFFF ? 0xFFFF : running);
    }
    // The number must equal the 1-based position. It is mended late, so the messages above still
    // show the stored number.
    if (f.FieldNumber != position) {
      report("Invalid field number for field " + f.Name + fieldEnd);
      if (mend) f.FieldNumber = position;
    }
    // The cursor keeps per-column working flags (computed, hidden) in
    // this area once the definitions are in memory: bytes left in the file
    // would be taken for them.
    if (checkCursorArea &&
        std::any_of(f.CursorArea.begin(), f.CursorArea.end(), [](uint8_t b) { return b != 0; })) {
      report("Invalid reserved area for field " + f.Name + fieldEnd);
      if (mend) f.CursorArea.fill(0);
    }
    // Comes after the size checks, so the following offsets rest on the mended physical size.
    running += static_cast<uint64_t>(f.PhysicalSize) + 1;
  }

  // Rounds exactly as ComputeRecordLength does; the two must stay alike, or freshly created tables
  // would be reported as faulty.
  const uint64_t recordLength =
      (running + kRecordLengthGranularity - 1) / kRecordLengthGranularity * kRecordLengthGranularity;
  if (header.RecordLength != recordLength) {
    report("Invalid physical record length in table header" + fileEnd);
    if (mend) header.RecordLength = static_cast<uint16_t>(recordLength > 0xFFFF ? 0xFFFF : recordLength);
  }
  const int64_t dataStart = DataStartFor(static_cast<uint32_t>(defs.size()));
  int64_t records = 0;
  // A length of 0 is skipped to avoid dividing by it, and a file that ends before the records
  // begin counts as having none. When mending, the length used here is already the corrected one.
  if (header.RecordLength > 0 && fileSize > dataStart) {
    // With data starting at 2000, a length of 100 and a file of 2350 bytes, there are 3 whole
    // records and 50 stray bytes. The file is not touched here; TruncateBy tells the caller how
    // much to cut.
    const int64_t remainder = (fileSize - dataStart) % header.RecordLength;
    records = (fileSize - dataStart) / header.RecordLength;
    if (remainder != 0) {
      report("Physical records not aligned on even record size boundaries" + fileEnd);
      if (mend) result.TruncateBy = remainder;
    }
  }
  // The next number must be one above the whole records found in the file, so 3 records require 4.
  if (static_cast<int64_t>(header.NextRecordNumber) != records + 1) {
    report("Physical record count not correct" + fileEnd);
    if (mend) header.NextRecordNumber = static_cast<uint32_t>(records + 1);
  }
  // The head may be 0 for an empty list but may not lie beyond the last record. The second test
  // refuses numbers with the top bit set, which are negative as signed values.
  if (static_cast<int64_t>(header.FirstFreeRecord) > records ||
      static_cast<int32_t>(header.FirstFreeRecord) < 0) {
    report("Invalid next free record pointer" + fileEnd);
    if (mend) header.FirstFreeRecord = 0;
  }
  if (header.BlobFieldCount != blobFields) {
    report("Invalid BLOB field count in table header" + fileEnd);
    if (mend) header.BlobFieldCount = static_cast<uint16_t>(blobFields);
  }
  if (mend) {
    header.Version = kTableFileVersion;
    // Mending empties the free list even if its head looked valid, because the links were not
    // followed. Deleted records keep their status, but they are not reused until the list is set
    // up again.
    header.FirstFreeRecord = 0;
    header.FieldCount = static_cast<uint16_t>(defs.size());
    header.Modified = 1;
  }
  return result;
}

// Raises on the first finding's account without naming it, since no log is passed. The header is
// examined as a copy, while defs is handed over directly and gets its physical sizes refreshed.
void VerifyDataHeader(TDataHeader& header, std::vector<TFieldDefinition>& defs, int64_t fileSize,
                      const std::string& table, const TValueTextCheck& valueTextOk) {
  // A locale of 0 needs no installed locale and passes. This test runs first, so a missing locale
  // is reported as that and not as a corrupt header.
  if (header.LocaleID != 0 && !IsLocaleInstalled(header.LocaleID)) {
    RaiseEngineError(BRDB_CANNOTLOADLDDRV, table);
  }
  // The BLOB field count is a repair point only.
  TDataHeader copy = header;
  copy.BlobFieldCount = 0;
  for (const TFieldDefinition& d : defs) copy.BlobFieldCount += d.DataType == kBlob;
  // The reserved area is left unchecked because definitions in memory may already carry the
  // cursor's working flags there, and those are no damage.
  if (!ExamineDataHeader(copy, defs, fileSize, false, nullptr, valueTextOk, false).Sound) {
    RaiseEngineError(BRDB_HEADERCORRUPT, table);
  }
}

}  // namespace brdb
