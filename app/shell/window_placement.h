// The rules of TFormSize (form_size.h): where a window opens and what it
// leaves in its settings file, without any window. A form keeps its
// placement in an INI file (TIniFile) under a section named after it:
// "Left" and "Top" (SavePosition), "Right", "Bottom" and "Maximized"
// (SaveSize), in screen coordinates of the normal (not maximised)
// rectangle, Right = left + width and Bottom = top + height.
//
// Load, from the window's current rectangle and state:
// 1. left and top from "Left"/"Top" (the current ones when missing);
// 2. right and bottom from "Right"/"Bottom" (with SaveSize; current when
//    missing), else left/top + the current width/height;
// 3. maximised from "Maximized" (default: the current state);
// 4. a right edge beyond the desktop's width moves the rectangle left by
//    the excess (its right edge becomes the desktop's); the same for the
//    bottom; left and top edges are never clamped (a negative left stays);
// 5. maximised: the rectangle becomes the whole desktop.
// Nothing is loaded or saved when the file name or the section is empty,
// or when SavePosition is off.
#pragma once

#include <optional>
#include <string>

namespace brask::shell {

class TIniFile;

struct TPlaceRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TPlaceRect&) const = default;
};

struct TPlacement {
  TPlaceRect Rect;
  bool Maximized = false;
  bool operator==(const TPlacement&) const = default;
};

struct TPlaceSize {
  int Width = 0, Height = 0;
};

class TWindowPlacement {
 public:
  bool SavePosition = true;
  bool SaveSize = true;
  // ".\" or "./" at the start: the current directory; "\" counts as "/".
  std::string SaveName = ".\\FORM.INI";
  std::string SaveKey;
  bool SaveUser = false;     // section + "-" + the user's login name
  bool SaveMachine = false;  // section + "-" + the computer's name
  bool Magnet = false;
  int MagnetDistance = 32;
  bool DragAlways = false;
  static constexpr const char* kVersion = "1.2.0.0";

  // The file as a path of this system.
  std::string FilePath() const;
  // SaveKey, then "-" + user and/or "-" + machine as switched on.
  std::string SectionName(const std::string& user, const std::string& machine) const;
  std::string SectionName() const;
  bool Active() const { return SavePosition && !SaveName.empty() && !SaveKey.empty(); }

  // Where the window goes; nullopt when nothing is to be loaded.
  std::optional<TPlacement> Load(const TIniFile& ini, const std::string& section, const TPlaceRect& current,
                                 bool maximized, TPlaceSize desktop) const;
  // Writes the keys (nothing when not Active()).
  void Save(TIniFile& ini, const std::string& section, const TPlaceRect& normal, bool maximized) const;

  // Snapping while moved (Magnet): the new top-left corner for a window of
  // size moving to (left, top) inside workArea.
  struct TPoint {
    int X = 0, Y = 0;
    bool operator==(const TPoint&) const = default;
  };
  TPoint Snap(TPoint to, TPlaceSize size, const TPlaceRect& workArea) const;
};

// The login name and the computer name (empty when unknown).
std::string LoginUserName();
std::string MachineName();

}  // namespace brask::shell
