// The engine's public face: the text and path helpers the engine's users
// share with it (UTF-8 cuts, short-text and name comparisons, path
// delimiters, the in-memory database's name).
#pragma once

#include "engine/foundation/os_services.h"       // CompareShortText, locale casing
#include "engine/foundation/path_helpers.h"      // NormalizePathDelimiters, IsMemoryDatabase, ...
#include "engine/foundation/utf8.h"              // ShortText, Utf
