// What a data provider asks a dataset to apply, and how the handler of one
// change answers.
#pragma once

#include <cstdint>

namespace brask::data {

enum class TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };

// uaFail: the change failed; uaAbort: stop silently; uaSkip: leave this
// change; uaRetry: try it again; uaApplied: the handler applied it.
enum class TUpdateAction : uint8_t { uaFail = 0, uaAbort = 1, uaSkip = 2, uaRetry = 3, uaApplied = 4 };

// Fields' part in the changes a provider applies.
enum TProviderFlag : uint8_t { pfInUpdate = 1, pfInWhere = 2, pfInKey = 4, pfHidden = 8 };
using TProviderFlags = uint8_t;

}  // namespace brask::data
