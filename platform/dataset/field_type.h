// The field data types of the data platform and their names.
//
// The order of TFieldType is part of the contract: code tests ranges of it
// ("ftBlob to ftTypedBinary" are the BLOB types, "ftADT to ftIDispatch"
// the structured and interface kinds), and the type-mapping tables are
// indexed by it.
#pragma once

#include <cstdint>
#include <string>

namespace brask::data {

enum TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
};
inline constexpr int kFieldTypeCount = ftGuid + 1;

// ftBlob .. ftTypedBinary: values kept as BLOBs by the engine.
constexpr bool IsBlobType(TFieldType t) { return t >= ftBlob && t <= ftTypedBinary; }
// ftString, ftFixedChar, ftWideString, ftGuid and ftMemo: text values.
constexpr bool IsStringType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftGuid;
}
// ftADT .. ftIDispatch and ftCursor: kinds no value of this system holds.
constexpr bool IsUnsupportedType(TFieldType t) {
  return t == ftCursor || (t >= ftADT && t <= ftIDispatch);
}

// The enumerator's own name ("ftString"), for messages and test output.
const char* FieldTypeName(TFieldType t);

}  // namespace brask::data
