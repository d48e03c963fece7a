// Excel 97-2003 workbooks (BIFF8 records in a compound document), written
// by our own small writer, so that a file named .XLS opens in spreadsheet
// programs as the format its name promises.
//
// The workbook holds one sheet: a title row of the field names (in bold)
// when asked for, then one row per row written. Cells are typed: texts as
// shared strings, integers and floats as numbers, dates and date-times as
// numbers with the formats "dd/mm/yyyy" and "dd/mm/yyyy hh:mm:ss",
// booleans as boolean cells. A null, an empty text and a float that is no
// number leave the cell empty. A date before 1 March 1900, which the
// format's day numbers cannot hold, is written as its "dd/mm/yyyy" text;
// a text longer than a cell holds (32767 UTF-16 units) is cut.
//
// Limits of the format: 256 columns (more is an ExchangeError) and 65536
// rows per sheet. Rows beyond a sheet go on to a further sheet, named
// after the first with " (2)", " (3)", ..., each with its own title row,
// so no row is ever dropped.
//
// The cells are gathered in memory (about 20 bytes a cell plus each
// distinct text once) and the file is written by Finish, since the
// workbook's shared-string table comes before the sheets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export/export_writer.h"

namespace brask::exchange {

class XlsWriter : public ExportWriter {
 public:
  // sheetName: 1 to 31 characters, none of : \ / ? * [ ] (checked by
  // Begin).
  XlsWriter(ByteSink& sink, std::string sheetName, bool titleRow);
  ~XlsWriter() override;

  void Begin(const std::vector<Field>& fields) override;
  void WriteRow(const std::vector<Value>& row) override;
  void Finish() override;

 private:
  class SharedStrings;
  struct Sheet {
    std::string Name;
    std::string Cells;  // cell records
    uint32_t Rows = 0;  // rows used, the title row included
  };
  void StartSheet();
  void AddText(uint16_t col, std::string_view text, uint16_t xf);
  std::string Globals(const std::vector<uint32_t>& sheetSizes) const;

  ByteSink& sink_;
  std::string sheetName_;
  bool titleRow_;
  std::vector<Field> fields_;
  std::vector<Sheet> sheets_;
  std::unique_ptr<SharedStrings> strings_;
  std::string scratch_;
};

// True when name can name a sheet: 1 to 31 UTF-16 units, none of
// : \ / ? * [ ], not beginning or ending with an apostrophe.
bool IsValidSheetName(const std::string& name);

}  // namespace brask::exchange
