// Hostile index pages under every layout a descriptor can name, and a
// hostile index header with its descriptor area.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/storage/index_file_format.h"
#include "fuzz/fuzz_reach.h"

// Feeds one input to two decoders in turn: first as an index page under a layout built from its
// leading eight bytes, then, if long enough, as an index header with descriptors. An engine error
// from loading or verifying is an accepted outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  using namespace brdb;
  if (size < 8) return 0;
  // The first bytes choose the layout and the page size.
  TPageLayout layout;
  layout.KeySize = static_cast<uint16_t>(data[0] | (data[1] << 8));
  layout.Unique = data[2] & 1;
  layout.FullText = data[2] & 2;
  layout.Compression = data[3] & 3;
  // Gives 14 to 16397 bytes: 0xFF 0xFF is 65535, whose remainder 16383 plus 14 makes 16397.
  const size_t pageSize = 14 + ((data[4] | (data[5] << 8)) % 16384);
  data += 8;
  size -= 8;

  std::vector<uint8_t> page(pageSize, 0);
  // A short input leaves the page's tail zero; a long one is cut at the page size.
  std::copy(data, data + std::min(size, pageSize), page.begin());
  TPageImage p;
  p.Clear(layout);
  try {
    p.Load(page.data(), pageSize, "fuzz");
    fuzzreach::Reached();
    std::vector<uint8_t> again(pageSize);
    p.Save(again.data(), pageSize, "fuzz");
    for (int i = 1; i <= p.GetKeyCount() && !p.IsNode(); ++i) p.UpdateCompressionCounts(i, true);
    p.GetTotalKeyCount();
    p.IsOverflowing(pageSize - kPageHeaderSize);
  } catch (const EBRDBEngineError&) {
  }

  // Starts from the same bytes as the page, not after them.
  if (size >= kIndexHeaderSize + kIndexDescriptorAreaSize) {
    TIndexHeader header = TIndexHeader::Decode(data);
    auto slots = DecodeDescriptorArea(data + kIndexHeaderSize);
    std::vector<TFieldDefinition> fields(3);
    for (int i = 0; i < 3; ++i) {
      fields[i].FieldNumber = static_cast<uint16_t>(i + 1);
      fields[i].DataType = static_cast<uint8_t>(1 + i);
      fields[i].Size = 20;
    }
    try {
      VerifyIndexHeader(header, slots, fields, 1024, 100, "fuzz");
    } catch (const EBRDBEngineError&) {
    }
    // Runs even when verification threw, and outside any try, so an exception here ends the run.
    RepairIndexHeader(header, slots, fields, 1024, 100, false, nullptr);
  }
  return 0;
}
