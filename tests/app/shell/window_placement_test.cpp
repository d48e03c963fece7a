// Window placement without windows: the settings file class (what it
// reads, refuses and writes, read back by Python's own INI reader) and
// the placement rules as a table of stored keys, window and desktop.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/shell/ini_file.h"
#include "app/shell/window_placement.h"

namespace brask::shell {
namespace {

namespace fs = std::filesystem;

// The tests drive TIniFile with text and with real files, and TWindowPlacement with plain
// rectangles, so no window is needed. The first group works in a folder of its own per test, held
// in dir_; the second keeps its settings in memory. A TIniFile is filled by its constructor's path
// or by LoadFromText, changed by the Write calls, and reaches the disk only at UpdateFile. Text()
// and this function's raw bytes let the tests compare the exact output, blank lines included.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class WindowPlacementIni : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's final name over the X's, so the pattern must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/brask_ini_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(WindowPlacementIni, ReadsWhatItCanAndLeavesOutTheRest) {
  TIniFile ini;
  ini.LoadFromText(
      "; placement\r\n"
      "stray=before any section\n"
      "[frmMain]\r\n"
      "  Left = 12 \n"
      "TOP=-7\n"
      "Right=0x20\n"
      "Bottom=12a\n"
      "Huge=99999999999\n"
      "left=99\n"  // a second Left: the first one counts
      "no equals sign here\n"
      "Maximized=1\n"
      "[]\n"
      "Lost=1\n"
      "[ frmmain ]\n"  // the same section again, in other case
      "Extra=yes\n"
      "[MainWindow]\n"
      "Column0=coname,120,1\n"
      "[Long]\n" +
      std::string("Key=") + std::string(TIniFile::kMaxLineBytes, 'x') + "\n" + "Short=ok\n");
  // Section and key names match in any case, and the earlier Left=12 wins over the later left=99.
  EXPECT_EQ(ini.ReadInteger("FRMMAIN", "left", -1), 12);
  EXPECT_EQ(ini.ReadInteger("frmMain", "Top", 0), -7);
  EXPECT_EQ(ini.ReadInteger("frmMain", "Right", 0), 32);
  // A number must fill the whole value: 12a is not read as 12 but gives the caller's default, 5.
  EXPECT_EQ(ini.ReadInteger("frmMain", "Bottom", 5), 5);
  // 99999999999 does not fit a 32-bit int, so the default comes back instead of a wrapped or
  // clamped number.
  EXPECT_EQ(ini.ReadInteger("frmMain", "Huge", 5), 5);
  EXPECT_TRUE(ini.ReadBool("frmMain", "Maximized", false));
  EXPECT_EQ(ini.ReadString("frmMain", "Extra", ""), "yes");
  EXPECT_EQ(ini.ReadString("MainWindow", "Column0", ""), "coname,120,1");
  // With "Key=" in front, the line is four bytes over kMaxLineBytes. It is dropped whole, not
  // shortened, and reading resumes at the next line.
  EXPECT_FALSE(ini.ValueExists("Long", "Key"));
  EXPECT_EQ(ini.ReadString("Long", "Short", ""), "ok");
  // "[]" opens no section, so Lost belongs nowhere. "[ frmmain ]" is trimmed and joined to the
  // section already there, which keeps its first spelling and place.
  EXPECT_EQ((ini.ReadSections()), (std::vector<std::string>{"frmMain", "MainWindow", "Long"}));
  // Values stay as text even where they are no valid numbers: 12a and 99999999999 are written back
  // unchanged. The stray key, the line without an equals sign, the second Left and the overlong
  // key are gone, while the comment stays.
  EXPECT_EQ(ini.Text(),
            "; placement\n\n[frmMain]\nLeft=12\nTOP=-7\nRight=0x20\nBottom=12a\nHuge=99999999999\nMaximized=1\n"
            "Extra=yes\n\n[MainWindow]\nColumn0=coname,120,1\n\n[Long]\nShort=ok\n");
}

TEST_F(WindowPlacementIni, ALongFileIsReadUpToTheLimitWithoutItsCutLine) {
  std::string text = "[s]\n";
  int n = 0;
  while (text.size() < TIniFile::kMaxFileBytes + 100) text += "k" + std::to_string(n++) + "=123456789\n";
  TIniFile ini;
  ini.LoadFromText(text);
  const std::vector<std::string> keys = ini.ReadSection("s");
  // The next check calls keys.back(), which is undefined on an empty vector, so the test has to
  // stop here if nothing was read.
  ASSERT_FALSE(keys.empty());
  // The last key read lies wholly inside the limit, with its whole value.
  EXPECT_EQ(ini.ReadString("s", keys.back(), ""), "123456789");
  EXPECT_LT(ini.Text().size(), TIniFile::kMaxFileBytes);
  // n counts the lines generated, so fewer keys prove that the text was really cut.
  EXPECT_LT(static_cast<int>(keys.size()), n);
}

TEST_F(WindowPlacementIni, WritesKeysAsWrittenThatPythonReadsBack) {
  const std::string path = dir_ + "/ovbrask.ini";
  TIniFile ini(path);
  ini.WriteInteger("frmMain", "Left", 40);
  ini.WriteInteger("frmMain", "Top", -3);
  ini.WriteInteger("frmMain", "Right", 1006);
  ini.WriteInteger("frmMain", "Bottom", 637);
  ini.WriteBool("frmMain", "Maximized", false);
  ini.WriteString("MainWindow", "Column0", "coname,120,1,0");
  ini.UpdateFile();
  EXPECT_EQ(ReadAll(path),
            "[frmMain]\nLeft=40\nTop=-3\nRight=1006\nBottom=637\nMaximized=0\n\n[MainWindow]\nColumn0=coname,120,1,0\n");
  // Python lower-cases keys by default; optionxform=str keeps them as written, so the spelling in
  // the file is tested too. Without interpolation a percent sign has no special meaning.
  const std::string script =
      "import configparser,sys\n"
      "c=configparser.ConfigParser(interpolation=None)\n"
      "c.optionxform=str\n"
      "c.read(sys.argv[1])\n"
      "print(c['frmMain']['Left'],c['frmMain']['Top'],c['frmMain'].getint('Right'),"
      "c['frmMain'].getboolean('Maximized'),c['MainWindow']['Column0'])\n";
  { std::ofstream(dir_ + "/read.py") << script; }
  // The stream that wrote the script was a temporary, closed at the end of its statement, so the
  // whole script is on disk before Python starts.
  const std::string command = "/usr/bin/python3 " + dir_ + "/read.py " + path + " > " + dir_ + "/out.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadAll(dir_ + "/out.txt"), "40 -3 1006 False coname,120,1,0\n");
  // A second object sees the same, and changing one key keeps the others.
  TIniFile again(path);
  again.WriteInteger("FRMMAIN", "left", 41);
  again.UpdateFile();
  // Each check builds a new object from the path, so it sees what is on disk and not what "again"
  // holds in memory.
  EXPECT_EQ(TIniFile(path).ReadInteger("frmMain", "Left", 0), 41);
  EXPECT_EQ(TIniFile(path).ReadInteger("frmMain", "Bottom", 0), 637);
}

TEST_F(WindowPlacementIni, RefusesNamesAndValuesThatWouldMakeLinesOfTheirOwn) {
  TIniFile ini;
  // Written out, this would be "Left=1=2", which reads back as the key Left with another value.
  EXPECT_THROW(ini.WriteString("frmMain", "Left=1", "2"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString("frm]Main", "Left", "2"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString("frmMain", "", "2"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString("frmMain", "Left", "1\n[evil]\nx=1"), std::invalid_argument);
  // Blanks around a key are trimmed on reading, so " Left" would come back as Left.
  EXPECT_THROW(ini.WriteString("frmMain", " Left", "1"), std::invalid_argument);
  // A refused write leaves nothing behind, not even an empty section header.
  EXPECT_EQ(ini.Text(), "");
}

TEST_F(WindowPlacementIni, ReadsOnlyPlainFilesAndReplacesALinkInsteadOfWritingThroughIt) {
  const std::string target = dir_ + "/elsewhere.txt";
  { std::ofstream(target) << "[frmMain]\nLeft=5\n"; }
  const std::string link = dir_ + "/ovbrask.ini";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  TIniFile ini(link);
  // The target does hold [frmMain], so its absence here shows that the link was not followed for
  // reading.
  EXPECT_FALSE(ini.SectionExists("frmMain"));
  ini.WriteInteger("frmMain", "Left", 9);
  ini.UpdateFile();
  EXPECT_EQ(ReadAll(target), "[frmMain]\nLeft=5\n");
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report a regular file even if the
  // link were still there.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // A FIFO reads as an empty file (and does not block).
  const std::string fifo = dir_ + "/fifo.ini";
  // Opening a FIFO for reading normally waits for a writer, and here there is none.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(TIniFile(fifo).ReadSections().empty());
  // No temporary file is left behind, and a file that cannot be written
  // is an error naming it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
  TIniFile nowhere(dir_ + "/missing/ovbrask.ini");
  nowhere.WriteInteger("s", "k", 1);
  try {
    nowhere.UpdateFile();
    // Reached only if UpdateFile returns; the missing folder must make it throw, while the
    // constructor and WriteInteger before it must not.
    FAIL() << "written into a missing folder";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(dir_ + "/missing/ovbrask.ini"), std::string::npos) << e.what();
  }
}

// --- Placement rules ---------------------------------------------------------------------------------

TEST(WindowPlacementRules, LoadTakesTheStoredRectangleAndPullsItOntoTheDesktop) {
  struct TCase {
    const char* Name;
    const char* Stored;  // the [frmMain] lines
    bool SaveSize;
    TPlacement Expected;
  };
  const TPlaceRect current{100, 50, 1066, 650};  // 966 x 600
  const TPlaceSize desktop{1280, 1024};
  // A rectangle past an edge is moved with its size kept: 900 to 1900 is 1000 wide, so right
  // becomes 1280 and left 280. At 1500 wide the same rule gives 1280 - 1500 = -220. With SaveSize
  // off the stored right and bottom are ignored and the current 966 x 600 is added to the stored
  // corner: 10 + 966 = 976, 20 + 600 = 620.
  const TCase cases[] = {
      {"no section: where the form put itself", "", true, {current, false}},
      {"stored inside the desktop", "Left=10\nTop=20\nRight=1010\nBottom=700\nMaximized=0\n", true,
       {{10, 20, 1010, 700}, false}},
      {"past the right edge: moved left", "Left=900\nTop=20\nRight=1900\nBottom=700\n", true,
       {{280, 20, 1280, 700}, false}},
      {"past the bottom edge: moved up", "Left=0\nTop=600\nRight=1000\nBottom=1224\n", true,
       {{0, 400, 1000, 1024}, false}},
      {"a negative left stays", "Left=-50\nTop=-20\nRight=950\nBottom=600\n", true, {{-50, -20, 950, 600}, false}},
      {"wider than the desktop: left goes negative", "Left=0\nTop=0\nRight=1500\nBottom=600\n", true,
       {{-220, 0, 1280, 600}, false}},
      {"maximised: the whole desktop", "Left=10\nTop=20\nRight=1010\nBottom=700\nMaximized=1\n", true,
       {{0, 0, 1280, 1024}, true}},
      {"only the position stored", "Left=10\nTop=20\n", true, {{10, 20, 1066, 650}, false}},
      {"size not kept: the current size at the stored place", "Left=10\nTop=20\nRight=50\nBottom=60\n",
       false, {{10, 20, 976, 620}, false}},
      {"garbage numbers: the current ones", "Left=abc\nTop=\nRight=1e3\nBottom=--1\n", true, {current, false}},
  };
  for (const TCase& c : cases) {
    TIniFile ini;
    // The header is put before every case, so the first one tests a section without keys.
    ini.LoadFromText(std::string("[frmMain]\n") + c.Stored);
    TWindowPlacement rules;
    rules.SaveName = ".\\ovbrask.ini";
    rules.SaveKey = "frmMain";
    rules.SaveSize = c.SaveSize;
    const std::optional<TPlacement> p = rules.Load(ini, "frmMain", current, false, desktop);
    ASSERT_TRUE(p.has_value()) << c.Name;
    EXPECT_EQ(*p, c.Expected) << c.Name << ": " << p->Rect.Left << "," << p->Rect.Top << "," << p->Rect.Right << ","
                              << p->Rect.Bottom << " max " << p->Maximized;
  }
}

TEST(WindowPlacementRules, SaveWritesTheNormalRectangleAndNothingWhenSwitchedOff) {
  TWindowPlacement rules;
  rules.SaveName = ".\\ovbrask.ini";
  rules.SaveKey = "frmMain";
  EXPECT_EQ(rules.FilePath(), "./ovbrask.ini");
  TIniFile ini;
  // The normal rectangle is stored beside Maximized=1, so the size to return to is not lost.
  rules.Save(ini, "frmMain", {10, 20, 1010, 700}, true);
  EXPECT_EQ(ini.Text(), "[frmMain]\nLeft=10\nTop=20\nRight=1010\nBottom=700\nMaximized=1\n");
  // Without the size, Maximized is left out as well as Right and Bottom. A new TIniFile is used
  // because keys from the save before would still be in the old one.
  rules.SaveSize = false;
  TIniFile positionOnly;
  rules.Save(positionOnly, "frmMain", {10, 20, 1010, 700}, true);
  EXPECT_EQ(positionOnly.Text(), "[frmMain]\nLeft=10\nTop=20\n");
  rules.SavePosition = false;
  TIniFile none;
  rules.Save(none, "frmMain", {10, 20, 1010, 700}, true);
  EXPECT_EQ(none.Text(), "");
  // ini still holds the full section from the first save, so the empty result comes from the
  // switches and not from missing keys.
  EXPECT_FALSE(rules.Load(ini, "frmMain", {}, false, {800, 600}).has_value());
  // Sections per user and per machine.
  TWindowPlacement perUser;
  perUser.SaveKey = "frmMain";
  perUser.SaveUser = true;
  EXPECT_EQ(perUser.SectionName("anna", "desk1"), "frmMain-anna");
  perUser.SaveMachine = true;
  EXPECT_EQ(perUser.SectionName("anna", "desk1"), "frmMain-anna-desk1");
  EXPECT_EQ(perUser.SectionName(), "frmMain-" + LoginUserName() + "-" + MachineName());
}

TEST(WindowPlacementRules, MagnetSnapsToTheWorkAreaEdges) {
  TWindowPlacement rules;
  const TPlaceRect work{0, 30, 1280, 1024};  // a task bar of 30 on top
  const TPlaceSize size{400, 300};
  EXPECT_EQ(rules.Snap({5, 40}, size, work), (TWindowPlacement::TPoint{5, 40}));  // off: unchanged
  rules.Magnet = true;
  EXPECT_EQ(rules.Snap({20, 50}, size, work), (TWindowPlacement::TPoint{0, 30}));
  EXPECT_EQ(rules.Snap({500, 300}, size, work), (TWindowPlacement::TPoint{500, 300}));
  // The window's far edges count here: 860 + 400 = 1260 is 20 short of 1280, and 700 + 300 = 1000
  // is 24 short of 1024, so the corner moves to 880, 724. In the check before, each edge is at
  // least 270 away and nothing moves.
  EXPECT_EQ(rules.Snap({860, 700}, size, work), (TWindowPlacement::TPoint{880, 724}));
}

}  // namespace
}  // namespace brask::shell
