/*
 * Turns a field type into its enumerator's name by indexing a table laid out in enum order.
 */
#include "platform/dataset/field_type.h"

namespace brask::data {

const char* FieldTypeName(TFieldType t) {
  static const char* const kNames[kFieldTypeCount] = {
      "ftUnknown",  "ftString",     "ftSmallint", "ftInteger",    "ftWord",     "ftBoolean",
      "ftFloat",    "ftCurrency",   "ftBCD",      "ftDate",       "ftTime",     "ftDateTime",
      "ftBytes",    "ftVarBytes",   "ftAutoInc",  "ftBlob",       "ftMemo",     "ftGraphic",
      "ftFmtMemo",  "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor",  "ftFixedChar",
      "ftWideString", "ftLargeint", "ftADT",      "ftArray",      "ftReference", "ftDataSet",
      "ftOraBlob",  "ftOraClob",    "ftVariant",  "ftInterface",  "ftIDispatch", "ftGuid"};
  // The bound keeps a byte cast from outside the enum, such as 200, from reading past the table;
  // it gets "ftUnknown".
  return t < kFieldTypeCount ? kNames[t] : "ftUnknown";
}

}  // namespace brask::data
