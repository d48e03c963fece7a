// The data, index and BLOB files over real files: what the engine writes
// is read back byte by byte with the test's own reader, names are created
// in lower case and found in any case, records, pages and blocks go
// through the cache, and damaged files are refused on open.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_signature.h"
#include "engine/foundation/md5.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "platform/os/posix_env.h"
#include "tests/engine/storage/format_test_util.h"
#include "support/test_dir.h"
#include "support/field_layout.h"

namespace brdb {
namespace {

using brask::os::PosixEnv;
using brask::os::testing::TestDir;
using test::TextAt;
using test::U16At;
using test::U32At;

// Gives 0 when f returns normally, so a test can also expect 0 to state that a call succeeds.
// Exceptions of other types pass through.
uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Stands in for the table that owns the files. They are built on a reference to it, so a test
// changes page size, block size or fields here before it creates or opens a file.
class TestTable : public TTableFileOwner {
 public:
  TestTable() {
    TMD5Digest d;
    // Both digests come from the engine signature, the same 16 bytes the layout test expects at
    // offset 9 of the data header.
    MD5OfString(kEngineSignature, d);
    settings.CurrentDigest = d;
    settings.DefaultDigest = d;
  }
  std::string TableName() const override { return "Customer"; }
  const TTableFileSettings& FileSettings() const override { return settings; }
  uint32_t IndexPageSize() const override { return pageSize; }
  uint32_t BlobBlockSize() const override { return blockSize; }
  const std::vector<TFieldDefinition>& FieldDefinitions() const override { return fields; }
  void LogFinding(ITableReader*, const std::string& text) override { log.push_back(text); }

  TTableFileSettings settings;
  uint32_t pageSize = 1024;
  uint32_t blockSize = 512;
  std::vector<TFieldDefinition> fields;
  std::vector<std::string> log;
};

TFieldDefinition NameField() { return brask::testing::LaidOutFields("Name:s10")[0]; }

// registries_ holds a pointer to env_, so env_ must be declared first and destroyed last. File
// objects are locals of the tests and end before the registries and the table they refer to.
class TableFilesTest : public ::testing::Test {
 protected:
  // Sets only the name; nothing touches the disk until the caller runs CreateFile or Open.
  std::unique_ptr<TDataFile> NewDataFile(const std::string& name) {
    auto f = std::make_unique<TDataFile>(registries_, table_);
    f->Name = dir_ / name;
    return f;
  }
  // A data file with one VARCHAR(10) field, written and closed.
  void CreateCustomerData() {
    auto f = NewDataFile("Customer.dat");
    f->CreateFile();
    TDigest16 check{};
    // The 2 and the 5 come back at offsets 193 and 195 of the written header, the description at
    // 71.
    f->SetHeaderInfo(0, 2, 5, false, check, "All customers", 1024, 512, 0);
    f->SetFieldDefinitions({NameField()});
    // The one header write of this helper: the layout test expects the change counter at offset 0
    // to be exactly 1, so a second write here would break it.
    f->WriteHeader(true);
    f->WriteFieldDefinitions();
    f->Close();
  }

  TestDir dir_;
  PosixEnv env_;
  TFileRegistries registries_{&env_};
  TestTable table_;
};

TEST_F(TableFilesTest, CreatedDataFileMatchesTheLayout) {
  CreateCustomerData();
  ASSERT_TRUE(dir_.Exists("customer.dat")) << "new files are created in lower case";
  std::vector<uint8_t> b = Bytes(dir_.Read("customer.dat"));
  // 1280 is a 512-byte header plus one definition of 768 bytes. Records start there, as
  // GetDataStart confirms below.
  ASSERT_EQ(b.size(), 1280u) << "header and one definition, no record yet";
  EXPECT_EQ(U32At(b, 0), 1u) << "one header write";
  EXPECT_TRUE(test::AllZero(b, 4, 8));
  EXPECT_EQ(b[8], 6);
  TMD5Digest digest;
  MD5OfString(kEngineSignature, digest);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), b.begin() + 9));
  EXPECT_EQ(U32At(b, 25), 0u);
  EXPECT_EQ(U32At(b, 29), 1u);
  EXPECT_EQ(U32At(b, 41), 0u);
  EXPECT_EQ(U16At(b, 45), 40) << "25 + 12 rounded up to 40";
  EXPECT_EQ(U16At(b, 47), 1);
  EXPECT_EQ(U16At(b, 49), 0);
  EXPECT_EQ(U32At(b, 51), 512u);
  EXPECT_EQ(U32At(b, 59), 1024u);
  // The stored number is the day count less 693594, so it is negative for present dates: day 45000
  // is stored as -648594.
  const double lastUpdate = test::F64At(b, 63) + 693594.0;
  EXPECT_GT(lastUpdate, 40000.0) << "days since 1899-12-30: a date after 2009";
  EXPECT_EQ(TextAt(b, 71), "All customers");
  EXPECT_EQ(b[172], 0);
  EXPECT_TRUE(test::AllZero(b, 173, 189));
  EXPECT_EQ(U16At(b, 193), 2);
  EXPECT_EQ(U16At(b, 195), 5);
  EXPECT_EQ(b[197], 1) << "written with the modified flag it had";
  EXPECT_TRUE(test::AllZero(b, 198, 512));
  // The definition at 512.
  EXPECT_EQ(U16At(b, 512 + 0), 1);
  EXPECT_EQ(TextAt(b, 512 + 2), "Name");
  EXPECT_EQ(b[512 + 164], 1);
  EXPECT_EQ(U16At(b, 512 + 166), 10);
  EXPECT_EQ(U16At(b, 512 + 169), 11);
  EXPECT_EQ(U16At(b, 512 + 172), 25);
  EXPECT_TRUE(test::AllZero(b, 512 + 480, 1280));

  // Opened again under another case of the name.
  auto f = NewDataFile("CUSTOMER.DAT");
  f->Open();
  // The flag is 1 on disk but 0 after opening, since a header just read has no pending changes.
  EXPECT_EQ(f->Header().Modified, 0);
  EXPECT_EQ(f->Header().RecordLength, 40);
  EXPECT_EQ(f->GetDataStart(), 1280);
  ASSERT_EQ(f->FieldDefinitions().size(), 1u);
  EXPECT_EQ(f->FieldDefinitions()[0].Name, "Name");
  // The two built-in fields have negative indexes and the defined ones count from 1; letter case
  // is ignored.
  EXPECT_EQ(f->GetFieldIndex("recordid"), -1);
  EXPECT_EQ(f->GetFieldIndex("RECORDHASH"), -2);
  EXPECT_EQ(f->GetFieldIndex("name"), 1);
  // 65535 is -1 in 16 bits, the index of the RecordID, which lies 5 bytes into a record.
  EXPECT_EQ(f->FindFieldByNumber(65535)->Offset, 5);
  EXPECT_NO_THROW(f->VerifyHeader());
}

TEST_F(TableFilesTest, RecordsAndTheFreeListOnDisk) {
  CreateCustomerData();
  auto f = NewDataFile("customer.dat");
  f->Open();
  for (uint32_t i = 1; i <= 10; ++i) {
    TRecord* r = nullptr;
    EXPECT_EQ(f->AllocateRecord(&r), i);
    r->SetRecordID(f->NextRecordID());
    // Each record handed out through the pointer has to be released again once it is filled.
    TBufferedFile::ReleaseBuffer(r);
  }
  // Freed records form a stack. Deleting 3 and then 7 puts 7 in the header, 7 links to 3, and 3
  // ends the chain with 0.
  f->DeleteRecord(3);
  f->DeleteRecord(7);
  // The file is read back while still open, so both the cached records and the header must be
  // written first.
  f->WriteBuffers(false);
  f->WriteHeader(false);
  std::vector<uint8_t> b = Bytes(dir_.Read("customer.dat"));
  ASSERT_EQ(b.size(), 1280u + 10 * 40);
  EXPECT_EQ(U32At(b, 25), 7u) << "first free record";
  EXPECT_EQ(U32At(b, 29), 11u) << "next record number";
  EXPECT_EQ(U32At(b, 33), 10u) << "last RecordID";
  // Record numbers start at 1, so record 7 begins at 1280 + 6 * 40 = 1520. Its first byte marks it
  // as deleted, and the next four hold the link, or the record's own number while it is in use.
  auto rec = [&](uint32_t n) { return size_t(1280 + (n - 1) * 40); };
  EXPECT_EQ(b[rec(7)], 1);
  EXPECT_EQ(U32At(b, rec(7) + 1), 3u);
  EXPECT_EQ(b[rec(3)], 1);
  EXPECT_EQ(U32At(b, rec(3) + 1), 0u);
  EXPECT_EQ(b[rec(5)], 0);
  EXPECT_EQ(U32At(b, rec(5) + 1), 5u);
  EXPECT_EQ(U32At(b, rec(5) + 5), 5u) << "RecordID";

  // The free list is used up last in, first out, before the file grows: 7, then 3, then the new
  // number 11.
  EXPECT_EQ(f->AllocateRecord(), 7u);
  EXPECT_EQ(f->AllocateRecord(), 3u);
  EXPECT_EQ(f->AllocateRecord(), 11u);
  f->Close();
}

TEST_F(TableFilesTest, DamagedDataHeadersAreRefused) {
  CreateCustomerData();
  const std::string sound = dir_.Read("customer.dat");
  // Two-byte values have the low byte first. {0x01, 0x04} is 1025, above the field limit; {0x00,
  // 0x04} is 1024, which is allowed but would need 512 + 1024 * 768 = 786944 bytes in a file of
  // 1280, hence the different code.
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
    uint16_t code;
  } cases[] = {
      {"version 5", 8, {5}, 12035},
      {"version 7", 8, {7}, 12036},
      {"foreign signature", 9, {0x00, 0x11}, 12036},
      {"1025 fields", 47, {0x01, 0x04}, 8961},
      {"field count beyond the file", 47, {0x00, 0x04}, 9217},
  };
  for (const Case& c : cases) {
    // Each case starts from the sound bytes, so damage never adds up from one to the next.
    std::string damaged = sound;
    for (size_t i = 0; i < c.bytes.size(); ++i) damaged[c.offset + i] = static_cast<char>(c.bytes[i]);
    dir_.Write("customer.dat", damaged);
    auto f = NewDataFile("customer.dat");
    EXPECT_EQ(CodeOf([&] { f->Open(); }), c.code) << c.what;
    f->Close();
  }
  // A trailing partial record: verification fails, repair cuts it.
  dir_.Write("customer.dat", sound + std::string(100, 'x'));
  auto f = NewDataFile("customer.dat");
  f->Open();
  EXPECT_EQ(CodeOf([&] { f->VerifyHeader(); }), 8961);
  // The result is false even though the file is shortened. Of the 100 extra bytes, 80 make two
  // whole records that stay.
  EXPECT_FALSE(f->RepairHeader(nullptr, false));
  f->Close();
  EXPECT_EQ(dir_.Read("customer.dat").size(), 1280u + 2 * 40) << "1380 bytes: two records and 20 cut";
}

// Another process's header write must show at the reader's next check,
// also when the reader answers from a view of the file instead of reading
// it: a second registry with its own Env and handle stands for the other
// process (both see the same system file cache).
TEST_F(TableFilesTest, RereadHeaderSeesEveryByteAnotherOpenerWrote) {
  CreateCustomerData();
  PosixEnv otherEnv;
  TFileRegistries otherRegistries(&otherEnv);
  auto reader = NewDataFile("customer.dat");
  // Built on the other registries, so this object shares no cached header with the reader; a
  // change can reach the reader only through the file.
  auto writer = std::make_unique<TDataFile>(otherRegistries, table_);
  writer->Name = dir_ / "customer.dat";
  reader->Open();
  writer->Open();
  const uint32_t count = reader->Header().ChangeCount;
  EXPECT_FALSE(reader->RereadHeader());
  EXPECT_FALSE(reader->RereadHeader());

  writer->SetRecordCount(5);
  // Writing the header is what raises the change counter, and the counter alone decides whether
  // RereadHeader returns true.
  writer->WriteHeader(false);
  EXPECT_TRUE(reader->RereadHeader()) << "the counter moved";
  EXPECT_EQ(reader->Header().ChangeCount, count + 1);
  EXPECT_EQ(reader->Header().RecordCount, 5u);
  EXPECT_FALSE(reader->RereadHeader());

  // Bytes changed without the counter: not a change, but the header held
  // follows the file as a full read would.
  const uint8_t seven[4] = {7, 0, 0, 0};
  // Offset 41 holds the record count. Writing there directly bypasses WriteHeader and so leaves
  // the counter as it was.
  writer->WriteBufferAt(41, seven, 4);
  EXPECT_FALSE(reader->RereadHeader());
  EXPECT_EQ(reader->Header().RecordCount, 7u);

  // A header with pending changes of its own is read again.
  reader->SetRecordCount(9);
  EXPECT_FALSE(reader->RereadHeader());
  EXPECT_EQ(reader->Header().RecordCount, 7u);
  EXPECT_EQ(reader->Header().Modified, 0);
  writer->Close();
  reader->Close();
}

TEST_F(TableFilesTest, IndexFileDescriptorsAndPages) {
  table_.fields = {NameField()};
  auto f = std::make_unique<TIndexFile>(registries_, table_);
  f->Name = dir_ / "Customer.idx";
  f->CreateFile();
  // Slot 0 belongs to the primary index and slot 31 to the full text index, so the first secondary
  // index lands in slot 1. Descriptor n lies at 512 + n * 768, which puts slot 31 at 24320 and the
  // first page at 25088.
  f->SetIndexDescriptor(0, MakeDefaultPrimaryIndex());
  f->SetIndexDescriptor(31, MakeFullTextDescriptor());
  TIndexDescriptor byName;
  byName.Name = "ByName";
  byName.KeyFieldCount = 1;
  byName.KeyFields[0] = 1;
  // The 11 bytes of the field have 1 byte in front and a 4-byte RecordID suffix behind, 16 in all,
  // which is the length of the keys inserted below.
  byName.KeySize = 1 + 11 + 4;
  byName.Compression = kCompressDuplicateByte;
  f->AddSecondaryIndex(byName);
  TIndexDescriptor dup = byName;
  // Names are compared without outer blanks and letter case, so this one collides with "ByName".
  // An empty name and one that starts with a digit have codes of their own.
  dup.Name = " byname ";
  EXPECT_EQ(CodeOf([&] { f->AddSecondaryIndex(dup); }), 10027);
  dup.Name = "";
  EXPECT_EQ(CodeOf([&] { f->AddSecondaryIndex(dup); }), 10010);
  dup.Name = "9Lives";
  EXPECT_EQ(CodeOf([&] { f->AddSecondaryIndex(dup); }), 10022);
  TIndexDescriptor primary = byName;
  primary.Name = "";
  primary.KeySize = 1 + 11;  // unique: no RecordID suffix
  EXPECT_EQ(CodeOf([&] { f->AddPrimaryIndex(primary); }), 0) << "the default primary may be replaced";
  EXPECT_EQ(CodeOf([&] { f->AddPrimaryIndex(primary); }), 9993);

  // A leaf page of the secondary index, written through the cache.
  TPage* page = f->AllocatePage(1);
  EXPECT_EQ(page->Number, 1);
  page->SetPageType(kPageRootLeaf);
  std::vector<uint8_t> k1(16, 0), k2(16, 0);
  // The octal escape ends before the A, so each text is 5 bytes long; zeros fill the key up to 16.
  // The two first differ at their fifth byte.
  std::string a = "\1ABCD", bkey = "\1ABCE";
  std::copy(a.begin(), a.end(), k1.begin());
  std::copy(bkey.begin(), bkey.end(), k2.begin());
  int pos = 0;
  // An entry takes three steps at the same position: insert the key, set its pointer, then update
  // the compression counts.
  page->InsertEntry(k1.data(), pos);
  page->SetKeyPointer(pos, 1);
  page->UpdateCompressionCounts(pos, true);
  page->InsertEntry(k2.data(), pos);
  page->SetKeyPointer(pos, 2);
  page->UpdateCompressionCounts(pos, true);
  TBufferedFile::ReleaseBuffer(page);
  // Slot 1 gets page 1 as its root. The header keeps 4 bytes per slot from offset 34, so the value
  // is found at 38.
  f->SetRootPage(1, 1);
  f->WriteBuffers(false);
  f->WriteHeader(false);
  f->WriteIndexDescriptors(false);
  f->Close();

  ASSERT_TRUE(dir_.Exists("customer.idx"));
  std::vector<uint8_t> b = Bytes(dir_.Read("customer.idx"));
  ASSERT_EQ(b.size(), 25088u + 1024);
  EXPECT_EQ(b[8], 6);
  EXPECT_EQ(U32At(b, 29), 2u) << "next page number";
  EXPECT_EQ(b[33], 1) << "secondary index count";
  EXPECT_EQ(U32At(b, 34 + 4), 1u) << "root page of slot 1";
  EXPECT_EQ(TextAt(b, 512 + 768), "ByName");
  EXPECT_EQ(U16At(b, 512 + 61), 12) << "the primary index took the descriptor";
  EXPECT_EQ(TextAt(b, 24320), "Sys Text");
  const size_t p = 25088;
  EXPECT_EQ(b[p], kPageRootLeaf);
  EXPECT_EQ(U16At(b, p + 1), 2);
  // Each entry costs 5 bytes besides its key. The first takes 16 + 5 = 21; the second leaves out
  // the 4 shared bytes and takes 17, together 38. Entries start 13 bytes into the page, so the
  // second begins at 13 + 21 with its count of shared bytes.
  EXPECT_EQ(U16At(b, p + 11), (16 + 5) + (16 - 4 + 5));
  EXPECT_EQ(b[p + 13 + 21], 4) << "the second key shares 4 bytes with the first";

  auto g = std::make_unique<TIndexFile>(registries_, table_);
  g->Name = dir_ / "CUSTOMER.IDX";
  g->Open();
  EXPECT_TRUE(g->IndexExists("byname"));
  EXPECT_NO_THROW(g->VerifyHeader());
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(g->GetBuffer(nullptr, 1, 1, false, TReadDirection::None, buffer));
  TPage* back = static_cast<TPage*>(buffer);
  ASSERT_EQ(back->GetKeyCount(), 2);
  // GetKey counts from 1 and returns the whole key, with the 4 bytes left out on disk put back.
  EXPECT_EQ(std::vector<uint8_t>(back->GetKey(2), back->GetKey(2) + 16), k2);
  TBufferedFile::ReleaseBuffer(back);
  g->Close();
}

// A block of 512 bytes has 18 bytes of header and room for 494, so 1000 bytes split into 494, 494
// and 12. Only the first block records the full length; the number 9 is in all three.
TEST_F(TableFilesTest, BlobFileChainsThroughTheCache) {
  auto f = std::make_unique<TBlobFile>(registries_, table_);
  f->Name = dir_ / "Customer.blb";
  f->CreateFile();
  std::vector<uint8_t> v(1000);
  // The pattern repeats every 256 bytes and 494 is no multiple of that, so blocks read back in the
  // wrong order would show.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 13);
  const uint32_t first = StoreBlobValue(*f, 0, 9, v.data(), v.size());
  f->WriteBuffers(false);
  f->WriteHeader(false);
  f->Close();

  std::vector<uint8_t> b = Bytes(dir_.Read("customer.blb"));
  ASSERT_EQ(b.size(), 512u + 3 * 512);
  EXPECT_EQ(U32At(b, 29), 4u);
  const uint16_t used[] = {494, 494, 12};
  for (int n = 0; n < 3; ++n) {
    const size_t o = 512 + n * 512;
    EXPECT_EQ(U16At(b, o + 8), used[n]);
    EXPECT_EQ(U32At(b, o + 10), 9u);
    EXPECT_EQ(U32At(b, o + 14), n == 0 ? 1000u : 0u);
  }

  auto g = std::make_unique<TBlobFile>(registries_, table_);
  g->Name = dir_ / "customer.BLB";
  g->Open();
  EXPECT_EQ(LoadBlobValue(*g, first, 9).Value, v);
  std::vector<uint8_t> small(10, 1);
  // Storing over the old value keeps block 1, enough for 10 bytes, and frees blocks 2 and 3. The
  // free list then starts at 3.
  StoreBlobValue(*g, first, 10, small.data(), small.size());
  EXPECT_EQ(g->GetFreeBlock(), 3u);
  EXPECT_EQ(CountFreeBlobBlocks(*g), 2u);
  g->Close();

  // The block size comes from the owner, not from the file, so the same sound file is refused once
  // the table reports 40.
  table_.blockSize = 40;
  auto h = std::make_unique<TBlobFile>(registries_, table_);
  h->Name = dir_ / "customer.blb";
  EXPECT_EQ(CodeOf([&] { h->Open(); }), 8961) << "block size below 64";
}

}  // namespace
}  // namespace brdb
