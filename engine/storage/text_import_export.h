// Import of delimited text into a table and export of a table's visible
// records as delimited text.
//
// A line holds one record: its values separated by the delimiter and
// ended by CR LF (a bare LF is accepted on import). Values may be quoted
// with double or single quotes (a doubled quote inside stands for one); a
// quoted value cannot span lines. Export quotes string values only (with
// double quotes, inner double quotes doubled) and writes a null, a BLOB or
// a memo as nothing between two delimiters; import leaves a column that
// has no value at the field's default and sets BLOB columns to null.
//
// The field list has up to 1024 entries, each a field definition of the
// table's fields (matched by name) or an empty entry (empty name), which
// skips that column on import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/table_rows.h"

namespace brdb {

class TFileRegistries;

inline constexpr size_t kMaxTransferFields = 1024;
// Text is read and written in blocks of this size; an import line must
// fit in one block.
inline constexpr size_t kTextBlockSize = 65536;
// Characters of one value text that are converted.
inline constexpr size_t kMaxTransferValueLength = 512;

struct TTextTransferOptions {
  char Delimiter = ',';
  // Import: the first line names the fields (the field list must then be
  // empty; it is built from the names). Export: the first line is written
  // with the field names.
  bool Headers = false;
  std::string DateFormat = "yyyy-mm-dd";  // at most 255 characters
  std::string TimeFormat = "hh:mm:ss";
  std::string DecimalSeparator = ".";  // one character
  TTransferProgress Progress;
};

// Where import text comes from: Read fills up to count bytes and answers
// how many it gave (fewer only at the end); Size is the total (progress).
struct TTextInput {
  std::function<size_t(char* buffer, size_t count)> Read;
  uint64_t Size = 0;
};
// Where export text goes; raises on failure.
using TTextOutput = std::function<void(const char* data, size_t count)>;

// Imports the text into sink, one AppendRecord (new identity) per line
// with data; answers the number of records appended. Records appended
// before a failure stay. Text errors are BRDB_IMPORTERROR "An error occurred during
// the import into the table '%s' - %s" with the line and column:
// "No fields specified in import data" (no field list and no header line,
// or an empty header line), "Invalid number of fields in import data", a
// missing line feed after a carriage return, "Invalid expression ...
// found in import data" for a value that does not convert, a NUL byte or a
// line longer than a block. A header name or field entry the sink lacks
// is BRDB_OUTOFRANGE. Record-level errors of the sink propagate.
uint64_t ImportTableText(ITableRowSink& sink, const TTextInput& input, std::vector<TFieldDefinition> fields,
                         const TTextTransferOptions& options);

// Writes the source's visible records (SetToBegin, GetNextRecord) as
// text; answers the number of record lines (a header line not counted).
// An empty field list raises BRDB_EXPORTERROR "An error occurred during the export
// from the table '%s' - %s" with "No fields specified for export data"; a
// value that cannot be written raises BRDB_EXPORTERROR with "Error exporting data
// value" and the field's name; a field entry the source lacks is BRDB_OUTOFRANGE.
uint64_t ExportTableText(ITableRowSource& source, const TTextOutput& output,
                         const std::vector<TFieldDefinition>& fields, const TTextTransferOptions& options);

// The same over a file of the engine's file layer (inMemory: the file of
// the in-memory database). Export creates the file, replacing one that
// exists. File errors are those of the file layer.
uint64_t ImportTableFile(ITableRowSink& sink, TFileRegistries& registries, const std::string& fileName,
                         bool inMemory, std::vector<TFieldDefinition> fields, const TTextTransferOptions& options);
uint64_t ExportTableFile(ITableRowSource& source, TFileRegistries& registries, const std::string& fileName,
                         bool inMemory, const std::vector<TFieldDefinition>& fields,
                         const TTextTransferOptions& options);

}  // namespace brdb
