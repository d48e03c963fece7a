// The XML replies of the login-then-send gateway, read into name/value
// pairs by a small bounded reader of our own (no DTD, no external
// entities, no recursion).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brask::sms {

using XmlPairs = std::vector<std::pair<std::string, std::string>>;

// At most this many pairs are read; the rest of the reply is ignored.
inline constexpr size_t kMaxXmlPairs = 10;

// Reads the reply from the start, in document order:
// - each attribute of a start tag or empty-element tag gives a pair (the
//   attribute's name in lower case, its value);
// - each run of text and each CDATA section gives a pair (the name of the
//   element holding it, in lower case; the text as it stands, entities
//   resolved); text made of white space only, and text outside every
//   element, gives none.
// Comments, processing instructions and the document type are skipped
// (an internal subset's entities are not defined). Reading stops at the
// tenth pair, at the end of the reply or at the first thing that is not
// well formed (an unknown entity, a stray "<", an end tag that closes
// another element, an unfinished tag): the pairs read up to there stay.
// Names compare in ASCII: "STATUS" is "status".
XmlPairs ParseXmlReply(std::string_view reply);

// The value of the first pair with this name, "" when there is none.
std::string XmlPairValue(const XmlPairs& pairs, std::string_view name);

}  // namespace brask::sms
