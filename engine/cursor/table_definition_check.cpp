/*
 * Normalises a table's field and index definitions in place and raises an engine error at the
 * first one that breaks a rule. The field pass belongs before the index pass, which finds key
 * fields by number and adds up their key sizes. That sum comes from a helper that only records
 * what it finds: the index pass turns its findings into errors, while the page size choice reads
 * nothing but the total.
 */
#include "engine/cursor/table_definition_check.h"

#include <algorithm>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/field_values.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/foundation/utf8.h"

namespace brdb {

namespace {

constexpr char kPrimaryIndexMessageName[] = "Primary";

// Letters A-Z and a-z, underscore, or a byte 128-254 (any non-ASCII
// character's first byte).
bool IsIdentifierStart(const std::string& name) {
  if (name.empty()) return false;
  // Unsigned, because a plain char may be signed and the bytes from 128 up would then compare as
  // negative.
  const auto c = static_cast<uint8_t>(name[0]);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

std::string TrimmedName(const std::string& name) {
  // Trimming comes first so that leading blanks do not use up the byte limit; an all-blank name
  // ends up empty, which IsIdentifierStart refuses.
  return Utf8Cut(TrimBlanks(name), kMaxDefinitionNameLength);
}

[[noreturn]] void RaiseField(uint16_t code, const std::string& field, const std::string& table) {
  TErrorContext c;
  c.Code = code;
  c.Field = field;
  c.Table = table;
  RaiseEngineError(c);
}

// Callers rely on this not returning: the full-text loop dereferences its lookup result right
// after raising for a null one.
[[noreturn]] void RaiseIndex(uint16_t code, const std::string& index, const std::string& table,
                             const std::string& field = {}) {
  TErrorContext c;
  c.Code = code;
  c.Index = index;
  c.Table = table;
  c.Field = field;
  RaiseEngineError(c);
}

// Points into the caller's vector, so the result is good only while that vector is unchanged; null
// when no field has the number.
const TFieldDefinition* FindField(const std::vector<TFieldDefinition>& fields, uint16_t number) {
  for (const TFieldDefinition& f : fields)
    if (f.FieldNumber == number) return &f;
  return nullptr;
}

}  // namespace

void ValidateFieldDefinitions(std::vector<TFieldDefinition>& fields, const std::string& table,
                              bool assignOffsets, bool allowComputed, const std::vector<bool>& computed) {
  uint32_t offset = static_cast<uint32_t>(kRecordHeaderSize);
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDefinition& f = fields[i];
    f.Name = TrimmedName(f.Name);
    if (!IsIdentifierStart(f.Name) || CompareShortText(f.Name, kRecordIDFieldName) == 0 ||
        CompareShortText(f.Name, kRecordHashFieldName) == 0)
      RaiseField(BRDB_INVALIDFIELDNAME, f.Name, table);
    for (size_t j = 0; j < fields.size(); ++j) {
      if (j == i) continue;
      if (CompareShortText(f.Name, TrimBlanks(fields[j].Name)) == 0)
        RaiseField(BRDB_INVALIDFIELDNAME, f.Name, table);
    }
    for (size_t j = 0; j < fields.size(); ++j) {
      if (j == i || f.FieldNumber == kRecordIDFieldNumber || f.FieldNumber == kRecordHashFieldNumber) continue;
      if (fields[j].FieldNumber == f.FieldNumber) RaiseField(BRDB_INVALIDFLDTYPE, f.Name, table);
    }
    if (f.DataType == kTypeUnknown) RaiseField(BRDB_INVALIDFLDTYPE, f.Name, table);
    if (f.DataType == kTypeString || f.DataType == kTypeBytes || f.DataType == kTypeVarBytes) {
      const uint16_t max = f.SubType == kSubTypeWideChar ? 256 : 512;
      if (f.Size < 1 || f.Size > max) RaiseField(BRDB_INVALIDFLDTYPE, f.Name, table);
    } else {
      f.Size = 0;
    }
    for (const std::string* text : {&f.MinValue, &f.MaxValue, &f.DefaultValue})
      if (!IsValidValueText(*text, f.DataType)) RaiseField(BRDB_INVALIDVCHKSTRUCT, f.Name, table);
    if (f.Compression != 0 && (f.DataType != kTypeBlob || f.Compression > 9))
      RaiseField(BRDB_INVALIDFLDTYPE, f.Name, table);
    // computed may be shorter than fields; the entries it lacks count as not computed.
    const bool isComputed = i < computed.size() && computed[i];
    if (isComputed && !allowComputed) RaiseField(BRDB_INVALIDFLDTYPE, f.Name, table);
    if (f.DataType != kTypeBCD) f.Scale = 0;
    SetFieldPhysicalSize(f);
    SetFieldPhysicalScale(f);
    // Computed fields take no room in the record. The sum is kept in 32 bits and the stored value
    // capped at 65535, so it cannot wrap to a small offset. Physical sizes 4 and 2 give offsets 25
    // and 30, and the next field starts at 33.
    if (!isComputed) {
      if (assignOffsets) f.Offset = static_cast<uint16_t>(std::min<uint32_t>(offset, 0xFFFF));
      offset += f.PhysicalSize + 1u;
    }
  }
}

TKeySizeResult ComputeKeySize(const TIndexDescriptor& d, const std::vector<TFieldDefinition>& fields) {
  TKeySizeResult r;
  bool ended = false;
  for (size_t i = 0; i < kMaxIndexKeyFields; ++i) {
    const uint16_t n = d.KeyFields[i];
    if (n == 0) {
      ended = true;
      continue;
    }
    // The walk goes on past the first 0 to find numbers after it. Such a gap also counts as
    // unknown field 0, so testing HasUnknownField is enough to refuse it: {3, 0, 7} gives
    // FieldCount 1 with Gap set. An unknown number met earlier stays the one reported.
    if (ended) {
      r.Gap = true;
      if (!r.HasUnknownField) {
        r.HasUnknownField = true;
        r.UnknownField = 0;
      }
      break;
    }
    ++r.FieldCount;
    if (n == kRecordIDFieldNumber) {
      // One null byte and four bytes of RecordID; the hash below is one plus sixteen.
      r.Size += 5;
    } else if (n == kRecordHashFieldNumber) {
      r.Size += 17;
    } else if (const TFieldDefinition* f = FindField(fields, n)) {
      if (f->DataType == kTypeBlob && r.BlobField == nullptr) r.BlobField = f;
      r.Size += GetFieldKeySize(*f) + 1u;
    } else if (!r.HasUnknownField) {
      r.HasUnknownField = true;
      r.UnknownField = n;
    }
  }
  return r;
}

void ValidateIndexDescriptors(std::vector<TIndexDescriptor>& indexes, TIndexDescriptor& fullText,
                              const std::vector<TFieldDefinition>& fields, uint32_t pageSize,
                              const std::string& table) {
  if (indexes.empty()) indexes.push_back(TIndexDescriptor());
  // Avoids unsigned wrap-around when the page is no larger than its header; with 0, every key but
  // the default primary one is refused below.
  const uint32_t dataSize = pageSize > kPageHeaderSize ? pageSize - static_cast<uint32_t>(kPageHeaderSize) : 0;
  for (size_t slot = 0; slot < indexes.size(); ++slot) {
    TIndexDescriptor& d = indexes[slot];
    if (slot == 0) {
      d.Name.clear();
      d.Unique = 1;
      if (d.KeyFields[0] == 0) {
        d = MakeDefaultPrimaryIndex();
        continue;
      }
    } else {
      d.Name = TrimmedName(d.Name);
      if (!IsIdentifierStart(d.Name)) RaiseIndex(BRDB_INVALIDINDEXNAME, d.Name, table);
      // Starts at 1 because the primary index has no name; the earlier slots are already trimmed
      // and cut.
      for (size_t other = 1; other < slot; ++other)
        if (CompareShortText(indexes[other].Name, d.Name) == 0) RaiseIndex(BRDB_INDEXEXISTS, d.Name, table);
    }
    const std::string messageName = slot == 0 ? kPrimaryIndexMessageName : d.Name;
    const TKeySizeResult k = ComputeKeySize(d, fields);
    if (k.HasUnknownField) RaiseIndex(BRDB_INVALIDIDXDESC, messageName, table, std::to_string(k.UnknownField));
    if (k.BlobField != nullptr) RaiseIndex(BRDB_SEARCHCOLREQD, messageName, table, k.BlobField->Name);
    // The page limit is tested without the suffix, the absolute limit with it. A non-unique key of
    // 10 bytes is stored as 14.
    const uint32_t suffix = d.Unique != 0 ? 0 : 4;
    if (k.Size < 1 || k.Size > dataSize / 3 || k.Size + suffix > kMaxKeySize)
      RaiseIndex(BRDB_INVALIDKEY, messageName, table);
    d.KeyFieldCount = k.FieldCount;
    d.KeySize = static_cast<uint16_t>(k.Size + suffix);
    d.FullText = 0;
  }
  // The full-text descriptor keeps its fields; the rest is fixed.
  const TIndexDescriptor base = MakeFullTextDescriptor();
  TIndexDescriptor ft = base;
  ft.DescendingFields = fullText.DescendingFields;
  ft.KeyFields = fullText.KeyFields;
  uint8_t count = 0;
  for (size_t i = 0; i < kMaxIndexKeyFields && ft.KeyFields[i] != 0; ++i) {
    const TFieldDefinition* f = FindField(fields, ft.KeyFields[i]);
    if (f == nullptr) RaiseIndex(BRDB_INVALIDIDXDESC, kFullTextIndexName, table, std::to_string(ft.KeyFields[i]));
    const bool text = f->DataType == kTypeString || (f->DataType == kTypeBlob && f->SubType == kSubTypeMemo);
    if (!text) RaiseIndex(BRDB_SEARCHCOLREQD, kFullTextIndexName, table, f->Name);
    ++count;
  }
  ft.KeyFieldCount = count;
  // Written only once each key field has passed, so a raise leaves the caller's full-text
  // descriptor as it was, unlike the indexes changed in place above.
  fullText = ft;
}

uint32_t CalcIndexPageSize(const std::vector<TFieldDefinition>& fields,
                           const std::vector<TIndexDescriptor>& indexes) {
  std::vector<TFieldDefinition> sized = fields;
  for (TFieldDefinition& f : sized) SetFieldPhysicalSize(f);
  uint32_t largest = 5;
  for (size_t i = 0; i < indexes.size(); ++i) {
    const TIndexDescriptor& d = indexes[i];
    uint32_t size = 5;
    // Slot 0 counts as unique whatever its flag says, so it gets no suffix. A non-unique secondary
    // key of 254 bytes makes 258 and moves the result from 4096 to 8192.
    if (d.KeyFields[0] != 0) size = ComputeKeySize(d, sized).Size + (i == 0 || d.Unique != 0 ? 0 : 4);
    largest = std::max(largest, size);
  }
  if (largest <= 256) return 4096;
  if (largest <= 512) return 8192;
  return 16384;
}

}  // namespace brdb
