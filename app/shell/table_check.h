// The table check run at start-up when the data folder was last used by
// another program version or a full repair was asked for: every table
// file of the folder is tested (repaired when its index file is missing,
// every one when forced, or when it will not open), then older table
// structures gain the columns and indexes this version needs.
#pragma once

#include <string>
#include <vector>

namespace brask::shell {

class IStartupView;
struct TInstallationSettings;

// One structure upgrade: the status text shown before it, and its
// statements. Every statement adds only what is missing, so running them
// again changes nothing.
struct TStructureUpgrade {
  std::string StatusText;
  std::vector<std::string> Statements;
  // When not empty: run only when this file exists in the folder.
  std::string OnlyWhenFileExists;
};

// The upgrades in the order they run; settings give the default gateway
// addresses of the SMS gateway table.
std::vector<TStructureUpgrade> StructureUpgrades(const TInstallationSettings& settings);

// The data files of directory the check tests, in the order it tests
// them (alphabetical): names in capitals, without ".DAT" alone, "VERSION.DAT", scratch
// tables (names beginning "UNIN", "WREN" or "NC"), names longer than 12
// characters and names that could not be a table's (quotes, separators,
// control characters).
std::vector<std::string> TableFilesToCheck(const std::string& directory);

// Checks the tables of directory through the session "Default" (which
// gets the table password of settings). showProgress writes the steps to
// view's status line (and, when forced, a repair's percentage to its
// gauge); a table that cannot be repaired is an error box and the check
// goes on. forced repairs every table and, like versionChanged, runs the
// structure upgrades; a failing upgrade statement propagates.
void CheckTableIntegrity(const std::string& directory, bool showProgress, bool forced, bool versionChanged,
                         const TInstallationSettings& settings, IStartupView& view);

}  // namespace brask::shell
