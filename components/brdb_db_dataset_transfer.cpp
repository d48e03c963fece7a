// The bodies of text import and export and of table streams, shared by the
// table (on its table) and the query (on its result).
#include <algorithm>

#include "components/brdb_db_dataset.h"
#include "engine/public/cursor.h"
#include "engine/public/errors.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/stream.h"
#include "platform/dataset/string_list.h"

namespace brask::components {

using data::DatabaseErrorFmt;
using data::Msg;

namespace {

// The room of the descriptor list handed to the engine.
constexpr size_t kMaxFieldDescriptors = brdb::kMaxFieldCount;

// Clears the cursor's progress callback when the operation ends.
class TProgressScope {
 public:
  TProgressScope(brdb::TDataCursor& cursor, void* self, brdb::TDataCursor::TProgressRoutine routine)
      : cursor_(cursor) {
    cursor_.SetProgressCallback(self, routine);
  }
  ~TProgressScope() { cursor_.SetProgressCallback(nullptr, nullptr); }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;

 private:
  brdb::TDataCursor& cursor_;
};

brdb::TTextTransferOptions TransferOptions(const TTextFileOptions& o) {
  brdb::TTextTransferOptions t;
  t.Delimiter = o.Delimiter;
  t.Headers = o.Headers;
  t.DateFormat = o.DateFormat;
  t.TimeFormat = o.TimeFormat;
  t.DecimalSeparator = std::string(1, o.DecSeparator);
  return t;
}

}  // namespace

void TBRDBDBDataSet::ResyncAfterTransfer(bool buffers) {
  if (!Active()) return;
  // The engine moved the cursor: the buffers are read again around the
  // record the dataset shows.
  if (!IsEmpty()) {
    CursorPosChanged();
    UpdateCursorPos();
  }
  if (buffers) Resync(0);
}

std::vector<brdb::TFieldDefinition> TBRDBDBDataSet::TransferFields(brdb::TDataCursor& cursor,
                                                                   const data::TStringList* fields, bool import) {
  std::vector<brdb::TFieldDefinition> out;
  if (fields == nullptr) {
    for (uint16_t i = 1; i <= cursor.GetFieldCount(); ++i) {
      const brdb::TFieldDefinition& d = cursor.GetFieldDefinition(i);
      if (!IsHiddenField(d)) out.push_back(d);
    }
    return out;
  }
  if (static_cast<size_t>(fields->Count()) > kMaxFieldDescriptors)
    brdb::RaiseEngineError(brdb::BRDB_FLDLIMIT, cursor.GetDisplayName());
  for (int i = 0; i < fields->Count(); ++i) {
    const std::string& name = (*fields)[i];
    if (!cursor.FieldExists(name)) {
      // A name the table lacks would leave a column without a field: the
      // import is refused before the file is read.
      if (import) DatabaseErrorFmt(Msg::FieldNotFound, {name}, this);
      cursor.GetFieldDefinitionByName(name);  // the engine's own error
    }
    out.push_back(cursor.GetFieldDefinitionByName(name));
  }
  return out;
}

uint64_t TBRDBDBDataSet::ImportOnCursor(brdb::TDataCursor& c, const std::string& fileName,
                                        const TTextFileOptions& options, const data::TStringList* fields) {
  std::vector<brdb::TFieldDefinition> list;
  if (!options.Headers) list = TransferFields(c, fields, true);
  TProgressScope progress(c, this, OnImportProgress ? &ImportProgressBridge : nullptr);
  return c.ImportTable(fileName, std::move(list), TransferOptions(options));
}

uint64_t TBRDBDBDataSet::ExportOnCursor(brdb::TDataCursor& c, const std::string& fileName,
                                        const TTextFileOptions& options, const data::TStringList* fields) {
  const std::vector<brdb::TFieldDefinition> list = TransferFields(c, fields, false);
  TProgressScope progress(c, this, OnExportProgress ? &ExportProgressBridge : nullptr);
  return c.ExportTable(fileName, list, TransferOptions(options));
}

void TBRDBDBDataSet::LoadStreamOnCursor(brdb::TDataCursor& c, data::TStream& stream) {
  TProgressScope progress(c, this, OnLoadFromStreamProgress ? &LoadFromStreamProgressBridge : nullptr);
  stream.SetPosition(0);
  const int64_t size = stream.Size();
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  c.LoadFromStream(bytes.data(), bytes.size(), 0);
}

void TBRDBDBDataSet::SaveStreamOnCursor(brdb::TDataCursor& c, data::TStream& stream) {
  TProgressScope progress(c, this, OnSaveToStreamProgress ? &SaveToStreamProgressBridge : nullptr);
  const std::vector<uint8_t> image = c.SaveToStream(0);
  stream.SetSize(0);
  stream.SetPosition(0);
  if (!image.empty()) stream.WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
}

}  // namespace brask::components
