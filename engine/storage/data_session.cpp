#include "engine/storage/data_session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/data_directory.h"

namespace brdb {

namespace {

// Database names are cut to 60 bytes (on a character boundary).
constexpr size_t kMaxDatabaseName = 60;

void WipeAndFree(void* context, int32_t size) {
  if (context == nullptr) return;
  if (size > 0) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(context);
    for (int32_t i = 0; i < size; ++i) p[i] = 0;
  }
  std::free(context);
}

void WipeText(std::string& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace

// --- TDataPassword -------------------------------------------------------------------

TDataPassword::~TDataPassword() { Clear(); }

void TDataPassword::FreeContext() {
  if (contextSize_ > 0) WipeAndFree(context_, contextSize_);
  context_ = nullptr;
  contextSize_ = 0;
}

void TDataPassword::Clear() {
  FreeContext();
  WipeText(text_);
  digest_.fill(0);
}

void TDataPassword::SetText(std::string_view text) {
  std::string newText = ShortText(text);
  TMD5Digest newDigest = MD5OfString(newText);
  void* context = nullptr;
  int32_t size = 0;
  TDataEngine& engine = session_->Engine();
  try {
    engine.CryptoInit(newDigest.data(), static_cast<int32_t>(newDigest.size()), context, size);
  } catch (...) {
    WipeText(newText);
    newDigest.fill(0);
    throw;
  }
  FreeContext();
  WipeText(text_);
  text_ = std::move(newText);
  digest_ = newDigest;
  newDigest.fill(0);
  context_ = context;
  contextSize_ = size;
}

bool TDataPassword::MatchesStoredDigest(const TMD5Digest& stored) const {
  if (context_ == nullptr) return false;
  TMD5Digest copy = stored;
  session_->Engine().DecryptBuffer(context_, copy.data(), static_cast<int64_t>(copy.size()));
  bool same = SameMD5Digest(copy, digest_);
  copy.fill(0);
  return same;
}

void TDataPassword::Assign(const TDataPassword& source) {
  if (&source == this) return;
  FreeContext();
  WipeText(text_);
  text_ = source.text_;
  digest_ = source.digest_;
  context_ = source.context_;
  contextSize_ = 0;  // borrowed: the source frees it
}

// --- TDataSession ----------------------------------------------------------------------

TDataSession::TDataSession(TDataEngine& engine) : engine_(engine) {
  privateDir_ = ShortText(engine_.Files().GetEnv()->TempDirectory());
}

TDataSession::~TDataSession() {
  // Databases (and with them their tables, which may still write
  // enciphered buffers) go first, while every password context is alive.
  while (!databases_.empty()) {
    databases_.pop_back();
  }
  passwords_.clear();
  removedPasswords_.clear();
}

void TDataSession::SetLocal(bool on) {
  if (on == localMode_) return;
  if (on) {
    savedOnPassword_ = onPassword_;
  } else {
    onPassword_ = savedOnPassword_;
    savedOnPassword_ = {};
  }
  localMode_ = on;
}

void TDataSession::SetPrivateDir(std::string_view dir) {
  std::string value = ShortText(AppendPathDelimiter(dir));
  if (value == privateDir_) return;
  privateDir_ = std::move(value);
}

std::string TDataSession::GetPrivateDir() const {
  if (!privateDir_.empty()) return privateDir_;
  return ShortText(AppendPathDelimiter(engine_.Files().GetEnv()->CurrentDirectory()));
}

// --- Passwords -------------------------------------------------------------------------

TDataPassword* TDataSession::FindPassword(std::string_view text) const {
  for (const auto& p : passwords_)
    if (p->SameText(text)) return p.get();
  return nullptr;
}

TDataPassword* TDataSession::FindPasswordByDigest(const TMD5Digest& stored) const {
  for (const auto& p : passwords_)
    if (p->MatchesStoredDigest(stored)) return p.get();
  return nullptr;
}

void TDataSession::AddPassword(std::string_view text) {
  if (IsRemote()) return;  // forwarded by the remote client
  std::string cut = ShortText(text);
  if (cut.empty() || HasPassword(cut)) {
    WipeText(cut);
    return;
  }
  for (auto it = removedPasswords_.begin(); it != removedPasswords_.end(); ++it) {
    if ((*it)->SameText(cut)) {
      passwords_.push_back(std::move(*it));
      removedPasswords_.erase(it);
      WipeText(cut);
      return;
    }
  }
  auto password = std::make_unique<TDataPassword>(this);
  try {
    password->SetText(cut);
  } catch (...) {
    WipeText(cut);
    throw;
  }
  WipeText(cut);
  passwords_.push_back(std::move(password));
}

void TDataSession::RemovePassword(std::string_view text) {
  if (IsRemote()) return;
  for (auto it = passwords_.begin(); it != passwords_.end(); ++it) {
    if ((*it)->SameText(text)) {
      removedPasswords_.push_back(std::move(*it));
      passwords_.erase(it);
      return;
    }
  }
}

void TDataSession::RemoveAllPasswords() {
  if (IsRemote()) return;
  while (!passwords_.empty()) {
    removedPasswords_.push_back(std::move(passwords_.back()));
    passwords_.pop_back();
  }
}

bool TDataSession::DoPassword() {
  if (!onPassword_) return false;
  return onPassword_.Handler(onPassword_.UserData, this);
}

void TDataSession::SetOnPassword(void* userData, TPasswordHandler routine) {
  onPassword_ = {routine, userData};
}

TDataPassword* TDataSession::RequireStoredPassword(const TMD5Digest& stored,
                                                   std::string_view tableName,
                                                   std::string_view databaseName) {
  for (;;) {
    if (TDataPassword* p = FindPasswordByDigest(stored)) return p;
    if (!DoPassword()) {
      TErrorContext context;
      context.Code = BRDB_NOTSUFFTABLERIGHTS;
      context.Database = std::string(databaseName);
      context.Table = std::string(tableName);
      engine_.RaiseError(context);
    }
  }
}

TDataPassword* TDataSession::RequirePassword(std::string_view text, std::string_view tableName,
                                             std::string_view databaseName) {
  for (;;) {
    if (TDataPassword* p = FindPassword(text)) return p;
    if (!DoPassword()) {
      TErrorContext context;
      context.Code = BRDB_NOTSUFFTABLERIGHTS;
      context.Database = std::string(databaseName);
      context.Table = std::string(tableName);
      engine_.RaiseError(context);
    }
  }
}

// --- Databases ------------------------------------------------------------------------

TDataDirectory* TDataSession::OpenDatabase(std::string_view name, std::string_view directory,
                                           bool matchName, bool /*byNameOnly*/,
                                           bool keepTablesOpen) {
  // byNameOnly only matters to remote sessions, whose databases live on
  // the server.
  std::string path;
  if (!TrimBlanks(directory).empty()) {
    path = ShortText(AppendPathDelimiter(directory));
  } else if (!IsMemoryDatabase(name)) {
    path = ShortText(AppendPathDelimiter(engine_.Files().GetEnv()->CurrentDirectory()));
  }
  std::string cutName = Utf8Cut(TrimBlanks(name), kMaxDatabaseName);
  for (const auto& db : databases_) {
    if (CompareShortText(TrimBlanks(db->Path()), TrimBlanks(path)) != 0) continue;
    if (matchName && CompareShortText(TrimBlanks(db->Name()), cutName) != 0) continue;
    db->IncOpenCount();
    return db.get();
  }
  auto db = std::make_unique<TDataDirectory>(*this, cutName, path);
  db->IncOpenCount();
  db->KeepTablesOpen = keepTablesOpen;
  databases_.push_back(std::move(db));
  return databases_.back().get();
}

void TDataSession::CloseDatabase(TDataDirectory* database, bool /*noRemoteRequest*/) {
  auto it = std::find_if(databases_.begin(), databases_.end(),
                         [&](const auto& d) { return d.get() == database; });
  if (it == databases_.end() || database->OpenCount() == 0) return;
  database->DecOpenCount();
  if (database->OpenCount() > 0) return;
  // A remote session would send the close request here (failures ignored).
  std::unique_ptr<TDataDirectory> owned = std::move(*it);
  databases_.erase(it);
  owned.reset();
}

// --- Handlers ----------------------------------------------------------------------------

void TDataSession::DoProcedureProgress(const std::string& status, int32_t percentDone, bool& abort) {
  if (procedureProgress_) procedureProgress_.Handler(procedureProgress_.UserData, this, status, percentDone, abort);
}

void TDataSession::DoGetDatabaseDirectory(const std::string& databaseName, std::string& directory) {
  if (getDatabaseDirectory_)
    getDatabaseDirectory_.Handler(getDatabaseDirectory_.UserData, this, databaseName, directory);
}

void TDataSession::DoGetDatabaseRights(const std::string& databaseName, uint32_t& rights) {
  if (getDatabaseRights_) getDatabaseRights_.Handler(getDatabaseRights_.UserData, this, databaseName, rights);
}

void TDataSession::DoCheckRights(const std::string& databaseName, uint32_t right) {
  if (checkRights_) checkRights_.Handler(checkRights_.UserData, this, databaseName, right);
}

}  // namespace brdb
