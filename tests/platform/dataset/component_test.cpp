/*
 * Checks how components, collections, string lists, connections and application hooks report what
 * happens to them. The test classes and event handlers append short texts to a log vector, and a
 * test joins that log with Joined and compares it with one expected string, so both the events and
 * their order are pinned. Probe does this for component ownership, naming and loading, and
 * FakeConnection for opening and closing. Several tests clear the log between phases, so an
 * expected string covers only what came after the last clear.
 */
#include "platform/dataset/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mem_data_set.h"
#include "platform/dataset/application_hooks.h"
#include "platform/dataset/collection.h"
#include "platform/dataset/custom_connection.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/string_list.h"

namespace brask::data {
namespace {

// Records every notification and Loaded call as text.
class Probe : public TComponent {
 public:
  // The name is set after the base constructor has already dealt with the owner, so a probe built
  // with an owner joins it nameless and shows as "?" in that notification. Pass a null owner and
  // insert later when the log must show the name.
  Probe(TComponent* owner, const std::string& name, std::vector<std::string>* log) : TComponent(owner), log_(log) {
    SetName(name);
  }
  // Runs before the base destructor, so "~A" is logged ahead of the removal notices that the base
  // part sends out.
  ~Probe() override { log_->push_back("~" + Name()); }

  void SetValue(int v) {
    // During loading the value is parked in streamed_ and value_ keeps its old content until
    // Loaded copies it over.
    if (IsLoading()) {
      streamed_ = v;  // takes effect in Loaded
      return;
    }
    value_ = v;
  }
  int value_ = 0;

 protected:
  void Notification(TComponent* c, TOperation op) override {
    log_->push_back(Name() + (op == TOperation::opInsert ? " +" : " -") + (c->Name().empty() ? "?" : c->Name()));
    TComponent::Notification(c, op);
  }
  void Loaded() override {
    // The base call must come first: it ends the loading flag. Without it the line below would log
    // " (still loading)" and the expected strings would no longer match.
    TComponent::Loaded();
    value_ = streamed_;
    log_->push_back(Name() + " loaded" + (IsLoading() ? " (still loading)" : ""));
  }

 private:
  std::vector<std::string>* log_;
  int streamed_ = 0;
};

std::string Joined(const std::vector<std::string>& log) {
  std::string s;
  // The separator is added only once s holds text, so {"a", "b"} gives "a; b" and an empty log
  // gives an empty string.
  for (const std::string& line : log) s += (s.empty() ? "" : "; ") + line;
  return s;
}

TEST(Component, InsertAndRemoveNotifications) {
  std::vector<std::string> log;
  {
    Probe root(nullptr, "Root", &log);
    // Named before they join, so that the log can name them.
    auto* a = new Probe(nullptr, "A", &log);
    root.InsertComponent(a);
    root.InsertComponent(new Probe(nullptr, "B", &log));
    // For an insert the owner is told first, then the new component itself, then the sibling that
    // was already there.
    EXPECT_EQ("Root +A; A +A; Root +B; B +B; A +B", Joined(log));
    log.clear();
    delete a;  // an owned component may be freed directly
    EXPECT_EQ("~A; Root -A; B -A", Joined(log));
    EXPECT_EQ(1, root.ComponentCount());
    log.clear();
  }
  // The owner frees what is left; its own override is gone by then, the
  // children are still told.
  EXPECT_EQ("~Root; B -B; ~B", Joined(log));
}

TEST(Component, FreeNotificationAcrossOwners) {
  std::vector<std::string> log;
  Probe left(nullptr, "Left", &log);
  auto* other = new Probe(nullptr, "Other", &log);
  // The two probes share no owner, so without this request Left would not hear that Other is
  // freed.
  left.FreeNotification(other);
  delete other;
  EXPECT_EQ("~Other; Left -Other", Joined(log));
  log.clear();
  auto* again = new Probe(nullptr, "Again", &log);
  left.FreeNotification(again);
  left.RemoveFreeNotification(again);
  delete again;
  EXPECT_EQ("~Again", Joined(log));
}

TEST(Component, NamesAreCheckedWithinTheOwner) {
  std::vector<std::string> log;
  Probe root(nullptr, "Root", &log);
  new Probe(&root, "tblCompany", &log);
  auto* second = new Probe(&root, "", &log);
  try {
    // Names are compared without regard to case, and the message quotes the spelling that was
    // asked for, not the existing one.
    second->SetName("TBLCOMPANY");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ("A component named TBLCOMPANY already exists", e.what());
  }
  // A name may not start with a digit or contain a space. A leading underscore with letters and
  // digits after it is accepted below.
  EXPECT_THROW(second->SetName("1abc"), EDatabaseError);
  EXPECT_THROW(second->SetName("a b"), EDatabaseError);
  second->SetName("_x9");
  EXPECT_EQ(second, root.FindComponent("_X9"));
  EXPECT_EQ(1, second->ComponentIndex());
}

TEST(Component, LoadingDefersPropertiesToLoaded) {
  std::vector<std::string> log;
  Probe root(nullptr, "Root", &log);
  auto* child = new Probe(&root, "Child", &log);
  auto* grandchild = new Probe(child, "Grand", &log);
  // Drops the insert notices from building the tree, so that the log holds only what loading
  // causes.
  log.clear();
  root.BeginLoading();
  // BeginLoading was called on the root alone, yet a component two levels down is loading too.
  EXPECT_TRUE(grandchild->IsLoading());
  child->SetValue(5);
  EXPECT_EQ(0, child->value_);
  root.EndLoading();
  EXPECT_EQ(5, child->value_);
  EXPECT_FALSE(grandchild->IsLoading());
  // Root first, each in creation order; the base Loaded ends the flag.
  EXPECT_EQ("Root loaded; Child loaded; Grand loaded", Joined(log));
}

class FailingLoad : public TComponent {
 public:
  using TComponent::TComponent;
  // Throws only after the base has ended this component's own flag. What the test looks at is the
  // sibling created later, whose turn in the load order had not yet come.
  void Loaded() override {
    TComponent::Loaded();
    throw EDatabaseError("bad");
  }
};

TEST(Component, FailedLoadEndsLoadingEverywhere) {
  TComponent root(nullptr);
  new FailingLoad(&root);
  auto* after = new TComponent(&root);
  root.BeginLoading();
  EXPECT_THROW(root.EndLoading(), EDatabaseError);
  EXPECT_FALSE(after->IsLoading());
  EXPECT_FALSE(root.IsLoading());
}

class Item : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  void SetValue(int v) {
    value = v;
    // With false the change is reported as one of this item, so OnChange receives the item. A
    // change of the whole collection arrives there as a null item.
    Changed(false);
  }
  void Assign(const TPersistent* source) override {
    // A null result from the cast means that the source is not an Item, and the base class then
    // decides what to do.
    if (auto* other = dynamic_cast<const Item*>(source)) {
      value = other->value;
      return;
    }
    TCollectionItem::Assign(source);
  }
  int value = 0;
};

TEST(Collection, ChangesAreReportedOncePerUpdate) {
  TTypedCollection<Item> items;
  std::vector<std::string> log;
  items.OnChange = [&](TCollectionItem* item) { log.push_back(item ? "item " + std::to_string(item->Index()) : "all"); };
  items.Add();
  items.Add()->SetValue(3);
  // The two Add calls each report "all"; setting the value of the second item reports "item 1".
  EXPECT_EQ("all; all; item 1", Joined(log));
  log.clear();
  items.BeginUpdate();
  items.Items(0)->SetValue(1);
  items.Add();
  // Removes the item added just before, so two items remain and index 2 is out of range in the
  // check below.
  items.Delete(2);
  EXPECT_TRUE(log.empty());
  items.EndUpdate();
  EXPECT_EQ("all", Joined(log));
  EXPECT_THROW(items.Items(2), EListError);

  TTypedCollection<Item> copy;
  copy.Assign(&items);
  ASSERT_EQ(2, copy.Count());
  EXPECT_EQ(3, copy.Items(1)->value);
  // Moves the item with value 3 from position 1 to the front.
  items.Items(1)->SetIndex(0);
  EXPECT_EQ(3, items.Items(0)->value);
  TStringList strings;
  EXPECT_THROW(copy.Assign(&strings), EConvertError);
}

TEST(StringList, EventsAndText) {
  TStringList list;
  std::vector<std::string> log;
  list.OnChanging = [&](TStringList* l) { log.push_back("changing " + std::to_string(l->Count())); };
  list.OnChange = [&](TStringList* l) { log.push_back("change " + std::to_string(l->Count())); };
  list.Add("a");
  list.BeginUpdate();
  // "\r\n", "\r" and "\n" each end a line, so this gives x, y and z. Deleting the first leaves
  // two, hence "change 2". The "changing 1" comes from the start of the update, when the list
  // still held just "a".
  list.SetText("x\r\ny\rz\n");
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ("changing 0; change 1; changing 1; change 2", Joined(log));
  EXPECT_EQ("y\nz\n", list.Text());
  EXPECT_EQ(1, list.IndexOf("Z"));
  list.SetDelimitedText("corecno;name", ';');
  EXPECT_EQ("corecno;name", list.Joined(";"));
  EXPECT_THROW(list[5], EListError);
}

class FakeConnection : public TCustomConnection {
 public:
  FakeConnection(TComponent* owner, std::vector<std::string>* log) : TCustomConnection(owner), log_(log) {}
  bool fail = false;

 protected:
  void DoConnect() override {
    log_->push_back("DoConnect");
    // Throws before connected_ is set, so a refused connection stays closed, and neither the
    // client nor AfterConnect hears of it.
    if (fail) throw EDatabaseError("refused");
    connected_ = true;
  }
  void DoDisconnect() override {
    log_->push_back("DoDisconnect");
    connected_ = false;
  }
  bool GetConnected() override { return connected_; }

 private:
  std::vector<std::string>* log_;
  bool connected_ = false;
};

TEST(CustomConnection, EventOrderClientsAndLoading) {
  std::vector<std::string> log;
  TComponent root(nullptr);
  auto* db = new FakeConnection(&root, &log);
  db->BeforeConnect = [&](TObject*) { log.push_back("BeforeConnect"); };
  db->AfterConnect = [&](TObject*) { log.push_back("AfterConnect"); };
  db->BeforeDisconnect = [&](TObject*) { log.push_back("BeforeDisconnect"); };
  db->AfterDisconnect = [&](TObject*) { log.push_back("AfterDisconnect"); };
  TObject client;
  db->RegisterClient(&client, [&](TObject*, bool on) { log.push_back(on ? "client on" : "client off"); });

  db->Open();
  db->Open();  // no change, no events
  db->Close();
  EXPECT_EQ(
      "BeforeConnect; DoConnect; client on; AfterConnect; BeforeDisconnect; client off; DoDisconnect; AfterDisconnect",
      Joined(log));

  log.clear();
  db->fail = true;
  EXPECT_THROW(db->Open(), EDatabaseError);
  EXPECT_EQ("BeforeConnect; DoConnect", Joined(log));
  EXPECT_FALSE(db->Connected());

  log.clear();
  db->fail = false;
  root.BeginLoading();
  // While the owner loads, the request is only remembered and fires no events. EndLoading then
  // carries it out.
  db->SetConnected(true);
  EXPECT_TRUE(log.empty());
  root.EndLoading();
  EXPECT_TRUE(db->Connected());
  // A dataset registers without a callback and counts both as a client and as a dataset, whereas
  // the plain object counts only as a client: two clients, one dataset.
  TMemDataSet table(nullptr, {{"id", ftInteger}});
  db->RegisterClient(&table);
  EXPECT_EQ(2, db->ClientCount());
  ASSERT_EQ(1, db->DataSetCount());
  EXPECT_EQ(&table, db->DataSets(0));
  db->UnRegisterClient(&table);
  // client is destroyed before root, which owns the connection, so it is taken off the list while
  // both still exist.
  db->UnRegisterClient(&client);
  EXPECT_EQ(0, db->ClientCount());
  db->Close();
}

}  // namespace
}  // namespace brask::data

namespace brask::data {
namespace {

TEST(ApplicationHooks, TestsCaptureWhatTheProgramWouldShow) {
  std::vector<std::string> shown;
  int pumped = 0;
  // The setter returns the previous hook, which is put back at the end because this one refers to
  // local variables of the test.
  auto savedException = SetUnhandledExceptionHook([&](TObject*, std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      shown.push_back(x.what());
    }
  });
  auto savedEvents = SetProcessEventsHook([&] { ++pumped; });
  try {
    throw EDatabaseError("shown");
  } catch (...) {
    // No exception is passed in, so this has to be called inside a catch block, where the current
    // exception can still be found.
    HandleException(nullptr);
  }
  try {
    Abort();
  } catch (...) {
    HandleException(nullptr);  // silent
  }
  ProcessPendingEvents();
  EXPECT_EQ(std::vector<std::string>{"shown"}, shown);
  EXPECT_EQ(1, pumped);
  SetUnhandledExceptionHook(savedException);
  SetProcessEventsHook(savedEvents);
  ProcessPendingEvents();  // without a hook: nothing
  EXPECT_EQ(1, pumped);
}

}  // namespace
}  // namespace brask::data
