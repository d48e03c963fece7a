/*
 * Turns a short text into table creation arguments: comma-separated fields, then optionally a
 * semicolon and comma-separated indexes. "id:a,name:s20:req;byname:name:u" gives auto-increment
 * field 1, a required string of size 20 as field 2, and a unique index on field 2. Fields are
 * parsed first, because index keys are looked up among them by name. Text that a step cannot parse
 * raises std::invalid_argument carrying the offending piece.
 */
#include "support/table_description.h"

#include <charconv>
#include <stdexcept>
#include <vector>

#include "engine/foundation/field_types.h"
#include "engine/public/table_definition.h"

namespace brask::testing {

namespace {

using namespace brdb;

// Empty parts are kept: "a,,b" gives three parts and "" gives one empty part. The result therefore
// has at least one element, which lets the caller use halves[0] unchecked.
std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (true) {
    const size_t next = text.find(by, at);
    parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return parts;
}

// The whole text must be a number that fits 16 bits: "20" gives 20, while "", "20x" and "70000"
// throw. The part argument serves only as the exception's text.
uint16_t SizeOf(const std::string& text, const std::string& part) {
  uint16_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) throw std::invalid_argument(part);
  return v;
}

// One rule after a field's type: req, upper, lower, min=v, max=v, def=v.
void SetFieldRule(TFieldDefinition& d, const std::string& rule, const std::string& part) {
  const size_t eq = rule.find('=');
  // Only the first equals sign splits, so "def=a=b" sets the default "a=b" and "def=" sets an
  // empty one. The description was already cut at commas, semicolons and colons, so a value cannot
  // contain these.
  const std::string key = rule.substr(0, eq), value = eq == std::string::npos ? "" : rule.substr(eq + 1);
  if (eq == std::string::npos && key == "req") d.Required = 1;
  else if (eq == std::string::npos && key == "upper") d.CharCase = kCharCaseUpper;
  else if (eq == std::string::npos && key == "lower") d.CharCase = kCharCaseLower;
  else if (eq != std::string::npos && key == "min") d.MinValue = value;
  else if (eq != std::string::npos && key == "max") d.MaxValue = value;
  else if (eq != std::string::npos && key == "def") d.DefaultValue = value;
  else throw std::invalid_argument(part);
}

}  // namespace

TCreateTableArgs ParseTableDescription(const std::string& description) {
  TCreateTableArgs args;
  const std::vector<std::string> halves = Split(description, ';');
  uint16_t number = 0;
  for (const std::string& f : Split(halves[0], ',')) {
    const std::vector<std::string> p = Split(f, ':');
    if (p.size() < 2 || p[1].empty()) throw std::invalid_argument(f);
    TFieldDefinition d;
    // Numbers follow the order in the text and start at 1, which leaves 0 free to mean "not found"
    // in the key lookup below.
    d.FieldNumber = ++number;
    d.Name = p[0];
    // The first letter alone picks the type; the digits after it are read only for s, c and n.
    switch (p[1][0]) {
      case 's': d.DataType = kTypeString; d.Size = SizeOf(p[1].substr(1), f); break;
      case 'c':
        d.DataType = kTypeString;
        d.SubType = kSubTypeFixedChar;
        d.Size = SizeOf(p[1].substr(1), f);
        break;
      case 'h': d.DataType = kTypeSmallInt; break;
      case 'i': d.DataType = kTypeInteger; break;
      case 'l': d.DataType = kTypeLargeInt; break;
      case 'f': d.DataType = kTypeFloat; break;
      case 'b': d.DataType = kTypeBoolean; break;
      case 'd': d.DataType = kTypeDate; break;
      case 'm': d.DataType = kTypeBlob; d.SubType = kSubTypeMemo; break;
      case 'a': d.DataType = kTypeInteger; d.SubType = kSubTypeAutoInc; break;
      case 'g': d.DataType = kTypeBlob; d.SubType = kSubTypeGraphic; break;
      case 'n': {
        // "n4" gives scale 4 and a bare "n" gives 0.
        const uint16_t scale = p[1].size() > 1 ? SizeOf(p[1].substr(1), f) : 0;
        // Scale is stored in eight bits; without this check 256 would turn into 0.
        if (scale > 255) throw std::invalid_argument(f);
        d.DataType = kTypeBCD;
        d.Scale = static_cast<uint8_t>(scale);
        break;
      }
      case 't': d.DataType = kTypeTimestamp; break;
      default: throw std::invalid_argument(f);
    }
    for (size_t r = 2; r < p.size(); ++r) SetFieldRule(d, p[r], f);
    args.Fields.push_back(d);
  }
  // A default-constructed descriptor always takes position 0, so the described indexes start at
  // position 1.
  args.Indexes.push_back(TIndexDescriptor());
  if (halves.size() > 1 && !halves[1].empty()) {
    for (const std::string& i : Split(halves[1], ',')) {
      const std::vector<std::string> p = Split(i, ':');
      if (p.size() < 2) throw std::invalid_argument(i);
      TIndexDescriptor d;
      d.Name = p[0];
      d.Unique = p.size() > 2 && p[2] == "u" ? 1 : 0;
      // Key order matters and follows the text: with fields a and b numbered 1 and 2, "b+a" stores
      // 2 and then 1.
      const std::vector<std::string> keys = Split(p[1], '+');
      for (size_t k = 0; k < keys.size() && k < kMaxIndexKeyFields; ++k) {
        uint16_t n = 0;
        for (const TFieldDefinition& f : args.Fields)
          if (f.Name == keys[k]) n = f.FieldNumber;
        // No field carries that name; the exception names the key, not the whole index.
        if (n == 0) throw std::invalid_argument(keys[k]);
        d.KeyFields[k] = n;
      }
      args.Indexes.push_back(d);
    }
  }
  return args;
}

// Uses the full table parser, so a single field obeys the same syntax and rules. The parser
// numbers it 1, which the caller's number then replaces; a description with two fields throws.
TFieldDefinition ParseFieldDescription(uint16_t number, const std::string& description) {
  TCreateTableArgs args = ParseTableDescription(description);
  if (args.Fields.size() != 1) throw std::invalid_argument(description);
  TFieldDefinition f = args.Fields[0];
  f.FieldNumber = number;
  return f;
}

}  // namespace brask::testing
