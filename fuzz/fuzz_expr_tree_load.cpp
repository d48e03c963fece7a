// Loads arbitrary bytes as a serialized expression tree, as trees arrive
// from table files and peers; a loaded tree is saved and loaded again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/expression_text.h"
#include "engine/foundation/token_tree.h"
#include "fuzz/fuzz_reach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzreach::TInput counted;
  brdb::TExpToken* root = nullptr;
  int32_t length = brdb::LoadTokenTree(data, size, root);
  if (length < 0) {
    if (root != nullptr) __builtin_trap();
    return 0;
  }
  fuzzreach::Reached();
  brdb::TokenTreePtr tree(root);
  (void)brdb::TokenTreeToText(tree.get());
  (void)brdb::TokenTreeToExpressionText(tree.get());
  brdb::TokenTreePtr copy(brdb::CopyTokenTree(tree.get()));
  std::vector<uint8_t> stream;
  int32_t saved = brdb::SaveTokenTree(tree.get(), stream);
  brdb::TExpToken* again = nullptr;
  if (brdb::LoadTokenTree(stream.data(), stream.size(), again) != saved) __builtin_trap();
  brdb::TokenTreePtr againTree(again);
  if (!brdb::SameTokenTrees(copy.get(), againTree.get())) __builtin_trap();
  return 0;
}
