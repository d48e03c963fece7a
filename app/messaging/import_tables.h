// The company and contact tables as the imports use them: rows found
// through the tables' indexes (never a query per row), rows added with
// record numbers from nextnum, taken in blocks so that a long import does
// not write nextnum once per row, and the removal of an earlier import by
// its source tag.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace brask::components {
class TBRDBTable;
}

namespace brask::messaging {

// text cut to at most maxBytes bytes on a character boundary: what a
// string field of that size keeps of it.
std::string CutToField(const std::string& text, int maxBytes);

// Record numbers of one table from blocks reserved in nextnum
// (shell::NextNumbers). Numbers of a block left unused stay unused until
// the next reset of nextnum.
class TRecordNumbers {
 public:
  TRecordNumbers(components::TBRDBTable& nextnum, std::string table, int blockSize = 256)
      : nextnum_(nextnum), table_(std::move(table)), blockSize_(blockSize) {}
  int Next();

 private:
  components::TBRDBTable& nextnum_;
  std::string table_;
  int blockSize_;
  int next_ = 0;
  int last_ = -1;
};

using TRowFill = std::function<void(components::TBRDBTable& table)>;

// Own components on the folder's company and contact tables (session
// "Default", database "MyData"), open while this object lives; the forms'
// tables are left where they are.
class TImportTables {
 public:
  // REQUIRES: nextnum is open.
  explicit TImportTables(components::TBRDBTable& nextnum);
  ~TImportTables();
  TImportTables(const TImportTables&) = delete;
  TImportTables& operator=(const TImportTables&) = delete;

  components::TBRDBTable& Company() { return *company_; }
  components::TBRDBTable& Contact() { return *contact_; }

  // The record of the company named name (cut as the field keeps it,
  // index "name"), or -1; the company table is left on that row.
  int FindCompanyByName(const std::string& name);
  // The same through the index "code".
  int FindCompanyByCode(const std::string& code);
  // Whether company corecno has a contact named name (index
  // "corecnoname"); the contact table is left on that row.
  bool FindContact(int corecno, const std::string& name);
  // The first contact of company corecno (index "corecno"): its record,
  // or -1.
  int FirstContact(int corecno);

  // A new company (record from nextnum) filled by fill and posted; answers
  // its record.
  int AddCompany(const TRowFill& fill);
  // A new contact of company corecno filled by fill and posted.
  int AddContact(int corecno, const TRowFill& fill);

  // The current row of the company (contact) table, as a Find left it,
  // changed by fill and posted.
  void UpdateCompany(const TRowFill& fill);
  void UpdateContact(const TRowFill& fill);

  // Writes the posted rows to disk.
  void Flush();

 private:
  void UseIndex(components::TBRDBTable& table, const char* index);

  components::TBRDBTable& nextnum_;
  std::unique_ptr<components::TBRDBTable> company_;
  std::unique_ptr<components::TBRDBTable> contact_;
  TRecordNumbers companyNumbers_;
  TRecordNumbers contactNumbers_;
};

// A long import's changes of the company and contact tables in
// transactions of a batch of rows each: while a batch is open the tables
// keep the changes in their caches instead of writing and re-reading
// index pages for every row, and other copies of the program wait (their
// retries) for the commit rather than seeing half a row. Each batch ends
// with a commit; rows merged before a failure stay (Finish commits them).
class TImportBatch {
 public:
  // REQUIRES: the database "MyData" is not in a transaction already (it
  // is then left alone: every row is written as it is posted).
  explicit TImportBatch(int rowsPerBatch = 2000);
  ~TImportBatch();
  TImportBatch(const TImportBatch&) = delete;
  TImportBatch& operator=(const TImportBatch&) = delete;
  // One row done; a full batch is committed and the next one started.
  void Row();
  // Commits the open batch and flushes it to disk.
  void Finish();

 private:
  void Start();

  int rowsPerBatch_;
  int rows_ = 0;
  bool active_ = false;
};

// Removes an earlier import: the contacts tagged source, with their
// special occasions (confest) and group memberships (groupdet), then the
// companies tagged source that no longer have any contact. Untagged rows
// and other tags stay (and so does a tagged company holding one of them).
// Answers the number of contacts removed. The tag goes to SQL as a
// parameter.
int ClearImportedRows(const std::string& source);

// Runs one statement on the folder's database with the parameter cSource
// set to source when the text names it; answers the rows affected.
int RunStatement(const std::string& sql, const std::string& source = {});

}  // namespace brask::messaging
