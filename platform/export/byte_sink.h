// Where the export writers put their bytes: a file (FileSink) or memory
// (StringSink, for tests and benchmarks), behind one small interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brask::exchange {

// Every failure of the writers and readers of this folder: a file that
// cannot be created, written or read, a value that does not fit its
// field, a malformed file. The message is complete and meant for the user
// ("Cannot write file /x/ADEXPORT.DBF: No space left on device").
class ExchangeError : public std::runtime_error {
 public:
  explicit ExchangeError(const std::string& message) : std::runtime_error(message) {}
};

class ByteSink {
 public:
  ByteSink() = default;
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;
  virtual ~ByteSink() = default;

  // Appends bytes at the end. Throws ExchangeError on failure.
  virtual void Write(std::string_view bytes) = 0;
  // Overwrites bytes written earlier. REQUIRES: offset + bytes.size() <=
  // Size(). Throws ExchangeError on failure.
  virtual void WriteAt(uint64_t offset, std::string_view bytes) = 0;
  // Bytes written so far.
  virtual uint64_t Size() const = 0;
  // Completes the output (a file is flushed and closed; a close that fails
  // throws). Nothing may be written afterwards.
  virtual void Finish() = 0;
};

// A new file, or an existing one emptied, written through a buffer. The
// name is used as given: no letter is changed. A sink destroyed without
// Finish closes its file and leaves what was written so far.
class FileSink : public ByteSink {
 public:
  // Throws ExchangeError when the file cannot be created.
  explicit FileSink(const std::string& path);
  ~FileSink() override;

  void Write(std::string_view bytes) override;
  void WriteAt(uint64_t offset, std::string_view bytes) override;
  uint64_t Size() const override { return flushed_ + buffer_.size(); }
  void Finish() override;

  const std::string& path() const { return path_; }

 private:
  void Flush();
  [[noreturn]] void Fail(const char* what, int error) const;

  std::string path_;
  int fd_ = -1;
  uint64_t flushed_ = 0;  // bytes already handed to the system
  std::string buffer_;
};

// Bytes kept in memory.
class StringSink : public ByteSink {
 public:
  void Write(std::string_view bytes) override { data_.append(bytes); }
  void WriteAt(uint64_t offset, std::string_view bytes) override;
  uint64_t Size() const override { return data_.size(); }
  void Finish() override { finished_ = true; }

  const std::string& data() const { return data_; }
  bool finished() const { return finished_; }

 private:
  std::string data_;
  bool finished_ = false;
};

}  // namespace brask::exchange
