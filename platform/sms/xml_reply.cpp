/*
 * Reads an XML reply in one forward pass into a flat list of name and value pairs, taken from
 * attributes, text and CDATA. Run picks Text or Markup by the next character, and both move the
 * shared position and use the stack of open elements to name the text they find. Names are stored
 * in lower case, and a malformed spot ends the reading while the pairs found before it are kept.
 * XmlPairValue then searches that list.
 */
#include "platform/sms/xml_reply.h"

#include <algorithm>
#include <cstdint>

namespace brask::sms {

namespace {

// Deeper documents stop the reading (a gateway reply is a few levels deep).
constexpr size_t kMaxDepth = 256;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Defined by exclusion, so bytes of UTF-8 names pass without being checked against XML's own name
// rules.
bool IsNameChar(char c) {
  return !IsSpace(c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' &&
         c != '&' && c != '\0';
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// U+20AC takes the three-byte branch and becomes E2 82 AC. Unescape has already refused surrogates
// and values above 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Resolves the five predefined entities and character references; false
// for anything else (as a reader without a DTD must).
bool Unescape(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '&') {
      out += in[i];
      continue;
    }
    const size_t semi = in.find(';', i);
    if (semi == std::string_view::npos) return false;
    const std::string_view name = in.substr(i + 1, semi - i - 1);
    i = semi;
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      // Eight digits reach at most 0xFFFFFFFF in hex and 99999999 in decimal, so cp cannot
      // overflow before the range check below.
      if (digits.empty() || digits.size() > 8) return false;
      uint32_t cp = 0;
      for (char c : digits) {
        uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
        else return false;
        cp = cp * (hex ? 16 : 10) + d;
      }
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      AppendUtf8(out, cp);
    } else {
      return false;
    }
  }
  return true;
}

// Holds views into the reply, so the reply's bytes must outlive the reader. Run moves the pairs
// out and is meant to be called once. For <Reply ID="7">ok</Reply> the pairs are ("id", "7") and
// then ("reply", "ok").
class Reader {
 public:
  explicit Reader(std::string_view xml) : xml_(xml) {}

  XmlPairs Run() {
    // Each successful step consumes at least one character, so the loop ends even on arbitrary
    // bytes.
    while (pos_ < xml_.size() && pairs_.size() < kMaxXmlPairs) {
      const bool ok = xml_[pos_] == '<' ? Markup() : Text();
      if (!ok) break;
    }
    return std::move(pairs_);
  }

 private:
  void Add(std::string name, std::string value) {
    if (pairs_.size() < kMaxXmlPairs) pairs_.emplace_back(std::move(name), std::move(value));
  }

  bool StartsWith(std::string_view s) const { return xml_.substr(pos_).starts_with(s); }

  // Moves past `end`; false when the reply ends first.
  bool SkipPast(std::string_view end) {
    const size_t at = xml_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }

  bool Text() {
    const size_t end = std::min(xml_.find('<', pos_), xml_.size());
    const std::string_view raw = xml_.substr(pos_, end - pos_);
    pos_ = end;
    bool blank = true;
    for (char c : raw)
      if (!IsSpace(c)) blank = false;
    // Indentation between tags gives no pair. Text split by a child element gives one pair for
    // each piece, under the same name.
    if (blank) return true;
    std::string text;
    if (!Unescape(raw, text)) return false;
    // Text outside the root element is dropped, though a bad entity in it still stops the reading.
    if (!open_.empty()) Add(Lower(open_.back()), std::move(text));
    return true;
  }

  bool Markup() {
    if (StartsWith("<!--")) return SkipPast("-->");
    if (StartsWith("<![CDATA[")) {
      pos_ += 9;
      const size_t end = xml_.find("]]>", pos_);
      if (end == std::string_view::npos) return false;
      // CDATA is taken literally: entities are not resolved, and a blank section still gives a
      // pair, unlike in Text.
      std::string text(xml_.substr(pos_, end - pos_));
      pos_ = end + 3;
      if (!open_.empty()) Add(Lower(open_.back()), std::move(text));
      return true;
    }
    if (StartsWith("<?")) return SkipPast("?>");
    if (StartsWith("<!")) return SkipDeclaration();
    if (StartsWith("</")) return EndTag();
    return StartTag();
  }

  // "<!DOCTYPE ...>" with an optional "[...]" internal subset.
  bool SkipDeclaration() {
    int brackets = 0;
    // A ">" inside the brackets belongs to an inner declaration, so only one outside them ends the
    // skip.
    for (++pos_; pos_ < xml_.size(); ++pos_) {
      const char c = xml_[pos_];
      if (c == '[') ++brackets;
      else if (c == ']') --brackets;
      else if (c == '>' && brackets <= 0) {
        ++pos_;
        return true;
      }
    }
    return false;
  }

  std::string_view Name() {
    const size_t start = pos_;
    while (pos_ < xml_.size() && IsNameChar(xml_[pos_])) ++pos_;
    return xml_.substr(start, pos_ - start);
  }

  void SkipSpace() {
    while (pos_ < xml_.size() && IsSpace(xml_[pos_])) ++pos_;
  }

  bool EndTag() {
    pos_ += 2;
    const std::string_view name = Name();
    SkipSpace();
    if (pos_ >= xml_.size() || xml_[pos_] != '>') return false;
    ++pos_;
    // Tag names are compared with their case as written, although the pairs carry them in lower
    // case; a mismatch ends the reading.
    if (open_.empty() || open_.back() != name) return false;
    open_.pop_back();
    return true;
  }

  bool StartTag() {
    ++pos_;
    const std::string_view name = Name();
    if (name.empty()) return false;
    for (;;) {
      // Remembers where the name or the last attribute ended, so that a="1"b="2" is refused for
      // its missing blank.
      const size_t before = pos_;
      SkipSpace();
      if (pos_ >= xml_.size()) return false;
      if (xml_[pos_] == '>') {
        ++pos_;
        if (open_.size() >= kMaxDepth) return false;
        open_.push_back(name);
        return true;
      }
      if (xml_[pos_] == '/') {
        if (pos_ + 1 >= xml_.size() || xml_[pos_ + 1] != '>') return false;
        // A self-closed element is never pushed, so only its attributes leave pairs.
        pos_ += 2;
        return true;
      }
      // Attributes are separated from the name and each other by blanks.
      if (pos_ == before) return false;
      const std::string_view attribute = Name();
      if (attribute.empty()) return false;
      SkipSpace();
      if (pos_ >= xml_.size() || xml_[pos_] != '=') return false;
      ++pos_;
      SkipSpace();
      if (pos_ >= xml_.size() || (xml_[pos_] != '"' && xml_[pos_] != '\'')) return false;
      const char quote = xml_[pos_++];
      const size_t end = xml_.find(quote, pos_);
      if (end == std::string_view::npos) return false;
      const std::string_view raw = xml_.substr(pos_, end - pos_);
      pos_ = end + 1;
      // XML forbids a bare "<" in an attribute value. The raw text is tested, before unescaping,
      // so "&lt;" still passes.
      if (raw.find('<') != std::string_view::npos) return false;
      std::string value;
      if (!Unescape(raw, value)) return false;
      Add(Lower(attribute), std::move(value));
      // Returning false at the cap stops Run at once; the pairs already stored are still returned.
      if (pairs_.size() >= kMaxXmlPairs) return false;
    }
  }

  std::string_view xml_;
  size_t pos_ = 0;
  // The open elements, innermost last. A vector takes the place of recursion, so nesting costs no
  // call stack.
  std::vector<std::string_view> open_;
  XmlPairs pairs_;
};

}  // namespace

XmlPairs ParseXmlReply(std::string_view reply) { return Reader(reply).Run(); }

// The first match wins. The comparison is exact, so pairs from ParseXmlReply need a name whose
// ASCII letters are lower case; a missing name and an empty value look the same to the caller.
std::string XmlPairValue(const XmlPairs& pairs, std::string_view name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  return "";
}

}  // namespace brask::sms
