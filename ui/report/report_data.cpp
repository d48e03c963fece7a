/*
 * Serves report rows from memory or from a dataset through the same First, Next and Read walk. The
 * dataset reader keeps field pointers that FieldNames and First collect afresh, so one of them
 * must run before Read.
 */
#include "ui/report/report_data.h"

#include "platform/dataset/data_set.h"
#include "platform/dataset/field.h"

namespace brask::ui::report {

void TMemoryReportData::Read(std::vector<data::TVariant>& row) {
  // Starts from all Nulls, so a short row is padded and a long one cut: with three fields, a row
  // of two values reads as those two and Null.
  row.assign(fields_.size(), data::TVariant::Null());
  if (pos_ >= rows_.size()) return;
  const auto& source = rows_[pos_];
  for (size_t i = 0; i < row.size() && i < source.size(); ++i) row[i] = source[i];
}

void TDataSetReportData::BindFields() {
  if (!data_set_.Active()) data_set_.Open();
  fields_.clear();
  for (int i = 0; i < data_set_.FieldCount(); ++i) fields_.push_back(data_set_.Fields(i));
}

std::vector<std::string> TDataSetReportData::FieldNames() {
  BindFields();
  std::vector<std::string> names;
  for (data::TField* f : fields_) names.push_back(f->FieldName());
  return names;
}

bool TDataSetReportData::First() {
  BindFields();
  data_set_.First();
  return !data_set_.Eof();
}

bool TDataSetReportData::Next() {
  data_set_.Next();
  return !data_set_.Eof();
}

void TDataSetReportData::Read(std::vector<data::TVariant>& row) {
  row.resize(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) row[i] = fields_[i]->IsNull() ? data::TVariant::Null() : fields_[i]->Value();
}

}  // namespace brask::ui::report
