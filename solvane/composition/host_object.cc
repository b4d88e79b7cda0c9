#include "solvane/composition/host_object.h"

#include <set>

namespace solvane::composition {

void* HandleRegistry::Adopt(std::unique_ptr<HostObject> object, HandleKind kind) {
  HostObject* raw = object.get();
  const uintptr_t handle = next_handle_;
  next_handle_ += 0x10;
  entries_[handle] = Entry{raw, kind, 0, std::move(object)};
  return reinterpret_cast<void*>(handle);
}

HostObject* HandleRegistry::FindObject(const void* handle, HandleKind kind) const {
  auto it = entries_.find(Key(handle));
  if (it == entries_.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

void HandleRegistry::ForgetBelow(uintptr_t parent) {
  // A pass per level of the tree, not a scan per child: a playlist may hold thousands.
  std::set<uintptr_t> gone{parent};
  for (bool more = true; more;) {
    more = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.parent != 0 && gone.count(it->second.parent) != 0) {
        gone.insert(it->first);
        it = entries_.erase(it);
        more = true;
      } else {
        ++it;
      }
    }
  }
}

void HandleRegistry::Destroy(const void* handle) {
  auto it = entries_.find(Key(handle));
  if (it == entries_.end() || it->second.parent != 0 || it->second.owned == nullptr) return;
  std::unique_ptr<HostObject> object = std::move(it->second.owned);
  entries_.erase(it);
  ForgetBelow(Key(handle));
  object.reset();  // the object's own destructor releases its children
}

HandleRegistry& Handles() {
  static HandleRegistry* registry = new HandleRegistry;  // never destroyed: exports may run late
  return *registry;
}

}  // namespace solvane::composition
