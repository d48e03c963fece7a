// Field values against their type: the texts a field of a type accepts as
// its default, minimum or maximum value, and the writing of one field
// value into an index key.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/foundation/field_types.h"

namespace brdb {

// Whether text may be stored as the default, minimum or maximum value of
// a field of the type. In this order: string, bytes and varbytes accept
// any text; the empty text is valid for every type; BLOB accepts nothing
// else; date accepts CURRENT_DATE (any case) or an SQL date literal; time
// CURRENT_TIME or an SQL time literal; timestamp CURRENT_TIMESTAMP,
// CURRENT_DATE, CURRENT_TIME or an SQL date, timestamp or time literal;
// the numeric and boolean types their SQL literal forms ("." decimal
// separator whatever the locale); any other type code any text.
bool IsValidValueText(std::string_view text, uint8_t type);

// Writes one field value into the value part of a key (the caller sets
// the null flag before it). value holds physicalSize bytes in record
// format; key receives FieldKeySize(type, physicalSize) bytes. With
// upperCase a string value is first upper-cased in place under locale
// (the caller's buffer changes; a text that grows is cut on a character
// boundary to fit the buffer). Returns false, with the key zeroed, when
// the value is malformed (a BCD that is not a valid value).
bool EncodeFieldKeyBytes(uint8_t type, uint16_t physicalSize, uint8_t* value, uint8_t* key,
                         uint32_t locale, bool upperCase);

// The same for a field definition (members DataType and PhysicalSize).
template <class FieldDef>
bool EncodeFieldKey(const FieldDef& def, uint8_t* value, uint8_t* key, uint32_t locale,
                    bool upperCase) {
  return EncodeFieldKeyBytes(def.DataType, def.PhysicalSize, value, key, locale, upperCase);
}

}  // namespace brdb
