/*
 * Backs up a folder's data files into one ZIP archive and restores them. In a backup, libzip pulls
 * each file through FileSourceCallback from inside zip_close, so read errors reach BackupDataFiles
 * through a shared BackupContext. A restore goes in three stages: check each entry, extract all of
 * them into a private folder inside the data folder, then move them into place one by one.
 * Failures travel as ZipError; destructors release the archive and the work folder, and Undo takes
 * back the moves already made before the error goes on.
 */
#include "platform/zip/data_archive.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/os/env.h"

namespace brask::zip {

namespace {

// Deflate level of the backup: level 1 keeps a backup of a few hundred
// megabytes within seconds on one core; the higher levels shrink table
// files only a little further for several times the time.
constexpr uint32_t kCompressionLevel = 1;
constexpr size_t kCopyChunk = 1 << 18;

std::string SystemMessage(int error) { return std::strerror(error); }

[[noreturn]] void Fail(ZipErrorKind kind, const std::string& message) { throw ZipError(kind, message); }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLowerString(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// "*" any run, "?" one byte; ASCII letters compare without regard to case.
// Backtracks only to the last "*", so the time is bounded by the product
// of the lengths (short names and masks here).
bool WildcardMatch(std::string_view name, std::string_view mask) {
  // starM and starN remember the last "*" and where its run ends in the name. On a mismatch the
  // run takes one more byte and matching starts again after the star: "x.d.dat" against "*.dat"
  // fails from the first dot on reaching the second, then succeeds from there.
  size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || AsciiLower(mask[m]) == AsciiLower(name[n]))) {
      ++n, ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// The name libzip gives for an error code.
std::string LibzipMessage(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const {
    // zip_discard drops the changes unwritten, so a backup that throws leaves an older archive of
    // that name as it was.
    if (archive) zip_discard(archive);
  }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

// --- Backup: a libzip source over one file that reports its progress. --------

struct BackupContext {
  const ArchiveProgress* Progress = nullptr;
  size_t Count = 0;
  std::string FailedFile;  // the file whose reading failed, for the message
  int FailedErrno = 0;
};

// One file's state, on the heap because libzip calls back after the loop in BackupDataFiles has
// moved on. BackupDataFiles owns it until zip_source_function succeeds; from then on the source
// does, and ZIP_SOURCE_FREE deletes it.
struct FileSourceState {
  BackupContext* Context = nullptr;
  std::string Path;
  std::string Name;
  size_t Index = 0;
  // Taken by stat when the file is added; the base of the percentages and of seeks from the end.
  uint64_t Size = 0;
  time_t ModTime = 0;
  int Fd = -1;
  uint64_t Offset = 0;
  // -1 differs from every percentage, so the first one is reported even when it is 0.
  int LastPercent = -1;
  bool Started = false;
  zip_error_t Error;
};

// libzip drives this: a command that fails returns -1, and the reason is fetched with
// ZIP_SOURCE_ERROR. The fail helper records the reason twice, in Error for libzip and in the
// context so that BackupDataFiles can name the file and the system error.
zip_int64_t FileSourceCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<FileSourceState*>(userdata);
  auto fail = [&](int error) -> zip_int64_t {
    zip_error_set(&s->Error, ZIP_ER_READ, error);
    s->Context->FailedFile = s->Path;
    s->Context->FailedErrno = error;
    return -1;
  };
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    case ZIP_SOURCE_OPEN:
      s->Fd = ::open(s->Path.c_str(), O_RDONLY | O_CLOEXEC);
      if (s->Fd < 0) return fail(errno);
      s->Offset = 0;
      if (!s->Started) {
        // libzip may read a file twice (to store it uncompressed after
        // all); it is announced once.
        s->Started = true;
        const ArchiveProgress& p = *s->Context->Progress;
        if (p.FileStarted) p.FileStarted(s->Name, s->Index, s->Context->Count);
      }
      return 0;
    case ZIP_SOURCE_READ: {
      while (true) {
        // pread takes its position from Offset, so SEEK has only a number to change. At the end of
        // the file n is 0, which tells libzip to stop.
        ssize_t n = ::pread(s->Fd, data, len, static_cast<off_t>(s->Offset));
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail(errno);
        }
        s->Offset += static_cast<uint64_t>(n);
        const ArchiveProgress& p = *s->Context->Progress;
        if (p.FilePercent && s->Size > 0) {
          // Capped at 100 because the file may have grown since its size was taken. 262144 of
          // 1048576 bytes give 25; an empty file reports nothing, which also avoids a division by
          // zero.
          const int percent = static_cast<int>(std::min<uint64_t>(100, s->Offset * 100 / s->Size));
          if (percent != s->LastPercent) {
            s->LastPercent = percent;
            p.FilePercent(percent);
          }
        }
        return n;
      }
    }
    case ZIP_SOURCE_CLOSE:
      if (s->Fd >= 0) ::close(s->Fd);
      // Marks the descriptor closed, so that FREE does not close the number a second time.
      s->Fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->Error);
      if (!st) return -1;
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      st->size = s->Size;
      st->mtime = s->ModTime;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->Error, data, len);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t at = zip_source_seek_compute_offset(s->Offset, s->Size, data, len, &s->Error);
      if (at < 0) return -1;
      s->Offset = static_cast<uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(s->Offset);
    // Must not touch Context: when BackupDataFiles throws, its context is destroyed before the
    // archive whose discard leads here.
    case ZIP_SOURCE_FREE:
      if (s->Fd >= 0) ::close(s->Fd);
      zip_error_fini(&s->Error);
      delete s;
      return 0;
    default:
      zip_error_set(&s->Error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// --- Restore ------------------------------------------------------------------

struct FdCloser {
  int Fd = -1;
  ~FdCloser() {
    if (Fd >= 0) ::close(Fd);
  }
};

struct ZipFileCloser {
  void operator()(zip_file_t* file) const {
    if (file) zip_fclose(file);
  }
};

ArchivePtr OpenArchive(const std::string& path) {
  int code = 0;
  // ZIP_CHECKCONS asks libzip for stricter checks of the archive's structure on opening. Both
  // failure branches below give the same kind; only the wording differs.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) {
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ)
      Fail(ZipErrorKind::NotAnArchive, "Cannot open archive " + path + ": " + LibzipMessage(code));
    Fail(ZipErrorKind::NotAnArchive, "File " + path + " is not a readable ZIP archive: " + LibzipMessage(code));
  }
  return ArchivePtr(archive);
}

bool IsPlainFileEntry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys == ZIP_OPSYS_UNIX) {
    // Unix systems keep the file mode in the upper 16 bits: 0100644 is a regular file, 0120777 a
    // symbolic link and refused. A type of 0 means none was stored and passes this test.
    const uint32_t mode = attributes >> 16;
    const uint32_t type = mode & S_IFMT;
    if (type != 0 && type != S_IFREG) return false;
  }
  // The DOS directory attribute, which every system sets for a folder.
  return (attributes & 0x10) == 0;
}

// Fails on the first entry that breaks a rule, so nothing is extracted from an archive that is
// only partly acceptable. Each entry that passes is appended, which keeps entries[i] at archive
// index i; RestoreDataFiles relies on that when it extracts by position.
std::vector<ArchiveEntry> CheckEntries(zip_t* archive, const std::string& path,
                                       const std::vector<std::string>& masks) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) Fail(ZipErrorKind::NotAnArchive, "File " + path + " is not a readable ZIP archive");
  std::vector<ArchiveEntry> entries;
  std::vector<std::string> seen;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
      Fail(ZipErrorKind::NotAnArchive, "File " + path + " is not a readable ZIP archive");
    const std::string name = st.name;
    if (!IsFlatName(name) || !MatchesMasks(name, masks) || !IsPlainFileEntry(archive, index))
      Fail(ZipErrorKind::ForeignEntries, kForeignEntriesMessage);
    // Names are compared in lower case, since "A.DAT" and "a.dat" would be restored onto the same
    // file.
    const std::string key = AsciiLowerString(name);
    if (std::find(seen.begin(), seen.end(), key) != seen.end())
      Fail(ZipErrorKind::ForeignEntries, kForeignEntriesMessage);
    seen.push_back(key);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      Fail(ZipErrorKind::Damaged, "Archive " + path + " holds " + name + " encrypted; it cannot be restored");
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
      Fail(ZipErrorKind::Damaged,
           "Archive " + path + " holds " + name + " compressed in a way this program cannot read");
    entries.push_back({name, st.size});
  }
  return entries;
}

// Removes a folder this restore made and everything in it; failures are
// ignored (the folder is private and hidden).
void RemoveTree(const std::string& path) {
  // The error_code form does not throw on a file system error, which matters as the Cleanup
  // destructor calls this during unwinding.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

bool FsyncPath(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Extracts one entry into path (a new file), checking its size.
void ExtractEntry(zip_t* archive, zip_uint64_t index, const ArchiveEntry& entry, const std::string& archivePath,
                  const std::string& path, const ArchiveProgress& progress, std::vector<char>& buffer) {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file)
    Fail(ZipErrorKind::Damaged, "Archive " + archivePath + ": " + entry.Name + " cannot be read: " +
                                    zip_strerror(archive));
  // O_EXCL insists on a new file. The mode is 0666 less the umask, and the file keeps it when it
  // is moved into the data folder.
  FdCloser out{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (out.Fd < 0) Fail(ZipErrorKind::Io, "Cannot create file " + path + ": " + SystemMessage(errno));
  uint64_t written = 0;
  int lastPercent = -1;
  while (true) {
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0)
      Fail(ZipErrorKind::Damaged, "Archive " + archivePath + ": " + entry.Name + " is damaged: " +
                                      zip_file_strerror(file.get()));
    if (n == 0) break;
    written += static_cast<uint64_t>(n);
    // Tested before the write, so no entry puts more on disk than the size CheckEntries saw, and
    // the percentage below stays within 100.
    if (written > entry.Size)
      Fail(ZipErrorKind::Damaged, "Archive " + archivePath + ": " + entry.Name + " is larger than the archive says");
    const char* p = buffer.data();
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      const ssize_t w = ::write(out.Fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        Fail(ZipErrorKind::Io, "Cannot write file " + path + ": " + SystemMessage(errno));
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
    if (progress.FilePercent && entry.Size > 0) {
      const int percent = static_cast<int>(written * 100 / entry.Size);
      if (percent != lastPercent) {
        lastPercent = percent;
        progress.FilePercent(percent);
      }
    }
  }
  if (written != entry.Size)
    Fail(ZipErrorKind::Damaged, "Archive " + archivePath + ": " + entry.Name + " holds " + std::to_string(written) +
                                    " bytes instead of " + std::to_string(entry.Size));
  // Synced while still in the work folder, so that the later rename does not give the real name to
  // data that is not yet on disk.
  if (::fsync(out.Fd) != 0) Fail(ZipErrorKind::Io, "Cannot write file " + path + ": " + SystemMessage(errno));
  // Closed by hand to see the error of close; Fd is cleared first so that FdCloser does not close
  // it again.
  const int fd = out.Fd;
  out.Fd = -1;
  if (::close(fd) != 0) Fail(ZipErrorKind::Io, "Cannot write file " + path + ": " + SystemMessage(errno));
}

// One file moved into place, and how to undo it.
struct Placed {
  std::string Target;   // the file in the data folder
  std::string Old;      // where the old file waits ("" when there was none)
  // Read by Undo only when Old is empty: then the new file is removed, as there was nothing before
  // it.
  bool TargetHoldsNew = false;
};

// Puts the old files back, newest move first. Best effort: a step that
// fails leaves the other steps to run.
void Undo(std::vector<Placed>& placed) {
  // When the old file was only linked and the new one never arrived, both names mean the same file
  // and rename leaves the target alone.
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (!it->Old.empty()) {
      // The old file is back under its name whether or not the new one
      // took it.
      ::rename(it->Old.c_str(), it->Target.c_str());
    } else if (it->TargetHoldsNew) {
      ::unlink(it->Target.c_str());
    }
  }
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL and ENOSYS mean that the flag is not supported and lead on to the link. Other errors
  // are final, among them EEXIST for a file that appeared after the caller looked.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a link cannot replace either.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// from must lie on the same file system as target, as rename does not cross one. A move that keeps
// an old file is put on placed before the new file takes the name, so that a failure there can be
// undone; the caller runs Undo.
void MoveIntoPlace(const std::string& from, const std::string& target, const std::string& keepOld,
                   std::vector<Placed>& placed) {
  struct stat st;
  Placed step;
  step.Target = target;
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) Fail(ZipErrorKind::Io, "Cannot replace " + target + ": it is a folder");
    // Keep the old file: a second name for it where it can wait (the
    // data folder keeps a file under the name all the time), or, where
    // the file system has no links, the file itself moved aside.
    if (::link(target.c_str(), keepOld.c_str()) == 0) {
      step.Old = keepOld;
      placed.push_back(step);
    } else {
      if (::rename(target.c_str(), keepOld.c_str()) != 0)
        Fail(ZipErrorKind::Io, "Cannot replace " + target + ": " + SystemMessage(errno));
      step.Old = keepOld;
      placed.push_back(step);
    }
    if (::rename(from.c_str(), target.c_str()) != 0)
      Fail(ZipErrorKind::Io, "Cannot replace " + target + ": " + SystemMessage(errno));
    placed.back().TargetHoldsNew = true;
  } else {
    // Reached on every lstat error, not just for a missing file; the refusal to replace keeps a
    // file that is there after all.
    if (!RenameNoReplace(from, target))
      Fail(ZipErrorKind::Io, "Cannot create " + target + ": " + SystemMessage(errno));
    step.TargetHoldsNew = true;
    placed.push_back(step);
  }
}

}  // namespace

const std::vector<std::string>& DataFileMasks() {
  static const std::vector<std::string> masks = {"*.dat", "*.idx", "*.rtm", "*.blb", "*.ini"};
  return masks;
}

bool MatchesMasks(std::string_view name, const std::vector<std::string>& masks) {
  for (const std::string& mask : masks)
    if (WildcardMatch(name, mask)) return true;
  return false;
}

bool IsFlatName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The cast matters where char is signed: without it the bytes of a non-ASCII UTF-8 name would be
  // negative, so below 0x20, and refused.
  for (char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return !drive;
}

std::vector<std::string> ListDataFiles(const std::string& directory, const std::vector<std::string>& masks) {
  std::vector<std::string> names;
  os::Env* env = os::Env::Default();
  for (const std::string& mask : masks) {
    std::vector<std::string> found;
    if (!env->ListFiles(directory, mask, &found))
      Fail(ZipErrorKind::Io, "Cannot read folder " + directory + ": " + SystemMessage(os::Env::LastError()));
    names.insert(names.end(), found.begin(), found.end());
  }
  // A name that fits two masks was found twice; unique drops only neighbours, so the sort must
  // come first. It also fixes the order of the files in the archive.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The loop only registers the files; their contents are read in zip_close, which is also when
// progress is called. A name given twice makes zip_file_add fail, and with it the backup.
size_t BackupDataFiles(const std::string& archivePath, const std::string& directory,
                       const std::vector<std::string>& names, const ArchiveProgress& progress) {
  for (const std::string& name : names)
    if (!IsFlatName(name)) Fail(ZipErrorKind::Io, "Cannot back up " + name + ": not a file name of the folder");
  // libzip removes an archive left without entries: refuse before an
  // older archive of that name could go.
  if (names.empty()) Fail(ZipErrorKind::Io, "Folder " + directory + " holds no data files to back up");
  int code = 0;
  ArchivePtr archive(zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!archive) Fail(ZipErrorKind::Io, "Cannot create archive " + archivePath + ": " + LibzipMessage(code));

  BackupContext context;
  context.Progress = &progress;
  context.Count = names.size();
  for (size_t i = 0; i < names.size(); ++i) {
    auto* state = new FileSourceState;
    state->Context = &context;
    state->Path = JoinPath(directory, names[i]);
    state->Name = names[i];
    state->Index = i;
    zip_error_init(&state->Error);
    struct stat st;
    if (::stat(state->Path.c_str(), &st) != 0) {
      const int error = errno;
      zip_error_fini(&state->Error);
      delete state;
      Fail(ZipErrorKind::Io, "Cannot read file " + JoinPath(directory, names[i]) + ": " + SystemMessage(error));
    }
    state->Size = static_cast<uint64_t>(st.st_size);
    state->ModTime = st.st_mtime;
    // For a file of mode 0640 this is 0100640, stored shifted left by 16 as IsPlainFileEntry
    // expects.
    const uint32_t mode = static_cast<uint32_t>(S_IFREG | (st.st_mode & 0777));
    zip_source_t* source = zip_source_function(archive.get(), FileSourceCallback, state);
    if (!source) {
      zip_error_fini(&state->Error);
      delete state;
      Fail(ZipErrorKind::Io, "Cannot add " + names[i] + " to archive " + archivePath + ": " + zip_strerror(archive.get()));
    }
    const zip_int64_t index = zip_file_add(archive.get(), names[i].c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      // Freeing the source calls ZIP_SOURCE_FREE, which deletes state; deleting it here as well
      // would free it twice.
      zip_source_free(source);
      Fail(ZipErrorKind::Io, "Cannot add " + names[i] + " to archive " + archivePath + ": " + zip_strerror(archive.get()));
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), entry, ZIP_CM_DEFLATE, kCompressionLevel) != 0 ||
        zip_file_set_external_attributes(archive.get(), entry, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
      Fail(ZipErrorKind::Io, "Cannot add " + names[i] + " to archive " + archivePath + ": " + zip_strerror(archive.get()));
  }
  // libzip writes everything here, into a temporary file that replaces the
  // archive only when complete.
  if (zip_close(archive.get()) != 0) {
    std::string message = "Cannot write archive " + archivePath + ": ";
    if (!context.FailedFile.empty())
      message = "Cannot read file " + context.FailedFile + ": " + SystemMessage(context.FailedErrno);
    else
      message += zip_strerror(archive.get());
    Fail(ZipErrorKind::Io, message);  // the ArchivePtr discards what is left
  }
  // A successful zip_close has freed the archive, so the pointer must let go of it without a
  // discard.
  archive.release();  // closed
  return names.size();
}

// Runs the checks of a restore without writing anything. The contents are not read, so damage
// inside an entry shows only in RestoreDataFiles.
std::vector<ArchiveEntry> CheckDataArchive(const std::string& archivePath, const std::vector<std::string>& masks) {
  ArchivePtr archive = OpenArchive(archivePath);
  return CheckEntries(archive.get(), archivePath, masks);
}

// Files in the data folder are replaced only after the whole archive has been extracted and its
// sizes checked. On success the old files go with the work folder.
size_t RestoreDataFiles(const std::string& archivePath, const std::string& directory, const ArchiveProgress& progress,
                        const std::vector<std::string>& masks) {
  ArchivePtr archive = OpenArchive(archivePath);
  const std::vector<ArchiveEntry> entries = CheckEntries(archive.get(), archivePath, masks);

  // The private folder: mkdtemp creates it exclusively with mode 0700.
  std::string work = JoinPath(directory, ".restore-XXXXXX");
  // mkdtemp fills in the X's in place, so the paths below must be built after it. The folder lies
  // inside directory to keep the later renames on one file system.
  if (!::mkdtemp(work.data()))
    Fail(ZipErrorKind::Io, "Cannot create a folder in " + directory + ": " + SystemMessage(errno));
  const std::string incoming = work + "/new";
  const std::string kept = work + "/old";
  // Declared outside the try block: its destructor runs after Undo, which still needs the old
  // files in kept.
  struct Cleanup {
    std::string Path;
    ~Cleanup() { RemoveTree(Path); }
  } cleanup{work};
  if (::mkdir(incoming.c_str(), 0700) != 0 || ::mkdir(kept.c_str(), 0700) != 0)
    Fail(ZipErrorKind::Io, "Cannot create a folder in " + work + ": " + SystemMessage(errno));

  std::vector<char> buffer(kCopyChunk);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (progress.FileStarted) progress.FileStarted(entries[i].Name, i, entries.size());
    ExtractEntry(archive.get(), i, entries[i], archivePath, incoming + "/" + entries[i].Name, progress, buffer);
  }
  FsyncPath(incoming, true);

  std::vector<Placed> placed;
  try {
    os::Env* env = os::Env::Default();
    for (const ArchiveEntry& e : entries) {
      // Replace the file of that name in any letter case under its own
      // name, so that the folder never holds two spellings of one table.
      const std::string target = env->ResolveName(JoinPath(directory, e.Name));
      MoveIntoPlace(incoming + "/" + e.Name, target, kept + "/" + e.Name, placed);
    }
    // EINVAL comes from file systems that cannot sync a folder and is let pass.
    if (!FsyncPath(directory, true) && errno != EINVAL)
      Fail(ZipErrorKind::Io, "Cannot write folder " + directory + ": " + SystemMessage(errno));
  } catch (...) {
    Undo(placed);
    FsyncPath(directory, true);
    throw;
  }
  return entries.size();
}

}  // namespace brask::zip
