/*
 * Streams become directory entries and sector numbers first, then bytes go to the sink in one
 * forward pass. Sector 0 is the one right after the 512-byte header; streams come first, then
 * directory, allocation table and the sectors listing further table sectors. That order must match
 * the start numbers computed beforehand, since nothing is patched later. Checks on names and sizes
 * throw before the first write, so a refused stream leaves the sink untouched. The chunk views are
 * read twice, once to add up sizes and once to write, so their bytes must stay alive and unchanged
 * during the call.
 */
#include "platform/export/compound_file.h"

#include <algorithm>
#include <cstring>

namespace brask::exchange {

const uint8_t kExcelWorkbookClassId[16] = {0x20, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

namespace {

constexpr uint32_t kSectorSize = 512;
// One table sector describes 128 sectors, or 64 KiB of file.
constexpr uint32_t kEntriesPerFatSector = kSectorSize / 4;  // 128
// The list begins at byte 76 of the header and 109 four-byte numbers fill it exactly to 512. They
// cover 109 * 128 = 13952 sectors, 7143424 bytes; beyond that DIFAT sectors are needed.
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
// Same value as kFreeSect but a different meaning: this one marks a missing link between directory
// entries, the other an unused sector.
constexpr uint32_t kNoStream = 0xFFFFFFFF;

// Stores the low 16 bits with the low byte first, whatever the machine's own order: 0xFFFE becomes
// FE FF. The string must already reach past at + 1, as nothing here grows it.
void Put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, v & 0xFFFF);
  Put16(s, at + 2, v >> 16);
}

// Rounds up to whole sectors: 4096 bytes take 8, 4097 take 9. The sum is done in 64 bits so that
// sizes just under 4 GiB do not wrap.
uint32_t SectorsFor(uint64_t bytes) { return static_cast<uint32_t>((bytes + kSectorSize - 1) / kSectorSize); }

// Left, Right and Child are indexes into the entries vector, which are also the positions of the
// entries in the written directory. Reordering the vector after linking would break the tree.
struct Entry {
  std::string Name;
  uint8_t Type = 0;  // 2 stream, 5 root
  uint32_t Left = kNoStream, Right = kNoStream, Child = kNoStream;
  uint32_t Start = kEndOfChain;
  uint64_t Size = 0;
};

// Directory order: shorter names first, then by upper-case code units.
bool NameLess(const std::string& a, const std::string& b) {
  // Length decides before any letter does, so "Z" sorts before "AA". Readers search the tree by
  // this rule, and a plain alphabetical order would make them miss streams.
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return x < y;
  }
  return false;
}

// Links sorted entry numbers [lo, hi) into a balanced tree; returns its
// root. Every node is black: readers walk the tree and need no colours.
uint32_t BuildTree(std::vector<Entry>& entries, const std::vector<uint32_t>& sorted, size_t lo, size_t hi) {
  if (lo >= hi) return kNoStream;
  // The middle entry becomes the root and the halves its subtrees: of three sorted entries, number
  // 1 is the root with 0 and 2 below it. An empty range gives kNoStream, which ends a branch.
  const size_t mid = lo + (hi - lo) / 2;
  Entry& e = entries[sorted[mid]];
  e.Left = BuildTree(entries, sorted, lo, mid);
  e.Right = BuildTree(entries, sorted, mid + 1, hi);
  return sorted[mid];
}

// Fills one 128-byte slot. The slot must be zeroed beforehand: the name's terminator and the
// fields not set here rely on it. A name of 31 characters takes 62 bytes and its terminator the
// last two of the 64 reserved.
void PutEntry(std::string& out, size_t at, const Entry& e, const uint8_t* classId) {
  // Name as UTF-16LE with its terminating zero; its length counts bytes.
  for (size_t i = 0; i < e.Name.size(); ++i) Put16(out, at + 2 * i, static_cast<unsigned char>(e.Name[i]));
  // "Root Entry" has 10 characters, so 22 is stored.
  Put16(out, at + 64, static_cast<uint32_t>(2 * (e.Name.size() + 1)));
  out[at + 66] = static_cast<char>(e.Type);
  out[at + 67] = 1;  // black
  Put32(out, at + 68, e.Left);
  Put32(out, at + 72, e.Right);
  Put32(out, at + 76, e.Child);
  if (classId) std::memcpy(out.data() + at + 80, classId, 16);
  Put32(out, at + 116, e.Start);
  // Sizes of 4 GiB and more were refused earlier, so the low half holds the full size and the high
  // half below is 0.
  Put32(out, at + 120, static_cast<uint32_t>(e.Size));
  Put32(out, at + 124, 0);
}

// An unused slot still needs its links set, because the zeros already there would point to entry
// 0, the root.
void PutEmptyEntry(std::string& out, size_t at) {
  Put32(out, at + 68, kNoStream);
  Put32(out, at + 72, kNoStream);
  Put32(out, at + 76, kNoStream);
}

}  // namespace

void WriteCompoundFile(ByteSink& sink, const std::vector<CompoundStream>& streams, const uint8_t rootClassId[16]) {
  // The root takes index 0, so streams[i] is always entries[i + 1]; the writing loop below depends
  // on this.
  std::vector<Entry> entries(1);
  entries[0].Name = "Root Entry";
  entries[0].Type = 5;
  uint32_t streamSectors = 0;
  for (const CompoundStream& s : streams) {
    Entry e;
    e.Name = s.Name;
    e.Type = 2;
    for (std::string_view c : s.Chunks) e.Size += c.size();
    if (e.Name.empty() || e.Name.size() > 31) throw ExchangeError("A stream name must have 1 to 31 characters");
    if (e.Size < kMiniStreamCutoff) throw ExchangeError("Stream " + e.Name + " is shorter than 4096 bytes");
    if (e.Size >= (uint64_t{1} << 32)) throw ExchangeError("Stream " + e.Name + " is larger than 4 GiB");
    // Two names are equal when neither sorts before the other, so "Book" and "BOOK" clash. The
    // root is among the entries compared, so a stream cannot be called "Root Entry" either.
    for (const Entry& other : entries)
      if (!NameLess(other.Name, e.Name) && !NameLess(e.Name, other.Name))
        throw ExchangeError("Stream " + e.Name + " is named twice");
    // Streams lie back to back: one of 5000 bytes starts at sector 0 and takes 10, so the next
    // starts at 10.
    e.Start = streamSectors;
    streamSectors += SectorsFor(e.Size);
    entries.push_back(std::move(e));
  }
  std::vector<uint32_t> sorted;
  // Sorts indexes rather than entries, which keeps the entries in stream order. With no streams
  // the list is empty and the root's Child becomes kNoStream.
  for (uint32_t i = 1; i < entries.size(); ++i) sorted.push_back(i);
  std::sort(sorted.begin(), sorted.end(),
            [&](uint32_t a, uint32_t b) { return NameLess(entries[a].Name, entries[b].Name); });
  entries[0].Child = BuildTree(entries, sorted, 0, sorted.size());

  // Sector counts: the FAT must describe every sector, its own and the
  // DIFAT's included, so grow both until they cover the total.
  const uint32_t dirSectors = SectorsFor(uint64_t{entries.size()} * 128);
  uint32_t fatSectors = 0, difatSectors = 0;
  // Adding table sectors raises the total they must cover, so the counts are recomputed until they
  // hold. With 200 stream sectors and 1 for the directory, 201 needs 2 table sectors; the total is
  // then 203, which still needs 2, and the loop ends.
  while (true) {
    const uint64_t total = uint64_t{streamSectors} + dirSectors + fatSectors + difatSectors;
    const uint32_t needFat = static_cast<uint32_t>((total + kEntriesPerFatSector - 1) / kEntriesPerFatSector);
    // The header lists the first 109 and each DIFAT sector 127 more, rounded up: 109 table sectors
    // need none, 110 need one, 237 need two.
    const uint32_t needDifat =
        needFat > kHeaderDifatEntries ? (needFat - kHeaderDifatEntries + 126) / 127 : 0;
    if (needFat == fatSectors && needDifat == difatSectors) break;
    fatSectors = std::max(fatSectors, needFat);
    difatSectors = std::max(difatSectors, needDifat);
  }
  const uint32_t dirStart = streamSectors;
  const uint32_t fatStart = dirStart + dirSectors;
  const uint32_t difatStart = fatStart + fatSectors;

  // Header.
  std::string header(kSectorSize, '\0');
  static const unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(header.data(), kMagic, 8);
  Put16(header, 24, 0x003E);  // minor version
  Put16(header, 26, 0x0003);  // major version: 512-byte sectors
  Put16(header, 28, 0xFFFE);  // little-endian
  Put16(header, 30, 9);       // sector size 2^9
  Put16(header, 32, 6);       // mini sector size 2^6
  Put32(header, 44, fatSectors);
  Put32(header, 48, dirStart);
  Put32(header, 56, kMiniStreamCutoff);
  Put32(header, 60, kEndOfChain);  // no mini FAT
  Put32(header, 64, 0);
  Put32(header, 68, difatSectors ? difatStart : kEndOfChain);
  Put32(header, 72, difatSectors);
  for (uint32_t i = 0; i < kHeaderDifatEntries; ++i)
    Put32(header, 76 + 4 * i, i < fatSectors ? fatStart + i : kFreeSect);
  sink.Write(header);

  // Streams, each padded to whole sectors.
  for (size_t i = 0; i < streams.size(); ++i) {
    for (std::string_view c : streams[i].Chunks) sink.Write(c);
    const uint64_t size = entries[i + 1].Size;
    // A stream of 5000 bytes fills 10 sectors, 5120 bytes, so 120 zeros follow it. Without them
    // the next stream would not begin on its computed sector.
    const uint64_t pad = uint64_t{SectorsFor(size)} * kSectorSize - size;
    if (pad) sink.Write(std::string(static_cast<size_t>(pad), '\0'));
  }

  // Directory.
  std::string dir(size_t{dirSectors} * kSectorSize, '\0');
  // A sector holds four entries. With a root and one stream the last two slots are filled as empty
  // ones.
  for (size_t i = 0; i < dirSectors * 4u; ++i) {
    if (i < entries.size())
      PutEntry(dir, i * 128, entries[i], i == 0 ? rootClassId : nullptr);
    else
      PutEmptyEntry(dir, i * 128);
  }
  sink.Write(dir);

  // Allocation table, written sector by sector.
  const uint64_t fatEntries = uint64_t{fatSectors} * kEntriesPerFatSector;
  std::string fat(kSectorSize, '\0');
  // Gives the table value of a sector: the following sector or kEndOfChain within the directory's
  // chain, a marker for table and DIFAT sectors, and kFreeSect past the end. Table sectors form no
  // chain; they are found through the DIFAT list.
  auto next_of = [&](uint32_t sector) -> uint32_t {
    if (sector < streamSectors) {
      for (size_t i = 1; i < entries.size(); ++i) {
        const uint32_t last = entries[i].Start + SectorsFor(entries[i].Size) - 1;
        if (sector >= entries[i].Start && sector <= last) return sector == last ? kEndOfChain : sector + 1;
      }
    }
    if (sector >= dirStart && sector < fatStart) return sector + 1 == fatStart ? kEndOfChain : sector + 1;
    if (sector >= fatStart && sector < difatStart) return kFatSect;
    if (sector >= difatStart && sector < difatStart + difatSectors) return kDifSect;
    return kFreeSect;
  };
  // Streams are few; walk them in step with the sectors instead of asking
  // next_of for each of a large stream's sectors.
  size_t stream = 1;
  // The stream index moves forward only, and stays within entries because the last stream ends
  // exactly at streamSectors. The one 512-byte buffer is reused: all 128 slots are overwritten
  // before each write.
  for (uint64_t s = 0; s < fatEntries; ++s) {
    uint32_t value;
    const uint32_t sector = static_cast<uint32_t>(s);
    if (sector < streamSectors) {
      while (sector >= entries[stream].Start + SectorsFor(entries[stream].Size)) ++stream;
      const uint32_t last = entries[stream].Start + SectorsFor(entries[stream].Size) - 1;
      value = sector == last ? kEndOfChain : sector + 1;
    } else {
      value = next_of(sector);
    }
    Put32(fat, (s % kEntriesPerFatSector) * 4, value);
    if (s % kEntriesPerFatSector == kEntriesPerFatSector - 1) sink.Write(fat);
  }

  // DIFAT sectors: 127 FAT sector numbers each, then the next DIFAT sector.
  uint32_t listed = kHeaderDifatEntries;
  for (uint32_t d = 0; d < difatSectors; ++d) {
    std::string sector(kSectorSize, '\0');
    for (uint32_t k = 0; k < 127; ++k, ++listed)
      Put32(sector, 4 * k, listed < fatSectors ? fatStart + listed : kFreeSect);
    Put32(sector, 508, d + 1 < difatSectors ? difatStart + d + 1 : kEndOfChain);
    sink.Write(sector);
  }
}

}  // namespace brask::exchange
