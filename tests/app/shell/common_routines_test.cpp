// The shared helper routines: conversions that never fail, text and e-mail
// helpers, scratch-table names and files, and the message box kinds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/shell/common_routines.h"
#include "app/shell/message_boxes.h"
#include "platform/dataset/string_list.h"

namespace brask::shell {
namespace {

namespace fs = std::filesystem;

// Pins down the results of the shared helper functions, largely through tables of inputs and
// expected values, so a new case is usually one more row. The scratch-file tests work on real
// files in a temporary folder made for each test, and one of them forks two processes that compete
// for names there. The message box test installs a recording object in place of real boxes; that
// object is shared by the whole program, so the test takes it out again before it ends.
TEST(CommonRoutines, ConvertersNeverFail) {
  // The two conversions are judged separately. "1e3" is 1000 as a float but no integer, so 0;
  // "1.2.3" gives 1 as an integer, from the part before the first dot, but is no float at all.
  const struct {
    const char* text;
    int asInt;
    double asFloat;
  } cases[] = {
      {"1,234.56", 1234, 1234.56},
      {"  1,234.56  ", 1234, 1234.56},
      {"-", 0, 0},
      {"", 0, 0},
      {"abc", 0, 0},
      {"12abc", 0, 0},
      {"-42", -42, -42},
      {"+7", 7, 7},
      {".5", 0, 0.5},
      {"99999999999", 0, 99999999999.0},  // beyond 32 bits: no integer
      {"1e3", 0, 1000},
      {"inf", 0, 0},
      {"1.2.3", 1, 0},
  };
  for (const auto& c : cases) {
    // Adds the input text to a failure message, since the checks below share their lines between
    // all rows.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SafeStrToInt(c.text), c.asInt);
    EXPECT_DOUBLE_EQ(SafeStrToFloat(c.text), c.asFloat);
  }
}

TEST(CommonRoutines, TextHelpers) {
  EXPECT_EQ(ZeroPadInt(7, 2), "07");
  // The width is a minimum: a longer number is not cut.
  EXPECT_EQ(ZeroPadInt(123, 2), "123");
  EXPECT_EQ(PadLeft("ab", 5, "*"), "***ab");
  // Two characters are missing, so "xy" goes in twice and the result has six characters although 4
  // were asked for.
  EXPECT_EQ(PadLeft("ab", 4, "xy"), "xyxyab");  // the fill goes in once per missing character
  EXPECT_EQ(PadRight("ab", 3, "-"), "ab-");
  EXPECT_EQ(PadRight("abcd", 3, "-"), "abcd");
  // The text has three characters in five UTF-8 bytes. Width 4 therefore needs one dot; counted in
  // bytes it would get none.
  EXPECT_EQ(PadLeft("\xc3\xa9t\xc3\xa9", 4, "."), ".\xc3\xa9t\xc3\xa9");  // characters, not bytes
  EXPECT_EQ(RightStr("abcdef", 2), "ef");
  EXPECT_EQ(RightStr("ab", 5), "ab");
  EXPECT_EQ(RightStr("x\xc3\xa9", 1), "\xc3\xa9");
  EXPECT_EQ(RemoveCommas("1,2,,3"), "123");
  // An empty text holds no wrong character and passes, so a caller that needs a number has to test
  // for empty itself.
  EXPECT_TRUE(IsDigits(""));
  EXPECT_TRUE(IsDigits("0123"));
  EXPECT_FALSE(IsDigits("12a"));
  EXPECT_FALSE(IsDigits("-1"));
  EXPECT_EQ(IfThenStr(true, "a", "b"), "a");
  EXPECT_EQ(IfThenInt(false, 1, 2), 2);
  const std::vector<std::string> items = {"a", "b", "a", "B"};
  EXPECT_EQ(IndexOfString(items, "a", 0), 0);
  EXPECT_EQ(IndexOfString(items, "a", 1), 2);
  // A negative start works like 0, while a start past the end finds nothing and gives -1.
  EXPECT_EQ(IndexOfString(items, "a", -5), 0);
  EXPECT_EQ(IndexOfString(items, "b", 2), -1);  // case-sensitive
  EXPECT_EQ(IndexOfString(items, "a", 9), -1);
  EXPECT_EQ(StripExtUpper("report.rtm"), "REPORT");
  // Both endings go, whatever their case, before the rest is put in upper case.
  EXPECT_EQ(StripExtUpper("a.rtm.Rtm"), "A");
  EXPECT_EQ(StripExtUpper("noext"), "NOEXT");
  EXPECT_EQ(PanelColor(), (TRgbColor{224, 223, 228}));
}

TEST(CommonRoutines, SplitStringKeepsEmptyPiecesWithOneChangeNotice) {
  // A text with n separators gives n + 1 pieces, so "a," ends in an empty piece and an empty text
  // still gives one. A separator of several characters counts as a whole.
  const struct {
    const char* text;
    const char* separator;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,b", ",", {"a", "b"}},
      {"a,,b", ",", {"a", "", "b"}},
      {"a,", ",", {"a", ""}},
      {"", ",", {""}},
      {"x::y", "::", {"x", "y"}},
  };
  for (const auto& c : cases) {
    data::TStringList list;
    // The old line shows that the split replaces the content. It is added before OnChange is set,
    // so it does not count as a notice.
    list.Add("old");
    int notices = 0;
    list.OnChange = [&](data::TStringList*) { ++notices; };
    SplitString(list, c.text, c.separator);
    EXPECT_EQ(list.Lines(), c.pieces) << c.text;
    EXPECT_EQ(notices, 1) << c.text;
  }
}

TEST(CommonRoutines, DatesAndRounding) {
  EXPECT_EQ(DateToIsoText(data::EncodeDate(2024, 3, 9)), "2024-03-09");
  // The added 0.5 is noon; the result must drop the time as well as the day.
  EXPECT_EQ(FirstDayOfMonth(data::EncodeDate(2024, 2, 29) + 0.5), data::EncodeDate(2024, 2, 1));
  // 0.125 is an exact tie: 0.12 when ties go to even, otherwise 0.13. Other ties go upwards and
  // not away from zero, so 1.005 gives 1.01 but -1.005 gives -1.0. Decimals out of range still
  // work: 7 rounds to three places here and -1 to whole numbers.
  const struct {
    int decimals;
    bool tiesToEven;
    double value, expected;
  } cases[] = {
      {2, false, 1.005, 1.01},    {2, true, 0.125, 0.12},  {2, true, 0.135, 0.14}, {2, false, 0.125, 0.13},
      {7, false, 1.23456, 1.235}, {-1, false, 2.5, 3},     {0, true, 2.5, 2},      {0, true, -2.5, -2},
      {2, false, -1.005, -1.0},   {1, false, 12.34, 12.3},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(RoundValue(c.decimals, c.tiesToEven, c.value), c.expected)
        << c.value << " to " << c.decimals << (c.tiesToEven ? " even" : "");
}

TEST(CommonRoutines, EmailChecks) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"ann@example.com", true},
      {"ann@ab.cd", true},               // a domain of five characters
      {"ann@a.bcd", true},
      {"ann@abc.de", true},              // six characters, the dot in the middle
      {"ann@a.bc", false},               // four characters
      {"ann@abcd.e", false},             // the only dot among the last two
      {"ann@abcde.", false},
      {"ann+tag@example.com", false},    // "+" is no e-mail text
      {"@example.com", false},
      {"ann.example.com", false},
      {"ann@exa@mple.com", false},
      {"Ann Lee <ann@example.com>", true},  // judged on the address alone
      {"Ann Lee <ann@a.b>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidEmail(c.text), c.valid) << c.text;
  EXPECT_EQ(SplitEmail("ann@x.com").Local, "ann");
  EXPECT_EQ(SplitEmail("ann@x.com").Domain, "x.com");
  // Without an "@" the whole text is the local part and the domain stays empty.
  EXPECT_EQ(SplitEmail("nobody").Local, "nobody");
  EXPECT_EQ(SplitEmail("nobody").Domain, "");
  // Empty passes here although IsValidEmail refuses it: this function looks at the characters, not
  // at the form of an address.
  EXPECT_TRUE(IsEmailText(""));
  EXPECT_FALSE(IsEmailText("a b"));
}

TEST(CommonRoutines, NamesPutIntoSql) {
  for (const char* ok : {"company", "_x1", "Sgroup"}) EXPECT_TRUE(IsPlainIdentifier(ok)) << ok;
  // A table or column name cannot be passed as an SQL parameter, so it has to be checked before it
  // is joined into the text. Quotes, blanks, dashes and semicolons would end the name and change
  // the statement.
  for (const char* bad : {"", "1abc", "a b", "company;drop table x", "a\"b", "x--", "../x"})
    EXPECT_FALSE(IsPlainIdentifier(bad)) << bad;
  for (const char* ok : {"nc1a2b3c4d.dat", "my-file_1.txt"}) EXPECT_TRUE(IsPlainFileName(ok)) << ok;
  // A slash could lead out of the folder and a quote could end a quoted name.
  for (const char* bad : {"", ".hidden", "a/b.dat", "a\"b.dat", "a b.dat", "x.dat;"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

// Gives each test its own empty folder, so a listing shows only what that test made, and removes
// it with its content afterwards.
class ScratchFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/brask_scratch_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // when Touch returns.
  void Touch(const std::string& name) { std::ofstream(fs::path(dir_) / name) << "x"; }
  std::string dir_;
};

TEST_F(ScratchFilesTest, DeleteTableFilesRemovesTheFilesOfTheBaseNameInTheGivenFolder) {
  for (const char* f : {"nc12.tmp", "nc12.dat", "nc12.idx", "nc12.blb", "nc12.jnl", "nc12x.dat", "keep.dat"}) Touch(f);
  fs::create_directory(fs::path(dir_) / "elsewhere");
  // The directory in the name is ignored; the base ends at the first ".".
  DeleteTableFiles("elsewhere/nc12.dat.old", dir_);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.insert(e.path().filename().string());
  // nc12x.dat stays because the whole base name must match, not just its beginning.
  EXPECT_EQ(left, (std::set<std::string>{"elsewhere", "keep.dat", "nc12x.dat"}));
  DeleteTableFiles("missing.dat", dir_);  // nothing there: no error
}

TEST_F(ScratchFilesTest, ScratchNamesAreReservedFilesInTheFolder) {
  const std::string name = MakeScratchTableName(dir_);
  // Two letters, eight characters and ".dat" make 14.
  ASSERT_EQ(name.size(), std::string("nc12345678.dat").size());
  EXPECT_EQ(name.substr(0, 2), "nc");
  EXPECT_TRUE(IsPlainFileName(name));
  const std::string base = name.substr(0, name.size() - 4);
  EXPECT_TRUE(fs::exists(fs::path(dir_) / (base + ".tmp")));  // the name stays taken
  EXPECT_FALSE(fs::exists(fs::path(dir_) / name));
  EXPECT_TRUE(UnquotedFileExists("\"" + dir_ + "/" + base + ".tmp\""));
  EXPECT_FALSE(UnquotedFileExists("\"" + dir_ + "\""));  // a folder is no file
  EXPECT_THROW(MakeTempFileName(dir_ + "/missing", "nc"), std::system_error);
}

TEST_F(ScratchFilesTest, TwoProcessesNeverGetTheSameName) {
  // The lines are far shorter than PIPE_BUF, so POSIX keeps each write whole and lines of the two
  // children cannot mix.
  constexpr int kEach = 200;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      for (int i = 0; i < kEach; ++i) {
        const std::string n = MakeScratchTableName(dir_) + "\n";
        // The child leaves through _exit, so it never runs TearDown, which would delete the folder
        // the parent and the other child still use.
        if (::write(fds[1], n.data(), n.size()) != static_cast<ssize_t>(n.size())) ::_exit(2);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(fds[1]);
  std::string all;
  char buffer[4096];
  // read gives 0 once all write ends are closed, which is why the parent closes its own first.
  // Reading to the end before waitpid also keeps a child from blocking on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> names;
  // Lines are counted apart from the set: a name given twice would leave 400 lines but only 399
  // names.
  size_t lines = 0;
  for (size_t from = 0, at; (at = all.find('\n', from)) != std::string::npos; from = at + 1, ++lines)
    names.insert(all.substr(from, at - from));
  EXPECT_EQ(lines, 2u * kEach);
  EXPECT_EQ(names.size(), lines);
}

TEST(MessageBoxes, KindChoosesCaptionIconAndButtons) {
  // The kind is matched by its beginning and without regard to case, so "WARNING: disk" is a
  // warning. Anything unknown, even an empty kind, becomes an error box.
  const struct {
    const char* kind;
    const char* caption;
    TMessageIcon icon;
    bool yesNo;
    TMessageButton defaultButton;
  } cases[] = {
      {"warning", "Warning", TMessageIcon::Warning, false, TMessageButton::Ok},
      {"WARNING: disk", "Warning", TMessageIcon::Warning, false, TMessageButton::Ok},
      {"Info about the job", "Information", TMessageIcon::Information, false, TMessageButton::Ok},
      {"confirm", "Confirm", TMessageIcon::Question, true, TMessageButton::No},
      {"", "Error", TMessageIcon::Error, false, TMessageButton::Ok},
      {"notice", "Error", TMessageIcon::Error, false, TMessageButton::Ok},
  };
  TRecordingMessageBoxes boxes;
  SetMessageBoxes(&boxes);
  for (const auto& c : cases) {
    // No answer is queued yet, so the recorder returns the default button of the box.
    EXPECT_EQ(ShowMessageByKind("text", c.kind), c.defaultButton) << c.kind;
    ASSERT_FALSE(boxes.Shown.empty());
    const TMessageBoxRequest& r = boxes.Shown.back();
    EXPECT_EQ(r.Caption, c.caption) << c.kind;
    EXPECT_EQ(r.Icon, c.icon) << c.kind;
    EXPECT_EQ(r.YesNo, c.yesNo) << c.kind;
    EXPECT_EQ(r.Text, "text");
  }
  boxes.Answers = {TMessageButton::Yes};
  EXPECT_EQ(ShowMessageByKind("Delete?", "confirm"), TMessageButton::Yes);
  // boxes is a local object, so the shared pointer must be cleared before it goes out of scope.
  SetMessageBoxes(nullptr);
  EXPECT_EQ(ShowMessageByKind("Delete?", "confirm"), TMessageButton::No);  // no boxes: the default
}

}  // namespace
}  // namespace brask::shell
