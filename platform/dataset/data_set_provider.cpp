// What TDataSet answers a data provider when the record source offers no
// provider support of its own.
#include "platform/dataset/data_set.h"
#include "platform/dataset/param.h"

namespace brask::data {

// Rethrows e to learn its type. EUpdateError must be caught before its base std::exception, or its
// context and code would be lost. An empty e, or a thrown value of another type, reaches the last
// return with code 0. If prev has code 7, the result reports PreviousError 7.
std::unique_ptr<EUpdateError> TDataSet::PSGetUpdateException(std::exception_ptr e, const EUpdateError* prev) {
  const int32_t previous = prev == nullptr ? 0 : prev->ErrorCode();
  try {
    if (e) std::rethrow_exception(e);
  } catch (const EUpdateError& u) {
    return std::make_unique<EUpdateError>(u.what(), u.Context(), u.ErrorCode(), previous, e);
  } catch (const std::exception& x) {
    return std::make_unique<EUpdateError>(x.what(), "", 0, previous, e);
  } catch (...) {
  }
  return std::make_unique<EUpdateError>("", "", 0, previous, e);
}

void TDataSet::PSReset() {
  if (Active()) First();
}

int TDataSet::PSExecuteStatement(const std::string&, const TParams*, std::unique_ptr<TDataSet>*) {
  DatabaseErrorFmt(Msg::OperationNotSupported, this);
}

void TDataSet::PSExecute() { DatabaseErrorFmt(Msg::OperationNotSupported, this); }

// Names follow the field list, as in "ID;LINE". Fields start without pfInKey, so the result is
// empty until one is marked.
std::string TDataSet::PSGetKeyFields() {
  std::string keys;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* f = Fields(i);
    if ((f->ProviderFlags() & pfInKey) == 0) continue;
    if (!keys.empty()) keys += ';';
    keys += f->FieldName();
  }
  return keys;
}

std::unique_ptr<TIndexDefs> SelectIndexDefs(const TIndexDefs& defs, TIndexOptions types) {
  auto out = std::make_unique<TIndexDefs>(defs.DataSet());
  for (int i = 0; i < defs.Count(); ++i) {
    const TIndexDef* d = defs.Items(i);
    // With types 3 (ixPrimary and ixUnique), options 10 are copied since 10 & 3 is 2, while
    // options 8 are skipped.
    if (types != 0 && (d->Options() & types) == 0) continue;
    out->AddIndexDef()->Assign(d);
  }
  return out;
}

}  // namespace brask::data
