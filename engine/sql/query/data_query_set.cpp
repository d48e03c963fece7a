#include "engine/sql/query/data_query.h"

namespace brdb {

void TDataQuery::MergeSetOperations() {}

}  // namespace brdb
