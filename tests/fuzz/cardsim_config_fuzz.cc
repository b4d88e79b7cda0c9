// Feeds arbitrary bytes, as a card's JSON configuration file, to the virtual card's reader of it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "tests/fuzz/fuzz_support.h"
#include "tools/cardsim/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using solvane::fuzz::Check;
  const std::filesystem::path path = solvane::fuzz::PrivateDir::Get() / "card.json";
  solvane::fuzz::WriteFile(path, {data, size});
  solvane::cardsim::CardConfig config;
  std::string error;
  if (!solvane::cardsim::ReadCardJson(path.string(), &config, &error)) {
    Check(!error.empty(), "a refused configuration says why");
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return 0;
}
