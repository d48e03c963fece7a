/*
 * Parses a settings file into sections of ordered lines, answers lookups through lower-cased
 * indexes, and writes the lines back as text. Loading, whether from a file or a string, goes
 * through LoadFromText, and typed reads and writes go through the string ones. The indexes store
 * positions in the vectors, so whatever removes a line or section must call Reindex. Edits touch
 * memory only; UpdateFile has to be called to store them.
 */
#include "app/shell/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace brask::shell {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result points into the caller's text and is valid only as long as that is.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Bytes outside A to Z pass unchanged, so accented letters in UTF-8 must match exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// A tab counts as a control character, so one inside a value rejects it, while tabs at the ends
// are trimmed before the check. The unsigned cast keeps UTF-8 bytes from looking negative and so
// below 0x20.
bool HasControl(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// Blanks at the ends would be trimmed on the next read, and brackets or "=" would shift where a
// name ends.
bool ValidName(std::string_view name) {
  if (name.empty() || Trimmed(name).size() != name.size() || HasControl(name)) return false;
  return name.find_first_of("[]=") == std::string_view::npos;
}

// A key may hold "[" or "]" when read (only the first "=" ends it), but
// never starts with "[" (that is a header), ";" or "#" (comments).
bool ValidReadKey(std::string_view key) {
  if (key.empty() || HasControl(key)) return false;
  return key.front() != '[' && key.front() != ';' && key.front() != '#';
}

// The bytes of a regular file, at most limit + 1 of them; empty when it
// is missing, not a regular file or unreadable.
std::string ReadBounded(const std::string& path, size_t limit) {
  // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
  // waiting on a FIFO with no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  struct stat st {};
  // The type is asked of the open descriptor, so it describes the file being read even if the path
  // has since been replaced.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // The one extra byte lets LoadFromText tell a file over the limit from one exactly at it.
    bytes.resize(limit + 1);
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  return bytes;
}

// mkostemp creates its file for the owner alone, so UpdateFile needs the mode to give it: that of
// the existing file, or the usual default for a new one. With a umask of 022 the default is 0644.
mode_t NewFileMode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  // The umask can be read only by setting it, so it is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path)) { LoadFromText(ReadBounded(path_, kMaxFileBytes)); }

void TIniFile::LoadFromText(std::string_view text) {
  head_.clear();
  sections_.clear();
  index_.clear();
  if (text.size() > kMaxFileBytes) {
    // The last line may be cut short: it goes with the rest.
    text = text.substr(0, kMaxFileBytes);
    const size_t lastEnd = text.rfind('\n');
    text = lastEnd == std::string_view::npos ? std::string_view() : text.substr(0, lastEnd + 1);
  }
  TSection* current = nullptr;
  bool skipping = false;  // after a header that is no valid name
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // The length is measured before the carriage return and blanks are removed, so they count
    // towards the limit.
    if (line.size() > kMaxLineBytes) continue;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trimmed(line);
    if (line.empty()) continue;
    if (line.front() == ';' || line.front() == '#') {
      if (HasControl(line)) continue;
      // A comment belongs to the section above it, or to head_ before the first one; under a
      // rejected header it is dropped.
      std::vector<TLine>& lines = current ? current->Lines : head_;
      if (!skipping) lines.push_back({std::string(), std::string(line)});
      continue;
    }
    if (line.front() == '[') {
      const size_t close = line.find(']');
      const std::string_view name = close == std::string_view::npos ? std::string_view() : Trimmed(line.substr(1, close - 1));
      // The lines under a rejected header are skipped too, or they would end up in the section
      // before it.
      skipping = !ValidName(name);
      if (skipping) continue;
      // A repeated header continues the earlier section, so both parts merge into one.
      current = FindSection(name);
      if (current == nullptr) current = &AddSection(name);
      continue;
    }
    if (current == nullptr || skipping) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = Trimmed(line.substr(0, eq));
    const std::string_view value = Trimmed(line.substr(eq + 1));
    if (!ValidReadKey(key) || HasControl(value)) continue;
    // The first of several equal keys wins: after "Left=5", a line "left=9" is not stored, and the
    // next UpdateFile leaves it out.
    if (current->Keys.emplace(Lower(key), current->Lines.size()).second)
      current->Lines.push_back({std::string(key), std::string(value)});
  }
}

std::string TIniFile::Text() const {
  std::string out;
  for (const TLine& l : head_) out += l.Value + "\n";
  for (const TSection& s : sections_) {
    if (!out.empty()) out += "\n";
    out += "[" + s.Name + "]\n";
    for (const TLine& l : s.Lines) out += l.Key.empty() ? l.Value + "\n" : l.Key + "=" + l.Value + "\n";
  }
  return out;
}

// The pointer is good only until a section is added or erased, since either may move the elements
// of sections_.
TIniFile::TSection* TIniFile::FindSection(std::string_view name) {
  const auto it = index_.find(Lower(name));
  return it == index_.end() ? nullptr : &sections_[it->second];
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view name) const {
  const auto it = index_.find(Lower(name));
  return it == index_.end() ? nullptr : &sections_[it->second];
}

TIniFile::TSection& TIniFile::AddSection(std::string_view name) {
  // The index entry is taken before the push, when the size equals the new section's position.
  index_.emplace(Lower(name), sections_.size());
  sections_.push_back({std::string(name), {}, {}});
  return sections_.back();
}

const TIniFile::TLine* TIniFile::FindLine(std::string_view section, std::string_view key) const {
  const TSection* s = FindSection(section);
  if (s == nullptr) return nullptr;
  const auto it = s->Keys.find(Lower(key));
  return it == s->Keys.end() ? nullptr : &s->Lines[it->second];
}

// Rebuilds both levels of index after a removal, because the positions behind the removed element
// have all shifted by one. Comment lines have no key and stay unindexed.
void TIniFile::Reindex() {
  index_.clear();
  for (size_t i = 0; i < sections_.size(); ++i) {
    TSection& s = sections_[i];
    index_.emplace(Lower(s.Name), i);
    s.Keys.clear();
    for (size_t k = 0; k < s.Lines.size(); ++k)
      if (!s.Lines[k].Key.empty()) s.Keys.emplace(Lower(s.Lines[k].Key), k);
  }
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindLine(section, key) != nullptr;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const TSection& s : sections_) names.push_back(s.Name);
  return names;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const TSection* s = FindSection(section))
    for (const TLine& l : s->Lines)
      if (!l.Key.empty()) keys.push_back(l.Key);
  return keys;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, const std::string& def) const {
  const TLine* l = FindLine(section, key);
  return l ? l->Value : def;
}

// The sign is taken off before the "0x" test, so "-0x10" reads as -16. A leading zero does not
// mean octal: "010" is 10.
int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  const TLine* l = FindLine(section, key);
  if (l == nullptr) return def;
  std::string_view v = l->Value;
  bool negative = false;
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  int base = 10;
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  }
  // from_chars accepts a minus of its own, so without this test "--5" would read as 5.
  if (v.empty() || v.front() == '-' || v.front() == '+') return def;
  long long n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n, base);
  // The number must use up the text: "12px" gives def, not 12.
  if (ec != std::errc() || end != v.data() + v.size()) return def;
  // The wider type holds 2147483648, so "-2147483648" passes the range test as INT_MIN.
  if (negative) n = -n;
  if (n < INT_MIN || n > INT_MAX) return def;
  return static_cast<int>(n);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // Words are not understood: "true" gives def, while a number other than 0, such as 2, is true.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Both checks come before AddSection, so a refused write leaves no empty section behind.
  if (!ValidName(section) || !ValidName(key))
    throw std::invalid_argument("Not a settings name: \"" + std::string(section) + "\" / \"" + std::string(key) + "\"");
  if (HasControl(value)) throw std::invalid_argument("A settings value holds a control character");
  TSection* s = FindSection(section);
  if (s == nullptr) s = &AddSection(section);
  // An existing key keeps its place and its original spelling; only the value changes.
  const auto [it, added] = s->Keys.emplace(Lower(key), s->Lines.size());
  if (added) s->Lines.push_back({std::string(key), std::string(Trimmed(value))});
  else s->Lines[it->second].Value = std::string(Trimmed(value));
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

// A missing section or key is no error, and a section that loses its last key stays as an empty
// one.
void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  TSection* s = FindSection(section);
  if (s == nullptr) return;
  const auto it = s->Keys.find(Lower(key));
  if (it == s->Keys.end()) return;
  s->Lines.erase(s->Lines.begin() + static_cast<ptrdiff_t>(it->second));
  Reindex();
}

void TIniFile::EraseSection(std::string_view section) {
  const auto it = index_.find(Lower(section));
  if (it == index_.end()) return;
  sections_.erase(sections_.begin() + static_cast<ptrdiff_t>(it->second));
  Reindex();
}

void TIniFile::UpdateFile() const {
  const std::string text = Text();
  auto fail = [this](const std::string& what, int error) {
    throw std::runtime_error("Cannot write " + path_ + ": " + what + (error ? std::string(": ") + std::strerror(error) : ""));
  };
  if (path_.empty()) fail("no file name", 0);
  // A longer file would be cut at the limit on the next load, so it is refused before anything is
  // created.
  if (text.size() > kMaxFileBytes) fail("the settings are too long", 0);
  const size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  // The new file lies in the same folder because rename cannot cross file systems.
  std::string temp = dir + "/." + base + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) fail("cannot create a new file", errno);
  size_t put = 0;
  int error = 0;
  while (put < text.size()) {
    const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that stores nothing sets no errno, so it is reported as an I/O error instead of
      // being retried forever.
      error = n < 0 ? errno : EIO;
      break;
    }
    put += static_cast<size_t>(n);
  }
  // The mode is set before the rename, so the file never appears under its real name with the
  // temporary permissions.
  if (error == 0 && ::fchmod(fd, NewFileMode(path_)) != 0) error = errno;
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  if (error == 0 && ::fdatasync(fd) != 0) error = errno;
  // The descriptor is closed even after a failure, and the first error is the one kept for the
  // message.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path_.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    // The temporary file is removed first; the settings file still has its old contents.
    fail("write failed", error);
  }
}

}  // namespace brask::shell
