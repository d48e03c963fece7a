// The component model: an owner that owns and frees its components,
// names unique within an owner, notifications of components inserted into
// and removed from an owner, and the loading state.
//
// Ownership: a component created with an owner belongs to it; the owner
// deletes its components, the last first, when it is destroyed. Deleting
// an owned component yourself is allowed: it leaves its owner first. A
// component without owner belongs to whoever created it.
//
// Notifications: when a component joins or leaves an owner, the owner's
// Notification is called, and the base Notification passes it on to every
// component of the owner (the one concerned included). FreeNotification
// links two components so that each is told (opRemove) when the other is
// destroyed, whatever their owners.
//
// Loading: components are built in code. Code that sets a group of
// properties which must take effect together calls BeginLoading on the
// root, sets them, and calls EndLoading: Loaded is then called on the root
// and every component it owns (recursively, root first, each in creation
// order). Setters check IsLoading() to only store values while loading;
// the base Loaded clears the loading flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dataset/persistent.h"

namespace brask::data {

enum class TOperation { opInsert, opRemove };

enum TComponentStateFlag : uint8_t {
  csLoading = 1,
  csDestroying = 2,
  csDesigning = 4,
};

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  std::string ClassName() const override { return "TComponent"; }

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  // A name must be empty or an identifier (a letter or "_", then letters,
  // digits or "_"), unique among the owner's components (case-insensitive).
  virtual void SetName(const std::string& name);

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;  // REQUIRES: 0 <= index < count
  TComponent* FindComponent(const std::string& name) const;
  int ComponentIndex() const;  // position in the owner's list, -1 without owner

  // Moves component into this owner's list (leaving its old owner).
  void InsertComponent(TComponent* component);
  // Takes component out of this owner's list; it then has no owner.
  void RemoveComponent(TComponent* component);

  // Asks to be told (Notification opRemove) when component is destroyed,
  // and tells component the same about this one.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  uint8_t ComponentState() const { return state_; }
  bool IsLoading() const { return (state_ & csLoading) != 0; }
  bool IsDestroying() const { return (state_ & csDestroying) != 0; }
  bool IsDesigning() const { return (state_ & csDesigning) != 0; }

  void BeginLoading();
  // Calls Loaded on this component and every component it owns. An
  // exception from one Loaded ends the loading state of all of them and
  // propagates.
  void EndLoading();

  // Marks this component and those it owns as being destroyed. Derived
  // destructors that tear down state other components may still look at
  // call it first.
  void Destroying();

 protected:
  virtual void Notification(TComponent* component, TOperation operation);
  virtual void Loaded();
  void SetDesigning(bool value);

 private:
  void CollectForLoading(std::vector<TComponent*>& list);
  void SetLoadingFlag(bool value);
  void InsertInto(TComponent* component);
  void RemoveFrom(TComponent* component);

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
  uint8_t state_ = 0;
};

}  // namespace brask::data
