// The stored header of a table's data or index file as named values, for
// the tools that show a table's files to a person (`brdb dump-header`):
// the header is decoded here, beside its layout, so that no tool names a
// file-layout header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brdb {

// Bytes of a data or index file's header.
inline constexpr size_t kTableFileHeaderBytes = 512;

enum class TTableFileKind { Data, Index };

// One field of a header: its name and its value as text.
using THeaderField = std::pair<std::string, std::string>;

// The fields of the header in image (at least kTableFileHeaderBytes bytes;
// BRDB_HEADERCORRUPT otherwise), in the order the header holds them. An
// index file lists its used root pages one by one ("root <slot>").
// Nothing is checked beyond the length: a damaged header shows as it is.
std::vector<THeaderField> DescribeTableFileHeader(const uint8_t* image, size_t size, TTableFileKind kind);

}  // namespace brdb
