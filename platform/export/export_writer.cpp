/*
 * Picks the writer for a format and runs an export from start to end. ExportToFile opens the file
 * sink, has MakeExportWriter build the writer over it, and passes both on to ExportRows, which
 * pulls rows from the source and pushes them to the writer. An exception on the way leaves the
 * loop at once, so Finish is not called.
 */
#include "platform/export/export_writer.h"

#include "platform/export/dbf_writer.h"
#include "platform/export/text_writers.h"
#include "platform/export/xls_writer.h"

namespace brask::exchange {

std::unique_ptr<ExportWriter> MakeExportWriter(ExportFormat format, ByteSink& sink, const ExportOptions& options) {
  switch (format) {
    case ExportFormat::Tab: return std::make_unique<TabWriter>(sink);
    case ExportFormat::Comma: return std::make_unique<CommaWriter>(sink);
    case ExportFormat::Sdf: return std::make_unique<SdfWriter>(sink);
    case ExportFormat::Dbf: return std::make_unique<DbfWriter>(sink, options.DbfUpdateDate);
    case ExportFormat::Xls: return std::make_unique<XlsWriter>(sink, options.SheetName, options.TitleRow);
  }
  return nullptr;
}

int64_t ExportRows(RowSource& source, ExportWriter& writer, const std::function<void(int64_t)>& progress) {
  const size_t n = source.Fields().size();
  writer.Begin(source.Fields());
  std::vector<Value> row(n);
  int64_t count = 0;
  while (source.Next(row)) {
    // Writers index the row by field number without a check, so its size is restored after each
    // Next.
    row.resize(n);
    writer.WriteRow(row);
    ++count;
    if (progress) progress(count);
  }
  writer.Finish();
  return count;
}

int64_t ExportToFile(ExportFormat format, const std::string& path, RowSource& source, const ExportOptions& options,
                     const std::function<void(int64_t)>& progress) {
  // Declared before the writer, so it is destroyed after it; the writer keeps a reference to it.
  FileSink sink(path);
  auto writer = MakeExportWriter(format, sink, options);
  return ExportRows(source, *writer, progress);
}

}  // namespace brask::exchange
