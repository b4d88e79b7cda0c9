// Scratch directories and file reading for the composition tests.
#ifndef SOLVANE_TESTS_COMPOSITION_TEST_FILES_H_
#define SOLVANE_TESTS_COMPOSITION_TEST_FILES_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "solvane/composition/host_object.h"
#include "solvane/composition/playlist.h"

namespace solvane::composition {

namespace fs = std::filesystem;

// A fresh directory under `base`, removed with the object.
class ScratchDir {
 public:
  explicit ScratchDir(const fs::path& base = fs::temp_directory_path())
      : path_(base / ("solvane-composition-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A hand-written expected document from tests/composition/data.
inline std::string Fixture(const char* name) {
  const char* dir = std::getenv("SOLVANE_TEST_DATA");
  return ReadBytes(fs::path(dir != nullptr ? dir : "tests/composition/data") / name);
}

// The object behind a handle the exports returned.
template <class T, class Handle>
T* Object(Handle* handle, HandleKind kind) {
  auto lock = Handles().lock();
  return Handles().Find<T>(handle, kind);
}

}  // namespace solvane::composition

#endif  // SOLVANE_TESTS_COMPOSITION_TEST_FILES_H_
