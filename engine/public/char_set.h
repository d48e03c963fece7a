// The engine's public face: byte sets written as text ("a-z0-9"), the
// form the full-text word and separator characters take (StringToCharSet,
// TCharSet). Apart from text.h because the SQL engine's own TCharSet (a
// bit set of the query model) cannot meet this one in a source file, so
// only the sources that need it include it.
#pragma once

#include "engine/foundation/string_helpers.h"
