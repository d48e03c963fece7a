/*
 * Holds the chosen mapping and a preview of the file's first rows. The constructor and each change
 * of separator read the file again, while header and column choices only change the mapping.
 */
#include "app/messaging/text_mapping_logic.h"

#include <algorithm>
#include <exception>

#include "platform/export/csv_reader.h"

namespace brask::messaging {

const std::vector<std::pair<std::string, char>>& TTextMappingLogic::Separators() {
  static const std::vector<std::pair<std::string, char>> list = {{"Comma", ','}, {"Semicolon", ';'}, {"Tab", '\t'}};
  return list;
}

TTextMappingLogic::TTextMappingLogic(std::string path) : path_(std::move(path)) { Read(); }

void TTextMappingLogic::SetSeparator(char separator) {
  mapping_.Separator = separator;
  Read();
}

void TTextMappingLogic::SetColumn(int target, int column) {
  // A negative column, such as the index of an empty combo box, counts as 0, no column. There is
  // no upper limit here.
  column = std::max(0, column);
  switch (target) {
    case 0:
      mapping_.Company = column;
      break;
    case 1:
      mapping_.Contact = column;
      break;
    case 2:
      mapping_.Email = column;
      break;
    case 3:
      mapping_.Handphone = column;
      break;
    default:
      break;
  }
}

int TTextMappingLogic::Column(int target) const {
  switch (target) {
    case 0:
      return mapping_.Company;
    case 1:
      return mapping_.Contact;
    case 2:
      return mapping_.Email;
    case 3:
      return mapping_.Handphone;
    default:
      return 0;
  }
}

// Everything is reset first, so nothing of an earlier read survives a failure. Rows of 3, 5 and 4
// fields give a column count of 5.
void TTextMappingLogic::Read() {
  preview_.clear();
  columns_ = 0;
  error_.clear();
  try {
    exchange::CsvOptions options;
    options.Separator = mapping_.Separator;
    exchange::CsvReader reader(path_, options);
    std::vector<std::string> fields;
    // The size is tested first, so no row is fetched once the preview is full.
    while (preview_.size() < kPreviewRows && reader.Next(fields)) {
      columns_ = std::max(columns_, static_cast<int>(fields.size()));
      preview_.push_back(fields);
    }
  } catch (const std::exception& e) {
    error_ = e.what();
  }
}

}  // namespace brask::messaging
