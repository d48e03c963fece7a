// The operations every benchmark workload is made of, implemented once
// per engine (this engine through cursors, SQLite through prepared
// statements), so the workloads themselves are written once and both
// engines run exactly the same sequence on the same data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bench/contact_data.h"

namespace brask::bench {

// Cache sizes an engine runs with.
enum class CacheMode {
  // 80 MiB for each engine (this engine: data 32, index 32, BLOB 16 MiB;
  // SQLite: cache_size 80 MiB).
  Bench,
  // The sizes the program itself sets at start-up for every table (this
  // engine: 32 768 buffers and 131 072 bytes for each of the data, index
  // and BLOB caches) against SQLite's defaults.
  Program,
  // Both engines as they come.
  Default,
};

const char* CacheModeName(CacheMode mode);

class BenchEngine {
 public:
  virtual ~BenchEngine() = default;
  // Short name for the table ("brdb", "sqlite").
  virtual std::string Name() const = 0;
  // The settings that matter for the comparison, one per line.
  virtual std::string Settings() const = 0;

  // Contacts: Id (primary key), Name (non-unique index), Email (unique
  // index), City, BirthDay, Active. Starts a new, empty table of that name
  // and makes it the table the contact operations below work on.
  virtual void CreateContacts(const std::string& table) = 0;
  // Makes an existing contacts table (another process may be using it)
  // the one the contact operations work on.
  virtual void OpenContacts(const std::string& table) = 0;
  // For several processes writing one table: a write that meets another
  // process's lock waits and tries again instead of failing.
  virtual void SetSharedWriter() {}
  virtual void Append(const ContactRow& row) = 0;
  // Point lookups; false when no row has the key.
  virtual bool FindById(int32_t id, ContactRow& out) = 0;
  virtual bool FindByEmail(const std::string& email, ContactRow& out) = 0;
  // Reads every row in Name order; adds each row's RowDigest to digest and
  // returns the number of rows.
  virtual int64_t ScanByName(uint64_t& digest) = 0;
  // Reads the rows with lo <= Id <= hi in Id order (as ScanByName).
  virtual int64_t RangeById(int32_t lo, int32_t hi, uint64_t& digest) = 0;
  // Reads every row in Id order (the untimed check of what a table holds
  // after the writing workloads), as ScanByName.
  virtual int64_t ScanById(uint64_t& digest) = 0;
  // Changes the Name (an indexed column) of row id; false when absent.
  virtual bool ModifyName(int32_t id, const std::string& name) = 0;
  virtual bool DeleteById(int32_t id) = 0;

  // Documents: Id (primary key) and one BLOB column. Starts a new table.
  virtual void CreateDocs() = 0;
  virtual void WriteBlob(int32_t id, const std::string& data) = 0;
  virtual bool ReadBlob(int32_t id, std::string& out) = 0;
};

// Each engine keeps its files in its own folder under dir.
std::unique_ptr<BenchEngine> MakeSqliteEngine(const std::string& dir, CacheMode caches);
std::unique_ptr<BenchEngine> MakeBrdbEngine(const std::string& dir, CacheMode caches);

}  // namespace brask::bench
