// Collections: an ordered list of owned items with change notification.
//
// Items are created by the collection (Add) or by a subclass's factory and
// belong to it. Every change of the list or of an item (Changed) calls the
// collection's Update once the outermost BeginUpdate/EndUpdate pair ends;
// Update(nullptr) means "the whole list changed". Notify reports each item
// added and each item about to be removed, immediately.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/persistent.h"

namespace brask::data {

class TCollection;

enum class TCollectionNotification { cnAdded, cnDeleting };

class TCollectionItem : public TPersistent {
 public:
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;
  std::string ClassName() const override { return "TCollectionItem"; }

  TCollection* Collection() const { return collection_; }
  int Index() const;
  // Moves the item to position index of its collection.
  void SetIndex(int index);
  int ID() const { return id_; }
  // The text shown for the item; the base gives the class name.
  virtual std::string DisplayName() const { return ClassName(); }

 protected:
  // Reports a change of this item (allItems: of the whole list).
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int id_ = 0;
};

class TCollection : public TPersistent {
 public:
  using ItemFactory = std::function<std::unique_ptr<TCollectionItem>(TCollection*)>;
  explicit TCollection(ItemFactory factory);
  ~TCollection() override;
  std::string ClassName() const override { return "TCollection"; }

  int Count() const { return static_cast<int>(items_.size()); }
  TCollectionItem* Items(int index) const;  // raises EListError outside the list
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void Clear();
  TCollectionItem* FindItemID(int id) const;
  int IndexOf(const TCollectionItem* item) const;

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return update_count_; }

  // Copies another collection of the same item kind: items are recreated
  // and each takes the source item's values through Assign.
  void Assign(const TPersistent* source) override;

  // Called after a change (nullptr: the whole list), outside updates.
  std::function<void(TCollectionItem*)> OnChange;

 protected:
  virtual void Update(TCollectionItem* item);
  virtual void Notify(TCollectionItem* item, TCollectionNotification action);
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item, int index);
  void DetachItem(TCollectionItem* item);
  void ItemChanged(TCollectionItem* item);

  ItemFactory factory_;
  std::vector<TCollectionItem*> items_;  // owned
  int next_id_ = 0;
  int update_count_ = 0;
  bool pending_change_ = false;
};

// A collection whose items are all of type T (T's constructor takes the
// collection).
template <typename T>
class TTypedCollection : public TCollection {
 public:
  TTypedCollection()
      : TCollection([](TCollection* c) -> std::unique_ptr<TCollectionItem> { return std::make_unique<T>(c); }) {}
  T* Items(int index) const { return static_cast<T*>(TCollection::Items(index)); }
  T* Add() { return static_cast<T*>(TCollection::Add()); }
};

}  // namespace brask::data
