// dBASE III tables (.DBF) written by our own code: a 32-byte header, one
// 32-byte descriptor per field, CR, fixed-length records each starting
// with a blank (not deleted), and the end-of-file byte 0x1A. The record
// count is written when the file is finished.
//
// Field names: 1 to 10 ASCII letters, digits or underscores beginning with
// a letter, written in capitals; two fields may not share a name. At most
// 255 fields. Types and what each takes:
//   Text      -> C, width 1..254 (EffectiveWidth, larger widths become 254):
//                any value, as the text formats write it, cut to the width
//                on a character boundary and padded with blanks.
//   Integer   -> N, width 1..19, no decimals: an Integer (or Float) value.
//   Float     -> N, width 1..19, Decimals 0..width-2: a Float or Integer.
//   Date,
//   DateTime  -> D (yyyymmdd): a Date or DateTime value (its date).
//   Boolean   -> L (T/F): a Boolean value.
// A null is blanks (C, N, D) or "?" (L). Any other value, or a number too
// long for its width, is an ExchangeError naming the field: the caller
// converts first (the export turns the postcode's text into its integer,
// so leading zeros go). Texts are stored as their UTF-8 bytes; the header
// names no code page (byte 29 is 0).
#pragma once

#include <string>
#include <vector>

#include "platform/export/export_writer.h"

namespace brask::exchange {

struct DbfColumn {
  std::string Name;  // as written: capitals
  char Type = 'C';
  int Width = 0;
  int Decimals = 0;
  FieldType Source = FieldType::Text;
};

// The dBASE columns the fields become. Throws ExchangeError for a name or
// field list dBASE cannot hold.
std::vector<DbfColumn> DbfColumnsFor(const std::vector<Field>& fields);

class DbfWriter : public ExportWriter {
 public:
  // updateDate: the header's "last update" date; today when invalid.
  DbfWriter(ByteSink& sink, DateParts updateDate) : sink_(sink), updateDate_(updateDate) {}
  void Begin(const std::vector<Field>& fields) override;
  void WriteRow(const std::vector<Value>& row) override;
  void Finish() override;

 private:
  [[noreturn]] void Refuse(const DbfColumn& column, const char* what) const;

  ByteSink& sink_;
  DateParts updateDate_;
  std::vector<Field> fields_;
  std::vector<DbfColumn> columns_;
  std::string record_, value_;
  uint64_t start_ = 0;  // the sink's size when the header began
  uint32_t count_ = 0;
};

}  // namespace brask::exchange
