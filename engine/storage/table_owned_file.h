// What the data, index and BLOB files share: a cached file of a table that
// answers the cache's questions about that table (its name, whether a
// transaction runs, change detection, forced flushing) by asking the table
// that owns it, so the three files cannot drift apart in how they ask.
#pragma once

#include <string>

#include "engine/storage/buffered_file.h"
#include "engine/storage/table_file_owner.h"

namespace brdb {

class TTableOwnedFile : public TBufferedFile {
 public:
  TTableOwnedFile(TFileRegistries& registries, TTableFileOwner& owner) : TBufferedFile(registries), owner_(owner) {}

  std::string GetFileName() const override { return owner_.TableName(); }
  std::string GetTableName() const override { return owner_.TableName(); }

  bool InTransaction() const override { return owner_.InTransaction(); }
  bool TableChanged() const override { return owner_.TableChanged(); }
  void SetTableChanged() override { owner_.SetTableChanged(); }
  bool StrictChangeDetection() const override { return owner_.StrictChangeDetection(); }
  bool TableChangedForCursor(ITableReader* c) override { return owner_.TableChangedForCursor(c); }
  bool ForceBufferFlush() const override { return owner_.ForceBufferFlush(); }

  TTableFileOwner& Owner() const { return owner_; }

 protected:
  TTableFileOwner& owner_;
};

}  // namespace brdb
