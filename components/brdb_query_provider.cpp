// Transfers on a query's result and the query's provider support.
#include "components/brdb_query.h"
#include "engine/public/cursor.h"
#include "platform/dataset/param.h"
#include "platform/dataset/sql_text.h"

namespace brask::components {

// --- Transfers ------------------------------------------------------------------------------------

template <class Work>
auto TBRDBQuery::OnResultCursor(bool resyncBuffers, Work&& work)
    -> decltype(work(std::declval<brdb::TDataCursor&>())) {
  // An inactive query is refused here, before the table-operation flag is taken, so the work runs
  // only on an open result. The cursor is fetched after CheckBrowseMode, once any pending edit has
  // been dealt with.
  CheckActive();
  return WithDBFlag(kFlagTableOperation, [&] {
    CheckBrowseMode();
    brdb::TDataCursor& cursor = *Cursor();
    return TransferThenResync(resyncBuffers, [&] { return work(cursor); });
  });
}

uint64_t TBRDBQuery::ImportTable(const std::string& fileName, const TTextFileOptions& options,
                                 const data::TStringList* fields) {
  // Import and stream load pass true because they can change the rows behind the dataset's
  // buffers; export and save pass false because they only read.
  return OnResultCursor(true, [&](brdb::TDataCursor& c) { return ImportOnCursor(c, fileName, options, fields); });
}

uint64_t TBRDBQuery::ExportTable(const std::string& fileName, const TTextFileOptions& options,
                                 const data::TStringList* fields) {
  return OnResultCursor(false, [&](brdb::TDataCursor& c) { return ExportOnCursor(c, fileName, options, fields); });
}

void TBRDBQuery::LoadFromStream(data::TStream& stream) {
  OnResultCursor(true, [&](brdb::TDataCursor& c) { LoadStreamOnCursor(c, stream); });
}

void TBRDBQuery::SaveToStream(data::TStream& stream) {
  OnResultCursor(false, [&](brdb::TDataCursor& c) { SaveStreamOnCursor(c, stream); });
}

// --- Provider support -----------------------------------------------------------------------------

std::unique_ptr<data::TIndexDef> TBRDBQuery::PSGetDefaultOrder() {
  // The inherited order wins. The ORDER BY is looked for only when that is null, and in the whole
  // SQL list rather than in the current statement.
  std::unique_ptr<data::TIndexDef> order = TBRDBDBDataSet::PSGetDefaultOrder();
  if (order == nullptr) order = data::GetIndexForOrderBy(sql_->Text());
  return order;
}

data::TParams* TBRDBQuery::PSGetParams() {
  // BeginUpdate needs its EndUpdate on both paths, so a failing Assign closes the update before
  // the exception goes on. The list is refilled on each call and stays owned by the query, so a
  // caller must neither free it nor expect an earlier result to keep its contents.
  provider_params_->BeginUpdate();
  try {
    provider_params_->Clear();
    for (int i = 0; i < params_->Count(); ++i) provider_params_->Add()->Assign(params_->Items(i));
  } catch (...) {
    provider_params_->EndUpdate();
    throw;
  }
  provider_params_->EndUpdate();
  return provider_params_.get();
}

void TBRDBQuery::PSSetParams(const data::TParams* params) {
  if (params != nullptr && params->Count() > 0) params_->Assign(params);
  Close();
}

std::string TBRDBQuery::PSGetTableName() { return data::GetTableNameFromSQL(sql_->Text()); }

void TBRDBQuery::PSSetCommandText(const std::string& text) {
  // Empty text is ignored and leaves the present SQL in place.
  if (!text.empty()) sql_->SetText(text);
}

}  // namespace brask::components
