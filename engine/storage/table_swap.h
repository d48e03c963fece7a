// Replacing a table's three files by a rebuilt or restored set (optimise,
// alter, restore), so that a crash at any point leaves either the old or
// the new table complete, and no work files behind once the table is
// opened again.
//
// Work list, for a table T whose new files are built under temporary names
// in T's directory: before the operation creates a work file it appends
// the file's bare name to "<T>.wrk" (flushed; TTableWorkList), which it
// holds open exclusively until it has finished. When the operation dies,
// the next recovery of T deletes every listed file that still exists and
// that no one holds, then the list.
//
// Swap protocol, for T with new files W (same directory):
//   1. W's files are complete (the caller); they are flushed to disk here.
//      A W name may be empty: the new set has no file of that kind.
//   2. Old backups of T are deleted when new ones will be made.
//   3. The journal "<T>.swp" is written (to a side name, flushed, renamed
//      into place, the directory flushed, so it exists only complete). It
//      names W's files and whether T's old files become backups. From here
//      on the new set counts as complete.
//   4. Per file kind (data, index, BLOB): T's old file is moved to its
//      backup name (or deleted), then W's file is renamed to T's name (for
//      an empty W name the old file is only moved away).
//   5. The directory is flushed, so the new names survive a power loss,
//      and the journal is deleted.
// A failure in step 4 before anything moved deletes the journal again: T
// is unchanged and the caller still owns W.
// Recovery (RecoverTableSwap, run before a table is opened) finishes step
// 4 for every kind whose W file still exists and deletes the journal; a
// journal that is incomplete or names files outside the directory is
// ignored (step 4 had not begun). Then it clears T's work list. Before the
// journal exists T is untouched, and W's files are listed leftovers.
//
// While a swap runs its journal is held open exclusively; a recovery that
// meets it raises BRDB_OSEACCES (the table is in use). A work list held by a
// running operation is left alone. The in-memory database has neither:
// its files do not survive the process anyway.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brdb {

class TDataDirectory;
class TFileRegistries;

struct TTableFileSet {
  std::string Data;
  std::string Index;
  std::string Blob;
};

// REQUIRES: all files closed; current, work and backup in one directory;
// every non-empty work name exists (else BRDB_OSENOENT naming it, T unchanged).
// Raises the file layer's errors, and an OS error naming the directory
// when it cannot be flushed (a failure before the journal, or before
// anything moved, leaves T unchanged; after that, the next
// RecoverTableSwap finishes the swap).
void SwapInTableFiles(TFileRegistries& registries, bool inMemory, const TTableFileSet& current,
                      const TTableFileSet& work, const TTableFileSet& backup, bool keepBackup,
                      const std::string& journal);

// Makes the renames and deletes done in fileName's directory durable
// (nothing for the in-memory database). Raises the OS error's engine code
// naming the directory when the directory cannot be flushed.
void SyncTableDirectory(TFileRegistries& registries, bool inMemory, const std::string& fileName);

// The set with the names of files that do not exist made empty.
TTableFileSet ExistingTableFiles(TFileRegistries& registries, bool inMemory, const TTableFileSet& set);

// Finishes an interrupted swap of the table whose files are current, then
// removes what the work list workList names (see above). Nothing when
// there is neither a journal nor a work list.
//
// Neither file is trusted: every name in them must be a work file of the
// table's own operations (digits from the unique-name routine and the
// extension of the kind the operation makes, or ".rst" of a restore;
// never one of the table's own files). A journal naming anything else is
// ignored (and deleted: it cannot be finished); a work list's other names
// are left alone. Each such finding comes back as a line for the
// database's log.
std::vector<std::string> RecoverTableSwap(TFileRegistries& registries, const TTableFileSet& current,
                                          const TTableFileSet& backup, const std::string& journal,
                                          const std::string& workList);

// The names of table's three files in db, or of their backups.
TTableFileSet TableFileSetOf(const TDataDirectory& db, const std::string& table, bool backup);

// The clean-up of an optimise or alter that failed after creating its
// work table: the work table is dropped, unless the swap already took
// it over (its journal exists, and the next open finishes the swap) or
// its files are gone (the swap moved them). Never throws: it runs while
// another error is on its way out, and a work file it cannot delete is
// left to the table's work list.
void DropWorkTableUnlessSwapped(TDataDirectory& db, const std::string& table,
                                const std::string& work) noexcept;

// The journal's and the work list's names for a table's data file name
// (extension replaced).
std::string TableSwapJournalName(const std::string& dataFileName, const std::string& dataExtension);
std::string TableWorkListName(const std::string& dataFileName, const std::string& dataExtension);

// The work list of one operation on one table (see above). Not copyable.
class TTableWorkList {
 public:
  // Nothing is written until the first Add. For the in-memory database
  // the list does nothing.
  TTableWorkList(TFileRegistries& registries, bool inMemory, std::string name);
  // Closes and deletes the list; never throws.
  ~TTableWorkList();
  TTableWorkList(const TTableWorkList&) = delete;
  TTableWorkList& operator=(const TTableWorkList&) = delete;

  // Records a work file (in the list's directory) before it is created.
  // The first call creates the list; it raises BRDB_OSEACCES when another
  // operation holds a list for the table. Raises the OS error naming the
  // list when it cannot be written and flushed.
  void Add(const std::string& fileName);
  // Closes and deletes the list now.
  void Finish();

 private:
  TFileRegistries& registries_;
  bool inMemory_;
  std::string name_;
  int handle_ = -1;
  int64_t size_ = 0;
};

}  // namespace brdb
