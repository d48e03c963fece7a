// Backup and restore of a data folder on libzip: archives read by Python's
// zipfile module, and hostile or damaged archives made with it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/zip/data_archive.h"
#include "support/test_dir.h"
#include "tests/platform/python_reader.h"

namespace brask::zip {
namespace {

namespace fs = std::filesystem;
using os::testing::TestDir;

// Every file under a folder (relative name -> content), folders included
// as "name/".
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  // The map sorts by name, so two snapshots compare equal whatever order the directory iterator
  // delivers. The trailing slash keeps a folder distinct from a file of the same name and makes
  // empty folders visible.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(e.path(), folder).string();
    if (e.is_directory()) {
      files[name + "/"] = "";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return files;
}

// The same size and seed give the same bytes on each run, while different seeds keep the files
// distinguishable, so content restored under the wrong name would be noticed.
std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    // Unsigned arithmetic wraps by definition. The byte is taken from bit 16 upwards because the
    // low bits of such a generator repeat quickly; the mask leaves 64 possible values, six bits of
    // information in eight.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 16) & 0x3F);  // compressible, not trivially
  }
  return s;
}

TEST(ZipArchive, NamesAndMasks) {
  struct Case {
    const char* Name;
    bool Flat;
    bool Masked;
  };
  // The two checks are independent, and a data file has to pass both: "../x.dat" fits a mask but
  // is no flat name, "notes.txt" is flat but fits no mask. Masks ignore case and look at the end
  // of the name, so "x.dat.bak" does not fit. A single letter before a colon is refused like a
  // drive, while "ab:c.dat" passes, and two leading dots matter only when they are the whole name
  // or a path step.
  const Case cases[] = {
      {"company.dat", true, true},  {"COMPANY.IDX", true, true}, {"Contact.Blb", true, true},
      {"labels.rtm", true, true},   {"brask.ini", true, true},   {"x.dat.bak", true, false},
      {"notes.txt", true, false},   {"datfile", true, false},    {"../x.dat", false, true},
      {"/tmp/x.dat", false, true},  {"a/b.dat", false, true},    {"a\\b.dat", false, true},
      {"C:x.dat", false, true},     {"c:\\x.dat", false, true},  {"..", false, false},
      {".", false, false},          {"", false, false},          {"x\n.dat", false, true},
      {"ab:c.dat", true, true},      {"..dat", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFlatName(c.Name), c.Flat) << c.Name;
    EXPECT_EQ(MatchesMasks(c.Name, DataFileMasks()), c.Masked) << c.Name;
  }
}

// Gives each test a data folder with five files that belong in a backup, and two, notes.txt and
// sub/inner.dat, that do not. The archive lies beside the data folder, not in it, so a snapshot of
// Data() leaves it out while one of data_.path() includes it.
class ZipArchiveFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(data_ / "data");
    Put("company.dat", Pattern(300000, 1));
    Put("COMPANY.IDX", Pattern(70000, 2));
    Put("Contact.BLB", "");  // empty files travel too
    Put("labels.rtm", Pattern(1000, 3));
    Put("brask.ini", "[Settings]\r\nDataDir=/x\r\n");
    Put("notes.txt", "not a data file");
    // Has to come before the next Put, since opening a stream for writing does not create folders.
    fs::create_directory(data_ / "data/sub");
    Put("sub/inner.dat", "in a sub-folder");
  }
  void Put(const std::string& name, const std::string& content) {
    // Replaces an existing file. The temporary stream is closed at the end of the statement, so
    // the content can be read back as soon as Put returns.
    std::ofstream(Data() + "/" + name, std::ios::binary) << content;
  }
  std::string Data() const { return data_ / "data"; }
  std::string Archive() const { return data_ / "BRASKDAT.ZIP"; }

  // Makes an archive with Python's zipfile from a list of Python tuples
  // (name, content[, unix mode]).
  void MakeArchive(const std::string& entries) {
    // The entries are pasted into the script as Python source, so a backslash in a name must be
    // escaped for C++ and again for Python: four in the C++ literal make one in the archive. The
    // archive's path travels as an argument and needs no quoting. A third tuple element goes into
    // the upper 16 bits of the external attributes, where ZIP keeps the Unix mode, and can thus
    // declare a link or a FIFO.
    const auto r = testing::RunPython(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for e in )" + entries + R"(:
        info = zipfile.ZipInfo(e[0], (2024, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_DEFLATED
        if len(e) > 2:
            info.create_system = 3
            info.external_attr = e[2] << 16
        z.writestr(info, e[1])
)", {Archive()});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
  }

  TestDir data_;
};

TEST_F(ZipArchiveFolder, BackupReadByZipfile) {
  const std::vector<std::string> names = ListDataFiles(Data());
  // Sorted by byte value, so upper-case names come before lower-case ones; the text file and the
  // sub-folder's file are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"COMPANY.IDX", "Contact.BLB", "brask.ini", "company.dat", "labels.rtm"}));
  std::vector<std::string> events;
  ArchiveProgress progress;
  progress.FileStarted = [&](const std::string& name, size_t index, size_t count) {
    events.push_back(name + " " + std::to_string(index) + "/" + std::to_string(count));
  };
  // Starts outside the valid range, so the final check also fails if the percentage is never
  // reported.
  int last = -1;
  progress.FilePercent = [&](int percent) {
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
    last = percent;
  };
  EXPECT_EQ(BackupDataFiles(Archive(), Data(), names, progress), 5u);
  EXPECT_EQ(events, (std::vector<std::string>{"COMPANY.IDX 0/5", "Contact.BLB 1/5", "brask.ini 2/5",
                                              "company.dat 3/5", "labels.rtm 4/5"}));
  EXPECT_EQ(last, 100);

  // Reads the archive with an implementation other than the one that wrote it. testzip returns
  // None when every CRC fits, and each entry is then compared with the file on disk. The expected
  // lines give size, method (8 is deflate, used for the empty file too) and mode; brask.ini has 24
  // bytes, two lines of ten characters plus CR and LF each.
  const auto r = testing::RunPython(R"(
import sys, zipfile, hashlib, os
with zipfile.ZipFile(sys.argv[1]) as z:
    print(z.testzip())
    for i in z.infolist():
        data = z.read(i)
        disk = open(os.path.join(sys.argv[2], i.filename), 'rb').read()
        print(i.filename, i.file_size, i.compress_type, data == disk, oct(i.external_attr >> 16))
)", {Archive(), Data()});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output,
            "None\n"
            "COMPANY.IDX 70000 8 True 0o100644\n"
            "Contact.BLB 0 8 True 0o100644\n"
            "brask.ini 24 8 True 0o100644\n"
            "company.dat 300000 8 True 0o100644\n"
            "labels.rtm 1000 8 True 0o100644\n");
  EXPECT_EQ(testing::RunPython("import sys, zipfile\nzipfile.main(['-l', sys.argv[1]])", {Archive()}).ExitCode, 0);
}

TEST_F(ZipArchiveFolder, BackupAndRestoreRoundTrip) {
  const auto before = Snapshot(Data());
  BackupDataFiles(Archive(), Data(), ListDataFiles(Data()));
  // Change the folder: new content, a lost file, a file the archive does
  // not know.
  Put("company.dat", "changed");
  fs::remove(Data() + "/labels.rtm");
  Put("extra.dat", "stays");
  std::vector<std::string> started;
  ArchiveProgress progress;
  progress.FileStarted = [&](const std::string& name, size_t, size_t) {
    // Runs inside RestoreDataFiles as each entry starts, so it sees the folder in the middle of
    // the restore.
    started.push_back(name);
    // While entries are extracted, only the private folder is new, and it
    // is private.
    for (const auto& e : fs::directory_iterator(Data())) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".restore-", 0) == 0) {
        struct stat st;
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
      }
    }
    EXPECT_FALSE(fs::exists(Data() + "/labels.rtm"));
  };
  EXPECT_EQ(RestoreDataFiles(Archive(), Data(), progress), 5u);
  EXPECT_EQ(started.size(), 5u);
  auto after = Snapshot(Data());
  // A file the archive does not name must survive the restore. It is checked here and then taken
  // out of the map, because the earlier snapshot was made before it existed.
  EXPECT_EQ(after["extra.dat"], "stays");
  after.erase("extra.dat");
  EXPECT_EQ(after, before);  // byte-identical, and no private folder left
}

// The archive says contact.blb, the folder has Contact.BLB. Names are matched without regard to
// case and the folder's spelling wins; otherwise a case-sensitive file system would end up with
// both files side by side.
TEST_F(ZipArchiveFolder, RestoreReplacesAFileUnderItsOwnSpelling) {
  MakeArchive("[('company.dat', b'new'), ('contact.blb', b'blob')]");
  EXPECT_EQ(RestoreDataFiles(Archive(), Data()), 2u);
  const auto after = Snapshot(Data());
  EXPECT_EQ(after.at("company.dat"), "new");
  EXPECT_EQ(after.at("Contact.BLB"), "blob");
  EXPECT_EQ(after.count("contact.blb"), 0u);
}

// Archives that try to write outside the folder, or files that are no
// table, report or settings file.
using ZipSlip = ZipArchiveFolder;

TEST_F(ZipSlip, HostileArchivesWriteNothing) {
  // The process id keeps test runs at the same time from tripping over each other's file when /tmp
  // is checked below.
  const std::string outside = "brask-zipslip-" + std::to_string(::getpid()) + ".dat";
  // Each archive begins with an acceptable entry, so a restore that checked entries one at a time
  // would already have written good.dat. The second entry breaks one rule: a path, a drive prefix,
  // a link (0o120777), a FIFO (0o010644), a folder, a name outside the masks, or a name that
  // repeats the first in other letter case.
  const std::string cases[] = {
      "[('good.dat', b'x'), ('../" + outside + "', b'evil')]",
      "[('good.dat', b'x'), ('" + data_.path() + outside + "', b'evil')]",
      "[('good.dat', b'x'), ('a/b.dat', b'evil')]",
      "[('good.dat', b'x'), ('a\\\\b.dat', b'evil')]",
      "[('good.dat', b'x'), ('C:evil.dat', b'evil')]",
      "[('good.dat', b'x'), ('link.dat', b'/etc/passwd', 0o120777)]",
      "[('good.dat', b'x'), ('fifo.dat', b'', 0o010644)]",
      "[('good.dat', b'x'), ('folder.dat/', b'')]",
      "[('good.dat', b'x'), ('readme.txt', b'not a data file')]",
      "[('good.dat', b'x'), ('..', b'')]",
      "[('good.dat', b'x'), ('GOOD.DAT', b'twice')]",
  };
  const auto before = Snapshot(data_.path());
  for (const std::string& entries : cases) {
    MakeArchive(entries);
    // Taken anew for each case, because the archive just written lies in the same folder and would
    // differ from the first snapshot.
    const auto archived = Snapshot(data_.path());
    try {
      RestoreDataFiles(Archive(), Data());
      ADD_FAILURE() << "restored " << entries;
    } catch (const ZipError& e) {
      EXPECT_EQ(e.kind(), ZipErrorKind::ForeignEntries) << entries;
      EXPECT_STREQ(e.what(), "Archive contains files that do not belong to a data folder");
    }
    EXPECT_EQ(Snapshot(data_.path()), archived) << entries;  // nothing written, not even good.dat
    // The check without a restore must refuse the same archive.
    EXPECT_THROW(CheckDataArchive(Archive()), ZipError);
  }
  EXPECT_FALSE(fs::exists("/tmp/" + outside));
  // The first snapshot was made before there was an archive, so it has to go before the two can be
  // equal.
  fs::remove(Archive());
  EXPECT_EQ(Snapshot(data_.path()), before);
}

TEST_F(ZipArchiveFolder, DamagedArchivesLeaveTheOldFiles) {
  const auto before = Snapshot(Data());
  // A stored entry's data, its CRC, its declared size: each damaged in the
  // file's bytes after a sound archive was written.
  struct Case {
    const char* Damage;
    ZipErrorKind Kind;
    std::string Message;
  };
  // The first three cases pass the opening check and fail only while contact.dat is read, when
  // company.dat, the sound first entry, has already been processed. The old files must survive
  // that too.
  const Case cases[] = {
      {"flip", ZipErrorKind::Damaged, "Archive " + Archive() + ": contact.dat is damaged: CRC error"},
      {"crc", ZipErrorKind::Damaged, "Archive " + Archive() + ": contact.dat is damaged: CRC error"},
      {"size-", ZipErrorKind::Damaged, "Archive " + Archive() + ": contact.dat is damaged: CRC error"},
      // The declared size reaches past the entry's data into the next
      // header, which the consistency check finds before anything is read.
      {"size+", ZipErrorKind::NotAnArchive, "File " + Archive() + " is not a readable ZIP archive: Not a zip archive"},
  };
  for (const Case& c : cases) {
    const char* damage = c.Damage;
    // Both entries are stored uncompressed, so bytes can be changed at known offsets. For "flip"
    // the data starts after the 30-byte local header and the 11-byte name, and ten more reach its
    // eleventh byte. CRC and size are altered alike in the local and the central header, so the
    // two still agree with each other. With "size-" 4999 bytes are read, whose CRC cannot match
    // the one stored for 5000.
    const auto r = testing::RunPython(R"(
import sys, zipfile, struct
path, damage = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED) as z:
    z.writestr('company.dat', b'A' * 5000)
    z.writestr('contact.dat', b'B' * 5000)
b = bytearray(open(path, 'rb').read())
cd = b.rfind(b'PK\x01\x02')          # the second entry's central header
lh = struct.unpack_from('<I', b, cd + 42)[0]
if damage == 'flip':
    b[lh + 30 + len('contact.dat') + 10] ^= 0xFF
elif damage == 'crc':
    for at in (lh + 14, cd + 16):
        b[at] ^= 0x01
else:
    size = 5000 + (1 if damage == 'size+' else -1)
    for at in (lh + 18, lh + 22, cd + 20, cd + 24):
        struct.pack_into('<I', b, at, size)
open(path, 'wb').write(b)
)", {Archive(), damage});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    try {
      RestoreDataFiles(Archive(), Data());
      ADD_FAILURE() << "restored " << damage;
    } catch (const ZipError& e) {
      EXPECT_EQ(e.kind(), c.Kind) << damage;
      EXPECT_EQ(e.what(), c.Message);
    }
    EXPECT_EQ(Snapshot(Data()), before) << damage;
  }
}

TEST_F(ZipArchiveFolder, AFailedMoveBringsTheOldFilesBack) {
  // The second file cannot take its place (a folder holds the name): the
  // first, already moved, goes back.
  fs::create_directory(Data() + "/labels.rtm.dir");
  // The file has to go first, because a folder cannot be renamed over a file.
  fs::remove(Data() + "/labels.rtm");
  fs::rename(Data() + "/labels.rtm.dir", Data() + "/labels.rtm");
  const auto before = Snapshot(Data());
  // The entry after the blocked one shows that the restore leaves nothing new behind, whichever
  // side of the failure a file is on.
  MakeArchive("[('company.dat', b'new company'), ('labels.rtm', b'new labels'), ('zz.dat', b'new')]");
  try {
    RestoreDataFiles(Archive(), Data());
    ADD_FAILURE();
  } catch (const ZipError& e) {
    // The archive itself is acceptable here; the obstacle is in the target folder, hence Io and
    // not ForeignEntries.
    EXPECT_EQ(e.kind(), ZipErrorKind::Io);
    EXPECT_EQ(std::string(e.what()), "Cannot replace " + Data() + "/labels.rtm: it is a folder");
  }
  // Covers the old company.dat with its content, the folder under labels.rtm, the absence of
  // zz.dat and the removal of the private folder.
  EXPECT_EQ(Snapshot(Data()), before);
}

TEST_F(ZipArchiveFolder, NotAnArchive) {
  Put("BRASKDAT.ZIP", "this is no archive");
  struct Case {
    std::string Path;
    std::string Message;
  };
  // Wrong content and a missing file share one error kind, so only the message tells them apart.
  const Case cases[] = {
      {Data() + "/BRASKDAT.ZIP", "File " + Data() + "/BRASKDAT.ZIP is not a readable ZIP archive: Not a zip archive"},
      {Data() + "/MISSING.ZIP", "Cannot open archive " + Data() + "/MISSING.ZIP: No such file"},
  };
  for (const Case& c : cases) {
    try {
      RestoreDataFiles(c.Path, Data());
      ADD_FAILURE();
    } catch (const ZipError& e) {
      EXPECT_EQ(e.kind(), ZipErrorKind::NotAnArchive);
      EXPECT_EQ(e.what(), c.Message);
    }
  }
}

TEST_F(ZipArchiveFolder, AFailedBackupKeepsTheOldArchive) {
  BackupDataFiles(Archive(), Data(), {"company.dat"});
  // Taken of the parent folder, so the old archive's bytes are part of the comparison.
  const auto before = Snapshot(data_.path());
  // A folder named like a table cannot be read as one.
  fs::create_directory(Data() + "/broken.dat");
  try {
    // brask.ini can be read, so the failure comes after the new archive has been begun. The old
    // one must not have been touched by then.
    BackupDataFiles(Archive(), Data(), {"brask.ini", "broken.dat"});
    ADD_FAILURE();
  } catch (const ZipError& e) {
    EXPECT_EQ(e.kind(), ZipErrorKind::Io);
    EXPECT_EQ(std::string(e.what()), "Cannot read file " + Data() + "/broken.dat: Is a directory");
  }
  // The folder was added after the snapshot and would make the comparison fail.
  fs::remove(Data() + "/broken.dat");
  EXPECT_EQ(Snapshot(data_.path()), before);  // the old archive, and no temporary file left
  // An empty list is refused as an error, so it cannot replace a good archive with an empty one.
  EXPECT_THROW(BackupDataFiles(Archive(), Data(), {}), ZipError);
  EXPECT_EQ(Snapshot(data_.path()), before);
}

}  // namespace
}  // namespace brask::zip
