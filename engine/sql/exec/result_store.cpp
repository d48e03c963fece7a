/*
 * Puts the in-memory files of an open result table under the session's result budget, takes them
 * out again, and tells whether one has spilled, through one shared walk over the table's files.
 */
#include "engine/sql/exec/result_store.h"

#include "engine/cursor/data_cursor.h"
#include "engine/storage/base_file.h"
#include "engine/storage/data_session.h"
#include "engine/storage/local_table_files.h"

namespace brdb::exec {
namespace {

template <class Fn>
void ForEachMemoryFile(TDataCursor& cursor, Fn fn) {
  TLocalTableFiles& files = cursor.Files();
  TEngineFile* all[] = {&files.Data(), &files.Index(), &files.Blob()};
  for (TEngineFile* f : all) {
    // Closed files and files not backed by a TMemoryFile are passed over, so they are neither
    // counted nor reported as spilled.
    if (!f->IsOpen()) continue;
    if (auto* memory = dynamic_cast<TMemoryFile*>(f->SharedFile())) fn(*memory);
  }
}

}  // namespace

void CountAgainstResultBudget(TDataCursor& cursor) {
  const auto& budget = cursor.GetSession().ResultBudget();
  ForEachMemoryFile(cursor, [&](TMemoryFile& f) { f.SetSpillBudget(budget); });
}

void LeaveResultBudget(TDataCursor& cursor) {
  ForEachMemoryFile(cursor, [&](TMemoryFile& f) { f.SetSpillBudget(nullptr); });
}

bool ResultSpilled(TDataCursor& cursor) {
  bool spilled = false;
  ForEachMemoryFile(cursor, [&](TMemoryFile& f) { spilled = spilled || f.Spilled(); });
  return spilled;
}

}  // namespace brdb::exec
