/*
 * Converts, pads, cuts and checks text, rounds numbers, and wraps the table, file and query steps
 * the forms repeat. Padding and cutting work on UTF-8 bytes but count characters through
 * IsContinuation, so a character is not split. The number conversions answer bad input with 0
 * instead of throwing, while the look-ups and SplitString put back what they changed and pass the
 * exception on. Between calls only the query behind SharedQueryHolder and the random generator of
 * MakeTempFileName are kept.
 */
#include "app/shell/common_routines.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "app/shell/message_boxes.h"
#include "app/shell/program_state.h"
#include "components/brdb_dataset.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/field.h"
#include "platform/dataset/string_list.h"
#include "platform/os/env.h"

namespace brask::shell {

namespace fs = std::filesystem;

namespace {

// UTF-8 bytes after the first of a character have the form 10xxxxxx: in "é" (C3 A9) only A9
// passes, so counting the other bytes counts characters.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int CharCount(const std::string& text) {
  int n = 0;
  for (char c : text) n += IsContinuation(c) ? 0 : 1;
  return n;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Cuts after the last slash of either kind; a name that ends in a slash gives "".
std::string FilePart(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Returns the holder itself, not the query, so that FreeSharedQuery can empty it and a later
// SharedQuery can fill it again.
std::unique_ptr<components::TBRDBQuery>& SharedQueryHolder() {
  static std::unique_ptr<components::TBRDBQuery> query;
  return query;
}

}  // namespace

// The casts to unsigned char matter: with a signed char the bytes of non-ASCII letters would be
// negative, count as blanks and be cut off.
std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

// "1,234.56" is cut to "1,234", becomes "1234" and gives 1234: the fraction is dropped, not
// rounded. ".5" is cut to an empty text and so gives 0.
int SafeStrToInt(const std::string& text) {
  std::string s = Trim(text);
  if (const size_t dot = s.find('.'); dot != std::string::npos) s.resize(dot);
  if (s.empty() || s == "-") s = "0";
  s = RemoveCommas(s);
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // from_chars takes a minus sign but no plus sign, so a leading "+" is stepped over here.
  if (b != e && *b == '+') ++b;
  int value = 0;
  const auto [ptr, ec] = std::from_chars(b, e, value);
  // The number must reach to the end of the text: "12a" stops at the "a" and gives 0, and a value
  // too large for an int gives 0 too.
  if (ec != std::errc() || ptr != e || b == e) return 0;
  return value;
}

double SafeStrToFloat(const std::string& text) {
  std::string s = Trim(text);
  if (s.empty() || s == "-") s = "0.00";
  s = RemoveCommas(s);
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (b != e && *b == '+') ++b;
  double value = 0;
  // from_chars does not look at the locale, so "." is the decimal separator everywhere. The
  // general format also reads exponents: "1e3" gives 1000. It accepts "inf" and "nan" as well,
  // which the isfinite test below turns into 0.
  const auto [ptr, ec] = std::from_chars(b, e, value, std::chars_format::general);
  if (ec != std::errc() || ptr != e || b == e || !std::isfinite(value)) return 0;
  return value;
}

std::string RemoveCommas(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ',') out += c;
  return out;
}

bool IsDigits(const std::string& text) {
  for (char c : text)
    if (!IsAsciiDigit(c)) return false;
  return true;
}

std::string ZeroPadInt(int64_t value, int width) { return PadLeft(std::to_string(value), width, "0"); }

std::string PadLeft(const std::string& text, int width, const std::string& fill) {
  std::string out;
  // A text already as long as width makes missing zero or negative, and nothing is added. A fill
  // of several characters is put in whole for each missing one.
  for (int missing = width - CharCount(text); missing > 0; --missing) out += fill;
  return out + text;
}

std::string PadRight(const std::string& text, int width, const std::string& fill) {
  std::string out = text;
  for (int missing = width - CharCount(text); missing > 0; --missing) out += fill;
  return out;
}

std::string RightStr(const std::string& text, int n) {
  if (n <= 0) return "";
  size_t pos = text.size();
  // Walks back from the end and counts a character only at its first byte. For "aé" and n = 1 the
  // byte A9 is passed over, C3 makes the count 1, and "é" is returned whole.
  for (int taken = 0; pos > 0;) {
    --pos;
    if (!IsContinuation(text[pos]) && ++taken == n) return text.substr(pos);
  }
  return text;
}

int IndexOfString(std::span<const std::string> items, const std::string& text, int start) {
  for (size_t i = static_cast<size_t>(std::max(start, 0)); i < items.size(); ++i)
    if (items[i] == text) return static_cast<int>(i);
  return -1;
}

void SplitString(data::TStringList& list, const std::string& text, const std::string& separator) {
  list.BeginUpdate();
  try {
    list.Clear();
    // The separator added at the end closes the last piece, so the loop needs no extra step for
    // it: "a,b" becomes "a,b," and gives "a" and "b".
    const std::string all = text + separator;
    size_t from = 0;
    // An empty separator would be found at from again and again without moving on; the size test
    // ends the loop at once and leaves the list empty.
    for (size_t at; separator.size() > 0 && (at = all.find(separator, from)) != std::string::npos;
         from = at + separator.size())
      list.Add(all.substr(from, at - from));
  } catch (...) {
    list.EndUpdate();
    throw;
  }
  list.EndUpdate();
}

data::TDateTime FirstDayOfMonth(data::TDateTime date) {
  int year = 0, month = 0, day = 0;
  data::DecodeDate(date, year, month, day);
  return data::EncodeDate(year, month, 1);
}

std::string DateToIsoText(data::TDateTime date) {
  int year = 0, month = 0, day = 0;
  data::DecodeDate(date, year, month, day);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d", year, month, day);
  return buffer;
}

double RoundValue(int decimals, bool tiesToEven, double value) {
  const int n = std::clamp(decimals, 0, 3);
  const double scale = std::pow(10.0, n);
  if (tiesToEven) {
    const double x = value * scale;
    double r = std::round(x);
    // std::round takes ties away from zero, so an odd result of a tie is moved one back towards
    // zero: 2.5 gives 3 and then 2, while 3.5 gives 4 and stays.
    if (std::fabs(x - std::trunc(x)) == 0.5 && std::fmod(r, 2.0) != 0) r -= std::copysign(1.0, x);
    return r / scale;
  }
  // A value whose decimal text ends in 5 at the place after the last kept
  // one is nudged up by half a unit there first, so that a value stored
  // just below its decimal text (1.005 as 1.00499...) still rounds up.
  const double half = 5.0 / std::pow(10.0, n + 2);
  // For 1.005 and two decimals half is 0.0005 and f is trunc(1005.5) = 1005. Its last digit is 5,
  // so raised becomes 1.0055, and 100.55 rounds to 101, which is 1.01.
  const double f = std::trunc(std::pow(10.0, n + 1) * (value + half));
  double raised = value;
  if (std::isfinite(f) && std::fmod(std::fabs(f), 10.0) == 5.0) raised += half;
  return std::round(raised * scale) / scale;
}

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string StripExtUpper(const std::string& fileName) {
  // The extension is looked for in the file part alone, so that a dot in a folder name is not
  // taken for one; the folder itself stays in the result.
  const std::string file = FilePart(fileName);
  const size_t dot = file.rfind('.');
  std::string out = AsciiUpper(fileName);
  if (dot == std::string::npos) return out;
  const std::string ext = AsciiUpper(file.substr(dot));
  // ext holds at least the dot, so each pass shortens out and the loop ends. "a.dat.dat" becomes
  // "A".
  for (size_t at; (at = out.find(ext)) != std::string::npos;) out.erase(at, ext.size());
  return out;
}

TEmailParts SplitEmail(const std::string& address) {
  const size_t at = address.find('@');
  if (at == std::string::npos) return {address, ""};
  return {address.substr(0, at), address.substr(at + 1)};
}

bool IsEmailText(const std::string& text) {
  for (char c : text)
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

bool IsValidEmail(const std::string& text) {
  std::string address = text;
  if (const size_t lt = text.find('<'); lt != std::string::npos && text.find('>') != std::string::npos)
    address = text.substr(lt + 1, text.size() - lt - 2);
  if (address.find('@') == std::string::npos) return false;
  const TEmailParts parts = SplitEmail(address);
  if (parts.Local.empty() || parts.Domain.size() < 5) return false;
  const size_t dot = parts.Domain.find('.');
  // The first dot needs two characters after it: "abc.my" has it at 3, and 3 + 3 does not exceed
  // the length 6, so it passes; "abcd.e" has it at 4 and fails.
  if (dot == std::string::npos || dot + 3 > parts.Domain.size()) return false;
  // A second "@" stays in the domain part after SplitEmail and is refused here.
  return IsEmailText(parts.Local) && IsEmailText(parts.Domain);
}

bool IsPlainIdentifier(const std::string& name) {
  // The empty test must come first, because name[0] is looked at right after it.
  if (name.empty() || !(IsAsciiLetter(name[0]) || name[0] == '_')) return false;
  for (char c : name)
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '_') return false;
  return true;
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name)
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

void PostTable(components::TBRDBDataSet& table) {
  if (table.State() != data::dsEdit && table.State() != data::dsInsert) table.Edit();
  table.Post();
  table.FlushBuffers();
}

void PostQuery(components::TBRDBQuery& query) { PostTable(query); }

namespace {

// read(table) on the row whose key on indexName is key, or notFound; the
// table's working index and row are put back on every way out.
template <class T, class Read>
T LookupField(const data::TVariant& key, components::TBRDBTable& table, const std::string& indexName, T notFound,
              Read read) {
  // A closed table has no row to search or to come back to, so nothing is touched.
  if (!table.Active()) return notFound;
  const std::string oldIndex = table.IndexName();
  const data::TBookmark oldRow = table.GetBookmark();
  T result = notFound;
  try {
    table.SetIndexName(indexName);
    if (table.FindKey({key})) result = read(table);
  } catch (...) {
    // The index goes back before the bookmark, because the bookmark was taken while the old index
    // was in use.
    table.SetIndexName(oldIndex);
    if (!oldRow.empty()) table.GotoBookmark(oldRow);
    throw;
  }
  table.SetIndexName(oldIndex);
  if (!oldRow.empty()) table.GotoBookmark(oldRow);
  return result;
}

}  // namespace

std::string LookupFieldStr(const data::TVariant& key, components::TBRDBTable& table, const std::string& indexName,
                           const std::string& fieldName) {
  return LookupField<std::string>(key, table, indexName, "",
                                  [&](components::TBRDBTable& t) { return t.FieldByName(fieldName)->AsString(); });
}

int LookupFieldInt(const data::TVariant& key, components::TBRDBTable& table, const std::string& indexName,
                   const std::string& fieldName) {
  // A stored -1 looks the same to the caller as a missing key.
  return LookupField<int>(key, table, indexName, -1,
                          [&](components::TBRDBTable& t) { return t.FieldByName(fieldName)->AsInteger(); });
}

void DeleteTableFiles(const std::string& fileName, const std::string& directory) {
  std::string base = FilePart(fileName);
  if (const size_t dot = base.find('.'); dot != std::string::npos) base.resize(dot);
  // Without this, a name such as ".dat" or one ending in a slash would delete files called just
  // ".tmp", ".dat" and so on.
  if (base.empty()) return;
  // The rollback journal a shared table keeps goes with its files: left
  // behind, it would outlive the scratch table under the same name.
  for (const char* ext : {".tmp", ".dat", ".idx", ".blb", ".jnl"}) {
    std::error_code ignored;
    fs::remove(fs::path(directory) / (base + ext), ignored);
  }
}

std::string MakeTempFileName(const std::string& directory, const std::string& prefix) {
  // The process number fills the upper 32 bits of the seed and random_device the lower ones; each
  // thread has its own generator, so no lock is needed.
  static thread_local std::mt19937_64 random{std::random_device{}() ^
                                             (static_cast<uint64_t>(::getpid()) << 32)};
  const fs::path dir = directory.empty() ? fs::path(".") : fs::path(directory);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random() & 0xFFFFFFFFu));
    const std::string base = prefix + digits;
    const fs::path tmp = dir / (base + ".tmp");
    // O_EXCL makes the test and the creation one step: of two processes that try the same name,
    // one gets the file and the other EEXIST.
    const int fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Only a name already in use is worth another try; another error, such as a missing folder,
      // would come back with each name.
      if (errno == EEXIST) continue;
      throw std::system_error(errno, std::generic_category(), "Unable to create " + tmp.string());
    }
    ::close(fd);
    // A table left behind under this name (by a copy that ended before it
    // removed it) would be taken over: choose another name.
    std::error_code ec;
    bool taken = false;
    for (const char* ext : {".dat", ".idx", ".blb"}) taken = taken || fs::exists(dir / (base + ext), ec);
    if (!taken) return (dir / (base + ".tmp")).string();
    fs::remove(tmp, ec);
  }
  throw std::system_error(EEXIST, std::generic_category(), "No unused temporary name in " + dir.string());
}

std::string MakeScratchTableName(const std::string& directory) {
  // The empty ".tmp" file stays in directory and keeps the name taken until DeleteTableFiles
  // removes it with the table's files. The result has no folder, so the caller must remember
  // directory.
  std::string name = FilePart(MakeTempFileName(directory, "nc"));
  const std::string lower = AsciiLower(name);
  if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".tmp") == 0) name.replace(name.size() - 4, 4, ".dat");
  return name;
}

bool UnquotedFileExists(const std::string& name) {
  std::string unquoted;
  for (char c : name)
    if (c != '"') unquoted += c;
  std::error_code ec;
  return !unquoted.empty() && fs::is_regular_file(unquoted, ec);
}

bool CheckReportFile(std::string& templateFileName, const std::string& name) {
  os::Env* env = os::Env::Default();
  std::string dir = ProgramState().DataDir;
  if (dir.empty()) dir = ".";
  // Always the data folder's file: a bare name would be looked up in
  // whatever the current directory is when the report loads it.
  templateFileName = env->ResolveName(dir + "/" + name);
  // templateFileName is already set at this point, so it is changed even when the answer is false.
  if (env->FileExists(templateFileName)) return true;
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ShowMessageByKind("Report file " + upper + " not found", "error");
  return false;
}

components::TBRDBQuery& SharedQuery() {
  auto& query = SharedQueryHolder();
  if (!query) {
    query = std::make_unique<components::TBRDBQuery>(nullptr);
    query->SetSessionName("Default");
    query->SetDatabaseName("MyData");
  }
  return *query;
}

void FreeSharedQuery() { SharedQueryHolder().reset(); }

void RunSQL(const std::string& sql) {
  components::TBRDBQuery& query = SharedQuery();
  // Closing first drops the rows of the previous select; a caller must be done with them before it
  // runs the next SQL.
  query.Close();
  query.SQL().SetText(sql);
  // The blank after the word is part of the test, so a text has to begin with "select" and a blank
  // to be opened.
  if (AsciiLower(sql.substr(0, 7)) == "select ")
    query.Open();
  else
    query.ExecSQL();
}

}  // namespace brask::shell
