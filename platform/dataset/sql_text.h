// What a data provider reads from a query's SQL text without an SQL
// parser: the one table a SELECT reads, and the order its ORDER BY gives.
// Literals, quoted and bracketed names and comments are skipped whole, and
// only the outermost statement counts (never a sub-select's clauses).
#pragma once

#include <memory>
#include <string>

#include "platform/dataset/def_collection.h"

namespace brask::data {

// The table named after the outermost FROM, without quotes or brackets;
// empty when there is none, or when the statement reads several tables
// (a list or a join), since changes could not go back to one of them.
std::string GetTableNameFromSQL(const std::string& sql);

// An index definition (no name, no collection) whose fields are the
// columns of the outermost ORDER BY and whose DescFields are those
// ordered descending; nullptr when there is no ORDER BY or an item is not
// a plain column name (a number or an expression).
std::unique_ptr<TIndexDef> GetIndexForOrderBy(const std::string& sql);

}  // namespace brask::data
