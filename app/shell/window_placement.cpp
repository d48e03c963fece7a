/*
 * Works out where a window opens, what is stored about it and where it snaps while being moved,
 * using plain numbers and an INI file. The public settings steer it: SectionName builds the
 * section from them, and the caller hands that section to Load and Save. The two functions at the
 * end ask the system for the names a section can contain.
 */
#include "app/shell/window_placement.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "app/shell/ini_file.h"

namespace brask::shell {

std::string TWindowPlacement::FilePath() const {
  std::string path = SaveName;
  // ".\FORM.INI" becomes "./FORM.INI", which is relative to the working directory.
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string TWindowPlacement::SectionName(const std::string& user, const std::string& machine) const {
  std::string section = SaveKey;
  // Key "Main", user "ann" and machine "pc1" with both switches on give "Main-ann-pc1".
  if (SaveUser) section += "-" + user;
  if (SaveMachine) section += "-" + machine;
  return section;
}

std::string TWindowPlacement::SectionName() const {
  return SectionName(SaveUser ? LoginUserName() : std::string(), SaveMachine ? MachineName() : std::string());
}

std::optional<TPlacement> TWindowPlacement::Load(const TIniFile& ini, const std::string& section,
                                                 const TPlaceRect& current, bool maximized, TPlaceSize desktop) const {
  if (!Active() || section.empty()) return std::nullopt;
  TPlacement p{current, maximized};
  TPlaceRect& r = p.Rect;
  r.Left = ini.ReadInteger(section, "Left", current.Left);
  r.Top = ini.ReadInteger(section, "Top", current.Top);
  if (SaveSize) {
    r.Right = ini.ReadInteger(section, "Right", current.Right);
    r.Bottom = ini.ReadInteger(section, "Bottom", current.Bottom);
  } else {
    // Uses the left and top just read, so the window keeps its current size at the stored corner.
    r.Right = r.Left + current.Width();
    r.Bottom = r.Top + current.Height();
  }
  p.Maximized = ini.ReadBool(section, "Maximized", maximized);
  // Left moves first, while Right still holds the excess. On a desktop 1920 wide, 1700 to 2100 is
  // 180 too far and becomes 1520 to 1920, still 400 wide.
  if (r.Right > desktop.Width) {
    r.Left -= r.Right - desktop.Width;
    r.Right = desktop.Width;
  }
  if (r.Bottom > desktop.Height) {
    r.Top -= r.Bottom - desktop.Height;
    r.Bottom = desktop.Height;
  }
  if (p.Maximized) r = {0, 0, desktop.Width, desktop.Height};
  return p;
}

void TWindowPlacement::Save(TIniFile& ini, const std::string& section, const TPlaceRect& normal, bool maximized) const {
  if (!Active() || section.empty()) return;
  ini.WriteInteger(section, "Left", normal.Left);
  ini.WriteInteger(section, "Top", normal.Top);
  // Without SaveSize the maximised state isn't written either.
  if (!SaveSize) return;
  ini.WriteInteger(section, "Right", normal.Right);
  ini.WriteInteger(section, "Bottom", normal.Bottom);
  ini.WriteBool(section, "Maximized", maximized);
}

TWindowPlacement::TPoint TWindowPlacement::Snap(TPoint to, TPlaceSize size, const TPlaceRect& workArea) const {
  if (!Magnet) return to;
  // The tests also catch positions beyond an edge. With a work area from 0 to 1920, distance 32
  // and width 400, X 20 or -300 becomes 0, and X 1500 (right edge 1900, over 1888) becomes 1520.
  // Right and bottom come last, so they win when both sides apply.
  if (to.X < workArea.Left + MagnetDistance) to.X = workArea.Left;
  if (to.Y < workArea.Top + MagnetDistance) to.Y = workArea.Top;
  if (to.Y + size.Height > workArea.Bottom - MagnetDistance) to.Y = workArea.Bottom - size.Height;
  if (to.X + size.Width > workArea.Right - MagnetDistance) to.X = workArea.Right - size.Width;
  return to;
}

std::string LoginUserName() {
  // The entry's strings lie in this buffer, so the name is copied into the result before the
  // buffer goes.
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return {};
}

std::string MachineName() {
  char name[256] = {};
  // The last byte is held back and stays zero, so a cut-off name still ends properly.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace brask::shell
