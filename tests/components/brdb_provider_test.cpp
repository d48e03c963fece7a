// What a data provider asks of the engine datasets, on real tables: the
// update object link, changes applied through the update object's SQL
// (old and new values of a delta, a record another user changed), the
// OnUpdateRecord decision, statements and transactions, update errors,
// the table's order, indexes, key fields and parameter ranges, and the
// query's parameters, table name and order.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/brdb_database.h"
#include "components/brdb_query.h"
#include "components/brdb_session.h"
#include "components/brdb_sql_update_object.h"
#include "components/brdb_table.h"
#include "engine/foundation/engine_error.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/param.h"
#include "platform/dataset/string_list.h"
#include "tests/components/component_test.h"

namespace brask::components {
namespace {

using data::TUpdateKind;
using testing::ErrorText;
using testing::TComponentTest;

// An update object with one statement per kind of change.
class TTestUpdateObject : public TBRDBSQLUpdateObject {
 public:
  using TBRDBSQLUpdateObject::TBRDBSQLUpdateObject;
  TBRDBDataSet* GetDataSet() const override { return data_set_; }
  void SetDataSet(TBRDBDataSet* value) override { data_set_ = value; }
  void Apply(TUpdateKind) override {}
  data::TStringList* GetSQL(TUpdateKind kind) override { return &sql_[static_cast<int>(kind)]; }
  void Set(TUpdateKind kind, const std::string& text) { sql_[static_cast<int>(kind)].SetText(text); }

 private:
  TBRDBDataSet* data_set_ = nullptr;
  data::TStringList sql_[3];
};

// A provider's delta: a table positioned on the changed record whose old
// values are those it had when the change began and whose new values are
// only the ones the change gave (Unassigned for a field left alone).
class TDeltaTable : public TBRDBTable {
 public:
  using TBRDBTable::TBRDBTable;
  void Begin() {
    old_.clear();
    changed_.clear();
    for (int i = 0; i < FieldCount(); ++i) old_[Fields(i)->FieldName()] = Fields(i)->Value();
  }
  void Change(const std::string& field, const data::TVariant& value) { changed_[field] = value; }
  data::TVariant GetStateFieldValue(data::TDataSetState state, data::TField* field) override {
    if (state == data::dsOldValue) return old_.at(field->FieldName());
    if (state == data::dsNewValue) {
      auto it = changed_.find(field->FieldName());
      return it == changed_.end() ? data::TVariant() : it->second;
    }
    return TBRDBTable::GetStateFieldValue(state, field);
  }

 private:
  std::map<std::string, data::TVariant> old_, changed_;
};

class ProviderTest : public TComponentTest {
 protected:
  void SetUp() override {
    TComponentTest::SetUp();
    Run("CREATE TABLE items (id INTEGER, name VARCHAR(20), qty INTEGER, PRIMARY KEY (id));\n"
        "CREATE UNIQUE INDEX byname ON items (name);\n"
        "CREATE INDEX byqty ON items (qty);\n"
        "INSERT INTO items VALUES (1, 'bolt', 10);\n"
        "INSERT INTO items VALUES (2, 'nut', 30);\n"
        "INSERT INTO items VALUES (3, 'gear', 2);\n"
        "CREATE TABLE lines (ord INTEGER, line INTEGER, part VARCHAR(10), PRIMARY KEY (ord, line, part));\n"
        "INSERT INTO lines VALUES (1, 1, 'a');\n"
        "INSERT INTO lines VALUES (1, 2, 'b');\n"
        "INSERT INTO lines VALUES (1, 2, 'c');\n"
        "INSERT INTO lines VALUES (2, 2, 'd')");
  }
  void TearDown() override {
    tables_.clear();
    TComponentTest::TearDown();
  }

  int32_t Run(const std::string& sql) {
    TBRDBQuery q(nullptr);
    q.SetDatabaseName(dir_);
    q.SQL().SetText(sql);
    q.ExecSQL();
    return q.RowsAffected();
  }
  template <class T = TBRDBTable>
  T& Table(const std::string& name) {
    auto t = std::make_unique<T>(nullptr);
    T& ref = *t;
    ref.SetDatabaseName(dir_);
    ref.SetTableName(name);
    tables_.push_back(std::move(t));
    return ref;
  }
  std::string Rows(const std::string& sql, const std::string& field) {
    TBRDBQuery q(nullptr);
    q.SetDatabaseName(dir_);
    q.SQL().SetText(sql);
    q.Open();
    std::string s;
    for (q.First(); !q.Eof(); q.Next()) s += (s.empty() ? "" : ",") + q.FieldByName(field)->AsString();
    return s;
  }
  static std::string Column(data::TDataSet& d, const std::string& field) {
    std::string s;
    for (d.First(); !d.Eof(); d.Next()) s += (s.empty() ? "" : ",") + d.FieldByName(field)->AsString();
    return s;
  }

  std::vector<std::unique_ptr<TBRDBTable>> tables_;
};

// --- Update objects -------------------------------------------------------------------------------

TEST_F(ProviderTest, UpdateObjectFollowsTheDatasetThatHoldsIt) {
  TBRDBTable& a = Table("items");
  TBRDBTable& b = Table("items");
  TTestUpdateObject object(nullptr);
  a.SetUpdateObject(&object);
  EXPECT_EQ(object.GetDataSet(), &a);
  // Taken over by another dataset: the first lets it go.
  b.SetUpdateObject(&object);
  EXPECT_EQ(object.GetDataSet(), &b);
  EXPECT_EQ(a.UpdateObject(), nullptr);
  // Replaced: the old object serves nobody.
  TTestUpdateObject other(nullptr);
  b.SetUpdateObject(&other);
  EXPECT_EQ(object.GetDataSet(), nullptr);
  EXPECT_EQ(other.GetDataSet(), &b);
  {
    // A dataset that goes clears its object's link...
    auto gone = std::make_unique<TBRDBTable>(nullptr);
    gone->SetUpdateObject(&object);
    gone.reset();
    EXPECT_EQ(object.GetDataSet(), nullptr);
  }
  {
    // ...and an object that goes never leaves a dangling reference.
    auto shortLived = std::make_unique<TTestUpdateObject>(nullptr);
    a.SetUpdateObject(shortLived.get());
    shortLived.reset();
    EXPECT_EQ(a.UpdateObject(), nullptr);
  }
}

TEST_F(ProviderTest, ChangesAppliedThroughTheUpdateObjectsSql) {
  TBRDBTable& provider = Table("items");
  TTestUpdateObject object(nullptr);
  provider.SetUpdateObject(&object);
  TDeltaTable& delta = Table<TDeltaTable>("items");
  delta.Open();
  ASSERT_TRUE(delta.Locate("id", data::TVariant(2), 0));
  delta.Begin();

  // Parameters take the new values, and the old ones of fields the change
  // left alone; "OLD_" names read the old values even of changed fields.
  object.Set(TUpdateKind::ukInsert, "INSERT INTO lines VALUES (:OLD_id, :qty, :name)");
  delta.Change("id", data::TVariant(7));
  delta.Change("name", data::TVariant(std::string("washer")));
  EXPECT_TRUE(provider.PSUpdateRecord(TUpdateKind::ukInsert, &delta));
  EXPECT_EQ(Rows("SELECT * FROM lines WHERE ord = 2 AND line = 30", "part"), "washer");

  // A kind without a statement is not applied; neither is anything
  // without an SQL update object.
  EXPECT_FALSE(provider.PSUpdateRecord(TUpdateKind::ukDelete, &delta));
  TBRDBTable& bare = Table("items");
  EXPECT_FALSE(bare.PSUpdateRecord(TUpdateKind::ukInsert, &delta));

  // A parameter no delta field names keeps its value: without a type the
  // statement cannot run.
  object.Set(TUpdateKind::ukInsert, "INSERT INTO items VALUES (:id, :nosuch, 1)");
  EXPECT_EQ(ErrorText([&] { provider.PSUpdateRecord(TUpdateKind::ukInsert, &delta); }),
            "No parameter type for parameter 'nosuch'");
  EXPECT_FALSE(provider.HoldsDatabase());
}

TEST_F(ProviderTest, ARecordChangedByAnotherUserIsReported) {
  TBRDBTable& provider = Table("items");
  TTestUpdateObject object(nullptr);
  provider.SetUpdateObject(&object);
  // The statement finds the record only as the delta last saw it.
  object.Set(TUpdateKind::ukModify, "UPDATE items SET name = :name, qty = :qty WHERE id = :OLD_id AND name = :OLD_name");
  TDeltaTable& delta = Table<TDeltaTable>("items");
  delta.Open();
  ASSERT_TRUE(delta.Locate("id", data::TVariant(2), 0));
  delta.Begin();
  delta.Change("name", data::TVariant(std::string("rivet")));
  EXPECT_TRUE(provider.PSUpdateRecord(TUpdateKind::ukModify, &delta));
  EXPECT_EQ(Rows("SELECT name, qty FROM items WHERE id = 2", "name"), "rivet");
  EXPECT_EQ(Rows("SELECT name, qty FROM items WHERE id = 2", "qty"), "30");

  // Another user renames a record after the delta saw it: the change
  // finds nothing and is refused, and the other user's name stays.
  ASSERT_TRUE(delta.Locate("id", data::TVariant(1), 0));
  delta.Begin();
  delta.Change("qty", data::TVariant(99));
  TBRDBTable& other = Table("items");
  other.Open();
  ASSERT_TRUE(other.Locate("id", data::TVariant(1), 0));
  other.Edit();
  other.FieldByName("name")->SetAsString("screw");
  other.Post();
  other.Close();
  EXPECT_EQ(ErrorText([&] { provider.PSUpdateRecord(TUpdateKind::ukModify, &delta); }),
            "Record changed by another user");
  EXPECT_EQ(Rows("SELECT name, qty FROM items WHERE id = 1", "name"), "screw");
  EXPECT_EQ(Rows("SELECT name, qty FROM items WHERE id = 1", "qty"), "10");
}

TEST_F(ProviderTest, OnUpdateRecordDecidesFirst) {
  TBRDBTable& provider = Table("items");
  TTestUpdateObject object(nullptr);
  object.Set(TUpdateKind::ukDelete, "DELETE FROM items WHERE id = :OLD_id");
  provider.SetUpdateObject(&object);
  TDeltaTable& delta = Table<TDeltaTable>("items");
  delta.Open();
  ASSERT_TRUE(delta.Locate("id", data::TVariant(3), 0));
  delta.Begin();
  std::vector<data::TUpdateAction> seen;
  data::TUpdateAction answer = data::TUpdateAction::uaApplied;
  provider.OnUpdateRecord = [&](data::TDataSet* d, TUpdateKind kind, data::TUpdateAction& action) {
    EXPECT_EQ(d, &delta);
    EXPECT_EQ(kind, TUpdateKind::ukDelete);
    seen.push_back(action);
    action = answer;
  };
  EXPECT_TRUE(provider.PSUpdateRecord(TUpdateKind::ukDelete, &delta));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], data::TUpdateAction::uaFail);
  EXPECT_EQ(Rows("SELECT id FROM items ORDER BY id", "id"), "1,2,3");
  // Not applied by the handler: the update object's statement runs, and
  // a record already gone counts as changed by another user.
  answer = data::TUpdateAction::uaSkip;
  EXPECT_TRUE(provider.PSUpdateRecord(TUpdateKind::ukDelete, &delta));
  EXPECT_EQ(Rows("SELECT id FROM items ORDER BY id", "id"), "1,2");
  EXPECT_EQ(ErrorText([&] { provider.PSUpdateRecord(TUpdateKind::ukDelete, &delta); }),
            "Record changed by another user");
}

// --- Statements, transactions and errors ----------------------------------------------------------

TEST_F(ProviderTest, ExecuteStatementWithAndWithoutParametersAndResult) {
  TBRDBTable& t = Table("items");
  // No parameters given: the text's own parameters stay unbound.
  EXPECT_EQ(t.PSExecuteStatement("INSERT INTO items VALUES (5, 'cog', 1)", nullptr, nullptr), 1);
  data::TParams none;
  EXPECT_EQ(ErrorText([&] { t.PSExecuteStatement("INSERT INTO items VALUES (:id, 'x', 1)", &none, nullptr); }),
            "No parameter type for parameter 'id'");

  data::TParams params;
  params.CreateParam("id", data::ftInteger, data::TVariant(6));
  params.CreateParam("name", data::ftString, data::TVariant(std::string("pin")));
  EXPECT_EQ(t.PSExecuteStatement("INSERT INTO items VALUES (:id, :name, 1)", &params, nullptr), 1);

  std::unique_ptr<data::TDataSet> result;
  t.PSExecuteStatement("SELECT id, name FROM items WHERE qty = 1 ORDER BY id", nullptr, &result);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->Active());
  EXPECT_EQ(Column(*result, "name"), "cog,pin");
  result.reset();
  EXPECT_FALSE(t.HoldsDatabase());
}

TEST_F(ProviderTest, TransactionsStartCommitAndRollBack) {
  TBRDBTable& t = Table("items");
  EXPECT_FALSE(t.PSInTransaction());
  t.PSStartTransaction();
  EXPECT_TRUE(t.PSInTransaction());
  t.PSExecuteStatement("INSERT INTO items VALUES (5, 'lost', 1)", nullptr, nullptr);
  t.PSEndTransaction(false);
  EXPECT_FALSE(t.HoldsDatabase());
  EXPECT_EQ(Rows("SELECT name FROM items WHERE qty = 1", "name"), "");

  t.PSStartTransaction();
  t.PSExecuteStatement("INSERT INTO items VALUES (6, 'kept', 1)", nullptr, nullptr);
  t.PSEndTransaction(true);
  EXPECT_EQ(Rows("SELECT name FROM items WHERE qty = 1", "name"), "kept");

  // Ending twice: the database has no transaction (and is let go).
  EXPECT_NE(ErrorText([&] { t.PSEndTransaction(true); }).find("has no active transaction"), std::string::npos);
  EXPECT_FALSE(t.HoldsDatabase());
  TBRDBDatabase* db = GetDefaultSession()->OpenDatabase(dir_);
  db->StartTransaction();
  EXPECT_NE(ErrorText([&] { t.PSStartTransaction(); }).find("already has an active transaction"),
            std::string::npos);
  EXPECT_FALSE(t.HoldsDatabase());
  db->Rollback();
  GetDefaultSession()->CloseDatabase(db);

  t.SetSessionName("Nowhere");
  EXPECT_NE(ErrorText([&] { t.PSInTransaction(); }).find("Session name 'Nowhere' is not valid"),
            std::string::npos);
}

TEST_F(ProviderTest, UpdateErrorsKeepMessageAndCodes) {
  TBRDBTable& t = Table("items");
  std::exception_ptr engine;
  try {
    t.PSExecuteStatement("INSERT INTO items VALUES (1, 'again', 1)", nullptr, nullptr);
  } catch (...) {
    engine = std::current_exception();
  }
  ASSERT_TRUE(engine);
  std::unique_ptr<data::EUpdateError> first = t.PSGetUpdateException(engine, nullptr);
  EXPECT_NE(std::string(first->what()).find("Duplicate key"), std::string::npos);
  EXPECT_GE(first->ErrorCode(), 8705);
  EXPECT_EQ(first->PreviousError(), 0);
  EXPECT_EQ(first->OriginalException(), engine);

  auto plain = std::make_exception_ptr(std::runtime_error("plain"));
  std::unique_ptr<data::EUpdateError> second = t.PSGetUpdateException(plain, first.get());
  EXPECT_STREQ(second->what(), "plain");
  EXPECT_EQ(second->ErrorCode(), 0);
  EXPECT_EQ(second->PreviousError(), first->ErrorCode());
}

// --- The table ------------------------------------------------------------------------------------

TEST_F(ProviderTest, TableOrderIndexesAndKeyFields) {
  TBRDBTable& t = Table("items");
  t.Open();
  struct Case {
    std::string indexName, indexFieldNames, expected;
  };
  const Case cases[] = {
      {"", "", "id"},        // the primary index
      {"byqty", "", "qty"},  // the chosen index
      {"", "name", "name"},  // chosen by its fields
  };
  for (const Case& c : cases) {
    if (c.indexFieldNames.empty()) {
      t.SetIndexName(c.indexName);
    } else {
      t.SetIndexFieldNames(c.indexFieldNames);
    }
    std::unique_ptr<data::TIndexDef> order = t.PSGetDefaultOrder();
    ASSERT_NE(order, nullptr) << c.indexName << c.indexFieldNames;
    EXPECT_EQ(order->Fields(), c.expected) << c.indexName << c.indexFieldNames;
  }
  t.SetIndexName("");

  EXPECT_EQ(t.PSGetTableName(), "items");
  EXPECT_EQ(t.PSGetQuoteChar(), "\"");
  EXPECT_TRUE(t.PSIsSQLSupported());
  EXPECT_FALSE(t.PSIsSQLBased());
  std::unique_ptr<data::TIndexDefs> unique = t.PSGetIndexDefs(data::ixUnique);
  std::string names;
  for (int i = 0; i < unique->Count(); ++i) names += unique->Items(i)->Fields() + " ";
  EXPECT_EQ(names, "id name ");
  EXPECT_EQ(t.PSGetIndexDefs(0)->Count(), 3);

  // Key fields: marked ones win; else the first unique index the dataset shows.
  EXPECT_EQ(t.PSGetKeyFields(), "id");
  t.FieldByName("qty")->SetProviderFlags(data::pfInKey);
  EXPECT_EQ(t.PSGetKeyFields(), "qty");

  // A chosen index whose fields the dataset does not show gives way to
  // the primary one; without any key field shown there is no order and
  // no key.
  auto showOnly = [&](std::vector<std::string> names) -> TBRDBTable& {
    TBRDBTable& narrow = Table("items");
    for (const std::string& name : names) {
      data::TField* f = data::CreateFieldOfType(name == "name" ? data::ftString : data::ftInteger, &narrow, name);
      if (name == "name") f->SetSize(20);
      f->SetFieldName(name);
      f->SetDataSet(&narrow);
    }
    narrow.Open();
    return narrow;
  };
  TBRDBTable& noQty = showOnly({"id", "name"});
  noQty.SetIndexName("byqty");
  EXPECT_EQ(noQty.PSGetDefaultOrder()->Fields(), "id");
  TBRDBTable& onlyName = showOnly({"name"});
  EXPECT_EQ(onlyName.PSGetDefaultOrder()->Fields(), "name");
  EXPECT_EQ(onlyName.PSGetKeyFields(), "name");
  TBRDBTable& onlyQty = showOnly({"qty"});
  EXPECT_EQ(onlyQty.PSGetKeyFields(), "");
  EXPECT_EQ(onlyQty.PSGetDefaultOrder(), nullptr);
  // A table that does not exist has no key fields either.
  EXPECT_EQ(Table("nothing").PSGetKeyFields(), "");
}

TEST_F(ProviderTest, TableParametersSetARangeOnTheLeadingKeyFields) {
  TBRDBTable& t = Table("lines");
  data::TParams two;
  two.CreateParam("", data::ftInteger, data::TVariant(1));
  two.CreateParam("line", data::ftInteger, data::TVariant(2));
  t.PSSetParams(&two);
  ASSERT_TRUE(t.Active());
  EXPECT_EQ(Column(t, "part"), "b,c");
  // After a reset the provider reads from the first record of the range.
  t.Last();
  t.PSReset();
  EXPECT_EQ(t.FieldByName("part")->AsString(), "b");

  data::TParams one;
  one.CreateParam("ord", data::ftInteger, data::TVariant(2));
  t.PSSetParams(&one);
  EXPECT_EQ(Column(t, "part"), "d");
  t.PSSetParams(nullptr);
  EXPECT_EQ(Column(t, "part"), "a,b,c,d");

  data::TParams wrong;
  wrong.CreateParam("nosuch", data::ftInteger, data::TVariant(1));
  EXPECT_NE(ErrorText([&] { t.PSSetParams(&wrong); }).find("nosuch"), std::string::npos);
  t.Cancel();
  t.Close();

  t.PSSetCommandText("");
  EXPECT_EQ(t.TableName(), "lines");
  t.PSSetCommandText("items");
  EXPECT_EQ(t.TableName(), "items");
}

// --- The query ------------------------------------------------------------------------------------

TEST_F(ProviderTest, QueryParametersTextAndOrder) {
  TBRDBQuery q(nullptr);
  q.SetDatabaseName(dir_);
  q.SQL().SetText("SELECT id, name FROM items WHERE qty > :low ORDER BY name DESC, id");
  q.ParamByName("low")->SetAsInteger(5);
  data::TParams* given = q.PSGetParams();
  ASSERT_EQ(given->Count(), 1);
  EXPECT_EQ(given->Items(0)->Name(), "low");
  EXPECT_EQ(given->Items(0)->Value().AsInteger(), 5);
  EXPECT_EQ(given->Items(0)->DataType(), data::ftInteger);

  q.Open();
  EXPECT_EQ(Column(q, "name"), "nut,bolt");
  data::TParams next;
  next.CreateParam("low", data::ftInteger, data::TVariant(20));
  q.PSSetParams(&next);
  EXPECT_FALSE(q.Active());
  q.Open();
  EXPECT_EQ(Column(q, "name"), "nut");
  // Empty parameters keep the values; the query still closes.
  data::TParams empty;
  q.PSSetParams(&empty);
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.ParamByName("low")->AsInteger(), 20);

  EXPECT_EQ(q.PSGetTableName(), "items");
  std::unique_ptr<data::TIndexDef> order = q.PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields(), "name;id");
  EXPECT_EQ(order->DescFields(), "name");

  q.PSSetCommandText("INSERT INTO items VALUES (9, 'pin', 1)");
  q.PSExecute();
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.RowsAffected(), 1);
  EXPECT_EQ(q.PSGetDefaultOrder(), nullptr);
  EXPECT_EQ(q.PSGetTableName(), "");
}

}  // namespace
}  // namespace brask::components
