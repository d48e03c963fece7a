#include "engine/storage/table_swap.h"

#include <cerrno>
#include <utility>
#include <string_view>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/file_registry.h"
#include "platform/os/env.h"
#include "platform/os/name_text.h"

namespace brdb {

namespace {

using brask::os::Env;
using brask::os::FileHandle;
using brask::os::kInvalidHandle;
using brask::os::OpenFlags;

constexpr char kJournalMagic[] = "BRDB table swap 1";
constexpr char kJournalEnd[] = "end";
// A sound journal is a few names of at most 255 bytes each.
constexpr int64_t kMaxJournalSize = 4096;

Env& EnvOf(TFileRegistries& registries) {
  Env* env = registries.GetEnv();
  return env != nullptr ? *env : *Env::Default();
}

std::string DirectoryOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string BareOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

[[noreturn]] void RaiseFileError(int32_t code, const std::string& name) {
  RaiseEngineError(static_cast<uint16_t>(code < 0 ? -code : code), name);
}

[[noreturn]] void RaiseOSError(const std::string& name) {
  RaiseEngineError(OSErrorToErrorCode(Env::LastError()), name);
}

void Check(int32_t result, const std::string& name) {
  if (result != 0) RaiseFileError(result, name);
}

// Forces a finished file's bytes to the disk.
void SyncFile(Env& env, const std::string& name) {
  OpenFlags flags;
  FileHandle h = env.OpenFile(name, flags);
  if (h == kInvalidHandle) RaiseOSError(name);
  const bool ok = env.FlushFile(h);
  const int error = Env::LastError();
  env.CloseFile(h);
  if (!ok) {
    Env::SetLastError(error);
    RaiseOSError(name);
  }
}

void WriteWholeFile(Env& env, const std::string& name, const std::string& text) {
  OpenFlags flags;
  flags.Exclusive = true;
  FileHandle h = env.CreateFile(name, flags);
  if (h == kInvalidHandle) RaiseOSError(name);
  const int64_t wrote = env.WriteFile(h, text.data(), static_cast<int64_t>(text.size()), 0);
  // A short write without an error of its own is a full disk.
  if (wrote >= 0 && wrote != static_cast<int64_t>(text.size())) Env::SetLastError(ENOSPC);
  const bool ok = wrote == static_cast<int64_t>(text.size()) && env.FlushFile(h);
  const int error = Env::LastError();
  env.CloseFile(h);
  if (!ok) {
    Env::SetLastError(error);
    RaiseOSError(name);
  }
}

// Forces the directory entries of name's directory to the disk.
void SyncDirectoryOf(Env& env, const std::string& name) {
  if (!env.SyncDirectory(name)) {
    const std::string dir = DirectoryOf(name);
    RaiseOSError(dir.empty() ? name : dir);
  }
}

struct TJournal {
  bool Valid = false;
  bool KeepBackup = false;
  TTableFileSet Work;  // bare names
};

std::string EncodeJournal(const TTableFileSet& work, bool keepBackup) {
  std::string s = kJournalMagic;
  s += '\n';
  for (const std::string* n : {&work.Data, &work.Index, &work.Blob}) s += BareOf(*n) + '\n';
  s += keepBackup ? "1\n" : "0\n";
  s += kJournalEnd;
  s += '\n';
  return s;
}

bool SoundBareName(std::string_view n) {
  if (n.empty()) return false;
  if ( n.size() > 255 || n == "." || n == "..") return false;
  for (char c : n)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

// What a work file of the table's own operations is called: the unique
// name routine's digits (thread id and counter) and the extension of the
// file kind the operation makes, or the restore's ".rst". Names are
// compared without regard to letter case, as the engine's names are.
constexpr char kRestoreWorkExtension[] = ".rst";
constexpr size_t kMaxWorkDigits = 25;

bool IsWorkFileName(std::string_view bare, const std::vector<std::string>& extensions) {
  size_t digits = 0;
  while (digits < bare.size() && bare[digits] >= '0' && bare[digits] <= '9') ++digits;
  if (digits == 0 || digits > kMaxWorkDigits) return false;
  const std::string_view rest = bare.substr(digits);
  for (const std::string& ext : extensions)
    if (!ext.empty() && brask::os::SameText(rest, ext)) return true;
  return false;
}

// The table's own files (current and backup) and its journal and work
// list, by bare name: never a work file, whatever they are called.
bool IsOwnFileName(std::string_view bare, const TTableFileSet& current, const TTableFileSet& backup,
                   const std::string& journal, const std::string& workList) {
  for (const std::string* n : {&current.Data, &current.Index, &current.Blob, &backup.Data, &backup.Index,
                               &backup.Blob, &journal, &workList})
    if (!n->empty() && brask::os::SameText(BareOf(*n), bare)) return true;
  return false;
}

// The extensions of the table's three file kinds, read off its file names
// (each is the table's base name and its extension).
struct TKindExtensions {
  std::string Data, Index, Blob;
};

TKindExtensions ExtensionsOf(const TTableFileSet& current, const std::string& base) {
  auto ext = [&base](const std::string& name) {
    return !base.empty() && name.size() > base.size() && name.compare(0, base.size(), base) == 0
               ? name.substr(base.size())
               : std::string();
  };
  return {ext(current.Data), ext(current.Index), ext(current.Blob)};
}

// The table's base path: its journal's name without ".swp".
std::string BaseOf(const std::string& journal) {
  return journal.size() > 4 && brask::os::SameText(std::string_view(journal).substr(journal.size() - 4), ".swp")
             ? journal.substr(0, journal.size() - 4)
             : std::string();
}

TJournal DecodeJournal(const std::string& text) {
  TJournal j;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size() && lines.size() < 7) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return j;  // cut short: never complete
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.size() != 6 || at != text.size() || lines[0] != kJournalMagic || lines[5] != kJournalEnd) return j;
  // An empty name: the new set has no file of that kind (only a BLOB file
  // can be missing; every table has its data and index files).
  if (lines[1].empty() || lines[2].empty()) return j;
  for (int i = 1; i <= 3; ++i)
    if (!lines[i].empty() && !SoundBareName(lines[i])) return j;
  if (lines[4] != "0" && lines[4] != "1") return j;
  j.Work = {lines[1], lines[2], lines[3]};
  j.KeepBackup = lines[4] == "1";
  j.Valid = true;
  return j;
}

// Step 4 for one kind: the old file to its backup name (or gone), the
// new file (if any) to the table's name. Safe to repeat after a crash.
// moved counts the changes made.
void SwapOne(TFileRegistries& registries, bool inMemory, const std::string& current, const std::string& work,
             const std::string& backup, bool keepBackup, int& moved) {
  if (!work.empty() && !registries.FileExists(work, inMemory)) return;  // done
  if (registries.FileExists(current, inMemory)) {
    if (keepBackup) {
      if (registries.FileExists(backup, inMemory)) {
        Check(registries.DeleteFile(backup, inMemory), backup);
        ++moved;
      }
      Check(registries.RenameFile(current, inMemory, backup), current);
    } else {
      Check(registries.DeleteFile(current, inMemory), current);
    }
    ++moved;
  }
  if (work.empty()) return;
  Check(registries.RenameFile(work, inMemory, current), work);
  ++moved;
}

// The table's rollback journal ("<T>.jnl" beside "<T>.swp") belongs to
// the files being replaced: a change it holds is moot once the new set
// counts as complete, and left behind it could name the header of a
// restored file (a backup taken just before the last change) and be put
// back over it.
void DropRollbackJournal(Env& env, const std::string& swapJournal) {
  constexpr std::string_view kSwap = ".swp";
  if (swapJournal.size() <= kSwap.size() ||
      swapJournal.compare(swapJournal.size() - kSwap.size(), kSwap.size(), kSwap) != 0)
    return;
  const std::string name = swapJournal.substr(0, swapJournal.size() - kSwap.size()) + ".jnl";
  if (env.FileExists(name) && !env.DeleteFile(name) && Env::LastError() != ENOENT) RaiseOSError(name);
}

std::vector<std::string> ReadListedNames(const std::string& text) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;  // a line cut short by a crash
    std::string name = text.substr(at, nl - at);
    if (SoundBareName(name)) names.push_back(std::move(name));
    at = nl + 1;
  }
  return names;
}

// Reads a small file whole; empty when it is larger than limit or fails.
std::string ReadSmallFile(Env& env, FileHandle h, int64_t limit) {
  std::string text;
  const int64_t size = env.GetFileSize(h);
  if (size > 0 && size <= limit) {
    text.resize(static_cast<size_t>(size));
    if (env.ReadFile(h, text.data(), size, 0) != size) text.clear();
  }
  return text;
}

// A work list holds a few names per table file kind.
constexpr int64_t kMaxWorkListSize = 64 * 1024;

// What decides whether a listed name may go: the work-file pattern of the
// table's operations, never one of the table's own files. Without one
// (a list made by TTableWorkList::Add before anything is known) every
// sound name counts.
struct TWorkNameCheck {
  std::vector<std::string> Extensions;
  const TTableFileSet* Current = nullptr;
  const TTableFileSet* Backup = nullptr;
  std::string Journal;
  std::string WorkList;
  // Without the file sets: the table's bare name, whose files never count.
  std::string OwnBase;

  bool Allows(const std::string& bare) const {
    if (Current == nullptr)
      return IsAnyWorkFileName(bare) &&
             !(bare.size() > OwnBase.size() && bare[OwnBase.size()] == '.' &&
               brask::os::SameText(std::string_view(bare).substr(0, OwnBase.size()), OwnBase));
    return IsWorkFileName(bare, Extensions) && !IsOwnFileName(bare, *Current, *Backup, Journal, WorkList);
  }

  // Digits and one short extension: the shape of every work file, for a
  // list whose table's extensions are not known here.
  static bool IsAnyWorkFileName(std::string_view bare) {
    const size_t dot = bare.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > kMaxWorkDigits) return false;
    for (size_t i = 0; i < dot; ++i)
      if (bare[i] < '0' || bare[i] > '9') return false;
    const std::string_view ext = bare.substr(dot + 1);
    if (ext.empty() || ext.size() > 8) return false;
    for (char c : ext)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
  }
};

// The check for a list met by TTableWorkList::Add: the work-file shape,
// never the list's own table's files.
TWorkNameCheck WorkNameCheckFor(const std::string& list) {
  TWorkNameCheck check;
  check.OwnBase = BareOf(list);
  if (check.OwnBase.size() > 4) check.OwnBase.resize(check.OwnBase.size() - 4);  // ".wrk"
  return check;
}

// Deletes the work files a work list no one holds names, then the list.
// Nothing while an operation holds it. A name that is no work file of
// the table's own operations (a damaged list, a copied folder, another
// program's file) is left alone and reported.
void ClearWorkList(Env& env, const std::string& list, const TWorkNameCheck& check,
                   std::vector<std::string>* findings) {
  if (!env.FileExists(list)) return;
  OpenFlags flags;
  flags.Exclusive = true;
  FileHandle h = env.OpenFile(list, flags);
  if (h == kInvalidHandle) return;  // gone meanwhile, or its operation runs
  const std::string text = ReadSmallFile(env, h, kMaxWorkListSize);
  env.CloseFile(h);
  const std::string dir = DirectoryOf(list);
  // A listed file still open somewhere is not deleted; the list goes
  // anyway, since no one works on the table any more.
  for (const std::string& name : ReadListedNames(text)) {
    if (!check.Allows(name)) {
      if (findings != nullptr)
        findings->push_back("The work list " + BareOf(list) + " names " + name +
                            ", which is no work file of its table: left alone");
      continue;
    }
    if (env.FileExists(dir + name)) env.DeleteFile(dir + name);
  }
  env.DeleteFile(list);
}

}  // namespace

TTableFileSet TableFileSetOf(const TDataDirectory& db, const std::string& table, bool backup) {
  const TEngineSettings& s = db.Session().Engine().Settings;
  const std::string base = db.Path() + ExtractBareFileName(TrimBlanks(table), s.TableDataExtension);
  TTableFileSet set;
  set.Data = base + (backup ? s.TableDataBackupExtension : s.TableDataExtension);
  set.Index = base + (backup ? s.TableIndexBackupExtension : s.TableIndexExtension);
  set.Blob = base + (backup ? s.TableBlobBackupExtension : s.TableBlobExtension);
  return set;
}

void DropWorkTableUnlessSwapped(TDataDirectory& db, const std::string& table, const std::string& work) noexcept {
  try {
    TFileRegistries& registries = db.Session().Engine().Files();
    if (!db.IsInMemory()) {
      const std::string journal = TableSwapJournalName(TableFileSetOf(db, table, false).Data,
                                                       db.Session().Engine().Settings.TableDataExtension);
      if (EnvOf(registries).FileExists(journal)) return;
    }
    if (db.TableExists(work, false, false)) db.DeleteTable(work);
  } catch (...) {
  }
}

std::string TableSwapJournalName(const std::string& dataFileName, const std::string& dataExtension) {
  return ChangeTableFileExt(dataFileName, dataExtension, ".swp");
}

void SyncTableDirectory(TFileRegistries& registries, bool inMemory, const std::string& fileName) {
  if (!inMemory) SyncDirectoryOf(EnvOf(registries), fileName);
}

TTableFileSet ExistingTableFiles(TFileRegistries& registries, bool inMemory, const TTableFileSet& set) {
  TTableFileSet out = set;
  for (std::string* n : {&out.Data, &out.Index, &out.Blob})
    if (!n->empty() && !registries.FileExists(*n, inMemory)) n->clear();
  return out;
}

void SwapInTableFiles(TFileRegistries& registries, bool inMemory, const TTableFileSet& current,
                      const TTableFileSet& work, const TTableFileSet& backup, bool keepBackup,
                      const std::string& journal) {
  const std::string* cur[] = {&current.Data, &current.Index, &current.Blob};
  const std::string* wrk[] = {&work.Data, &work.Index, &work.Blob};
  const std::string* bak[] = {&backup.Data, &backup.Index, &backup.Blob};
  // A new file that is missing would leave that kind old.
  for (const std::string* w : wrk)
    if (!w->empty() && !registries.FileExists(*w, inMemory)) RaiseFileError(BRDB_OSENOENT, *w);
  int moved = 0;
  if (inMemory) {
    for (int i = 0; i < 3; ++i) {
      if (keepBackup && registries.FileExists(*bak[i], true)) Check(registries.DeleteFile(*bak[i], true), *bak[i]);
      SwapOne(registries, true, *cur[i], *wrk[i], *bak[i], keepBackup, moved);
    }
    return;
  }
  Env& env = EnvOf(registries);
  for (const std::string* w : wrk)
    if (!w->empty()) SyncFile(env, *w);
  // Old backups would block the moves; the table itself is still whole.
  if (keepBackup)
    for (int i = 0; i < 3; ++i)
      if (registries.FileExists(*bak[i], false)) Check(registries.DeleteFile(*bak[i], false), *bak[i]);
  // The journal appears only complete: written and flushed under a side
  // name, then renamed into place, and that rename made durable before
  // any table file moves.
  const std::string side = journal + ".new";
  if (env.FileExists(side) && !env.DeleteFile(side)) RaiseOSError(side);
  WriteWholeFile(env, side, EncodeJournal(work, keepBackup));
  if (env.FileExists(journal) && !env.DeleteFile(journal)) RaiseOSError(journal);
  if (!env.RenameFile(side, journal)) RaiseOSError(journal);
  // Held exclusively while the files move, so that another process's
  // recovery does not run beside this swap.
  OpenFlags flags;
  flags.Exclusive = true;
  FileHandle guard = env.OpenFile(journal, flags);
  if (guard == kInvalidHandle) RaiseOSError(journal);
  try {
    SyncDirectoryOf(env, journal);
    DropRollbackJournal(env, journal);
    for (int i = 0; i < 3; ++i) SwapOne(registries, false, *cur[i], *wrk[i], *bak[i], keepBackup, moved);
    SyncDirectoryOf(env, current.Data);
  } catch (...) {
    env.CloseFile(guard);
    // Nothing moved yet: the table stays as it was and the journal goes.
    // Otherwise the journal stays and the next open finishes the swap.
    if (moved == 0) env.DeleteFile(journal);
    throw;
  }
  env.CloseFile(guard);
  if (!env.DeleteFile(journal)) RaiseOSError(journal);
}

std::vector<std::string> RecoverTableSwap(TFileRegistries& registries, const TTableFileSet& current,
                                          const TTableFileSet& backup, const std::string& journal,
                                          const std::string& workList) {
  std::vector<std::string> findings;
  Env& env = EnvOf(registries);
  const TKindExtensions ext = ExtensionsOf(current, BaseOf(journal));
  TWorkNameCheck check;
  check.Extensions = {ext.Data, ext.Index, ext.Blob, kRestoreWorkExtension};
  check.Current = &current;
  check.Backup = &backup;
  check.Journal = journal;
  check.WorkList = workList;
  // The journal's new file of each kind is a work file of that kind.
  auto fitsKind = [&](const std::string& bare, const std::string& kindExt) {
    if (bare.empty()) return true;
    TWorkNameCheck kind = check;
    kind.Extensions = {kindExt, kRestoreWorkExtension};
    return kind.Allows(bare);
  };
  // A journal that never reached its name is no journal; a side file
  // still being written is held and stays.
  const std::string side = journal + ".new";
  if (env.FileExists(side)) env.DeleteFile(side);
  if (env.FileExists(journal)) {
    OpenFlags flags;
    flags.Exclusive = true;
    FileHandle h = env.OpenFile(journal, flags);
    if (h == kInvalidHandle) {
      if (Env::LastError() != ENOENT) RaiseOSError(journal);  // another process is swapping
    } else {
      const std::string text = ReadSmallFile(env, h, kMaxJournalSize);
      env.CloseFile(h);
      TJournal j = DecodeJournal(text);
      if (j.Valid) {
        for (const auto& [bare, kindExt] : {std::pair{&j.Work.Data, &ext.Data}, std::pair{&j.Work.Index, &ext.Index},
                                            std::pair{&j.Work.Blob, &ext.Blob}}) {
          if (fitsKind(*bare, *kindExt)) continue;
          findings.push_back("The swap journal " + BareOf(journal) + " names " + *bare +
                             ", which is no work file of its table: the journal is ignored");
          j.Valid = false;
        }
      } else if (!text.empty()) {
        findings.push_back("The swap journal " + BareOf(journal) + " is damaged: it is ignored");
      }
      if (j.Valid) {
        const std::string dir = DirectoryOf(current.Data);
        auto named = [&dir](const std::string& bare) { return bare.empty() ? bare : dir + bare; };
        int moved = 0;
        DropRollbackJournal(env, journal);
        SwapOne(registries, false, current.Data, named(j.Work.Data), backup.Data, j.KeepBackup, moved);
        SwapOne(registries, false, current.Index, named(j.Work.Index), backup.Index, j.KeepBackup, moved);
        SwapOne(registries, false, current.Blob, named(j.Work.Blob), backup.Blob, j.KeepBackup, moved);
        if (moved > 0) SyncDirectoryOf(env, current.Data);
      }
      if (!env.DeleteFile(journal) && Env::LastError() != ENOENT) RaiseOSError(journal);
    }
  }
  if (!workList.empty()) ClearWorkList(env, workList, check, &findings);
  return findings;
}

std::string TableWorkListName(const std::string& dataFileName, const std::string& dataExtension) {
  return ChangeTableFileExt(dataFileName, dataExtension, ".wrk");
}

// --- Work list ----------------------------------------------------------------------------------

TTableWorkList::TTableWorkList(TFileRegistries& registries, bool inMemory, std::string name)
    : registries_(registries), inMemory_(inMemory), name_(std::move(name)) {}

TTableWorkList::~TTableWorkList() { Finish(); }

void TTableWorkList::Add(const std::string& fileName) {
  if (inMemory_) return;
  Env& env = EnvOf(registries_);
  if (handle_ == kInvalidHandle) {
    // What an earlier operation left is cleared first, not forgotten.
    ClearWorkList(env, name_, WorkNameCheckFor(name_), nullptr);
    OpenFlags flags;
    flags.Exclusive = true;
    handle_ = env.CreateFile(name_, flags);
    if (handle_ == kInvalidHandle) RaiseOSError(name_);
    size_ = 0;
  }
  const std::string line = BareOf(fileName) + '\n';
  const auto count = static_cast<int64_t>(line.size());
  if (size_ + count > kMaxWorkListSize) RaiseFileError(BRDB_WRITEERR, name_);
  const int64_t wrote = env.WriteFile(handle_, line.data(), count, size_);
  if (wrote >= 0 && wrote != count) Env::SetLastError(ENOSPC);
  if (wrote != count || !env.FlushFile(handle_)) RaiseOSError(name_);
  size_ += count;
}

void TTableWorkList::Finish() {
  if (handle_ == kInvalidHandle) return;
  Env& env = EnvOf(registries_);
  env.CloseFile(handle_);
  handle_ = kInvalidHandle;
  env.DeleteFile(name_);
}

}  // namespace brdb
