// The native value format: how a value of each field data type is laid out
// in record buffers, parameter value buffers and field data (the engine's
// field format). Fields and parameters both go through these routines.
//
// | type                                            | bytes            | content                               |
// | ftString ftFixedChar ftWideString ftGuid ftMemo | text length + 1  | the text, zero-terminated             |
// | ftSmallint ftWord                               | 2                | 16-bit integer                        |
// | ftBoolean                                       | 2                | 16-bit, 1 true, 0 false               |
// | ftInteger ftAutoInc                             | 4                | 32-bit integer                        |
// | ftDate                                          | 4                | day number (TTimeStamp.Date)          |
// | ftTime                                          | 4                | milliseconds since midnight           |
// | ftFloat ftCurrency                              | 8                | IEEE double                           |
// | ftDateTime                                      | 8                | IEEE double, TimeStampToMSecs         |
// | ftBCD                                           | 34               | TBcd, precision 32, 4 places          |
// | ftBytes ftVarBytes                              | array length     | the bytes (0 when the value is none)  |
// | ftBlob .. ftTypedBinary except ftMemo           | value length     | the bytes, no terminator              |
// All integers little-endian (the machine's order).
//
// ftLargeint values are refused with the large-integer parameter message;
// ftUnknown with "Field '<name>' is of an unknown type"; ftCursor and
// ftADT .. ftIDispatch with "Field '<name>' is of an unsupported type"
// (name: the parameter or field the value belongs to).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dataset/field_type.h"
#include "platform/dataset/variant.h"

namespace brask::data {

class TComponent;

// Raises the error of a type no native value exists for (ftUnknown,
// unsupported kinds, ftLargeint); returns for every other type.
void CheckNativeType(TFieldType type, const std::string& name, const TComponent* context = nullptr);

// Size in bytes of value's native form.
size_t NativeSize(TFieldType type, const TVariant& value, const std::string& name,
                  const TComponent* context = nullptr);

// value in native form (exactly NativeSize bytes). A Null or Unassigned
// value writes zeros of the type's fixed size (empty for texts: one zero).
// A value that does not fit its type (70000 as ftSmallint, text that is no
// number) raises EConvertError instead of being wrapped or guessed.
std::vector<uint8_t> ValueToNative(TFieldType type, const TVariant& value, const std::string& name,
                                   const TComponent* context = nullptr);

// The value held in native bytes. Texts stop at the first zero byte or at
// size; fixed-size types need at least their size (else Null). The kinds:
// strings varString, ftSmallint varSmallint, ftWord varWord, ftInteger and
// ftAutoInc varInteger, ftBoolean varBoolean, ftFloat varDouble,
// ftCurrency and ftBCD varCurrency (a malformed BCD gives 0), ftDate,
// ftTime and ftDateTime varDate, bytes varBytes, BLOB types varString.
TVariant NativeToValue(TFieldType type, const uint8_t* data, size_t size, const std::string& name,
                       const TComponent* context = nullptr);

}  // namespace brask::data
