// The export writers and the row source they read.
//
// A writer is pushed a file's fields once (Begin), then its rows one by
// one (WriteRow), then Finish, which completes the file and finishes the
// sink. ExportRows drives a writer from a RowSource (pull), which is what
// the export window does with its query; the reports window pushes rows
// itself.
//
// Values and fields: a value is written after its own kind (a text value
// in an Integer field of the tab format is written as that text); the
// field's type decides the alignment of the fixed-width format and the
// column type of the dBASE format, which takes only values it can store
// (see dbf_writer.h). A null, and a float that is no number or infinite,
// is an empty value. An invalid date (DateParts::IsValid) is an error.
//
// Every writer throws ExchangeError, with a message for the user, when a
// field or value cannot be written or the sink fails; the sink then holds
// what was written so far.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/export/byte_sink.h"
#include "platform/export/value.h"

namespace brask::exchange {

class RowSource {
 public:
  virtual ~RowSource() = default;
  // The columns, fixed for the source's life.
  virtual const std::vector<Field>& Fields() const = 0;
  // Fills row (resized to Fields().size()) with the next row's values;
  // false when there is none. The row is the caller's and is reused from
  // call to call, so a source can refill it without allocating.
  virtual bool Next(std::vector<Value>& row) = 0;
};

// Rows held in memory: tests, benchmarks, small exports.
class VectorRowSource : public RowSource {
 public:
  VectorRowSource(std::vector<Field> fields, std::vector<std::vector<Value>> rows)
      : fields_(std::move(fields)), rows_(std::move(rows)) {}
  const std::vector<Field>& Fields() const override { return fields_; }
  bool Next(std::vector<Value>& row) override {
    if (next_ >= rows_.size()) return false;
    row = rows_[next_++];
    row.resize(fields_.size());
    return true;
  }
  void Rewind() { next_ = 0; }

 private:
  std::vector<Field> fields_;
  std::vector<std::vector<Value>> rows_;
  size_t next_ = 0;
};

class ExportWriter {
 public:
  ExportWriter() = default;
  ExportWriter(const ExportWriter&) = delete;
  ExportWriter& operator=(const ExportWriter&) = delete;
  virtual ~ExportWriter() = default;

  // REQUIRES: called once, before any row. Throws when the fields cannot
  // make a file of this format (a dBASE name too long, too many columns).
  virtual void Begin(const std::vector<Field>& fields) = 0;
  // REQUIRES: row.size() == the number of fields.
  virtual void WriteRow(const std::vector<Value>& row) = 0;
  // Completes the file and finishes the sink.
  virtual void Finish() = 0;
};

enum class ExportFormat { Tab, Comma, Sdf, Dbf, Xls };

struct ExportOptions {
  // dBASE: the "last update" date of the header; the local date of today
  // when invalid (the default).
  DateParts DbfUpdateDate;
  // Excel: the sheet's name (at most 31 characters, none of : \ / ? * [ ]).
  // Rows beyond what one sheet holds go on further sheets named after it.
  std::string SheetName = "Sheet1";
  // Excel: the first row holds the field names.
  bool TitleRow = true;
};

// The writer of one format over sink. The sink must outlive the writer.
std::unique_ptr<ExportWriter> MakeExportWriter(ExportFormat format, ByteSink& sink,
                                               const ExportOptions& options = {});

// Begin with the source's fields, every row, Finish. progress, when set,
// is called after each row with the number of rows written so far.
// Returns the number of rows written.
int64_t ExportRows(RowSource& source, ExportWriter& writer,
                   const std::function<void(int64_t)>& progress = {});

// The whole export in one call: the file at path created (or emptied),
// every row of source written in format, the file completed. Returns the
// number of rows. On an ExchangeError the file keeps what was written.
int64_t ExportToFile(ExportFormat format, const std::string& path, RowSource& source,
                     const ExportOptions& options = {}, const std::function<void(int64_t)>& progress = {});

}  // namespace brask::exchange
