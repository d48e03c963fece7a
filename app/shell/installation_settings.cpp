/*
 * Reads the settings of one installation from a small text file into a struct that starts out with
 * its defaults. Load takes the whole file as text and hands it to Parse, which finds the key of a
 * line in the table behind Keys and stores the value through the pointer to member kept there. A
 * line that breaks a rule ends the reading with an exception, so a caller gets a complete set of
 * settings or none.
 */
#include "app/shell/installation_settings.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace brask::shell {

namespace {

// Our own table password: fixed, 11 characters, the same everywhere.
constexpr char kDefaultTablePassword[] = "Qm4#Lx9!Tz2";
// sizeof counts the terminating zero too, hence the 1 taken off; a default of another length stops
// the build.
static_assert(sizeof(kDefaultTablePassword) - 1 == 11);

// The engine refuses longer table passwords.
constexpr size_t kMaxTablePassword = 128;

// "\r" is in the set because Load opens the file in binary mode and getline cuts only at "\n", so
// a line ending in CR LF still carries it. For "  a = b\r", b is 2 and e is 6, and the 5
// characters "a = b" remain.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

using TMember = std::string TInstallationSettings::*;

struct TKey {
  TMember Member;
  // Counted in bytes, as Parse compares it with size().
  size_t MaxLength;  // the size of the table field the value goes to
};

const std::map<std::string, TKey>& Keys() {
  static const std::map<std::string, TKey> keys = {
      {"table_password", {&TInstallationSettings::TablePassword, kMaxTablePassword}},
      {"designer_password", {&TInstallationSettings::DesignerPassword, 255}},
      {"first_user_password", {&TInstallationSettings::FirstUserPassword, 10}},
      {"second_user_name", {&TInstallationSettings::SecondUserName, 10}},
      {"second_user_password", {&TInstallationSettings::SecondUserPassword, 10}},
      {"gateway1_user", {&TInstallationSettings::Gateway1UserId, 15}},
      {"gateway1_password", {&TInstallationSettings::Gateway1Password, 15}},
      {"gateway1_host", {&TInstallationSettings::Gateway1Host, 50}},
      {"gateway2_user", {&TInstallationSettings::Gateway2UserId, 15}},
      {"gateway2_password", {&TInstallationSettings::Gateway2Password, 15}},
      {"gateway2_host", {&TInstallationSettings::Gateway2Host, 50}},
      // Goes into 100-character addresses with scheme and path.
      {"gateway3_host", {&TInstallationSettings::Gateway3Host, 70}},
  };
  return keys;
}

[[noreturn]] void Fail(const std::string& path, int line, const std::string& what) {
  throw std::runtime_error("Installation settings " + path + ", line " + std::to_string(line) + ": " + what);
}

}  // namespace

TInstallationSettings::TInstallationSettings() : TablePassword(kDefaultTablePassword) {}

std::string TInstallationSettings::DefaultPath() {
  if (const char* p = std::getenv("BRASK_SETTINGS"); p && *p) return p;
  // A relative value is passed over, and HOME is tried next.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return std::string(x) + "/brask/installation.conf";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/brask/installation.conf";
  return {};
}

TInstallationSettings TInstallationSettings::Load(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  // Whatever keeps the file from opening, the result is the defaults, as for a missing file.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Installation settings " + path + ": read error");
  return Parse(text.str(), path);
}

TInstallationSettings TInstallationSettings::Parse(const std::string& text, const std::string& origin) {
  TInstallationSettings s;
  std::set<std::string> seen;
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  while (std::getline(in, raw)) {
    ++line;
    const std::string content = Trim(raw);
    if (content.empty() || content[0] == '#') continue;
    // Only the first "=" splits the line, so a value may hold more of them: "gateway1_user = a=b"
    // gives the value "a=b". A "#" after the key belongs to the value as well.
    const size_t eq = content.find('=');
    if (eq == std::string::npos) Fail(origin, line, "expected \"key = value\"");
    const std::string key = Trim(content.substr(0, eq));
    const auto it = Keys().find(key);
    if (it == Keys().end()) Fail(origin, line, "unknown key \"" + key + "\"");
    // insert answers false in second when the key is already in the set, so a repeated key is an
    // error and neither value quietly wins.
    if (!seen.insert(key).second) Fail(origin, line, "\"" + key + "\" given twice");
    const std::string value = Trim(content.substr(eq + 1));
    if (value.size() > it->second.MaxLength)
      Fail(origin, line, "\"" + key + "\" is longer than " + std::to_string(it->second.MaxLength) + " bytes");
    // Only this key refuses an empty value; the others store it.
    if (key == "table_password" && value.empty()) Fail(origin, line, "\"table_password\" is empty");
    s.*(it->second.Member) = value;
  }
  return s;
}

}  // namespace brask::shell
