// Runs the expression case files in expr_cases/: each case is one input
// line and one result line.
//
//   # comment (hash and blank)
//   [@<options>] <expression text>      (\n and \r stand for line breaks)
//   => <dumped tree> [| <rest>]          the tree, and the token left over
//   !! <line>:<column> <message>         the parse error
//
// Options default to the filter options (4). For every tree the runner
// also checks that printing it (TokenTreeToExpressionText) and parsing
// the print gives an equal tree, that a copy is equal, and that saving it
// to a stream and loading it back gives an equal tree (for trees without
// qualified columns).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/expression_text.h"
#include "expr_test_util.h"

namespace brdb {
namespace {

using testing_expr::Dump;
using testing_expr::Parse;

struct Case {
  std::string file;
  int lineNo;
  uint8_t options;
  std::string text;
  std::string expected;
};

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == 'r')) {
      out += s[i + 1] == 'n' ? '\n' : '\r';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<Case> LoadCases() {
  std::vector<Case> cases;
  const std::filesystem::path dir = EXPR_CASES_DIR;
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".cases") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (auto& f : files) {
    std::ifstream in(f);
    std::string line;
    int n = 0;
    Case pending;
    bool have = false;
    while (std::getline(in, line)) {
      ++n;
      if (line.empty() || line.rfind("# ", 0) == 0) continue;
      if (line.rfind("=> ", 0) == 0 || line.rfind("!! ", 0) == 0) {
        if (!have) ADD_FAILURE() << f << ":" << n << ": result without input";
        pending.expected = line;
        cases.push_back(pending);
        have = false;
        continue;
      }
      pending = Case{f.filename().string(), n, parseopt::Filter, line, ""};
      if (line[0] == '@') {
        size_t sp = line.find(' ');
        pending.options = static_cast<uint8_t>(std::stoi(line.substr(1, sp - 1)));
        pending.text = line.substr(sp + 1);
      }
      pending.text = Unescape(pending.text);
      have = true;
    }
  }
  return cases;
}

std::string RestText(TExpressionParser& p) {
  return p.IsToken(toktype::End) ? "" : " | " + p.TokenText();
}

TEST(ExpressionCases, AllCaseFiles) {
  std::vector<Case> cases = LoadCases();
  ASSERT_GT(cases.size(), 50u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ":" + std::to_string(c.lineNo) + ": " + c.text);
    TExpressionParser p;
    std::string got;
    TokenTreePtr tree;
    try {
      tree = Parse(p, c.text, c.options);
      got = "=> " + Dump(tree.get()) + RestText(p);
    } catch (const EBRDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), BRDB_INVALIDFILTER);
      got = "!! " + std::to_string(e.Line()) + ":" + std::to_string(e.Column()) + " " + e.Message();
    }
    EXPECT_EQ(got, c.expected);
    if (!tree) continue;

    std::string printed = TokenTreeToExpressionText(tree.get());
    TExpressionParser p2;
    try {
      TokenTreePtr again = Parse(p2, printed, c.options);
      EXPECT_TRUE(SameTokenTrees(tree.get(), again.get()))
          << printed << "\n  " << Dump(again.get());
      EXPECT_TRUE(p2.IsToken(toktype::End)) << printed;
    } catch (const EBRDBEngineError& e) {
      ADD_FAILURE() << "print does not parse: " << printed << ": " << e.what();
    }

    TokenTreePtr copy(CopyTokenTree(tree.get()));
    EXPECT_TRUE(SameTokenTrees(tree.get(), copy.get()));

    // The stream record has no table qualifier (only Text keeps it), so
    // qualified columns come back unqualified.
    if (c.text.find('.') != std::string::npos && (c.options & parseopt::Qualified)) continue;
    std::vector<uint8_t> stream;
    int32_t length = SaveTokenTree(tree.get(), stream);
    TExpToken* loadedRaw = nullptr;
    EXPECT_EQ(LoadTokenTree(stream.data(), stream.size(), loadedRaw), length);
    TokenTreePtr loaded(loadedRaw);
    EXPECT_TRUE(SameTokenTrees(tree.get(), loaded.get()));
  }
}

}  // namespace
}  // namespace brdb
