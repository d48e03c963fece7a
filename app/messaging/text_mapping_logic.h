// The rules of the delimited-text mapping dialog of the import from other
// sources: how "IMPORT.TXT" is read (its separator, whether its first row
// holds column names) and which of its columns (Field1, Field2, ...) fill
// the staging table's company, contact, e-mail and hand phone. The first
// rows are shown as read with the current settings.
#pragma once

#include <string>
#include <vector>

#include "app/messaging/other_import.h"

namespace brask::messaging {

class TTextMappingLogic {
 public:
  // The separators offered, in order: comma, semicolon, tab.
  static const std::vector<std::pair<std::string, char>>& Separators();

  explicit TTextMappingLogic(std::string path);

  const std::string& Path() const { return path_; }
  const TTextMapping& Mapping() const { return mapping_; }
  void SetSeparator(char separator);
  void SetHeaderRow(bool on) { mapping_.HeaderRow = on; }
  // target: 0 company, 1 contact, 2 e-mail, 3 hand phone; column: 1-based,
  // 0 for none.
  void SetColumn(int target, int column);
  int Column(int target) const;

  // The first rows of the file as read with the current separator (at
  // most kPreviewRows), and the most columns any of them has.
  static constexpr size_t kPreviewRows = 8;
  const std::vector<std::vector<std::string>>& Preview() const { return preview_; }
  int ColumnCount() const { return columns_; }
  // Empty, or why the file could not be read.
  const std::string& Error() const { return error_; }

 private:
  void Read();

  std::string path_;
  TTextMapping mapping_;
  std::vector<std::vector<std::string>> preview_;
  int columns_ = 0;
  std::string error_;
};

}  // namespace brask::messaging
