// The reply of a remote cursor's full-text parameters request: u32 stop
// word count, the words (texts), then the separator set and the word
// character set (32 bytes each). Public for the fuzz target.
#pragma once

#include "engine/cursor/full_text_words.h"
#include "engine/foundation/locale_string_list.h"
#include "engine/storage/remote_params.h"

namespace brdb {

// Fills the three parameters only when the whole reply fits: BRDB_UNCOMPRESS for a
// count above 65535 or above what the bytes left can hold, or a set that
// is not 32 bytes. stopWords keeps its locale; words are cut to 60 bytes.
void ReadRemoteTextIndexParams(TRemoteParamReader& reply, TLocaleStringList& stopWords, TTextCharSet& spaceChars,
                               TTextCharSet& includeChars);

}  // namespace brdb
