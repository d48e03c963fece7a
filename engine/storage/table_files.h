// TTableFiles: the three files of one table (data, index, BLOB) as the
// shared table object (TDataTable) works them.
//
// The table object holds the protocol -- open counts, locks, transactions,
// passwords -- and leaves every byte of its files to this interface, so
// that the protocol does not depend on the file formats. The engine's
// formats implement it (data, index and BLOB file with their caches); the
// default is TLocalTableFiles; tests may install another factory with
// SetTableFilesFactory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/md5.h"
#include "engine/storage/engine_file.h"

namespace brdb {

class TDataTable;
class TLocalTableFiles;

// What a new table is made of. The formats extend it with the field and
// index definitions; the table object reads only the password part.
struct TTableDefinition {
  virtual ~TTableDefinition() = default;
  bool Encrypted = false;
  // Secret: never logged or shown.
  std::string Password;
};

// The three files' names, with the table's modes, for one open or create.
struct TTableFileNames {
  std::string Data;
  std::string Index;
  std::string Blob;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool InMemory = false;
  bool Temporary = false;  // the file layer's temporary attribute
  bool Repairing = false;  // opened for verify or repair
};

class TTableFiles {
 public:
  virtual ~TTableFiles() = default;

  // Opens the data file (which checks version, signature and, for an
  // encrypted table, the password through the table), the index file
  // (recreated empty only when it does not exist; IndexRecreated() then
  // answers true) and, with BLOB fields, the BLOB file.
  virtual void OpenFiles(const TTableFileNames& names) = 0;
  // Closes index, BLOB and data file; never throws.
  virtual void CloseFiles() = 0;
  // Creates the files from the definition with the data header's password
  // check value. Leaves no file behind on failure.
  virtual void CreateFiles(const TTableFileNames& names, const TTableDefinition& definition,
                           const TMD5Digest& passwordCheckValue) = 0;
  // Deletes the files (the BLOB file only when it exists); raises on
  // failure.
  virtual void DeleteFiles(const TTableFileNames& names) = 0;
  // Renames every existing file of names to the one of newNames; an
  // existing file of a newNames name is deleted first when replace is set.
  virtual void RenameFiles(const TTableFileNames& names, const TTableFileNames& newNames,
                           bool replace) = 0;

  // Any file opened read-only / forced read-only by the file layer.
  virtual bool AnyReadOnly() const = 0;
  virtual bool AnyForcedReadOnly() const = 0;
  virtual bool IndexRecreated() const = 0;
  virtual bool HasBlobFields() const = 0;
  virtual bool IsEncrypted() const = 0;

  virtual void ReadHeaders() = 0;
  virtual void ValidateHeaders() = 0;
  // Re-reads the data header; when its change counter moved drops the
  // cached buffers and re-reads the other headers. True when it moved.
  virtual bool RefreshHeaders() = 0;
  // True when the data header is seen, without reading the file, to be
  // the one held (false when that cannot be seen).
  virtual bool HeadersSeenUnchanged() { return false; }
  // Writes dirty buffers and the asked or needed headers (data, index,
  // BLOB); with flush also the operating system's buffers. The data
  // header is rewritten whenever another header was. True when anything
  // was written.
  virtual bool WriteBuffers(bool trimCaches, bool dataHeader, bool indexHeader, bool blobHeader,
                            bool flush) = 0;
  virtual void SetHeadersModified(bool data, bool index, bool blob) = 0;
  virtual void DiscardBuffers(bool trimCaches, bool rereadHeaders, bool resetIndexState) = 0;
  // Flushes the operating system's buffers of every open file.
  virtual void FlushFiles() = 0;
  // Truncates every open file to its header and definitions.
  virtual void ResetFiles() = 0;

  // A change of the files that began and did not end (a writer killed in
  // the middle of it, or one that could not take it back) is recorded in
  // the table's journal; cheap enough for every step (seen through
  // mappings where there are any).
  virtual bool JournalPending() { return false; }
  // Puts such a change back and moves the data header's change counter
  // on; true when there was one. REQUIRES: the caller holds the table's
  // write lock or the table exclusively.
  virtual bool RecoverJournal() { return false; }

  // The data file: record, table and semaphore locks live on it.
  virtual TEngineFile& DataFile() = 0;
  // The engine's own file set behind this interface; nullptr for any
  // other implementation. Cursors reach the files' formats through it on
  // every step, so it must be cheap (no dynamic_cast).
  virtual TLocalTableFiles* LocalFiles() { return nullptr; }
};

// Builds the file set of a table; installed by the formats.
using TTableFilesFactory = std::function<std::unique_ptr<TTableFiles>(TDataTable& table)>;
void SetTableFilesFactory(TTableFilesFactory factory);
// The installed factory; raises nothing, answers an empty function when
// none is installed.
const TTableFilesFactory& GetTableFilesFactory();

}  // namespace brdb
