// Where a statement's canned rows live: a result table of the in-memory
// database whose files count against the session's result budget and move
// to temporary disk files beyond it (TSpillBudget).
#pragma once

namespace brdb {
class TDataCursor;
}

namespace brdb::exec {

// Counts the open result table's three files against the session's result
// budget. REQUIRES: cursor is open on a table of the in-memory database.
void CountAgainstResultBudget(TDataCursor& cursor);

// Takes the open result table's files out of the session's result
// budget again (an emptied table kept for a later statement).
void LeaveResultBudget(TDataCursor& cursor);

// Whether any of the open result table's files lives on disk now (tests).
bool ResultSpilled(TDataCursor& cursor);

}  // namespace brdb::exec
