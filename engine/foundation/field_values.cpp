/*
 * Checks the texts offered as a field's default, minimum or maximum against the field's type, and
 * turns a stored value into index key bytes. The check dispatches to one literal test per type and
 * changes nothing, while the encoding may rewrite the caller's value in upper case before it
 * passes the buffer on.
 */
#include "engine/foundation/field_values.h"

#include <cstring>
#include <span>
#include <string>

#include "engine/foundation/key_encoding.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/value_helpers.h"

namespace brdb {
namespace {

bool IsKeyword(std::string_view text, std::string_view keyword) {
  return CompareShortText(text, keyword) == 0;
}

}  // namespace

bool IsValidValueText(std::string_view text, uint8_t type) {
  switch (type) {
    case kTypeString: case kTypeBytes: case kTypeVarBytes:
      return true;
    default:
      break;
  }
  // Must come before the second switch: a BLOB accepts the empty text only because this line
  // returns ahead of its case.
  if (text.empty()) return true;
  switch (type) {
    case kTypeBlob:
      return false;
    case kTypeDate:
      return IsKeyword(text, "CURRENT_DATE") || IsSQLDateText(text);
    case kTypeTime:
      return IsKeyword(text, "CURRENT_TIME") || IsSQLTimeText(text);
    case kTypeTimestamp:
      return IsKeyword(text, "CURRENT_TIMESTAMP") || IsKeyword(text, "CURRENT_DATE") ||
             IsKeyword(text, "CURRENT_TIME") || IsSQLDateText(text) || IsSQLTimestampText(text) ||
             IsSQLTimeText(text);
    case kTypeBoolean: return IsSQLBooleanText(text);
    case kTypeSmallInt: return IsSmallIntText(text);
    case kTypeInteger: return IsIntegerText(text);
    case kTypeFloat: return IsSQLFloatText(text);
    case kTypeBCD: return IsSQLCurrencyText(text);
    case kTypeWord: return IsWordText(text);
    case kTypeLargeInt: return IsLargeIntText(text);
    default: return true;
  }
}

bool EncodeFieldKeyBytes(uint8_t type, uint16_t physicalSize, uint8_t* value, uint8_t* key,
                         uint32_t locale, bool upperCase) {
  // The size test also keeps physicalSize - 1u below from wrapping round for a field of no bytes.
  if (type == kTypeString && upperCase && physicalSize > 0) {
    const char* text = reinterpret_cast<const char*>(value);
    std::string upper = LocaleUpperCase(locale, std::string_view(text, strnlen(text, physicalSize)));
    // One byte stays free for the terminator, so a field of 5 bytes keeps at most 4 bytes of text.
    upper = Utf8Cut(upper, physicalSize - 1u);
    std::memcpy(value, upper.data(), upper.size());
    // Clears the whole tail, so no bytes of the former text remain behind the new one.
    std::memset(value + upper.size(), 0, physicalSize - upper.size());
  }
  return EncodeValueKey(type, std::span<const uint8_t>(value, physicalSize),
                        std::span<uint8_t>(key, FieldKeySize(type, physicalSize)), locale, false);
}

}  // namespace brdb
