// What a query needs of the statement that owns it, as a small interface
// so that the query model sits below the statement object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brdb {

class TDataDirectory;
class TExpressionVerifier;

class IQueryOwner {
 public:
  virtual ~IQueryOwner() = default;
  // The database of a table named without a directory: "Memory" for the
  // in-memory database, else the database's directory.
  virtual std::string DefaultDatabaseName() const = 0;
  // The data-file extension (with its "."), dropped from table names
  // written as file paths.
  virtual std::string DataFileExtension() const = 0;

  // --- Preparation and execution (a parse-only owner answers null / does
  // nothing).
  // The statement's own database.
  virtual TDataDirectory* OwnerDatabase() const { return nullptr; }
  // The type checker whose errors carry the statement's context.
  virtual TExpressionVerifier* OwnerVerifier() { return nullptr; }
  // The list the running statement's plan entries go to; nullptr when no
  // plan was asked for.
  virtual std::vector<std::string>* PlanEntries() { return nullptr; }
  // Engine error BRDB_SQLEXEC with message.
  [[noreturn]] virtual void RaiseExecutionError(const std::string& message) const = 0;

  // The statement's callbacks; the Has* tests tell whether one is set, so
  // that a cursor gets a forwarding routine only for a callback that
  // exists.
  virtual bool HasProgressCallback() const { return false; }
  virtual bool HasSteppedProgressCallback() const { return false; }
  virtual bool HasDataLostCallback() const { return false; }
  virtual bool HasLogCallback() const { return false; }
  virtual void ReportProgress(int32_t percent) { (void)percent; }
  virtual void ReportSteppedProgress(const std::string& step, int32_t percent) {
    (void)step;
    (void)percent;
  }
  virtual void ReportDataLost(int32_t cause, const std::string& context, bool& goOn, bool& stopAsking) {
    (void)cause;
    (void)context;
    (void)goOn;
    (void)stopAsking;
  }
  virtual void ReportLog(const std::string& message) { (void)message; }
  // The query progress callback of SELECT (and the row-changing
  // statements): a percentage, and a flag the callback sets to stop.
  virtual bool HasQueryProgressCallback() const { return false; }
  virtual void ReportQueryProgress(int32_t percent, bool& abort) {
    (void)percent;
    (void)abort;
  }
  // Percent between two query progress reports.
  virtual int32_t QueryProgressStep() const { return 1; }
  // The statement has "?" markers: values that hold them are typed only
  // once the parameters are bound, so they are checked again at each run.
  virtual bool HasParameters() const { return false; }
};

}  // namespace brdb
