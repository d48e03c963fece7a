// Replacing a table's three files by a rebuilt set (optimise), so that a
// crash at any point leaves either the old or the new table complete.
//
// Protocol, for a table T with rebuilt files W (same directory):
//   1. W's files are complete and flushed to disk (the caller).
//   2. Old backups of T are deleted when new ones will be made.
//   3. The journal "<T>.swp" is written (to a side name, flushed, then
//      renamed into place, so it exists only complete). It names W's three
//      files and whether T's old files become backups. From here on the new
//      set counts as complete.
//   4. Per file kind (data, index, BLOB): T's old file is moved to its
//      backup name (or deleted), then W's file is renamed to T's name.
//   5. The journal is deleted.
// Recovery (RecoverTableSwap, run before a table is opened) finishes step
// 4 for every kind whose W file still exists and deletes the journal; a
// journal that is incomplete or names files outside the directory is
// ignored (step 4 had not begun). Before the journal exists T is
// untouched, and W's files are unreferenced leftovers under a temporary
// name.
//
// While a swap runs its journal is held open exclusively; a recovery that
// meets it raises 11013 (the table is in use). The in-memory database has
// no journal: its files do not survive the process anyway.
#pragma once

#include <string>

namespace brdb {

class TFileRegistries;

struct TTableFileSet {
  std::string Data;
  std::string Index;
  std::string Blob;
};

// REQUIRES: all files closed; current, work and backup in one directory.
// Raises the file layer's errors (a failure before the journal leaves T
// unchanged; after it, the next RecoverTableSwap finishes the swap).
void SwapInTableFiles(TFileRegistries& registries, bool inMemory, const TTableFileSet& current,
                      const TTableFileSet& work, const TTableFileSet& backup, bool keepBackup,
                      const std::string& journal);

// Finishes an interrupted swap of the table whose files are current.
// Nothing when there is no journal.
void RecoverTableSwap(TFileRegistries& registries, const TTableFileSet& current,
                      const TTableFileSet& backup, const std::string& journal);

// The journal's name for a table's data file name (extension replaced).
std::string TableSwapJournalName(const std::string& dataFileName, const std::string& dataExtension);

}  // namespace brdb
