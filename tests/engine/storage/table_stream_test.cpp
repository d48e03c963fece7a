/*
 * Round-trips tables through SaveTableToStream and LoadTableFromStream, and feeds the loader
 * streams that are old, rearranged or damaged. Well-formed input mostly comes from saving a
 * MemoryRowTable; StreamBuilder writes the bytes by hand where a test needs another version, field
 * order or defect. A stream is a header (digest, version, field definitions) followed by records.
 * Plain records are bare values, while identity and change-set records start with a number,
 * RecordID, hash and status, so the load mode must fit the way the records were written.
 */
#include "engine/storage/table_stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_signature.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/md5.h"
#include "engine/storage/format_io.h"
#include "tests/engine/storage/memory_row_table.h"

namespace brdb {
namespace {

using brask::testing::LaidOutFields;
using test::MemoryRowTable;

// A stream signed with either digest loads, because Options hands both to the loader: the plain
// round trip saves with kOtherDigest, the identity one with this.
const TDigest16 kDefaultDigest = MD5OfString(kEngineSignature);
const TDigest16 kOtherDigest = MD5OfString("ANOTHERSIG");

std::vector<TFieldDefinition> PeopleFields() {
  return LaidOutFields("Name:s10,Age:i,Score:f,Notes:m,Born:d");
}

TStreamLoadOptions Options(int mode) {
  TStreamLoadOptions o;
  o.Mode = mode;
  o.CurrentDigest = kOtherDigest;  // the signature in force differs from the built-in one
  o.DefaultDigest = kDefaultDigest;
  return o;
}

// A table of three records of which the middle one was deleted, so that
// RecordIDs and record numbers are not simply 1, 2, 3.
MemoryRowTable People() {
  MemoryRowTable t("people", PeopleFields());
  auto add = [&](const char* name, int32_t age, double score, std::optional<std::string> notes) {
    t.InitRecord();
    // An s10 value takes 11 bytes, ten characters and a terminating zero, so the zero fill also
    // ends the name.
    std::vector<uint8_t> v(11, 0);
    std::memcpy(v.data(), name, std::strlen(name));
    t.SetFieldData(0, v.data());
    t.SetRaw<int32_t>(1, age);
    t.SetRaw<double>(2, score);
    if (notes) t.SetBlobData(3, reinterpret_cast<const uint8_t*>(notes->data()), notes->size());
    t.AppendRecord(false);
  };
  // The zero byte inside this ten-byte memo would cut it short if blobs ended at a terminator;
  // Cy's 70000 bytes would not fit a 16-bit length.
  add("Ann", 31, 1.5, std::string("first\0line", 10));
  add("Bob", 42, -2.25, std::nullopt);
  add("Cy", -7, 0.0, std::string(70000, 'x'));
  // Byte 0 of a record buffer is its status. Bob stays in Records but drops out of Live(), which
  // leaves RecordIDs 1 and 3.
  t.Records[1].Buffer[0] = kRecordDeleted;
  return t;
}

// Compares the live rows in order, skipping the record header because RecordIDs and links may
// differ after a plain load. Both tables must have the same field layout, since the record size of
// a is used for both.
void ExpectSameValues(const MemoryRowTable& a, const MemoryRowTable& b) {
  auto la = a.Live(), lb = b.Live();
  ASSERT_EQ(la.size(), lb.size());
  for (size_t i = 0; i < la.size(); ++i) {
    EXPECT_EQ(0, std::memcmp(la[i]->Buffer.data() + kRecordHeaderSize, lb[i]->Buffer.data() + kRecordHeaderSize,
                             a.RecordSize() - kRecordHeaderSize));
    EXPECT_EQ(la[i]->Blobs, lb[i]->Blobs);
  }
}

TEST(TableStream, Mode0RoundTripGivesSameValuesAndNewIdentity) {
  MemoryRowTable src = People();
  std::vector<uint8_t> s = SaveTableToStream(src, kStreamModePlain, kOtherDigest);
  // Header: digest, version 42600 as i64, field count.
  ASSERT_GE(s.size(), 26u);
  // The 26 bytes asserted above are 16 + 8 + 2, which keeps these fixed-offset reads inside the
  // vector.
  EXPECT_EQ(0, std::memcmp(s.data(), kOtherDigest.data(), 16));
  EXPECT_EQ(42600u, fmt::GetU64(s.data() + 16));
  EXPECT_EQ(5u, fmt::GetU16(s.data() + 24));

  MemoryRowTable dst("copy", PeopleFields());
  EXPECT_EQ(2u, LoadTableFromStream(dst, s.data(), s.size(), Options(kStreamModePlain)));
  ExpectSameValues(src, dst);
  auto live = dst.Live();
  // Plain records carry no identity, so the loader numbers rows afresh as they arrive, in both
  // RecordID and link.
  EXPECT_EQ(1u, GetRecordIDOf(live[0]->Buffer.data()));
  EXPECT_EQ(2u, GetRecordIDOf(live[1]->Buffer.data()));  // the source's was 3
  EXPECT_EQ(2u, GetRecordLink(live[1]->Buffer.data()));
  // Born is never set in People(), so this checks that a null survives the trip.
  EXPECT_EQ("<null>", dst.Text(*live[0], 4));
}

TEST(TableStream, Mode1KeepsRecordIdsHashesAndSavedNumbers) {
  MemoryRowTable src = People();
  std::vector<uint8_t> s = SaveTableToStream(src, kStreamModeIdentity, kDefaultDigest);
  MemoryRowTable dst("copy", PeopleFields());
  LoadTableFromStream(dst, s.data(), s.size(), Options(kStreamModeIdentity));
  ExpectSameValues(src, dst);
  auto ls = src.Live(), ld = dst.Live();
  for (size_t i = 0; i < ls.size(); ++i) {
    // The comparison starts behind the status byte and covers the 24 bytes of header that follow
    // it.
    EXPECT_EQ(0, std::memcmp(ls[i]->Buffer.data() + 1, ld[i]->Buffer.data() + 1, 24)) << i;
  }
  // Cy is the second row in dst, yet the link holds the saved number 3; a plain load gives 2 here.
  EXPECT_EQ(3u, GetRecordLink(ld[1]->Buffer.data()));
  EXPECT_EQ(3u, GetRecordIDOf(ld[1]->Buffer.data()));
}

// Writes streams by hand, of any version.
struct StreamBuilder {
  std::vector<uint8_t> b;
  int64_t version;
  // Writes the whole stream header, so a new builder is already a loadable stream without records.
  // In the current version "Age" takes 1 + 2 + 1 + 1 + 3 = 8 bytes: type, size, scale, name
  // length, name. With the 26 bytes before it, an "Age:i" header is 34 bytes long.
  explicit StreamBuilder(int64_t v, const std::vector<TFieldDefinition>& fields,
                         const TDigest16& digest = kDefaultDigest)
      : version(v) {
    b.assign(digest.begin(), digest.end());
    U64(static_cast<uint64_t>(v));
    U16(static_cast<uint16_t>(fields.size()));
    for (const auto& f : fields) {
      b.push_back(f.DataType);
      // Older streams hold the field size in one byte, so every later offset moves down by one for
      // each field.
      if (v < kStreamWideSizeVersion) b.push_back(static_cast<uint8_t>(f.PhysicalSize));
      else U16(f.PhysicalSize);
      b.push_back(f.PhysicalScale);
      b.push_back(static_cast<uint8_t>(f.Name.size()));
      b.insert(b.end(), f.Name.begin(), f.Name.end());
    }
  }
  // The low byte goes first, so 0x1234 becomes 34 12; U32 and U64 inherit that order by splitting
  // their value low half first.
  void U16(uint16_t x) { b.push_back(static_cast<uint8_t>(x)); b.push_back(static_cast<uint8_t>(x >> 8)); }
  void U32(uint32_t x) { U16(static_cast<uint16_t>(x)); U16(static_cast<uint16_t>(x >> 16)); }
  void U64(uint64_t x) { U32(static_cast<uint32_t>(x)); U32(static_cast<uint32_t>(x >> 32)); }
  // Starts a record for identity or change-set mode; plain records must not have it. The hash is
  // left out for versions that did not store one, or the loader would take its bytes for the
  // status and values.
  StreamBuilder& Header(uint32_t number, uint32_t id, uint8_t status, uint8_t hashByte = 0xAB) {
    U32(number);
    U32(id);
    if (version >= kStreamRecordHashVersion) b.insert(b.end(), 16, hashByte);
    b.push_back(status);
    return *this;
  }
  StreamBuilder& Null() { b.push_back(0); return *this; }
  // The flag byte 1 marks a value as present. The size must be the full field width including the
  // terminator, 11 for s10; shorter text is padded with zeros and longer text is cut.
  StreamBuilder& Text(const std::string& t, size_t size) {
    b.push_back(1);
    std::string v = t;
    v.resize(size, '\0');
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  StreamBuilder& Int(int32_t x) { b.push_back(1); U32(static_cast<uint32_t>(x)); return *this; }
};

TEST(TableStream, OlderVersionsReadNarrowSizesAndComputeMissingHashes) {
  std::vector<TFieldDefinition> fields = LaidOutFields("Name:s10,Age:i");
  for (int64_t version : {40000, 41000, 41800}) {
    SCOPED_TRACE(version);
    StreamBuilder sb(version, fields);
    // Number 9 and RecordID 77 differ from what a fresh table would assign, so the checks below
    // prove they came from the stream.
    sb.Header(9, 77, 0).Text("Old", 11).Int(5);
    MemoryRowTable dst("t", fields);
    LoadTableFromStream(dst, sb.b.data(), sb.b.size(), Options(kStreamModeIdentity));
    ASSERT_EQ(1u, dst.Records.size());
    const auto& r = dst.Records[0];
    EXPECT_EQ("Old", dst.Text(r, 0));
    EXPECT_EQ(5, dst.Value<int32_t>(r, 1));
    EXPECT_EQ(77u, GetRecordIDOf(r.Buffer.data()));
    EXPECT_EQ(9u, GetRecordLink(r.Buffer.data()));
    TDigest16 expected;
    // A stored hash is kept as it stands, even though sixteen 0xAB bytes are not the MD5 of this
    // row. Without one, the loader hashes the record bytes behind the header.
    if (version >= kStreamRecordHashVersion) {
      expected.fill(0xAB);
    } else {
      std::string_view bytes(reinterpret_cast<const char*>(r.Buffer.data()) + kRecordHeaderSize,
                             dst.RecordSize() - kRecordHeaderSize);
      expected = MD5OfString(bytes);
    }
    EXPECT_EQ(expected, GetRecordHashOf(r.Buffer.data()));
  }
}

TEST(TableStream, FieldsAreMatchedByNameAndConverted) {
  // The stream's fields in another order, a wider string and a small
  // integer where the table has an integer; a stream field the table
  // lacks is refused with 9985.
  std::vector<TFieldDefinition> streamFields = LaidOutFields("AGE:h,name:s20");
  StreamBuilder sb(kTableStreamVersion, streamFields);
  // A 16-bit value written by hand: flag 1, then -12 as 0xFFF4, which has to be sign-extended to
  // reach the 32-bit Age as -12. "AGE" also has to match "Age" regardless of case.
  sb.b.push_back(1);
  sb.U16(static_cast<uint16_t>(-12));
  // The text has 22 characters, so the builder cuts it to 21 and no terminating zero remains; the
  // table then keeps the first ten.
  sb.Text("A name longer than ten", 21);
  MemoryRowTable dst("t", "Name:s10,Age:i");
  LoadTableFromStream(dst, sb.b.data(), sb.b.size(), Options(kStreamModePlain));
  ASSERT_EQ(1u, dst.Records.size());
  EXPECT_EQ("A name lon", dst.Text(dst.Records[0], 0));
  EXPECT_EQ(-12, dst.Value<int32_t>(dst.Records[0], 1));

  // No record follows this header, so the refusal comes from matching the field definitions alone.
  StreamBuilder unknown(kTableStreamVersion, LaidOutFields("Missing:i"));
  try {
    LoadTableFromStream(dst, unknown.b.data(), unknown.b.size(), Options(kStreamModePlain));
    FAIL();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(BRDB_OUTOFRANGE, e.ErrorCode());
    EXPECT_NE(std::string(e.what()).find("Invalid field number or name 'Missing' specified for the table 't'"),
              std::string::npos);
  }
}

TEST(TableStream, ChangeSetAppliesInsertionsModificationsAndDeletions) {
  std::vector<TFieldDefinition> fields = LaidOutFields("Name:s10,Age:i");
  MemoryRowTable table("t", fields);
  table.Add({"a", std::nullopt});
  table.Add({"b", std::nullopt});
  table.Add({"c", std::nullopt});
  // Saving a change set writes only records whose status is not 0.
  MemoryRowTable changed = table;
  changed.Records[0].Buffer[0] = 2;  // modified
  changed.Records[2].Buffer[0] = kRecordDeleted;
  std::vector<uint8_t> saved = SaveTableToStream(changed, kStreamModeChangeSet, kDefaultDigest);
  const size_t recordBytes = 4 + 4 + 16 + 1 + (1 + 11) + 1;  // header, "a"/"c", null Age
  // Record "b" has status 0 and adds nothing: 26 + 9 + 8 + 2 * 38 = 119 bytes.
  EXPECT_EQ(26u + (5 + 4) + (5 + 3) + 2 * recordBytes, saved.size());

  StreamBuilder sb(kTableStreamVersion, table.Fields());
  // A nonzero RecordID picks the row to change or delete, while RecordID 0 with status 2 adds a
  // row. A deletion with RecordID 0 has no target and changes nothing.
  sb.Header(1, 1, 2).Text("A2", 11).Int(10);   // modification of RecordID 1
  sb.Header(3, 3, kRecordDeleted).Null().Null();  // deletion of RecordID 3
  sb.Header(0, 0, 2).Text("new", 11).Null();   // insertion
  sb.Header(0, 0, kRecordDeleted).Text("skipped", 11).Null();
  // The result counts records read, including the one that had no effect, so it is 4 although
  // three rows were touched.
  EXPECT_EQ(4u, LoadTableFromStream(table, sb.b.data(), sb.b.size(), Options(kStreamModeChangeSet)));
  auto live = table.Live();
  ASSERT_EQ(3u, live.size());
  EXPECT_EQ("A2", table.Text(*live[0], 0));
  EXPECT_EQ(10, table.Value<int32_t>(*live[0], 1));
  EXPECT_EQ("b", table.Text(*live[1], 0));
  EXPECT_EQ("new", table.Text(*live[2], 0));
  // The new row gets RecordID 4; the 3 of the deleted row is not used again.
  EXPECT_EQ(4u, GetRecordIDOf(live[2]->Buffer.data()));
}

TEST(TableStream, ApplyErrorHookDecidesFailAbortOrRetry) {
  std::vector<TFieldDefinition> fields = LaidOutFields("Name:s10");
  StreamBuilder sb(kTableStreamVersion, fields);
  sb.Header(0, 0, 2).Text("dup", 11);
  sb.Header(0, 0, 2).Text("other", 11);
  // The unique field makes the first stream record collide with the existing "dup", while "other"
  // would go in without trouble. Each block needs its own table because a load changes it.
  auto fresh = [&] {
    MemoryRowTable t("t", fields);
    t.Add({"dup"});
    t.UniqueField = 0;
    return t;
  };
  {  // no hook: the key violation propagates
    MemoryRowTable t = fresh();
    try {
      LoadTableFromStream(t, sb.b.data(), sb.b.size(), Options(kStreamModeChangeSet));
      FAIL();
    } catch (const EBRDBEngineError& e) {
      EXPECT_EQ(BRDB_KEYVIOL, e.ErrorCode());
    }
  }
  {  // abort: silent, nothing after the failing record
    MemoryRowTable t = fresh();
    TStreamLoadOptions o = Options(kStreamModeChangeSet);
    std::vector<TApplyErrorInfo> seen;
    o.ApplyError = [&](const TApplyErrorInfo& i) {
      seen.push_back(i);
      return TApplyErrorAction::Abort;
    };
    LoadTableFromStream(t, sb.b.data(), sb.b.size(), o);
    // "other" would not collide, so its absence shows that Abort ends the load rather than
    // skipping one record.
    EXPECT_EQ(1u, t.Records.size());
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(kApplyInsert, seen[0].Operation);
    EXPECT_FALSE(seen[0].Retry);
  }
  {  // retry after the hook removed the cause: applied without re-reading
    MemoryRowTable t = fresh();
    TStreamLoadOptions o = Options(kStreamModeChangeSet);
    int calls = 0;
    o.ApplyError = [&](const TApplyErrorInfo& i) {
      ++calls;
      // Retry is true when the same record fails again; answering Fail then keeps the hook from
      // asking for retries endlessly.
      if (i.Retry) return TApplyErrorAction::Fail;
      t.UniqueField.reset();
      return TApplyErrorAction::Retry;
    };
    LoadTableFromStream(t, sb.b.data(), sb.b.size(), o);
    EXPECT_EQ(1, calls);
    // The original row plus "dup" and "other": after a successful retry the load carries on with
    // the next record.
    EXPECT_EQ(3u, t.Records.size());
  }
  {  // fail on the retry propagates
    MemoryRowTable t = fresh();
    TStreamLoadOptions o = Options(kStreamModeChangeSet);
    std::vector<bool> retries;
    o.ApplyError = [&](const TApplyErrorInfo& i) {
      retries.push_back(i.Retry);
      // The cause is left in place, so the retry fails too and the hook is called a second time,
      // now with Retry set.
      return i.Retry ? TApplyErrorAction::Fail : TApplyErrorAction::Retry;
    };
    EXPECT_THROW(LoadTableFromStream(t, sb.b.data(), sb.b.size(), o), EBRDBEngineError);
    EXPECT_EQ((std::vector<bool>{false, true}), retries);
  }
}

// The message text of the BRDB_LOADSTREAMERROR error a stream raises (empty when none).
std::string LoadError(const std::vector<uint8_t>& s, int mode = kStreamModePlain,
                      const std::vector<TFieldDefinition>& fields = PeopleFields()) {
  // Each call loads into a new table, so rows from one damaged stream cannot affect the next case.
  MemoryRowTable dst("t", fields);
  try {
    LoadTableFromStream(dst, s.data(), s.size(), Options(mode));
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(BRDB_LOADSTREAMERROR, e.ErrorCode()) << e.what();
    return e.Message();
  }
  return {};
}

TEST(TableStream, DamagedHeadersRaiseTheirErrors) {
  std::vector<TFieldDefinition> one = LaidOutFields("Age:i");
  StreamBuilder good(kTableStreamVersion, one);
  // Keeps the first n bytes of the 34-byte header. The digest ends at 16, the version at 24 and
  // the count at 26, so cutting to 15, 23 or 25 leaves each one byte short.
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.b.begin(), good.b.begin() + n); };
  std::vector<uint8_t> foreign = StreamBuilder(kTableStreamVersion, one, MD5OfString("x")).b;
  std::vector<uint8_t> tooMany = good.b;
  // The field count sits at offset 24. Only one definition follows, so getting the count error
  // shows that the count is checked before the definitions are read.
  fmt::PutU16(tooMany.data() + 24, 1025);
  std::vector<uint8_t> hugeField = StreamBuilder(kTableStreamVersion, LaidOutFields("Age:i")).b;
  // Offset 27 is the size of the first field, just behind its type byte at 26.
  fmt::PutU16(hugeField.data() + 27, 600);
  struct Case { std::vector<uint8_t> bytes; const char* text; };
  const Case cases[] = {
      {cut(15), "Invalid signature in stream data"},
      {foreign, "Invalid signature in stream data"},
      {cut(23), "Invalid engine version number in stream data"},
      {cut(25), "Invalid field count in stream data"},
      {tooMany, "Invalid field count in stream data"},
      {cut(29), "Invalid field definitions in stream data"},
      {cut(good.b.size() - 1), "Invalid field definitions in stream data"},
      {hugeField, "Invalid field definitions in stream data"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, LoadError(c.bytes, kStreamModePlain, one)) << c.text;
  // The undamaged header loads without error, so each failure above is due to its own damage.
  EXPECT_EQ("", LoadError(good.b, kStreamModePlain, one));
}

TEST(TableStream, DamagedRecordsRaiseTheirErrors) {
  std::vector<TFieldDefinition> fields = LaidOutFields("Age:i,Notes:m");
  auto base = [&] { return StreamBuilder(kTableStreamVersion, fields); };
  StreamBuilder badFlag = base();
  badFlag.b.push_back(7);
  StreamBuilder shortValue = base();
  // The value is flagged as present, but two of the four integer bytes are missing.
  shortValue.b.insert(shortValue.b.end(), {1, 1, 2});
  StreamBuilder shortLength = base();
  shortLength.Null().b.insert(shortLength.b.end(), {1, 1, 0});
  StreamBuilder hugeBlob = base();
  hugeBlob.Null().b.push_back(1);
  // The length claims 4294967280 bytes where ten follow. A 32-bit sum of position and length could
  // wrap round and pass a bounds check.
  hugeBlob.U32(0xFFFFFFF0u);
  hugeBlob.b.insert(hugeBlob.b.end(), 10, 'x');
  StreamBuilder noFlag = base();
  // The stream ends after Age, where the flag of Notes is due; a record may not stop between
  // fields.
  noFlag.Int(3);
  StreamBuilder blobIntoInt(kTableStreamVersion, LaidOutFields("Age:m"));
  blobIntoInt.b.push_back(1);
  // An empty blob is complete in itself, so what is refused here is the conversion from memo to
  // integer.
  blobIntoInt.U32(0);
  StreamBuilder intIntoBlob(kTableStreamVersion, LaidOutFields("Notes:i"));
  intIntoBlob.Int(1);
  StreamBuilder badDate(kTableStreamVersion, LaidOutFields("Age:s5"));
  // The target Age is an integer, and "abc" does not convert to one.
  badDate.Text("abc", 6);
  struct Case { std::vector<uint8_t> bytes; int mode; const char* text; };
  const Case cases[] = {
      {badFlag.b, 0, "Invalid NULL byte in stream data"},
      {shortValue.b, 0, "Invalid data value in stream data"},
      {shortLength.b, 0, "Invalid BLOB field size in stream data"},
      {hugeBlob.b, 0, "Invalid BLOB data value in stream data"},
      {noFlag.b, 0, "Invalid NULL byte in stream data"},
      {blobIntoInt.b, 0, "Invalid data value in stream data"},
      {intIntoBlob.b, 0, "Invalid data value in stream data"},
      {badDate.b, 0, "Invalid data value in stream data"},
      // a record header cut short
      {[&] { StreamBuilder s = base(); s.U32(1); return s.b; }(), 1, "Invalid data value in stream data"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, LoadError(c.bytes, c.mode, fields)) << c.text;

  // No fields and bytes left in mode 0 would append records forever.
  StreamBuilder empty(kTableStreamVersion, {});
  empty.b.push_back(0);
  EXPECT_EQ("Invalid field count in stream data", LoadError(empty.b, 0, fields));
}

TEST(TableStream, EveryTruncationFailsCleanlyOrEndsOnARecordBoundary) {
  MemoryRowTable src = People();
  for (int mode : {0, 1, 2}) {
    // Gives the change set two records, Ann as modified and Bob as deleted; with status 0, Ann
    // would be left out.
    if (mode == 2) src.Records[0].Buffer[0] = 2;
    std::vector<uint8_t> s = SaveTableToStream(src, mode, kDefaultDigest);
    size_t accepted = 0;
    // Tries every length below 2000, which covers the header and Ann's record, then strides
    // through the 70000-byte memo to keep the run short. In mode 0 the header ends at 72 and Ann's
    // record at 114.
    for (size_t n = 1; n < s.size(); n += (n < 2000 ? 1 : 997)) {
      MemoryRowTable dst("t", PeopleFields());
      try {
        // Change-set records have the same layout as identity records, and dst has no rows to
        // modify, so mode 2 streams are loaded as mode 1.
        LoadTableFromStream(dst, s.data(), n, Options(mode == 2 ? 1 : mode));
        ++accepted;
      } catch (const EBRDBEngineError& e) {
        EXPECT_EQ(BRDB_LOADSTREAMERROR, e.ErrorCode());
      }
    }
    // The header alone, and the first record's end, are whole streams.
    EXPECT_GE(accepted, 2u) << mode;
  }
}

TEST(TableStream, EmptyStreamOnlyReportsProgressAndProgressEndsAt100) {
  MemoryRowTable dst("t", PeopleFields());
  std::vector<int> reports;
  TStreamLoadOptions o = Options(0);
  o.Progress.Callback = [&](int p) { reports.push_back(p); };
  o.Progress.Step = 10;
  // Zero bytes count as an empty stream, not as a missing signature: no error, no records and a
  // single report of 100.
  EXPECT_EQ(0u, LoadTableFromStream(dst, nullptr, 0, o));
  EXPECT_EQ(std::vector<int>{100}, reports);

  MemoryRowTable src("s", "Age:i");
  for (int i = 0; i < 50; ++i) {
    src.InitRecord();
    src.SetRaw<int32_t>(0, i);
    src.AppendRecord(false);
  }
  reports.clear();
  TTransferProgress p{[&](int x) { reports.push_back(x); }, 10};
  std::vector<uint8_t> s = SaveTableToStream(src, 0, kDefaultDigest, p);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(100, reports.back());
  // The step also holds for the closing report, so the one before 100 can be at most 90.
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i] - reports[i - 1], 10);
}

}  // namespace
}  // namespace brdb
