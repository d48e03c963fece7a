// TInstallationSettings: the few values that belong to one installation
// of the program rather than to its data: the password of the encrypted
// tables, the report designer's password, the default accounts and the
// SMS gateway accounts and hosts.
//
// The file lives outside the data folder, in the user's configuration
// directory ($XDG_CONFIG_HOME/brask/installation.conf, else
// ~/.config/brask/installation.conf); BRASK_SETTINGS names another file
// (tests). A missing file means every default. Lines are "key = value";
// blank lines and lines starting with "#" are skipped.
//
// Secrets (every password) are never written to logs or messages: errors
// name the key and line, never a value.
#pragma once

#include <string>

namespace brask::shell {

struct TInstallationSettings {
  // Password of the encrypted tables. The default is the same for every
  // installation so that several installations can share one data
  // folder; an installation that changes it must do so before its data
  // folder is created (the tables keep the password they were made with).
  std::string TablePassword;
  // The report designer's password; empty: the designer cannot be
  // unlocked.
  std::string DesignerPassword;
  // The two accounts of a new user table: the first is always named "d"
  // (the default current user); its password, the second account's name
  // and password come from here. An empty password cannot log in.
  std::string FirstUserPassword;
  std::string SecondUserName;
  std::string SecondUserPassword;
  // SMS gateway accounts of the two predefined gateways, their hosts, and
  // the host of the login-then-send gateway; empty stays empty.
  std::string Gateway1UserId, Gateway1Password, Gateway1Host;
  std::string Gateway2UserId, Gateway2Password, Gateway2Host;
  std::string Gateway3Host;

  // Defaults only (no file read).
  TInstallationSettings();

  // The settings file's path: BRASK_SETTINGS when set and not empty, else
  // under XDG_CONFIG_HOME, else under HOME/.config; empty when none of
  // them is known.
  static std::string DefaultPath();
  // Defaults, then the values of the file at path (nothing when it does
  // not exist). Throws std::runtime_error naming the file, line and key
  // (never the value) for a line without "=", an unknown or repeated key,
  // a value longer than the table field it goes to (user names and
  // passwords 10 bytes, gateway accounts 15, hosts 50; the table password
  // 128, the engine's limit), or an empty table password.
  static TInstallationSettings Load(const std::string& path);
  static TInstallationSettings Load() { return Load(DefaultPath()); }
  // The same rules on the text of a settings file; origin names it in
  // errors.
  static TInstallationSettings Parse(const std::string& text, const std::string& origin);
};

}  // namespace brask::shell
