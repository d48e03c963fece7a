// The engine's public face: the lock protocol several processes share on
// one database, for drivers that hold the engine's locks as a second
// process (tools/lock_worker): a database's lock file and its table
// entries (read, write and transaction locks, `TDataTableLocks`, reached
// through `TDataDirectory::Locks`), and the record, whole-table and
// semaphore locks on a table's data file (`TTableLocks`, over any open
// engine file). The byte ranges they lock stay inside the engine.
#pragma once

#include "engine/storage/lock_file.h"    // TDataDirectoryLocks, TDataTableLocks
#include "engine/storage/table_locks.h"  // TTableLocks
