/*
 * Turns a byte stream into rows with a small state machine that looks one byte ahead. Next pulls
 * bytes through Get and Peek, which call Refill when the buffer runs out, so a quote or line break
 * may straddle two blocks. Values are gathered as raw bytes and converted to UTF-8 once the row is
 * complete. Text in memory takes the same path, with the whole text as its single block.
 */
#include "platform/export/csv_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/export/byte_sink.h"
#include "platform/export/text_encoding.h"

namespace brask::exchange {

namespace {
constexpr size_t kChunk = 1 << 16;
}

CsvReader::CsvReader(InMemory, std::string name, CsvOptions options)
    : name_(std::move(name)), options_(std::move(options)) {}

// Once the delegated constructor returns, the object counts as constructed, so a throw in this
// body runs the destructor.
CsvReader::CsvReader(const std::string& path, CsvOptions options) : CsvReader(InMemory{}, path, std::move(options)) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw ExchangeError("Cannot open file " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    // Keeps the destructor from closing the same descriptor a second time.
    fd_ = -1;
    throw ExchangeError("Cannot open file " + path + ": " + std::strerror(EISDIR));
  }
  // A pipe or device, or a failed fstat, leaves total_ at 0.
  if (S_ISREG(st.st_mode)) total_ = static_cast<uint64_t>(st.st_size);
  buffer_.resize(kChunk);
}

std::unique_ptr<CsvReader> CsvReader::OverText(std::string text, const std::string& name, CsvOptions options) {
  std::unique_ptr<CsvReader> reader(new CsvReader(InMemory{}, name, std::move(options)));
  reader->total_ = text.size();
  reader->buffer_ = std::move(text);
  reader->end_ = reader->buffer_.size();
  return reader;
}

CsvReader::~CsvReader() {
  if (fd_ >= 0) ::close(fd_);
}

void CsvReader::Fail(const std::string& why, uint64_t line) const {
  throw ExchangeError("File " + name_ + ", line " + std::to_string(line) + ": " + why);
}

// Called when the buffer is used up. consumed_ therefore advances by whole blocks, and setting
// end_ to 0 keeps repeated calls at the end from counting a block twice.
bool CsvReader::Refill() {
  if (fd_ < 0) {
    consumed_ += end_;
    buffer_.clear();
    pos_ = end_ = 0;
    return false;
  }
  consumed_ += end_;
  pos_ = end_ = 0;
  while (true) {
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ExchangeError("Cannot read file " + name_ + ": " + std::strerror(errno));
    }
    end_ = static_cast<size_t>(n);
    return n > 0;
  }
}

void CsvReader::Append(std::string& field, char c) {
  // Checked before adding, so a value of exactly MaxFieldBytes passes.
  if (field.size() >= options_.MaxFieldBytes)
    Fail("a value is longer than " + std::to_string(options_.MaxFieldBytes) + " bytes", line_);
  field += c;
}

void CsvReader::Finish(std::vector<std::string>& fields, size_t count) {
  // Drops values left over from a longer earlier row. Encoding is then judged value by value, so
  // one row may mix UTF-8 and CodePage text.
  fields.resize(count);
  for (std::string& f : fields)
    if (!IsValidUtf8(f)) f = ToUtf8(f, options_.CodePage.c_str());
}

bool CsvReader::Next(std::vector<std::string>& fields) {
  // Widened as unsigned so they compare with Get's 0..255 and never match its -1.
  const int sep = static_cast<unsigned char>(options_.Separator);
  const int quote = static_cast<unsigned char>(options_.Quote);
  if (!started_) {
    // A UTF-8 byte-order mark at the very start is no data.
    started_ = true;
    if (Peek() == 0xEF && end_ - pos_ >= 3 && buffer_.compare(pos_, 3, "\xEF\xBB\xBF") == 0) pos_ += 3;
  }

  // Empty lines are no rows.
  int c = Peek();
  while (c == '\r' || c == '\n') {
    Get();
    if (c == '\r' && Peek() == '\n') Get();
    ++line_;
    c = Peek();
  }
  if (c < 0) return false;
  rowLine_ = line_;

  size_t count = 0;
  // Reuses the caller's strings to save allocations. Adding one can move the others, so a
  // reference from an earlier call must not be kept.
  auto next_field = [&]() -> std::string& {
    if (count >= options_.MaxFields)
      Fail("a row has more than " + std::to_string(options_.MaxFields) + " values", rowLine_);
    if (count == fields.size()) fields.emplace_back();
    std::string& f = fields[count++];
    f.clear();
    return f;
  };

  std::string* field = &next_field();
  bool quoted = false;      // inside quotes
  uint64_t quoteLine = 0;   // where the open quote began
  bool atStart = true;      // nothing of this value read yet
  while (true) {
    c = Get();
    if (quoted) {
      if (c < 0) Fail("a quoted value that begins on line " + std::to_string(quoteLine) + " is not closed", line_);
      if (c == quote) {
        // A doubled quote yields one: "a""b" reads as a"b. After a single one atStart stays false,
        // so "ab"c reads as abc.
        if (Peek() == quote) {
          Get();
          Append(*field, static_cast<char>(quote));
        } else {
          quoted = false;
        }
        continue;
      }
      // CR LF inside quotes counts as one line, at its LF, though both bytes are kept.
      if (c == '\n' || (c == '\r' && Peek() != '\n')) ++line_;
      Append(*field, static_cast<char>(c));
      continue;
    }
    // The end of the input closes a last row without a line break; "a," gives two values, the
    // second empty.
    if (c < 0) break;
    if (c == sep) {
      field = &next_field();
      atStart = true;
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (c == '\r' && Peek() == '\n') Get();
      ++line_;
      break;
    }
    if (c == quote && atStart) {
      quoted = true;
      quoteLine = line_;
      atStart = false;
      continue;
    }
    atStart = false;
    Append(*field, static_cast<char>(c));
  }
  Finish(fields, count);
  return true;
}

}  // namespace brask::exchange
