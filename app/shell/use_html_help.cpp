/*
 * Turns help requests into file URLs of pages in a help folder and hands them to a desktop object.
 * SetHelpFolder has to come first, since it sets the folder and reads its context map; RequestUrl
 * then picks the page without side effects, and OnHelpHandler sends the result on. The second half
 * keeps a local copy of a folder that lies on a network file system, copying just what has
 * changed. LocalHelpFolder merely answers which path to use, so its caller passes that path to
 * SetHelpFolder.
 */
#include "app/shell/use_html_help.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/shell/private_directory.h"

namespace brask::shell {

namespace {

// Limits both the reading of the file and the parsing of a text, so ParseHelpContextMap keeps to
// it for texts from elsewhere too.
constexpr size_t kMaxMapBytes = 1 << 20;
constexpr size_t kMaxMapEntries = 100000;

std::string Trim(const std::string& s) {
  // b and e bound a half-open range; a text of blanks alone ends with b == e and gives an empty
  // string. Dropping '\r' lets files with CRLF line ends parse.
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

bool IsPageChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '/';
}

// A relative path of plain names inside the folder.
bool IsPagePath(const std::string& page) {
  if (page.empty() || page.size() > 255 || page.front() == '/' || page.back() == '/') return false;
  size_t start = 0;
  // Looks at each part between slashes. "topics/print.html" (17 characters) gives "topics", then
  // "print.html", and start becomes 18, which ends the loop. "a//b" is refused for its empty
  // middle part, "a/../b" for the "..".
  while (start <= page.size()) {
    size_t end = page.find('/', start);
    if (end == std::string::npos) end = page.size();
    const std::string part = page.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  for (char c : page)
    if (!IsPageChar(c)) return false;
  return true;
}

std::string PercentEncode(const std::string& text, bool keepSlash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that the shift gives an index from 0 to 15: the UTF-8 bytes C3 A9 become %C3%A9.
  // With keepSlash false, as for a keyword, "/" becomes %2F.
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || (keepSlash && c == '/');
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool ReadSmallFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(kMaxMapBytes, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  // A file shorter than the limit leaves the stream in a failed state, but gcount still tells how
  // much arrived. A longer file is cut at the limit without an error.
  out.resize(static_cast<size_t>(in.gcount()));
  return true;
}

// Copies one regular file to target (a temporary name beside it first,
// then renamed over it, so a reader never sees half a page) and gives the
// copy the original's times.
bool CopyOneFile(const std::string& source, const struct stat& sourceStat, const std::string& target,
                 std::string* reason) {
  // Reads errno, so nothing that could change it may run between the failing call and this one.
  auto fail = [&](const std::string& what) {
    if (reason) *reason = what + ": " + std::strerror(errno);
    return false;
  };
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(source);
  const std::string temp = target + ".part";
  ::unlink(temp.c_str());
  // O_EXCL insists on creating the file, which is why a leftover from an interrupted copy is
  // removed just before.
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    // close may overwrite errno, and the message should give the reason open failed.
    const int e = errno;
    ::close(in);
    errno = e;
    return fail(temp);
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take less than it was given: if 4096 of 65536 bytes go out, the next round
    // continues at offset 4096.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // Set after the last write, which would itself change the modification time, and before the
  // rename, so the page appears under its final name with the time CopyIsCurrent compares.
  const timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
  if (ok && ::futimens(out, times) != 0) ok = false;
  const int e = errno;
  ::close(in);
  if (::close(out) != 0 && ok) ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    errno = e;
    ::unlink(temp.c_str());
    return fail(target);
  }
  return true;
}

// Whether target is a regular file (not a link) with source's
// modification time, to the second.
bool CopyIsCurrent(const std::string& target, const struct stat& sourceStat) {
  struct stat st {};
  // lstat does not follow links, so a link at this place counts as outdated and the rename in
  // CopyOneFile replaces it.
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The size also reveals an original changed within the same second, provided its length differs.
  return st.st_mtim.tv_sec == sourceStat.st_mtim.tv_sec && st.st_size == sourceStat.st_size;
}

bool CopyFolder(const std::string& source, const std::string& target, int depth, std::string* reason) {
  // stat below follows links, so a link to a parent folder would recurse without end; this stops
  // it. The first call has depth 0.
  if (depth > 16) {
    if (reason) *reason = source + ": too deep";
    return false;
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(source, ec);
  if (ec) {
    if (reason) *reason = source + ": " + ec.message();
    return false;
  }
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    const std::string from = source + "/" + name;
    const std::string to = target + "/" + name;
    struct stat st {};
    // An entry that cannot be examined, such as a dangling link, is left out and does not fail the
    // copy.
    if (::stat(from.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!MakePrivateDirectory(to, reason)) {
        if (reason) *reason = to + ": " + *reason;
        return false;
      }
      if (!CopyFolder(from, to, depth + 1, reason)) return false;
    } else if (S_ISREG(st.st_mode)) {
      if (CopyIsCurrent(to, st)) continue;
      if (!CopyOneFile(from, st, to, reason)) return false;
    }
  }
  return true;
}

}  // namespace

std::map<int64_t, std::string> ParseHelpContextMap(const std::string& text) {
  std::map<int64_t, std::string> map;
  const size_t size = std::min(text.size(), kMaxMapBytes);
  size_t start = 0;
  while (start < size && map.size() < kMaxMapEntries) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos || end > size) end = size;
    const std::string line = Trim(text.substr(start, end - start));
    // Moves on before the tests below, so a skipped line cannot hold up the loop.
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string number = Trim(line.substr(0, eq));
    const std::string page = Trim(line.substr(eq + 1));
    int64_t context = 0;
    const auto [ptr, err] = std::from_chars(number.data(), number.data() + number.size(), context);
    // The whole number must be consumed: "12x" stops early, "-3" is negative, and an empty or too
    // large number sets err.
    if (err != std::errc() || ptr != number.data() + number.size() || context < 0) continue;
    if (!IsPagePath(page)) continue;
    // The later of two lines with the same context wins.
    map[context] = page;
  }
  return map;
}

std::string FileUrl(const std::string& absolutePath) { return "file://" + PercentEncode(absolutePath, true); }

void TUseHTMLHelp::SetHelpFolder(const std::string& folder) {
  folder_ = folder;
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  // Emptied first, so that without a readable map the previous folder's pages do not stay in
  // force.
  map_.clear();
  std::string text;
  if (ReadSmallFile(folder_ + "/" + kHelpMapName, text)) map_ = ParseHelpContextMap(text);
}

std::string TUseHTMLHelp::RequestUrl(int command, int64_t data, const std::string& keyword) const {
  switch (command) {
    case kHelpQuit:
      return {};
    case kHelpContext:
    case kHelpContextPopup: {
      auto it = map_.find(data);
      return FileUrl(folder_ + "/" + (it != map_.end() ? it->second : std::string(kHelpDefaultTopic)));
    }
    case kHelpKey:
      return FileUrl(folder_ + "/" + kHelpIndexPage) + "#" + PercentEncode(keyword, false);
    default:
      return FileUrl(folder_ + "/" + kHelpDefaultTopic);
  }
}

bool TUseHTMLHelp::OnHelpHandler(int command, int64_t data, const std::string& keyword) {
  if (desktop_ == nullptr) return true;
  if (command == kHelpQuit) {
    desktop_->CloseHelp();
  } else {
    desktop_->OpenUrl(RequestUrl(command, data, keyword));
  }
  return true;
}

TUseHTMLHelp& ProgramHelp() {
  static TUseHTMLHelp help;
  return help;
}

bool IsNetworkFileSystem(const std::string& path) {
  struct statfs fs {};
  // A path that cannot be examined counts as local, so LocalHelpFolder uses it as it is.
  if (::statfs(path.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE (sshfs and the like)
    case 0x01021997UL:  // 9P
    case 0x73757245UL:  // Coda
    case 0x5346414FUL:  // AFS
    case 0x564C:        // NCP
      return true;
    default:
      return false;
  }
}

std::string HelpCopyDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or relative TMPDIR falls back to /tmp. With TMPDIR "/var/tmp/" and user id 1000 the
  // result is "/var/tmp/brask-help-1000".
  std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/brask-help-" + std::to_string(::geteuid());
}

std::string CopyHelpFolder(const std::string& folder, const std::string& copyDirectory, std::string* reason) {
  std::string why;
  if (!MakePrivateDirectory(copyDirectory, &why)) {
    if (reason) *reason = copyDirectory + ": " + why;
    return folder;
  }
  // Files copied before a failure stay, and the next attempt skips those still current.
  if (!CopyFolder(folder, copyDirectory, 0, reason)) return folder;
  return copyDirectory;
}

std::string LocalHelpFolder(const std::string& folder) {
  if (!IsNetworkFileSystem(folder)) return folder;
  return CopyHelpFolder(folder, HelpCopyDirectory());
}

}  // namespace brask::shell
