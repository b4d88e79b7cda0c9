// Where the picture-area tests find the converter libraries and their image fixtures.
#ifndef SOLVANE_TESTS_COMPOSITION_PIC_FILES_H_
#define SOLVANE_TESTS_COMPOSITION_PIC_FILES_H_

#include <cstdlib>
#include <filesystem>
#include <string>

#include "solvane/platform/process.h"

namespace solvane::composition {

// The build's lib/ directory, beside the test program's bin/.
inline std::filesystem::path BuildLibDir() {
  return platform::ExecutableDir().parent_path() / "lib";
}
inline std::string TesselLibrary() { return (BuildLibDir() / "libtessel.so").string(); }
inline std::string ChronelStub(const char* kind) {
  return (BuildLibDir() / "stubs" / kind / "libchronel.so").string();
}
inline std::string TesselStub() {
  return (BuildLibDir() / "stubs" / "tessel" / "libtessel.so").string();
}
constexpr char kNoSuchLibrary[] = "/nonexistent/solvane-test/libmissing.so";

// tests/composition/data/pic/<name>.
inline std::filesystem::path PicFixture(const std::string& name) {
  const char* dir = std::getenv("SOLVANE_TEST_DATA");
  return std::filesystem::path(dir != nullptr ? dir : "tests/composition/data") / "pic" / name;
}

}  // namespace solvane::composition

#endif  // SOLVANE_TESTS_COMPOSITION_PIC_FILES_H_
