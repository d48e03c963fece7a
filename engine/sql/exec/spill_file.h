// What the execution operators keep beyond the session's result budget: a
// share of that budget for the rows an operator holds in memory, and a
// temporary file for what does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/env.h"

namespace brdb {
struct TSpillBudget;
}

namespace brdb::exec {

// The bytes one operator holds in memory, counted in the session's result
// budget (the same one the in-memory result tables count in) and given
// back when the share goes. A null budget counts nothing and is never over.
class TBudgetShare {
 public:
  explicit TBudgetShare(std::shared_ptr<TSpillBudget> budget);
  ~TBudgetShare();
  TBudgetShare(const TBudgetShare&) = delete;
  TBudgetShare& operator=(const TBudgetShare&) = delete;

  void Charge(int64_t bytes);
  void Release();  // gives back every byte charged so far
  int64_t Charged() const { return charged_; }
  // The session's results hold more than the budget allows.
  bool Over() const;
  // There is a budget to keep to.
  bool Limited() const;
  // Half of the budget (0 when there is none).
  int64_t HalfLimit() const;
  const std::string& Directory() const;
  const std::shared_ptr<TSpillBudget>& Budget() const { return budget_; }

 private:
  std::shared_ptr<TSpillBudget> budget_;
  int64_t charged_ = 0;
};

// A temporary file of records (a length and its bytes) written one after
// the other and read back in order from any position a write returned.
// The file is made by Env::CreateTemporaryFile on first use: exclusively
// and without a name, so it is gone when the object goes, after an error
// or a crash too. Failures raise EBRDBEngineError (the OS error's code).
class TSpillFile {
 public:
  TSpillFile(brask::os::Env* env, std::string directory);
  ~TSpillFile();
  TSpillFile(const TSpillFile&) = delete;
  TSpillFile& operator=(const TSpillFile&) = delete;

  // Appends a record; returns its position.
  int64_t Append(const void* bytes, size_t size);
  // Writes what the write buffer holds.
  void Flush();
  int64_t Size() const { return written_ + static_cast<int64_t>(pending_.size()); }
  bool Created() const { return handle_ != brask::os::kInvalidHandle; }

  // Reads the records from a position on, in order, through a buffer of
  // its own. REQUIRES: Flush after the last Append before reading.
  class TReader {
   public:
    TReader(TSpillFile& file, int64_t from, int64_t to);
    // The next record into bytes; false at the end.
    bool Next(std::vector<uint8_t>& bytes);

   private:
    void Fill(size_t wanted);
    TSpillFile& file_;
    int64_t at_, end_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0, filled_ = 0;
  };

 private:
  void Create();
  void Raise(const char* what);

  brask::os::Env* env_;
  std::string directory_;
  brask::os::FileHandle handle_ = brask::os::kInvalidHandle;
  int64_t written_ = 0;
  std::vector<uint8_t> pending_;
};

}  // namespace brdb::exec
