/*
 * Maintains the ownership tree and the messages that travel through it. A parent's components_ and
 * a child's owner_ are two sides of one link, changed only in InsertInto and RemoveFrom;
 * free_notifies_ holds a second kind of link, made on both sides, between components of any owner.
 * Notification walks down from an owner through its subtree, and the loading and destroying bits
 * in state_ are spread over the same tree. Destruction marks the subtree first, then informs
 * linked components, then frees the children.
 */
#include "platform/dataset/component.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "platform/dataset/database_error.h"
#include "platform/os/name_text.h"

namespace brask::data {

namespace {

bool IsIdentifier(const std::string& s) {
  if (s.empty()) return false;
  // isalpha and isalnum are undefined for negative char values, hence the conversion to unsigned
  // char here and in the lambda.
  const auto first = static_cast<unsigned char>(s[0]);
  if (!(std::isalpha(first) || first == '_')) return false;
  return std::all_of(s.begin() + 1, s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  // Only the TComponent part exists at this point, so an opInsert handler that calls a virtual
  // method on the new component does not reach a derived override, and the name is still empty.
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Tell every component linked by FreeNotification; each forgets us.
  while (!free_notifies_.empty()) {
    TComponent* other = free_notifies_.back();
    // Unlinked on both sides before the call, so a handler that throws cannot make the loop visit
    // the same component again.
    free_notifies_.pop_back();
    other->free_notifies_.erase(std::remove(other->free_notifies_.begin(), other->free_notifies_.end(), this),
                                other->free_notifies_.end());
    try {
      other->Notification(this, TOperation::opRemove);
    } catch (...) {
    }
  }
  while (!components_.empty()) {
    TComponent* child = components_.back();
    // Detached first, so owner_ is null when the child's own destructor runs and it does not reach
    // back into this list.
    RemoveComponent(child);
    delete child;
  }
  if (owner_ != nullptr) {
    try {
      owner_->RemoveComponent(this);
    } catch (...) {
      owner_->RemoveFrom(this);
    }
  }
}

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  if (!name.empty() && !IsIdentifier(name)) DatabaseErrorFmt(Msg::InvalidComponentName, {name});
  if (!name.empty() && owner_ != nullptr) {
    TComponent* other = owner_->FindComponent(name);
    // The search may find this component itself when only the case changes, as from "Table1" to
    // "TABLE1"; that is allowed.
    if (other != nullptr && other != this) DatabaseErrorFmt(Msg::DuplicateComponentName, {name});
  }
  name_ = name;
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) {
    throw EListError(FormatMessage(MessageText(Msg::ListIndexError), {std::to_string(index)}));
  }
  return components_[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_) {
    if (os::SameText(c->name_, name)) return c;
  }
  return nullptr;
}

int TComponent::ComponentIndex() const {
  if (owner_ == nullptr) return -1;
  const auto it = std::find(owner_->components_.begin(), owner_->components_.end(), this);
  // No check for end() is needed, since a component with an owner_ is in that owner's list.
  return static_cast<int>(it - owner_->components_.begin());
}

void TComponent::InsertComponent(TComponent* component) {
  if (component->owner_ == this) return;
  // Checked before the old owner lets go, so a name clash leaves the component where it was.
  if (!component->name_.empty()) {
    TComponent* other = FindComponent(component->name_);
    if (other != nullptr) DatabaseErrorFmt(Msg::DuplicateComponentName, {component->name_});
  }
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  InsertInto(component);
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component->owner_ != this) return;
  try {
    // Sent while component is still in the list, so it gets the notice too and handlers can still
    // read its owner.
    Notification(component, TOperation::opRemove);
  } catch (...) {
    RemoveFrom(component);  // never leave a child the owner would free twice
    throw;
  }
  RemoveFrom(component);
}

void TComponent::InsertInto(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::RemoveFrom(TComponent* component) {
  components_.erase(std::remove(components_.begin(), components_.end(), component), components_.end());
  component->owner_ = nullptr;
}

// Each side is added only if absent, so repeated calls leave one link and one
// RemoveFreeNotification undoes them.
void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (std::find(free_notifies_.begin(), free_notifies_.end(), component) == free_notifies_.end()) {
    free_notifies_.push_back(component);
  }
  auto& theirs = component->free_notifies_;
  if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), component), free_notifies_.end());
  auto& theirs = component->free_notifies_;
  theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component != nullptr) {
    free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), component),
                         free_notifies_.end());
  }
  // Pass on to every owned component, last first; a copy, since a handler
  // may free or move components.
  const std::vector<TComponent*> children = components_;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    // A child that an earlier handler freed or moved away is no longer in the live list. Only its
    // pointer value is compared, so it is skipped without being dereferenced.
    if (std::find(components_.begin(), components_.end(), *it) != components_.end()) {
      (*it)->Notification(component, operation);
    }
  }
}

void TComponent::Loaded() { state_ &= static_cast<uint8_t>(~csLoading); }

void TComponent::SetDesigning(bool value) {
  if (value) {
    state_ |= csDesigning;
  } else {
    state_ &= static_cast<uint8_t>(~csDesigning);
  }
}

void TComponent::SetLoadingFlag(bool value) {
  if (value) {
    state_ |= csLoading;
  } else {
    // The complement is computed as an int and cut back to 8 bits, here 0xFE: a state of 5
    // (loading and designing) becomes 4, designing alone.
    state_ &= static_cast<uint8_t>(~csLoading);
  }
}

// Adds a parent before its children: a root owning A and B, where A owns A1, gives root, A, A1, B.
void TComponent::CollectForLoading(std::vector<TComponent*>& list) {
  list.push_back(this);
  for (TComponent* c : components_) c->CollectForLoading(list);
}

void TComponent::BeginLoading() {
  std::vector<TComponent*> list;
  CollectForLoading(list);
  for (TComponent* c : list) c->SetLoadingFlag(true);
}

void TComponent::EndLoading() {
  std::vector<TComponent*> list;
  // The list holds plain pointers gathered before the first Loaded call, so a Loaded override must
  // not free a component that is in it.
  CollectForLoading(list);
  try {
    for (TComponent* c : list) {
      if (c->IsLoading()) c->Loaded();
      // Ends the loading state even if an override of Loaded did not call the base.
      c->SetLoadingFlag(false);
    }
  } catch (...) {
    for (TComponent* c : list) c->SetLoadingFlag(false);
    throw;
  }
}

void TComponent::Destroying() {
  // Derived destructors may have called this already, and a parent marks its children before they
  // are deleted; the later calls stop here.
  if (IsDestroying()) return;
  state_ |= csDestroying;
  for (TComponent* c : components_) c->Destroying();
}

}  // namespace brask::data
