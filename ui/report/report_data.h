// Where a report's rows come from. The renderer walks one IReportData from
// its first row to its last, reading each row whole (so footers can still
// show the last row of their group after the walk moved on); named extra
// sources (the business's own details) are read once, from their current
// row, when a run starts.
#pragma once

#include <string>
#include <vector>

#include "platform/dataset/variant.h"

namespace brask::data {
class TDataSet;
class TField;
}  // namespace brask::data

namespace brask::ui::report {

class IReportData {
 public:
  virtual ~IReportData() = default;
  // The column names, in the order Read fills a row.
  virtual std::vector<std::string> FieldNames() = 0;
  // Moves to the first row; false when there is none.
  virtual bool First() = 0;
  // Moves on; false when the last row has been passed.
  virtual bool Next() = 0;
  // The current row's values, one per column.
  virtual void Read(std::vector<data::TVariant>& row) = 0;
};

// Rows held in memory (tests, benchmarks, callers with computed rows).
class TMemoryReportData : public IReportData {
 public:
  explicit TMemoryReportData(std::vector<std::string> fields) : fields_(std::move(fields)) {}
  void Add(std::vector<data::TVariant> row) { rows_.push_back(std::move(row)); }
  size_t RowCount() const { return rows_.size(); }

  std::vector<std::string> FieldNames() override { return fields_; }
  bool First() override {
    pos_ = 0;
    return !rows_.empty();
  }
  bool Next() override { return ++pos_ < rows_.size(); }
  void Read(std::vector<data::TVariant>& row) override;

 private:
  std::vector<std::string> fields_;
  std::vector<std::vector<data::TVariant>> rows_;
  size_t pos_ = 0;
};

// The rows of a dataset (a query of the data modules). A closed dataset is
// opened by First; the walk leaves it open where it ended, and the caller
// closes it. The dataset must outlive this object.
class TDataSetReportData : public IReportData {
 public:
  explicit TDataSetReportData(data::TDataSet& dataSet) : data_set_(dataSet) {}
  data::TDataSet& DataSet() const { return data_set_; }

  std::vector<std::string> FieldNames() override;
  bool First() override;
  bool Next() override;
  void Read(std::vector<data::TVariant>& row) override;

 private:
  void BindFields();

  data::TDataSet& data_set_;
  std::vector<data::TField*> fields_;
};

}  // namespace brask::ui::report
