/*
 * Frees a filter's condition tree only when the filter owns it.
 */
#include "engine/cursor/filter.h"

#include "engine/foundation/token_tree.h"

namespace brdb {

TFilter::~TFilter() {
  if (OwnsExpression && Expression != nullptr) FreeTokenTree(Expression);
}

}  // namespace brdb
