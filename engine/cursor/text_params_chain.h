// The full-text parameters of a table as its index file stores them: a
// chain of data pages (page type 4) whose first page is the data root of
// the full-text slot (31).
//
// The chain is one byte stream running from page to page: u32 number of
// stop words; per stop word a u32 length N and N bytes; u32 32 and the
// 32 bytes of the separator set; u32 32 and the 32 bytes of the word
// character set (all little-endian). No value is split over two pages:
// when the room left on a page is smaller than the next value, the value
// starts on the next page of the chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/full_text_words.h"

namespace brdb {

class TIndexFile;

struct TTextIndexParams {
  std::vector<std::string> StopWords;
  TTextCharSet SpaceChars{};
  TTextCharSet IncludeChars{};
};

// Reads the chain that starts at firstPage (non-zero). Every page must be
// a data page inside the file, visited once; a length larger than the page
// data size, a value that does not fit and has no next page, or a chain
// that runs out before the stream ends raises BRDB_INDEXCORRUPT naming table.
TTextIndexParams ReadTextParamsChain(TIndexFile& index, uint32_t firstPage, const std::string& table);

// Writes params as the full-text slot's chain: the pages of the chain the
// slot already has are reused in order (as far as they are sound data
// pages), further pages allocated, surplus ones freed; the slot's data
// root names the first page. Stop words longer than a page's data are cut
// to it. REQUIRES: the caller may write the index file.
void WriteTextParamsChain(TIndexFile& index, const TTextIndexParams& params, const std::string& table);

// The stream of params, cut into pages of pageDataSize bytes; public for
// the fuzz target and tests.
std::vector<std::vector<uint8_t>> EncodeTextParamsPages(const TTextIndexParams& params, size_t pageDataSize);

}  // namespace brdb
