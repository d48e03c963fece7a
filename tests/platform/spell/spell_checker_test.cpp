// Spell checking below the windows: which parts of a message body are
// words, the personal word list's reader, and hunspell with the installed
// British dictionary (skipped, saying why, only when its files are absent).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/spell/spell_checker.h"

namespace brask::spell {
namespace {

using Strings = std::vector<std::string>;

// Cuts each span back out of the text, so the tests can compare words instead of numbers. Offsets
// and lengths count bytes, not letters, which matters for the accented words below.
Strings Words(const std::string& text) {
  Strings out;
  for (const WordSpan& w : FindWords(text)) out.push_back(text.substr(w.offset, w.length));
  return out;
}

TEST(SpellCheckWords, WhatIsAWord) {
  struct Case {
    const char* text;
    Strings words;
  };
  // An unclosed "^" hides everything after it, whereas a "<" that opens no tag hides nothing.
  // Letters attached to digits, as in "2nd" and "12B", are no words. Quotes at the edge of a word
  // are cut off, but an apostrophe between letters stays, straight or curly. Bytes that are not
  // valid UTF-8 separate words.
  const Case cases[] = {
      {"Teh colour", {"Teh", "colour"}},
      {"Dear ^name^, it's here", {"Dear", "it's", "here"}},
      {"^salutation^ ^shortname^", {}},
      {"broken ^code and more", {"broken"}},
      {"<html lang=\"en\"><p>Hello&nbsp;there</p></html>", {"Hello", "there"}},
      {"a < b", {"a", "b"}},
      {"Mail shop@example.com or see https://example.com/x and www.example.com today",
       {"Mail", "or", "see", "and", "today"}},
      {"2nd floor, unit 12B", {"floor", "unit"}},
      {"café naïve – “quoted” dogs’ don’t 'single'", {"café", "naïve", "quoted", "dogs", "don’t", "single"}},
      {"Ünïcödé\xff\xfeword", {"Ünïcödé", "word"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Words(c.text), c.words) << c.text;
}

TEST(SpellCheckWords, SpansPointIntoTheText) {
  const std::string text = "Hi ^name^ Teh";
  // The skipped placeholder still counts: "Hi" takes bytes 0 to 1 and "^name^" bytes 3 to 8, so
  // "Teh" starts at 10. Offsets into a stripped copy would mark the wrong place.
  EXPECT_EQ(FindWords(text), (std::vector<WordSpan>{{0, 2}, {10, 3}}));
}

TEST(SpellCheckList, ReadsOneWordALine) {
  // Carriage returns and outer blanks are trimmed. The empty line and the lines with an inner
  // blank, a control character or 101 letters are skipped without ending the read, and the last
  // word needs no line feed.
  const std::string bytes = "Brask\r\n  Kedai \n\nbad word\nctl\x01x\n" + std::string(101, 'a') + "\nend";
  EXPECT_EQ(ParseWordList(bytes), (Strings{"Brask", "Kedai", "end"}));
  EXPECT_FALSE(IsListableWord(""));
  EXPECT_FALSE(IsListableWord("two words"));
  // A lone UTF-8 lead byte, so the text is not valid UTF-8.
  EXPECT_FALSE(IsListableWord("\xc3"));
  EXPECT_TRUE(IsListableWord("Ünïcödé"));
}

class SpellCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp at once, so dir_ stays empty and the test body does not run.
    if (!DictionaryPresent(BritishDictionary()))
      GTEST_SKIP() << "the British dictionary (" << BritishDictionary().dic
                   << ") is not installed: scripts/install-deps.sh installs hunspell-en-gb";
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char pattern[] = "/tmp/brask_spell_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The folders data/brask do not exist yet; adding the first word has to create them.
    list_ = dir_ + "/data/brask/words.txt";
  }
  void TearDown() override {
    // TearDown also runs after a skip, when there is no folder to remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string dir_, list_;
};

TEST_F(SpellCheck, SuggestsAndAccepts) {
  SpellChecker checker(BritishDictionary(), list_);
  EXPECT_FALSE(checker.Check("Teh"));
  const Strings suggestions = checker.Suggest("Teh");
  // Must be an assertion, since front() on an empty list is undefined.
  ASSERT_FALSE(suggestions.empty());
  EXPECT_EQ(suggestions.front(), "The");
  EXPECT_LE(suggestions.size(), SpellChecker::kMaxSuggestions);
  for (const char* good : {"colour", "organise", "The", "it's", "don’t"}) EXPECT_TRUE(checker.Check(good)) << good;
  EXPECT_FALSE(checker.Check("colr"));
}

TEST_F(SpellCheck, IgnoreLastsTheSessionAndAddTheList) {
  {
    SpellChecker checker(BritishDictionary(), list_);
    checker.Ignore("Brasky");
    EXPECT_TRUE(checker.Check("Brasky"));
    EXPECT_TRUE(checker.Add("Kedaiku"));
    EXPECT_TRUE(checker.Check("Kedaiku"));
    // A refused word must not reach the file either, which the exact content check below confirms.
    EXPECT_FALSE(checker.Add("two words"));
  }
  std::ifstream in(list_);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "Kedaiku\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/data/brask").c_str(), &st), 0);
  // The mask removes the file type bits; the created folder must be open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A new checker reads the list; the ignored word is gone.
  SpellChecker again(BritishDictionary(), list_);
  EXPECT_TRUE(again.Check("Kedaiku"));
  EXPECT_FALSE(again.Check("Brasky"));
}

TEST_F(SpellCheck, TheListLivesInTheUsersDataFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied, because setenv may invalidate the string that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", (dir_ + "/xdg").c_str(), 1);
  EXPECT_EQ(PersonalWordListPath(), dir_ + "/xdg/brask/words.txt");
  ::setenv("XDG_DATA_HOME", "relative/path", 1);
  // A relative XDG_DATA_HOME is ignored and the default under HOME applies.
  EXPECT_EQ(PersonalWordListPath(), std::string(std::getenv("HOME")) + "/.local/share/brask/words.txt");
  // Tests the pointer, not the text, so a variable that was set but empty is restored as empty and
  // not removed. The checks above are non-fatal, so this point is reached even when they fail and
  // later tests see the old environment.
  if (old) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

// The constructor itself must throw, with the missing file's path in the message, instead of
// leaving a checker that finds every word wrong.
TEST(SpellCheckMissing, AMissingDictionaryIsAClearError) {
  try {
    SpellChecker checker({"/nonexistent/en_GB.aff", "/nonexistent/en_GB.dic"}, "");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/en_GB.dic"), std::string::npos);
  }
}

}  // namespace
}  // namespace brask::spell
