// The engine's public face: the text and path helpers the engine's users
// share with it (UTF-8 cuts, short-text and name comparisons, path
// delimiters, the in-memory database's name) and byte sets written as
// text ("a-z0-9"), the form the full-text word and separator characters
// take (StringToCharSet, TCharSet).
#pragma once

#include "engine/foundation/os_services.h"       // CompareShortText, locale casing
#include "engine/foundation/path_helpers.h"      // NormalizePathDelimiters, IsMemoryDatabase, ...
#include "engine/foundation/string_helpers.h"    // TCharSet, StringToCharSet, CharSetToString
#include "engine/foundation/utf8.h"              // ShortText, Utf
