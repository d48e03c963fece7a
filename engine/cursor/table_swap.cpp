/*
 * Replaces a table's data, index and BLOB files by a rebuilt set, with a small journal file on
 * disk that lets an interrupted replacement be finished later. SwapInTableFiles flushes the new
 * files, puts the journal in place, moves each kind with SwapOne and deletes the journal last.
 * RecoverTableSwap reads a journal it finds and runs the same SwapOne steps, which skip whatever
 * was already moved. The order flush, journal, moves, delete is what makes a repeat possible.
 * In-memory tables take a shorter path without a journal.
 */
#include "engine/cursor/table_swap.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/path_helpers.h"
#include "engine/storage/file_registry.h"
#include "platform/os/env.h"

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

// A registry without an environment of its own falls back to the process default.
Env& EnvOf(TFileRegistries& registries) {
  Env* env = registries.GetEnv();
  return env != nullptr ? *env : *Env::Default();
}

// The slash stays in the result, so directory plus bare name gives a full name again: "db/t.dat"
// yields "db/", and a name without a slash yields an empty string.
std::string DirectoryOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string BareOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The file layer's codes may arrive negative; the magnitude is the engine error code.
[[noreturn]] void RaiseFileError(int32_t code, const std::string& name) {
  RaiseEngineError(static_cast<uint16_t>(code < 0 ? -code : code), name);
}

[[noreturn]] void RaiseOSError(const std::string& name) {
  RaiseEngineError(OSErrorToErrorCode(errno), name);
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
  // errno is saved here because closing the handle may overwrite it before the error is raised.
  const int error = errno;
  env.CloseFile(h);
  if (!ok) {
    errno = error;
    RaiseOSError(name);
  }
}

void WriteWholeFile(Env& env, const std::string& name, const std::string& text) {
  OpenFlags flags;
  flags.Exclusive = true;
  FileHandle h = env.CreateFile(name, flags);
  if (h == kInvalidHandle) RaiseOSError(name);
  const int64_t wrote = env.WriteFile(h, text.data(), static_cast<int64_t>(text.size()), 0);
  // A short write counts as a failure and skips the flush, so only a fully written file reports
  // success.
  const bool ok = wrote == static_cast<int64_t>(text.size()) && env.FlushFile(h);
  const int error = errno;
  env.CloseFile(h);
  if (!ok) {
    // A short write need not set errno; ENOSPC then stands in, so that the raise has a cause to
    // translate.
    errno = error == 0 ? ENOSPC : error;
    RaiseOSError(name);
  }
}

// Valid stays false until every check of DecodeJournal has passed; the other fields mean nothing
// before that.
struct TJournal {
  bool Valid = false;
  bool KeepBackup = false;
  TTableFileSet Work;  // bare names
};

// Six lines, each ended by a newline: magic, data, index and BLOB name, the backup flag, the end
// mark. Only bare names are stored; recovery puts the table's own directory in front.
std::string EncodeJournal(const TTableFileSet& work, bool keepBackup) {
  std::string s = kJournalMagic;
  s += '\n';
  for (const std::string* n : {&work.Data, &work.Index, &work.Blob}) s += BareOf(*n) + '\n';
  s += keepBackup ? "1\n" : "0\n";
  s += kJournalEnd;
  s += '\n';
  return s;
}

// A separator or a dot name would let a damaged journal point outside the table's directory.
bool SoundBareName(std::string_view n) {
  if (n.empty() || n.size() > 255 || n == "." || n == "..") return false;
  for (char c : n)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

TJournal DecodeJournal(const std::string& text) {
  TJournal j;
  std::vector<std::string> lines;
  size_t at = 0;
  // Reads up to seven lines, one more than a journal has, so that surplus lines fail the count
  // check below without splitting the whole text.
  while (at < text.size() && lines.size() < 7) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return j;  // cut short: never complete
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.size() != 6 || at != text.size() || lines[0] != kJournalMagic || lines[5] != kJournalEnd) return j;
  if (!SoundBareName(lines[1]) || !SoundBareName(lines[2]) || !SoundBareName(lines[3])) return j;
  if (lines[4] != "0" && lines[4] != "1") return j;
  j.Work = {lines[1], lines[2], lines[3]};
  j.KeepBackup = lines[4] == "1";
  j.Valid = true;
  return j;
}

// Step 4 for one kind: the old file to its backup name (or gone), the
// rebuilt file to the table's name. Safe to repeat after a crash.
void SwapOne(TFileRegistries& registries, bool inMemory, const std::string& current, const std::string& work,
             const std::string& backup, bool keepBackup) {
  // The work file's existence is the progress mark: it vanishes with the final rename, so a
  // repeated call ends here.
  if (!registries.FileExists(work, inMemory)) return;  // done (or no such file)
  // After a crash between the two moves the current file is missing while the work file is still
  // there; only the last rename is then left to do.
  if (registries.FileExists(current, inMemory)) {
    if (keepBackup) {
      // While the current file exists it has not been moved yet, so a file under the backup name
      // is an older backup and may go.
      if (registries.FileExists(backup, inMemory)) Check(registries.DeleteFile(backup, inMemory), backup);
      Check(registries.RenameFile(current, inMemory, backup), current);
    } else {
      Check(registries.DeleteFile(current, inMemory), current);
    }
  }
  Check(registries.RenameFile(work, inMemory, current), work);
}

}  // namespace

std::string TableSwapJournalName(const std::string& dataFileName, const std::string& dataExtension) {
  return ChangeTableFileExt(dataFileName, dataExtension, ".swp");
}

void SwapInTableFiles(TFileRegistries& registries, bool inMemory, const TTableFileSet& current,
                      const TTableFileSet& work, const TTableFileSet& backup, bool keepBackup,
                      const std::string& journal) {
  const std::string* cur[] = {&current.Data, &current.Index, &current.Blob};
  const std::string* wrk[] = {&work.Data, &work.Index, &work.Blob};
  const std::string* bak[] = {&backup.Data, &backup.Index, &backup.Blob};
  if (inMemory) {
    for (int i = 0; i < 3; ++i) {
      // Done here as well as in SwapOne, which returns early when a kind has no work file; an old
      // backup of that kind would otherwise remain.
      if (keepBackup && registries.FileExists(*bak[i], true)) Check(registries.DeleteFile(*bak[i], true), *bak[i]);
      SwapOne(registries, true, *cur[i], *wrk[i], *bak[i], keepBackup);
    }
    return;
  }
  Env& env = EnvOf(registries);
  // Must precede the journal: once that exists, recovery moves these files over the table without
  // looking at their contents.
  for (int i = 0; i < 3; ++i)
    if (registries.FileExists(*wrk[i], false)) SyncFile(env, *wrk[i]);
  // Old backups would block the moves; the table itself is still whole.
  if (keepBackup)
    for (int i = 0; i < 3; ++i)
      if (registries.FileExists(*bak[i], false)) Check(registries.DeleteFile(*bak[i], false), *bak[i]);
  // The journal appears only complete: written and flushed under a side
  // name, then renamed into place.
  const std::string side = journal + ".new";
  // A side file can be left over from an attempt that stopped before the rename.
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
    for (int i = 0; i < 3; ++i) SwapOne(registries, false, *cur[i], *wrk[i], *bak[i], keepBackup);
  } catch (...) {
    // Released before the error travels on, so that a later recovery can open the journal
    // exclusively.
    env.CloseFile(guard);
    throw;  // the journal stays: the next open finishes the swap
  }
  env.CloseFile(guard);
  // If this delete fails the swap itself is complete; a later recovery finds no work files, moves
  // nothing and only removes the journal.
  if (!env.DeleteFile(journal)) RaiseOSError(journal);
}

void RecoverTableSwap(TFileRegistries& registries, const TTableFileSet& current, const TTableFileSet& backup,
                      const std::string& journal) {
  Env& env = EnvOf(registries);
  if (!env.FileExists(journal)) return;
  OpenFlags flags;
  flags.Exclusive = true;
  FileHandle h = env.OpenFile(journal, flags);
  if (h == kInvalidHandle) {
    if (errno == ENOENT) return;  // finished meanwhile
    RaiseOSError(journal);        // another process is swapping
  }
  std::string text;
  const int64_t size = env.GetFileSize(h);
  // An empty, oversized or partly read journal leaves text empty, which DecodeJournal answers with
  // Valid false.
  if (size > 0 && size <= kMaxJournalSize) {
    text.resize(static_cast<size_t>(size));
    const int64_t got = env.ReadFile(h, text.data(), size, 0);
    if (got != size) text.clear();
  }
  env.CloseFile(h);
  const TJournal j = DecodeJournal(text);
  if (j.Valid) {
    // The data file's directory serves all three kinds, which relies on the table's files and the
    // work files sharing one directory.
    const std::string dir = DirectoryOf(current.Data);
    SwapOne(registries, false, current.Data, dir + j.Work.Data, backup.Data, j.KeepBackup);
    SwapOne(registries, false, current.Index, dir + j.Work.Index, backup.Index, j.KeepBackup);
    SwapOne(registries, false, current.Blob, dir + j.Work.Blob, backup.Blob, j.KeepBackup);
  }
  // An invalid journal is deleted too, without any move. ENOENT is accepted because the file being
  // gone is the wanted result.
  if (!env.DeleteFile(journal) && errno != ENOENT) RaiseOSError(journal);
}

}  // namespace brdb
