// The program's services behind their interfaces: the recording message
// boxes and file dialogs, the clock, the form registry, and the help's
// routing, map and per-user copy.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/file_dialogs.h"
#include "app/shell/form_factory.h"
#include "app/shell/message_boxes.h"
#include "app/shell/program_clock.h"
#include "app/shell/use_html_help.h"

namespace brask::shell {
namespace {

namespace fs = std::filesystem;

// The recording boxes show nothing on screen. They pop one answer per question and note each
// question in Shown, which is read afterwards.
TEST(ProgramServicesBoxes, RecordingBoxesReplayAnswersInOrderThenDefaults) {
  TRecordingMessageBoxes boxes;
  boxes.Answers = {TMessageButton::Yes, TMessageButton::No};
  SetMessageBoxes(&boxes);
  EXPECT_TRUE(AskConfirm("Delete?"));
  // AskConfirm and ShowMessageByKind draw on the same queue, so this call gets the second answer,
  // No.
  EXPECT_EQ(ShowMessageByKind("Sure?", "confirm"), TMessageButton::No);
  EXPECT_FALSE(AskConfirm("Again?"));                             // queue empty: No, the default
  EXPECT_TRUE(AskConfirm("Company?", TMessageButton::Yes));       // the default Yes
  // An information message has no queued answer left either and falls back to Ok.
  EXPECT_EQ(ShowMessageByKind("Saved", "information"), TMessageButton::Ok);
  // The boxes are a local that is installed by pointer, so they are uninstalled before the ASSERT.
  // A fatal failure returns from the test at once and would leave the pointer dangling.
  SetMessageBoxes(nullptr);
  ASSERT_EQ(boxes.Shown.size(), 5u);
  EXPECT_EQ(boxes.Shown[0].Caption, "Confirm");
  EXPECT_EQ(boxes.Shown[0].Default, TMessageButton::No);
  // Shown[3] is the "Company?" question, the one asked with a default of its own.
  EXPECT_EQ(boxes.Shown[3].Default, TMessageButton::Yes);
  EXPECT_EQ(boxes.Shown[4].Caption, "Information");
  // Without boxes every question answers its default.
  EXPECT_FALSE(AskConfirm("Nobody?"));
  EXPECT_TRUE(AskConfirm("Nobody?", TMessageButton::Yes));
}

TEST(ProgramServicesFileDialogs, AnswersFromTheQueueThenCancelled) {
  EXPECT_EQ(AskFileName({}), std::nullopt);  // none installed
  TRecordingFileDialogs dialogs;
  // A queued nullopt is an explicit cancel. The third request finds the queue empty and gives the
  // same result.
  dialogs.Answers = {std::string("/data/ADEXPORT.TAB"), std::nullopt};
  SetFileDialogs(&dialogs);
  TFileDialogRequest save{TFileDialogKind::Save, "Export", "/data", "ADEXPORT.TAB", "Tab files (*.tab)"};
  EXPECT_EQ(AskFileName(save), "/data/ADEXPORT.TAB");
  EXPECT_EQ(AskFileName({}), std::nullopt);
  EXPECT_EQ(AskFileName({}), std::nullopt);
  SetFileDialogs(nullptr);
  // Four requests were made but three recorded, because the first came before the dialogs were
  // installed.
  ASSERT_EQ(dialogs.Asked.size(), 3u);
  EXPECT_EQ(dialogs.Asked[0].FileName, "ADEXPORT.TAB");
  EXPECT_EQ(dialogs.Asked[0].Kind, TFileDialogKind::Save);
}

TEST(ProgramServicesFileDialogs, SeveralFilesFromTheirOwnQueue) {
  EXPECT_TRUE(AskFileNames({}).empty());  // none installed
  TRecordingFileDialogs dialogs;
  // One queue entry is a whole selection: this is a single answer of two files, so the second
  // request already finds the queue empty.
  dialogs.ManyAnswers = {{"/data/a.pdf", "/data/b.txt"}};
  SetFileDialogs(&dialogs);
  EXPECT_EQ(AskFileNames({TFileDialogKind::Open, "Attach", "/data", "", ""}),
            (std::vector<std::string>{"/data/a.pdf", "/data/b.txt"}));
  EXPECT_TRUE(AskFileNames({}).empty());
  SetFileDialogs(nullptr);
  // Requests for several files are logged in the same Asked list that single-file requests use.
  EXPECT_EQ(dialogs.Asked.size(), 2u);
  EXPECT_EQ(dialogs.Asked[0].Caption, "Attach");
}

TEST(ProgramServicesClock, FixedClockAndToday) {
  // A moment is the sum of a date value and a time value, and Today() has to drop the 14:30 again.
  TFixedClock fixed(data::EncodeDate(2017, 3, 1) + data::EncodeTime(14, 30, 0, 0));
  SetClock(&fixed);
  EXPECT_DOUBLE_EQ(Today(), data::EncodeDate(2017, 3, 1));
  // The installed clock is held by pointer, so changing it takes effect without another SetClock.
  fixed.Set(data::EncodeDate(2018, 1, 2));
  EXPECT_DOUBLE_EQ(Now(), data::EncodeDate(2018, 1, 2));
  SetClock(nullptr);
  // The system clock is past the day this was written.
  EXPECT_GT(Today(), data::EncodeDate(2024, 1, 1));
}

TEST(ProgramServicesForms, RegistryOpensByNameWithTagAndFrees) {
  TFormFactory forms;
  std::vector<std::string> log;
  // The placeholder logs its name and tag, runs the callback and answers with the given result.
  // The order of the two log entries shows that the tag arrives before the form is shown.
  RegisterPlaceholder(forms, "TfrmBusibrow", &log, [&](int tag) { log.push_back("shown " + std::to_string(tag)); },
                      TModalResult::Ok);
  EXPECT_EQ(ShowForm(forms, "TfrmBusibrow", 500300), TModalResult::Ok);
  EXPECT_EQ(log, (std::vector<std::string>{"TfrmBusibrow tag 500300", "shown 500300"}));

  try {
    // An unknown name has to throw. Reaching FAIL means that ShowForm returned a result instead.
    ShowForm(forms, "TfrmMissing");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No form named TfrmMissing");
  }

  // A form that throws while shown is still freed.
  struct TThrowing : TModalForm {
    // The counter goes up on construction and down on destruction, so it holds the number of forms
    // that still exist.
    explicit TThrowing(int* alive) : alive_(alive) { ++*alive_; }
    ~TThrowing() override { --*alive_; }
    void SetTag(int) override {}
    TModalResult ShowModal() override { throw std::runtime_error("failed"); }
    int* alive_;
  };
  int alive = 0;
  // The creator hands over a unique_ptr, so the form is destroyed while the exception unwinds.
  forms.Register("TfrmThrows", [&] { return std::make_unique<TThrowing>(&alive); });
  EXPECT_THROW(ShowForm(forms, "TfrmThrows"), std::runtime_error);
  EXPECT_EQ(alive, 0);
  // A later registration replaces the earlier one.
  RegisterPlaceholder(forms, "TfrmBusibrow", &log);
  // The replacement was registered without a result and answers Cancel. Ok here would mean that
  // the first registration is still in use.
  EXPECT_EQ(ShowForm(forms, "TfrmBusibrow"), TModalResult::Cancel);
}

TEST(ProgramServicesHelp, RequestsMapToPages) {
  TRecordingDesktop desktop;
  TUseHTMLHelp help(&desktop);
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char pattern[] = "/tmp/brask_help_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  // The space in the folder name makes the test cover the escaping of file URLs.
  const std::string dir = std::string(pattern) + "/my help";
  fs::create_directory(dir);
  // The temporary stream is closed at the end of the statement, so the map is complete on disk
  // before SetHelpFolder reads it.
  std::ofstream(dir + "/contexts.map") << "# context = page\n100 = company.html\n 200=topics/contact details.html\n"
                                       << "300 = ../outside.html\n400 = /etc/passwd\n500 = sub/../x.html\n"
                                       << "600 = pages/meeting.html\r\nnot a line\n-5 = minus.html\n";
  help.SetHelpFolder(dir);
  // Only 100 and 600 survive. Absolute pages and pages with ".." are dropped, even 500, whose path
  // would resolve inside the folder, and the carriage return after 600 is stripped.
  EXPECT_EQ(help.ContextMap(), (std::map<int64_t, std::string>{{100, "company.html"}, {600, "pages/meeting.html"}}));

  const std::string base = "file://" + std::string(pattern) + "/my%20help/";
  struct Case {
    int command;
    int64_t data;
    const char* keyword;
    std::string call;
  };
  // Context 300 was rejected from the map above, so it behaves like an unmapped one. A keyword
  // becomes an escaped anchor: the space turns into %20 and "&" into %26, while "-" stays.
  const Case cases[] = {
      {kHelpContext, 100, "", "open " + base + "company.html"},
      {kHelpContextPopup, 600, "", "open " + base + "pages/meeting.html"},
      {kHelpContext, 300, "", "open " + base + "index.html"},  // unmapped: the default topic
      {kHelpKey, 0, "E-Mail & SMS", "open " + base + "keywords.html#E-Mail%20%26%20SMS"},
      {kHelpQuit, 0, "", "close"},
      {kHelpContents, 0, "", "open " + base + "index.html"},
      {999, 7, "", "open " + base + "index.html"},
  };
  for (const Case& c : cases) {
    desktop.Calls.clear();
    // The handler reports success for the unknown command 999 too, and opens the index page for
    // it.
    EXPECT_TRUE(help.OnHelpHandler(c.command, c.data, c.keyword));
    EXPECT_EQ(desktop.Calls, std::vector<std::string>{c.call}) << c.command << " " << c.data;
  }
  fs::remove_all(pattern);
}

class ProgramServicesHelpCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/brask_helpcopy_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    source_ = root_ + "/help";
    fs::create_directories(source_ + "/images");
    Write(source_ + "/index.html", "<p>Contents</p>");
    Write(source_ + "/images/logo.png", "PNG");
  }
  void TearDown() override { fs::remove_all(root_); }
  // The stream is a temporary, so the file is closed and its time settled when Write returns.
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The file clock may have another epoch than time_t, so the time is set by age: a value 100
  // seconds before now becomes the file clock's now minus 100 seconds.
  static void SetTime(const std::string& path, time_t seconds) {
    fs::last_write_time(path, fs::file_time_type::clock::now() -
                                  std::chrono::seconds(::time(nullptr) - seconds));
  }
  std::string root_, source_;
};

TEST_F(ProgramServicesHelpCopy, CopiesIntoAPrivateDirectoryOnceAndAgainWhenChanged) {
  const std::string copy = root_ + "/brask-help";
  std::string reason;
  ASSERT_EQ(CopyHelpFolder(source_, copy, &reason), copy) << reason;
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Read(copy + "/images/logo.png"), "PNG");
  // The copy takes over the original's time, which is what a later call goes by.
  EXPECT_EQ(fs::last_write_time(copy + "/index.html"), fs::last_write_time(source_ + "/index.html"));

  // A copy with the original's time is kept: a change behind its back
  // stays until the original changes.
  Write(copy + "/index.html", "<p>Contentz</p>");
  SetTime(copy + "/index.html", ::time(nullptr) - 100);
  SetTime(source_ + "/index.html", ::time(nullptr) - 100);
  ASSERT_EQ(CopyHelpFolder(source_, copy), copy);
  EXPECT_EQ(Read(copy + "/index.html"), "<p>Contentz</p>");
  // Rewriting the original gives it the current time, 100 seconds past that of the copy, so the
  // file is copied again.
  Write(source_ + "/index.html", "<p>New contents</p>");
  ASSERT_EQ(CopyHelpFolder(source_, copy), copy);
  EXPECT_EQ(Read(copy + "/index.html"), "<p>New contents</p>");
  EXPECT_FALSE(fs::exists(copy + "/index.html.part"));
}

TEST_F(ProgramServicesHelpCopy, AForeignOrLinkedDirectoryIsRefusedAndTheOriginalUsed) {
  const std::string open = root_ + "/open";
  // The umask may cut the mode of a new directory, so the open mode is set separately afterwards.
  fs::create_directory(open);
  ::chmod(open.c_str(), 0777);
  std::string reason;
  EXPECT_EQ(CopyHelpFolder(source_, open, &reason), source_);
  EXPECT_NE(reason.find("other users"), std::string::npos) << reason;
  const std::string link = root_ + "/link";
  // The link leads back to the original, so following it would mean copying the help into itself.
  fs::create_directory_symlink(source_, link);
  // Cleared so that the check below proves this call gave a reason of its own.
  reason.clear();
  EXPECT_EQ(CopyHelpFolder(source_, link, &reason), source_);
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(fs::exists(source_ + "/images/images"));
  // A local folder needs no copy.
  EXPECT_EQ(LocalHelpFolder(source_), source_);
  // An ends-with test: in "/x/brask-help-1000" the 15-character suffix is found at 3, which is 18
  // - 15. The user id keeps the copies of different users apart.
  EXPECT_EQ(HelpCopyDirectory().rfind("brask-help-" + std::to_string(::geteuid())),
            HelpCopyDirectory().size() - std::string("brask-help-" + std::to_string(::geteuid())).size());
}

}  // namespace
}  // namespace brask::shell
