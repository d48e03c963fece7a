// Upgrade of tables written in the older formats: each version is written
// by a small writer, upgraded, and must then open as a current table with
// the same rows, BLOBs and usable indexes, verify clean, and keep its old
// files under the upgrade extensions. Bad old files raise an error and
// leave every file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/old_table_format.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/convert_error.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/date_time_format.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/sql_literals.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_session.h"
#include "engine/storage/format_io.h"
#include "platform/os/fault_env.h"
#include "platform/os/posix_env.h"
#include "tests/engine/cursor/old_table_writer.h"
#include "support/temp_database.h"
#include "support/test_record.h"
#include "tests/engine/cursor/physical_records.h"

namespace brdb {
namespace {

using brdb::testing::StoredRecord;

using brask::os::testing::TestDir;
using brask::testing::TTestRecord;
using testing::OldTableWriter;

// Runs f and returns the code of the engine error it throws, or 0 when it returns normally. An
// exception of another type isn't caught, so it fails the test instead of passing for a code.
uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Collects what one cursor run reports through its callbacks, log lines in one list and step names
// in the other, both in the order they arrive.
struct RunLog {
  std::vector<std::string> lines;
  std::vector<std::string> steps;
  bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  bool HasPrefix(const std::string& prefix) const {
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::string All() const {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }
};

// The sample table: Code AUTOINC, Name VARCHAR(10), Amount BCD (2
// decimals), Memo BLOB; a non-unique index on Name and a unique one on
// Code. Rows: alpha (1, 123.45), beta (2, with a 150-byte memo over four
// blocks), a deleted slot, gamma (3, -0.05, a short memo).
struct Sample {
  size_t code, name, amount, memo;
};

// Gives the raw bytes of a TBCD as they lie in a record from version 5 on. The input counts
// ten-thousandths, so 1234500 stands for 123.45 and -500 for -0.05.
std::vector<uint8_t> BcdImage(int64_t scaledCurrency, uint8_t decimals) {
  TBCD bcd;
  CurrencyToBCDValue(decimals, bcd, CurrencyFromScaled(scaledCurrency));
  std::vector<uint8_t> out(sizeof bcd);
  std::memcpy(out.data(), &bcd, sizeof bcd);
  return out;
}

// Two different letters make a lost, repeated or swapped block show up as a changed text, which
// 150 equal characters could hide.
const std::string kLongMemo = std::string(100, 'm') + std::string(50, 'n');

// Full-text parameters of a version-5 table: enough stop words for a chain
// of two pages.
TTextIndexParams OldTextParams() {
  TTextIndexParams p;
  // The words run from STOP1000 to STOP1499, eight characters each, so the list holds 4000
  // characters before any separators.
  for (int i = 0; i < 500; ++i) p.StopWords.push_back("STOP" + std::to_string(1000 + i));
  CharSetAdd(p.SpaceChars, ' ');
  CharSetAdd(p.SpaceChars, '#');
  for (int ch = 'a'; ch <= 'z'; ++ch) CharSetAdd(p.IncludeChars, static_cast<uint8_t>(ch));
  return p;
}

// Fills the writer with the same table for whatever version it was made with and returns the
// zero-based field positions. Callers may still change the header before they call Write.
Sample BuildSample(OldTableWriter& w) {
  Sample s;
  s.code = w.AddField("Code", kTypeInteger, kSubTypeAutoInc);
  s.name = w.AddField("Name", kTypeString, 0, 10);
  s.amount = w.AddField("Amount", kTypeBCD, 0, 0, 2);
  s.memo = w.AddField("Memo", kTypeBlob, kSubTypeMemo);
  w.AddIndex("ByName", 2, false, 16);
  w.AddIndex("ByCode", 1, true, 5);
  // Takes the same amount in both encodings, because the versions store it differently. Up to
  // version 4 the last decimal digit of the integer is the number of decimals: 123452 is 12345
  // with 2 decimals, or 123.45, and -52 is -5 with 2 decimals, or -0.05.
  auto amount = [&](std::vector<uint8_t>& r, int64_t scaledInt, int64_t currency) {
    if (w.Version() <= 4) {
      w.SetScaledBcd(r, s.amount, scaledInt);
    } else {
      const std::vector<uint8_t> bcd = BcdImage(currency, 2);
      w.SetValue(r, s.amount, bcd.data(), bcd.size());
    }
  };
  {
    // Each row has its own block, so a reference from AddRecord is not used again after the next
    // record has been added.
    auto& r = w.AddRecord(1);
    w.SetAutoInc(r, s.code, 1);
    w.SetString(r, s.name, "alpha");
    amount(r, 123452, 1234500);
  }
  {
    // No amount is set here, so this row checks that a null BCD field is still null after the
    // upgrade.
    auto& r = w.AddRecord(2);
    w.SetAutoInc(r, s.code, 2);
    w.SetString(r, s.name, "beta");
    w.SetBlob(r, s.memo, kLongMemo, 7);
  }
  w.AddRecord(3, true);
  // The head of the free list has to name the slot that was just added as deleted, or header and
  // records would disagree.
  w.Header().FirstFreeRecord = 3;
  {
    auto& r = w.AddRecord(4);
    w.SetAutoInc(r, s.code, 3);
    w.SetString(r, s.name, "gamma");
    amount(r, -52, -500);
    w.SetBlob(r, s.memo, "short", 9);
  }
  if (w.Version() == 5) {
    w.Index().TextFieldCount = 1;
    // Field numbers in the index header count from one, so 4 means Memo, whose position in the
    // sample is 3.
    w.Index().TextFields[0] = 4;
    w.AddTextParams(OldTextParams());
  }
  return s;
}

class UpgradeTest : public ::testing::Test {
 protected:
  std::unique_ptr<TDataCursor> Cursor(bool exclusive = true) { return db_.NewCursor("t", exclusive); }

  // Upgrades table t through an exclusive cursor and returns what was reported. The callbacks hold
  // a pointer to r. The cursor is declared after r and so is destroyed before it, which keeps that
  // pointer valid for the cursor's whole life. An engine error passes through to the caller.
  RunLog Upgrade() {
    RunLog r;
    auto c = Cursor();
    c->SetLogCallback(&r, [](void* u, const std::string& line) { static_cast<RunLog*>(u)->lines.push_back(line); });
    c->SetStepProgressCallback(&r, [](void* u, const std::string& step, int32_t percent) {
      auto& steps = static_cast<RunLog*>(u)->steps;
      // A step reports many percentages but is listed once: calls with 0, 40 and 100 add one name.
      // A further 0 adds the name again, so a step that starts twice is visible.
      if (percent == 0 || steps.empty() || steps.back() != step) steps.push_back(step);
    });
    c->UpgradeTable();
    return r;
  }

  // Runs the repair in verify-only mode. A run without findings logs just two lines, so a third
  // line counts as a failure even if RepairTable returns true. The log is handed back for the
  // failure message.
  bool VerifyClean(std::string* log) {
    RunLog r;
    auto c = Cursor();
    c->SetLogCallback(&r, [](void* u, const std::string& line) { static_cast<RunLog*>(u)->lines.push_back(line); });
    const bool ok = c->RepairTable({.VerifyOnly = true});
    *log = r.All();
    return ok && r.lines.size() == 2;
  }

  // Every file of the directory with its bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      // The lock file is left out, so comparing two snapshots compares the table's own files and
      // not the traces of opening a cursor.
      if (name != "brdb.lck") files[name] = dir_.Read(name);
    }
    return files;
  }

  // Must stay declared before dir_, which is bound to this object's directory while the fixture is
  // being constructed.
  brask::testing::TTempDatabase db_;
  const TestDir& dir_ = db_.Dir();
};

// --- Every version ---------------------------------------------------------------------------------

class UpgradeVersionTest : public UpgradeTest, public ::testing::WithParamInterface<int> {};

// Takes one old version through the whole path: write, upgrade, check the log and the kept files,
// verify, read the rows, search by index and append. The later parts rely on the rows that
// BuildSample made.
TEST_P(UpgradeVersionTest, UpgradedTableHoldsTheSameRowsAndVerifiesClean) {
  const uint8_t version = static_cast<uint8_t>(GetParam());
  OldTableWriter w(version);
  const Sample s = BuildSample(w);
  w.Write(dir_ / "t");
  // Taken before the upgrade, since these bytes are what the kept files are compared with
  // afterwards.
  const std::map<std::string, std::string> before = Snapshot();

  const RunLog log = Upgrade();
  // The log shows the version as this text, while the header stores it as the number
  // kTableFileVersion.
  const std::string v = "4.00";
  EXPECT_TRUE(log.HasPrefix("Upgrade of table t to version 4.00 started at ")) << log.All();
  EXPECT_TRUE(log.Has("Field definitions of t upgraded to latest table version " + v)) << log.All();
  // The count is of slots, not live rows: three rows and the deleted one make 4.
  EXPECT_TRUE(log.Has("4 records of t upgraded to latest table version " + v)) << log.All();
  EXPECT_TRUE(log.Has("Index definitions of t upgraded to latest table version " + v)) << log.All();
  EXPECT_TRUE(log.Has("BLOB header of t upgraded to latest table version " + v)) << log.All();
  // Four blocks for beta's long memo and one for gamma's short memo make 5.
  EXPECT_TRUE(log.Has("5 BLOB blocks of t upgraded to latest table version " + v)) << log.All();
  // The closing repair finds only what the old format cannot say: the
  // record count, and (before version 3) the full-text descriptor.
  std::vector<std::string> findings;
  bool inRepair = false;
  for (const std::string& l : log.lines) {
    if (l.rfind("Repair of table t ", 0) == 0) {
      // The opening and closing lines of the repair share this prefix, so each one flips the flag
      // and only the lines between them are taken as findings.
      inRepair = !inRepair;
    } else if (inRepair) {
      findings.push_back(l);
    }
  }
  std::vector<std::string> expected = {"Invalid total record count of 0, error fixed"};
  // The index finding goes in front because the lists are compared in order and the repair reports
  // it before the record count.
  if (version <= 2) expected.insert(expected.begin(), "Invalid index definition for index , error fixed");
  EXPECT_EQ(findings, expected) << log.All();
  EXPECT_TRUE(log.lines.back().rfind("Upgrade of table t to version 4.00 completed at ", 0) == 0) << log.All();
  for (const char* step : {"Upgrading field definitions for t", "Upgrading records for t",
                           "Upgrading index definitions for t", "Upgrading BLOB blocks for t", "Rebuilding indexes"}) {
    EXPECT_NE(std::find(log.steps.begin(), log.steps.end(), step), log.steps.end()) << step;
  }

  // The old files are kept, byte for byte, under the upgrade extensions.
  EXPECT_EQ(dir_.Read("t.dup"), before.at("t.dat"));
  EXPECT_EQ(dir_.Read("t.iup"), before.at("t.idx"));
  EXPECT_EQ(dir_.Read("t.bup"), before.at("t.blb"));
  // The new files take over the names t.dat, t.idx and t.blb, so the directory grows by just the
  // three kept ones. A leftover temporary file would make the difference larger.
  EXPECT_EQ(Snapshot().size(), before.size() + 3);  // no temporary file left

  std::string verifyLog;
  EXPECT_TRUE(VerifyClean(&verifyLog)) << verifyLog;

  auto c = Cursor(false);
  c->OpenCursor();
  if (version == 5) {
    const TTextIndexParams p = c->GetTextIndexParams();
    EXPECT_EQ(p.StopWords, OldTextParams().StopWords);
    EXPECT_EQ(p.SpaceChars, OldTextParams().SpaceChars);
    EXPECT_EQ(p.IncludeChars, OldTextParams().IncludeChars);
  }
  // The deleted slot is carried over as a record but is not counted as a row, hence 3 here against
  // 4 in the log.
  EXPECT_EQ(c->GetTableRecordCount(), 3u);
  EXPECT_EQ(c->DataFile().Header().Version, kTableFileVersion);
  EXPECT_EQ(c->DataFile().Header().BlobBlockSize, 64u);
  struct Row {
    std::string name;
    int32_t code;
    int64_t amount;
    bool amountNull;
    std::string memo;
  };
  std::vector<Row> rows;
  TTestRecord rec(*c, false);
  c->SetToBegin();
  // GetNextRecord returns 0 as long as it delivers a row, and any other result ends the loop.
  while (c->GetNextRecord(rec.data()) == 0) {
    Row row;
    row.name = rec.Text("Name");
    row.code = static_cast<int32_t>(rec.Int("Code"));
    TBCD bcd;
    // Field numbers start at one here, while the writer returned positions from zero, hence the
    // added 1.
    c->GetFieldData(static_cast<int32_t>(s.amount + 1), rec.data(), &bcd, row.amountNull);
    // For a null field the bytes in bcd carry no amount, so they are not converted. The 0 is a
    // filler, and amountNull tells it from a real zero.
    row.amount = row.amountNull ? 0 : BCDValueToCurrency(bcd).Scaled;
    std::vector<uint8_t> memo;
    c->ReadBlobValue(c->GetFieldDefinition(static_cast<int32_t>(s.memo + 1)), rec.data(), memo);
    row.memo.assign(memo.begin(), memo.end());
    rows.push_back(row);
  }
  // An assertion that stops the test, because the lines below index rows[0] to rows[2].
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "alpha");
  EXPECT_EQ(rows[0].code, 1);
  EXPECT_EQ(rows[0].amount, 1234500);  // 123.45
  EXPECT_EQ(rows[1].name, "beta");
  EXPECT_TRUE(rows[1].amountNull);
  EXPECT_EQ(rows[1].memo, kLongMemo);
  EXPECT_EQ(rows[2].code, 3);
  EXPECT_EQ(rows[2].amount, -500);  // -0.05
  EXPECT_EQ(rows[2].memo, "short");

  // Both secondary indexes find their rows.
  c->SetIndexName("ByName");
  TTestRecord key(*c), found(*c, false);
  key.Set("Name", "gamma");
  TFindKeyArgs args;
  args.Record = key.data();
  args.FieldCount = 1;
  // Both searches write their result into found, so after each FindKey it holds the row of that
  // search.
  args.OutRecord = &found.bytes();
  ASSERT_TRUE(c->FindKey(args));
  EXPECT_EQ(found.Int("Code"), 3);
  c->SetIndexName("ByCode");
  TTestRecord byCode(*c);
  byCode.Set("Code", 2);
  // Only the key record changes. The field count of 1 and the output buffer still fit, as ByCode
  // also has a single field.
  args.Record = byCode.data();
  ASSERT_TRUE(c->FindKey(args));
  EXPECT_EQ(found.Text("Name"), "beta");
  if (version == 5) {
    EXPECT_EQ(c->TextIndexedFields(), std::vector<uint16_t>{4});
  }
  c->CloseCursor(false);

  // Appending after the upgrade continues the counters.
  c->OpenCursor();
  TTestRecord(*c).Set("Name", "delta").Append();
  // The old RecordID counter (4, the deleted slot included) seeds both
  // counters.
  EXPECT_EQ(c->DataFile().Header().LastAutoIncValue, 5u);
  EXPECT_EQ(c->GetTableRecordCount(), 4u);
  c->CloseCursor(false);
}

// The upper bound is excluded, so the test runs for versions 0 to 5.
INSTANTIATE_TEST_SUITE_P(Versions, UpgradeVersionTest, ::testing::Range(0, 6));

// --- Field and value conversions ----------------------------------------------------------------------

TEST_F(UpgradeTest, Version3BlobsGetStampsBySlotAndField) {
  // Only record 4 gets values, but the stamps of all ten records are checked, so fields with no
  // BLOB must be numbered too.
  OldTableWriter w(3);
  const size_t a = w.AddField("A", kTypeBlob);
  const size_t b = w.AddField("B", kTypeBlob);
  for (uint32_t i = 1; i <= 10; ++i) {
    auto& r = w.AddRecord(i);
    if (i == 4) {
      // Two values in one record make it visible if the upgrade mixes up the chains of its two
      // fields.
      w.SetBlob(r, a, "first");
      w.SetBlob(r, b, "second");
    }
  }
  w.Write(dir_ / "t");
  Upgrade();
  auto c = Cursor(false);
  c->OpenCursor();
  // Ten slots with two BLOB fields each use up the stamps 1 to 20, and the header must remember
  // the last one.
  EXPECT_EQ(c->DataFile().Header().LastBlobStamp, 20u);
  std::vector<uint32_t> stamps;
  for (int32_t n = 1; n <= 10; ++n) {
    const std::vector<uint8_t> stored = StoredRecord(*c, n);
    // Reads the stamp straight from the stored record, where it lies 5 bytes into the field.
    for (const TFieldDefinition& f : c->GetFieldDefinitions()) stamps.push_back(fmt::GetU32(stored.data() + f.Offset + 5));
  }
  std::vector<uint32_t> expected(20);
  // A stamp is (slot - 1) * 2 + field number: record 4 has 7 for A and 8 for B, and record 10 ends
  // with 20.
  for (uint32_t i = 0; i < 20; ++i) expected[i] = i + 1;
  EXPECT_EQ(stamps, expected);
  std::vector<uint8_t> rec = StoredRecord(*c, 4), value;
  c->ReadBlobValue(c->GetFieldDefinitions()[1], rec.data(), value);
  EXPECT_EQ(std::string(value.begin(), value.end()), "second");
  c->CloseCursor(false);
  std::string log;
  EXPECT_TRUE(VerifyClean(&log)) << log;
}

TEST_F(UpgradeTest, ReservedNamesAndOldValueTextsAreRewritten) {
  OldTableWriter w(4);
  // One reserved name is in lower case and the other in upper case, so the match must ignore case,
  // while the new name keeps the spelling and gains an underscore.
  w.AddField("recordid", kTypeInteger);
  const size_t when = w.AddField("When", kTypeTimestamp);
  const size_t day = w.AddField("Day", kTypeDate);
  w.AddField("RECORDHASH", kTypeString, 0, 5);
  w.Fields()[when].DefaultValue = "NOW";
  // The word decides the replacement, not the field type: Time becomes CURRENT_TIME although the
  // field is a timestamp. The mixed case also shows that the match ignores case.
  w.Fields()[when].MinValue = "Time";
  w.Fields()[day].DefaultValue = "date";
  w.AddRecord(1);
  w.Write(dir_ / "t");
  const RunLog log = Upgrade();
  EXPECT_TRUE(log.Has("Field name 'recordid' is a reserved field name and has been changed to '_recordid'"))
      << log.All();
  EXPECT_TRUE(log.Has("Field name 'RECORDHASH' is a reserved field name and has been changed to '_RECORDHASH'"))
      << log.All();
  auto c = Cursor(false);
  c->OpenCursor();
  EXPECT_EQ(c->GetFieldDefinitions()[0].Name, "_recordid");
  EXPECT_EQ(c->GetFieldDefinitions()[1].DefaultValue, "CURRENT_TIMESTAMP");
  EXPECT_EQ(c->GetFieldDefinitions()[1].MinValue, "CURRENT_TIME");
  EXPECT_EQ(c->GetFieldDefinitions()[2].DefaultValue, "CURRENT_DATE");
  c->CloseCursor(false);
}

TEST_F(UpgradeTest, BlockSizeThatIsNoMultipleOf8KeepsLongBlobsWhole) {
  // A block size of 100 leaves a remainder of 4 when divided by 8. The memo of 150 bytes can't fit
  // in one such block, so a chain has to survive the upgrade.
  OldTableWriter w(4, 100);
  const size_t memo = w.AddField("Memo", kTypeBlob, kSubTypeMemo);
  auto& r = w.AddRecord(1);
  w.SetBlob(r, memo, kLongMemo, 3);
  w.Write(dir_ / "t");
  Upgrade();
  std::string log;
  EXPECT_TRUE(VerifyClean(&log)) << log;
  auto c = Cursor(false);
  c->OpenCursor();
  std::vector<uint8_t> rec = StoredRecord(*c, 1), value;
  c->ReadBlobValue(c->GetFieldDefinitions()[0], rec.data(), value);
  EXPECT_EQ(std::string(value.begin(), value.end()), kLongMemo);
  c->CloseCursor(false);
}

TEST(UpgradeDefaultValueTest, ConvertsOldTextsToLiteralForms) {
  const TFormatSettings settings;
  // A date value and a time value add up to one moment, here 4 March 2021, 13:05:06.
  const TDateTime moment = *TryEncodeDate(2021, 3, 4) + *TryEncodeTime(13, 5, 6, 0);
  // The text is built with the same settings that are passed to UpgradeDefaultValue, so it follows
  // the date format the conversion is told to expect.
  const std::string stamp = FormatDateTime(settings.ShortDateFormat + " hh:nn:ss", moment, settings);
  // Each case gives the old text, the field type and the expected result. The type matters: NOW
  // becomes a keyword for a timestamp but stays plain text for a string field.
  struct Case {
    std::string text;
    uint8_t type;
    std::string expected;
  } cases[] = {
      {"", kTypeDate, ""},
      {"NOW", kTypeTimestamp, "CURRENT_TIMESTAMP"},
      {"date", kTypeTimestamp, "CURRENT_DATE"},
      {"TIME", kTypeTime, "CURRENT_TIME"},
      {"DATE", kTypeDate, "CURRENT_DATE"},
      {stamp, kTypeTimestamp, TimestampToSQLStr(true, moment)},
      {"1.5", kTypeFloat, "1.5"},
      {"12.30", kTypeBCD, "12.3"},
      {"not a date", kTypeDate, "not a date"},
      {"NOW", kTypeString, "NOW"},
      {"abc", kTypeBlob, "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(UpgradeDefaultValue(c.text, c.type, settings), c.expected) << c.text;
  // Numeric fields are strict, unlike dates: "not a date" comes back unchanged for a date field,
  // but text that is no number raises for float and BCD.
  EXPECT_THROW(UpgradeDefaultValue("x1", kTypeFloat, settings), EConvertError);
  EXPECT_THROW(UpgradeDefaultValue("x1", kTypeBCD, settings), EConvertError);
}

// --- Versions that are not upgraded, preconditions --------------------------------------------------

TEST_F(UpgradeTest, CurrentAndNewerVersionsAreLeftAlone) {
  // 6 is the current version, 7 the next one, and 200 needs the byte to be read as unsigned, since
  // it would be negative as a signed char.
  for (uint8_t version : {uint8_t{6}, uint8_t{7}, uint8_t{200}}) {
    OldTableWriter w(4);
    w.AddField("A", kTypeInteger);
    w.Write(dir_ / "t");
    std::string data = dir_.Read("t.dat");
    // The version is the byte at offset 8 of the data file. The rest of the file is still version
    // 4, which doesn't matter because the upgrade stops at this byte.
    data[8] = static_cast<char>(version);
    dir_.Write("t.dat", data);
    const auto before = Snapshot();
    const RunLog log = Upgrade();
    // There must be a single line, so the run ends before it logs that an upgrade has started.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], version == 6 ? "t is already at the highest table version of 4.00, upgrade aborted"
                                         : "t is already at a higher table version then the current engine "
                                           "version, upgrade aborted");
    EXPECT_TRUE(Snapshot() == before);
  }
}

TEST_F(UpgradeTest, PreconditionsAreCheckedFirst) {
  OldTableWriter w(4);
  w.AddField("A", kTypeInteger);
  w.Write(dir_ / "t");
  // The table itself can be upgraded, so the error can come only from the way the cursor is set
  // up: first shared, then exclusive but read-only.
  auto shared = Cursor(false);
  EXPECT_EQ(CodeOf([&] { shared->UpgradeTable(); }), BRDB_NEEDEXCLACCESS);
  auto readOnly = Cursor();
  {
    TCursorOpenOptions o = readOnly->GetOpenOptions();
    o.ReadOnly = true;
    // The options were fetched into a local object, so the change takes effect only when they are
    // set again.
    readOnly->SetOpenOptions(o);
  }
  EXPECT_EQ(CodeOf([&] { readOnly->UpgradeTable(); }), BRDB_OSEACCES);
}

// --- Bad old files ---------------------------------------------------------------------------------

TEST_F(UpgradeTest, DamagedOldFilesRaiseAndStayUntouched) {
  struct Damage {
    const char* what;
    // Changes the file images in memory before they are saved. The offsets used belong to the
    // version 4 layout that the loop below writes, so they would have to change along with that
    // version.
    std::function<void(OldTableWriter&, std::map<std::string, std::vector<uint8_t>>&)> apply;
    uint16_t code;
  } damages[] = {
      {"records cut short",
       [](OldTableWriter&, auto& f) { f["t.dat"].resize(f["t.dat"].size() - 5); }, BRDB_HEADERCORRUPT},
      {"header cut short", [](OldTableWriter&, auto& f) { f["t.dat"].resize(60); }, BRDB_HEADERCORRUPT},
      {"field count beyond the file",
       [](OldTableWriter&, auto& f) { fmt::PutU16(f["t.dat"].data() + 23, 1000); }, BRDB_HEADERCORRUPT},
      {"record count beyond the file",
       [](OldTableWriter&, auto& f) { fmt::PutU32(f["t.dat"].data() + 13, 0xFFFFFFF0u); }, BRDB_HEADERCORRUPT},
      {"field outside the record",
       [](OldTableWriter&, auto& f) { fmt::PutU16(f["t.dat"].data() + 127 + 768 + 90, 60000); },
       BRDB_HEADERCORRUPT},
      {"unknown field type", [](OldTableWriter&, auto& f) { f["t.dat"][127 + 84] = 77; }, BRDB_HEADERCORRUPT},
      {"BLOB block size out of range",
       [](OldTableWriter&, auto& f) { fmt::PutU32(f["t.dat"].data() + 4, 8); }, BRDB_HEADERCORRUPT},
      {"index header cut short", [](OldTableWriter&, auto& f) { f["t.idx"].resize(1000); }, BRDB_HEADERCORRUPT},
      {"too many secondary indexes", [](OldTableWriter&, auto& f) { f["t.idx"][13] = 31; }, BRDB_HEADERCORRUPT},
      {"BLOB blocks beyond the file",
       [](OldTableWriter&, auto& f) { fmt::PutU32(f["t.blb"].data() + 13, 512 + 64 * 1000); }, BRDB_HEADERCORRUPT},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    // A new writer for each case keeps one damage from carrying over into the next.
    OldTableWriter w(4);
    BuildSample(w);
    std::map<std::string, std::vector<uint8_t>> files = {
        {"t.dat", w.DataFile()}, {"t.idx", w.IndexFile()}, {"t.blb", w.BlobFile()}};
    d.apply(w, files);
    // All three files are saved again, which also replaces the damaged one from the round before.
    for (const auto& [name, bytes] : files) OldTableWriter::Save(dir_ / name, bytes);
    // Taken after the damage, so the check below means that the upgrade didn't touch the files as
    // it found them.
    const auto before = Snapshot();
    EXPECT_EQ(CodeOf([&] { Upgrade(); }), d.code);
    EXPECT_TRUE(Snapshot() == before);
  }
}

TEST_F(UpgradeTest, OutOfRangeScaledValueInALiveRecordIsFileCorruption) {
  OldTableWriter w(2);
  const size_t amount = w.AddField("Amount", kTypeBCD, 0, 20, 2);
  auto& r = w.AddRecord(1);
  // INT64_MAX - 7 is 9223372036854775800. Its last digit 0 means no decimals, which leaves the
  // amount 922337203685477580. In ten-thousandths that no longer fits in 64 bits.
  w.SetScaledBcd(r, amount, INT64_MAX - 7);  // no decimals: far beyond the range
  w.Write(dir_ / "t");
  const auto before = Snapshot();
  EXPECT_EQ(CodeOf([&] { Upgrade(); }), BRDB_FILECORRUPT);
  EXPECT_TRUE(Snapshot() == before);
}

// A write failure ends the upgrade where it happens: the file kind being
// written keeps its old file and its temporary file is gone; kinds already
// switched stay switched, their old files kept.
TEST(UpgradeFaultTest, FailedWriteKeepsTheFileKindBeingWritten) {
  brask::os::PosixEnv posix;
  brask::os::FaultInjectionEnv env(&posix);
  // The environment is made the default before the database is created, so that the engine's
  // writes pass through it.
  brask::os::Env::SetDefault(&env);
  {
    // The inner block destroys the database while env is still alive and the default. The default
    // is reset only after that, before env goes out of scope.
    brask::testing::TTempDatabase db;
    const TestDir& dir = db.Dir();
    auto names = [&] {
      std::set<std::string> out;
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.insert(e.path().filename().string());
      return out;
    };
    // With 0 the very first write fails and nothing has been switched. With 3 the data phase is
    // complete and the index phase fails at its first write.
    for (int skip : {0, 3}) {
      SCOPED_TRACE(skip);
      OldTableWriter w(4);
      BuildSample(w);
      w.Write(dir / "t");
      const std::string oldData = dir.Read("t.dat"), oldIndex = dir.Read("t.idx");
      auto c = db.NewCursor("t", true);
      // Writes of the data phase: header, field definitions, one run of
      // records; the fourth write is the index file's header.
      env.FailNext(brask::os::EnvOp::WriteFile, ENOSPC, 1, skip);
      EXPECT_EQ(CodeOf([&] { c->UpgradeTable(); }), BRDB_WRITEERR);
      // Ends the fault injection before the files are read back and the next round writes its
      // table.
      env.ClearFaults();
      std::set<std::string> expected = {"brdb.lck", "t.dat", "t.idx", "t.blb"};
      if (skip == 0) {
        EXPECT_EQ(dir.Read("t.dat"), oldData);
      } else {
        expected.insert("t.dup");
        EXPECT_EQ(dir.Read("t.dup"), oldData);
        // The byte at offset 8 shows that t.dat is already the new file, while its old content is
        // in t.dup.
        EXPECT_EQ(static_cast<uint8_t>(dir.Read("t.dat")[8]), kTableFileVersion);
      }
      EXPECT_EQ(dir.Read("t.idx"), oldIndex);
      std::set<std::string> found = names();
      // The lock file is taken out of both sets, so the result doesn't depend on whether it exists
      // at this point.
      found.erase("brdb.lck");
      expected.erase("brdb.lck");
      // Comparing the whole set of names also catches a temporary file that was left behind.
      EXPECT_EQ(found, expected);
      // In the first round there is no t.dup, and remove then just returns false without throwing.
      std::filesystem::remove(dir / "t.dup");
    }
  }
  brask::os::Env::SetDefault(nullptr);
}

// --- Encrypted tables ------------------------------------------------------------------------------

class UpgradeEncryptedTest : public UpgradeTest, public ::testing::WithParamInterface<int> {};

// Follows an encrypted table through three states: without its password, read in the old format
// with it, and after the upgrade.
TEST_P(UpgradeEncryptedTest, NeedsItsPasswordAndStaysEncrypted) {
  {
    const uint8_t version = static_cast<uint8_t>(GetParam());
    OldTableWriter w(version);
    const Sample s = BuildSample(w);
    w.Header().Encrypted = 1;
    w.Header().Password = "Sesame";
    w.Header().Description = "customers";
    w.Write(dir_ / "t");
    // The session must not know the password yet, or the refusal below would not happen.
    db_.Session().RemoveAllPasswords();
    const auto before = Snapshot();
    EXPECT_EQ(CodeOf([&] { Upgrade(); }), BRDB_NOTSUFFTABLERIGHTS);
    EXPECT_TRUE(Snapshot() == before);

    // The header reads in the current layout before the upgrade.
    db_.Session().AddPassword("Sesame");
    std::array<uint8_t, kDataHeaderSize> image{};
    std::string password;
    // The last argument limits the length of the returned password: with 3, "Sesame" comes back as
    // "Ses".
    Cursor()->ReadTableHeader(image, password, 3);
    const TDataHeader h = TDataHeader::Decode(image.data());
    // Only the layout of the returned header is current. Its version field still names the version
    // found on disk.
    EXPECT_EQ(h.Version, version);
    EXPECT_EQ(h.Description, "customers");
    EXPECT_EQ(h.FieldCount, 4u);
    EXPECT_EQ(h.RecordLength, w.RecordLength());
    EXPECT_EQ(password, "Ses");

    Upgrade();
    // Nothing readable is left in clear in the new data file.
    EXPECT_EQ(dir_.Read("t.dat").find("alpha"), std::string::npos);
    std::string log;
    EXPECT_TRUE(VerifyClean(&log)) << log;
    auto c = Cursor(false);
    c->OpenCursor();
    TTestRecord rec(*c, false);
    std::vector<uint8_t> memo;
    c->SetToBegin();
    ASSERT_EQ(c->GetNextRecord(rec.data()), 0);
    // The second read moves on to beta, the row whose memo runs over several blocks, so more than
    // one encrypted block must decrypt.
    ASSERT_EQ(c->GetNextRecord(rec.data()), 0);
    EXPECT_EQ(rec.Text("Name"), "beta");
    // GetFieldDefinitions returns a list indexed from zero, so the writer's position is used here
    // without adding 1.
    c->ReadBlobValue(c->GetFieldDefinitions()[s.memo], rec.data(), memo);
    EXPECT_EQ(std::string(memo.begin(), memo.end()), kLongMemo);
    c->CloseCursor(false);
    db_.Session().RemoveAllPasswords();
    // Even after the upgrade the header can't be read without the password, so the protection was
    // carried over to the new file.
    EXPECT_EQ(CodeOf([&] { Cursor()->ReadTableHeader(image, password, 255); }), BRDB_NOTSUFFTABLERIGHTS);
  }
}

// One version from each side of the change in amount encoding: 2 stores scaled integers, 5 stores
// BCD images and also has full-text parameters.
INSTANTIATE_TEST_SUITE_P(Versions, UpgradeEncryptedTest, ::testing::Values(2, 5));

TEST_F(UpgradeTest, ReadTableHeaderOfCurrentOpenAndUnknownTables) {
  OldTableWriter w(4);
  w.AddField("A", kTypeInteger);
  w.AddRecord(5);
  w.Header().LanguageId = 0x0409;
  w.Write(dir_ / "t");
  Upgrade();
  std::array<uint8_t, kDataHeaderSize> image{};
  // Starts with a value so that the test notices if the call leaves the argument alone for a table
  // without a password.
  std::string password = "stale";
  auto c = Cursor(false);
  c->ReadTableHeader(image, password, 255);
  TDataHeader h = TDataHeader::Decode(image.data());
  EXPECT_EQ(h.Version, kTableFileVersion);
  EXPECT_EQ(h.RecordCount, 1u);
  EXPECT_EQ(h.LocaleID, 0x0409u);
  EXPECT_EQ(password, "");
  c->OpenCursor();
  std::array<uint8_t, kDataHeaderSize> open{};
  // Reading through the open cursor must give the same image as reading from the closed table,
  // byte for byte.
  c->ReadTableHeader(open, password, 255);
  for (size_t i = 0; i < kDataHeaderSize; ++i) EXPECT_EQ(open[i], image[i]) << i;
  c->CloseCursor(false);

  std::string data = dir_.Read("t.dat");
  // A newer version is an error here, whereas UpgradeTable just logs it and returns.
  data[8] = 7;
  dir_.Write("t.dat", data);
  EXPECT_EQ(CodeOf([&] { c->ReadTableHeader(image, password, 255); }), BRDB_BADSIGNATURE);
  // The version is made valid again first, so the changed digest alone must cause the next error.
  data[8] = 6;
  data[12] ^= 0x55;  // the signature digest
  dir_.Write("t.dat", data);
  EXPECT_EQ(CodeOf([&] { c->ReadTableHeader(image, password, 255); }), BRDB_BADSIGNATURE);
  // Five bytes end before the version byte at offset 8, so the file is too short even to tell its
  // version.
  dir_.Write("t.dat", data.substr(0, 5));
  EXPECT_EQ(CodeOf([&] { c->ReadTableHeader(image, password, 255); }), BRDB_BADSIGNATURE);
}

}  // namespace
}  // namespace brdb
