// The objects a host holds by handle (playlists, programs, areas, dynamic areas) and the table
// that checks every handle the host gives back.
#ifndef SOLVANE_COMPOSITION_HOST_OBJECT_H_
#define SOLVANE_COMPOSITION_HOST_OBJECT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace solvane::composition {

// The one base of every object handed to the host: destroying a handle deletes through this
// virtual destructor, whatever the object is.
class HostObject {
 public:
  virtual ~HostObject() = default;
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

 protected:
  HostObject() = default;
};

// Every area class is kArea; the add exports tell area classes apart by their type.
enum class HandleKind { kPlaylist, kProgram, kArea, kDynamicArea };

// The objects the exports created and that are still alive, with their kind and, once added to
// a parent, that parent. The table owns a parentless object; a parent owns its children, and
// destroying it forgets them too, so a child's handle dies with its parent. A handle is a number
// the table issued, never an address and never issued twice, so a host holding a freed handle
// can never reach a later object that happens to take the old one's memory; one not in the
// table is never dereferenced.
//
// Every member must be called with the lock of lock() held: an export holds it for its whole
// body, so a host thread destroying a playlist cannot pull it from under another's add.
class HandleRegistry {
 public:
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mu_); }

  // Takes a new parentless object; returns its handle.
  void* Adopt(std::unique_ptr<HostObject> object, HandleKind kind);

  // The live object of `kind` behind `handle` as a T, or null (also when it is no T).
  template <class T>
  T* Find(const void* handle, HandleKind kind) const {
    return dynamic_cast<T*>(FindObject(handle, kind));
  }

  // Hands a parentless object of `kind` over to the live object `parent`: the caller gives the
  // returned object to the parent at once. Null, and nothing changes, when the child is unknown,
  // of another kind or type, already has a parent, or is the parent itself.
  template <class T>
  std::unique_ptr<T> TakeChild(const void* handle, HandleKind kind, const void* parent) {
    auto it = entries_.find(Key(handle));
    if (it == entries_.end() || it->second.kind != kind || it->second.parent != 0 ||
        it->second.owned == nullptr || Key(handle) == Key(parent) ||
        entries_.find(Key(parent)) == entries_.end() ||
        dynamic_cast<T*>(it->second.owned.get()) == nullptr) {
      return nullptr;
    }
    it->second.parent = Key(parent);
    return std::unique_ptr<T>(static_cast<T*>(it->second.owned.release()));
  }

  // Deletes a live parentless object of any kind and forgets it with everything below it.
  // Anything else (null, unknown, or owned by a parent) is ignored.
  void Destroy(const void* handle);

  bool Contains(const void* handle) const { return entries_.count(Key(handle)) != 0; }

 private:
  struct Entry {
    HostObject* object;
    HandleKind kind;
    uintptr_t parent;                   // 0 while parentless
    std::unique_ptr<HostObject> owned;  // set while parentless
  };

  static uintptr_t Key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }
  HostObject* FindObject(const void* handle, HandleKind kind) const;
  void ForgetBelow(uintptr_t parent);

  std::mutex mu_;
  std::map<uintptr_t, Entry> entries_;
  // Handles look like the pointers hosts expect: aligned, non-zero, far from small integers.
  uintptr_t next_handle_ = 0x4b000010;
};

// The process's one table.
HandleRegistry& Handles();

// Runs `use(T&)` on the live object behind a host's handle with the table locked, so no host
// thread can destroy it meanwhile (a delivery writing a playlist holds it for the whole run;
// `use` must not call an export). False, without calling `use`, when the handle is no live T.
template <class T, class Use>
bool WithObject(const void* handle, HandleKind kind, Use&& use) {
  auto lock = Handles().lock();
  T* object = Handles().Find<T>(handle, kind);
  if (object == nullptr) return false;
  use(*object);
  return true;
}

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_HOST_OBJECT_H_
