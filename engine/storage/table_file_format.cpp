/*
 * Decides from a header's version and digest whether a table file may be used, testing the version
 * first.
 */
#include "engine/storage/table_file_format.h"

#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"

namespace brdb {

void CheckTableFileIdentity(uint8_t version, const TDigest16& digest, const TDigest16& currentDigest,
                            const TDigest16& defaultDigest, const std::string& table) {
  if (version != kTableFileVersion) {
    // Version 5 raises BRDB_OLDVERSION, version 7 BRDB_BADSIGNATURE.
    RaiseEngineError(version < kTableFileVersion ? BRDB_OLDVERSION : BRDB_BADSIGNATURE, table);
  }
  if (digest != currentDigest && digest != defaultDigest) RaiseEngineError(BRDB_BADSIGNATURE, table);
}

}  // namespace brdb
