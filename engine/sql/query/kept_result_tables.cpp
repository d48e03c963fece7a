#include "engine/sql/query/kept_result_tables.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/sql/exec/result_store.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/index_file_format.h"

namespace brdb {
namespace {

void AppendU32(std::string& out, uint32_t v) {
  char bytes[4];
  std::memcpy(bytes, &v, sizeof bytes);
  out.append(bytes, sizeof bytes);
}

// A field's stored definition; its cursor area (origins a cursor lays
// over its own list) is no part of the table's layout.
void AppendField(std::string& out, const TFieldDefinition& f) {
  const size_t at = out.size();
  out.resize(at + kFieldDefinitionSize);
  TFieldDefinition stored = f;
  stored.CursorArea.fill(0);
  stored.Encode(reinterpret_cast<uint8_t*>(out.data() + at));
}

void AppendIndex(std::string& out, const TIndexDescriptor& d) {
  const size_t at = out.size();
  out.resize(at + kIndexDescriptorSize);
  d.Encode(reinterpret_cast<uint8_t*>(out.data() + at));
}

}  // namespace

TKeptResultTables* TKeptResultTables::Of(TDataDirectory& owner) {
  TDataSession& session = owner.Session();
  if (session.IsRemote()) return nullptr;
  if (auto* kept = dynamic_cast<TKeptResultTables*>(session.KeptResults().Get())) return kept;
  std::unique_ptr<TKeptResultTables> kept(new TKeptResultTables());
  kept->memory_.Open(owner, "Memory");
  TKeptResultTables* raw = kept.get();
  session.KeptResults().Set(std::move(kept));
  return raw;
}

TKeptResultTables::~TKeptResultTables() {
  // The cursors (and with them their tables) go while the in-memory
  // database is held open.
  kept_.clear();
  memory_.Close();
}

std::string TKeptResultTables::Layout(const std::vector<TFieldDefinition>& fields,
                                      const std::vector<TIndexDescriptor>& indexes, const TIndexDescriptor& fullText,
                                      uint32_t localeId, uint32_t indexPageSize, uint32_t blobBlockSize) {
  std::string out;
  out.reserve((fields.size() + indexes.size() + 1) * kFieldDefinitionSize + 24);
  for (uint32_t v : {static_cast<uint32_t>(fields.size()), static_cast<uint32_t>(indexes.size()), localeId,
                     indexPageSize, blobBlockSize})
    AppendU32(out, v);
  for (const TFieldDefinition& f : fields) AppendField(out, f);
  for (const TIndexDescriptor& d : indexes) AppendIndex(out, d);
  AppendIndex(out, fullText);
  return out;
}

std::string TKeptResultTables::Shape(TDataCursor& cursor) {
  std::string out;
  const uint16_t fields = cursor.GetFieldCount();
  const int32_t indexes = cursor.IndexCount();
  AppendU32(out, fields);
  AppendU32(out, static_cast<uint32_t>(indexes));
  AppendU32(out, cursor.GetLocaleId());
  for (uint16_t n = 1; n <= fields; ++n) {
    const TFieldDefinition* f = cursor.TableFieldByNumber(n);
    if (f == nullptr) AppendU32(out, 0xFFFFFFFFu);
    else AppendField(out, *f);
  }
  for (int32_t i = 0; i < indexes; ++i) AppendIndex(out, cursor.GetIndexDefinition(i));
  return out;
}

std::unique_ptr<TDataCursor> TKeptResultTables::Take(const std::string& layout, TKeptResultKey& key) {
  // The latest kept first: its memory is the likeliest still cached.
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    if (it->Key.Layout != layout) continue;
    std::unique_ptr<TDataCursor> cursor = std::move(it->Cursor);
    key = std::move(it->Key);
    kept_.erase(std::next(it).base());
    exec::CountAgainstResultBudget(*cursor);
    return cursor;
  }
  return nullptr;
}

void TKeptResultTables::Give(TKeptResultKey key, std::unique_ptr<TDataCursor> cursor) noexcept {
  if (!cursor) return;
  try {
    // Only a table of the database held here, that nothing was laid over
    // and whose definition is the one handed out, with no BLOB field
    // (whose open BLOBs live as long as the cursor).
    const bool keep = memory_.Get() != nullptr && &cursor->GetDirectory() == memory_.Get() &&
                      cursor->IsCursorOpen() && cursor->Attached().Get() == nullptr &&
                      cursor->GetFilterCount() == 0 && !cursor->HasRange() && cursor->GetBlobFieldCount() == 0 &&
                      !cursor->InTransaction() && Shape(*cursor) == key.Shape;
    if (!keep) return;
    cursor->SetProgressCallback(nullptr, nullptr);
    cursor->SetDataLostCallback(nullptr, nullptr);
    cursor->SetLogCallback(nullptr, nullptr);
    cursor->SetStepProgressCallback(nullptr, nullptr);
    cursor->SetApplyErrorHook({});
    cursor->SetBulkAppend(false);
    cursor->SetNoChangeCheck(false);
    cursor->EmptyTable();
    // An idle table holds its files' first chunks outside the budget.
    exec::LeaveResultBudget(*cursor);
    if (kept_.size() >= kMaxKept) kept_.erase(kept_.begin());
    kept_.push_back(TEntry{std::move(key), std::move(cursor)});
  } catch (...) {
    // Not kept: the cursor goes, and its table with it.
  }
}

}  // namespace brdb
