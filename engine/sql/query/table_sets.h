// The source tables a condition reads, and whether it can be given to
// those tables as it stands: the one walk the WHERE plan and the join plan
// both take conditions apart with. They differ in one rule, how two parts
// that read different tables combine (see TTableSetRule).
#pragma once

#include <functional>
#include <vector>

#include "engine/foundation/exp_token.h"

namespace brdb {

class TSourceTable;

struct TTableSet {
  std::vector<TSourceTable*> List;
  // The expression spans tables in a way no single table filter or join
  // condition answers.
  bool Flagged = false;
};

enum class TTableSetRule {
  // WHERE split: a part whose tables include the other's (a join
  // comparison next to a condition on one of its tables) stays whole;
  // two parts on tables neither holds are flagged.
  Where,
  // Join split: any part that adds a table to another's is flagged,
  // unless the two are the sides of one comparison of columns (a join
  // candidate).
  Join,
};

// The table of a column token (nullptr: none of the query's, such as the
// placeholder of a sub-select's result).
using TTableOfColumn = std::function<TSourceTable*(const TExpToken&)>;

TTableSet TablesOf(const TExpToken* node, const TTableOfColumn& tableOf, TTableSetRule rule);

// A comparison of columns (under NOT, AND and OR) whose two sides read
// different sets of tables.
bool HasCrossTableComparison(const TExpToken* node, const TTableOfColumn& tableOf);

}  // namespace brdb
