/*
 * Writes rows as a dBASE III table into a byte sink. DbfColumnsFor turns the fields into checked
 * columns, Begin lays out the header from them, and WriteRow builds each record at the widths and
 * types fixed there. Begin must run first, because the column list, the record length and the
 * header's place in the sink all come from it. Finish must come last: until then the header says
 * zero records, and only Finish puts the running count in its place.
 */
#include "platform/export/dbf_writer.h"

#include <ctime>
#include <limits>

#include "platform/export/text_encoding.h"
#include "platform/export/text_writers.h"

namespace brask::exchange {

namespace {

// With 255 fields of 254 characters a record is 255 * 254 + 1 = 64771 bytes, and the header 32 +
// 32 * 255 + 1 = 8193, so both lengths fit the header's 16-bit slots.
constexpr int kMaxFields = 255;
constexpr int kMaxCharWidth = 254;
constexpr int kMaxNumericWidth = 19;

// Overwrites bytes that must already exist in s, low byte first; bits above the sixteenth are
// dropped.
void PutLE16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void PutLE32(std::string& s, size_t at, uint32_t v) {
  PutLE16(s, at, v & 0xFFFF);
  PutLE16(s, at + 2, v >> 16);
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

DateParts Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  DateParts d;
  d.Year = static_cast<int16_t>(local.tm_year + 1900);
  d.Month = static_cast<uint8_t>(local.tm_mon + 1);
  d.Day = static_cast<uint8_t>(local.tm_mday);
  return d;
}

}  // namespace

std::vector<DbfColumn> DbfColumnsFor(const std::vector<Field>& fields) {
  if (fields.empty()) throw ExchangeError("A dBASE file needs at least one field");
  if (fields.size() > kMaxFields)
    throw ExchangeError("A dBASE file holds at most " + std::to_string(kMaxFields) + " fields");
  std::vector<DbfColumn> columns;
  for (const Field& f : fields) {
    DbfColumn c;
    // The empty test comes first, so Name[0] is read only when there is a character.
    bool valid = !f.Name.empty() && f.Name.size() <= 10 && IsAsciiLetter(f.Name[0]);
    for (char ch : f.Name) {
      valid = valid && (IsAsciiLetter(ch) || (ch >= '0' && ch <= '9') || ch == '_');
      c.Name += Upper(ch);
    }
    if (!valid)
      throw ExchangeError("Field name " + f.Name +
                          " is not a valid dBASE name (1 to 10 letters, digits or underscores, "
                          "beginning with a letter)");
    // Compared after Upper has run, so "City" and "CITY" clash although their field names differ.
    for (const DbfColumn& other : columns)
      if (other.Name == c.Name) throw ExchangeError("Field name " + f.Name + " is used twice");
    c.Source = f.Type;
    const int width = EffectiveWidth(f);
    switch (f.Type) {
      case FieldType::Text:
        c.Type = 'C';
        c.Width = width > kMaxCharWidth ? kMaxCharWidth : width;
        break;
      case FieldType::Integer:
      case FieldType::Float:
        c.Type = 'N';
        c.Width = width > kMaxNumericWidth ? kMaxNumericWidth : width;
        if (f.Type == FieldType::Float && f.Decimals > 0) {
          c.Decimals = f.Decimals;
          // Two characters are kept for a digit and the point: width 5 allows 3 decimals, as in
          // "0.125". Width 1 would give -1, which the next line raises to 0.
          if (c.Decimals > c.Width - 2) c.Decimals = c.Width - 2;
          if (c.Decimals < 0) c.Decimals = 0;
        }
        break;
      case FieldType::Date:
      case FieldType::DateTime:
        c.Type = 'D';
        c.Width = 8;
        break;
      case FieldType::Boolean:
        c.Type = 'L';
        c.Width = 1;
        break;
    }
    columns.push_back(c);
  }
  return columns;
}

void DbfWriter::Begin(const std::vector<Field>& fields) {
  // Throws for unusable fields before anything is written, so the sink gets no partial header.
  columns_ = DbfColumnsFor(fields);
  fields_ = fields;
  DateParts date = updateDate_.IsValid() ? updateDate_ : Today();
  const size_t n = columns_.size();
  // Two fields give 32 + 64 + 1 = 97 bytes; the last one is the CR that ends the descriptors.
  const uint32_t headerLength = static_cast<uint32_t>(32 + 32 * n + 1);
  // Starts at 1 for the deletion flag in front of the fields.
  uint32_t recordLength = 1;
  for (const DbfColumn& c : columns_) recordLength += static_cast<uint32_t>(c.Width);

  std::string header(headerLength, '\0');
  header[0] = 0x03;  // dBASE III without memo
  // The year is one byte counted from 1900: 2024 is stored as 124.
  header[1] = static_cast<char>((date.Year - 1900) & 0xFF);
  header[2] = static_cast<char>(date.Month);
  header[3] = static_cast<char>(date.Day);
  PutLE32(header, 4, 0);  // the record count, written by Finish
  PutLE16(header, 8, headerLength);
  PutLE16(header, 10, recordLength);
  for (size_t i = 0; i < n; ++i) {
    const DbfColumn& c = columns_[i];
    const size_t at = 32 + 32 * i;
    // Replaces as many bytes as it inserts, so later offsets hold. A name has at most 10
    // characters, which leaves a zero byte after it in the 11-byte name slot.
    header.replace(at, c.Name.size(), c.Name);
    header[at + 11] = c.Type;
    header[at + 16] = static_cast<char>(c.Width);
    header[at + 17] = static_cast<char>(c.Decimals);
  }
  header[headerLength - 1] = 0x0D;
  // Taken before the header is written; Finish needs it to find the count when the sink already
  // held bytes.
  start_ = sink_.Size();
  sink_.Write(header);
  record_.reserve(recordLength);
}

// Never returns, which lets WriteRow go on after a call as if the check had passed.
void DbfWriter::Refuse(const DbfColumn& column, const char* what) const {
  throw ExchangeError(std::string("Field ") + column.Name + ": " + what);
}

void DbfWriter::WriteRow(const std::vector<Value>& row) {
  // Stops before the 32-bit count would wrap to zero.
  if (count_ == std::numeric_limits<uint32_t>::max()) throw ExchangeError("A dBASE file holds at most 4294967295 records");
  record_.assign(1, ' ');
  for (size_t i = 0; i < columns_.size(); ++i) {
    const DbfColumn& c = columns_[i];
    const Value& v = row[i];
    const size_t width = static_cast<size_t>(c.Width);
    switch (c.Type) {
      case 'C': {
        const std::string* text = &v.Text;
        if (v.Kind != ValueKind::Text) {
          value_.clear();
          AppendValueText(value_, v, fields_[i]);
          text = &value_;
        }
        // The width counts bytes, not characters: "abcé" is 5 bytes, so at width 4 the cut falls
        // back to "abc" and one blank is added.
        const size_t len = Utf8PrefixLength(*text, width);
        record_.append(*text, 0, len);
        record_.append(width - len, ' ');
        break;
      }
      case 'N': {
        value_.clear();
        if (v.Kind == ValueKind::Integer || v.Kind == ValueKind::Float) {
          AppendNumberText(value_, v, c.Decimals, fields_[i]);
        } else if (v.Kind != ValueKind::Null) {
          Refuse(c, "only a number can be stored in a numeric field");
        }
        // A number is refused rather than cut, since losing digits would change its value. An
        // empty value_, from a null or a float that is not finite, passes and becomes all blanks.
        if (value_.size() > width)
          Refuse(c, ("the value " + value_ + " is wider than the field's " + std::to_string(width) +
                     " characters").c_str());
        record_.append(width - value_.size(), ' ');
        record_ += value_;
        break;
      }
      case 'D': {
        if (v.Kind == ValueKind::Null) {
          record_.append(8, ' ');
          break;
        }
        if (v.Kind != ValueKind::Date && v.Kind != ValueKind::DateTime)
          Refuse(c, "only a date can be stored in a date field");
        if (!v.Date.IsValid()) Refuse(c, "the date is not valid");
        char buf[9];
        int y = v.Date.Year;
        // Fills the year from its last digit, with leading zeros: 987 becomes "0987". IsValid has
        // limited it to four digits.
        for (int k = 3; k >= 0; --k, y /= 10) buf[k] = static_cast<char>('0' + y % 10);
        buf[4] = static_cast<char>('0' + v.Date.Month / 10);
        buf[5] = static_cast<char>('0' + v.Date.Month % 10);
        buf[6] = static_cast<char>('0' + v.Date.Day / 10);
        buf[7] = static_cast<char>('0' + v.Date.Day % 10);
        record_.append(buf, 8);
        break;
      }
      case 'L':
        if (v.Kind == ValueKind::Null) {
          record_ += '?';
        } else if (v.Kind == ValueKind::Boolean) {
          record_ += v.Bool ? 'T' : 'F';
        } else {
          Refuse(c, "only True or False can be stored in a logical field");
        }
        break;
    }
  }
  sink_.Write(record_);
  ++count_;
}

void DbfWriter::Finish() {
  sink_.Write(std::string_view("\x1A", 1));
  std::string count(4, '\0');
  PutLE32(count, 0, count_);
  // The count sits 4 bytes into the header. It is patched before the sink is finished.
  sink_.WriteAt(start_ + 4, count);
  sink_.Finish();
}

}  // namespace brask::exchange
