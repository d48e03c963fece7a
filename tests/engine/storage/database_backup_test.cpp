// Database backup and restore over real table files: round trips at
// several compression levels, the file layout, partial restores, the log
// and progress texts, the locks, and foreign, damaged and hostile backup
// files that must be refused without touching the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/engine_signature.h"
#include "engine/foundation/md5.h"
#include "engine/storage/blob_file_format.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/database_backup.h"
#include "engine/storage/local_table_files.h"
#include "platform/os/fault_env.h"
#include "platform/os/posix_env.h"
#include "tests/engine/storage/format_test_util.h"
#include "support/test_dir.h"
#include "support/field_layout.h"

namespace brdb {
namespace {

using brask::os::testing::TestDir;

// Every file of a directory with its bytes, but the lock file (which
// lists every table name ever opened) and the tables' rollback journals
// (work files of a shared table's changes, which a restore drops).
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename() == "brdb.lck" || e.path().extension() == ".jnl") continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// The names of the files that differ between two snapshots.
std::vector<std::string> Differences(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : a)
    if (!b.count(name) || b.at(name) != bytes) names.push_back(name);
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) names.push_back(name);
  return names;
}

struct Reports {
  std::vector<std::string> log;
  std::vector<std::pair<std::string, int>> progress;
  bool HasLine(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  bool HasProgress(const std::string& text, int percent) const {
    return std::find(progress.begin(), progress.end(), std::make_pair(text, percent)) !=
           progress.end();
  }
};

void OnLog(void* user, TDataDirectory*, const std::string& text) {
  static_cast<Reports*>(user)->log.push_back(text);
}
void OnProgress(void* user, TDataDirectory*, const std::string& text, int32_t percent) {
  static_cast<Reports*>(user)->progress.emplace_back(text, percent);
}

class DatabaseBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Settings.TableReadLockRetryCount = engine_.Settings.TableWriteLockRetryCount =
        engine_.Settings.TableTransLockRetryCount = 3;
    engine_.Activate("brdb.lck");
    session_ = engine_.CreateSession<TDataSession>();
    session_->SetProgressSteps(4);
    db_ = session_->OpenDatabase("db", dir_.path(), false, false, false);
    db_->SetOnLog(&reports_, OnLog);
    db_->SetOnProgress(&reports_, OnProgress);
  }

  // A table with a string field and, with blobBytes above 0, a MEMO field
  // whose BLOB file holds two values (blobBytes and a third of it).
  void MakeTable(const std::string& name, size_t blobBytes, uint32_t seed) {
    TFormatTableDefinition def;
    def.Fields = brask::testing::LaidOutFields(blobBytes > 0 ? "Name:s20,Notes:m" : "Name:s20");
    TDataTable* t = db_->CreateTable(name, name, false, def);
    db_->CloseTable(t, false, false);
    if (blobBytes == 0) return;
    t = db_->OpenTable(name, name, {});
    auto& blob = static_cast<TLocalTableFiles&>(t->Files()).Blob();
    std::vector<uint8_t> a = Pattern(blobBytes, seed), b = Pattern(blobBytes / 3, seed + 1);
    StoreBlobValue(blob, 0, 1, a.data(), a.size());
    StoreBlobValue(blob, 0, 2, b.data(), b.size());
    // Through the table's flush, which ends the change with the data
    // header (a change of a shared table left without it is taken back).
    t->FlushBuffers(false, false, false, true, false);
    db_->CloseTable(t, false, false);
  }

  void MakeThreeTables() {
    MakeTable("customer", 5000, 7);
    MakeTable("orders", 0, 0);
    MakeTable("notes", 150000, 11);  // BLOB file above one 64 KB chunk
  }

  std::string BackupPath() const { return out_ / "db.bak"; }
  std::vector<uint8_t> BackupBytes() const {
    std::string s = out_.Read("db.bak");
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  void WriteBackup(const std::vector<uint8_t>& b) const {
    out_.Write("db.bak", std::string(b.begin(), b.end()));
  }

  TestDir dir_, out_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* db_ = nullptr;
  Reports reports_;
};

TEST_F(DatabaseBackupTest, RoundTripRestoresEveryFileByteForByte) {
  MakeThreeTables();
  const auto original = Snapshot(dir_.path());
  ASSERT_TRUE(original.count("notes.blb"));
  ASSERT_FALSE(original.count("orders.blb"));
  for (int level : {0, 1, 9}) {
    SCOPED_TRACE(level);
    std::filesystem::remove(BackupPath());
    reports_ = {};
    ASSERT_TRUE(db_->Backup(BackupPath(), "Nightly", {"customer", "orders", "notes"}, level))
        << (reports_.log.empty() ? "" : reports_.log.back());
    // Damage, delete and add files; the restore puts back what was saved.
    dir_.Write("customer.dat", "garbage");
    std::filesystem::remove(dir_ / "notes.blb");
    std::filesystem::remove(dir_ / "orders.idx");
    reports_ = {};
    ASSERT_TRUE(db_->Restore(BackupPath(), {"CUSTOMER", "orders.dat", "notes"}))
        << (reports_.log.empty() ? "" : reports_.log.back());
    EXPECT_EQ(Differences(Snapshot(dir_.path()), original), std::vector<std::string>{})
        << "no temporaries left, every byte back";
    EXPECT_TRUE(reports_.HasLine("Restoring table notes (BLOBs) " +
                                 std::to_string(original.at("notes.blb").size()) + " bytes"));
  }
  // The restored tables open and read.
  TDataTable* t = db_->OpenTable("notes", "notes", TOpenTableOptions{.ValidateHeaders = true});
  auto& blob = static_cast<TLocalTableFiles&>(t->Files()).Blob();
  EXPECT_EQ(LoadBlobValue(blob, 1, 1).Value, Pattern(150000, 11));
  db_->CloseTable(t, false, false);
}

// A backup taken just before a shared table's last change: that change's
// rollback journal names the header the restore brings back, and must not
// be put back over the restored files when the table is opened again.
TEST_F(DatabaseBackupTest, ARestoreIsNotUndoneByTheJournalOfTheChangeAfterTheBackup) {
  MakeTable("customer", 5000, 7);
  ASSERT_TRUE(db_->Backup(BackupPath(), "Nightly", {"customer"}, 1));
  const auto backedUp = Snapshot(dir_.path());
  {
    TDataTable* t = db_->OpenTable("customer", "customer", {});
    auto& blob = static_cast<TLocalTableFiles&>(t->Files()).Blob();
    std::vector<uint8_t> c = Pattern(3000, 21);
    StoreBlobValue(blob, 0, 3, c.data(), c.size());
    t->FlushBuffers(false, false, false, true, false);
    db_->CloseTable(t, false, false);
  }
  ASSERT_TRUE(std::filesystem::exists(dir_ / "customer.jnl"));
  ASSERT_NE(Differences(Snapshot(dir_.path()), backedUp), std::vector<std::string>{});
  ASSERT_TRUE(db_->Restore(BackupPath(), {"customer"}));
  TDataTable* t = db_->OpenTable("customer", "customer", {});
  db_->CloseTable(t, false, false);
  EXPECT_EQ(Differences(Snapshot(dir_.path()), backedUp), std::vector<std::string>{});
}

TEST_F(DatabaseBackupTest, LogAndProgressTexts) {
  MakeTable("customer", 2000, 3);
  const auto files = Snapshot(dir_.path());
  auto size = [&](const std::string& f) { return std::to_string(files.at(f).size()); };
  ASSERT_TRUE(db_->Backup(BackupPath(), "", {"customer"}, 0));
  const std::string database = db_->GetDatabaseName();
  const std::vector<std::string> expected = {
      "Backup file " + BackupPath() + " created",
      "Starting backup of table customer",
      "Backing up table customer (data) " + size("customer.dat") + " bytes",
      "Backing up table customer (index) " + size("customer.idx") + " bytes",
      "Backing up table customer (BLOBs) " + size("customer.blb") + " bytes",
      "Backup of table customer completed"};
  ASSERT_EQ(reports_.log.size(), expected.size() + 2);
  EXPECT_EQ(reports_.log.front().rfind("Backup of database " + database + " started at ", 0), 0u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reports_.log.begin() + 1));
  EXPECT_EQ(reports_.log.back().rfind("Backup of database " + database + " completed at ", 0), 0u);
  for (const char* text : {"customer (data)", "customer (indexes)", "customer (BLOBs)"}) {
    EXPECT_TRUE(reports_.HasProgress(text, 0)) << text;
    EXPECT_TRUE(reports_.HasProgress(text, 100)) << text;
  }

  reports_ = {};
  ASSERT_TRUE(db_->Restore(BackupPath(), {"customer"}));
  const std::vector<std::string> restored = {
      "Backup file " + BackupPath() + " read",
      "Starting restore of table customer",
      "Restoring table customer (data) " + size("customer.dat") + " bytes",
      "Restoring table customer (indexes) " + size("customer.idx") + " bytes",
      "Restoring table customer (BLOBs) " + size("customer.blb") + " bytes",
      "Restore of table customer completed"};
  ASSERT_EQ(reports_.log.size(), restored.size() + 2);
  EXPECT_EQ(reports_.log.front().rfind("Restore of database " + database + " started at ", 0), 0u);
  EXPECT_TRUE(std::equal(restored.begin(), restored.end(), reports_.log.begin() + 1));
  EXPECT_EQ(reports_.log.back().rfind("Restore of database " + database + " completed at ", 0),
            0u);
  // Progress names the table's own files, not the temporaries.
  EXPECT_TRUE(reports_.HasProgress("customer (BLOBs)", 100));
  for (const auto& [text, percent] : reports_.progress)
    EXPECT_EQ(text.rfind("customer (", 0), 0u) << text;
}

TEST_F(DatabaseBackupTest, LevelZeroLayoutAndBackupInfo) {
  MakeTable("orders", 0, 0);
  MakeTable("lines", 0, 0);
  const auto files = Snapshot(dir_.path());
  const double before = Now();
  ASSERT_TRUE(db_->Backup(BackupPath(), "Before upgrade", {"orders", "lines"}, 0));
  const std::vector<uint8_t> b = BackupBytes();
  const TMD5Digest digest = MD5OfString(kEngineSignature);
  ASSERT_GT(b.size(), 64u);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), b.begin()));
  EXPECT_EQ(test::U32At(b, 16), 42600u);
  EXPECT_EQ(test::U32At(b, 20), 0u);
  size_t p = 32;
  auto text = [&] {
    std::string s(b.begin() + p + 1, b.begin() + p + 1 + b[p]);
    p += 1 + b[p];
    return s;
  };
  EXPECT_EQ(text(), "Before upgrade");
  EXPECT_EQ(test::U32At(b, p), 2u);
  p += 4;
  EXPECT_EQ(text(), "orders");
  EXPECT_EQ(text(), "lines");
  // Each image: name, BLOB count, size, the file's bytes; then the index.
  for (const std::string table : {"orders", "lines"}) {
    EXPECT_EQ(text(), table + ".dat");
    EXPECT_EQ(test::U32At(b, p), 0u);
    p += 4;
    const std::string& data = files.at(table + ".dat");
    EXPECT_EQ(test::U32At(b, p), data.size());
    p += 8;
    EXPECT_EQ(std::string(b.begin() + p, b.begin() + p + data.size()), data);
    p += data.size();
    EXPECT_EQ(text(), table + ".idx");
    const std::string& index = files.at(table + ".idx");
    EXPECT_EQ(test::U32At(b, p), index.size());
    p += 8;
    EXPECT_EQ(std::string(b.begin() + p, b.begin() + p + index.size()), index);
    p += index.size();
  }
  EXPECT_EQ(p, b.size()) << "no BLOB parts for tables without BLOB fields";

  std::string description;
  std::vector<std::string> tables;
  TDateTime time = 0;
  ASSERT_TRUE(db_->GetBackupInfo(BackupPath(), description, tables, time));
  EXPECT_EQ(description, "Before upgrade");
  EXPECT_EQ(tables, (std::vector<std::string>{"orders", "lines"}));
  EXPECT_GE(time, before - 1.0 / 86400);
  EXPECT_LE(time, Now() + 1.0 / 86400);
  EXPECT_FALSE(db_->GetBackupInfo(out_ / "missing.bak", description, tables, time));
}

TEST_F(DatabaseBackupTest, RestoreTakesOnlyTheNamedTables) {
  MakeThreeTables();
  const auto original = Snapshot(dir_.path());
  ASSERT_TRUE(db_->Backup(BackupPath(), "", {"customer", "orders", "notes"}, 6));
  MakeTable("customer", 100, 99);  // changed after the backup
  MakeTable("notes", 100, 98);
  const auto changed = Snapshot(dir_.path());
  // The first two images are skipped by their sizes; an unknown name is
  // ignored.
  ASSERT_TRUE(db_->Restore(BackupPath(), {"notes", "nosuchtable"}));
  auto now = Snapshot(dir_.path());
  EXPECT_EQ(now.at("notes.blb"), original.at("notes.blb"));
  EXPECT_EQ(now.at("notes.dat"), original.at("notes.dat"));
  EXPECT_EQ(now.at("customer.blb"), changed.at("customer.blb"));
  EXPECT_EQ(now.size(), original.size());
  EXPECT_FALSE(reports_.HasLine("Starting restore of table customer"));
}

TEST_F(DatabaseBackupTest, FailedBackupLeavesNoFile) {
  MakeTable("customer", 0, 0);
  EXPECT_FALSE(db_->Backup(BackupPath(), "", {"customer", "missing"}, 0));
  EXPECT_FALSE(out_.Exists("db.bak"));
  EXPECT_EQ(reports_.log.back().rfind("Error during backup of database " + db_->GetDatabaseName() +
                                          " - BRDB Engine Error # 11010",
                                      0),
            0u)
      << reports_.log.back();
  // A table name that is a path is not a table of this database.
  for (const char* name : {"../customer", "sub/customer", "c:customer", ""}) {
    EXPECT_FALSE(db_->Backup(BackupPath(), "", {name}, 0)) << name;
    EXPECT_FALSE(out_.Exists("db.bak"));
  }
}

TEST_F(DatabaseBackupTest, LocksKeepBackupAndRestoreFromRunningAgainstOthers) {
  MakeTable("customer", 100, 1);
  ASSERT_TRUE(db_->Backup(BackupPath(), "", {"customer"}, 0));
  const auto before = Snapshot(dir_.path());

  // Another session's transaction holds the database transaction lock.
  TDataSession* other = engine_.CreateSession<TDataSession>();
  TDataDirectory* otherDb = other->OpenDatabase("db", dir_.path(), false, false, false);
  otherDb->StartTransaction(false, {});
  EXPECT_FALSE(db_->Backup(out_ / "second.bak", "", {"customer"}, 0));
  EXPECT_NE(reports_.log.back().find("# 10229"), std::string::npos) << reports_.log.back();
  EXPECT_FALSE(out_.Exists("second.bak"));
  EXPECT_FALSE(db_->Restore(BackupPath(), {"customer"}));
  EXPECT_NE(reports_.log.back().find("# 10229"), std::string::npos) << reports_.log.back();
  otherDb->Rollback();

  // A table open in another session cannot be replaced under it; one open
  // in this database neither.
  TDataTable* open = otherDb->OpenTable("customer", "customer", {});
  EXPECT_FALSE(db_->Restore(BackupPath(), {"customer"}));
  otherDb->CloseTable(open, false, false);
  open = db_->OpenTable("customer", "customer", {});
  EXPECT_FALSE(db_->Restore(BackupPath(), {"customer"}));
  EXPECT_NE(reports_.log.back().find("# 11013"), std::string::npos) << reports_.log.back();
  db_->CloseTable(open, false, false);
  EXPECT_EQ(Differences(Snapshot(dir_.path()), before), std::vector<std::string>{});
  EXPECT_TRUE(db_->Restore(BackupPath(), {"customer"}));
}

// A swap that a dead process left half done is finished before the
// table is backed up, so the backup holds the new table, not a mix.
TEST_F(DatabaseBackupTest, BackupFinishesAnInterruptedSwapFirst) {
  MakeTable("customer", 100, 1);
  // A work table's name comes from the unique-name routine: digits.
  MakeTable("40961", 4000, 2);
  const auto files = Snapshot(dir_.path());
  std::filesystem::rename(dir_ / "customer.dat", dir_ / "customer.dbk");
  std::filesystem::rename(dir_ / "40961.dat", dir_ / "customer.dat");
  dir_.Write("customer.swp", "BRDB table swap 1\n40961.dat\n40961.idx\n40961.blb\n1\nend\n");
  ASSERT_TRUE(db_->Backup(BackupPath(), "", {"customer"}, 0)) << reports_.log.back();
  const auto now = Snapshot(dir_.path());
  EXPECT_FALSE(now.count("customer.swp"));
  EXPECT_EQ(now.at("customer.blb"), files.at("40961.blb"));
  EXPECT_EQ(now.at("customer.ibk"), files.at("customer.idx"));
  MakeTable("customer", 100, 3);
  ASSERT_TRUE(db_->Restore(BackupPath(), {"customer"}));
  EXPECT_EQ(Snapshot(dir_.path()).at("customer.blb"), files.at("40961.blb"));
}

// Offset of the first image's data file name in a backup whose header
// lists these tables with an empty description.
size_t FirstImageOffset(const std::vector<std::string>& tables) {
  size_t p = 16 + 8 + 8 + 1 + 4;
  for (const auto& t : tables) p += 1 + t.size();
  return p;
}

TEST_F(DatabaseBackupTest, ForeignOrDamagedFilesLeaveTablesUntouched) {
  MakeThreeTables();
  const std::vector<std::string> names = {"customer", "orders", "notes"};
  ASSERT_TRUE(db_->Backup(BackupPath(), "", names, 0));
  const std::vector<uint8_t> good = BackupBytes();
  // Newer tables than the backup: a refused restore must keep them.
  MakeTable("customer", 300, 42);
  MakeTable("notes", 300, 43);
  const auto current = Snapshot(dir_.path());
  const size_t image = FirstImageOffset(names);
  ASSERT_EQ(std::string(good.begin() + image + 1, good.begin() + image + 13), "customer.dat");

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool headerBad;  // the header reader refuses it too
  };
  auto setName = [image](const std::string& name) {
    return [image, name](std::vector<uint8_t>& b) {
      ASSERT_EQ(name.size(), 12u);
      std::memcpy(b.data() + image + 1, name.data(), 12);
    };
  };
  const Case cases[] = {
      {"foreign signature", [](auto& b) { b[3] ^= 0xFF; }, true},
      {"empty file", [](auto& b) { b.clear(); }, true},
      {"cut in the header", [](auto& b) { b.resize(40); }, true},
      {"count beyond the limit", [](auto& b) { b[35] = 0x10; }, true},
      {"negative count", [](auto& b) { b[36] = 0x80; }, true},
      {"table name with a path", [](auto& b) { std::memcpy(b.data() + 38, "../x....", 8); }, true},
      {"image name with a path", setName("../evil1.dat"), false},
      {"image name with a drive", setName("c:evil12.dat"), false},
      {"image name with a control", setName("evil\x01""123.dat"), false},
      {"image name only an extension", [image](auto& b) {
         b[image] = 4;
         std::memcpy(b.data() + image + 1, ".dat", 4);
         b.erase(b.begin() + image + 5, b.begin() + image + 13);
       }, false},
      {"BLOB count above 128", [image](auto& b) { b[image + 13] = 200; }, false},
      {"size beyond the bytes", [image](auto& b) { b[image + 17 + 5] = 0x01; }, false},
      {"negative size", [image](auto& b) { b[image + 17 + 7] = 0x80; }, false},
      {"last table's image cut short", [](auto& b) { b.resize(b.size() - 100); }, false},
      {"one byte missing", [](auto& b) { b.pop_back(); }, false},
  };
  std::vector<uint8_t> b;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b = good;
    c.damage(b);
    WriteBackup(b);
    reports_ = {};
    EXPECT_FALSE(db_->Restore(BackupPath(), names));
    ASSERT_FALSE(reports_.log.empty());
    EXPECT_EQ(reports_.log.back().rfind("Error during restore of database ", 0), 0u)
        << reports_.log.back();
    EXPECT_EQ(Differences(Snapshot(dir_.path()), current), std::vector<std::string>{});
    std::string description;
    std::vector<std::string> tables;
    TDateTime time = 0;
    EXPECT_EQ(db_->GetBackupInfo(BackupPath(), description, tables, time), !c.headerBad);
  }
  // An image cut short is a read error of the backup, not of the file
  // being restored.
  b = good;
  b.pop_back();
  WriteBackup(b);
  EXPECT_FALSE(db_->Restore(BackupPath(), names));
  EXPECT_NE(reports_.log.back().find("# 9217 Error reading from the table or backup file '" + BackupPath() + "'"),
            std::string::npos)
      << reports_.log.back();
  // The foreign signature is the invalid-file error naming the backup.
  b = good;
  b[0] ^= 1;
  WriteBackup(b);
  EXPECT_FALSE(db_->Restore(BackupPath(), names));
  EXPECT_NE(reports_.log.back().find("# 12036 The table or backup file '" + BackupPath() +
                                     "' is not valid"),
            std::string::npos)
      << reports_.log.back();
}

// Installs a fault-injecting Env before the fixture's engine exists.
struct FaultEnvFirst {
  FaultEnvFirst() { brask::os::Env::SetDefault(&fault); }
  ~FaultEnvFirst() { brask::os::Env::SetDefault(nullptr); }
  brask::os::PosixEnv posix;
  brask::os::FaultInjectionEnv fault{&posix};
};

class DatabaseBackupFaultTest : public FaultEnvFirst, public DatabaseBackupTest {};

TEST_F(DatabaseBackupFaultTest, FullDiskDuringBackupNamesTheBackupFile) {
  MakeTable("customer", 5000, 7);
  fault.ShortWrites(64, ENOSPC);
  EXPECT_FALSE(db_->Backup(BackupPath(), "", {"customer"}, 0));
  fault.ClearFaults();
  EXPECT_NE(reports_.log.back().find("# 9218 Error writing to the table or backup file '" + BackupPath() + "'"),
            std::string::npos)
      << reports_.log.back();
  EXPECT_FALSE(out_.Exists("db.bak"));
}

// A directory that cannot be flushed once the swap journal is written
// stops the restore before any table file moved.
TEST_F(DatabaseBackupFaultTest, FailedDirectoryFlushLeavesTheTablesAsTheyWere) {
  MakeThreeTables();
  ASSERT_TRUE(db_->Backup(BackupPath(), "", {"customer", "orders", "notes"}, 1));
  MakeTable("customer", 300, 42);
  const auto before = Snapshot(dir_.path());
  fault.FailNext(brask::os::EnvOp::SyncDirectory, EIO);
  EXPECT_FALSE(db_->Restore(BackupPath(), {"customer", "orders", "notes"}));
  EXPECT_EQ(fault.CallCount(brask::os::EnvOp::SyncDirectory), 1);
  EXPECT_NE(reports_.log.back().find("# 11047"), std::string::npos) << reports_.log.back();
  EXPECT_EQ(Differences(Snapshot(dir_.path()), before), std::vector<std::string>{});
  EXPECT_TRUE(db_->Restore(BackupPath(), {"customer", "orders", "notes"}));
}

TEST(BackupNames, OnlyPlainFileNamesPass) {
  const std::pair<std::string, bool> cases[] = {
      {"customer.dat", true},  {"Kunden Ä.dat", true},   {"a.b.dat", true},
      {"", false},             {"   ", false},            {"../x.dat", false},
      {"a..dat", false},       {"sub/x.dat", false},     {"sub\\x.dat", false},
      {"c:x.dat", false},      {"x\ty.dat", false},      {std::string("x\0y", 3), false},
      {"x\x7F.dat", false},    {std::string(255, 'a'), true}, {std::string(256, 'a'), false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(IsPlainBackupName(name), plain) << name;
}

TEST(BackupHeader, EncodesAndReadsBackAndBoundsEveryCount) {
  TBackupHeader h;
  h.Signature = MD5OfString(kEngineSignature);
  h.BackupTime = 45000.5;
  h.Description = "desc";
  h.Tables = {"a", "bb"};
  std::vector<uint8_t> bytes = EncodeBackupHeader(h);
  const TMD5Digest other = MD5OfString("OTHERSIGN!");
  // Room for the two tables' images.
  std::vector<uint8_t> padded = bytes;
  padded.resize(bytes.size() + 2 * kMinBackupTableBytes);
  TMemoryBackupSource source(padded.data(), padded.size());
  TBackupHeader r = ReadBackupHeader(source, "f.bak", other, h.Signature);
  EXPECT_EQ(r.Description, "desc");
  EXPECT_EQ(r.Tables, h.Tables);
  EXPECT_EQ(r.BackupTime, 45000.5);
  EXPECT_EQ(r.Version, kBackupVersion);
  // Without the bytes its tables need, the count is refused.
  TMemoryBackupSource bare(bytes.data(), bytes.size());
  try {
    ReadBackupHeader(bare, "f.bak", other, h.Signature);
    FAIL() << "accepted a count its bytes cannot hold";
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_BADSIGNATURE);
  }
}

}  // namespace
}  // namespace brdb
