/*
 * Stores the full-text parameters in linked pages of the index file and reads them back. Writing
 * first cuts the parameters into page images, then gathers page numbers from the slot's present
 * chain and from new allocations, and fills and links the pages before the slot's root is set.
 * Reading runs a TChainReader over the chain, which copies one page at a time and moves on when
 * the next value does not fit. Both sides must apply the same page-break rule and the same order
 * of values.
 */
#include "engine/cursor/text_params_chain.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/format_io.h"
#include "engine/storage/index_file.h"

namespace brdb {

namespace {

constexpr uint32_t kCharSetBytes = 32;
constexpr int kFetchAttempts = 3;

[[noreturn]] void Corrupt(const std::string& table) { RaiseEngineError(BRDB_INDEXCORRUPT, table); }

using fmt::GetU32;
using fmt::PutU32;

// Page number of the full-text slot, pinned; nullptr when the cache could
// not hand it out.
TPage* FetchTextPage(TIndexFile& index, uint32_t number) {
  // A false answer from GetBuffer is taken as a request to try again, up to kFetchAttempts times.
  // The caller releases the page it gets.
  TBuffer* buffer = nullptr;
  for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
    if (index.GetBuffer(nullptr, static_cast<int32_t>(kFullTextIndexSlot), static_cast<int32_t>(number), false,
                        TReadDirection::None, buffer)) {
      return static_cast<TPage*>(buffer);
    }
  }
  return nullptr;
}

// Page numbers start at 1; 0 ends a chain and therefore fails this test.
bool InFile(TIndexFile& index, uint32_t number) {
  return number >= 1 && number <= static_cast<uint32_t>(index.GetBufferCount());
}

// Walks the stream page by page.
class TChainReader {
 public:
  TChainReader(TIndexFile& index, const std::string& table)
      : index_(index), table_(table), payload_(index.PayloadSize()) {}

  // Must come before any read: Read takes for granted that data_ holds payload_ bytes.
  void Start(uint32_t first) { Load(first); }

  uint32_t ReadU32() {
    uint8_t b[4];
    Read(b, 4);
    return GetU32(b);
  }
  // A length-prefixed value of at most the page data size.
  uint32_t ReadLength() {
    const uint32_t n = ReadU32();
    // Checked before the caller allocates, so a damaged length cannot ask for more than one page's
    // worth of memory.
    if (n > 0x7FFFFFFFu || n > payload_) Corrupt(table_);
    return n;
  }
  void Read(uint8_t* out, size_t n) {
    if (n > payload_) Corrupt(table_);
    // Mirrors the writer's page break. With a payload of 100 and pos_ at 98, a 4-byte value finds
    // 2 bytes left, so the next page is loaded and read from 0. A zero-length value never changes
    // the page.
    if (payload_ - pos_ < n) {
      if (next_ == 0) Corrupt(table_);
      Load(next_);
    }
    if (n > 0) std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
  }

 private:
  void Load(uint32_t number) {
    // Refusing a page already seen ends a chain that loops back on itself.
    if (!InFile(index_, number) || std::find(seen_.begin(), seen_.end(), number) != seen_.end()) Corrupt(table_);
    seen_.push_back(number);
    TPage* page = FetchTextPage(index_, number);
    if (page == nullptr) Corrupt(table_);
    const bool isData = page->GetPageType() == kPageData;
    if (isData) {
      data_ = page->RawData();
      next_ = page->GetNextPage();
    }
    // The bytes and the link were copied above, so the page can be released before Corrupt throws;
    // otherwise it would stay pinned.
    TBufferedFile::ReleaseBuffer(page);
    if (!isData) Corrupt(table_);
    // Brings the copy to exactly payload_ bytes, the size against which Read checks its bounds.
    data_.resize(payload_, 0);
    pos_ = 0;
  }

  TIndexFile& index_;
  const std::string& table_;
  const size_t payload_;
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
  uint32_t next_ = 0;
  std::vector<uint32_t> seen_;
};

// The pages of the slot's present chain, as far as they are sound data
// pages visited once.
std::vector<uint32_t> PresentChain(TIndexFile& index) {
  std::vector<uint32_t> pages;
  uint32_t number = index.GetDataRootPage(kFullTextIndexSlot);
  // Damage ends the list instead of raising, since the pages are about to be overwritten anyway. A
  // slot without a chain gives an empty list.
  while (InFile(index, number) && std::find(pages.begin(), pages.end(), number) == pages.end()) {
    TPage* page = FetchTextPage(index, number);
    if (page == nullptr) break;
    const bool isData = page->GetPageType() == kPageData;
    const uint32_t next = page->GetNextPage();
    TBufferedFile::ReleaseBuffer(page);
    if (!isData) break;
    pages.push_back(number);
    number = next;
  }
  return pages;
}

}  // namespace

// Needs pageDataSize to be at least 32, the largest value written uncut. There is at least one
// page in the result, even without stop words.
std::vector<std::vector<uint8_t>> EncodeTextParamsPages(const TTextIndexParams& params, size_t pageDataSize) {
  std::vector<std::vector<uint8_t>> pages(1, std::vector<uint8_t>(pageDataSize, 0));
  size_t pos = 0;
  auto put = [&](const uint8_t* bytes, size_t n) {
    if (pageDataSize - pos < n) {
      pages.emplace_back(pageDataSize, 0);
      pos = 0;
    }
    if (n > 0) std::memcpy(pages.back().data() + pos, bytes, n);
    pos += n;
  };
  auto putU32 = [&](uint32_t v) {
    uint8_t b[4];
    PutU32(b, v);
    put(b, 4);
  };
  putU32(static_cast<uint32_t>(params.StopWords.size()));
  for (const std::string& w : params.StopWords) {
    // The cut length is also the one stored, so the reader stays in step with the stream.
    const size_t n = std::min(w.size(), pageDataSize);
    putU32(static_cast<uint32_t>(n));
    put(reinterpret_cast<const uint8_t*>(w.data()), n);
  }
  putU32(kCharSetBytes);
  put(params.SpaceChars.data(), kCharSetBytes);
  putU32(kCharSetBytes);
  put(params.IncludeChars.data(), kCharSetBytes);
  return pages;
}

TTextIndexParams ReadTextParamsChain(TIndexFile& index, uint32_t firstPage, const std::string& table) {
  if (index.PayloadSize() < 4) Corrupt(table);
  TChainReader r(index, table);
  r.Start(firstPage);
  TTextIndexParams params;
  const uint32_t count = r.ReadU32();
  // Bounds the loop before any word is read.
  if (count > kMaxTextWordCount) Corrupt(table);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = r.ReadLength();
    std::string w(n, '\0');
    r.Read(reinterpret_cast<uint8_t*>(w.data()), n);
    params.StopWords.push_back(std::move(w));
  }
  for (TTextCharSet* set : {&params.SpaceChars, &params.IncludeChars}) {
    // The set has room for exactly this many bytes, so no other length is accepted.
    if (r.ReadLength() != kCharSetBytes) Corrupt(table);
    r.Read(set->data(), kCharSetBytes);
  }
  return params;
}

void WriteTextParamsChain(TIndexFile& index, const TTextIndexParams& params, const std::string& table) {
  const size_t payload = index.PayloadSize();
  // At least 36 bytes: a length and a character set together.
  if (payload < 4 + kCharSetBytes) Corrupt(table);
  const std::vector<std::vector<uint8_t>> images = EncodeTextParamsPages(params, payload);
  const std::vector<uint32_t> present = PresentChain(index);
  // Page numbers first (reused, then new), so that every page can name
  // its successor when it is filled.
  std::vector<uint32_t> numbers;
  // With three images and two present pages, both are reused and one is allocated.
  for (size_t i = 0; i < images.size(); ++i) {
    if (i < present.size()) {
      numbers.push_back(present[i]);
      continue;
    }
    TPage* page = index.AllocatePage(static_cast<int32_t>(kFullTextIndexSlot));
    page->SetPageType(kPageData);
    page->UseFullSize(payload);
    page->TBuffer::Dirty = true;
    numbers.push_back(static_cast<uint32_t>(page->Number));
    TBufferedFile::ReleaseBuffer(page);
  }
  for (size_t i = 0; i < images.size(); ++i) {
    TPage* page = FetchTextPage(index, numbers[i]);
    if (page == nullptr) Corrupt(table);
    page->SetPageType(kPageData);
    page->UseFullSize(payload);
    std::copy(images[i].begin(), images[i].end(), page->RawData().begin());
    // For pages 5, 9 and 12, page 9 gets prior 5 and next 12. The ends get 0, where the reader
    // stops.
    page->SetPriorPage(i == 0 ? 0 : numbers[i - 1]);
    page->SetNextPage(i + 1 < numbers.size() ? numbers[i + 1] : 0);
    page->TBuffer::Dirty = true;
    TBufferedFile::ReleaseBuffer(page);
  }
  // The last page in use already has 0 as its successor, so the new chain no longer leads to the
  // pages freed here.
  for (size_t i = images.size(); i < present.size(); ++i)
    index.FreePage(present[i], static_cast<int32_t>(kFullTextIndexSlot));
  // Set once all pages are filled and linked; numbers has at least one element because the encoder
  // returns at least one page.
  index.SetDataRootPage(kFullTextIndexSlot, numbers.front());
  index.SetHeaderChanged();
}

}  // namespace brdb
