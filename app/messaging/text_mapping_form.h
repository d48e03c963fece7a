// TfrmTextMapping, the delimited-text mapping dialog ("Delimited Text
// Mapping") over TTextMappingLogic: the separator, whether the first row
// holds the column names, the column of each staging field, the first
// rows of the file, "OK" and "Cancel".
#pragma once

#include <optional>

#include "app/messaging/text_mapping_logic.h"
#include "ui/kit_dialog.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QTableWidget;

namespace brask::messaging {

class TfrmTextMapping : public ui::TKitDialog {
 public:
  explicit TfrmTextMapping(const std::string& path, QWidget* parent = nullptr);

  TTextMappingLogic& Logic() { return logic_; }

  QComboBox* cboSeparator;
  QCheckBox* chkHeader;
  QComboBox* cboColumns[4];  // company, contact, e-mail, hand phone
  QTableWidget* grdPreview;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

  // Shows the dialog for path; the mapping when it was accepted.
  static std::optional<TTextMapping> Ask(const std::string& path, QWidget* parent = nullptr);

 private:
  void Refill();

  TTextMappingLogic logic_;
  bool filling_ = false;
};

}  // namespace brask::messaging
