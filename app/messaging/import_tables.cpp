/*
 * Finds, adds and changes company and contact rows through index lookups on its own table objects,
 * numbers new rows from reserved blocks, and groups the writes into transactions. A Find leaves
 * the cursor on the row that a following Update edits, so nothing may move that table in between.
 * The batch works on the database, not on the table objects, so callers report their rows to it
 * separately. The removal of an earlier import runs as plain SQL beside all this.
 */
#include "app/messaging/import_tables.h"

#include <algorithm>
#include <stdexcept>

#include "app/shell/dta_temp.h"
#include "app/shell/next_number.h"
#include "components/brdb_database.h"
#include "components/brdb_params.h"
#include "components/brdb_session.h"
#include "components/components_unit.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/variant.h"
#include "platform/export/text_encoding.h"

namespace brask::messaging {

using components::TBRDBTable;

// A limit of zero or less means no limit. Otherwise the cut falls back to a whole character: with
// maxBytes 4, "abcé" (5 bytes) becomes "abc", because é would end at byte 5.
std::string CutToField(const std::string& text, int maxBytes) {
  if (maxBytes <= 0 || text.size() <= static_cast<size_t>(maxBytes)) return text;
  return text.substr(0, exchange::Utf8PrefixLength(text, static_cast<size_t>(maxBytes)));
}

int TRecordNumbers::Next() {
  // The initial pair 0 and -1 counts as a used-up block, so the first call reserves one. If a
  // block of 256 starts at 1001, last_ is 1256 and nextnum is touched again on the 257th call.
  if (next_ > last_) {
    next_ = shell::NextNumbers(nextnum_, table_, blockSize_);
    last_ = next_ + blockSize_ - 1;
  }
  return next_++;
}

namespace {

std::unique_ptr<TBRDBTable> OpenFolderTable(const char* name) {
  auto table = std::make_unique<TBRDBTable>(nullptr);
  table->SetSessionName(shell::kSessionName);
  table->SetDatabaseName(shell::kDatabaseName);
  table->SetTableName(name);
  table->Open();
  return table;
}

}  // namespace

TImportTables::TImportTables(TBRDBTable& nextnum)
    : nextnum_(nextnum),
      company_(OpenFolderTable("company")),
      contact_(OpenFolderTable("contact")),
      companyNumbers_(nextnum, "company"),
      contactNumbers_(nextnum, "contact") {}

TImportTables::~TImportTables() {
  // An exception leaving a destructor would end the program, so a failed flush is dropped here. A
  // caller that must know of it calls Flush first.
  try {
    Flush();
  } catch (...) {
  }
}

void TImportTables::UseIndex(TBRDBTable& table, const char* index) {
  if (table.IndexName() != index) table.SetIndexName(index);
}

int TImportTables::FindCompanyByName(const std::string& name) {
  UseIndex(*company_, "name");
  // The key is cut as the field keeps its text; a longer name would otherwise miss the row stored
  // from it.
  const std::string key = CutToField(name, company_->FieldByName("name")->Size());
  if (!company_->FindKey({data::TVariant(key)})) return -1;
  return company_->FieldByName("record")->AsInteger();
}

int TImportTables::FindCompanyByCode(const std::string& code) {
  UseIndex(*company_, "code");
  const std::string key = CutToField(code, company_->FieldByName("code")->Size());
  if (!company_->FindKey({data::TVariant(key)})) return -1;
  return company_->FieldByName("record")->AsInteger();
}

bool TImportTables::FindContact(int corecno, const std::string& name) {
  UseIndex(*contact_, "corecnoname");
  const std::string key = CutToField(name, contact_->FieldByName("name")->Size());
  return contact_->FindKey({data::TVariant(corecno), data::TVariant(key)});
}

int TImportTables::FirstContact(int corecno) {
  UseIndex(*contact_, "corecno");
  if (!contact_->FindKey({data::TVariant(corecno)})) return -1;
  return contact_->FieldByName("record")->AsInteger();
}

int TImportTables::AddCompany(const TRowFill& fill) {
  // The number is used up even if fill or Post fails, which leaves a gap in the numbering.
  const int record = companyNumbers_.Next();
  company_->Append();
  try {
    company_->FieldByName("record")->SetAsInteger(record);
    if (fill) fill(*company_);
    company_->Post();
  } catch (...) {
    company_->Cancel();
    throw;
  }
  return record;
}

int TImportTables::AddContact(int corecno, const TRowFill& fill) {
  const int record = contactNumbers_.Next();
  contact_->Append();
  try {
    contact_->FieldByName("record")->SetAsInteger(record);
    // Both keys are set before fill runs, so a fill that sets record or corecno itself would
    // overwrite them.
    contact_->FieldByName("corecno")->SetAsInteger(corecno);
    if (fill) fill(*contact_);
    contact_->Post();
  } catch (...) {
    contact_->Cancel();
    throw;
  }
  return record;
}

namespace {

// Edits whichever row the cursor is on, so a successful Find must come before it.
void UpdateRow(TBRDBTable& table, const TRowFill& fill) {
  table.Edit();
  try {
    if (fill) fill(table);
    table.Post();
  } catch (...) {
    table.Cancel();
    throw;
  }
}

}  // namespace

void TImportTables::UpdateCompany(const TRowFill& fill) { UpdateRow(*company_, fill); }
void TImportTables::UpdateContact(const TRowFill& fill) { UpdateRow(*contact_, fill); }

void TImportTables::Flush() {
  company_->FlushBuffers();
  contact_->FlushBuffers();
}

namespace {

components::TBRDBDatabase& FolderDatabase() {
  components::TBRDBSession* session = components::GetDefaultSession();
  components::TBRDBDatabase* database = session ? session->FindDatabase(shell::kDatabaseName) : nullptr;
  if (!database) throw std::runtime_error(std::string("Database ") + shell::kDatabaseName + " not found");
  return *database;
}

}  // namespace

TImportBatch::TImportBatch(int rowsPerBatch) : rowsPerBatch_(std::max(1, rowsPerBatch)) {
  // With a transaction already open, active_ stays false and Row, Finish and the destructor do
  // nothing, leaving the commit to its owner.
  if (!FolderDatabase().InTransaction()) Start();
}

TImportBatch::~TImportBatch() {
  if (!active_) return;
  try {
    FolderDatabase().Commit(true);
  } catch (...) {
  }
}

void TImportBatch::Start() {
  FolderDatabase().StartTransaction({"company", "contact"});
  // Set after StartTransaction, so that a throw there leaves no batch for the destructor to
  // commit.
  active_ = true;
  rows_ = 0;
}

void TImportBatch::Row() {
  if (!active_ || ++rows_ < rowsPerBatch_) return;
  // Cleared before the commit, so that the destructor does not commit again if this one throws.
  active_ = false;
  FolderDatabase().Commit(false);
  Start();
}

void TImportBatch::Finish() {
  if (!active_) return;
  active_ = false;
  FolderDatabase().Commit(true);
}

int RunStatement(const std::string& sql, const std::string& source) {
  components::TBRDBQuery query(nullptr);
  query.SetSessionName(shell::kSessionName);
  query.SetDatabaseName(shell::kDatabaseName);
  query.SQL().SetText(sql);
  if (sql.find(":cSource") != std::string::npos) {
    components::TBRDBParam* param = query.ParamByName("cSource");
    param->SetDataType(data::ftString);
    param->SetAsString(source);
  }
  query.ExecSQL();
  return query.RowsAffected();
}

int ClearImportedRows(const std::string& source) {
  // Dependent rows go first: their subquery finds them through the tagged contacts and would
  // select nothing once those are deleted.
  RunStatement("delete from confest where conrecno in (select record from contact where impsrce=:cSource) ",
               source);
  RunStatement("delete from groupdet where conrecno in (select record from contact where impsrce=:cSource) ",
               source);
  const int contacts = RunStatement("delete from contact where impsrce=:cSource ", source);
  // A tagged company that still has contacts (added by hand, or by
  // another import) stays, so that no contact is left without its company.
  RunStatement(
      "delete from company where impsrce=:cSource and not (record in (select corecno from contact where corecno "
      "is not null)) ",
      source);
  return contacts;
}

}  // namespace brask::messaging
