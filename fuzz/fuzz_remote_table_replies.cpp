// Hostile replies to the database-level and table requests of a remote
// session: table names, backup information and full-text parameters must
// be read or refused with an engine error, never overrun or allocate what
// the reply cannot hold.
#include <cstddef>
#include <cstdint>

#include "engine/cursor/remote_text_params.h"
#include "engine/foundation/engine_error.h"
#include "engine/storage/database_remote.h"
#include "engine/storage/remote_params.h"
#include "fuzz/fuzz_reach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  using namespace brdb;
  if (size < 1) return 0;
  // The first byte picks the reader.
  const uint8_t which = data[0] % 3;
  TRemoteParamReader reply(data + 1, size - 1);
  try {
    if (which == 0) {
      std::vector<std::string> names;
      ReadRemoteNameList(reply, names);
    } else if (which == 1) {
      ReadRemoteBackupInfo(reply);
    } else {
      TLocaleStringList words;
      TTextCharSet spaces{}, include{};
      ReadRemoteTextIndexParams(reply, words, spaces, include);
    }
    fuzzreach::Reached();
  } catch (const EBRDBEngineError&) {
  }
  return 0;
}
