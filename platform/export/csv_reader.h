// Reads comma-separated text as RFC 4180 describes it, and as mail
// programs and spreadsheets write it:
// - a value in double quotes may hold separators, line breaks and
//   doubled double quotes ("" is one ");
// - lines end with CR LF, LF or a lone CR; the last line may lack one;
// - rows may have more or fewer values than others (the caller maps
//   them); an empty line is no row; a UTF-8 byte-order mark is skipped;
// - characters after a closing quote, and quotes inside an unquoted
//   value, are kept as they are.
// A quoted value still open at the end of the file, a value longer than
// MaxFieldBytes or a row of more than MaxFields values is an ExchangeError
// naming the file and the line, never a crash or an unbounded allocation.
// A value that is not valid UTF-8 is read in CodePage, so every value
// handed out is UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brask::exchange {

struct CsvOptions {
  char Separator = ',';
  char Quote = '"';
  size_t MaxFieldBytes = size_t{1} << 20;
  size_t MaxFields = 4096;
  // The code page of values that are not UTF-8 (an ICU converter name):
  // "windows-1252" for files of Windows programs, "ibm-850" or "ibm-437"
  // for files in a DOS code page.
  std::string CodePage = "windows-1252";
};

class CsvReader {
 public:
  // Reads the file. Throws ExchangeError when it cannot be opened.
  explicit CsvReader(const std::string& path, CsvOptions options = {});
  // Reads text held in memory; name is only used in messages.
  static std::unique_ptr<CsvReader> OverText(std::string text, const std::string& name, CsvOptions options = {});
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The next row's values; false at the end. Throws ExchangeError for a
  // malformed row or a read that fails.
  bool Next(std::vector<std::string>& fields);
  // The line (1-based) on which the row last returned began.
  uint64_t LineNumber() const { return rowLine_; }
  // Bytes consumed so far and the total size: for progress.
  uint64_t BytesRead() const { return consumed_; }
  uint64_t TotalBytes() const { return total_; }

 private:
  struct InMemory {};
  CsvReader(InMemory, std::string name, CsvOptions options);
  // The next byte, or -1 at the end.
  int Get() {
    if (pos_ < end_) return static_cast<unsigned char>(buffer_[pos_++]);
    return Refill() ? static_cast<unsigned char>(buffer_[pos_++]) : -1;
  }
  // Looks at the next byte without taking it.
  int Peek() {
    if (pos_ < end_) return static_cast<unsigned char>(buffer_[pos_]);
    return Refill() ? static_cast<unsigned char>(buffer_[pos_]) : -1;
  }
  bool Refill();
  void Append(std::string& field, char c);
  void Finish(std::vector<std::string>& fields, size_t count);
  [[noreturn]] void Fail(const std::string& why, uint64_t line) const;

  std::string name_;
  CsvOptions options_;
  int fd_ = -1;             // the file, or -1 when reading from memory
  std::string buffer_;
  size_t pos_ = 0, end_ = 0;
  uint64_t consumed_ = 0;   // bytes taken before buffer_ began
  uint64_t total_ = 0;
  uint64_t line_ = 1;       // the line the next byte is on
  uint64_t rowLine_ = 0;
  bool started_ = false;    // the byte-order mark check is done
};

}  // namespace brask::exchange
