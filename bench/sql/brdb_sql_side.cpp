// This engine's side of the SQL benchmark: statements through
// TQueryStatement on one session, every result read row by row through
// its cursor. Tables are filled through a cursor, as the untimed set-up.
#include <bit>
#include <cstring>
#include <filesystem>

#include "bench/sql/sql_side.h"
#include "engine/public/cursor.h"
#include "engine/public/engine.h"
#include "engine/public/errors.h"
#include "engine/public/field_types.h"
#include "engine/public/sql.h"

namespace brask::bench {

// The tag mixed in first, 2 here and 3 for text, makes values of different kinds with the same
// bits feed the hash differently. The double goes in bit for bit, so 0.0 and -0.0 count as
// different.
void RowHasher::Real(double v) {
  Mix(2);
  Mix(std::bit_cast<uint64_t>(v));
}

void RowHasher::Text(const char* p, size_t n) {
  Mix(3);
  for (size_t i = 0; i < n; ++i) Mix(static_cast<unsigned char>(p[i]));
  Mix(n);
}

// An ordered digest multiplies before it adds, so position counts; an unordered one only sums, so
// the same rows agree in any order and duplicates still count. For row hashes 5 and 7, starting
// from 0, the sum is 12 either way, while the ordered form gives 5 times the factor plus 7, or 7
// times the factor plus 5 once swapped. The arithmetic is unsigned and wraps.
void AddRow(SqlAnswer& answer, uint64_t rowHash, bool ordered) {
  ++answer.Rows;
  if (ordered) answer.Digest = answer.Digest * 1099511628211ULL + rowHash;
  else answer.Digest += rowHash;
}

namespace {

using namespace brdb;

// The hash of record's values as the result cursor shows them.
uint64_t HashRecord(TDataCursor& c, const uint8_t* record) {
  RowHasher h;
  alignas(8) uint8_t value[1024];
  for (int32_t i = 1; i <= c.GetCursorFieldCount(); ++i) {
    const TFieldDefinition& f = c.GetFieldDefinition(i);
    // A blob, or a field too wide for the buffer, is hashed as null before GetFieldData could
    // write it there, so its content has no part in the digest.
    if (f.DataType == kTypeBlob || f.PhysicalSize > sizeof value) {
      h.Null();
      continue;
    }
    bool isNull = false;
    c.GetFieldData(i, record, value, isNull);
    if (isNull) {
      h.Null();
      continue;
    }
    switch (f.DataType) {
      case kTypeString:
        // Stops at the terminator, or at the field's full size if there is none, so bytes left
        // behind the text do not change the hash.
        h.Text(reinterpret_cast<const char*>(value), strnlen(reinterpret_cast<const char*>(value), f.PhysicalSize));
        break;
      case kTypeSmallInt: {
        int16_t v;
        std::memcpy(&v, value, 2);
        h.Int(v);
        break;
      }
      case kTypeInteger:
      case kTypeDate: {
        int32_t v;
        std::memcpy(&v, value, 4);
        h.Int(v);
        break;
      }
      case kTypeLargeInt: {
        int64_t v;
        std::memcpy(&v, value, 8);
        h.Int(v);
        break;
      }
      case kTypeFloat: {
        double v;
        std::memcpy(&v, value, 8);
        h.Real(v);
        break;
      }
      case kTypeBoolean: {
        uint16_t v;
        std::memcpy(&v, value, 2);
        h.Int(v != 0 ? 1 : 0);
        break;
      }
      default:
        h.Text(reinterpret_cast<const char*>(value), f.PhysicalSize);
    }
  }
  return h.Value();
}

// The refusal is known only by its message text. If that wording changes, Run passes the exception
// on as it is and the workload is listed as failing instead of not supported yet.
bool IsNotRunnableYet(const std::exception& e) {
  return std::strstr(e.what(), "cannot be run yet") != nullptr;
}

// Owns its engine and registers it through SetDataEngine, a single program-wide slot, so it must
// be destroyed before another engine is registered there. The session and database pointers come
// from that engine and are not deleted here.
class BrdbSqlSide : public SqlSide {
 public:
  BrdbSqlSide(const std::string& dir, bool bigCaches) : dir_(dir + "/brdb_sql/"), bigCaches_(bigCaches) {
    std::filesystem::create_directories(dir_ + "private");
    if (bigCaches) {
      // 80 MiB in all, as SQLite's page cache in this benchmark.
      engine_.Settings.MaxTableDataBufferSize = 32 << 20;
      engine_.Settings.MaxTableDataBufferCount = 1 << 18;
      engine_.Settings.MaxTableIndexBufferSize = 32 << 20;
      engine_.Settings.MaxTableIndexBufferCount = 1 << 14;
      engine_.Settings.MaxTableBlobBufferSize = 16 << 20;
      engine_.Settings.MaxTableBlobBufferCount = 1 << 14;
    }
    SetDataEngine(&engine_);
    engine_.Activate("brdb.lck");
    session_ = engine_.CreateSession<TDataSession>();
    session_->SetPrivateDir(dir_ + "private");
    db_ = session_->OpenDatabase("sqlbench", dir_, false, false, false);
  }
  // The body runs before engine_ is destroyed, so the registered pointer is cleared while the
  // engine still exists.
  ~BrdbSqlSide() override { SetDataEngine(nullptr); }

  std::string Name() const override { return "brdb"; }
  std::string Settings() const override {
    return std::string("this engine through SQL statements (prepared once per workload step, parameters bound"
                       " per run), canned results in memory (the session's result budget), ") +
           (bigCaches_ ? "caches of 80 MiB in all" : "default caches");
  }

  void DropIfExists(const std::string& table) override {
    if (db_->TableExists(table, false, false)) Exec("DROP TABLE " + table);
  }

  // The first column becomes the primary key, so a table needs at least one. Table d gives "CREATE
  // TABLE d (id INTEGER, body VARCHAR(80), PRIMARY KEY (id) TEXT INDEX (body))". Rows are appended
  // through the cursor, which is closed before the remaining indexes are built over the filled
  // table.
  void Load(const SqlTable& t) override {
    DropIfExists(t.Name);
    std::string create = "CREATE TABLE " + t.Name + " (", textIndex;
    for (const SqlColumn& c : t.Columns) {
      create += c.Name + (c.Text ? " VARCHAR(" + std::to_string(c.Width) + "), " : " INTEGER, ");
      if (!c.FullText) continue;
      if (!textIndex.empty()) textIndex += ", ";
      textIndex += c.Name;
    }
    create += "PRIMARY KEY (" + t.Columns.front().Name + ")";
    if (!textIndex.empty()) create += " TEXT INDEX (" + textIndex + ")";
    Exec(create + ")");
    TDataCursor c(*db_);
    TCursorOpenOptions options;
    options.Exclusive = true;
    c.SetOpenOptions(options);
    c.SetTableName(t.Name);
    c.OpenCursor();
    std::vector<uint8_t> record(c.GetRecordBufferSize());
    std::string text;
    for (const SqlParams& row : t.Rows) {
      // The same buffer serves every row, so it is reset before the next row's fields are set.
      c.InitRecord(record.data());
      for (size_t i = 0; i < row.size(); ++i) {
        const auto field = static_cast<int32_t>(i + 1);
        if (const auto* v = std::get_if<int64_t>(&row[i])) {
          // The columns are INTEGER, so the generated 64-bit values must fit in 32 bits.
          const auto n = static_cast<int32_t>(*v);
          c.SetFieldData(field, record.data(), &n);
        } else {
          text = std::get<std::string>(row[i]);
          c.SetFieldData(field, record.data(), text.c_str());
        }
      }
      c.AppendRecord(record.data(), TAppendOptions{.Resync = false});
    }
    c.CloseCursor(false);
    for (const SqlColumn& col : t.Columns)
      if (col.Indexed) Exec("CREATE INDEX " + t.Name + "_" + col.Name + " ON " + t.Name + " (" + col.Name + ")");
  }

  // Prepares the statement once and executes it for each parameter set, adding all the rows to one
  // answer. An empty list still means one execution, through the single empty set in once, for
  // which nothing is bound. A null result adds no rows.
  SqlAnswer Run(const std::string& sql, const std::vector<SqlParams>& params, bool ordered, bool live) override {
    SqlAnswer answer;
    try {
      TQueryStatement s(db_);
      s.RequestLive = live;
      s.Prepare(sql);
      const std::vector<SqlParams> once(1);
      for (const SqlParams& p : params.empty() ? once : params) {
        if (!p.empty()) s.BindParameters(Block(p));
        TDataCursor* result = s.Execute();
        if (result == nullptr) continue;
        record_.resize(result->GetRecordBufferSize());
        result->SetToBegin();
        while (result->GetNextRecord(record_.data()) == TDataCursor::kReadOk)
          AddRow(answer, HashRecord(*result, record_.data()), ordered);
      }
    } catch (const std::exception& e) {
      if (IsNotRunnableYet(e)) throw NotSupportedYet(e.what());
      throw;
    }
    return answer;
  }

 private:
  void Exec(const std::string& sql) {
    TQueryStatement s(db_);
    s.Prepare(sql);
    s.Execute();
  }

  static TParamBlock Block(const SqlParams& p) {
    TParamBlock block;
    for (size_t i = 0; i < p.size(); ++i) {
      const std::string name = "p" + std::to_string(i + 1);
      bool ok = false;
      if (const auto* v = std::get_if<int64_t>(&p[i])) {
        const auto n = static_cast<int32_t>(*v);
        ok = AppendParamValue(block, name, kTypeInteger, 0, 0,
                              std::span(reinterpret_cast<const uint8_t*>(&n), sizeof n), false);
      } else {
        // The length includes the terminating zero, hence the + 1.
        const std::string& text = std::get<std::string>(p[i]);
        ok = AppendParamValue(block, name, kTypeString, 0, 0,
                              std::span(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1), false);
      }
      if (!ok) throw std::runtime_error("parameter block too large");
    }
    return block;
  }

  std::string dir_;
  bool bigCaches_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* db_ = nullptr;
  std::vector<uint8_t> record_;
};

}  // namespace

std::unique_ptr<SqlSide> MakeBrdbSqlSide(const std::string& dir, bool bigCaches) {
  return std::make_unique<BrdbSqlSide>(dir, bigCaches);
}

}  // namespace brask::bench
