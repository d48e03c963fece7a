/*
 * Counts an operator's memory in a shared budget and keeps records in a temporary file. Charging
 * never refuses or spills: the operator asks Over and decides. TSpillFile gathers length-prefixed
 * records in pending_ and writes them at the end of the file, which is created by the first Flush
 * that has data. A TReader then walks the records between two positions through its own buffer, so
 * several can read one file in turn.
 */
#include "engine/sql/exec/spill_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/base_file.h"

namespace brdb::exec {
namespace {

constexpr size_t kWriteBuffer = 256 * 1024;
constexpr size_t kReadBuffer = 64 * 1024;

}  // namespace

TBudgetShare::TBudgetShare(std::shared_ptr<TSpillBudget> budget) : budget_(std::move(budget)) {}

TBudgetShare::~TBudgetShare() { Release(); }

void TBudgetShare::Charge(int64_t bytes) {
  // Counted even without a budget, so Charged still tells what the operator holds.
  charged_ += bytes;
  if (budget_) budget_->Held += bytes;
}

void TBudgetShare::Release() {
  if (budget_) budget_->Held -= charged_;
  // Zeroing makes a second Release, such as the destructor's, give back nothing more.
  charged_ = 0;
}

// A limit of zero or less means no limit, and holding exactly the limit is not over.
bool TBudgetShare::Over() const { return budget_ && budget_->Limit > 0 && budget_->Held > budget_->Limit; }

bool TBudgetShare::Limited() const { return budget_ && budget_->Limit > 0; }

int64_t TBudgetShare::HalfLimit() const { return budget_ && budget_->Limit > 0 ? budget_->Limit / 2 : 0; }

const std::string& TBudgetShare::Directory() const {
  static const std::string none;
  return budget_ ? budget_->Directory : none;
}

TSpillFile::TSpillFile(brask::os::Env* env, std::string directory)
    : env_(env != nullptr ? env : brask::os::Env::Default()), directory_(std::move(directory)) {}

TSpillFile::~TSpillFile() {
  if (handle_ != brask::os::kInvalidHandle) env_->CloseFile(handle_);
}

void TSpillFile::Raise(const char* what) {
  TErrorContext context;
  // Any word but "read" is reported as a write error, including a failed create.
  context.Code = std::strcmp(what, "read") == 0 ? BRDB_READERR : BRDB_WRITEERR;
  context.OSError = brask::os::Env::LastError();
  context.Table = "temporary rows";
  RaiseEngineError(context);
}

void TSpillFile::Create() {
  handle_ = env_->CreateTemporaryFile(directory_);
  if (handle_ == brask::os::kInvalidHandle) Raise("create");
}

int64_t TSpillFile::Append(const void* bytes, size_t size) {
  // Positions count unwritten bytes too: after a 10-byte record at 0, the next one starts at 14,
  // past the 4-byte length.
  const int64_t at = Size();
  const auto length = static_cast<uint32_t>(size);
  const auto* l = reinterpret_cast<const uint8_t*>(&length);
  pending_.insert(pending_.end(), l, l + sizeof length);
  const auto* b = static_cast<const uint8_t*>(bytes);
  pending_.insert(pending_.end(), b, b + size);
  if (pending_.size() >= kWriteBuffer) Flush();
  return at;
}

void TSpillFile::Flush() {
  if (pending_.empty()) return;
  if (handle_ == brask::os::kInvalidHandle) Create();
  const auto n = static_cast<int64_t>(pending_.size());
  // A short write is a failure too; when the system left no error code, a full disk is reported.
  if (env_->WriteFile(handle_, pending_.data(), n, written_) != n) {
    if (brask::os::Env::LastError() == 0) brask::os::Env::SetLastError(ENOSPC);
    Raise("write");
  }
  written_ += n;
  pending_.clear();
}

// Both positions must lie on record boundaries, and the file must outlive the reader.
TSpillFile::TReader::TReader(TSpillFile& file, int64_t from, int64_t to) : file_(file), at_(from), end_(to) {}

void TSpillFile::TReader::Fill(size_t wanted) {
  // Keeps the unread bytes and reads on after them.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, filled_ - begin_);
    filled_ -= begin_;
    begin_ = 0;
  }
  // A record larger than the usual buffer makes it grow to hold the whole record.
  const size_t room = std::max(wanted, kReadBuffer);
  if (buffer_.size() < room) buffer_.resize(room);
  // Reading stops at end_, so a reader never runs into the run that follows its own.
  const auto n = static_cast<int64_t>(std::min<int64_t>(static_cast<int64_t>(buffer_.size() - filled_), end_ - at_));
  if (n <= 0) return;
  const int64_t got = file_.env_->ReadFile(file_.handle_, buffer_.data() + filled_, n, at_);
  if (got != n) {
    if (brask::os::Env::LastError() == 0) brask::os::Env::SetLastError(EIO);
    file_.Raise("read");
  }
  at_ += n;
  filled_ += static_cast<size_t>(n);
}

bool TSpillFile::TReader::Next(std::vector<uint8_t>& bytes) {
  if (filled_ - begin_ < sizeof(uint32_t)) Fill(sizeof(uint32_t));
  if (filled_ - begin_ < sizeof(uint32_t)) return false;
  uint32_t length = 0;
  std::memcpy(&length, buffer_.data() + begin_, sizeof length);
  // The length stays unread until the whole record is in, because Fill moves unread bytes to the
  // front and counts from there.
  if (filled_ - begin_ < sizeof length + length) Fill(sizeof length + length);
  if (filled_ - begin_ < sizeof length + length) {
    brask::os::Env::SetLastError(EIO);
    file_.Raise("read");
  }
  const uint8_t* from = buffer_.data() + begin_ + sizeof length;
  bytes.assign(from, from + length);
  begin_ += sizeof length + length;
  return true;
}

}  // namespace brdb::exec
