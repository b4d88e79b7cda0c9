// Loading a shared library by name and finding its entry points.
#ifndef SOLVANE_PLATFORM_DYNAMIC_LIBRARY_H_
#define SOLVANE_PLATFORM_DYNAMIC_LIBRARY_H_

#include <string>

namespace solvane::platform {

// Owns one loaded library; movable, not copyable. The library is unloaded with the object.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads by the standard search order; false (and `error()` says why) when not found.
  bool Open(const std::string& name);
  bool IsOpen() const { return handle_ != nullptr; }
  // The entry point, or null when the library has none by that name.
  void* Symbol(const char* name) const;
  const std::string& error() const { return error_; }
  void Close();

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_DYNAMIC_LIBRARY_H_
