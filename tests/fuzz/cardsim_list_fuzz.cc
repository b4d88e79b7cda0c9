// Feeds arbitrary documents, as the play list, program and media files a host uploads, to the
// virtual card's play sequence (128/1 names the list, 128/2 has the card check and load it):
// the list and program readers and the checks of every file they name.
//
// Input: a program document and a media file, each after a 16-bit length (little-endian), then
// the list document. Files on the card are named by the MD5 of their content, which the input
// cannot know: the harness stores each one under its name and puts that name where the program
// says "@file@" and where the list says "@program@".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "solvane/util/digest.h"
#include "tests/fuzz/cardsim_card.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/cardsim/dispatch.h"

namespace {

using solvane::fuzz::Check;
namespace cardsim = solvane::cardsim;
namespace fs = std::filesystem;

std::string ReplaceAll(std::string_view text, std::string_view from, const std::string& to) {
  std::string out;
  for (size_t at = 0;;) {
    const size_t hit = text.find(from, at);
    out.append(text.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at));
    if (hit == std::string_view::npos) return out;
    out += to;
    at = hit + from.size();
  }
}

// Stores `content` under `folder` named by its MD5, and gives its card-side path.
std::string Store(const fs::path& base, const std::string& folder, std::string_view content,
                  const std::string& extension) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(content.data()),
                                       content.size());
  const std::string path =
      "/" + folder + "/" + solvane::util::ToHex(solvane::util::Md5Of(bytes)) + extension;
  solvane::fuzz::WriteFile(base / path.substr(1), bytes);
  return path;
}

cardsim::Reply Command(cardsim::CardState& state, cardsim::Session& session, uint8_t code,
                       const std::string& list) {
  cardsim::Request request;
  request.group = 128;
  request.code = code;
  request.payload.assign(128, 0);
  std::copy_n(list.begin(), std::min<size_t>(list.size(), 127), request.payload.begin());
  cardsim::Behaviour behaviour;
  return cardsim::DecideReply(state, nullptr, request, &session, &behaviour);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  solvane::fuzz::Reader in(data, size);
  const auto program_bytes = in.Take(in.Le16());
  const auto media_bytes = in.Take(in.Le16());
  const std::string_view list_text = in.RestText();
  const std::string_view program_text(reinterpret_cast<const char*>(program_bytes.data()),
                                      program_bytes.size());
  const std::string_view media(reinterpret_cast<const char*>(media_bytes.data()),
                               media_bytes.size());

  cardsim::CardState state = solvane::fuzz::DemoCardState();
  const fs::path base = fs::path(state.ftp_root) / "sd" / "miravoqt";
  const std::string media_path = Store(base, "files", media, ".png");
  const std::string program_path =
      Store(base, "programs", ReplaceAll(program_text, "@file@", media_path), ".xml");
  const std::string list_path =
      Store(base, "lists", ReplaceAll(list_text, "@program@", program_path), ".xml");

  cardsim::Session session;
  session.logged_in = true;
  Check(Command(state, session, 1, list_path).kind == cardsim::Reply::Kind::kAck,
        "the list is named");
  const cardsim::Reply loaded = Command(state, session, 2, list_path);
  if (loaded.kind == cardsim::Reply::Kind::kAck) {
    Check(state.play_status.rfind("{\"state\":\"playing\"", 0) == 0, "a playing status");
  } else {
    Check(loaded.kind == cardsim::Reply::Kind::kRefuse && loaded.reason == state.bad_list_reason,
          "a list that fails the checks is refused");
    Check(state.play_status.rfind("{\"state\":\"error\"", 0) == 0, "an error status");
  }
  std::error_code ec;
  fs::remove_all(state.ftp_root, ec);
  return 0;
}
