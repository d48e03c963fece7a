// One engine's side of the SQL benchmark: it loads the generated tables
// and runs statements, reading every row of every result, so that each
// workload is timed through the last row fetched. This engine runs
// through its statement objects, SQLite through prepared statements;
// both answer with the number of rows read and a digest of their values,
// which must agree.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace brask::bench {

// A parameter value: an integer or a text.
using SqlValue = std::variant<int64_t, std::string>;
using SqlParams = std::vector<SqlValue>;

// A column of a generated table.
struct SqlColumn {
  std::string Name;
  bool Text = false;  // VARCHAR(Width), else INTEGER
  bool Indexed = false;
  // Searched by words: this engine's full-text index, SQLite's FTS5 table
  // "<table>_fts" over the column (rowid = the first column).
  bool FullText = false;
  int Width = 20;
};

// A generated table: its columns (the first is the primary key) and rows.
struct SqlTable {
  std::string Name;
  std::vector<SqlColumn> Columns;
  std::vector<SqlParams> Rows;
};

// What a statement gave back.
struct SqlAnswer {
  int64_t Rows = 0;
  uint64_t Digest = 0;
};

// A statement this engine cannot run yet (the form is parsed but its
// execution is still missing).
class NotSupportedYet : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A workload an engine cannot run as built on this machine (SQLite
// without FTS5); the message is shown as it is.
class Unavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqlSide {
 public:
  virtual ~SqlSide() = default;
  virtual std::string Name() const = 0;
  // The settings that matter for the comparison.
  virtual std::string Settings() const = 0;
  // Drops the table when it exists, creates it with its indexes and fills
  // it (untimed).
  virtual void Load(const SqlTable& table) = 0;
  virtual void DropIfExists(const std::string& table) = 0;
  // Prepares sql once and runs it once per parameter set (once without
  // parameters when the list is empty), reading every row of every
  // result. ordered: the digest depends on the order of the rows. live:
  // ask for a live result where the engine has such a thing.
  virtual SqlAnswer Run(const std::string& sql, const std::vector<SqlParams>& params, bool ordered,
                        bool live) = 0;
};

std::unique_ptr<SqlSide> MakeBrdbSqlSide(const std::string& dir, bool bigCaches);
std::unique_ptr<SqlSide> MakeSqliteSqlSide(const std::string& dir, bool bigCaches);

// Hash of one row's values, fed value by value in column order; both
// sides feed integers of every width as 64-bit integers, texts as their
// bytes and doubles as their bits, so equal rows hash alike.
class RowHasher {
 public:
  void Null() { Mix(0x6E756C6CULL); }
  void Int(int64_t v) {
    Mix(1);
    Mix(static_cast<uint64_t>(v));
  }
  void Real(double v);
  void Text(const char* p, size_t n);
  uint64_t Value() const { return h_; }

 private:
  void Mix(uint64_t v) { h_ = (h_ ^ v) * 0x100000001B3ULL + 0x9E3779B97F4A7C15ULL; }
  uint64_t h_ = 0xCBF29CE484222325ULL;
};

// Adds a row to an answer: order-independently (a sum of row hashes), or,
// for ordered results, in order.
void AddRow(SqlAnswer& answer, uint64_t rowHash, bool ordered);

}  // namespace brask::bench
