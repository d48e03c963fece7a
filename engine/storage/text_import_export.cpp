/*
 * Moves table rows to and from delimited text, with an optional header line. Import reads
 * fixed-size blocks, carries an unfinished last line over to the next block, and turns tokens into
 * field values of the sink's current record, which is appended at the end of each line that holds
 * data. Export walks the source's records, converts each value to text and gathers the output in
 * blocks. Both directions first resolve the field list to field numbers of the table, where an
 * entry without a name keeps its column but has no field. The file variants wrap an engine file
 * around the same two routines.
 */
#include "engine/storage/text_import_export.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/import_export_text.h"
#include "engine/foundation/import_parser.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/value_conversion.h"
#include "engine/storage/engine_file.h"

namespace brdb {

namespace {

// Scratch for one value: the largest value, or a text of 512 characters,
// and whatever a conversion writes behind them.
constexpr size_t kValueScratch = 1024;

// An entry without a name stands for a column that is present in the text but belongs to no field:
// import passes over its values, export writes nothing between its delimiters.
bool IsEmptyEntry(const TFieldDefinition& def) { return def.Name.empty(); }

// Uses BRDB_OUTOFRANGE rather than the import error code, so Scan passes it on without adding line
// numbers to it.
[[noreturn]] void RaiseFieldNotFound(const std::string& field, const std::string& table) {
  TErrorContext ctx;
  ctx.Code = BRDB_OUTOFRANGE;
  ctx.Field = field;
  ctx.Table = table;
  RaiseEngineError(std::move(ctx));
}

bool IsDateTimeType(uint8_t t) { return t == kTypeDate || t == kTypeTime || t == kTypeTimestamp; }
bool IsNumericType(uint8_t t) { return t == kTypeFloat || t == kTypeBCD; }

// State of one import run. Run works once per object: the row count, the line base and the header
// flag are not reset when it starts.
class TTextImporter {
 public:
  // The sink, the input and the options are held by reference and must outlive the importer; only
  // the field list is taken over.
  TTextImporter(ITableRowSink& sink, const TTextInput& input, std::vector<TFieldDefinition> fields,
                const TTextTransferOptions& options)
      : sink_(sink), input_(input), entries_(std::move(fields)), options_(options), table_(sink.TableName()),
        reporter_(options.Progress) {
    parser_.Delimiter = options.Delimiter;
    parser_.ErrorCode = BRDB_IMPORTERROR;
    parser_.TableName = table_;
    parser_.Context = "import data";
  }

  uint64_t Run() {
    if (entries_.size() > kMaxTransferFields) {
      parser_.SetText({});
      parser_.RaiseParseError("Invalid number of fields");
    }
    fieldCount_ = entries_.size();
    // Starting at -1 lets entries without a name keep that value, which Value later reads as "skip
    // this column".
    targets_.assign(entries_.size(), -1);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (IsEmptyEntry(entries_[i])) continue;
      targets_[i] = FindRowField(sink_.Fields(), entries_[i].Name);
      if (targets_[i] < 0) RaiseFieldNotFound(entries_[i].Name, table_);
    }
    // Prepares the record for the first line; EndLine does the same for each following one. Fields
    // for which a line has no value keep what InitRecord gave them.
    sink_.InitRecord();
    buffer_.assign(kTextBlockSize, '\0');
    size_t tail = 0;
    uint64_t bytesRead = 0;
    for (bool last = false; !last;) {
      // A carried-over tail is shorter than the block, because at least one line feed was consumed
      // before it, so at least one byte is requested here.
      const size_t want = kTextBlockSize - tail;
      size_t got = input_.Read ? input_.Read(buffer_.data() + tail, want) : 0;
      if (got > want) got = want;
      bytesRead += got;
      // A read that returns less than was asked for counts as the end of the input, so a Read
      // callback must fill the whole request until its data runs out.
      last = got < want;
      const size_t length = tail + got;
      // Only whole lines are scanned; the unfinished last line moves to
      // the front of the next block.
      size_t scanLength = length;
      // Cuts after the last line feed. If an 8-byte block held "ab\ncd\nef", 6 bytes would be
      // scanned, "ef" would move to the front, and the next read would ask for 6 bytes. The cut
      // also keeps a CR LF pair from being split over two blocks. A full block without a line feed
      // cannot be continued and is an error.
      if (!last) {
        const void* lf = nullptr;
        for (size_t i = length; i > 0; --i) {
          if (buffer_[i - 1] == '\n') {
            lf = &buffer_[i - 1];
            break;
          }
        }
        if (lf == nullptr) OverlongLine(length);
        scanLength = static_cast<size_t>(static_cast<const char*>(lf) - buffer_.data()) + 1;
      }
      // True comes back only for the last block, so nothing has to be carried over after it.
      if (ScanBlock(std::string_view(buffer_.data(), scanLength), last)) break;
      tail = length - scanLength;
      // Source and target can overlap when the tail is longer than the scanned part, hence
      // memmove.
      std::memmove(buffer_.data(), buffer_.data() + scanLength, tail);
      reporter_.Report(bytesRead, input_.Size);
    }
    reporter_.Finish();
    return imported_;
  }

 private:
  // Errors of the scanner count lines from the start of its block; the
  // lines of earlier blocks are added here.
  template <class F>
  auto Scan(F f) {
    try {
      return f();
    } catch (const EBRDBEngineError& e) {
      if (e.ErrorCode() != BRDB_IMPORTERROR || lineBase_ == 0) throw;
      TErrorContext ctx = e.Context();
      ctx.Line += lineBase_;
      RaiseEngineError(std::move(ctx));
    }
  }

  // Scans the first token of the block so that the error raised next has a token to refer to.
  // Running inside Scan gives it the line number within the whole text.
  [[noreturn]] void OverlongLine(size_t length) {
    parser_.SetText(std::string_view(buffer_.data(), length));
    Scan([&] {
      parser_.NextToken();
      parser_.InvalidTokenError();
      return 0;
    });
    std::abort();  // not reached: InvalidTokenError raises
  }

  bool FirstHeaderLine() const { return firstLine_ && options_.Headers; }

  // Closes one line. A blank line adds no record, but a blank header line is an error because it
  // names no columns. The header test must come before firstLine_ is cleared, or the header itself
  // would be appended as a row.
  void EndLine() {
    if (hasData_) {
      if (!FirstHeaderLine()) Append();
    } else if (FirstHeaderLine()) {
      parser_.RaiseParseError("No fields specified");
    }
    parser_.NextLine();
    ++linesInBlock_;
    firstLine_ = false;
    sink_.InitRecord();
    column_ = 0;
    hasData_ = false;
  }

  void Append() {
    sink_.AppendRecord(false);
    ++imported_;
  }

  // Scans the lines of one block; true when the end of the text was met.
  bool ScanBlock(std::string_view text, bool last) {
    parser_.SetText(text);
    linesInBlock_ = 0;
    const bool hasNul = std::memchr(text.data(), '\0', text.size()) != nullptr;
    bool done = Scan([&] {
      int token = parser_.NextToken();
      // Columns come either from the caller's list or from the header line. With neither, the
      // import fails even when the text is empty.
      if (fieldCount_ == 0 && !options_.Headers) parser_.RaiseParseError("No fields specified");
      for (;;) {
        // A carriage return is accepted only directly before a line feed; a line feed alone also
        // ends a line.
        if (token == '\r') {
          if (parser_.NextToken() != '\n') parser_.ExpectedCharError('\n');
          EndLine();
        } else if (token == '\n') {
          EndLine();
        } else if (token == importtok::End) {
          // A NUL byte ends the scanner's text early: the rest would be lost.
          if (hasNul) parser_.InvalidTokenError();
          if (!last) return false;
          // The last line may lack its line end, in which case EndLine never ran for it and its
          // record is appended here. A text that consists of a header alone yields no rows.
          if (hasData_ && !FirstHeaderLine()) Append();
          return true;
        } else if (token == static_cast<unsigned char>(options_.Delimiter)) {
          // A delimiter alone makes the line count as data, so a line of nothing but delimiters
          // still adds a record.
          hasData_ = true;
          ++column_;
        } else {
          Value();
        }
        token = parser_.NextToken();
      }
    });
    // Added only after the block is scanned: during the scan the parser counts these lines itself,
    // and Scan would count them twice.
    lineBase_ += linesInBlock_;
    return done;
  }

  // Handles one value token at the current column: a field name in the header line, otherwise data
  // that is converted in scratch_ to the field's own format and handed to the sink.
  void Value() {
    if (FirstHeaderLine()) {
      if (column_ >= kMaxTransferFields) parser_.RaiseParseError("Invalid number of fields");
      hasData_ = true;
      const std::string name = parser_.GetTokenString();
      const int target = FindRowField(sink_.Fields(), name);
      if (target < 0) RaiseFieldNotFound(name, table_);
      // Grows the list up to this column. With no caller's list, the header "A,,C" gives three
      // entries whose middle target is -1. With a list, a header name replaces the entry in its
      // column, and entries the header does not name keep their field.
      if (entries_.size() <= column_) {
        entries_.resize(column_ + 1);
        targets_.resize(column_ + 1, -1);
      }
      entries_[column_] = sink_.Fields()[static_cast<size_t>(target)];
      targets_[column_] = target;
      // Columns left empty in the header line are skipped, not shifted.
      fieldCount_ = std::max(fieldCount_, column_ + 1);
      return;
    }
    if (column_ >= fieldCount_) parser_.RaiseParseError("Invalid number of fields");
    if (targets_[column_] < 0) return;
    hasData_ = true;
    const size_t field = static_cast<size_t>(targets_[column_]);
    const TFieldDefinition& def = sink_.Fields()[field];
    // BLOB contents are not imported from text; the field is set to null whatever the column
    // holds.
    if (def.DataType == kTypeBlob) {
      sink_.SetFieldNull(field);
      return;
    }
    std::string text = parser_.GetTokenString();
    // Limits the text before it is copied, so it fits the scratch buffer, and cuts between
    // characters rather than inside one.
    text.resize(Utf8CutPoint(text, kMaxTransferValueLength));
    const size_t capacity = std::max<size_t>(kValueScratch, def.PhysicalSize + 1u);
    // Zero-filling ends the copied text with a NUL and clears what an earlier, longer value left
    // behind. The conversions below work in place on this buffer.
    scratch_.assign(capacity, 0);
    std::memcpy(scratch_.data(), text.data(), text.size());
    std::span<uint8_t> buf(scratch_.data(), scratch_.size());
    bool ok;
    if (IsDateTimeType(def.DataType)) {
      ok = ImportTextToDateTimeField(buf, def.DataType, options_.DateFormat, options_.TimeFormat);
    } else if (IsNumericType(def.DataType)) {
      ok = ImportTextToNumericField(buf, def.DataType, def.Scale, options_.DecimalSeparator);
    } else if (def.DataType == kTypeString) {
      // Cut to the field on a character boundary.
      const size_t keep = def.PhysicalSize > 0 ? Utf8CutPoint(text, def.PhysicalSize - 1u) : 0;
      std::memset(scratch_.data() + keep, 0, capacity - keep);
      ok = true;
    } else {
      // The source size counts the terminating NUL, hence the + 1.
      ok = ConvertFieldValue(kTypeString, static_cast<uint16_t>(text.size() + 1), 0, def.DataType,
                             def.PhysicalSize, def.PhysicalScale, scratch_.data(), scratch_.size());
    }
    if (!ok) parser_.InvalidTokenError();
    sink_.SetFieldData(field, scratch_.data());
  }

  ITableRowSink& sink_;
  const TTextInput& input_;
  std::vector<TFieldDefinition> entries_;
  std::vector<int> targets_;  // sink field of each entry, -1 for an empty entry
  const TTextTransferOptions& options_;
  std::string table_;
  TProgressReporter reporter_;
  TImportParser parser_;
  std::vector<char> buffer_;
  std::vector<uint8_t> scratch_;
  // Number of columns a data line may fill, from the caller's list or extended by the header line.
  // A value beyond it is an error.
  size_t fieldCount_ = 0;
  size_t column_ = 0;
  bool firstLine_ = true;
  // Whether the current line held a delimiter or a value for a field; decides whether EndLine
  // appends the record.
  bool hasData_ = false;
  uint64_t imported_ = 0;
  // Lines in the blocks already scanned, added to the parser's line numbers by Scan.
  int32_t lineBase_ = 0;
  int32_t linesInBlock_ = 0;
};

[[noreturn]] void RaiseExportError(const std::string& table, const std::string& text,
                                   const std::string& field = {}) {
  TErrorContext ctx;
  ctx.Code = BRDB_EXPORTERROR;
  ctx.Table = table;
  ctx.Message = text;
  ctx.Field = field;
  RaiseEngineError(std::move(ctx));
}

// The export text of one value of the current record.
std::string ExportValue(const TFieldDefinition& def, const uint8_t* record, size_t recordSize,
                        const TTextTransferOptions& options, const std::string& table) {
  // A field takes one flag byte plus its data, so offset 20 with size 4 needs a record of at least
  // 25 bytes. The test must precede any access to the slot; it also catches a missing record,
  // which arrives with size 0.
  if (static_cast<size_t>(def.Offset) + 1 + def.PhysicalSize > recordSize)
    RaiseEngineError(BRDB_FILECORRUPT, table);
  const uint8_t* slot = record + def.Offset;
  // A flag byte of 0 marks a null. Nulls and BLOBs give empty text, while an empty string value is
  // written as two quotes, so the two stay distinct in the output.
  if (slot[0] == 0 || def.DataType == kTypeBlob) return {};
  std::vector<uint8_t> buf(std::max<size_t>(kValueScratch, def.PhysicalSize + 1u), 0);
  std::memcpy(buf.data(), slot + 1, def.PhysicalSize);
  bool ok;
  if (IsNumericType(def.DataType)) {
    ok = NumericFieldToExportText(buf, def.DataType, options.DecimalSeparator);
  } else if (IsDateTimeType(def.DataType)) {
    ok = DateTimeFieldToExportText(buf, def.DataType, options.DateFormat, options.TimeFormat);
  } else {
    ok = ConvertFieldValue(def.DataType, def.PhysicalSize, def.PhysicalScale, kTypeString,
                           static_cast<uint16_t>(kMaxTransferValueLength + 1), 0, buf.data(),
                           kMaxTransferValueLength + 1);
  }
  if (!ok) RaiseExportError(table, "Error exporting data value", def.Name);
  const char* text = reinterpret_cast<const char*>(buf.data());
  // The length search stops at the end of the buffer, so a value without a terminator is not read
  // past it.
  std::string value(text, strnlen(text, buf.size()));
  if (def.DataType != kTypeString) return value;
  // Strings are always quoted and inner quotes doubled: a"b becomes "a""b". Delimiters and line
  // breaks inside a value therefore stay within the quotes.
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

uint64_t ImportTableText(ITableRowSink& sink, const TTextInput& input, std::vector<TFieldDefinition> fields,
                         const TTextTransferOptions& options) {
  TTextImporter importer(sink, input, std::move(fields), options);
  return importer.Run();
}

uint64_t ExportTableText(ITableRowSource& source, const TTextOutput& output,
                         const std::vector<TFieldDefinition>& fields, const TTextTransferOptions& options) {
  const std::string table = source.TableName();
  if (fields.empty()) RaiseExportError(table, "No fields specified for export data");
  if (fields.size() > kMaxTransferFields) RaiseExportError(table, "Too many fields specified for export data");
  // The source's own definition of each entry (-1: an empty entry).
  std::vector<int> targets(fields.size(), -1);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (IsEmptyEntry(fields[i])) continue;
    targets[i] = FindRowField(source.Fields(), fields[i].Name);
    if (targets[i] < 0) RaiseFieldNotFound(fields[i].Name, table);
  }
  std::string pending;
  pending.reserve(kTextBlockSize);
  // Collects pieces and passes them on before the next one would fill the block. A piece is never
  // split, so one larger than a block is kept whole and goes out in one call. The buffer is reused
  // after each call, so the output must have consumed the bytes when it returns.
  auto put = [&](std::string_view piece) {
    if (pending.size() + piece.size() >= kTextBlockSize && !pending.empty()) {
      output(pending.data(), pending.size());
      pending.clear();
    }
    pending.append(piece);
  };
  const std::string delimiter(1, options.Delimiter);
  if (options.Headers) {
    for (size_t i = 0; i < fields.size(); ++i) {
      // Entries without a name write an empty header column, which keeps the header aligned with
      // the data lines; on import such a column is skipped.
      put(fields[i].Name);
      put(i + 1 < fields.size() ? std::string_view(delimiter) : std::string_view("\r\n"));
    }
  }
  TProgressReporter reporter(options.Progress);
  // Read once, for progress only; the returned count is the number of lines actually written.
  const uint32_t total = source.GetRecordCount();
  uint64_t lines = 0;
  source.SetToBegin();
  while (source.GetNextRecord()) {
    const uint8_t* record = source.CurrentRecord();
    const size_t recordSize = record == nullptr ? 0 : source.CurrentRecordSize();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (targets[i] >= 0) {
        const TFieldDefinition& def = source.Fields()[static_cast<size_t>(targets[i])];
        put(ExportValue(def, record, recordSize, options, table));
      }
      put(i + 1 < fields.size() ? std::string_view(delimiter) : std::string_view("\r\n"));
    }
    reporter.Report(++lines, total);
  }
  // Writes what the last put calls left in the buffer; without this the end of the text would be
  // lost.
  if (!pending.empty()) output(pending.data(), pending.size());
  reporter.Finish();
  return lines;
}

uint64_t ImportTableFile(ITableRowSink& sink, TFileRegistries& registries, const std::string& fileName,
                         bool inMemory, std::vector<TFieldDefinition> fields, const TTextTransferOptions& options) {
  TEngineFile file(registries);
  file.Name = fileName;
  file.InMemory = inMemory;
  file.ReadOnly = true;
  file.Open();
  TTextInput input;
  input.Size = static_cast<uint64_t>(file.GetFileSize());
  // Captures the local file by reference, which holds because the import calls Read only before
  // ImportTableText returns.
  input.Read = [&](char* buffer, size_t count) {
    return static_cast<size_t>(file.ReadBuffer(buffer, static_cast<int64_t>(count), true));
  };
  return ImportTableText(sink, input, std::move(fields), options);
}

uint64_t ExportTableFile(ITableRowSource& source, TFileRegistries& registries, const std::string& fileName,
                         bool inMemory, const std::vector<TFieldDefinition>& fields,
                         const TTextTransferOptions& options) {
  // The field list is checked before the file is created.
  if (fields.empty()) RaiseExportError(source.TableName(), "No fields specified for export data");
  TEngineFile file(registries);
  file.Name = fileName;
  file.InMemory = inMemory;
  file.CreateFile();
  return ExportTableText(
      source, [&](const char* data, size_t count) { file.WriteBuffer(data, static_cast<int64_t>(count)); },
      fields, options);
}

}  // namespace brdb
