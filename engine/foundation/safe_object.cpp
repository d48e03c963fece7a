#include "engine/foundation/safe_object.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "engine/foundation/engine_signature.h"

namespace brdb {
namespace {

// The addresses of all live safe objects. A handle is looked up here before
// its memory is touched, so a stale handle never reads freed memory.
struct LiveObjects {
  std::mutex mutex;
  std::unordered_set<const TSafeObject*> objects;
};

LiveObjects& Registry() {
  // Never destroyed: objects with static storage may be destroyed after
  // the registry would be.
  static LiveObjects* registry = new LiveObjects;
  return *registry;
}

}  // namespace

TSafeObject::TSafeObject() {
  signature_[0] = static_cast<uint8_t>(kEngineSignature.size());
  std::memcpy(signature_ + 1, kEngineSignature.data(), kEngineSignature.size());
  LiveObjects& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.objects.insert(this);  // may throw bad_alloc: the object is then not built
}

TSafeObject::~TSafeObject() {
  {
    LiveObjects& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.objects.erase(this);
  }
  signature_[0] = 0;
}

bool TSafeObject::IsValid() const {
  return signature_[0] == kEngineSignature.size() &&
         std::memcmp(signature_ + 1, kEngineSignature.data(), kEngineSignature.size()) == 0;
}

bool TSafeObject::IsValidObject(const TSafeObject* object) {
  if (object == nullptr) return false;
  LiveObjects& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Checked while holding the lock, so the object cannot be unregistered
  // between the lookup and the signature check. The check is the base's own
  // (not virtual): another thread may be running a derived destructor.
  return registry.objects.count(object) != 0 && object->TSafeObject::IsValid();
}

}  // namespace brdb
