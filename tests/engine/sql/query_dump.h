// A canonical one-line text of a parsed query, which the SQL case files
// spell out after "-> model". Only what differs from a fresh query is
// written, in a fixed order; expressions are the S-expressions of the
// expression tests; nested queries are written in braces.
#pragma once

#include <string>

#include "engine/foundation/plan_texts.h"
#include "engine/sql/query/data_query.h"
#include "tests/engine/foundation/expr_test_util.h"

namespace brdb::testing_sql {

// Walks a parsed query and builds its text in one shared buffer, out_. Dump empties the buffer and
// starts Query, which visits the members in a fixed sequence and calls itself for sub-queries and
// set members, so nested text lands in the same buffer between braces. Add does the spacing for
// each item. The static helpers only return strings and leave the buffer alone, so the list
// lambdas can use them while an item is still being put together.
class QueryDumper {
 public:
  explicit QueryDumper(std::string defaultDatabase) : defaultDatabase_(std::move(defaultDatabase)) {}

  // The buffer is cleared here and not in Query, because Query recurses and a nested call would
  // wipe the text of its parent. One dumper can therefore serve several queries in turn.
  std::string Dump(const TDataQuery& q) {
    out_.clear();
    Query(q);
    return out_;
  }

 private:
  // No space goes in at the start or right after an opening bracket, so the first item of a nested
  // query follows its brace directly. After a closing brace or bracket the next item gets its
  // space as usual.
  void Add(const std::string& s) {
    if (!out_.empty() && out_.back() != '{' && out_.back() != '[' && out_.back() != '(') out_ += ' ';
    out_ += s;
  }
  void Flag(bool on, const char* name) {
    if (on) Add(name);
  }
  static std::string Expr(const TExpToken* t) { return testing_expr::Dump(t); }
  static std::string Quote(const std::string& s) { return "'" + s + "'"; }

  // With default database "db", table t under the alias x gives "t AS x", and the same table from
  // "other" gives "<other>\t AS x". Both comparisons are exact, so a difference in case alone is
  // written out too.
  std::string Table(const TSourceTable& t) const {
    std::string s = t.TableName;
    if (t.DatabaseName != defaultDatabase_) s = "<" + t.DatabaseName + ">\\" + s;
    if (t.CorrelationName != t.TableName) s += " AS " + t.CorrelationName;
    if (t.ExclusiveOpen) s += " EXCLUSIVE";
    return s;
  }

  // A column without a data type, value 0, adds nothing after its name. A string of Size 10 is
  // handed on as 11, and the cast keeps only the low 16 bits.
  static std::string Type(const TCreateField& f) {
    if (f.DataType == 0) return "";
    uint16_t size = static_cast<uint16_t>(f.Size);
    if (f.DataType == 1) size = static_cast<uint16_t>(f.Size + 1);  // strings keep a terminator
    return ":" + SQLTypeText(f.DataType, f.SubType, size, f.Scale);
  }

  // A descending unique index ix on a and b can read "index:ix(a DESC, b DESC) unique".
  // Compression 0 is left out like an unset flag.
  static std::string Index(const TCreateIndex& ix) {
    std::string s = ix.Primary ? "primary" : "index";
    if (!ix.IndexName.empty()) s += ":" + ix.IndexName;
    s += "(";
    for (size_t i = 0; i < ix.Columns.size(); ++i) {
      s += (i ? ", " : "") + ix.Columns[i]->ColumnName;
      if (ix.Columns[i]->Descending) s += " DESC";
    }
    s += ")";
    if (ix.Unique) s += " unique";
    if (ix.NoCase) s += " nocase";
    if (ix.Compression) s += " compress=" + std::to_string(ix.Compression);
    if (ix.AddItem) s += " add";
    if (ix.RedefineItem) s += " redefine";
    if (ix.DropItem) s += " drop";
    return s;
  }

  // The Given flags decide what appears, not the values: an explicitly empty default still shows
  // as default='', while a missing one shows nothing. Position has no such flag, so 0 counts as
  // not set.
  static std::string Field(const TCreateField& f) {
    std::string s = f.ColumnName + Type(f);
    if (!f.NewColumnName.empty()) s += " new=" + f.NewColumnName;
    if (f.AddItem) s += " add";
    if (f.RedefineItem) s += " redefine";
    if (f.DropItem) s += " drop";
    if (f.IfExists) s += " ifexists";
    if (f.IfNotExists) s += " ifnotexists";
    if (f.Position) s += " at=" + std::to_string(f.Position);
    if (f.DescriptionGiven) s += " desc=" + Quote(f.Description);
    if (f.NullabilityGiven) s += f.Required ? " notnull" : " nullable";
    if (f.DefaultGiven) s += " default=" + Quote(f.DefaultText);
    if (f.MinGiven) s += " min=" + Quote(f.MinText);
    if (f.MaxGiven) s += " max=" + Quote(f.MaxText);
    if (f.CharCaseGiven) s += " charcase=" + std::to_string(f.CharCase);
    if (f.CompressionGiven) s += " compress=" + std::to_string(f.Compression);
    return s;
  }

  // Characters come out in code order, so the text does not depend on the order they were written
  // in: a set made from "cba" reads 'abc'. The counter is an int because an 8-bit one could never
  // reach 256.
  static std::string Chars(const TQueryCharSet& set) {
    std::string s;
    for (int c = 0; c < 256; ++c)
      if (set.test(c)) s += static_cast<char>(c);
    return Quote(s);
  }

  // Takes lists whose elements are pointers and hands each pointed-to item to the callback. An
  // empty list writes nothing, not even its name.
  template <class List, class F>
  void List_(const char* name, const List& list, F item) {
    if (list.empty()) return;
    std::string s = std::string(name) + "=[";
    for (size_t i = 0; i < list.size(); ++i) s += (i ? ", " : "") + item(*list[i]);
    Add(s + "]");
  }

  void Query(const TDataQuery& q) {
    Add(StatementKindName(q.StatementKind));
    Flag(q.Parenthesized, "parenthesized");
    Flag(q.Identity, "@@identity");
    Flag(q.Distinct, "distinct");
    Flag(q.SelectStar, "star");
    List_("cols", q.ResultFields, [](const TResultField& f) {
      std::string s = Expr(f.Expression.get());
      if (!f.AliasFollowsName) s += " AS " + f.Alias;
      return s;
    });
    if (!q.TargetName.empty()) Add("target=" + q.TargetName);
    List_("from", q.SourceTables, [this](const TSourceTable& t) { return Table(t); });
    List_("joins", q.JoinExpressions, [](const TJoinExpression& j) {
      static const char* const kKinds[] = {"CROSS", "INNER", "LEFT", "RIGHT"};
      // The mask keeps the index inside the four names, so Kind 2 reads LEFT. The correlation name
      // is used because it tells two uses of the same table apart.
      return std::string(kKinds[j.Kind & 3]) + " " + j.Table->CorrelationName + " ON " +
             Expr(j.Condition.get());
    });
    Flag(q.HasJoins, "hasjoins");
    List_("set", q.UpdateFields, [](const TUpdateField& f) { return Expr(f.Column.get()); });
    List_("values", q.UpdateValues, [](const TUpdateValue& v) { return Expr(v.Value.get()); });
    if (q.HasWhere) Add("where=" + Expr(q.WhereCondition.get()));
    List_("group", q.GroupByFields, [](const TGroupByField& g) { return Expr(g.Expression.get()); });
    if (q.HasHaving) Add("having=" + Expr(q.HavingCondition.get()));
    List_("order", q.OrderByFields, [](const TOrderByField& o) {
      return Expr(o.Expression.get()) + (o.Descending ? " DESC" : "");
    });
    Flag(q.ImplicitOrderBy, "implicitorder");
    Flag(q.OrderByNoCase, "nocase");
    // Zero is a real limit and is written as "top=0"; only a negative count stands for no TOP.
    if (q.TopCount >= 0) Add("top=" + std::to_string(q.TopCount));
    if (q.LocaleGiven) Add("locale=" + std::to_string(q.LocaleId));
    // Three outcomes: nothing when the statement is silent, otherwise one of the two words.
    if (q.EncryptionGiven) Add(q.Encrypted ? "encrypted" : "unencrypted");
    Flag(q.NoJoinOptimize, "nojoinoptimize");
    Flag(q.JoinOptimizeCosts, "joinoptimizecosts");
    if (q.CommitIntervalGiven) Add("interval=" + std::to_string(q.CommitInterval));
    Flag(q.CommitFlush, "flush");
    // Definitions and maintenance.
    Flag(q.IfExists, "ifexists");
    Flag(q.IfNotExists, "ifnotexists");
    List_("fields", q.CreateFields, [](const TCreateField& f) { return Field(f); });
    List_("indexes", q.CreateIndexes, [](const TCreateIndex& ix) { return Index(ix); });
    if (q.TextIndexColumns) Add("textindex=" + Index(*q.TextIndexColumns));
    // Tested by its flag, so a list given as empty still appears as "stopwords=[]". The words are
    // separated by spaces, unlike the comma-separated lists.
    if (q.StopWordsGiven) {
      std::string s = "stopwords=[";
      for (size_t i = 0; i < q.StopWords.size(); ++i) s += (i ? " " : "") + q.StopWords[i];
      Add(s + "]");
    }
    if (q.SpaceCharsGiven) Add("spacechars=" + Chars(q.SpaceChars));
    if (q.IncludeCharsGiven) Add("includechars=" + Chars(q.IncludeChars));
    if (q.DescriptionGiven) Add("description=" + Quote(q.Description));
    if (q.IndexPageSizeGiven) Add("pagesize=" + std::to_string(q.IndexPageSize));
    if (q.BlobBlockSizeGiven) Add("blobblocksize=" + std::to_string(q.BlobBlockSize));
    if (q.UserMajorVersionGiven) Add("major=" + std::to_string(q.UserMajorVersion));
    if (q.UserMinorVersionGiven) Add("minor=" + std::to_string(q.UserMinorVersion));
    if (q.LastAutoInc >= 0) Add("lastautoinc=" + std::to_string(q.LastAutoInc));
    Flag(q.NoBackup, "nobackup");
    Flag(q.Exclusive, "exclusive");
    if (!q.IndexName.empty()) Add("indexname=" + q.IndexName);
    if (!q.FileName.empty()) Add("file=" + q.FileName);
    if (!q.NewTableName.empty()) Add("newname=" + q.NewTableName);
    if (q.Delimiter != ',') Add("delimiter=" + Quote(std::string(1, q.Delimiter)));
    Flag(q.WithHeaders, "headers");
    // Presence is tested before the contents, so a list that exists but is empty gives
    // "columns=[]" and stays distinct from no list.
    if (q.ColumnNames) {
      std::string s = "columns=[";
      for (size_t i = 0; i < q.ColumnNames->size(); ++i) s += (i ? ", " : "") + (*q.ColumnNames)[i];
      Add(s + "]");
    }
    // This literal and the ones for time, decimal separator and delimiter must match the values a
    // fresh query starts with; otherwise plain queries would carry the item in their dumps.
    if (q.DateFormat != "yyyy-mm-dd") Add("date=" + Quote(q.DateFormat));
    if (q.TimeFormat != "hh:mm:ss.zzz ampm") Add("time=" + Quote(q.TimeFormat));
    if (q.DecimalSeparator != '.') Add("decimal=" + Quote(std::string(1, q.DecimalSeparator)));
    Flag(q.ForceIndexRebuild, "forceindexrebuild");
    if (q.TransactionTables) {
      std::string s = "with=[";
      for (size_t i = 0; i < q.TransactionTables->size(); ++i)
        s += (i ? ", " : "") + (*q.TransactionTables)[i];
      Add(s + "]");
    }
    // The closing brace is appended directly, since Add would put a space before it.
    for (const auto& sub : q.SubQueries) {
      Add(sub->SubQueryKind == subquerykind::InsertSource ? "source={" : "sub={");
      Query(*sub);
      out_ += "}";
    }
    for (const auto& member : q.SetMembers) {
      Add(SetOperationText(member->SetOperation) + " {");
      Query(*member);
      out_ += "}";
    }
  }

  std::string defaultDatabase_;
  std::string out_;
};

}  // namespace brdb::testing_sql
