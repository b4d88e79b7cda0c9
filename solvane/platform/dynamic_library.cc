#include "solvane/platform/dynamic_library.h"

#include <string>

#include <dlfcn.h>

namespace solvane::platform {

DynamicLibrary::~DynamicLibrary() { Close(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(other.handle_), error_(std::move(other.error_)) {
  other.handle_ = nullptr;
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    error_ = std::move(other.error_);
    other.handle_ = nullptr;
  }
  return *this;
}

namespace {

// The folder of the object this code is linked into (libsolvane.so, or a test program).
std::string OwnFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

bool DynamicLibrary::Open(const std::string& name) {
  Close();
  handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  // A bare name is looked up with the caller's run path, which is lost when a sanitizer's
  // dlopen stands in between; the folder the run path names is tried by hand then.
  if (handle_ == nullptr && name.find('/') == std::string::npos) {
    const std::string beside = OwnFolder() + name;
    if (beside != name) handle_ = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    error_ = why != nullptr ? why : "cannot load " + name;
    return false;
  }
  error_.clear();
  return true;
}

void* DynamicLibrary::Symbol(const char* name) const {
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

}  // namespace solvane::platform
