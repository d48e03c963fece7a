// A compound document (the structured-storage container of Excel 97-2003
// workbooks) written by our own small writer: version 3, 512-byte
// sectors, one root storage holding the given streams, no mini stream.
//
// Layout: the header, each stream's sectors in order, the directory, the
// allocation table (FAT) and, for files above about 7 MB, the sectors
// that list further FAT sectors (DIFAT). Every size is known before the
// first byte is written, so the file is written front to back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export/byte_sink.h"

namespace brask::exchange {

struct CompoundStream {
  std::string Name;                      // ASCII, 1..31 characters
  std::vector<std::string_view> Chunks;  // the stream's bytes, in order
};

// The class id a root storage of an Excel workbook carries.
extern const uint8_t kExcelWorkbookClassId[16];

// Writes the document to sink (without finishing it). REQUIRES: every
// stream holds at least 4096 bytes (smaller ones would belong in the mini
// stream, which this writer does not make) and less than 4 GiB; names
// distinct. Throws ExchangeError otherwise, or when the sink fails.
void WriteCompoundFile(ByteSink& sink, const std::vector<CompoundStream>& streams,
                       const uint8_t rootClassId[16]);

}  // namespace brask::exchange
