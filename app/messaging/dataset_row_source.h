// TDataSetRowSource: the rows of an open dataset (a query's result, a
// table) as the export writers read them (exchange::RowSource), one
// column per named field, each typed after the export catalogue:
//
//   Text      the field's text (AsString), or null;
//   Integer   a numeric field's integer; a text field's text, or with
//             TextToInteger its SafeStrToInt (the dBASE format, whose
//             number columns take numbers only: leading zeros go);
//   Date      the field's date (no time), or null;
//   DateTime  the field's date and time;
//   Boolean   the field's boolean, or null;
//   Float     the field's number.
//
// The dataset is walked from its first row; its position is the
// source's.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/export/export_writer.h"

namespace brask::data {
class TDataSet;
class TField;
}  // namespace brask::data

namespace brask::messaging {

class TDataSetRowSource : public exchange::RowSource {
 public:
  // fields[i].Name names the dataset's field of column i. Throws the
  // dataset's error for a name it lacks.
  TDataSetRowSource(data::TDataSet& dataset, std::vector<exchange::Field> fields, bool textToInteger = false);

  const std::vector<exchange::Field>& Fields() const override { return fields_; }
  bool Next(std::vector<exchange::Value>& row) override;
  // Rows handed out so far.
  int64_t Count() const { return count_; }
  // Column target takes the value of column from in each row where that
  // value is not null and not an empty text (a contact's direct line in
  // place of the company's).
  void Substitute(size_t target, size_t from) { substitutions_.emplace_back(target, from); }

 private:
  void Read(size_t column, exchange::Value& value);

  data::TDataSet& dataset_;
  std::vector<exchange::Field> fields_;
  std::vector<data::TField*> source_;
  bool textToInteger_;
  std::vector<std::pair<size_t, size_t>> substitutions_;
  bool started_ = false;
  int64_t count_ = 0;
};

// The catalogue's type letter ("S" text, "I" integer, "D" date, "L"
// boolean; anything else text) as a column type.
exchange::FieldType CatalogueFieldType(const std::string& letter);

}  // namespace brask::messaging
