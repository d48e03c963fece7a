// The plain text of a stored value as the SQL runner prints it: NULL as
// "NULL"; text as stored with TAB, newline, CR and backslash written \t
// \n \r \\; integers in decimal; FLOAT in the shortest text that reads
// back to the same double; DECIMAL and MONEY in plain decimal with the
// field's scale; BOOLEAN as TRUE/FALSE; DATE yyyy-mm-dd, TIME
// hh:mm:ss.zzz, TIMESTAMP yyyy-mm-dd hh:mm:ss.zzz; BLOB (not memo) and
// BYTES as hexadecimal after "0x".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brdb {

class TDataCursor;

// The text of field fieldNo (a cursor position, 1-based) of record, a
// record buffer of cursor. A BLOB is read through the cursor and released
// again.
std::string SqlFieldValueText(TDataCursor& cursor, int32_t fieldNo, uint8_t* record);

// Text with TAB, newline, CR and backslash escaped.
std::string EscapeSqlText(std::string_view text);

}  // namespace brdb
