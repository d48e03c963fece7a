/*
 * Keeps the list of items and reports its changes. Items enter through InsertItem and leave
 * through their own destructor, which calls DetachItem, so deleting an item directly also takes it
 * off the list. List changes go through Changed and an item's own changes through ItemChanged;
 * each calls Update at once or, while update_count_ is above zero, sets pending_change_ for the
 * outermost EndUpdate to deliver.
 */
#include "platform/dataset/collection.h"

#include <algorithm>

#include "platform/dataset/database_error.h"

namespace brask::data {

namespace {
[[noreturn]] void ListIndexError(int index) {
  throw EListError(FormatMessage(MessageText(Msg::ListIndexError), {std::to_string(index)}));
}
}  // namespace

// Only records the collection; the item joins the list and gets its id in InsertItem.
TCollectionItem::TCollectionItem(TCollection* collection) : collection_(collection) {}

TCollectionItem::~TCollectionItem() {
  if (collection_ != nullptr) collection_->DetachItem(this);
}

int TCollectionItem::Index() const { return collection_ ? collection_->IndexOf(this) : -1; }

void TCollectionItem::SetIndex(int index) {
  if (collection_ == nullptr) return;
  const int current = Index();
  if (index < 0 || index >= collection_->Count()) ListIndexError(index);
  if (current == index) return;
  auto& items = collection_->items_;
  items.erase(items.begin() + current);
  // index is the final position, counted after the erase: moving A to 2 in A B C D first leaves B
  // C D, then gives B C A D.
  items.insert(items.begin() + index, this);
  Changed(true);
}

void TCollectionItem::Changed(bool allItems) {
  if (collection_ != nullptr) collection_->ItemChanged(allItems ? nullptr : this);
}

TCollection::TCollection(ItemFactory factory) : factory_(std::move(factory)) {}

TCollection::~TCollection() {
  // No notifications from a collection being destroyed.
  update_count_ = 1;
  for (TCollectionItem* item : items_) {
    // Cleared first so that the item's destructor does not call DetachItem, which would erase from
    // items_ during this loop.
    item->collection_ = nullptr;
    delete item;
  }
  items_.clear();
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return items_[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::Add() { return Insert(Count()); }

TCollectionItem* TCollection::Insert(int index) {
  if (index < 0 || index > Count()) ListIndexError(index);
  std::unique_ptr<TCollectionItem> item = factory_(this);
  TCollectionItem* raw = item.release();
  InsertItem(raw, index);
  return raw;
}

void TCollection::InsertItem(TCollectionItem* item, int index) {
  item->collection_ = this;
  // Ids count up from 0 and are not reused after a delete, so unlike a position an id stays with
  // its item.
  item->id_ = next_id_++;
  items_.insert(items_.begin() + index, item);
  Notify(item, TCollectionNotification::cnAdded);
  Changed();
}

void TCollection::DetachItem(TCollectionItem* item) {
  const auto it = std::find(items_.begin(), items_.end(), item);
  // An item destroyed before InsertItem placed it is not in the list.
  if (it == items_.end()) return;
  items_.erase(it);
  item->collection_ = nullptr;
  Changed();
}

void TCollection::Delete(int index) {
  TCollectionItem* item = Items(index);
  Notify(item, TCollectionNotification::cnDeleting);
  delete item;  // detaches itself
}

void TCollection::Clear() {
  if (items_.empty()) return;
  BeginUpdate();
  try {
    while (!items_.empty()) Delete(Count() - 1);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* item : items_) {
    if (item->id_ == id) return item;
  }
  return nullptr;
}

int TCollection::IndexOf(const TCollectionItem* item) const {
  const auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TCollection::BeginUpdate() { ++update_count_; }

void TCollection::EndUpdate() {
  if (update_count_ > 0) --update_count_;
  if (update_count_ == 0 && pending_change_) {
    // Reset before the call; otherwise a handler that runs its own BeginUpdate and EndUpdate would
    // find the flag still set and trigger Update again.
    pending_change_ = false;
    Update(nullptr);
  }
}

void TCollection::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TCollection*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // Clear would destroy the source items before they could be copied.
  if (other == this) return;
  BeginUpdate();
  try {
    Clear();
    for (TCollectionItem* item : other->items_) Add()->Assign(item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Changed() {
  if (update_count_ > 0) {
    pending_change_ = true;
    return;
  }
  Update(nullptr);
}

// During an update the item is not remembered, so EndUpdate reports even a single changed item as
// a change of the whole list.
void TCollection::ItemChanged(TCollectionItem* item) {
  if (update_count_ > 0) {
    pending_change_ = true;
    return;
  }
  Update(item);
}

void TCollection::Update(TCollectionItem* item) {
  if (OnChange) OnChange(item);
}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

}  // namespace brask::data
