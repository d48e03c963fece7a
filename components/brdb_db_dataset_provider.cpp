// Provider support of the datasets bound to a database by name:
// transactions, statements and the update object's SQL.
#include <cctype>

#include "components/brdb_database.h"
#include "components/brdb_db_dataset.h"
#include "components/brdb_engine_component.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/brdb_sql_update_object.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"
#include "platform/dataset/param.h"

namespace brask::components {

using data::DatabaseErrorFmt;
using data::Msg;

namespace {

// An empty string counts as blank too. PSUpdateRecord uses this to treat an update object without
// SQL for a kind as not handling it.
bool IsBlank(const std::string& s) {
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// Matches the prefix in any letter case, so "OLD_Name" and "old_Name" both ask for the old value.
// The length test comes first because four characters are read.
bool HasOldPrefix(const std::string& name) {
  if (name.size() < 4) return false;
  return std::toupper(static_cast<unsigned char>(name[0])) == 'O' &&
         std::toupper(static_cast<unsigned char>(name[1])) == 'L' &&
         std::toupper(static_cast<unsigned char>(name[2])) == 'D' && name[3] == '_';
}

}  // namespace

// Looks the database up by name without setting a flag, so asking does not make this dataset hold
// it. A database that is not found counts as having no transaction.
bool TBRDBDBDataSet::PSInTransaction() {
  TBRDBEngine* engine = TBRDBEngine::Instance();
  if (engine == nullptr) DatabaseErrorFmt(Msg::SessionNameInvalid, {session_name_}, this);
  TBRDBDatabase* database = engine->GetSession(session_name_)->FindDatabase(database_name_);
  return database != nullptr && database->InTransaction();
}

void TBRDBDBDataSet::PSStartTransaction() {
  // The flag comes first because database_ is null until some flag holds the database.
  SetDBFlag(kFlagProvider, true);
  try {
    database_->StartTransaction();
  } catch (...) {
    try {
      SetDBFlag(kFlagProvider, false);
    } catch (...) {
    }
    throw;
  }
}

void TBRDBDBDataSet::PSEndTransaction(bool commit) {
  try {
    // Without the database held there is no transaction of ours to end.
    if (database_ == nullptr) DatabaseErrorFmt(Msg::DatabaseNoTransaction, {database_name_}, this);
    if (commit) {
      database_->Commit(true);
    } else {
      database_->Rollback();
    }
  } catch (...) {
    // A failed commit or rollback still gives up the provider's hold. An error from the release is
    // swallowed so that the caller sees the first one.
    try {
      SetDBFlag(kFlagProvider, false);
    } catch (...) {
    }
    throw;
  }
  SetDBFlag(kFlagProvider, false);
}

int TBRDBDBDataSet::PSExecuteStatement(const std::string& sql, const data::TParams* params,
                                       std::unique_ptr<data::TDataSet>* resultSet) {
  // Inside a provider transaction the flag is already set, so WithDBFlag leaves it set and the
  // transaction keeps its database. Outside one, the hold lasts for this statement only.
  return WithDBFlag(kFlagProvider, [&] {
    std::unique_ptr<TBRDBQuery> query;
    if (resultSet != nullptr) query = std::make_unique<TBRDBQuery>(nullptr);
    int rows = 0;
    if (params == nullptr || params->Count() == 0) {
      rows = database_->Execute(sql, nullptr, query.get());
    } else {
      TBRDBParams copy(this);
      for (int i = 0; i < params->Count(); ++i) copy.Add()->Assign(params->Items(i));
      rows = database_->Execute(sql, &copy, query.get());
    }
    // Handed over only after the statement succeeded; on an exception the caller's pointer is
    // untouched and the new query is destroyed.
    if (resultSet != nullptr) *resultSet = std::move(query);
    return rows;
  });
}

// Returning false means that nothing here handled the change: there is no update object of the
// expected class, or it has no SQL for this kind.
bool TBRDBDBDataSet::PSUpdateRecord(data::TUpdateKind kind, data::TDataSet* delta) {
  if (TBRDBDataSet::PSUpdateRecord(kind, delta)) return true;
  auto* updateObject = dynamic_cast<TBRDBSQLUpdateObject*>(UpdateObject());
  if (updateObject == nullptr) return false;
  const data::TStringList* sqlList = updateObject->GetSQL(kind);
  if (sqlList == nullptr) return false;
  const std::string sql = sqlList->Text();
  if (IsBlank(sql)) return false;

  // The parse is needed for the parameters it finds in the SQL; the text executed below is the
  // unchanged sql.
  TBRDBParams parsed(this);
  int position = 1, line = 1, column = 1, startLine = 1, startColumn = 1;
  std::string statement;
  parsed.ParseSQL(sql, position, line, column, startLine, startColumn, true, statement);
  data::TParams params(this);
  for (int i = 0; i < parsed.Count(); ++i) {
    data::TParam* p = params.Add();
    p->Assign(parsed.Items(i));
  }

  for (int i = 0; i < params.Count(); ++i) {
    data::TParam* p = params.Items(i);
    const bool old = HasOldPrefix(p->Name());
    // For "OLD_City" the four prefix characters are cut and the field "City" is looked up; "City"
    // is looked up as it stands.
    data::TField* field = delta == nullptr ? nullptr : delta->FindField(old ? p->Name().substr(4) : p->Name());
    // A parameter no field answers keeps the value it has.
    if (field == nullptr) continue;
    data::TVariant value;
    if (old) {
      value = field->OldValue();
    } else {
      value = field->NewValue();
      // Unassigned: the change left the field alone.
      if (value.IsEmpty()) value = field->OldValue();
    }
    p->SetDataType(field->DataType());
    // A null is sent as a cleared parameter that is marked bound explicitly, after its data type
    // was taken from the field.
    if (value.IsClear()) {
      p->Clear();
      p->SetBound(true);
    } else {
      p->SetValue(value);
    }
  }

  if (PSExecuteStatement(sql, &params, nullptr) == 0) DatabaseErrorFmt(Msg::RecordChanged, this);
  return true;
}

}  // namespace brask::components
