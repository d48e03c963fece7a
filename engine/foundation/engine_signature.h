// The engine signature constant: a fixed text of exactly 10 characters that
// every live engine object carries (TSafeObject) and whose MD5 digest is
// stamped into every table file header, database backup and remote message.
// All of these places must use this one value; changing it makes existing
// files unreadable.
#pragma once

#include <string_view>

namespace brdb {

inline constexpr std::string_view kEngineSignature = "BRDBENGINE";
static_assert(kEngineSignature.size() == 10);

}  // namespace brdb
