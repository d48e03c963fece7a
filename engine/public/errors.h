// The engine's public face: engine errors and their codes.
#pragma once

#include "engine/foundation/engine_error.h"        // EBRDBEngineError, RaiseEngineError
#include "engine/foundation/engine_error_codes.h"  // BRDB_* codes
