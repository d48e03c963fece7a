/*
 * Gives the engine a handle on one file and forwards the work to the registries and the shared
 * TBaseFile. Open and CreateFile obtain the shared object and an opener id, transfers and seeks
 * pass that id along, and Close hands both back. Registry and copy results below zero are negated
 * engine codes, which Check turns into exceptions naming the file. Seeking and transferring are
 * separate calls, so the positioned methods hold the access lock across both.
 */
#include "engine/storage/engine_file.h"

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"

namespace brdb {

TEngineFile::TEngineFile(TFileRegistries& registries) : registries_(registries) {}

// During destruction the virtual call resolves to this class's Close. A derived class whose own
// Close does more has to run it in its own destructor.
TEngineFile::~TEngineFile() { Close(); }

void TEngineFile::RaiseError(uint16_t code) const {
  TErrorContext context;
  context.Code = code;
  context.Table = GetFileName();
  context.OSError = brask::os::Env::LastError();
  RaiseEngineError(context);
}

// Zero and positive results pass, so an opener id can be checked directly; -BRDB_READERR raises
// BRDB_READERR.
void TEngineFile::Check(int32_t result) const {
  if (result < 0) RaiseError(static_cast<uint16_t>(-result));
}

void TEngineFile::Open() {
  // An open handle keeps its opener and mode, even if the mode fields were changed in the
  // meantime.
  if (open_) return;
  if (!FileExists()) RaiseError(BRDB_OSENOENT);
  ForcedReadOnly = false;
  // The call works on local copies, so a failed open leaves ReadOnly as the owner requested it.
  bool readOnly = ReadOnly, forced = false;
  TBaseFile* shared = nullptr;
  int32_t result = registries_.OpenFile(Name, InMemory, Exclusive, Temporary, Hidden, &readOnly,
                                        &forced, &shared);
  Check(result);
  // From here ReadOnly holds the mode obtained. Reopening the handle without setting it again
  // requests that mode.
  ReadOnly = readOnly;
  ForcedReadOnly = forced;
  sharedFile_ = shared;
  openerId_ = result;
  open_ = true;
}

void TEngineFile::Close() {
  // Clearing the opener id makes a second Close harmless: the registry gets the opener back once.
  if (openerId_ > 0 && sharedFile_ != nullptr) {
    registries_.CloseFile(sharedFile_, InMemory, openerId_);
    sharedFile_ = nullptr;
    openerId_ = 0;
  }
  open_ = false;
}

void TEngineFile::CreateFile() {
  TBaseFile* shared = nullptr;
  int32_t result = registries_.CreateFile(Name, InMemory, Temporary, Hidden, &shared);
  Check(result);
  sharedFile_ = shared;
  openerId_ = result;
  // The mode fields are results here, not requests: whatever the owner had set in these three is
  // replaced.
  Exclusive = true;
  ReadOnly = false;
  ForcedReadOnly = false;
  open_ = true;
}

void TEngineFile::DeleteFile() { Check(registries_.DeleteFile(Name, InMemory)); }

void TEngineFile::RenameFile(const std::string& newName) {
  Check(registries_.RenameFile(Name, InMemory, newName));
  // The name follows only after the registry succeeded, so a failed rename leaves the handle on
  // its old name.
  Name = newName;
}

namespace {
// Reports progress under the handle's file name.
TCopyProgress Named(const TEngineFile& file, const TCopyProgress& progress) {
  // An empty function is passed on as empty, because the copy code tests for that to skip
  // reporting. Wrapping it would lead to a call of an empty std::function.
  if (!progress) return {};
  // Both captures are references. They hold because the wrapper is used just for the duration of
  // one copy call.
  return [&file, &progress](const std::string&, int percent) { progress(file.GetFileName(), percent); };
}
}  // namespace

void TEngineFile::BackupToFile(const std::string& fileName, int compressionLevel,
                               int progressStep, const TCopyProgress& progress) {
  if (!open_) RaiseError(BRDB_READERR);
  Check(CopyToFile(registries_, sharedFile_, openerId_, fileName, InMemory, compressionLevel,
                   progressStep, Named(*this, progress)));
}

void TEngineFile::RestoreFromFile(const std::string& fileName, int progressStep,
                                  const TCopyProgress& progress) {
  if (!open_) RaiseError(BRDB_WRITEERR);
  Check(CopyFromFile(registries_, sharedFile_, openerId_, fileName, InMemory, progressStep,
                     Named(*this, progress)));
}

void TEngineFile::BackupToStream(TEngineFile& stream, int compressionLevel, int progressStep,
                                 const TCopyProgress& progress) {
  if (!open_) RaiseError(BRDB_READERR);
  if (!stream.open_) stream.RaiseError(BRDB_WRITEERR);
  const int32_t result = CopyToStream(registries_, sharedFile_, openerId_, stream.sharedFile_,
                                      stream.openerId_, compressionLevel, progressStep,
                                      Named(*this, progress));
  // A failed write (a full disk) is the stream's; anything else this file's.
  if (result == -BRDB_WRITEERR) stream.Check(result);
  Check(result);
}

void TEngineFile::RestoreFromStream(TEngineFile& stream, int64_t size, int progressStep,
                                    const TCopyProgress& progress) {
  if (!open_) RaiseError(BRDB_WRITEERR);
  if (!stream.open_) stream.RaiseError(BRDB_READERR);
  const int32_t result = CopyFromStream(registries_, sharedFile_, openerId_, stream.sharedFile_,
                                        stream.openerId_, size, progressStep, Named(*this, progress));
  // A failed read (an image cut short) is the stream's; anything else this
  // file's.
  if (result == -BRDB_READERR) stream.Check(result);
  Check(result);
}

void TEngineFile::SkipStreamImage(TEngineFile& stream, int64_t size) {
  if (!stream.open_) stream.RaiseError(BRDB_READERR);
  // The qualifier is needed: inside the class the plain name finds this member, not the free
  // function. Errors go through the stream's Check, as the stream is the file being read.
  stream.Check(brdb::SkipStreamImage(registries_, stream.sharedFile_, stream.openerId_, size));
}

int64_t TEngineFile::ReadBuffer(void* buffer, int64_t count, bool allowShort) {
  if (!open_ || sharedFile_ == nullptr) RaiseError(BRDB_READERR);
  int64_t n = sharedFile_->Read(openerId_, buffer, count);
  // With 40 bytes left, a request for 100 returns 40 when allowShort is set and raises otherwise;
  // a negative result raises in both cases.
  if (n < 0 || (n != count && !allowShort)) RaiseError(BRDB_READERR);
  return n;
}

void TEngineFile::WriteBuffer(const void* buffer, int64_t count) {
  if (!open_ || sharedFile_ == nullptr) RaiseError(BRDB_WRITEERR);
  int64_t n = sharedFile_->Write(openerId_, buffer, count);
  if (n != count) RaiseError(BRDB_WRITEERR);
}

void TEngineFile::FlushFile() {
  if (open_ && sharedFile_ != nullptr) sharedFile_->Flush();
}

int64_t TEngineFile::Seek(int origin, int64_t offset) {
  if (!open_ || sharedFile_ == nullptr) return 0;
  return sharedFile_->Seek(openerId_, origin, offset);
}

int64_t TEngineFile::GetFileSize() {
  if (!open_ || sharedFile_ == nullptr) return 0;
  // The size is found by seeking to the end and back. The lock keeps the three seeks together, so
  // the saved position is the one restored.
  TFileAccess access(*this);
  int64_t position = Seek(1, 0);
  int64_t size = Seek(2, 0);
  Seek(0, position);
  // A failed seek to the end is answered as 0, the same as an empty file.
  return size < 0 ? 0 : size;
}

bool TEngineFile::LockRegion(bool lock, int64_t offset, int64_t length) {
  if (!open_ || sharedFile_ == nullptr) return false;
  return lock ? sharedFile_->LockRange(offset, length) : sharedFile_->UnlockRange(offset, length);
}

bool TEngineFile::AbsorbRegion(int64_t offset, int64_t length, int64_t heldInside) {
  if (!open_ || sharedFile_ == nullptr) return false;
  return sharedFile_->AbsorbRange(offset, length, heldInside);
}

bool TEngineFile::ShrinkRegion(int64_t offset, int64_t length, const std::vector<int64_t>& keep) {
  if (!open_ || sharedFile_ == nullptr) return false;
  return sharedFile_->ShrinkRange(offset, length, keep);
}

bool TEngineFile::FileExists() { return registries_.FileExists(Name, InMemory); }

void TEngineFile::BeginAccess() {
  if (open_ && sharedFile_ != nullptr) sharedFile_->BeginAccess();
}

// Does nothing once the handle is closed, so a Close between BeginAccess and this call would leave
// the lock held.
void TEngineFile::EndAccess() {
  if (open_ && sharedFile_ != nullptr) sharedFile_->EndAccess();
}

int64_t TEngineFile::ReadBufferAt(int64_t offset, void* buffer, int64_t count, bool allowShort) {
  TFileAccess access(*this);
  Seek(0, offset);
  return ReadBuffer(buffer, count, allowShort);
}

void TEngineFile::WriteBufferAt(int64_t offset, const void* buffer, int64_t count) {
  // The hook runs before the lock is taken and before any byte changes, so an override can still
  // read the old contents. A direct WriteBuffer call does not pass through it.
  BeforeWriteAt(offset, count);
  TFileAccess access(*this);
  Seek(0, offset);
  WriteBuffer(buffer, count);
}

}  // namespace brdb
