/*
 * Splits a table reference from SQL text into database and table name, and keeps the joins that
 * lead from one table to others. The joins form a graph of table pointers, which SetJoinLevels
 * walks to number the tables by their distance from the starting one.
 */
#include "engine/sql/query/source_table.h"

#include <set>

#include "engine/foundation/path_helpers.h"
#include "engine/foundation/utf8.h"
#include "engine/sql/query/data_query.h"

namespace brdb {

void TSourceTable::SetTableName(std::string_view text) {
  std::string name = ShortText(NormalizePathDelimiters(TrimBlanks(text)));
  std::string ext = Query && Query->Owner ? Query->Owner->DataFileExtension() : ".dat";
  if (IsPathName(name)) {
    TableName = ShortText(ExtractBareFileName(name, ext));
    // For data/orders.dat with the extension .dat, the table is orders and the directory part
    // data/ becomes the database data.
    size_t last = name.find_last_of("/\\");
    std::string directory = StripTrailingPathDelimiters(name.substr(0, last == std::string::npos ? 0 : last + 1));
    // "\name" names a table of the root directory.
    if (directory.empty() && last != std::string::npos) directory = "/";
    DatabaseName = IsMemoryDatabase(directory) ? "Memory" : ShortText(directory);
  } else {
    TableName = name;
    DatabaseName = Query && Query->Owner ? Query->Owner->DefaultDatabaseName() : "";
  }
  // A correlation name that is already set stays, whichever setter was called first.
  if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view text) { CorrelationName = ShortText(text); }

void TSourceTable::AddJoin(uint8_t kind, TExpToken* condition, TSourceTable* target) {
  // Owned from the start, so the condition is freed if an exception comes before a join takes it.
  TokenTreePtr owned(condition);
  for (auto& join : Joins) {
    if (join->TargetTable == target && (join->Kind == kind || join->Kind == joinkind::Cartesian)) {
      join->Kind = kind;
      TExpToken* root = join->Condition.release();
      AppendAndCondition(root, owned.release());
      join->Condition.reset(root);
      return;
    }
  }
  Joins.push_back(std::make_unique<TJoin>(this, target, owned.release(), kind));
}

// The starting table's own level must be set beforehand: from 1, its targets get 2 and theirs 3.
void TSourceTable::SetJoinLevels() {
  std::set<const TSourceTable*> visited{this};
  std::vector<TSourceTable*> pending{this};
  while (!pending.empty()) {
    TSourceTable* owner = pending.back();
    pending.pop_back();
    for (auto& join : owner->Joins) {
      // A table is marked when first reached, so that path fixes its level even if another leads
      // to it later.
      if (join->Kind == joinkind::Cartesian || !visited.insert(join->TargetTable).second) continue;
      join->TargetTable->JoinLevel = static_cast<uint16_t>(owner->JoinLevel + 1);
      pending.push_back(join->TargetTable);
    }
  }
}

bool TSourceTable::HasJoinTo(uint8_t kind, const TSourceTable* target) const {
  for (const auto& join : Joins)
    if (join->Kind == kind && join->TargetTable == target) return true;
  return false;
}

bool LessBySequenceNo(const TSourceTable* a, const TSourceTable* b) { return a->SequenceNo < b->SequenceNo; }
bool LessByJoinLevel(const TSourceTable* a, const TSourceTable* b) { return a->JoinLevel < b->JoinLevel; }

}  // namespace brdb
