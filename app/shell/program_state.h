// TProgramState: the values the program's forms and routines share (who
// the current user is, directories, version, company name, formats, skin
// switches, search criteria and the flags by which one form tells another
// what happened), each with its start value, and the installation
// settings loaded at start. One instance per process, used only from the
// GUI thread.
#pragma once

#include <array>
#include <string>

#include "app/shell/installation_settings.h"

namespace brask::shell {

struct TProgramState {
  static constexpr int kSearchCriteriaSlots = 99;
  static constexpr int kSearchCriteriaUsed = 26;

  std::string CurrentUserName = "d";
  int CurrentUserRecord = 0;
  int CurrentUserLevel = 9;  // 0 (most rights) to 9
  bool CurrentUserOverride = false;
  bool AccessGranted = false;
  bool MakeCurrentUser = false;
  bool MainLoopStarted = false;
  std::string CompanyName = "The Sample Company";
  std::string DataDir;
  std::string ProgramDir;
  std::string VersionText;
  std::string ExitMarkerFile = "mq2017.dpr";
  std::string DateFormatText = "dd/mm/yyyy";
  std::string TimeFormatText = "hh:mm";
  int CurrentYear = 0;
  int OutbarWidth = 142;
  bool ExtendedBorders = true;
  bool NoTheme = false;
  std::string TableSelector = "NA";
  // Only the first kSearchCriteriaUsed are used.
  std::array<std::string, kSearchCriteriaSlots> SearchCriteria{};
  std::string SearchPurpose;
  std::string PickResult;
  bool DesignerAllowed = false;
  // The title the reports show in their header; the reports dialog sets
  // it before each run.
  std::string ReportTitle;
  bool SkipProcessedContacts = false;
  bool GridChanged = false;
  bool ColumnsChanged = false;
  bool DuplicatesChanged = false;
  bool CalledFromMain = false;
  int LastCompanyRecord = 0;
  int LastContactRecord = -1;

  // The installation's settings (table password, designer password,
  // default accounts, gateways); defaults until LoadSettings.
  TInstallationSettings Settings;
};

// The process's state, made with its start values on first use.
TProgramState& ProgramState();
// Every value back to its start value (the installation settings too).
void ResetProgramState();
// Reads the installation settings file (TInstallationSettings::Load) into
// the state; a bad file throws and leaves the state unchanged.
void LoadSettings(const std::string& path = TInstallationSettings::DefaultPath());

}  // namespace brask::shell
