// TKeptResultTables: canned result tables of the in-memory database kept,
// emptied, for the session's next statements whose result has the same
// layout, so that a statement takes an open table instead of creating
// the table's three files, writing their headers and field definitions,
// opening it and removing it again when it goes.
//
// A result table goes back only when its statement goes (a prepared
// statement keeps its own across its runs) and the cursor shows nothing
// a caller could have laid over it (filters, a range, an object attached
// by a higher layer); it is emptied first, and while it is kept its files'
// first chunks are outside the session's result budget (counted again
// when it is taken). A taken table is handed out exactly as a new
// one would be: its own field list, index 0, no position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/query/source_table.h"
#include "engine/public/table_definition.h"
#include "engine/storage/attached_object.h"

namespace brdb {

class TDataCursor;
class TDataDirectory;

// What a result table made or taken for a query needs to go back: the
// layout it was asked for, the table's shape as it was handed out (a
// table whose shape changed since is not kept) and the cursor's field
// list as the open gave it.
struct TKeptResultKey {
  std::string Layout;
  std::string Shape;
  std::vector<TFieldDefinition> OpenFields;
};

class TKeptResultTables : public TAttachedObject {
 public:
  // At most this many tables are kept per session.
  static constexpr size_t kMaxKept = 8;

  // The session's kept tables of owner's session, made on first use;
  // nullptr for a remote session (its results are the server's).
  static TKeptResultTables* Of(TDataDirectory& owner);

  ~TKeptResultTables() override;

  // The bytes of a table's definition as the result store would create
  // it (fields, indexes, locale, page and block sizes).
  static std::string Layout(const std::vector<TFieldDefinition>& fields, const std::vector<TIndexDescriptor>& indexes,
                            const TIndexDescriptor& fullText, uint32_t localeId, uint32_t indexPageSize,
                            uint32_t blobBlockSize);
  // The bytes of an open table's present definition.
  static std::string Shape(TDataCursor& cursor);

  // An open, empty result table of layout, its cursor as the open left
  // it (field list key.OpenFields is laid over it again), with key filled;
  // nullptr when none is kept.
  std::unique_ptr<TDataCursor> Take(const std::string& layout, TKeptResultKey& key);
  // Keeps cursor's table for a later Take, or lets it go (the cursor
  // closed, which removes the table) when it cannot be kept. Never throws.
  void Give(TKeptResultKey key, std::unique_ptr<TDataCursor> cursor) noexcept;
  size_t Count() const { return kept_.size(); }

 private:
  TKeptResultTables() = default;
  // Holds the in-memory database open while tables are kept in it.
  TQueryDatabase memory_;
  struct TEntry {
    TKeptResultKey Key;
    std::unique_ptr<TDataCursor> Cursor;
  };
  std::vector<TEntry> kept_;
};

}  // namespace brdb
