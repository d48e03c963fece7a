// Full-text parameters per table: stored in the index file's chain of the
// full-text slot, kept by every table operation, followed by the text
// keys and TEXTSEARCH, and a damaged chain found and mended by repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/text_params_chain.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "support/table_description.h"
#include "support/temp_database.h"
#include "support/test_record.h"

namespace brdb {
namespace {

using brask::testing::ParseFieldDescription;
using brask::testing::TTestRecord;

uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Custom parameters: "#" separates words (by default it is dropped inside
// a word), and the only stop word is "BROWN".
TTextIndexParams Custom() {
  TTextIndexParams p;
  p.StopWords = {"BROWN"};
  TLocaleStringList unused;
  GetDefaultTextIndexParams(unused, p.SpaceChars, p.IncludeChars);
  CharSetAdd(p.SpaceChars, '#');
  return p;
}

// Body VARCHAR(60) text-indexed, Extra INTEGER.
TCreateTableArgs DocsArgs(const TTextIndexParams& p) {
  TCreateTableArgs a = brask::testing::ParseTableDescription("Body:s60,Extra:i");
  a.IndexPageSize = 1024;
  a.FullText.KeyFieldCount = 1;
  a.FullText.KeyFields[0] = 1;
  a.HasStopWords = true;
  a.StopWords = p.StopWords;
  a.SpaceChars = p.SpaceChars;
  a.IncludeChars = p.IncludeChars;
  return a;
}

class TextParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.CreateTable("docs", DocsArgs(Custom()));
    AddRows();
  }
  std::unique_ptr<TDataCursor> Cursor(const std::string& table = "docs") { return db_.NewCursor(table, true); }
  std::unique_ptr<TDataCursor> Open(const std::string& table = "docs") { return db_.Open(table, true); }
  void AddRows() {
    auto c = Open();
    for (const char* body : {"red#green fox", "redgreen brown hen"}) TTestRecord(*c).Set("Body", body).Append();
  }
  // Records whose Body passes TEXTSEARCH(words IN Body), answered by the
  // text index.
  int32_t Search(TDataCursor& c, const std::string& words) {
    TFilterArgs a;
    a.FilterText = "TEXTSEARCH('" + words + "' IN Body)";
    TFilter* f = c.AddFilter(a);
    c.ActivateFilter(f);
    const int32_t n = c.GetFilterBitmap().CountSet();
    c.DropFilter(f);
    return n;
  }
  // The table keeps the custom parameters and its keys follow them.
  void ExpectCustom(const std::string& step, const std::string& table = "docs") {
    SCOPED_TRACE(step);
    auto c = Open(table);
    const TTextIndexParams p = c->GetTextIndexParams();
    EXPECT_EQ(p.StopWords, Custom().StopWords);
    EXPECT_EQ(p.SpaceChars, Custom().SpaceChars);
    EXPECT_EQ(p.IncludeChars, Custom().IncludeChars);
    EXPECT_EQ(Search(*c, "red"), 1);       // "#" separated it
    EXPECT_EQ(Search(*c, "redgreen"), 1);  // only the second row's word
    EXPECT_EQ(Search(*c, "hen"), 1);
    TRecordsBitmap b;
    EXPECT_FALSE(c->SearchTextIndex(1, "bro*", b)) << "a prefix of a stop word is not answered by the index";
    EXPECT_EQ(Search(*c, "fox brown"), 1) << "BROWN is a stop word: passed over";
  }
  TDataCursor::TAlterTableArgs SameStructure() {
    const TCreateTableArgs a = DocsArgs(Custom());
    TDataCursor::TAlterTableArgs alter;
    alter.IndexPageSize = a.IndexPageSize;
    alter.Fields = a.Fields;
    alter.Indexes = a.Indexes;
    alter.FullText = a.FullText;
    alter.NoBackup = true;
    return alter;
  }

  brask::testing::TTempDatabase db_;
};

TEST_F(TextParamsTest, TableOperationsKeepTheParameters) {
  ExpectCustom("created");

  // Alter without a change of structure, then one that copies the records.
  TDataCursor::TAlterTableArgs alter = SameStructure();
  alter.Description = "renamed";
  EXPECT_EQ(Cursor()->AlterTable(alter), TDataCursor::TAlterPath::SettingsOnly);
  ExpectCustom("settings only");
  alter.Fields.push_back(ParseFieldDescription(3, "Added:i"));
  EXPECT_EQ(Cursor()->AlterTable(alter), TDataCursor::TAlterPath::Restructure);
  ExpectCustom("restructure");

  // Optimise and copy.
  Cursor()->OptimizeTable("", true);
  ExpectCustom("optimise");
  Open()->CopyTable("", "copy", true);
  ExpectCustom("copy", "copy");

  // A repair that rebuilds every index.
  EXPECT_TRUE(Cursor()->RepairTable({.ForceIndexRebuild = true}));
  ExpectCustom("repair");

  // Backup, defaults put in place, restore.
  ASSERT_TRUE(db_.Database().Backup(db_.Dir() / "b.bak", "", {"docs"}, 0));
  {
    auto c = Open();
    TTextIndexParams d;
    TLocaleStringList words;
    GetDefaultTextIndexParams(words, d.SpaceChars, d.IncludeChars);
    c->SetTextIndexParams({}, d.SpaceChars, d.IncludeChars);
  }
  EXPECT_TRUE(Open()->GetTextIndexParams().StopWords.empty());
  ASSERT_TRUE(db_.Database().Restore(db_.Dir() / "b.bak", {"docs"}));
  ExpectCustom("restore");

  // Emptying keeps them for the rows that come next.
  {
    auto c = Open();
    c->EmptyTable();
    EXPECT_EQ(c->GetTextIndexParams().StopWords, Custom().StopWords);
  }
  EXPECT_EQ(Open()->GetRecordCount(), 0u);
  AddRows();
  ExpectCustom("empty");
}

TEST_F(TextParamsTest, NewParametersRebuildTheTextKeys) {
  // The default separators again: "red#green" is the word "redgreen".
  TDataCursor::TAlterTableArgs alter = SameStructure();
  TLocaleStringList words;
  GetDefaultTextIndexParams(words, alter.SpaceChars, alter.IncludeChars);
  EXPECT_NE(Cursor()->AlterTable(alter), TDataCursor::TAlterPath::SettingsOnly);
  auto c = Open();
  EXPECT_EQ(c->GetTextIndexParams().StopWords, Custom().StopWords) << "no list given: kept";
  EXPECT_EQ(Search(*c, "red"), 0);
  EXPECT_EQ(Search(*c, "redgreen"), 2);
  c->CloseCursor(false);

  // A new stop-word list: BROWN gets keys, HEN loses them.
  alter.HasStopWords = true;
  alter.StopWords = {"hen"};
  Cursor()->AlterTable(alter);
  c = Open();
  EXPECT_EQ(Search(*c, "brown"), 1);
  EXPECT_EQ(Search(*c, "redgreen hen"), 2) << "HEN passed over";
  // The TEXTSEARCH of a text read record by record follows them too.
  EXPECT_TRUE(c->TextSearch("Body", "hen fox", "a fox"));
  EXPECT_FALSE(c->TextSearch("Body", "brown fox", "a fox"));
}

TEST_F(TextParamsTest, LongListsSpanPagesAndRewritesReuseThem) {
  TTextIndexParams big = Custom();
  big.StopWords.clear();
  for (int i = 0; i < 300; ++i) big.StopWords.push_back("W" + std::to_string(100000 + i));
  ASSERT_GT(EncodeTextParamsPages(big, 1024 - 13).size(), 3u);
  auto set = [&](const TTextIndexParams& p) {
    auto c = Open();
    c->SetTextIndexParams(p.StopWords, p.SpaceChars, p.IncludeChars);
  };
  set(big);
  int32_t pages = 0;
  {
    auto c = Open();
    EXPECT_EQ(c->GetTextIndexParams().StopWords, big.StopWords);
    pages = c->GetIndexPageCount();
  }
  set(big);
  set(Custom());
  set(big);
  auto c = Open();
  EXPECT_EQ(c->GetTextIndexParams().StopWords, big.StopWords);
  EXPECT_EQ(c->GetIndexPageCount(), pages) << "pages of the chain are reused and freed ones taken again";
}

TEST_F(TextParamsTest, ADamagedChainIsReportedAndRepairedWithTheDefaults) {
  {
    // The chain's first page now names a page that is not a data page.
    auto c = Open();
    c->IndexFile().SetDataRootPage(kFullTextIndexSlot, c->IndexFile().GetRootPage(0));
    c->GetTable()->FlushBuffers(false, false, true, false, true);
  }
  EXPECT_EQ(CodeOf([&] { Open()->GetTextIndexParams(); }), BRDB_INDEXCORRUPT);
  std::vector<std::string> lines;
  auto repair = [&](bool verifyOnly) {
    lines.clear();
    auto c = Cursor();
    c->SetLogCallback(&lines, [](void* u, const std::string& l) {
      static_cast<std::vector<std::string>*>(u)->push_back(l);
    });
    return c->RepairTable({.VerifyOnly = verifyOnly});
  };
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_FALSE(repair(true));
  EXPECT_TRUE(has("Invalid or corrupt text indexing parameters in index"));
  EXPECT_EQ(CodeOf([&] { Open()->GetTextIndexParams(); }), BRDB_INDEXCORRUPT) << "verification writes nothing";
  EXPECT_FALSE(repair(false));
  EXPECT_TRUE(has("Invalid or corrupt text indexing parameters in index, error fixed"));
  EXPECT_TRUE(repair(true));
  auto c = Open();
  EXPECT_EQ(c->GetTextIndexParams().StopWords, DefaultStopWords());
  EXPECT_EQ(Search(*c, "redgreen"), 2) << "keys rebuilt under the defaults";
}

}  // namespace
}  // namespace brdb
