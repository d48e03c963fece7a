/*
 * Writes bytes to a file through a buffer, or patches them in memory. flushed_ is the file offset
 * at which the buffer begins, so WriteAt uses it to choose between buffer and file. Finish reports
 * a failing last flush or close, which the destructor swallows.
 */
#include "platform/export/byte_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brask::exchange {

namespace {
constexpr size_t kBufferSize = 1 << 18;
}

FileSink::FileSink(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) Fail("create", errno);
  buffer_.reserve(kBufferSize);
}

FileSink::~FileSink() {
  if (fd_ >= 0) {
    // Best effort: what was written stays, a failure here has nobody to
    // tell.
    try {
      Flush();
    } catch (const ExchangeError&) {
    }
    ::close(fd_);
  }
}

void FileSink::Fail(const char* what, int error) const {
  throw ExchangeError(std::string("Cannot ") + what + " file " + path_ + ": " + std::strerror(error));
}

void FileSink::Flush() {
  const char* p = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // Dropped before throwing, so the destructor does not try the same bytes again.
      buffer_.clear();
      Fail("write", error);
    }
    if (n == 0) {
      buffer_.clear();
      Fail("write", ENOSPC);
    }
    p += n;
    left -= static_cast<size_t>(n);
    flushed_ += static_cast<uint64_t>(n);
  }
  buffer_.clear();
}

void FileSink::Write(std::string_view bytes) {
  if (fd_ < 0) Fail("write", EBADF);
  if (buffer_.size() + bytes.size() > kBufferSize) {
    Flush();
    // A block this large goes out at once instead of waiting in the buffer.
    if (bytes.size() >= kBufferSize) {
      buffer_.assign(bytes.data(), bytes.size());
      Flush();
      return;
    }
  }
  buffer_.append(bytes.data(), bytes.size());
}

void FileSink::WriteAt(uint64_t offset, std::string_view bytes) {
  if (fd_ < 0) Fail("write", EBADF);
  // With flushed_ at 1000, offset 1010 is byte 10 of the buffer.
  if (offset >= flushed_) {
    // Still in the buffer.
    std::memcpy(buffer_.data() + (offset - flushed_), bytes.data(), bytes.size());
    return;
  }
  // The range may run from the file into the buffer, so everything is written out first. pwrite
  // leaves the file position alone, and later appends still go to the end.
  Flush();
  const char* p = bytes.data();
  size_t left = bytes.size();
  off_t at = static_cast<off_t>(offset);
  while (left > 0) {
    ssize_t n = ::pwrite(fd_, p, left, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("write", errno);
    }
    if (n == 0) Fail("write", ENOSPC);
    p += n;
    at += n;
    left -= static_cast<size_t>(n);
  }
}

void FileSink::Finish() {
  if (fd_ < 0) return;
  Flush();
  const int fd = fd_;
  // Cleared before closing, so the destructor cannot close the descriptor again if this close
  // fails.
  fd_ = -1;
  if (::close(fd) != 0) Fail("write", errno);
}

void StringSink::WriteAt(uint64_t offset, std::string_view bytes) {
  data_.replace(static_cast<size_t>(offset), bytes.size(), bytes.data(), bytes.size());
}

}  // namespace brask::exchange
