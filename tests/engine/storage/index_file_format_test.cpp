/*
 * Pins down the on-disk form of an index file by writing structures into byte buffers and
 * comparing bytes at fixed offsets, then reading the buffers back. It works upward from the header
 * block, through the descriptor slots that follow it, to single pages held in TPageImage. The
 * header checks keep three things in step: the slot array, the secondary index count and the two
 * root page arrays, all indexed by slot number. Page tests build an image entry by entry, maintain
 * its compression counts by hand, save it and load it into a second image set up with the same
 * layout. Refusals are compared by numeric error code, with 0 standing for success.
 */
#include "engine/storage/index_file_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "engine/foundation/engine_error.h"
#include "tests/engine/storage/format_test_util.h"

namespace brdb {
namespace {

using test::TextAt;
using test::U16At;
using test::U32At;

// Turns an engine exception into its code so that success and failure can be compared in one
// expression. Exceptions of other types pass through and fail the test, so they can't be mistaken
// for the 0 of a normal return.
uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(IndexFileFormat, HeaderBytesAtTheirOffsets) {
  TIndexHeader h;
  h.ChangeCount = 5;
  h.Version = 6;
  h.SignatureDigest[15] = 0x99;
  h.FirstFreePage = 12;
  h.NextPageNumber = 40;
  h.SecondaryIndexCount = 3;
  h.RootPages[0] = 1;
  h.RootPages[31] = 31;
  h.DataRootPages[31] = 32;
  h.Modified = 1;
  // The 0xEE fill exposes bytes that Encode leaves untouched: the zero check on 291 to 511 passes
  // only if the unused tail is written as well.
  std::vector<uint8_t> b(512, 0xEE);
  h.Encode(b.data());
  EXPECT_EQ(U32At(b, 0), 5u);
  EXPECT_EQ(b[8], 6);
  EXPECT_EQ(b[24], 0x99);
  EXPECT_EQ(U32At(b, 25), 12u);
  EXPECT_EQ(U32At(b, 29), 40u);
  EXPECT_EQ(b[33], 3);
  EXPECT_EQ(U32At(b, 34), 1u);
  // Each root array holds 32 four-byte page numbers. The first runs from 34 to 161, so its slot 31
  // is at 34 + 124 = 158. The second starts at 162 and ends just before the flag at 290.
  EXPECT_EQ(U32At(b, 34 + 4 * 31), 31u);
  EXPECT_EQ(U32At(b, 162 + 4 * 31), 32u);
  EXPECT_EQ(b[290], 1);
  EXPECT_TRUE(test::AllZero(b, 291, 512));
  TIndexHeader back = TIndexHeader::Decode(b.data());
  // Modified was stored as 1, yet decoding yields 0, so the flag does not survive a reload.
  EXPECT_EQ(back.Modified, 0);
  EXPECT_EQ(back.RootPages, h.RootPages);
  EXPECT_EQ(back.DataRootPages, h.DataRootPages);
}

// A slot takes 768 bytes. Within it the per-field descending flags start at 131 and the two-byte
// field numbers at 259, so field i has its flag at 131 + i and its number at 259 + 2 * i.
TEST(IndexFileFormat, DescriptorBytesAtTheirOffsets) {
  std::array<TIndexDescriptor, kIndexSlotCount> slots;
  slots[0] = MakeDefaultPrimaryIndex();
  TIndexDescriptor& d = slots[1];
  d.Name = "ByName";
  d.KeySize = 26;
  d.Descending = 1;
  d.CaseInsensitive = 1;
  d.KeyFieldCount = 2;
  d.DescendingFields[1] = 1;
  d.KeyFields[0] = 2;
  // 65535 is the largest value two bytes can hold, so a narrower or signed conversion would show
  // up here.
  d.KeyFields[1] = 65535;
  d.Compression = kCompressFull;
  slots[31] = MakeFullTextDescriptor();
  std::vector<uint8_t> area(kIndexDescriptorAreaSize, 0xEE);
  EncodeDescriptorArea(slots, area.data());

  EXPECT_EQ(area[0], 0) << "the primary index has no name";
  EXPECT_EQ(U16At(area, 61), 5);
  EXPECT_EQ(area[128], 1);
  EXPECT_EQ(area[130], 1);
  EXPECT_EQ(U16At(area, 259), 65535);

  const size_t s1 = 768;
  EXPECT_EQ(TextAt(area, s1 + 0), "ByName");
  EXPECT_EQ(U16At(area, s1 + 61), 26);
  EXPECT_TRUE(test::AllZero(area, s1 + 63, s1 + 126));
  EXPECT_EQ(area[s1 + 126], 1);
  EXPECT_EQ(area[s1 + 127], 1);
  EXPECT_EQ(area[s1 + 128], 0);
  EXPECT_EQ(area[s1 + 129], 3);
  EXPECT_EQ(area[s1 + 130], 2);
  EXPECT_EQ(area[s1 + 131], 0);
  EXPECT_EQ(area[s1 + 132], 1);
  EXPECT_EQ(U16At(area, s1 + 259), 2);
  EXPECT_EQ(U16At(area, s1 + 261), 65535);
  EXPECT_EQ(area[s1 + 515], 0);
  EXPECT_TRUE(test::AllZero(area, s1 + 516, s1 + 768));
  EXPECT_TRUE(test::AllZero(area, 2 * 768, 31 * 768)) << "unused slots are zero";

  // Slot 31 starts at 31 * 768 = 23808 in the area. The 512-byte header before it gives the file
  // offset.
  const size_t s31 = 23808;  // file offset 24320
  EXPECT_EQ(TextAt(area, s31), "Sys Text");
  EXPECT_EQ(U16At(area, s31 + 61), 68);
  EXPECT_EQ(area[s31 + 129], 3);
  EXPECT_EQ(area[s31 + 515], 1);

  // Comparing the re-encoded bytes covers the whole area, including the bytes of slots that no
  // single expectation looks at.
  auto back = DecodeDescriptorArea(area.data());
  std::vector<uint8_t> again(kIndexDescriptorAreaSize);
  EncodeDescriptorArea(back, again.data());
  EXPECT_EQ(again, area);
}

TEST(IndexFileFormat, OpenChecks) {
  TDigest16 cur{}, def{};
  TIndexHeader h;
  h.Version = 6;
  EXPECT_EQ(CodeOf([&] { CheckIndexHeaderOnOpen(h, 4096, cur, def, "t"); }), 0);
  // Slot 0 belongs to the primary index and slot 31 to the full-text index, which leaves 30 for
  // secondary ones. 31 is therefore the first count refused.
  h.SecondaryIndexCount = 31;
  EXPECT_EQ(CodeOf([&] { CheckIndexHeaderOnOpen(h, 4096, cur, def, "t"); }), 8961);
  // Back to an acceptable count, so that the next two refusals come from the page size: one too
  // small, one too large.
  h.SecondaryIndexCount = 30;
  EXPECT_EQ(CodeOf([&] { CheckIndexHeaderOnOpen(h, 100, cur, def, "t"); }), 8961);
  EXPECT_EQ(CodeOf([&] { CheckIndexHeaderOnOpen(h, 1u << 30, cur, def, "t"); }), 8961);
  h.Version = 4;
  EXPECT_EQ(CodeOf([&] { CheckIndexHeaderOnOpen(h, 4096, cur, def, "t"); }), 12035);
}

// One table: field 1 a 20-character string, field 2 an integer, field 3 a
// BLOB, field 4 a 1400-character string.
class IndexHeaderCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fields.resize(4);
    fields[0].FieldNumber = 1; fields[0].Name = "Name"; fields[0].DataType = 1; fields[0].Size = 20;
    fields[1].FieldNumber = 2; fields[1].Name = "Age"; fields[1].DataType = 6;
    fields[2].FieldNumber = 3; fields[2].Name = "Notes"; fields[2].DataType = 3; fields[2].SubType = 22;
    fields[3].FieldNumber = 4; fields[3].Name = "Long"; fields[3].DataType = 1; fields[3].Size = 400;
    slots[0] = MakeDefaultPrimaryIndex();
    slots[31] = MakeFullTextDescriptor();
    slots[31].KeyFieldCount = 1;
    slots[31].KeyFields[0] = 3;
    header.Version = 6;
  }
  // The count is raised before it is used as a subscript, so the first index lands in slot 1 and
  // the primary index stays in slot 0. There is no bounds check: a 31st call would overwrite the
  // full-text descriptor in slot 31.
  void AddSecondary(const std::string& name, uint16_t field, uint16_t keySize, bool unique = false) {
    TIndexDescriptor d;
    d.Name = name;
    d.KeySize = keySize;
    d.Unique = unique;
    d.KeyFieldCount = 1;
    d.KeyFields[0] = field;
    slots[++header.SecondaryIndexCount] = d;
  }
  // The 10 bounds the page numbers the header may refer to. In the tests below root page 7 is
  // accepted with it, while free page 11 and data root page 99 are reported.
  uint16_t Verify(uint32_t pageSize = 1024) {
    return CodeOf([&] { VerifyIndexHeader(header, slots, fields, pageSize, 10, "t"); });
  }
  std::vector<TFieldDefinition> fields;
  std::array<TIndexDescriptor, kIndexSlotCount> slots;
  TIndexHeader header;
};

TEST_F(IndexHeaderCheck, KeySizeOfANonUniqueStringIndex) {
  AddSecondary("ByName", 1, 26);  // 1 + 21 + 4
  EXPECT_EQ(Verify(), 0);
  // The stored size must match the size computed from the fields exactly. One byte less is
  // refused, even though it would fit the page easily.
  slots[1].KeySize = 25;
  EXPECT_EQ(Verify(), 8961);
}

TEST_F(IndexHeaderCheck, KeyTooLongForThePageIsRemovedByRepair) {
  AddSecondary("ByName", 1, 26);
  // The limit is 1011 / 3 = 337 on a 1024-byte page. On a 16384-byte page it is 16371 / 3 = 5457,
  // which is why the same header passes there.
  AddSecondary("ByLong", 4, 406);  // 1 + 401 + 4: above (1024 - 13) / 3
  header.RootPages[2] = 7;
  EXPECT_EQ(Verify(), 8961);
  EXPECT_EQ(Verify(16384), 0);
  std::vector<std::string> log;
  EXPECT_FALSE(RepairIndexHeader(header, slots, fields, 1024, 10, false,
                                 [&](const std::string& m) { log.push_back(m); }));
  // The message gives 402, the key size without the 4 bytes a non-unique key adds to its end.
  EXPECT_EQ(log, std::vector<std::string>{"Invalid key size of 402 for index ByLong, error fixed and index removed"});
  EXPECT_EQ(header.SecondaryIndexCount, 1);
  EXPECT_EQ(slots[1].Name, "ByName");
  EXPECT_TRUE(slots[2].IsEmpty());
  // The root page has to be cleared along with the slot, or an index added there later would start
  // out pointing at page 7.
  EXPECT_EQ(header.RootPages[2], 0u);
}

TEST_F(IndexHeaderCheck, FindingsAreLoggedAndMended) {
  AddSecondary("ByName", 1, 26);
  // Counts as a duplicate of "ByName" because the comparison ignores case and the trailing space.
  // Its key size is right for one integer field: 1 + 4 + 4 = 9.
  AddSecondary("byname ", 2, 9);
  slots[2].KeyFields[1] = 77;  // an unknown field; count says 1
  slots[2].KeyFieldCount = 2;
  header.FirstFreePage = 11;
  header.DataRootPages[1] = 99;
  slots[31].Name = "Text";
  std::vector<std::string> log;
  RepairIndexHeader(header, slots, fields, 1024, 10, false, [&](const std::string& m) { log.push_back(m); });
  // The order is part of what is checked: file-wide pointers first, then slots in ascending order.
  // Within slot 2 the rename comes first, so later messages already carry "_byname ". Removing
  // field 77 leaves one field, and that in turn makes the stored count of 2 wrong.
  std::vector<std::string> expected = {
      "Invalid free index page pointer, error fixed",
      "Invalid data root page pointer for index ByName, error fixed",
      "Duplicate index name for index byname , error fixed",
      "Invalid field number 77 in index _byname , error fixed and field removed from index",
      "Invalid key field count of 2 for index _byname , error fixed",
      "Invalid index definition for index Text, error fixed",
  };
  EXPECT_EQ(log, expected);
  EXPECT_EQ(slots[2].Name, "_byname ");
  EXPECT_EQ(slots[2].KeyFields[1], 0);
  EXPECT_EQ(slots[2].KeyFieldCount, 1);
  EXPECT_EQ(slots[31].Name, "Sys Text");
  EXPECT_EQ(header.FirstFreePage, 0u);
}

TEST_F(IndexHeaderCheck, WithoutSysTextVerificationFails) {
  slots[31] = TIndexDescriptor();
  EXPECT_EQ(Verify(), 8961);
}

TEST_F(IndexHeaderCheck, RemovingSlotTwoOfFiveMovesTheRestDown) {
  for (int i = 1; i <= 5; ++i) {
    AddSecondary("I" + std::to_string(i), 2, 9);
    header.RootPages[i] = 100 + i;
    header.DataRootPages[i] = 200 + i;
  }
  // Slots 3 to 5 move to 2 to 4, and both root arrays must shift with them. Otherwise I3, now in
  // slot 2, would open the tree of the removed index at page 102 instead of its own at 103.
  RemoveSecondaryIndexSlot(header, slots, 2);
  EXPECT_EQ(header.SecondaryIndexCount, 4);
  EXPECT_EQ(slots[2].Name, "I3");
  EXPECT_EQ(slots[4].Name, "I5");
  EXPECT_EQ(header.RootPages[2], 103u);
  EXPECT_EQ(header.DataRootPages[4], 205u);
  EXPECT_TRUE(slots[5].IsEmpty());
  EXPECT_EQ(header.RootPages[5], 0u);
}

// --- Pages ---------------------------------------------------------------------

std::vector<uint8_t> Key(const std::string& text, size_t size) {
  std::vector<uint8_t> k(size, 0);
  std::copy(text.begin(), text.end(), k.begin());
  return k;
}

// Builds a leaf from keys the caller passes in sorted order, numbering the records from 1000.
// InsertEntry places the key after entry pos and moves pos on to the new entry, whose number is
// 1-based. That is why the two calls after it address the entry just added and the next round
// appends.
TPageImage LeafOf(const TPageLayout& layout, const std::vector<std::vector<uint8_t>>& keys) {
  TPageImage p;
  p.Clear(layout);
  p.SetPageType(kPageLeaf);
  int pos = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    p.InsertEntry(keys[i].data(), pos);
    p.SetKeyPointer(pos, static_cast<uint32_t>(1000 + i));
    p.UpdateCompressionCounts(pos, true);
  }
  return p;
}

TEST(IndexPage, Capacity) {
  TPageImage p;
  p.Clear({26, false, false, kCompressNone});
  p.SetPageType(kPageInnerNode);
  // 1011 is a 1024-byte page less its 13-byte header. A node entry takes 26 + 4 + 4 = 34 bytes,
  // giving 29. A leaf entry has no subtree count and takes 30, giving 33.
  EXPECT_EQ(p.GetMaxKeys(1011), 29);
  p.SetPageType(kPageLeaf);
  EXPECT_EQ(p.GetMaxKeys(1011), 33);
  p.Clear({26, false, true, kCompressNone});
  p.SetPageType(kPageRootNode);
  EXPECT_EQ(p.GetMaxKeys(1011), 33) << "full-text nodes carry no subtree count";
}

TEST(IndexPage, DuplicateByteStoresTheSharedPrefixLength) {
  TPageLayout layout{8, true, false, kCompressDuplicateByte};
  TPageImage p = LeafOf(layout, {Key("ABCD", 8), Key("ABCE", 8)});
  EXPECT_EQ(p.GetPrefixLength(2), 3);
  std::vector<uint8_t> image(1024);
  p.Save(image.data(), 1024, "t");
  // Entry 1: d = 0, 8 key bytes, record; entry 2: d = 3, 5 key bytes, record.
  EXPECT_EQ(U16At(image, 11), (8 + 5) + (5 + 5));
  // Entries start at 13. The first takes 1 + 8 + 4 = 13 bytes, which puts the second one's prefix
  // byte at 26. Its first three key bytes can be restored only from the entry before it, so a page
  // has to be decoded in order.
  EXPECT_EQ(image[13], 0);
  EXPECT_EQ(image[14], 'A');
  EXPECT_EQ(U32At(image, 13 + 9), 1000u);
  EXPECT_EQ(image[26], 3);
  EXPECT_EQ(image[27], 'E');
  EXPECT_EQ(U32At(image, 27 + 5), 1001u);
  TPageImage back;
  back.Clear(layout);
  back.Load(image.data(), 1024, "t");
  ASSERT_EQ(back.GetKeyCount(), 2);
  EXPECT_EQ(std::vector<uint8_t>(back.GetKey(2), back.GetKey(2) + 8), Key("ABCE", 8));
}

TEST(IndexPage, TrailingByteKeepsTheSuffixOfANonUniqueKey) {
  TPageLayout layout{10, false, false, kCompressTrailingByte};
  std::vector<uint8_t> key = Key("AB", 10);  // body "AB" + 4 zeros, suffix 0
  TPageImage p = LeafOf(layout, {key});
  // The suffix is left out of the count. Counting zeros from the very end of the key would give 8
  // and lose the suffix.
  EXPECT_EQ(p.GetTrailingCount(1), 4);
  std::vector<uint8_t> image(1024);
  p.Save(image.data(), 1024, "t");
  // t, 2 body bytes, the 4 suffix bytes, the record number.
  EXPECT_EQ(U16At(image, 11), 1 + 2 + 4 + 4);
  EXPECT_EQ(image[13], 4);
  EXPECT_EQ(image[14], 'A');
  EXPECT_EQ(image[15], 'B');
  EXPECT_EQ(U32At(image, 16), 0u) << "the zero suffix is stored";
  EXPECT_EQ(U32At(image, 20), 1000u);
}

TEST(IndexPage, EveryCompressionRoundTrips) {
  std::mt19937 rng(7);
  for (uint8_t compression = 0; compression <= 3; ++compression) {
    for (bool unique : {true, false}) {
      // 3 is shorter than the 4-byte suffix of a non-unique key, and 300 allows trailing zero
      // counts above 255.
      for (uint16_t k : {3, 6, 20, 300}) {
        TPageLayout layout{k, unique, false, compression};
        std::vector<std::vector<uint8_t>> keys;
        for (int i = 0; i < 30; ++i) {
          std::vector<uint8_t> key(k, 0);
          size_t body = rng() % (k + 1);
          // Three letters and a random body length make shared prefixes and zero tails frequent.
          // Equal keys can occur too, so positions are later worked out from the sorted index, not
          // from the key.
          for (size_t j = 0; j < body; ++j) key[j] = uint8_t('a' + rng() % 3);
          keys.push_back(key);
        }
        std::sort(keys.begin(), keys.end());
        TPageImage p;
        p.Clear(layout);
        p.SetPageType(kPageRootLeaf);
        // Insert in a scrambled order at the sorted positions.
        std::vector<size_t> order(keys.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<size_t> placed;
        for (size_t idx : order) {
          // With 2 and 5 placed, index 4 gives pos 1: it is inserted after entry 1 and becomes
          // entry 2.
          int pos = static_cast<int>(std::lower_bound(placed.begin(), placed.end(), idx) - placed.begin());
          placed.insert(placed.begin() + pos, idx);
          p.InsertEntry(keys[idx].data(), pos);
          p.SetKeyPointer(pos, static_cast<uint32_t>(idx));
          p.UpdateCompressionCounts(pos, true);
        }
        // Delete a few, keeping the counts current.
        for (int pos : {1, 5, 12}) {
          // The counts are taken back while the entry is still on the page. The order is the
          // reverse of insertion, where the entry comes first.
          p.UpdateCompressionCounts(pos, false);
          // DeleteEntry gets a copy, so pos still names the deleted entry when the 0-based placed
          // list is brought into line.
          int at = pos;
          p.DeleteEntry(at);
          placed.erase(placed.begin() + pos - 1);
        }
        const uint32_t encoded = p.GetEncodedSize();
        p.RecalcEncodedSize();
        EXPECT_EQ(p.GetEncodedSize(), encoded) << "kept current by insert and delete";

        const size_t pageSize = 16384;
        std::vector<uint8_t> image(pageSize);
        p.Save(image.data(), pageSize, "t");
        TPageImage back;
        back.Clear(layout);
        back.Load(image.data(), pageSize, "t");
        ASSERT_EQ(back.GetKeyCount(), placed.size());
        for (size_t i = 0; i < placed.size(); ++i) {
          const int pos = static_cast<int>(i + 1);
          ASSERT_EQ(std::vector<uint8_t>(back.GetKey(pos), back.GetKey(pos) + k), keys[placed[i]])
              << int(compression) << " unique " << unique << " k " << k << " entry " << pos;
          EXPECT_EQ(back.GetKeyPointer(pos), placed[i]);
        }
        std::vector<uint8_t> again(pageSize);
        back.Save(again.data(), pageSize, "t");
        // Saving the loaded page must give identical bytes, so the encoding depends on the entries
        // and not on the order of inserts and deletes that led to them.
        EXPECT_EQ(again, image);
      }
    }
  }
}

TEST(IndexPage, NodeEntriesRoundTrip) {
  TPageLayout layout{5, true, false, kCompressNone};
  TPageImage p;
  p.Clear(layout);
  p.SetPageType(kPageRootNode);
  p.SetPriorPage(4);
  p.SetNextPage(6);
  int pos = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> k = Key(std::string(1, char('a' + i)), 5);
    p.InsertEntry(k.data(), pos);
    p.SetKeyPointer(pos, 10 + i);
    p.SetSubtreeKeyCount(pos, 100 + i);
  }
  EXPECT_EQ(p.GetTotalKeyCount(), 303u);
  // Counts strictly before entry 3: 100 + 101.
  EXPECT_EQ(p.SumSubtreeCountsBefore(3), 201u);
  std::vector<uint8_t> image(1024);
  p.Save(image.data(), 1024, "t");
  EXPECT_EQ(image[0], 0);
  EXPECT_EQ(U16At(image, 1), 3);
  EXPECT_EQ(U32At(image, 3), 4u);
  EXPECT_EQ(U32At(image, 7), 6u);
  // An uncompressed page stores 0 as its encoded size. Entries have a fixed 5 + 4 + 4 = 13 bytes,
  // so the second begins at 26.
  EXPECT_EQ(U16At(image, 11), 0);
  EXPECT_EQ(image[13 + 13], 'b');
  EXPECT_EQ(U32At(image, 13 + 13 + 5), 11u);
  EXPECT_EQ(U32At(image, 13 + 13 + 9), 101u);
  TPageImage back;
  back.Clear(layout);
  back.Load(image.data(), 1024, "t");
  EXPECT_EQ(back.GetTotalKeyCount(), 303u);
}

TEST(IndexPage, DamagedPagesAreRefused) {
  TPageLayout layout{8, false, false, kCompressFull};
  // The first entry has nothing to strip and takes 2 count bytes, 8 key bytes and 4 record bytes.
  // The second one's prefix count is thus at 13 + 14 and its trailing count at 13 + 15. Of the 8
  // key bytes the last 4 are suffix, so a trailing count of 7 reaches into it.
  TPageImage good = LeafOf(layout, {Key("ABCDEFGH", 8), Key("ABCDEFGX", 8)});
  std::vector<uint8_t> sound(1024);
  good.Save(sound.data(), 1024, "t");
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"page type 5", [](std::vector<uint8_t>& b) { b[0] = 5; }},
      {"encoded size beyond the payload", [](std::vector<uint8_t>& b) { test::PutU16At(b, 11, 2000); }},
      {"encoded size short of the entries", [](std::vector<uint8_t>& b) { test::PutU16At(b, 11, 20); }},
      {"more keys than bytes", [](std::vector<uint8_t>& b) { test::PutU16At(b, 1, 60000); }},
      {"prefix longer than the key", [](std::vector<uint8_t>& b) { b[13 + 14] = 9; }},
      {"trailing count into the suffix", [](std::vector<uint8_t>& b) { b[13 + 15] = 7; }},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so a refusal can be put down to that one change.
    std::vector<uint8_t> b = sound;
    c.damage(b);
    TPageImage p;
    p.Clear(layout);
    EXPECT_EQ(CodeOf([&] { p.Load(b.data(), 1024, "t"); }), 8965) << c.what;
  }
  // An uncompressed node claiming more entries than fit.
  std::vector<uint8_t> node(1024, 0);
  node[0] = kPageInnerNode;
  // An entry takes 8 + 4 + 4 = 16 bytes, so 1011 bytes hold 63 of them, not 100.
  test::PutU16At(node, 1, 100);
  TPageImage p;
  p.Clear({8, true, false, kCompressNone});
  EXPECT_EQ(CodeOf([&] { p.Load(node.data(), 1024, "t"); }), 8965);
  // A key size no descriptor may have.
  p.Clear({5000, true, false, kCompressNone});
  test::PutU16At(node, 1, 1);
  EXPECT_EQ(CodeOf([&] { p.Load(node.data(), 1024, "t"); }), 8965);
}

TEST(IndexPage, StaleCountsAreRefusedRatherThanWritten) {
  TPageLayout layout{8, true, false, kCompressDuplicateByte};
  TPageImage p = LeafOf(layout, {Key("ABCD", 8), Key("ABCE", 8)});
  std::vector<uint8_t> other = Key("XYZ", 8);
  // The stored prefix length is still 3. Written that way, the entry would drop "XYZ" and load
  // again as "ABC" followed by zeros, so Save has to compare the counts with the keys and refuse.
  p.SetKey(other.data(), 2);  // counts not updated
  std::vector<uint8_t> image(1024);
  EXPECT_EQ(CodeOf([&] { p.Save(image.data(), 1024, "t"); }), 8965);
}

}  // namespace
}  // namespace brdb
