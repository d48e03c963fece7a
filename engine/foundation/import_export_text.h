// Field values to and from the text of table import and export, with the
// date format, time format and decimal separator chosen for each import or
// export.
//
// The buffer routines work in place on a caller's value buffer: on input
// the buffer holds a zero-terminated text (at most 255 bytes are read) and
// on output the field value in record format, or the reverse for export.
// Each returns true on success and false when the text or value does not
// convert; a field type the routine does not handle gives true with the
// buffer unchanged. A failed import leaves the value of date-time 0
// (1899-12-30 00:00) or the number 0; a failed export leaves an empty text.
// A buffer too small for the value or the text gives false.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/foundation/date_time.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/number_text.h"

namespace brdb {

// Date text under a format such as dd/mm/yyyy or yyyy-mm-dd: the letters
// d, m, y give the order of the parts, the first other character (not a
// blank) separates them. A year of at most two characters is placed by the
// settings' two-digit-year window. Raises "'%s' is not a valid date".
TDateTime TextToDateWithFormat(std::string_view text, std::string_view format,
                               const TFormatSettings& settings = DefaultFormatSettings());
// Time text under a format such as hh:mm:ss.zzz or h:mm AM/PM: the letters
// h, m, s, z give the order of the parts, the first other character
// separates them, the last part may follow a "."; "am"/"pm" in the format
// selects 12-hour reading, where an AM or PM in the text decides (none
// reads as AM). Raises "'%s' is not a valid time".
TDateTime TextToTimeWithFormat(std::string_view text, std::string_view format);
// The date before the first blank and the time after it. Raises "'%s' is
// not a valid date and time" with the whole text when a part, a format or
// a conversion fails.
TDateTime TextToTimestampWithFormats(std::string_view text, std::string_view dateFormat,
                                     std::string_view timeFormat,
                                     const TFormatSettings& settings = DefaultFormatSettings());

// Numbers whose decimals follow the given separator (an empty separator
// means "."); no other separator is accepted. Raise EConvertError.
double TextToFloatWithSeparator(std::string_view text, std::string_view separator);
TCurrency TextToCurrencyWithSeparator(std::string_view text, std::string_view separator);
// The general float text / the currency text with the given separator.
std::string FloatToTextWithSeparator(std::string_view separator, double value);
std::string CurrencyToTextWithSeparator(std::string_view separator, TCurrency value);

// Date (2), time (10) and timestamp (11) fields from SQL literal text:
// the day number (int32), the milliseconds of the day (int32), the
// milliseconds as a double.
bool SQLTextToDateTimeField(std::span<uint8_t> buffer, uint8_t fieldType);
// As above, with the import's formats.
bool ImportTextToDateTimeField(std::span<uint8_t> buffer, uint8_t fieldType, std::string_view dateFormat,
                               std::string_view timeFormat,
                               const TFormatSettings& settings = DefaultFormatSettings());
// A date with dateFormat, a time (on day 1) with timeFormat, a timestamp
// (its milliseconds rounded to a whole number) with dateFormat, one blank
// and timeFormat. The settings give names and AM/PM texts; "/" and ":" of
// the formats are written as they stand, so that the text reads back with
// the same formats.
bool DateTimeFieldToExportText(std::span<uint8_t> buffer, uint8_t fieldType, std::string_view dateFormat,
                               std::string_view timeFormat,
                               const TFormatSettings& settings = DefaultFormatSettings());
// Float (7): the double; BCD (8): the 34-byte BCD with scale decimals.
bool ImportTextToNumericField(std::span<uint8_t> buffer, uint8_t fieldType, uint8_t scale,
                              std::string_view decimalSeparator);
bool NumericFieldToExportText(std::span<uint8_t> buffer, uint8_t fieldType, std::string_view decimalSeparator);

}  // namespace brdb
