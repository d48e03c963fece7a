// Parses arbitrary text as an expression under option sets chosen by the
// first byte; a successful parse is printed, reparsed and streamed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/engine_error.h"
#include "engine/foundation/expression_parser.h"
#include "engine/foundation/expression_text.h"
#include "engine/foundation/token_tree.h"
#include "fuzz/fuzz_reach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  if (size == 0) return 0;
  uint8_t options = data[0] & 0x2F;  // no sub-selects: there is no SQL owner here
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  brdb::TExpressionParser parser;
  try {
    parser.SetExpressionText(text);
    parser.NextToken();
    brdb::TokenTreePtr tree(parser.ParseExpression(options));
    fuzzreach::Reached();
    std::string reading = brdb::TokenTreeToText(tree.get());
    std::string printed = brdb::TokenTreeToExpressionText(tree.get());
    std::vector<uint8_t> stream;
    int32_t length = brdb::SaveTokenTree(tree.get(), stream);
    brdb::TExpToken* loaded = nullptr;
    if (brdb::LoadTokenTree(stream.data(), stream.size(), loaded) != length) __builtin_trap();
    brdb::FreeTokenTree(loaded);
    brdb::TExpressionParser again;
    again.SetExpressionText(printed);
    again.NextToken();
    brdb::TokenTreePtr reparsed(again.ParseExpression(options));
    if (!brdb::SameTokenTrees(tree.get(), reparsed.get())) __builtin_trap();
  } catch (const brdb::EBRDBEngineError&) {
  }
  return 0;
}
