/*
 * The base class builds whole-count transfers, copying and sizing on the virtual Read, Write and
 * Seek. The memory and file streams each keep their own position and advance it by the bytes
 * really moved. A short or failed transfer shows up as a smaller count, which ReadBuffer and
 * WriteBuffer turn into an exception.
 */
#include "platform/dataset/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dataset/database_error.h"

namespace brask::data {

// The size is found by seeking to the end, after which the old position is restored.
int64_t TStream::Size() {
  const int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EStreamError(MessageText(Msg::StreamReadError));
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EStreamError(MessageText(Msg::StreamWriteError));
}

// The source is read in blocks of at most 65536 bytes: 150000 bytes go as 65536, 65536 and 18928.
// If the source runs out early, ReadBuffer raises, and the blocks already written stay in this
// stream.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  if (count < 0) return 0;
  const int64_t total = count;
  std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(count, 65536)));
  while (count > 0) {
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(block.size()));
    source.ReadBuffer(block.data(), n);
    WriteBuffer(block.data(), n);
    count -= n;
  }
  return total;
}

std::string TStream::ReadRest() {
  std::string out;
  char block[4096];
  // A short read does not end the loop; only a count of zero or less does.
  for (;;) {
    const int64_t n = Read(block, sizeof block);
    if (n <= 0) break;
    out.append(block, static_cast<size_t>(n));
  }
  return out;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // A seek may have left the position past the end, where the subtraction below would be negative.
  if (count <= 0 || position_ >= Size()) return 0;
  const int64_t n = std::min(count, Size() - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  // resize zero-fills any gap: with size 3 and position 5, writing 2 bytes gives size 7 with zeros
  // at 3 and 4. Bytes after the written range are kept.
  if (end > Size()) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent) target = position_ + offset;
  if (origin == TSeekOrigin::soEnd) target = Size() + offset;
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) return;
  data_.resize(static_cast<size_t>(size));
  // Shrinking pulls the position back to the new end, while growing leaves it alone.
  if (position_ > size) position_ = size;
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t size = source.Size();
  // The old content is replaced before reading, so it is gone even if ReadBuffer raises.
  data_.assign(static_cast<size_t>(std::max<int64_t>(size, 0)), 0);
  if (size > 0) source.ReadBuffer(data_.data(), size);
  position_ = 0;
}

// Writes the whole content at dest's current position and leaves this stream's own position alone.
void TMemoryStream::SaveToStream(TStream& dest) {
  if (!data_.empty()) dest.WriteBuffer(data_.data(), Size());
}

namespace {
std::string ShownName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}
}  // namespace

// The file is opened under the name as given; only the stored name for messages and FileName has
// its backslashes turned. If opening fails, the exception leaves no handle to close.
TFileStream::TFileStream(const std::string& fileName, TFileMode mode)
    : env_(brask::os::Env::Default()), file_name_(ShownName(fileName)) {
  brask::os::OpenFlags flags;
  flags.ReadOnly = mode == TFileMode::fmOpenRead;
  writable_ = mode != TFileMode::fmOpenRead;
  if (mode == TFileMode::fmCreate) {
    handle_ = env_->CreateFile(fileName, flags);
    if (handle_ == brask::os::kInvalidHandle) {
      throw EStreamError(FormatMessage(MessageText(Msg::FileCreateError), {file_name_}));
    }
  } else {
    handle_ = env_->OpenFile(fileName, flags);
    if (handle_ == brask::os::kInvalidHandle) {
      throw EStreamError(FormatMessage(MessageText(Msg::FileOpenError), {file_name_}));
    }
  }
}

TFileStream::~TFileStream() {
  if (handle_ != brask::os::kInvalidHandle) env_->CloseFile(handle_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t n = env_->ReadFile(handle_, buffer, count, position_);
  // An Env failure is reported as 0 bytes, the same as the end of the file.
  if (n <= 0) return 0;
  position_ += n;
  return n;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  // On a read-only stream this gives 0, so WriteBuffer raises the write error.
  if (count <= 0 || !writable_) return 0;
  const int64_t n = env_->WriteFile(handle_, buffer, count, position_);
  if (n <= 0) return 0;
  position_ += n;
  return n;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent) target = position_ + offset;
  if (origin == TSeekOrigin::soEnd) target = Size() + offset;
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

int64_t TFileStream::Size() {
  const int64_t size = env_->GetFileSize(handle_);
  return size < 0 ? 0 : size;
}

void TFileStream::SetSize(int64_t size) {
  // A negative size or a read-only stream is ignored without an error; only a failed resize
  // raises.
  if (size < 0 || !writable_) return;
  if (!env_->SetFileSize(handle_, size)) throw EStreamError(MessageText(Msg::StreamWriteError));
  if (position_ > size) position_ = size;
}

}  // namespace brask::data
