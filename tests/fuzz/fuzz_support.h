// What the fuzz targets share: reading an input piece by piece, failing on a broken invariant,
// and a private directory for parsers that only read files.
#ifndef SOLVANE_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define SOLVANE_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace solvane::fuzz {

// A broken invariant is a finding: abort so that libFuzzer keeps the input.
inline void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Takes bytes off the front of an input; reads past the end give zeros and empty spans.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : rest_(data, size) {}

  bool empty() const { return rest_.empty(); }
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const uint8_t b = rest_[0];
    rest_ = rest_.subspan(1);
    return b;
  }
  uint16_t Le16() {
    const uint8_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  std::span<const uint8_t> Take(size_t n) {
    const std::span<const uint8_t> taken = rest_.first(std::min(n, rest_.size()));
    rest_ = rest_.subspan(taken.size());
    return taken;
  }
  std::span<const uint8_t> Rest() { return Take(rest_.size()); }
  std::string_view RestText() {
    const std::span<const uint8_t> r = Rest();
    return {reinterpret_cast<const char*>(r.data()), r.size()};
  }

 private:
  std::span<const uint8_t> rest_;
};

// A directory of the process's own under the temporary directory ($TMPDIR), removed with
// everything in it when the process ends normally.
class PrivateDir {
 public:
  static const std::filesystem::path& Get() {
    static PrivateDir dir;
    return dir.path_;
  }

 private:
  PrivateDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "solvane-fuzz-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr, "a private temporary directory");
    path_ = pattern;
  }
  ~PrivateDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  Check(static_cast<bool>(out), "writing a file in the private directory");
}

}  // namespace solvane::fuzz

#endif  // SOLVANE_TESTS_FUZZ_FUZZ_SUPPORT_H_
